#!/usr/bin/env python3
"""A small ENPC (UDP 3289) client for the system tests, run in the peer
namespace. It sends one request as a raw Ethernet frame, so that it can
speak as another host (source IPv4 and MAC of its choice), and prints the
reply: letter, category, command, status (hex), payload length, payload
(hex); or "none" when nothing came back within the wait.

usage: enpc_client.py IFACE DEVICE_IP DEVICE_MAC LETTER CATEGORY COMMAND
                      [--payload HEX] [--src-ip A.B.C.D] [--src-mac MAC]
                      [--src-port N] [--length N]   (declared payload length; default: the real one)
                      [--to A.B.C.D]   (a broadcast to this address instead of the device)
                      [--count N]   (send the request N times at once; print how many replies came
                                     before the wait ended, or as soon as all came)
                      [--wait S]    (seconds to wait for replies, 2 by default)
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import time

ENPC_PORT = 3289
CLIENT_PORT = 40001
ETH_P_IP = 0x0800
SOL_PACKET = 263
PACKET_ADD_MEMBERSHIP = 1
PACKET_MR_PROMISC = 1


def mac_bytes(text):
    return bytes.fromhex(text.replace(":", ""))


def checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def own_ipv4(iface):
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", iface], capture_output=True, text=True).stdout
    return out.split()[3].split("/")[0]


def frame(o, message, src_mac, src_ip):
    udp = struct.pack("!HHHH", o.src_port, ENPC_PORT, 8 + len(message), 0) + message
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, socket.inet_aton(src_ip),
                     socket.inet_aton(o.to or o.device_ip))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    dst_mac = b"\xff" * 6 if o.to else mac_bytes(o.device_mac)
    return dst_mac + src_mac + struct.pack("!H", ETH_P_IP) + ip + udp


# The ENPC reply to our port and address, or None.
def reply_in(data, src_mac, src_ip, src_port):
    if len(data) < 42 or data[0:6] != src_mac or data[12:14] != b"\x08\x00":
        return None
    ihl = (data[14] & 0x0F) * 4
    ip, udp = data[14:14 + ihl], data[14 + ihl:]
    if ip[9] != 17 or ip[16:20] != socket.inet_aton(src_ip) or len(udp) < 8:
        return None
    sport, dport, length = struct.unpack("!HHH", udp[:6])
    if sport != ENPC_PORT or dport != src_port:
        return None
    return udp[8:length]


def count_replies(s, count, deadline, src_mac, src_ip, src_port):
    n = 0
    while n < count:
        left = deadline - time.monotonic()
        if left <= 0:
            return n
        s.settimeout(left)
        try:
            n += reply_in(s.recv(2048), src_mac, src_ip, src_port) is not None
        except socket.timeout:
            pass
    return n


def main():
    a = argparse.ArgumentParser()
    a.add_argument("iface")
    a.add_argument("device_ip")
    a.add_argument("device_mac")
    a.add_argument("letter")
    a.add_argument("category", type=int)
    a.add_argument("command", type=lambda s: int(s, 0))
    a.add_argument("--payload", default="")
    a.add_argument("--src-ip")
    a.add_argument("--src-mac")
    a.add_argument("--src-port", type=int, default=CLIENT_PORT)
    a.add_argument("--length", type=int)
    a.add_argument("--to")
    a.add_argument("--count", type=int)
    a.add_argument("--wait", type=float, default=2.0)
    o = a.parse_args()

    payload = bytes.fromhex(o.payload)
    length = len(payload) if o.length is None else o.length
    message = (b"EPSON" + os.fsencode(o.letter) + bytes([o.category, 0]) + o.command.to_bytes(2, "big") +
               b"\x00\x00" + length.to_bytes(2, "big") + payload)
    src_mac = mac_bytes(o.src_mac or open("/sys/class/net/%s/address" % o.iface).read().strip())
    src_ip = o.src_ip or own_ipv4(o.iface)

    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    s.bind((o.iface, 0))
    index = socket.if_nametoindex(o.iface)
    s.setsockopt(SOL_PACKET, PACKET_ADD_MEMBERSHIP, struct.pack("iHH8s", index, PACKET_MR_PROMISC, 0, b""))
    for _ in range(o.count or 1):
        s.send(frame(o, message, src_mac, src_ip))
    deadline = time.monotonic() + o.wait
    if o.count:
        print(count_replies(s, o.count, deadline, src_mac, src_ip, o.src_port))
        return 0
    data = None
    while data is None:
        left = deadline - time.monotonic()
        if left <= 0:
            print("none")
            return 0
        s.settimeout(left)
        try:
            data = reply_in(s.recv(2048), src_mac, src_ip, o.src_port)
        except socket.timeout:
            continue
    if len(data) < 14:
        print("short")
        return 1
    print("%c %d %04x %02x%02x %d %s" % (data[5], data[6], int.from_bytes(data[8:10], "big"), data[10], data[11],
                                        int.from_bytes(data[12:14], "big"), data[14:].hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
