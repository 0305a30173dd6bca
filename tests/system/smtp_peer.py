#!/usr/bin/env python3
"""A small SMTP server for the mail tests (RFC 5321 with STARTTLS and AUTH
LOGIN or PLAIN). Stores each mail it takes as DIR/N.eml (dot-stuffing undone)
with DIR/N.env (sender, recipients, logged-in user, whether TLS was on, the
HELO name) and logs AUTH attempts to DIR/auth.log. STARTTLS is offered with
--cert/--key; AUTH (the mechanisms of --auth) is accepted for
--user/--password and refused otherwise. --rcpt-reply gives the line that
accepts a recipient (250 by default); --no-ehlo makes it a server that
knows HELO only; --delay waits that many seconds before the greeting, as a
slow server. A HELO name or sender path that breaks RFC 5321 syntax is
refused (501). Passing failures, each once: --greet-421 greets the first
connection with 421 and logs whatever the client still sends on it to
DIR/after421.log; --rcpt-450 ADDR answers the first RCPT of ADDR with 450;
--data-451 answers the first mail's final dot with 451 (the mail goes to
DIR/refused.eml, not among the stored ones). --dot-delay S answers the
first mail's final dot S seconds after it stored the mail, as a server
that scans mails. Every command line goes to DIR/commands.log."""
import argparse
import base64
import os
import pathlib
import re
import socketserver
import ssl
import threading
import time

o = None
count = 0
lock = threading.Lock()
# The passing failures still to come, each taken once.
pending = set()


def take(failure):
    with lock:
        if failure in pending:
            pending.remove(failure)
            return True
        return False

# Names and paths as a strict server reads them (RFC 5321 4.1.2): a domain
# whose top label is not all digits, or an address literal; a sender is a
# dot-string or quoted local part at one of those.
ATEXT = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]"
LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
HOST = (rf"(?:(?:{LABEL}\.)*(?=[A-Za-z0-9-]*[A-Za-z-]){LABEL}"
        r"|\[(?:\d{1,3}(?:\.\d{1,3}){3}|IPv6:[0-9A-Fa-f:.]+)\])")
HELO_NAME = re.compile(HOST)
SENDER = re.compile(rf'(?:{ATEXT}+(?:\.{ATEXT}+)*|"(?:[ !#-\[\]-~]|\\[ -~])*")@{HOST}|')


class Session(socketserver.StreamRequestHandler):
    timeout = 20

    def reply(self, line):
        self.wfile.write(line.encode() + b"\r\n")
        self.wfile.flush()

    def line(self):
        data = self.rfile.readline(4096)
        if not data:
            raise EOFError
        with lock, (pathlib.Path(o.dir) / "commands.log").open("ab") as f:
            f.write(data)
        return data.rstrip(b"\r\n").decode("utf-8", "replace")

    def closing_421(self):
        """421 and wait for the client to close, noting what it sent."""
        self.reply("421 4.3.2 Service not available, closing transmission channel")
        self.request.settimeout(20)
        with (pathlib.Path(o.dir) / "after421.log").open("ab") as f:
            while data := self.request.recv(4096):
                f.write(data)
                f.flush()

    def start_tls(self):
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(o.cert, o.key)
        self.connection = tls.wrap_socket(self.connection, server_side=True)
        self.rfile = self.connection.makefile("rb")
        self.wfile = self.connection.makefile("wb")
        self.tls = True

    def auth_login(self):
        self.reply("334 VXNlcm5hbWU6")
        user = base64.b64decode(self.line()).decode()
        self.reply("334 UGFzc3dvcmQ6")
        password = base64.b64decode(self.line()).decode()
        self.log_login("LOGIN", user, password)

    def log_login(self, mechanism, user, password):
        ok = user == o.user and password == o.password
        with (pathlib.Path(o.dir) / "auth.log").open("a") as f:
            f.write(f"{mechanism} {user} {'ok' if ok else 'refused'}\n")
        self.user = user if ok else ""
        self.reply("235 2.7.0 Authentication successful" if ok else "535 5.7.8 Authentication failed")

    def auth_plain(self, initial):
        if not initial:
            self.reply("334 ")
            initial = self.line()
        _, user, password = base64.b64decode(initial).decode().split("\0")
        self.log_login("PLAIN", user, password)

    def data(self):
        global count
        self.reply("354 End data with <CR><LF>.<CR><LF>")
        body = b""
        while True:
            raw = self.rfile.readline(65536)
            if not raw:
                raise EOFError
            if raw == b".\r\n":
                break
            body += raw[1:] if raw.startswith(b".") else raw
        if take("data"):
            (pathlib.Path(o.dir) / "refused.eml").write_bytes(body)
            self.reply("451 4.3.0 Try again later")
            return
        count += 1
        base = pathlib.Path(o.dir) / str(count)
        base.with_suffix(".eml").write_bytes(body)
        base.with_suffix(".env").write_text(
            f"from {self.sender}\nto {' '.join(self.rcpts)}\nuser {self.user}\ntls {'yes' if self.tls else 'no'}\n"
            f"helo {self.helo}\n")
        if take("slow dot"):
            time.sleep(o.dot_delay)
        self.reply("250 OK")

    def handle(self):
        self.tls, self.user, self.sender, self.rcpts, self.helo = False, "", "", [], ""
        try:
            time.sleep(o.delay)
            if take("greet"):
                self.closing_421()
                return
            self.reply("220 peer.test ESMTP")
            while True:
                cmd = self.line()
                verb = cmd.split(" ")[0].upper()
                if verb in ("HELO", "EHLO") and not HELO_NAME.fullmatch(cmd[5:]):
                    self.reply("501 5.5.2 Invalid HELO name")
                elif verb == "HELO":
                    self.helo = cmd[5:]
                    self.reply("250 peer.test")
                elif verb == "EHLO" and not o.no_ehlo:
                    self.helo = cmd[5:]
                    offers = ["250-peer.test"] + (["250-STARTTLS"] if o.cert and not self.tls else [])
                    for l in offers + ["250 AUTH " + o.auth]:
                        self.reply(l)
                elif verb == "STARTTLS" and o.cert and not self.tls:
                    self.reply("220 Ready to start TLS")
                    self.start_tls()
                elif cmd.upper() == "AUTH LOGIN" and "LOGIN" in o.auth.split() and not o.no_ehlo:
                    self.auth_login()
                elif cmd.upper().split(" ")[:2] == ["AUTH", "PLAIN"] and "PLAIN" in o.auth.split():
                    self.auth_plain(cmd[11:])
                elif cmd.upper().startswith("MAIL FROM:<") and cmd.endswith(">"):
                    if not SENDER.fullmatch(cmd[11:-1]):
                        self.reply("501 5.1.7 Bad sender address syntax")
                        continue
                    self.sender, self.rcpts = cmd[11:-1], []
                    self.reply("250 OK")
                elif cmd.upper().startswith("RCPT TO:<") and cmd.endswith(">"):
                    if take("rcpt " + cmd[9:-1]):
                        self.reply("450 4.2.1 Mailbox busy, try again later")
                        continue
                    self.rcpts.append(cmd[9:-1])
                    self.reply(o.rcpt_reply)
                elif verb == "DATA" and self.rcpts:
                    self.data()
                elif verb == "QUIT":
                    self.reply("221 Bye")
                    return
                else:
                    self.reply("500 Command not recognized")
        except (EOFError, OSError, ValueError):
            pass


def main():
    global o
    a = argparse.ArgumentParser()
    a.add_argument("--addr", required=True)
    a.add_argument("--port", type=int, default=25)
    a.add_argument("--dir", required=True)
    a.add_argument("--cert")
    a.add_argument("--key")
    a.add_argument("--user", default="")
    a.add_argument("--password", default="")
    a.add_argument("--auth", default="LOGIN", help="the AUTH mechanisms offered (LOGIN, PLAIN)")
    a.add_argument("--rcpt-reply", default="250 OK")
    a.add_argument("--no-ehlo", action="store_true", help="answer EHLO with 500, as a server of HELO only")
    a.add_argument("--delay", type=float, default=0, help="seconds before the greeting")
    a.add_argument("--greet-421", action="store_true", help="greet the first connection with 421")
    a.add_argument("--rcpt-450", metavar="ADDR", help="answer the first RCPT of ADDR with 450")
    a.add_argument("--data-451", action="store_true", help="answer the first mail's final dot with 451")
    a.add_argument("--dot-delay", type=float, default=0, help="seconds before the first mail's 250")
    o = a.parse_args()
    pending.update(["greet"] if o.greet_421 else [])
    pending.update(["rcpt " + o.rcpt_450] if o.rcpt_450 else [])
    pending.update(["data"] if o.data_451 else [])
    pending.update(["slow dot"] if o.dot_delay else [])
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    server = socketserver.ThreadingTCPServer((o.addr, o.port), Session)
    (pathlib.Path(o.dir) / "ready").write_text(str(os.getpid()))
    server.serve_forever()


if __name__ == "__main__":
    main()
