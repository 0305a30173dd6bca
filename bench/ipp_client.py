#!/usr/bin/env python3
"""IPP load for the IPP benchmark: PROCS processes send Get-Printer-Attributes
or Print-Job (of DOC) requests to URL for SECONDS, either each on a new
connection (close) or all of a process on one connection (keep-alive).
Get-Printer-Attributes asks for the same REQUESTED attributes of every
server, so both answer the same question. Prints the requests per second
answered with successful-ok (or ok-ignored), the count of requests not so
answered (refused, wrong status, or an answer that stalls for TIMEOUT
seconds) and the size of the last good answer's IPP message in bytes. Every wait has a time
limit and each process stops after at most MAX_REQUESTS.
usage: ipp_client.py URL get|print SECONDS PROCS close|keep-alive [DOC]"""
import multiprocessing
import socket
import struct
import sys
import time
from urllib.parse import urlsplit

MAX_REQUESTS = 1_000_000
TIMEOUT = 2
REQUESTED = [b"printer-uri-supported", b"uri-security-supported", b"uri-authentication-supported",
             b"printer-name", b"printer-state", b"printer-state-reasons", b"ipp-versions-supported",
             b"operations-supported", b"charset-configured", b"charset-supported",
             b"natural-language-configured", b"generated-natural-language-supported",
             b"document-format-default", b"document-format-supported", b"printer-is-accepting-jobs",
             b"queued-job-count", b"pdl-override-supported", b"printer-up-time", b"compression-supported",
             b"printer-make-and-model"]


def attribute(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value


def ipp_body(operation, uri, document):
    body = struct.pack(">HHI", 0x0200, operation, 1) + b"\x01"
    body += attribute(0x47, b"attributes-charset", b"utf-8")
    body += attribute(0x48, b"attributes-natural-language", b"en")
    body += attribute(0x45, b"printer-uri", uri.encode())
    body += attribute(0x42, b"requesting-user-name", b"bench")
    if operation == 2:
        body += attribute(0x49, b"document-format", b"text/plain")
    else:
        body += attribute(0x44, b"requested-attributes", REQUESTED[0])
        body += b"".join(attribute(0x44, b"", name) for name in REQUESTED[1:])
    return body + b"\x03" + document


class Reader:
    """Reads one HTTP response at a time from a socket."""

    def __init__(self, sock):
        self.sock, self.data = sock, b""

    def fill(self):
        piece = self.sock.recv(65536)
        if not piece:
            raise EOFError
        self.data += piece

    def take(self, n):
        while len(self.data) < n:
            self.fill()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def line(self):
        while b"\r\n" not in self.data:
            self.fill()
        out, _, self.data = self.data.partition(b"\r\n")
        return out

    def response(self, until_close):
        """The IPP body of the next response that is not 100 Continue."""
        while True:
            status = self.line()
            headers = {}
            while True:
                h = self.line()
                if not h:
                    break
                name, _, value = h.partition(b":")
                headers[name.strip().lower()] = value.strip().lower()
            if b" 100 " not in status:
                break
        if not status.startswith(b"HTTP/1.") or b" 200 " not in status:
            return b""
        if headers.get(b"transfer-encoding") == b"chunked":
            body = b""
            while True:
                size = int(self.line().split(b";")[0], 16)
                if size == 0:
                    self.line()
                    return body
                body += self.take(size)
                self.line()
        if b"content-length" in headers:
            return self.take(int(headers[b"content-length"]))
        if not until_close:
            return b""
        try:
            while True:
                self.fill()
        except EOFError:
            return self.data


def request(url, body, keep_alive):
    head = "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n" % (
        url.path or "/", url.netloc, len(body))
    head += "Connection: %s\r\n\r\n" % ("keep-alive" if keep_alive else "close")
    return head.encode() + body


def ok(ipp):
    return len(ipp) >= 8 and struct.unpack(">H", ipp[2:4])[0] in (0, 1)


def worker(args):
    url, body, seconds, keep_alive = args
    deadline = time.monotonic() + seconds
    message = request(url, body, keep_alive)
    good = bad = size = 0
    sock = reader = None
    while time.monotonic() < deadline and good + bad < MAX_REQUESTS:
        try:
            if sock is None:
                sock = socket.create_connection((url.hostname, url.port or 631), timeout=TIMEOUT)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                reader = Reader(sock)
            sock.sendall(message)
            answer = reader.response(not keep_alive)
        except (OSError, EOFError, ValueError):
            answer = b""
        if ok(answer):
            good += 1
            size = len(answer)
        else:
            bad += 1
        if not keep_alive or not answer:
            sock.close() if sock else None
            sock = None
    if sock:
        sock.close()
    return good, bad, size


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    url = urlsplit(sys.argv[1])
    operation = 11 if sys.argv[2] == "get" else 2
    seconds, procs = float(sys.argv[3]), int(sys.argv[4])
    keep_alive = sys.argv[5] == "keep-alive"
    document = open(sys.argv[6], "rb").read() if len(sys.argv) > 6 else b""
    uri = "ipp://%s%s" % (url.netloc, url.path)
    body = ipp_body(operation, uri, document)
    start = time.monotonic()
    with multiprocessing.Pool(procs) as pool:
        results = pool.map(worker, [(url, body, seconds, keep_alive)] * procs)
    elapsed = time.monotonic() - start
    good = sum(r[0] for r in results)
    bad = sum(r[1] for r in results)
    size = max(r[2] for r in results)
    print("%.1f %d %d" % (good / elapsed, bad, size))


main()
