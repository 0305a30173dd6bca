#!/usr/bin/env python3
"""Clients that hold a server's connections without finishing a request.

usage: slow_clients.py HOST STATUS_FILE PORT:COUNT:TEXT ...

Opens COUNT connections to each PORT at once. An empty TEXT sends nothing;
otherwise one byte of TEXT (repeated endlessly; escapes such as \\r, \\n
and \\x02 are read as Python reads them) goes out on every connection
every two seconds. No connection is ever opened again. Each second
STATUS_FILE is rewritten with one line per group, "PORT CLOSED/COUNT": how
many of its connections the server has closed. Runs until killed.
"""
import codecs
import os
import select
import socket
import sys
import time

TRICKLE_SECONDS = 2


class Group:
    def __init__(self, host, request):
        port, count, text = request.split(":", 2)
        self.port = int(port)
        self.text = codecs.decode(text, "unicode_escape").encode("latin-1")
        self.open = [socket.create_connection((host, self.port), timeout=10) for _ in range(int(count))]
        self.count = len(self.open)
        self.sent = 0

    def reap(self):
        """Drop the connections the server has closed."""
        if not self.open:
            return
        readable, _, _ = select.select(self.open, [], [], 0)
        for s in readable:
            try:
                ended = not s.recv(4096, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                if not ended:
                    s.recv(4096)  # an answer: the request did not stay open
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                ended = True
            if ended:
                self.open.remove(s)
                s.close()

    def trickle(self):
        if not self.text:
            return
        byte = self.text[self.sent % len(self.text):][:1]
        self.sent += 1
        for s in list(self.open):
            try:
                s.send(byte)
            except OSError:
                self.open.remove(s)
                s.close()


def main():
    host, status = sys.argv[1], sys.argv[2]
    groups = [Group(host, request) for request in sys.argv[3:]]
    next_byte = 0.0
    while True:
        now = time.monotonic()
        if now >= next_byte:
            for g in groups:
                g.trickle()
            next_byte = now + TRICKLE_SECONDS
        for g in groups:
            g.reap()
        with open(status + ".new", "w") as f:
            for g in groups:
                f.write(f"{g.port} {g.count - len(g.open)}/{g.count}\n")
        os.replace(status + ".new", status)
        time.sleep(1)


if __name__ == "__main__":
    main()
