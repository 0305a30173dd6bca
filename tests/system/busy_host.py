#!/usr/bin/env python3
"""A busy host: many connections per port that do no work, each opened
again as soon as the server closes it.

usage: busy_host.py HOST SOURCE STATUS_FILE PORT:COUNT:TEXT ...

Opens COUNT connections from the address SOURCE to each PORT. Half of
them (rounded down) say nothing; the others send one byte of TEXT every
DRIP_SECONDS (escapes such as \\r, \\n and \\x02 are read as Python
reads them), a request that never ends. A COUNT written with a "!" after
it ("9100:50!:TEXT") makes every connection send all of TEXT as soon as
it is established and then say nothing. Whatever the server sends is read
and dropped. A connection the server closes or refuses is opened again at
once (one refused is tried again shortly). Each second STATUS_FILE is rewritten with one line per port, "PORT
OPEN/COUNT CLOSED": the connections established now and how many the
server has closed so far. One process with non-blocking sockets, so the
test does not load the machine it measures. Runs until killed.
"""
import codecs
import os
import selectors
import socket
import sys
import time

DRIP_SECONDS = 5
RETRY_SECONDS = 0.2  # after a refused connect: a port that is not open is not hammered
retries = []  # (when, holder)


class Holder:
    def __init__(self, group, drips):
        self.group = group
        self.drips = drips
        self.sock = None
        self.established = False
        self.sent = 0

    def open(self, sel):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((self.group.source, 0))
        try:
            s.connect((self.group.host, self.group.port))
        except BlockingIOError:
            pass
        except OSError:
            pass  # shows as an error when the socket turns writable
        self.sock = s
        self.established = False
        sel.register(s, selectors.EVENT_WRITE, self)

    def close(self, sel, by_server):
        sel.unregister(self.sock)
        self.sock.close()
        if self.established:
            self.group.open -= 1
            if by_server:
                self.group.closed += 1
        self.established = False

    def event(self, sel, mask):
        if not self.established:
            if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                self.close(sel, False)
                retries.append((time.monotonic() + RETRY_SECONDS, self))
                return
            self.established = True
            self.group.open += 1
            sel.modify(self.sock, selectors.EVENT_READ, self)
            if self.group.at_once:
                try:
                    self.sock.send(self.group.text)
                except OSError:
                    pass  # a close shows as the end of the input
            return
        try:
            data = self.sock.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.close(sel, True)
            self.open(sel)

    def drip(self, sel):
        if not (self.drips and self.established and self.group.text):
            return
        text = self.group.text
        byte = text[self.sent % len(text):][:1]
        try:
            self.sock.send(byte)
            self.sent += 1
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            self.close(sel, True)
            self.open(sel)


class Group:
    def __init__(self, host, source, request):
        port, count, text = request.split(":", 2)
        self.host = host
        self.source = source
        self.port = int(port)
        self.at_once = count.endswith("!")
        self.count = int(count.rstrip("!"))
        self.text = codecs.decode(text, "unicode_escape").encode("latin-1")
        self.open = 0
        self.closed = 0
        self.holders = [Holder(self, not self.at_once and i >= self.count // 2) for i in range(self.count)]


def main():
    host, source, status = sys.argv[1:4]
    groups = [Group(host, source, request) for request in sys.argv[4:]]
    sel = selectors.DefaultSelector()
    for g in groups:
        for h in g.holders:
            h.open(sel)
    next_drip = time.monotonic() + DRIP_SECONDS
    next_status = 0.0
    while True:
        for key, mask in sel.select(timeout=0.5):
            key.data.event(sel, mask)
        now = time.monotonic()
        due = [h for when, h in retries if when <= now]
        retries[:] = [(when, h) for when, h in retries if when > now]
        for h in due:
            h.open(sel)
        if now >= next_drip:
            for g in groups:
                for h in g.holders:
                    h.drip(sel)
            next_drip = now + DRIP_SECONDS
        if now >= next_status:
            with open(status + ".new", "w") as f:
                for g in groups:
                    f.write(f"{g.port} {g.open}/{g.count} {g.closed}\n")
            os.replace(status + ".new", status)
            next_status = now + 1


if __name__ == "__main__":
    main()
