#!/usr/bin/env python3
"""Connections of one host that each begin a request and then stall, and a
client run while they hold the service.

usage: stalled_clients.py HOST PORT COUNT TEXT [--source ADDR] [--acks N]
                          [--keep TEXT] [--finish TEXT] [--unread 1]
                          -- COMMAND ...

Opens COUNT connections to HOST:PORT (from ADDR when given), sends TEXT on
each (escapes such as \\r\\n and \\x02 are read as Python reads them; @FILE
is the file's bytes) and reads the N one-byte acknowledgements the server
owes for it (an LPD receive-job command: 1). Then it runs COMMAND;
meanwhile, every KEEP_SECONDS, each connection still open sends --keep's
text (an LPD abort subcommand: the connection never meets a command
deadline, it only waits between commands). With --unread 1 they read
nothing of the server's answers, each with a small receive buffer, so the
server's writes soon wait for room; COMMAND starts once each of them holds
UNREAD_BYTES of answers. Once COMMAND has ended it prints
"stalled-answered=K stalled-open=M": how many of them the server had
answered beyond their acknowledgements (one ended without an answer is not
counted), and how many it had not closed. With --finish, each connection
still open then sends that text, the rest of its request, and reads the
answer to its end; each answer's first line is printed as "finished=LINE".
Exits with COMMAND's status.
"""
import codecs
import fcntl
import socket
import subprocess
import sys
import termios
import time

KEEP_SECONDS = 5
TIMEOUT = 30
UNREAD_BYTES = 512


def text(arg):
    if arg.startswith("@"):
        with open(arg[1:], "rb") as f:
            return f.read()
    return codecs.decode(arg, "unicode_escape").encode("latin-1")


def stalled(host, port, source, request, acks, unread):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if unread:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    sock.settimeout(TIMEOUT)
    if source:
        sock.bind((source, 0))
    sock.connect((host, port))
    sock.sendall(request)
    for _ in range(acks):
        if sock.recv(1) != b"\x00":
            sys.exit("stalled_clients: the server refused the request")
    return sock


class Stalled:
    def __init__(self, sock):
        self.sock = sock
        self.answered = False
        self.closed = False

    def look(self):
        """Takes what the server sent, without waiting: acknowledgements
        (bytes 0) are no answer."""
        self.sock.setblocking(False)
        try:
            while not self.closed:
                data = self.sock.recv(4096)
                self.closed = not data
                self.answered = self.answered or data.strip(b"\x00") != b""
        except BlockingIOError:
            pass
        except OSError:
            self.closed = True
        self.sock.setblocking(True)

    def finish(self, rest):
        self.sock.sendall(rest)
        answer = b""
        while True:
            data = self.sock.recv(65536)
            if not data:
                return answer.split(b"\r\n")[0].decode("latin-1")
            answer += data

    def keep(self, request):
        self.look()
        if request and not self.closed:
            try:
                self.sock.sendall(request)
            except OSError:
                self.closed = True


def unread_bytes(sock):
    return int.from_bytes(fcntl.ioctl(sock, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)


def answers_wait(held):
    end = time.monotonic() + TIMEOUT
    while any(unread_bytes(h.sock) < UNREAD_BYTES for h in held):
        if time.monotonic() > end:
            sys.exit("stalled_clients: the server sent no answers to leave unread")
        time.sleep(0.1)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    args, command = args[:split], args[split + 1:]
    host, port, count, request = args[0], int(args[1]), int(args[2]), text(args[3])
    options = dict(zip(args[4::2], args[5::2]))
    source = options.get("--source")
    acks = int(options.get("--acks", "0"))
    keep = text(options["--keep"]) if "--keep" in options else b""
    unread = options.get("--unread") == "1"
    held = [Stalled(stalled(host, port, source, request, acks, unread)) for _ in range(count)]
    if unread:
        answers_wait(held)
    client = subprocess.Popen(command)
    while True:
        try:
            client.wait(timeout=KEEP_SECONDS)
            break
        except subprocess.TimeoutExpired:
            for h in held if not unread else []:
                h.keep(keep)
    for h in held:
        h.look()
    print("stalled-answered=%d stalled-open=%d" % (sum(h.answered for h in held),
                                                    sum(not h.closed for h in held)))
    if "--finish" in options:
        rest = text(options["--finish"])
        for h in held:
            if not h.closed:
                print("finished=" + h.finish(rest))
    sys.exit(client.returncode)


main()
