#!/usr/bin/env python3
"""Password guessers and the hosts beside them, for test_guessing.sh and
bench/guessing_bench.sh. Run in the peer namespace; every address given
must be one of the peer's.

  crowd DEVICE OTHER FIRST COUNT LOGINS
      COUNT addresses from FIRST upwards guess HTTP Basic passwords on a
      page that asks, each as fast as it is answered; once each has been
      judged once, OTHER (which never guessed) logs in LOGINS times with
      the right password: each must be answered 200 on its first try. The
      crowd goes on until one of its refusals has been seen whole (429,
      Retry-After, the page saying why).
  rates DEVICE OTHER FIRST COUNT SECONDS
      COUNT guessing addresses for SECONDS: prints the judged (401) and
      refused (429) answers per second, and the times OTHER's right login
      took (one a second). Nothing is asserted.
  swarm DEVICE6 DEVICE OTHER FIRST6 COUNT LOGINS
      COUNT IPv6 addresses from FIRST6 upwards guess HTTP Basic passwords
      on DEVICE6, a few threads taking them in turn as fast as answered,
      until more have been judged than the device keeps guessers (1024):
      from then on the guessing keeps its budget spent. OTHER, which has
      logged in before, logs in to DEVICE LOGINS times meanwhile: each
      must be answered 200 on its first try.
  burst DEVICE ADDRESS COUNT
      COUNT wrong-community SNMP GETs from ADDRESS, sent at once.
  forge DEVICE VICTIM
      Wrong-community SNMP GETs carrying VICTIM's source address, sent from
      a raw socket every 50 ms until killed.
  ftp421 DEVICE ADDRESS
      Wrong FTP passwords from ADDRESS until one is refused with 421: its
      text names the seconds to wait, and the connection is closed.
  strikes DEVICE ADDRESS
      One FTP connection from ADDRESS gets three wrong passwords, each
      judged (before each, a right login on another connection waits out
      the limit): the third ends the connection.
Exits non-zero with a "FAIL: ..." line on the first fault."""
import base64
import ftplib
import http.client
import ipaddress
import itertools
import re
import socket
import struct
import sys
import threading
import time

PASSWORD = "secret"
PAGE = "/info/file?/proc/meminfo"  # asks for the password, changes nothing
TIMEOUT = 30
LIMIT = 120  # seconds any wait of these clients may last
TOO_MANY = re.compile(r"Too many wrong passwords: try again in (\d+) seconds\.")


def fail(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def addresses(first, count):
    a = struct.unpack("!I", socket.inet_aton(first))[0]
    return [socket.inet_ntoa(struct.pack("!I", a + i)) for i in range(count)]


def get(dev, source, password):
    """One request from source: (status, Retry-After, body)."""
    c = http.client.HTTPConnection(dev, 80, timeout=TIMEOUT, source_address=(source, 0))
    try:
        auth = base64.b64encode(("admin:" + password).encode()).decode()
        c.request("GET", PAGE, headers={"Authorization": "Basic " + auth})
        r = c.getresponse()
        return r.status, r.getheader("Retry-After"), r.read().decode("latin-1")
    finally:
        c.close()


class Crowd:
    """Guessing threads, one per address, each counting what it got."""

    def __init__(self, dev, sources, pause):
        self.dev = dev
        self.pause = pause
        self.fault = None
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.judged = {s: 0 for s in sources}
        self.refused = 0
        self.errors = 0
        self.refusal = None  # (Retry-After, body) of a 429
        self.threads = [threading.Thread(target=self.guess, args=(s,), daemon=True) for s in sources]

    def guess(self, source):
        n = 0
        while not self.stop.is_set():
            n += 1
            try:
                status, retry, body = get(self.dev, source, "guess%d" % n)
            except OSError:
                with self.lock:
                    self.errors += 1
                time.sleep(0.1)
                continue
            with self.lock:
                if status == 401:
                    self.judged[source] += 1
                elif status == 429:
                    self.refused += 1
                    self.refusal = (retry, body)
                else:
                    self.fault = "a wrong password from %s was answered %d" % (source, status)
            time.sleep(self.pause)

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(TIMEOUT + 5)

    def counts(self):
        with self.lock:
            return sum(self.judged.values()), self.refused


def until(c, condition, what):
    deadline = time.monotonic() + LIMIT
    while not condition():
        if c.fault:
            fail(c.fault)
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.1)


def crowd(dev, other, first, count, logins):
    # A pause between a guesser's tries spares the test machine's cores;
    # every try after a wrong one is still well within the wait.
    c = Crowd(dev, addresses(first, count), 0.05)
    c.start()
    until(c, lambda: min(c.judged.values()) > 0, "not every guessing address was judged")
    for i in range(logins):
        status, _, body = get(dev, other, PASSWORD)
        if status != 200:
            fail("login %d from %s while %d addresses guess: %d %s" % (i + 1, other, count, status, body[:200]))
    until(c, lambda: c.refusal is not None, "no guess was refused")
    c.finish()
    if c.fault:
        fail(c.fault)
    retry, body = c.refusal
    m = TOO_MANY.search(body)
    if not m or retry != m.group(1) or not 1 <= int(retry) <= 4:
        fail("a refusal: Retry-After %r, %r" % (retry, body[:300]))
    judged, refused = c.counts()
    print("ok: %d addresses guessing (%d judged, %d refused); %d right logins from %s answered at once"
          % (count, judged, refused, logins, other))


def rates(dev, other, first, count, seconds):
    c = Crowd(dev, addresses(first, count), 0)
    c.start()
    logins = []
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        t = time.monotonic()
        status, _, _ = get(dev, other, PASSWORD)
        logins.append((time.monotonic() - t, status))
        time.sleep(max(0.0, 1.0 - (time.monotonic() - t)))
    judged, refused = c.counts()
    elapsed = time.monotonic() - start
    c.finish()
    times = sorted(d for d, _ in logins)
    print("%d addresses: %.1f judged (401)/s, %.1f refused (429)/s, %d connection errors; "
          "other host's right login %d/%d answered 200, %.2f-%.2f ms, median %.2f ms"
          % (count, judged / elapsed, refused / elapsed, c.errors, sum(1 for _, s in logins if s == 200),
             len(logins), times[0] * 1000, times[-1] * 1000, times[len(times) // 2] * 1000), flush=True)


GUESSERS_KEPT = 1024  # the sources whose wrong passwords the device keeps
SWARM_THREADS = 24


def swarm(dev6, dev, other, first6, count, logins):
    status, _, body = get(dev, other, PASSWORD)
    if status != 200:
        fail("the first login from %s: %d %s" % (other, status, body[:200]))
    first = ipaddress.IPv6Address(first6)
    turns = itertools.cycle([str(first + i) for i in range(count)])
    lock = threading.Lock()
    judged = [0]
    stop = threading.Event()

    def guess():
        while not stop.is_set():
            with lock:
                source = next(turns)
            try:
                status, _, _ = get(dev6, source, "wrong")
            except OSError:
                time.sleep(0.1)
                continue
            with lock:
                judged[0] += status == 401
    threads = [threading.Thread(target=guess, daemon=True) for _ in range(SWARM_THREADS)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + LIMIT
    while judged[0] <= GUESSERS_KEPT:
        if time.monotonic() > deadline:
            fail("only %d wrong passwords from %d addresses judged" % (judged[0], count))
        time.sleep(0.1)
    for i in range(logins):
        status, _, body = get(dev, other, PASSWORD)
        if status != 200:
            fail("login %d from %s while %d addresses guess: %d %s" % (i + 1, other, count, status, body[:200]))
        time.sleep(0.1)
    stop.set()
    for t in threads:
        t.join(TIMEOUT + 5)
    print("ok: %d addresses kept the budget spent (%d judged); %d right logins from %s answered at once"
          % (count, judged[0], logins, other))


def snmp_get(community):
    """An SNMPv1 GET of sysServices.0 with the community."""
    def tlv(tag, body):
        return bytes([tag, len(body)]) + body
    oid = tlv(6, bytes([0x2B, 6, 1, 2, 1, 1, 7, 0]))
    bindings = tlv(0x30, tlv(0x30, oid + bytes([5, 0])))
    pdu = tlv(0xA0, tlv(2, b"\x01") + tlv(2, b"\x00") + tlv(2, b"\x00") + bindings)
    return tlv(0x30, tlv(2, b"\x00") + tlv(4, community.encode()) + pdu)


def burst(dev, source, count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    for i in range(count):
        s.sendto(snmp_get("private%d" % i), (dev, 161))
    s.close()


def forge(dev, victim):
    """IPv4 and UDP headers of our own making, so the source is the victim's."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    n = 0
    while True:
        n += 1
        payload = snmp_get("forged%d" % n)
        udp = struct.pack("!HHHH", 40000 + n % 1000, 161, 8 + len(payload), 0) + payload  # no UDP checksum
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(victim), socket.inet_aton(dev))
        s.sendto(ip + udp, (dev, 0))
        time.sleep(0.05)


def ftp_login(dev, source, password):
    """USER and PASS on a new connection: the connection and the PASS reply."""
    f = ftplib.FTP()
    f.connect(dev, 21, timeout=TIMEOUT, source_address=(source, 0))
    f.sendcmd("USER admin")
    try:
        return f, f.sendcmd("PASS " + password)
    except ftplib.Error as e:
        return f, str(e)


def closed(f):
    try:
        f.sock.settimeout(TIMEOUT)
        return f.sock.recv(1) == b""
    except OSError:
        return True


def ftp421(dev, source):
    deadline = time.monotonic() + LIMIT
    n = 0
    while time.monotonic() < deadline:
        n += 1
        f, reply = ftp_login(dev, source, "guess%d" % n)
        if reply.startswith("530"):
            f.close()
            continue
        m = re.fullmatch(r"421 " + TOO_MANY.pattern, reply)
        if not m or not 1 <= int(m.group(1)) <= 4:
            fail("wrong FTP password %d: %r" % (n, reply))
        if not closed(f):
            fail("the connection stayed open after the 421")
        f.close()
        print("ok: FTP refused a guesser with %r and closed" % reply)
        return
    fail("no wrong FTP password was refused with 421")


def wait_judged(dev, source):
    """Right logins from source until one is judged, sleeping the seconds each 421 names."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        f, reply = ftp_login(dev, source, PASSWORD)
        f.close()
        if reply.startswith("230"):
            return
        m = re.fullmatch(r"421 " + TOO_MANY.pattern, reply)
        if not m:
            fail("the right FTP password from %s: %r" % (source, reply))
        time.sleep(int(m.group(1)))
    fail("the right FTP password from %s was never judged" % source)


def strikes(dev, source):
    f = ftplib.FTP()
    f.connect(dev, 21, timeout=TIMEOUT, source_address=(source, 0))
    for i in range(3):
        wait_judged(dev, source)
        try:
            f.sendcmd("USER admin")
            reply = f.sendcmd("PASS wrong%d" % i)
        except ftplib.Error as e:
            reply = str(e)
        if not reply.startswith("530"):
            fail("wrong password %d on one connection: %r" % (i + 1, reply))
    if not closed(f):
        fail("the connection stayed open after three wrong passwords")
    print("ok: FTP ends a connection after three wrong passwords")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "crowd":
        crowd(args[0], args[1], args[2], int(args[3]), int(args[4]))
    elif mode == "rates":
        rates(args[0], args[1], args[2], int(args[3]), float(args[4]))
    elif mode == "swarm":
        swarm(args[0], args[1], args[2], args[3], int(args[4]), int(args[5]))
    elif mode == "burst":
        burst(args[0], args[1], int(args[2]))
    elif mode == "forge":
        forge(args[0], args[1])
    elif mode == "ftp421":
        ftp421(args[0], args[1])
    elif mode == "strikes":
        strikes(args[0], args[1])
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
