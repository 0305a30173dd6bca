#!/usr/bin/env python3
"""The client of the raw port benchmark: COUNT jobs of FILE to HOST:PORT
from PROCS (1) processes side by side, each job a connection that sends
the file, shuts its side down and waits for the server to close (as nc -N
does), each process's jobs one after the other. Prints the seconds from the
first connect to the last close, so that the interpreter's start does not
count, and the jobs the server reset (a server that resets a waiting
client loses that job; the run goes on)."""
import multiprocessing
import socket
import sys
import time


def one_job(host, port, data):
    """1 when the server reset the connection, else 0."""
    try:
        with socket.create_connection((host, port), timeout=120) as s:
            view = memoryview(data)
            while view:
                sent = s.send(view)
                view = view[sent:]
            s.shutdown(socket.SHUT_WR)
            while s.recv(65536):
                pass
    except ConnectionResetError:
        return 1
    return 0


def jobs(args):
    host, port, data, count, start = args
    start.wait()
    return sum(one_job(host, port, data) for _ in range(count))


def main():
    host, port, path, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    procs = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    with open(path, "rb") as f:
        data = f.read()
    if procs == 1:
        begin = time.perf_counter()
        resets = sum(one_job(host, port, data) for _ in range(count))
        print(f"{time.perf_counter() - begin:.6f} {resets}")
        return
    start = multiprocessing.Manager().Event()
    shares = [count // procs + (1 if i < count % procs else 0) for i in range(procs)]
    with multiprocessing.Pool(procs) as pool:
        done = pool.map_async(jobs, [(host, port, data, n, start) for n in shares])
        time.sleep(0.2)  # every process started and waiting
        begin = time.perf_counter()
        start.set()
        resets = sum(done.get())
    print(f"{time.perf_counter() - begin:.6f} {resets}")


if __name__ == "__main__":
    main()
