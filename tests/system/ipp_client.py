#!/usr/bin/env python3
"""A small IPP client for the system tests: sends one request and prints the
status code in hex and then each attribute as name=value.
usage: ipp_client.py URL OPERATION [name=value ...] [--sub name=value ...]
       [--file F] [--chunked] [--bad KIND] [--tls] [--upgrade] [--source ADDR]
       [--size] [--version V] [--cut] [--stalled N]
URL is http://HOST:PORT/PATH; --source sends from that local address;
--tls speaks TLS from the first byte, --auth USER:PASSWORD sends Basic
credentials,
--upgrade asks for it with OPTIONS and Upgrade: TLS/1.2 first. --bad sends
one of the malformed bodies of malformed(). The reply's version, status and
request-id come first. Each --sub starts a
subscription-template group that the pairs after it go into; a value with
commas is sent as several values. The reply's groups show as group=0xNN;
--size prints its body's length as body-bytes=N; WWW-Authenticate,
Upgrade and Retry-After headers show as www-authenticate=, upgrade= and
retry-after=. --version sends the
request as that IPP version (2.0 by default). --cut ends the request short, as
a client killed mid-document does: its Content-Length promises more than it
sends (chunked: no last chunk), then it closes its side. --stalled N first
opens N connections from the default source that each send a whole HTTP head
and the first bytes of an IPP message, then nothing; after the reply it
prints stalled-answered=K, how many of them the server had answered (one it
ended without an answer is not counted). A reply whose Content-Length is
not its body's length fails."""
import base64
import socket
import ssl
import struct
import sys
from urllib.parse import urlsplit

TAGS = {"printer-uri": 0x45, "job-uri": 0x45, "job-id": 0x21, "limit": 0x21, "my-jobs": 0x22,
        "requested-attributes": 0x44, "which-jobs": 0x44, "document-format": 0x49,
        "compression": 0x44, "notify-recipient-uri": 0x45, "notify-events": 0x44,
        "notify-lease-duration": 0x21, "notify-subscription-id": 0x21, "notify-job-id": 0x21,
        "my-subscriptions": 0x22, "notify-user-data": 0x30}


def attr(name, value):
    if name == "notify-events" and "," in value:
        first, *more = value.split(",")
        # Further values: the same attribute with an empty name.
        return attr(name, first) + b"".join(attr(name, v)[:1] + b"\x00\x00" + attr(name, v)[3 + len(name):]
                                            for v in more)
    tag = TAGS.get(name, 0x42)
    if tag == 0x21:
        data = struct.pack(">i", int(value))
    elif tag == 0x22:
        data = bytes([value == "true"])
    else:
        data = value.encode(errors="surrogateescape")  # bytes from the command line as given
    return bytes([tag]) + struct.pack(">H", len(name)) + name.encode() + struct.pack(">H", len(data)) + data


CHARSET = b"\x47" + attr("attributes-charset", "utf-8")[1:]
LANGUAGE = b"\x48" + attr("attributes-natural-language", "en")[1:]


def message(operation, pairs, groups=(), version=0x0200, request_id=1, opening=CHARSET + LANGUAGE):
    body = struct.pack(">HHI", version, operation, request_id) + b"\x01" + opening
    for name, value in pairs:
        body += attr(name, value)
    for group in groups:
        body += b"\x06" + b"".join(attr(name, value) for name, value in group)
    return body + b"\x03"


def malformed(kind):
    """The malformed request KIND, with request-id 42."""
    uri = ("printer-uri", "ipp://x/ipp/lp1")
    head = message(11, [uri], request_id=42)[:-1]
    user = attr("requesting-user-name", "ann")
    utf16 = b"\x47" + attr("attributes-charset", "utf-16")[1:]
    cases = {
        "long-name": head + b"\x44\x00\x40requested",
        "short-integer": head + b"\x21\x00\x06job-id\x00\x03\x00\x00\x01\x03",
        "long-language": head + b"\x35\x00\x04name\x00\x08\x00\xc8en\x00\x02ab\x03",
        "short-range": head + b"\x33\x00\x05range\x00\x04\x00\x00\x00\x01\x03",
        "no-end": head,
        "cut-in-name": head + user[:10],
        "value-past-end": head + user[:-5] + b"\x00\x40ann",
        "version-9.9": message(11, [uri], version=0x0909, request_id=42),
        "version-0.0": message(11, [uri], version=0x0000, request_id=42),
        "no-charset": message(11, [uri], request_id=42, opening=LANGUAGE),
        "no-language": message(11, [uri], request_id=42, opening=CHARSET),
        "charset-not-first": message(11, [uri], request_id=42, opening=user + CHARSET + LANGUAGE),
        "charset-utf-16": message(11, [uri], request_id=42, opening=utf16 + LANGUAGE),
        "unknown-operation": message(0x4242, [uri], request_id=42),
        "operation-after-job": message(4, [uri], request_id=42)[:-1] + b"\x02" + attr("copies", "1") +
                               b"\x01" + user + b"\x03",
        "other-printer": message(11, [("printer-uri", "ipp://x/ipp/lp9")], request_id=42),
        "no-job-id": message(9, [uri], request_id=42),
    }
    return cases[kind]


def tls_wrap(sock, host):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(sock, server_hostname=host)


def read_head(sock, what):
    """A reply's head, read byte by byte up to its empty line."""
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(1)
        if not piece:
            sys.exit("closed before %s: %r" % (what, head))
        head += piece
    return head


def upgrade(sock, host):
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: %s\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2\r\n\r\n" % host.encode())
    head = read_head(sock, "the upgrade answer")
    if b" 101 " not in head.split(b"\r\n")[0]:
        sys.exit("no upgrade: %r" % head)
    tls = tls_wrap(sock, host)
    # The answer to OPTIONS comes first, over TLS (RFC 2817).
    head = read_head(tls, "the answer to OPTIONS")
    if b" 200 " not in head.split(b"\r\n")[0] or b"Content-Length: 0" not in head:
        sys.exit("the answer to OPTIONS: %r" % head)
    return tls


def request_bytes(url, body, chunked, cut, auth=None):
    head = "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/ipp\r\n" % (url.path or "/", url.netloc)
    if auth:
        head += "Authorization: Basic %s\r\n" % base64.b64encode(auth.encode()).decode()
    if not chunked:
        return (head + "Content-Length: %d\r\n\r\n" % (len(body) + (1000 if cut else 0))).encode() + body
    out = (head + "Transfer-Encoding: chunked\r\n\r\n").encode()
    for i in range(0, len(body), 1000):
        piece = body[i:i + 1000]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + (b"" if cut else b"0\r\n\r\n")


def stalled_request(url, wait):
    sock = socket.create_connection((url.hostname, url.port or 631), timeout=wait)
    body = struct.pack(">HHI", 0x0200, 11, 1)
    sock.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 200\r\n\r\n" %
                  (url.path or "/", url.netloc)).encode() + body)
    return sock


def answered(sock):
    sock.setblocking(False)
    try:
        return len(sock.recv(1)) > 0
    except (BlockingIOError, OSError):
        return False


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value)
    return None


def show(reply, size):
    head, _, body = reply.partition(b"\r\n\r\n")
    print(head.split(b"\r\n")[0].decode())
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() in (b"www-authenticate", b"upgrade", b"retry-after"):
            print("%s=%s" % (name.strip().lower().decode(), value.strip().decode()))
    length = content_length(head)
    if length is not None and length != len(body):
        sys.exit("Content-Length %d, but a body of %d bytes" % (length, len(body)))
    if size:
        print("body-bytes=%d" % len(body))
    if len(body) < 8:
        return
    print("version=0x%04x" % struct.unpack(">H", body[0:2]))
    print("status=0x%04x" % struct.unpack(">H", body[2:4]))
    print("request-id=%d" % struct.unpack(">I", body[4:8]))
    i, last = 8, ""
    while i < len(body):
        tag = body[i]
        i += 1
        if tag < 0x10:
            if tag != 0x03:
                print("group=0x%02x" % tag)
            continue
        n = struct.unpack(">H", body[i:i + 2])[0]
        name = body[i + 2:i + 2 + n].decode("latin-1") or last
        i += 2 + n
        n = struct.unpack(">H", body[i:i + 2])[0]
        value = body[i + 2:i + 2 + n]
        i += 2 + n
        if tag in (0x21, 0x23) and n == 4:
            value = str(struct.unpack(">i", value)[0])
        elif tag == 0x22:
            value = "true" if value == b"\x01" else "false"
        elif tag in (0x41, 0x42):
            value = value.decode("utf-8", "backslashreplace")  # text and name: UTF-8, other bytes as \\xNN
        else:
            value = value.decode("latin-1")
        print("%s=%s" % (name, value))
        last = name


def main():
    args = sys.argv[1:]
    url = urlsplit(args.pop(0))
    operation = int(args.pop(0), 0)
    pairs, data, chunked, raw, use_tls, use_upgrade, source, size = [], b"", False, None, False, False, None, False
    cut = False
    stalled = 0
    auth = None
    # How long any one step may wait for the device: generous, since only a
    # failure ends by it.
    wait = 60.0
    groups = []
    version = 0x0200
    while args:
        a = args.pop(0)
        if a == "--file":
            data = open(args.pop(0), "rb").read()
        elif a == "--chunked":
            chunked = True
        elif a == "--cut":
            cut = True
        elif a == "--stalled":
            stalled = int(args.pop(0))
        elif a == "--bad":
            raw = malformed(args.pop(0))
        elif a == "--tls":
            use_tls = True
        elif a == "--upgrade":
            use_upgrade = True
        elif a == "--source":
            source = (args.pop(0), 0)
        elif a == "--size":
            size = True
        elif a == "--auth":
            auth = args.pop(0)
        elif a == "--wait":
            wait = float(args.pop(0))
        elif a == "--version":
            major, _, minor = args.pop(0).partition(".")
            version = int(major) << 8 | int(minor)
        elif a == "--sub":
            groups.append([])
        else:
            name, _, value = a.partition("=")
            (groups[-1] if groups else pairs).append((name, value))
    body = raw if raw is not None else message(operation, pairs, groups, version) + data
    held = [stalled_request(url, wait) for _ in range(stalled)]
    sock = socket.create_connection((url.hostname, url.port or 631), timeout=wait, source_address=source)
    if use_tls:
        sock = tls_wrap(sock, url.hostname)
    elif use_upgrade:
        sock = upgrade(sock, url.hostname)
    sock.sendall(request_bytes(url, body, chunked, cut, auth))
    if cut:
        sock.shutdown(socket.SHUT_WR)
    reply = b""
    while True:
        try:
            piece = sock.recv(65536)
        except (ssl.SSLError, OSError):
            break
        if not piece:
            break
        reply += piece
    show(reply, size)
    if held:
        print("stalled-answered=%d" % sum(answered(s) for s in held))


main()
