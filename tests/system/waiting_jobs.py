#!/usr/bin/env python3
"""Jobs that wait for a busy printer port: COUNT connections from SOURCE
to HOST, each with a job sent as far as it goes before the printer is
needed, kept open until killed.

usage: waiting_jobs.py lpd|ipp HOST SOURCE COUNT READY_FILE

lpd: a receive-job command, acknowledged, then a data file command whose
data never comes. ipp: a whole Print-Job request. READY_FILE is written
once every job is sent.
"""
import socket
import struct
import sys
import time


def lpd_job(host, source, number):
    s = socket.create_connection((host, 515), timeout=60, source_address=(source, 0))
    s.sendall(b"\x02lp1\n")
    assert s.recv(1) == b"\0", "job refused"
    s.sendall(b"\x03100 dfA%03dbusy\n" % number)
    return s


def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value


def ipp_job(host, source, number):
    body = (b"\x01\x01\x00\x02" + struct.pack(">I", number + 1) + b"\x01"
            + attr(0x47, b"attributes-charset", b"utf-8")
            + attr(0x48, b"attributes-natural-language", b"en")
            + attr(0x45, b"printer-uri", b"ipp://%s/ipp/lp1" % host.encode())
            + attr(0x42, b"requesting-user-name", b"waiter")
            + b"\x03" + b"waiting job %d\n" % number)
    s = socket.create_connection((host, 631), timeout=60, source_address=(source, 0))
    s.sendall(b"POST /ipp/lp1 HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\n"
              b"Content-Length: %d\r\n\r\n" % (host.encode(), len(body)) + body)
    return s


def main():
    job = {"lpd": lpd_job, "ipp": ipp_job}[sys.argv[1]]
    host, source, count, ready = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    jobs = [job(host, source, i) for i in range(count)]
    with open(ready, "w") as f:
        f.write("%d jobs waiting\n" % len(jobs))
    time.sleep(3600)


if __name__ == "__main__":
    main()
