#!/usr/bin/env python3
"""Servers the update client meets, for the system tests: a small anonymous
FTP server (USER, PASS, TYPE, PASV, RETR, QUIT) and an HTTP proxy that
answers a GET of an absolute URL with a file. Each logs what it was asked.

usage: update_peer.py ftp|proxy ADDRESS PORT FILE LOG"""
import socket
import socketserver
import sys

mode, address, port, path, log_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def image():
    with open(path, "rb") as f:
        return f.read()


class Ftp(socketserver.StreamRequestHandler):
    timeout = 20

    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())

    def handle(self):
        self.reply("220 test server")
        listener = None
        for raw in self.rfile:
            line = raw.decode(errors="replace").strip()
            log(line)
            word = line.split(" ")[0]
            if word == "USER":
                self.reply("331 send your mail address")
            elif word == "PASS":
                self.reply("230 welcome")
            elif word == "TYPE":
                self.reply("200 ok")
            elif word == "PASV":
                listener = socket.socket()
                listener.bind((address, 0))
                listener.listen(1)
                p = listener.getsockname()[1]
                # The address is one the client must not use: it takes the
                # control connection's peer.
                self.reply("227 Entering passive mode (192,0,2,77,%d,%d)" % (p >> 8, p & 255))
            elif word == "RETR" and listener:
                self.reply("150 sending")
                conn, _ = listener.accept()
                conn.sendall(image())
                conn.close()
                self.reply("226 done")
            elif word == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("500 what")


class Proxy(socketserver.StreamRequestHandler):
    timeout = 20

    def handle(self):
        request = self.rfile.readline().decode(errors="replace").strip()
        log(request)
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        body = image()
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


socketserver.TCPServer.allow_reuse_address = True
server = socketserver.TCPServer((address, port), Ftp if mode == "ftp" else Proxy)
server.serve_forever()
