#!/usr/bin/env python3
"""One client process for the SNMP benchmark: SNMPv1 GET requests of one
OID to HOST:161, WINDOW of them in flight, for SECONDS; prints the answered
requests per second, the lost requests and the answered ones. Each answer
(matched by request id) sends the next request; a request unanswered for a
second is counted lost and replaced. With "walk" in place of WINDOW:
GETNEXT walks of the subtree OID, one request at a time, for SECONDS;
prints walks per second, the objects of one walk and the requests sent.
usage: snmp_client.py HOST COMMUNITY OID SECONDS [WINDOW|walk]"""
import socket
import sys
import time

ID_BASE = 0x10000000  # four content bytes for every id, top bit clear


def tlv(tag, content):
    n = len(content)
    head = bytes([n]) if n < 0x80 else bytes([0x81, n])
    return bytes([tag]) + head + content


def oid_bytes(text):
    parts = [int(p) for p in text.strip(".").split(".")]
    out = bytearray([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(chunk)
    return bytes(out)


def request_template(community, oid, pdu=0xA0):
    """The request with a fixed-width id, and the offset of the id's bytes."""
    binding = tlv(0x30, tlv(0x06, oid) + b"\x05\x00")
    pdu_body = b"\x02\x04\x00\x00\x00\x00" + b"\x02\x01\x00" * 2 + tlv(0x30, binding)
    body = b"\x02\x01\x00" + tlv(0x04, community.encode()) + tlv(pdu, pdu_body)
    message = bytearray(tlv(0x30, body))
    at = message.index(b"\x02\x04\x00\x00\x00\x00") + 2
    return message, at


def header(data, p):
    """Tag, content start and content length of the TLV at p."""
    n = data[p + 1]
    if n < 0x80:
        return data[p], p + 2, n
    k = n & 0x7F
    return data[p], p + 2 + k, int.from_bytes(data[p + 2:p + 2 + k], "big")


def first_oid(data):
    """The OID of a response's first binding, or None (error or no parse)."""
    try:
        _, p, _ = header(data, 0)
        for _ in range(2):  # version, community
            _, c, n = header(data, p)
            p = c + n
        _, p, _ = header(data, p)  # the PDU
        values = []
        for _ in range(3):  # request id, error status, error index
            _, c, n = header(data, p)
            values.append(int.from_bytes(data[c:c + n], "big"))
            p = c + n
        if values[1]:
            return None
        _, p, _ = header(data, p)  # the list
        _, p, _ = header(data, p)  # the binding
        _, c, n = header(data, p)
        return data[c:c + n]
    except IndexError:
        return None


def subids(content):
    """An OID's content bytes as numbers, for numeric order."""
    out, v = [], 0
    for b in content:
        v = v << 7 | (b & 0x7F)
        if not b & 0x80:
            out.append(v)
            v = 0
    return out


def walk(s, community, root):
    """One GETNEXT walk of the subtree root: the objects found."""
    oid, count = root, 0
    while True:
        message, at = request_template(community, oid, 0xA1)
        s.send(message)
        found = first_oid(s.recv(2048))
        if found is None or not found.startswith(root) or subids(found) <= subids(oid):
            return count
        oid, count = found, count + 1


def walk_rate(s, community, root, seconds):
    s.settimeout(5.0)
    walks, objects = 0, 0
    start = time.monotonic()
    while time.monotonic() - start < seconds or walks == 0:
        objects = walk(s, community, root)
        walks += 1
    # A walk asks once more than it finds: the last answer leaves the subtree.
    print(f"{walks / (time.monotonic() - start):.2f} {objects} {walks * (objects + 1)}")


def response_id(data):
    """The request id of a response, or None when it does not parse."""
    try:
        p = 2 if data[1] < 0x80 else 2 + (data[1] & 0x7F)
        p += 3  # version
        p += 2 + data[p + 1]  # community
        p += 2 if data[p + 1] < 0x80 else 2 + (data[p + 1] & 0x7F)
        if data[p] != 0x02:
            return None
        n = data[p + 1]
        return int.from_bytes(data[p + 2:p + 2 + n], "big")
    except IndexError:
        return None


def main():
    host, community, oid, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    mode = sys.argv[5] if len(sys.argv) > 5 else "16"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect((host, 161))
    if mode == "walk":
        walk_rate(s, community, oid_bytes(oid), seconds)
        return
    window = int(mode)
    message, at = request_template(community, oid_bytes(oid))
    in_flight = {}
    next_id = ID_BASE

    def send():
        nonlocal next_id
        message[at:at + 4] = next_id.to_bytes(4, "big")
        s.send(message)
        in_flight[next_id] = time.monotonic()
        next_id += 1

    for _ in range(window):
        send()
    answered = lost = 0
    s.settimeout(0.2)
    start = time.monotonic()
    end = start + seconds
    while time.monotonic() < end:
        try:
            rid = response_id(s.recv(2048))
        except socket.timeout:
            rid = None
        if rid in in_flight:
            del in_flight[rid]
            answered += 1
            send()
            if answered & 0xFF:
                continue
        # Now and then, and whenever the agent is silent: replace the lost.
        now = time.monotonic()
        for rid, sent in list(in_flight.items()):
            if now - sent > 1.0:
                del in_flight[rid]
                lost += 1
                send()
    elapsed = time.monotonic() - start
    print(f"{answered / elapsed:.1f} {lost} {answered}")


if __name__ == "__main__":
    main()
