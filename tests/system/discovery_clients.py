#!/usr/bin/python3
"""Small clients of the device's discovery protocols for the system tests,
run in the peer namespace. Each command prints what it found or exits
non-zero with the reason."""
import socket
import struct
import sys
import time

ZEBRA_STEP = 0x2B  # the scrambler's constant, shared with the device


def die(why):
    print(why)
    sys.exit(1)


def exchange(dest, port, payload, wait=0.5, src_port=0, src_addr="0.0.0.0"):
    """Send one datagram; the first reply, or none after wait seconds."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((src_addr, src_port))
    s.sendto(payload, (dest, port))
    s.settimeout(wait)
    replies = []
    try:
        replies.append(s.recv(4096))
    except socket.timeout:
        pass
    s.close()
    return replies


def slp1_request(predicate, xid=0x1234, previous=b""):
    body = struct.pack(">H", len(previous)) + previous + struct.pack(">H", len(predicate)) + predicate
    head = struct.pack(">BBHBB2sHH", 1, 1, 12 + len(body), 0, 0, b"en", 3, xid)
    return head + body


def slp1(dest, predicate, previous=""):
    replies = exchange(dest, 427, slp1_request(predicate.encode(), previous=previous.encode()))
    if not replies:
        print("no reply")
        return
    r = replies[0]
    ver, fn, length, flags = struct.unpack(">BBHB", r[:5])
    xid, error, count, lifetime, url_len = struct.unpack(">HHHHH", r[10:20])
    language = r[5:10]  # dialect, language code, character encoding
    if (ver, fn, length, flags, language, xid, error, count, lifetime) != (1, 2, len(r), 0, b"\0en\0\3", 0x1234, 0,
                                                                            1, 10800):
        die("bad SLPv1 reply header %r" % r[:20])
    if url_len != len(r) - 20:
        die("URL length %d in a reply of %d bytes" % (url_len, len(r)))
    print(r[20:].decode())


def slp2(dest, scopes="DEFAULT", previous=""):
    """An AttrRqst; to a group it carries the multicast flag."""
    strings = [previous.encode(), b"service:printer:lpr://x/y", scopes.encode(), b"", b""]
    body = b"".join(struct.pack(">H", len(x)) + x for x in strings)
    length = 16 + len(body)
    flags = b"\x20\0" if socket.inet_aton(dest)[0] in range(224, 240) else b"\0\0"
    head = bytes([2, 6]) + length.to_bytes(3, "big") + flags + b"\0\0\0" + struct.pack(">H", 0x4321) + struct.pack(">H", 2) + b"en"
    replies = exchange(dest, 427, head + body)
    if not replies:
        print("no reply")
        return
    r = replies[0]
    length = int.from_bytes(r[2:5], "big")
    xid, = struct.unpack(">H", r[10:12])
    error, attr_len = struct.unpack(">HH", r[16:20])
    # No flag, no extension, the request's XID and language tag.
    if (r[0], r[1], length, r[5:10], xid, r[12:16]) != (2, 7, len(r), bytes(5), 0x4321, b"\0\2en") or \
            20 + attr_len + 1 != len(r) or r[-1] != 0:
        die("bad SLPv2 reply %r" % r[:24])
    if error:
        print("error %d" % error if attr_len == 0 else "error %d with attributes" % error)
        return
    print(r[20:20 + attr_len].decode())


def raw(dest, port, hexes):
    """Send each hex datagram; print how many replies came."""
    count = 0
    for h in hexes:
        count += len(exchange(dest, int(port), bytes.fromhex(h)))
    print(count)


def burst(dest, port, hexes, count, source="0.0.0.0", quiet=1.0):
    """Send the hex datagram COUNT times at once from SOURCE; print how many
    replies came, reading until all came or none for QUIET seconds."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    for _ in range(int(count)):
        s.sendto(bytes.fromhex(hexes), (dest, int(port)))
    s.settimeout(float(quiet))
    n = 0
    try:
        while n < int(count):
            s.recv(4096)
            n += 1
    except socket.timeout:
        pass
    print(n)


def descramble(field, key):
    out = bytearray(len(field))
    out[0] = field[0] ^ key
    for i in range(1, len(field)):
        out[i] = field[i] ^ key ^ ((field[i - 1] + ZEBRA_STEP) & 0xFF)
    return bytes(out).rstrip(b"\0").decode()


def zebra(dest, port, known="", src_port=0, src_addr="0.0.0.0"):
    known = [bytes.fromhex(k) for k in known.split(",") if k]
    payload = bytes([0x2E, 0x2C, 0x3A, 1]) + struct.pack("<H", len(known)) + b"".join(known)
    replies = exchange(dest, int(port), payload, src_port=int(src_port), src_addr=src_addr)
    if not replies:
        print("no reply")
        return
    r = replies[0]
    text = lambda a, n: r[a:a + n].rstrip(b"\0").decode()
    if r[:4] != bytes([0x3A, 0x2C, 0x2E, 3]) or text(49, 5) != "ZBR":
        die("bad label discovery reply %r" % r[:8])
    n = r[356]
    if len(r) != 358 + 18 * n:
        die("reply of %d bytes for %d ports" % (len(r), n))
    models = [text(357 + 18 * i + 2, 16) for i in range(n)]
    print("len=%d project=%s product=%s mac=%s address=%s name=%s community=%s,%s models=%s" % (
        len(r), text(4, 8), text(12, 20), r[54:60].hex(), socket.inet_ntoa(r[72:76]), text(84, 128),
        descramble(r[212:244], r[72]), descramble(r[244:276], r[75]), "|".join(models)))


def zebra_cmd(dest, port, command, suffix, address="0.0.0.0"):
    body = bytes([0x2E, 0x2C, 0x3A, {"set": 2, "restart": 3}[command]]) + bytes.fromhex(suffix)
    if command == "set":
        body += socket.inet_aton(address)
    exchange(dest, int(port), body, wait=0.1)


def arp_claim(interface, address, count):
    """Claim an address the way another host would: ARP replies that name
    it as the sender, from this interface's MAC."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((interface, 0))
    mac = s.getsockname()[4]
    ip = socket.inet_aton(address)
    arp = struct.pack(">HHBBH", 1, 0x0800, 6, 4, 2) + mac + ip + b"\xff" * 6 + ip
    for _ in range(int(count)):
        s.send(b"\xff" * 6 + mac + b"\x08\x06" + arp)
        time.sleep(0.2)


def mdns_send(payloads, src_port=5353):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.bind(("0.0.0.0", src_port))
    for p in payloads:
        s.sendto(p, ("224.0.0.251", 5353))
    s.close()


def mdns_bad():
    """Malformed queries: a pointer to itself, a pointer loop, a label
    longer than 63, a label beyond the end, counts far above the content."""
    head = lambda qd, an=0: struct.pack(">HHHHHH", 0, 0, qd, an, 0, 0)
    mdns_send([
        head(1) + b"\xc0\x0c\x00\x0c\x00\x01",
        head(2) + b"\xc0\x12\x00\x0c\x00\x01" + b"\xc0\x0c\x00\x0c\x00\x01",
        head(1) + b"\x50" + b"a" * 80 + b"\x00\x00\x0c\x00\x01",
        head(1) + b"\x3f" + b"a" * 10,
        head(60, 60) + b"\x05_ipp",
        head(0, 1) + b"\x05PS-1U\x05local\x00\x00\x01\x80\x01\x00\x00\x00\x3c\x00\x20\x01\x02",
    ], src_port=0)
    print("sent")


def name_wire(dotted):
    return b"".join(bytes([len(x)]) + x.encode() for x in dotted.split(".")) + b"\0"


def known_answer_counts(name, qtype, address, knowns):
    """Ask for NAME's record of the type from port 5353 once per known
    answer (its wire form after the question, or empty for none); print
    how many answers of that name and type from ADDRESS each got within a
    second (the record added to the answers of earlier questions is no
    answer to this one)."""
    s = group_socket()
    quiet(s, address)
    counts = []
    for known in knowns:
        query = struct.pack(">HHHHHH", 0, 0, 1, 1 if known else 0, 0, 0) + name_wire(name) + struct.pack(">HH", qtype, 1)
        s.sendto(query + known, ("224.0.0.251", 5353))
        n = sum(1 for data in from_device(s, address) for r in answer_section(data) if r[:2] == (qtype, name.lower()))
        counts.append(str(n))
    print(" ".join(counts))


def mdns_known(host, address, ttl=120):
    """HOST.local's address asked for with that address as a known answer
    of the TTL, then without."""
    known = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, int(ttl), 4) + socket.inet_aton(address)
    known_answer_counts(host + ".local", 1, address, [known, b""])


def mdns_known_txt(instance, address):
    """INSTANCE's TXT record as a plain resolver gets it by unicast, then
    asked for with that record as a known answer, and with it changed in
    its last byte (as a querier holds it after the printer changed)."""
    query = struct.pack(">HHHHHH", 7, 0, 1, 0, 0, 0) + name_wire(instance) + struct.pack(">HH", 16, 1)
    replies = exchange(address, 5353, query)
    txt = [r[2] for r in answer_section(replies[0]) if r[0] == 16] if replies else []
    if not txt:
        die("no TXT record of %s by unicast" % instance)
    stale = txt[0][:-1] + bytes([txt[0][-1] ^ 1])
    known = [b"\xc0\x0c" + struct.pack(">HHIH", 16, 1, 4500, len(d)) + d for d in (txt[0], stale)]
    known_answer_counts(instance, 16, address, known)


def group_socket():
    """A socket on port 5353 in the group, as another responder has."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0"))
    s.settimeout(0.1)
    return s


def from_device(s, address, seconds=1.0):
    """The messages ADDRESS sends to the group within the time."""
    end, found = time.time() + seconds, []
    while time.time() < end:
        try:
            data, source = s.recvfrom(9000)
        except socket.timeout:
            continue
        if source[0] == address:
            found.append(data)
    return found


def quiet(s, address, seconds=1.2):
    """Read and drop what ADDRESS sends to the group until it has sent
    nothing for the time: answers a unicast query left for the group, held
    back while their records had gone less than a second before, must not
    count as answers to the next question, and the records it then asks for
    are not held back."""
    while from_device(s, address, seconds):
        pass


def sections(data):
    """(section, type, lower-case name) of every record: 1 answer, 2
    authority, 3 additional."""
    counts = struct.unpack(">HHHH", data[4:12])
    at, found = 12, []
    for _ in range(counts[0]):
        at = read_name(data, at)[1] + 4
    for section in (1, 2, 3):
        for _ in range(counts[section]):
            name, at = read_name(data, at)
            rtype, length = struct.unpack(">H6xH", data[at:at + 10])
            found.append((section, rtype, name.lower()))
            at += 10 + length
    return found


def mdns_known_extra(instance, host, address):
    """Ask for INSTANCE's type by PTR from port 5353, once with the
    instance's SRV and TXT and HOST's address as known answers (their data
    as a plain resolver gets it) and once without; print for each how many
    PTR answers came and how many SRV, TXT and A additional records."""
    kind = instance.split(".", 1)[1]
    query = struct.pack(">HHHHHH", 9, 0, 1, 0, 0, 0) + name_wire(instance) + struct.pack(">HH", 255, 1)
    replies = exchange(address, 5353, query)
    held = {r[0]: r[2] for r in answer_section(replies[0])} if replies else {}
    if 33 not in held or 16 not in held:
        die("no SRV and TXT of %s by unicast" % instance)
    srv = held[33][:6] + name_wire(host + ".local")  # the target without the reply's compression
    known = [(instance, 33, srv), (instance, 16, held[16]), (host + ".local", 1, socket.inet_aton(address))]
    s = group_socket()
    quiet(s, address)
    out = []
    for with_known in (True, False):
        records = known if with_known else []
        body = name_wire(kind) + struct.pack(">HH", 12, 1)
        for name, rtype, data in records:
            body += name_wire(name) + struct.pack(">HHIH", rtype, 1, 4500 if rtype in (12, 16) else 120, len(data)) + data
        s.sendto(struct.pack(">HHHHHH", 0, 0, 1, len(records), 0, 0) + body, ("224.0.0.251", 5353))
        found = [r for m in from_device(s, address) for r in sections(m)]
        count = lambda section, rtype, name: sum(1 for r in found if r == (section, rtype, name.lower()))
        out.append("%d %d %d %d" % (count(1, 12, kind), count(3, 33, instance), count(3, 16, instance),
                                    count(3, 1, host + ".local")))
        quiet(s, address)
    print(" / ".join(out))


def mdns_unanswered(name, qtype, address):
    """Ask NAME's record of the type from port 5353; print how many
    messages the device sends within a second and how many of them carry
    no answer."""
    s = group_socket()
    s.sendto(struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0) + name_wire(name) + struct.pack(">HH", int(qtype), 1),
             ("224.0.0.251", 5353))
    found = from_device(s, address)
    print(len(found), sum(1 for m in found if struct.unpack(">H", m[6:8])[0] == 0))


def mdns_flood(name, qtype, address, seconds, rate, source="multicast"):
    """Ask the same question RATE times a second for SECONDS, from port
    5353 (to the group) or, with source "legacy", from another port to
    ADDRESS, each legacy query with an id of its own and none sent while 8
    are unanswered. Listen half a second more, and on while a legacy query
    waits for its reply or no answer came to the group yet (60 s at most:
    a busy machine is slow, not wrong). Print how many messages from
    ADDRESS came to the group with an answer of that name and type, how
    many legacy queries went and how many of them got their reply, and the
    seconds from the first query to the end of listening."""
    qtype, rate, seconds = int(qtype), float(rate), float(seconds)
    wire = name_wire(name)
    query = lambda qid: struct.pack(">HHHHHH", qid, 0, 1, 0, 0, 0) + wire + struct.pack(">HH", qtype, 1)
    group = group_socket()
    group.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    group.setblocking(False)
    legacy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    legacy.bind(("0.0.0.0", 0))
    legacy.setblocking(False)
    want = (name + ".").lower()
    multicast, asked, answered = 0, set(), set()
    start = time.time()
    end, give_up = start + seconds, start + seconds + 60
    next_send = start
    while True:
        now = time.time()
        waiting = asked - answered
        if now >= give_up or (now >= end + 0.5 and not waiting and multicast > 0):
            break
        if now < end and now >= next_send and len(waiting) < 8:
            if source == "legacy":
                qid = len(asked) + 1
                asked.add(qid)
                legacy.sendto(query(qid), (address, 5353))
            else:
                group.sendto(query(0), ("224.0.0.251", 5353))
            next_send += 1.0 / rate
        for s in (group, legacy):
            while True:
                try:
                    data, peer = s.recvfrom(9000)
                except BlockingIOError:
                    break
                if peer[0] != address or not any(r.type == qtype and r.name.lower() == want for r in records(data)):
                    continue
                if s is group:
                    multicast += 1
                else:
                    answered.add(struct.unpack(">H", data[:2])[0])
        time.sleep(min(0.0005, max(0.0, next_send - time.time())))
    print(multicast, len(asked), len(answered & asked), "%.2f" % (time.time() - start))


def read_name(data, at):
    """The name at offset at (pointers followed) and the offset past it."""
    labels, end = [], None
    for _ in range(128):
        n = data[at]
        if n >= 0xC0:
            end = end or at + 2
            at = ((n & 0x3F) << 8) | data[at + 1]
            continue
        if n == 0:
            return ".".join(labels), end or at + 1
        labels.append(data[at + 1:at + 1 + n].decode(errors="replace"))
        at += 1 + n
    raise ValueError("name loop")


def answer_section(data):
    """(type, lower-case name, data) of each record of the answer section
    alone: an answer, not a record added to answers of other questions."""
    questions, answers = struct.unpack(">HH", data[4:8])
    at, found = 12, []
    for _ in range(questions):
        at = read_name(data, at)[1] + 4
    for _ in range(answers):
        name, at = read_name(data, at)
        rtype, length = struct.unpack(">H6xH", data[at:at + 10])
        found.append((rtype, name.lower(), data[at + 10:at + 10 + length]))
        at += 10 + length
    return found


def records(data):
    from zeroconf._protocol.incoming import DNSIncoming
    answers = DNSIncoming(data).answers
    return answers() if callable(answers) else answers


def mdns_watch(seconds, out):
    """Write every record multicast within the time as "type name ttl", a
    PTR record's with its target after them, a TXT record's with "flush"
    or "shared" (its cache-flush bit) and its strings; each message's
    records after a line "-- response" or "-- query"."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0"))
    s.settimeout(0.2)
    end = time.time() + float(seconds)
    with open(out, "w", buffering=1) as f:
        print("listening", file=f)
        while time.time() < end:
            try:
                data = s.recv(9000)
            except socket.timeout:
                continue
            print("-- response" if data[2] & 0x80 else "-- query", file=f)
            for r in records(data):
                print(r.type, r.name, r.ttl, *([r.alias] if r.type == 12 else []),
                      *(["flush" if r.unique else "shared", txt_strings(r.text)] if r.type == 16 else []), file=f)


def txt_strings(data):
    """A TXT record's strings joined by "|"."""
    out, at = [], 0
    while at < len(data):
        out.append(data[at + 1:at + 1 + data[at]].decode(errors="replace"))
        at += 1 + data[at]
    return "|".join(out)


def mdns_forge(name, port):
    """One response claiming NAME under _ipp._tcp (an SRV record to another
    host and port), as anyone on the link may send; nobody answers probes."""
    srv = struct.pack(">HHH", 0, 0, int(port)) + name_wire("peer-printer.local")
    record = name_wire(name + "._ipp._tcp.local") + struct.pack(">HHIH", 33, 0x8001, 120, len(srv)) + srv
    mdns_send([struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + record])
    print("sent")


def zeroconf_claim(name, port, seconds):
    """Announce an instance of that name under _ipp._tcp without probing, as
    a second printer of the same name would after a network merge."""
    from zeroconf import ServiceInfo, Zeroconf
    zc = Zeroconf(interfaces=["192.0.2.1"])
    info = ServiceInfo("_ipp._tcp.local.", name + "._ipp._tcp.local.", port=int(port),
                       addresses=[socket.inet_aton("192.0.2.1")], server="peer-printer.local.")
    zc.register_service(info, cooperating_responders=True)
    time.sleep(float(seconds))
    zc.close()


commands = {"slp1": slp1, "slp2": slp2, "raw": lambda d, p, *h: raw(d, p, h), "burst": burst, "zebra": zebra,
            "zebra-cmd": zebra_cmd, "arp-claim": arp_claim, "mdns-bad": mdns_bad, "mdns-watch": mdns_watch,
            "zeroconf-claim": zeroconf_claim, "mdns-forge": mdns_forge, "mdns-known": mdns_known, "mdns-known-txt": mdns_known_txt,
            "mdns-flood": mdns_flood, "mdns-known-extra": mdns_known_extra, "mdns-unanswered": mdns_unanswered}
commands[sys.argv[1]](*sys.argv[2:])
