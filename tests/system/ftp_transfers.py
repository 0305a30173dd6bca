#!/usr/bin/env python3
"""FTP sessions of one host that each start a transfer and never feed its
data connection, and a client run while they hold the service.

usage: ftp_transfers.py HOST COUNT COMMAND_LINE -- COMMAND ...

Opens COUNT sessions to HOST:21, each logging in as user/secret, asking
for a passive port, connecting to it and sending COMMAND_LINE (a STOR);
nothing is ever sent on the data connections. Once every session heard
that its transfer opened (150), it runs COMMAND, then prints
"transfers-open=M": how many sessions the server had not closed. Exits
with COMMAND's status.
"""
import re
import socket
import subprocess
import sys

TIMEOUT = 30


def reply(f):
    """The last line of one reply (the one with a space after its code)."""
    while True:
        line = f.readline()
        if not line or re.match(rb"^\d{3} ", line):
            return line


def start(host, command_line):
    control = socket.create_connection((host, 21), timeout=TIMEOUT)
    f = control.makefile("rb")
    reply(f)
    for line in (b"USER user", b"PASS secret", b"TYPE I", b"PASV"):
        control.sendall(line + b"\r\n")
        answer = reply(f)
    m = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", answer)
    if not m:
        sys.exit(f"no passive port: {answer!r}")
    data = socket.create_connection((host, int(m.group(5)) * 256 + int(m.group(6))), timeout=TIMEOUT)
    control.sendall(command_line.encode() + b"\r\n")
    answer = reply(f)
    if not answer.startswith(b"150"):
        sys.exit(f"the transfer did not open: {answer!r}")
    return control, data


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(4096, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    split = sys.argv.index("--")
    host, count, command_line = sys.argv[1:split]
    sessions = [start(host, command_line) for _ in range(int(count))]
    status = subprocess.call(sys.argv[split + 1:])
    print(f"transfers-open={sum(still_open(control) for control, _ in sessions)}")
    sys.exit(status)


if __name__ == "__main__":
    main()
