#!/usr/bin/env python3
"""One client process for the raw port benchmark: COUNT jobs of FILE to
HOST:PORT one after the other, each a connection that sends the file,
shuts its side down and waits for the server to close (as nc -N does).
Prints the seconds from the first connect to the last close, so that the
interpreter's start does not count."""
import socket
import sys
import time


def one_job(host, port, data):
    with socket.create_connection((host, port), timeout=120) as s:
        view = memoryview(data)
        while view:
            sent = s.send(view)
            view = view[sent:]
        s.shutdown(socket.SHUT_WR)
        while s.recv(65536):
            pass


def main():
    host, port, path, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    with open(path, "rb") as f:
        data = f.read()
    start = time.perf_counter()
    for _ in range(count):
        one_job(host, port, data)
    print(f"{time.perf_counter() - start:.6f}")


if __name__ == "__main__":
    main()
