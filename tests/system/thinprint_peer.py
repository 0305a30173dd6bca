#!/usr/bin/env python3
"""A small ThinPrint server of our own: it connects to the device's
ThinPrint port and asks for the version or a printer list, or hands over a
job as zlib blocks, and prints what it received as hex or a word.

usage: thinprint_peer.py HOST PORT ACTION [ARGS] [+ ACTION [ARGS]]...
Each action runs on a connection of its own and prints one line.
  version | bandwidth | list | wide | other   one command, the answer in hex
  print LP FILE [USER NAME]              a job (with attributes when named):
                                         "sent N" when the device closed the
                                         connection, "reset after N" when it
                                         reset it after taking every block
  tls-list CERT KEY                      command 16, TLS as server, then list
  tls-after-clear CERT KEY               command 16 and command 8 behind it in
                                         the clear, then TLS: what came over
                                         TLS in hex, or "no session"
  attrs HEXBLOCK                         command 13 with a raw attribute block
  block HEXHEADER                        command 7 and one raw block header:
                                         its answer, or "reset"
  stall LP FILE USER NAME                a job's first block, then silence
                                         until the device ends the connection
  cut LP FILE USER NAME                  a job's first block, then half of the
                                         next and a close
  reset LP FILE USER NAME                a job's first block, then a reset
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
        raise Failed("no greeting: %r" % greeting)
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
    expect_start(s)
    if attrs is not None:
        s.sendall(attrs)
        got = answer(s)
        if got != 1:
            return "attributes: %s" % got
    for at in range(0, len(data), 20000):
        packed = zlib.compress(data[at:at + 20000])
        s.sendall(struct.pack("<HIHH", 0, len(packed), 0, 0) + packed)
        got = answer(s)
        if got != 1:
            raise Failed("block answered %s" % got)
    s.shutdown(socket.SHUT_WR)
    try:
        recv_all(s)
    except ConnectionResetError:
        return "reset after %d" % len(data)
    return "sent %d" % len(data)


def stall_job(s, data, attrs):
    """The first block, then nothing more on an open connection: how the
    device ends it (reset or close), or 'still open' after a minute."""
    expect_start(s)
    s.sendall(attrs)
    if answer(s) != 1:
        raise Failed("attributes refused")
    packed = zlib.compress(data[:20000])
    s.sendall(struct.pack("<HIHH", 0, len(packed), 0, 0) + packed)
    if answer(s) != 1:
        raise Failed("first block refused")
    s.settimeout(60)
    try:
        recv_all(s)
        return "closed"
    except ConnectionResetError:
        return "reset"
    except socket.timeout:
        return "still open"


def broken_job(s, data, attrs, how):
    """The first block, then the connection cut mid-block or reset."""
    expect_start(s)
    s.sendall(attrs)
    if answer(s) != 1:
        raise Failed("attributes refused")
    first, rest = zlib.compress(data[:20000]), zlib.compress(data[20000:])
    s.sendall(struct.pack("<HIHH", 0, len(first), 0, 0) + first)
    if answer(s) != 1:
        raise Failed("first block refused")
    if how == "reset":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        return "reset sent"
    s.sendall(struct.pack("<HIHH", 0, len(rest), 0, 0) + rest[:len(rest) // 2])
    s.shutdown(socket.SHUT_WR)
    try:
        recv_all(s)
        return "closed"
    except ConnectionResetError:
        return "reset"


class Failed(Exception):
    pass


def expect_start(s):
    if answer(s) != 1:
        raise Failed("job not started")


def run(host, port, action, args):
    s = connect(host, port)
    simple = {"version": 8, "bandwidth": 9, "list": 2, "wide": 14, "other": 99}
    if action in simple:
        s.sendall(record(1, simple[action]))
        return recv_all(s).hex()
    if action == "print":
        attrs = attribute_block(args[2], args[3]) if len(args) > 3 else None
        s.sendall(record(args[0], 13 if attrs else 7))
        return send_job(s, open(args[1], "rb").read(), attrs)
    if action == "stall":
        s.sendall(record(args[0], 13))
        return stall_job(s, open(args[1], "rb").read(), attribute_block(args[2], args[3]))
    if action in ("cut", "reset"):
        s.sendall(record(args[0], 13))
        return broken_job(s, open(args[1], "rb").read(), attribute_block(args[2], args[3]), action)
    if action == "tls-list":
        s.sendall(record(1, 16))
        if answer(s) != 1:
            raise Failed("no TLS go-ahead")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[0], args[1])
        t = ctx.wrap_socket(s, server_side=True)
        t.sendall(record(1, 2))
        return recv_all(t).hex()
    if action == "tls-after-clear":
        s.sendall(record(1, 16) + record(1, 8))
        if answer(s) != 1:
            raise Failed("no TLS go-ahead")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[0], args[1])
        try:
            t = ctx.wrap_socket(s, server_side=True)
        except OSError:
            return "no session"
        return recv_all(t).hex()
    if action == "attrs":
        s.sendall(record(1, 13))
        expect_start(s)
        s.sendall(bytes.fromhex(args[0]))
        return "attributes: %s" % answer(s)
    if action == "block":
        s.sendall(record(1, 7))
        expect_start(s)
        s.sendall(bytes.fromhex(args[0]))
        try:
            return "block: %s" % answer(s)
        except ConnectionResetError:
            return "block: reset"
    raise Failed("unknown action " + action)


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    words = sys.argv[3:]
    while words:
        cut = words.index("+") if "+" in words else len(words)
        action, args, words = words[0], words[1:cut], words[cut + 1:]
        try:
            print(run(host, port, action, args), flush=True)
        except (Failed, OSError) as e:
            print("%s failed: %s" % (action, e), flush=True)


main()
