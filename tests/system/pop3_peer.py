#!/usr/bin/env python3
"""A small POP3 server for the mail tests (RFC 1939 with APOP; implicit TLS
with --cert/--key). The mailbox is DIR/mail: its files, in name order, are
the mails of a session; DELE marks them and QUIT removes the marked ones.
Every command is logged to DIR/pop3.log, the password as "***", and each
login's outcome as "login USER ok|refused". A mail's unique id (UIDL n)
is its file name. --list-size makes LIST claim
one size for every mail, as a server whose figures are wrong; --cut-after
makes it send a retrieved mail only up to a text and close the connection;
--quit-fails answers QUIT with -ERR and removes nothing, --quit-drops
closes the connection at QUIT without an answer; --retr-refused
answers -ERR to the RETR of the mail of that name; --endless-list never
ends the answer to LIST; --trickle-after sends the first retrieval of a
mail with that text up to the text, and then the rest a byte every
--trickle-gap seconds until the client leaves (logged "trickle" and
"trickle left"); later retrievals of the mail go whole."""
import argparse
import hashlib
import itertools
import os
import pathlib
import select
import socketserver
import ssl
import time

o = None
trickled = set()  # the mails sent in a trickle once


class Session(socketserver.StreamRequestHandler):
    timeout = 20

    def log(self, text):
        with (pathlib.Path(o.dir) / "pop3.log").open("a") as f:
            f.write(text + "\n")

    def reply(self, line):
        self.wfile.write(line.encode() + b"\r\n")
        self.wfile.flush()

    def trickle(self, out, at):
        """out up to at, then the rest a byte at a time while the client stays.
        The client sends nothing while it reads an answer: what it sends now
        is its end."""
        self.log("trickle")
        self.wfile.write(out[:at])
        for i in range(at, len(out)):
            if select.select([self.connection], [], [], o.trickle_gap)[0]:
                self.log("trickle left")
                raise OSError("the client left")
            self.wfile.write(out[i:i + 1])
        self.wfile.write(b".\r\n")

    def mails(self):
        box = pathlib.Path(o.dir) / "mail"
        return sorted(p for p in box.iterdir() if not p.name.startswith("."))

    def login(self, user, ok):
        self.log(f"login {user} {'ok' if ok else 'refused'}")
        if ok:
            self.box = self.mails()
            self.deleted = set()
            self.reply("+OK maildrop ready")
        else:
            self.reply("-ERR authentication failed")

    def numbered(self, arg):
        try:
            n = int(arg)
        except ValueError:
            return None
        if 1 <= n <= len(self.box) and n not in self.deleted:
            return n
        return None

    def transaction(self, verb, arg):
        live = [(i + 1, p) for i, p in enumerate(self.box) if i + 1 not in self.deleted]
        if verb == "STAT":
            self.reply(f"+OK {len(live)} {sum(p.stat().st_size for _, p in live)}")
        elif verb == "LIST" and not arg and o.endless_list:
            self.reply("+OK more and more")
            for n in itertools.count(1):
                self.reply(f"{n} 100")
        elif verb == "LIST" and not arg:
            self.reply(f"+OK {len(live)} messages")
            for n, p in live:
                self.reply(f"{n} {p.stat().st_size if o.list_size is None else o.list_size}")
            self.reply(".")
        elif verb == "UIDL" and self.numbered(arg):
            self.reply(f"+OK {arg} {self.box[int(arg) - 1].name}")
        elif verb == "RETR" and self.numbered(arg) and self.box[int(arg) - 1].name == o.retr_refused:
            self.reply("-ERR cannot read that message")
        elif verb == "RETR" and self.numbered(arg):
            data = self.box[int(arg) - 1].read_bytes()
            self.reply("+OK message follows")
            lines = data.replace(b"\r\n", b"\n").split(b"\n")
            if lines and lines[-1] == b"":
                lines.pop()
            out = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
            name = self.box[int(arg) - 1].name
            if o.trickle_after and o.trickle_after.encode() in out and name not in trickled:
                trickled.add(name)
                return self.trickle(out, out.index(o.trickle_after.encode()) + len(o.trickle_after))
            if o.cut_after and o.cut_after.encode() in out:
                self.log("cut")
                self.wfile.write(out[: out.index(o.cut_after.encode()) + len(o.cut_after)])
                self.wfile.flush()
                raise OSError("cut")
            self.wfile.write(out + b".\r\n")
            self.wfile.flush()
        elif verb == "DELE" and self.numbered(arg):
            self.deleted.add(int(arg))
            self.reply("+OK deleted")
        elif verb == "NOOP":
            self.reply("+OK")
        else:
            self.reply("-ERR no such command or message")

    def quit(self):
        if o.quit_drops:
            return
        if o.quit_fails:
            return self.reply("-ERR some deleted messages not removed")
        for n in sorted(self.deleted):
            self.box[n - 1].unlink()
            self.log(f"removed {self.box[n - 1].name}")
        self.reply("+OK bye")

    def handle(self):
        stamp = f"<{os.getpid()}.{time.time_ns()}@peer.test>"
        self.box, self.user = None, ""
        self.reply(f"+OK POP3 peer ready {stamp}" if o.apop else "+OK POP3 peer ready")
        try:
            while True:
                raw = self.rfile.readline(4096)
                if not raw:
                    return
                cmd = raw.rstrip(b"\r\n").decode("utf-8", "replace")
                verb, _, arg = cmd.partition(" ")
                verb = verb.upper()
                self.log("PASS ***" if verb == "PASS" else cmd)
                if verb == "QUIT":
                    return self.quit() if self.box is not None else self.reply("+OK bye")
                if self.box is not None:
                    self.transaction(verb, arg)
                elif verb == "USER":
                    self.user = arg
                    self.reply("+OK")
                elif verb == "PASS" and self.user:
                    self.login(self.user, self.user == o.user and arg == o.password)
                elif verb == "APOP" and o.apop:
                    user, _, digest = arg.partition(" ")
                    want = hashlib.md5((stamp + o.password).encode()).hexdigest()
                    self.login(user, user == o.user and digest == want)
                else:
                    self.reply("-ERR not now")
        except (OSError, ValueError):
            pass


def main():
    global o
    a = argparse.ArgumentParser()
    a.add_argument("--addr", required=True)
    a.add_argument("--port", type=int, default=110)
    a.add_argument("--dir", required=True)
    a.add_argument("--user", default="")
    a.add_argument("--password", default="")
    a.add_argument("--apop", action="store_true")
    a.add_argument("--list-size", help="the size LIST claims for every mail")
    a.add_argument("--cut-after", help="break a RETR off after this text")
    a.add_argument("--quit-fails", action="store_true", help="answer QUIT with -ERR, remove nothing")
    a.add_argument("--quit-drops", action="store_true", help="close at QUIT without an answer, remove nothing")
    a.add_argument("--retr-refused", help="answer -ERR to the RETR of the mail of this name")
    a.add_argument("--endless-list", action="store_true", help="never end the answer to LIST")
    a.add_argument("--trickle-after", help="send the rest of a mail's first RETR a byte at a time after this text")
    a.add_argument("--trickle-gap", type=float, default=5, help="seconds between the bytes of a trickle")
    a.add_argument("--cert")
    a.add_argument("--key")
    o = a.parse_args()
    (pathlib.Path(o.dir) / "mail").mkdir(parents=True, exist_ok=True)
    socketserver.TCPServer.allow_reuse_address = True
    server = socketserver.TCPServer((o.addr, o.port), Session)
    if o.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(o.cert, o.key)
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    (pathlib.Path(o.dir) / "ready").write_text(str(os.getpid()))
    server.serve_forever()


if __name__ == "__main__":
    main()
