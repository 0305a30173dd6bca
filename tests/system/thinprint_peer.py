#!/usr/bin/env python3
"""A small ThinPrint server of our own: it connects to the device's
ThinPrint port and asks for the version or a printer list, or hands over a
job as zlib blocks, and prints what it received as hex or a word.

usage: thinprint_peer.py HOST PORT ACTION [ARGS]
  version | bandwidth | list | wide       one command, the answer in hex
  print LP FILE [USER NAME]              a job (with attributes when named)
  tls-list CERT KEY                      command 16, TLS as server, then list
  attrs HEXBLOCK                         command 13 with a raw attribute block
  block HEXHEADER                        command 7 and one raw block header
"""
import socket
import ssl
import struct
import sys
import zlib

BLOCK = 32632


def record(lp, command):
    r = str(lp).encode().ljust(24, b"\0") + struct.pack("<I", command)
    return r.ljust(36, b"\0")


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            break
        data += part
    return data


def recv_all(s):
    data = b""
    while True:
        part = s.recv(4096)
        if not part:
            return data
        data += part


def answer(s):
    """The next answer byte that is not 'still waiting' (2)."""
    while True:
        b = s.recv(1)
        if not b:
            return None
        if b[0] != 2:
            return b[0]


def connect(host, port):
    s = socket.create_connection((host, port), timeout=20)
    greeting = recv_exact(s, 1)
    if greeting != b"\x94":
        sys.exit("no greeting: %r" % greeting)
    return s


def attribute_block(user, name, host="peer"):
    texts = [user.encode(), name.encode(), b"", host.encode()]
    body = b""
    offsets = []
    for t in texts:
        offsets.append(12 + len(body))
        body += t + b"\0"
    size = 12 + len(body)
    return struct.pack("<HH4H", size, 0, *offsets) + body


def send_job(s, data, attrs):
    if answer(s) != 1:
        sys.exit("job not started")
    if attrs is not None:
        s.sendall(attrs)
        got = answer(s)
        if got != 1:
            print("attributes: %s" % got)
            return
    for at in range(0, len(data), 20000):
        packed = zlib.compress(data[at:at + 20000])
        s.sendall(struct.pack("<HIHH", 0, len(packed), 0, 0) + packed)
        got = answer(s)
        if got != 1:
            sys.exit("block answered %s" % got)
    s.shutdown(socket.SHUT_WR)
    recv_all(s)
    print("sent %d" % len(data))


def main():
    host, port, action = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    args = sys.argv[4:]
    s = connect(host, port)
    simple = {"version": 8, "bandwidth": 9, "list": 2, "wide": 14, "other": 99}
    if action in simple:
        s.sendall(record(1, simple[action]))
        print(recv_all(s).hex())
    elif action == "print":
        lp, path = args[0], args[1]
        attrs = attribute_block(args[2], args[3]) if len(args) > 3 else None
        s.sendall(record(lp, 13 if attrs else 7))
        send_job(s, open(path, "rb").read(), attrs)
    elif action == "tls-list":
        s.sendall(record(1, 16))
        if answer(s) != 1:
            sys.exit("no TLS go-ahead")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[0], args[1])
        t = ctx.wrap_socket(s, server_side=True)
        t.sendall(record(1, 2))
        print(recv_all(t).hex())
    elif action == "attrs":
        s.sendall(record(1, 13))
        if answer(s) != 1:
            sys.exit("job not started")
        s.sendall(bytes.fromhex(args[0]))
        print("attributes: %s" % answer(s))
    elif action == "block":
        s.sendall(record(1, 7))
        if answer(s) != 1:
            sys.exit("job not started")
        s.sendall(bytes.fromhex(args[0]))
        print("block: %s" % answer(s))


main()
