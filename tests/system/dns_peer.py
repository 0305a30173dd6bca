#!/usr/bin/python3
"""A DNS server for the system tests that answers by name, good or broken
on purpose, some after forged datagrams, some cut (TC) with the whole
answer over TCP: usage dns_peer.py ADDRESS LOG. Every query's name goes to
LOG as "query NAME" ("tcp query NAME" over TCP, "query AAAA NAME" for an
IPv6 address) before it is answered. AAAA questions are answered from
GOOD6 alone, with no records (NODATA) for any other name."""
import socket
import struct
import sys
import threading

GOOD = {  # name: (address, TTL)
    "zero.test": ("192.0.2.33", 0),
    "huge.test": ("192.0.2.34", 0xFFFFFFFF),
    "v6host.test": ("192.0.2.1", 60),
}
GOOD6 = {  # name: its IPv6 addresses
    "v6host.test": ["2001:db8::3"],
}
TYPE_AAAA = 28


def question_end(q):
    at = 12
    while q[at]:
        at += 1 + q[at]
    return at + 5


def qname(q):
    labels, at = [], 12
    while q[at]:
        labels.append(q[at + 1:at + 1 + q[at]].decode())
        at += 1 + q[at]
    return ".".join(labels)


def qtype(q):
    return struct.unpack(">H", q[question_end(q) - 4:question_end(q) - 2])[0]


def reply(q, answers, ident=None):
    ident = struct.unpack(">H", q[:2])[0] if ident is None else ident
    return struct.pack(">HHHHHH", ident, 0x8180, 1, answers, 0, 0) + q[12:question_end(q)]


def a_record(owner, address, ttl):
    return owner + struct.pack(">HHIH", 1, 1, ttl, 4) + socket.inet_aton(address)


def aaaa_record(owner, address, ttl):
    return owner + struct.pack(">HHIH", TYPE_AAAA, 1, ttl, 16) + socket.inet_pton(socket.AF_INET6, address)


def wire(name):
    return b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"


def cname_record(owner, target):
    return owner + struct.pack(">HHIH", 5, 1, 60, len(wire(target))) + wire(target)


# name: the records of its answer, the CNAME chain its first record starts
CHAINS = {
    "chain.test": [cname_record(b"\xc0\x0c", "mid.test"), cname_record(wire("mid.test"), "end.test"),
                   a_record(wire("end.test"), "192.0.2.43", 60)],
    "gap.test": [cname_record(b"\xc0\x0c", "mid.test"), a_record(wire("other.test"), "192.0.2.42", 60)],
}


def ahead(q):
    """Datagrams sent before the answer: (datagram, from another port)."""
    if qname(q) != "forged.test":
        return []
    ident = struct.unpack(">H", q[:2])[0]
    other_question = q[:12] + wire("forgee.test") + q[question_end(q) - 4:question_end(q)]
    return [(reply(q, 1, ident=ident ^ 0x5555) + a_record(b"\xc0\x0c", "192.0.2.39", 60), False),
            (reply(other_question, 1) + a_record(b"\xc0\x0c", "192.0.2.39", 60), False),
            (reply(q, 1) + a_record(b"\xc0\x0c", "192.0.2.41", 60), True)]


# name: (the record a cut datagram carries, the TCP answer's address or
# None to close the connection without one)
CUT = {
    "cut.test": ("192.0.2.44", "192.0.2.45"),
    "cutdrop.test": ("192.0.2.46", None),
}


def cut(q):
    """A datagram with TC set that holds a record the whole answer lacks."""
    head = struct.pack(">HHHHHH", struct.unpack(">H", q[:2])[0], 0x8380, 1, 2, 0, 0) + q[12:question_end(q)]
    return head + a_record(b"\xc0\x0c", CUT[qname(q)][0], 60)


def answer(q):
    name = qname(q)
    if qtype(q) == TYPE_AAAA:
        six = GOOD6.get(name, [])
        return reply(q, len(six)) + b"".join(aaaa_record(b"\xc0\x0c", a, 60) for a in six)
    head = reply(q, 1)
    if name in CUT:
        return cut(q)
    at = len(head)  # where the answer's owner name starts
    if name in CHAINS:
        return reply(q, len(CHAINS[name])) + b"".join(CHAINS[name])
    if name == "forged.test":
        return head + a_record(b"\xc0\x0c", "192.0.2.40", 60)
    if name in GOOD:
        return head + a_record(b"\xc0\x0c", *GOOD[name])
    if name == "badid.test":
        return reply(q, 1, ident=struct.unpack(">H", q[:2])[0] ^ 0xFFFF) + a_record(b"\xc0\x0c", "192.0.2.35", 60)
    if name == "loop.test":  # the owner name points at itself
        return head + a_record(struct.pack(">H", 0xC000 | at), "192.0.2.36", 60)
    if name == "pastend.test":  # the owner name points past the datagram
        return head + a_record(b"\xff\xf0", "192.0.2.37", 60)
    if name == "trunc.test":  # the record ends inside its address
        return (head + a_record(b"\xc0\x0c", "192.0.2.38", 60))[:-2]
    return struct.pack(">HHHHHH", struct.unpack(">H", q[:2])[0], 0x8183, 1, 0, 0, 0) + q[12:question_end(q)]


def read_exactly(c, n):
    data = b""
    while len(data) < n:
        more = c.recv(n - len(data))
        if not more:
            raise ConnectionError("closed")
        data += more
    return data


def serve_tcp(address, f):
    """One query per connection, each message with its length in front."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 53))
    listener.listen(4)
    while True:
        c, _ = listener.accept()
        with c:
            try:
                c.settimeout(5)
                q = read_exactly(c, struct.unpack(">H", read_exactly(c, 2))[0])
                print("tcp query", qname(q), file=f)
                whole = CUT.get(qname(q), (None, None))[1]
                if whole:
                    a = reply(q, 1) + a_record(b"\xc0\x0c", whole, 60)
                    c.sendall(struct.pack(">H", len(a)) + a)
            except (OSError, IndexError, UnicodeDecodeError):
                print("bad tcp query", file=f)


def main(address, log):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 53))
    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((address, 0))
    with open(log, "w", buffering=1) as f:
        threading.Thread(target=serve_tcp, args=(address, f), daemon=True).start()
        print("listening", file=f)
        while True:
            q, peer = s.recvfrom(512)
            try:
                print("query AAAA" if qtype(q) == TYPE_AAAA else "query", qname(q), file=f)
                for datagram, from_other_port in ahead(q):
                    (other_port if from_other_port else s).sendto(datagram, peer)
                s.sendto(answer(q), peer)
            except (IndexError, UnicodeDecodeError):
                print("bad query", file=f)


main(*sys.argv[1:])
