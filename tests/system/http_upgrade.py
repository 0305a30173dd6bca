#!/usr/bin/env python3
"""Upgrades a plain HTTP connection to TLS (OPTIONS * with Upgrade: TLS/1.0),
reads the answer to the OPTIONS request over TLS, then asks for a page over
the encrypted connection. Prints the 101 head, the OPTIONS answer's head and
the page's reply as received. With "clear", the page's request goes in the
clear right behind the OPTIONS request, and "no session" is printed when
no TLS session starts over it.
usage: http_upgrade.py HOST PORT PAGE [clear]"""
import socket
import ssl
import sys

host, port, page = sys.argv[1], int(sys.argv[2]), sys.argv[3]
clear = sys.argv[4:] == ["clear"]
request = b"GET /%s HTTP/1.0\r\nHost: %s\r\n\r\n" % (page.encode(), host.encode())
plain = socket.create_connection((host, port), timeout=30)
plain.sendall(b"OPTIONS * HTTP/1.1\r\nHost: %s\r\nUpgrade: TLS/1.0\r\nConnection: Upgrade\r\n\r\n" % host.encode() +
              (request if clear else b""))


def read_head(sock, what):
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(1)
        if not piece:
            sys.exit("closed before %s: %r" % (what, head))
        head += piece
    sys.stdout.write(head.decode("latin-1"))


read_head(plain, "the 101 reply")
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
try:
    tls = context.wrap_socket(plain, server_hostname=host)
except OSError:
    if not clear:
        raise
    print("no session")
    sys.exit(0)
read_head(tls, "the answer to OPTIONS")  # RFC 2817: it comes first, over TLS
if not clear:
    tls.sendall(request)
reply = b""
while True:
    try:
        piece = tls.recv(4096)
    except (ssl.SSLError, OSError):
        break
    if not piece:
        break
    reply += piece
sys.stdout.write(reply.decode("latin-1"))
