#!/usr/bin/env python3
"""Walks the agent with GETNEXT, then sets every variable of the walk to the
value it was read with, the value's bytes sent back as the agent wrote them,
and checks each reply byte for byte: a GetResponse with the request's id
whose binding list is the request's own, whether the SET was taken or
refused. Prints one line per refusal kind and the count of variables taken;
exits 1 on the first reply that differs, or when nothing was writable.
usage: snmp_sweep.py ADDRESS COMMUNITY [--skip OID]... [--taken FILE]
A skipped OID leaves out the variables under it (those whose SET acts:
restarts, resets, pages). --taken writes the OIDs that took
their value, one a line."""
import socket
import sys

TRIES = 3
WAIT = 10.0  # seconds for one answer; the agent answers at once when it answers
ERRORS = {0: "noError", 1: "tooBig", 2: "noSuchName", 3: "badValue", 4: "readOnly", 5: "genErr"}


def length_bytes(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, content):
    return bytes([tag]) + length_bytes(len(content)) + content


def integer(n):
    return tlv(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def read_tlv(data, at):
    """The tag, the content's start and the end of the TLV at `at`."""
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[at:at + k], "big")
        at += k
    if at + n > len(data):
        raise ValueError("a length past the datagram")
    return tag, at, at + n


def oid_bytes(dotted):
    parts = [int(p) for p in dotted.strip(".").split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return out


def oid_dotted(raw):
    parts = [raw[0] // 40, raw[0] % 40]
    v = 0
    for b in raw[1:]:
        v = v << 7 | (b & 0x7F)
        if not b & 0x80:
            parts.append(v)
            v = 0
    return "." + ".".join(str(p) for p in parts)


class NoAnswer(Exception):
    pass


class Agent:
    def __init__(self, address, community):
        self.address = (address, 161)
        self.community = community.encode()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(WAIT)
        self.request_id = 1000

    def message(self, pdu, bindings):
        self.request_id += 1
        head = integer(self.request_id) + integer(0) + integer(0)
        return tlv(0x30, integer(0) + tlv(0x04, self.community) + tlv(pdu, head + bindings))

    def ask(self, pdu, bindings):
        """The reply's request id, error status, error index and binding list."""
        request = self.message(pdu, bindings)
        for _ in range(TRIES):
            self.sock.sendto(request, self.address)
            try:
                reply = self.sock.recv(65536)
            except socket.timeout:
                continue
            return self.parse(reply)
        raise NoAnswer("no answer to %s" % request.hex())

    def parse(self, reply):
        _, at, end = read_tlv(reply, 0)
        if end != len(reply):
            raise SystemExit("bytes after the message: %s" % reply.hex())
        _, _, at = read_tlv(reply, at)  # version
        tag, c, at = read_tlv(reply, at)
        if reply[c:at] != self.community:
            raise SystemExit("another community in the reply: %s" % reply.hex())
        tag, at, end = read_tlv(reply, at)
        if tag != 0xA2:
            raise SystemExit("not a GetResponse: %s" % reply.hex())
        fields = []
        for _ in range(3):
            _, c, at = read_tlv(reply, at)
            fields.append(int.from_bytes(reply[c:at], "big", signed=True))
        if fields[0] != self.request_id:
            raise SystemExit("request id %d answered as %d" % (self.request_id, fields[0]))
        return fields[1], fields[2], reply[at:end]


def bindings_of(raw_list):
    """[(oid bytes, value TLV bytes)] of a binding list."""
    _, at, end = read_tlv(raw_list, 0)
    out = []
    while at < end:
        _, c, at = read_tlv(raw_list, at)
        _, o, oid_end = read_tlv(raw_list, c)
        out.append((raw_list[o:oid_end], raw_list[oid_end:at]))
    return out


def walk(agent):
    found, oid = [], oid_bytes(".1.3")
    while True:
        status, _, raw = agent.ask(0xA1, tlv(0x30, tlv(0x30, tlv(0x06, oid) + b"\x05\x00")))
        if status != 0:
            return found
        (next_oid, value), = bindings_of(raw)
        if found and oid_dotted(next_oid) == oid_dotted(oid):
            raise SystemExit("the walk stood still at %s" % oid_dotted(oid))
        found.append((next_oid, value))
        oid = next_oid


def main():
    args = sys.argv[1:]
    address, community = args.pop(0), args.pop(0)
    skips, taken_file = [], None
    while args:
        option = args.pop(0)
        if option == "--skip":
            skips.append(args.pop(0).rstrip(".") + ".")
        elif option == "--taken":
            taken_file = args.pop(0)
        else:
            raise SystemExit("unknown option " + option)
    agent = Agent(address, community)
    variables = walk(agent)
    taken, refused, asked = [], {}, []
    for oid, value in variables:
        name = oid_dotted(oid)
        if any((name + ".").startswith(s) for s in skips):
            continue
        sent = tlv(0x30, tlv(0x30, tlv(0x06, oid) + value))
        try:
            status, index, raw = agent.ask(0xA3, sent)
        except NoAnswer as e:
            # A SET that restarted the device is one of the last ones answered.
            raise SystemExit("%s (%s), after %s" % (e, name, " ".join(asked[-3:])))
        asked.append(name)
        if raw != sent:
            raise SystemExit("SET of %s answered with other bindings:\n sent %s\n got  %s" % (name, sent.hex(), raw.hex()))
        if status == 0:
            if index != 0:
                raise SystemExit("SET of %s taken with error index %d" % (name, index))
            taken.append(name)
        else:
            if index != 1:
                raise SystemExit("SET of %s refused (%d) with error index %d" % (name, status, index))
            refused.setdefault(ERRORS.get(status, str(status)), []).append(name)
    for kind, names in sorted(refused.items()):
        print("%s: %d (%s ...)" % (kind, len(names), " ".join(names[:3])))
    print("walked: %d taken: %d" % (len(variables), len(taken)))
    if taken_file:
        with open(taken_file, "w") as f:
            f.write("".join(n + "\n" for n in taken))
    if not taken:
        raise SystemExit("no variable took its own value")


main()
