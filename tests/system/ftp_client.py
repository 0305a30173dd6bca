#!/usr/bin/env python3
"""Command-level checks of the device's FTP server with ftplib: replies of
the command table (command words in any case, 502 for standard commands
not done, 500 for unknown words), passive and extended passive transfers, EPSV ALL,
transfers over IPv6 (EPSV, EPRT; PASV refused), EPSV of the other family
than the control connection's refused naming its own, active mode only to
the client's own address, AUTH refused on a protected control connection,
no TLS over a command sent in the clear behind AUTH TLS,
names outside the virtual file table, a STOR, RETR or NLST whose data
connection is reset, ABOR with urgent data and ABOR
during a print (also behind other commands), waiting sessions of one host
giving a slot up to another client, a client gone part way through a
print.

usage: ftp_client.py DEVICE_ADDRESS PASSWORD OTHER_ADDRESS [DEVICE_IPV6_ADDRESS]
Prints one "ok: ..." line per group and exits non-zero on the first fault."""
import ftplib
import re
import socket
import ssl
import struct
import sys
import time

dev, password, other = sys.argv[1], sys.argv[2], sys.argv[3]
dev6 = sys.argv[4] if len(sys.argv) > 4 else None
TIMEOUT = 30


def fail(what):
    print("FAIL: " + what)
    sys.exit(1)


def expect(ftp, command, code, text=None):
    try:
        reply = ftp.sendcmd(command)
    except ftplib.Error as e:
        reply = str(e)
    if not reply.startswith(code) or (text and text not in reply):
        fail("%s: %r, not %s %s" % (command, reply, code, text or ""))
    return reply


def reply_line(sock):
    """One reply line read from a raw control connection."""
    line = b""
    while not line.endswith(b"\n"):
        piece = sock.recv(1)
        if not piece:
            break
        line += piece
    return line


def wait_judged():
    """After a wrong password the sender waits before its next login is
    judged: log in on other connections until one is, sleeping the seconds
    each 421 names (a right login clears the count)."""
    for _ in range(120):
        probe = ftplib.FTP()
        probe.connect(dev, 21, timeout=TIMEOUT)
        try:
            probe.login("someone", password)
            probe.quit()
            return
        except ftplib.error_temp as e:
            m = re.match(r"421 Too many wrong passwords: try again in (\d+) seconds\.", str(e))
            if not m:
                fail("login after a wrong password: %s" % e)
            time.sleep(int(m.group(1)))
        finally:
            probe.close()
    fail("a login was never judged after a wrong password")


def connect(login=True, host=dev):
    ftp = ftplib.FTP()
    ftp.connect(host, 21, timeout=TIMEOUT)
    if login:
        ftp.login("someone", password)
    return ftp


def nlst_over_epsv(ftp):
    """The first name NLST lists over EPSV, which ftplib sends for IPv6."""
    af = ftp.af
    ftp.af = socket.AF_INET6
    try:
        ftp.sendcmd("TYPE I")
        conn, _ = ftp.ntransfercmd("NLST")
        got = conn.makefile("rb").read()
        conn.close()
        ftp.voidresp()
    finally:
        ftp.af = af
    return got.split(b"\r\n")[0]


def nlst_over_epsv_of(ftp, protocol):
    """The first name NLST lists over "EPSV <protocol>", connecting as a
    client does: to the control connection's address."""
    reply = expect(ftp, "EPSV %d" % protocol, "229")
    port = int(re.search(r"\(\|\|\|(\d+)\|\)", reply).group(1))
    with socket.create_connection((ftp.sock.getpeername()[0], port), timeout=TIMEOUT) as conn:
        ftp.sendcmd("NLST")
        got = conn.makefile("rb").read()
    ftp.voidresp()
    return got.split(b"\r\n")[0]


# One command a line: a line that starts with a blank is a command of its
# own, not more words of the one before.
with socket.create_connection((dev, 21), timeout=TIMEOUT) as s:
    replies = s.makefile("rb")
    replies.readline()  # the greeting
    s.sendall(b"USER someone\r\n PASS " + password.encode() + b"\r\n")
    try:
        got = [replies.readline(), replies.readline()]
    except socket.timeout:
        fail("USER, then a line starting with a blank: one reply only")
    if not got[0].startswith(b"331") or not got[1].startswith(b"230"):
        fail("USER, then a line starting with a blank: %r" % got)
    s.sendall(b"QUIT\r\n")
print("ok: a command line starting with a blank is a command of its own")

# Before the login: the sequence and the login hint.
ftp = connect(login=False)
expect(ftp, "LIST", "530", "Please login with USER and PATH.")
expect(ftp, "PASS x", "503")
expect(ftp, "user someone", "331", "Password required for someone.")
expect(ftp, "USER someone", "331")
expect(ftp, "PASS wrong", "530", "Login incorrect.")
expect(ftp, "NLST", "530")
wait_judged()
expect(ftp, "USER " + "u" * 40, "331")
expect(ftp, "PASS " + password, "230", "User " + "u" * 15 + " logged in.")
print("ok: login order, wrong password refused, user name cut to 15 characters")

# The command table.
expect(ftp, "SYST", "215 UNIX Type: L8")
expect(ftp, "PWD", "257")
expect(ftp, "CWD /", "250")
expect(ftp, "CWD /etc", "550")
expect(ftp, "MODE S", "200", "Mode set to S, stream mode.")
expect(ftp, "MODE B", "504")
expect(ftp, "STRU F", "200")
expect(ftp, "TYPE X", "504")
expect(ftp, "EPSV 3", "522", "use (1,2).")
# A port of the other family is one the client cannot reach at the control
# connection's address: refused at once, naming the protocol that serves.
expect(ftp, "EPSV 2", "522", "use (1).")
expect(ftp, "EPRT |3|1.2.3.4|5000|", "522")
expect(ftp, "EPRT |1|1.2.3.4", "501")
expect(ftp, "PORT 1,2,3", "501")
expect(ftp, "SITE IDLE", "200", "Current idle time limit is 900 seconds; max 5400.")
expect(ftp, "SITE IDLE 29", "501", "between 30 and 5400")
expect(ftp, "SITE IDLE 5401", "501")
expect(ftp, "SITE IDLE 30", "200", "Maximum idle time set to 30 seconds.")
expect(ftp, "HELP SITE IDLE", "214 Syntax: SITE IDLE [<sp> maximum-idle-time].")
expect(ftp, "FEAT", "211")
expect(ftp, "AUTH XYZ", "504")
expect(ftp, "PBSZ 0", "503", "PBSZ not allowed on insecure control connection")
expect(ftp, "X" * 600 + " " + "y" * 600, "500", "'" + "X" * 200)
expect(ftp, "NOOP", "200", "NOOP command successful.")
# Command words in any case; standard commands the server does not do are
# 502, words nobody knows 500; ALLO needs no room here; no feature has
# options.
expect(ftp, "Noop", "200", "NOOP command successful.")
for command in ["SIZE parameters", "MDTM parameters", "REST 100", "MLSD", "stat", "APPE lp1"]:
    expect(ftp, command, "502", "command not implemented.")
expect(ftp, "OPTS UTF8 ON", "501", "Parameter 'UTF8' invalid.")
expect(ftp, "XYZZY", "500", "'XYZZY': command not understood.")
expect(ftp, "ALLO 1000", "202")
print("ok: the command table's replies in any case, long words cut, 502 for what is not done")

# Passive and extended passive transfers.
ftp.set_pasv(True)
names = ftp.nlst()
want = ["aix.sh", "bsd.sh", "sys5.sh", "lpn (n=1,..,8)", "parameters", "binfile", "statuspage",
        "servicepage", "printerport"]
if names != want:
    fail("NLST: %r" % names)
lines = []
ftp.retrlines("RETR /parameters", lines.append)
if not any(l.startswith("sys_name") for l in lines):
    fail("RETR /parameters: %r" % lines[:5])
hidden = []
ftp.retrlines("RETR hidden", hidden.append)
if not hidden:
    fail("RETR hidden sent nothing")
first = nlst_over_epsv(ftp)
if first != b"aix.sh":
    fail("NLST over EPSV: %r" % first)
first = nlst_over_epsv_of(ftp, 1)
if first != b"aix.sh":
    fail("NLST over EPSV 1: %r" % first)
print("ok: NLST order, RETR /parameters and hidden over PASV, NLST over EPSV and EPSV 1")

# EPSV ALL is agreed to; from then on the session sets up data connections
# by EPSV only.
with connect() as epsv_only:
    expect(epsv_only, "EPSV ALL", "200")
    own = epsv_only.sock.getsockname()[0]
    for command in ["PASV", "PORT %s,39,16" % own.replace(".", ","), "EPRT |1|%s|10000|" % own]:
        expect(epsv_only, command, "503", "not allowed after EPSV ALL")
    first = nlst_over_epsv(epsv_only)
    if first != b"aix.sh":
        fail("NLST over EPSV after EPSV ALL: %r" % first)
print("ok: EPSV ALL agreed to; PASV, PORT and EPRT refused after it, EPSV still serves")

# Over IPv6 PASV cannot name the device's address: it is refused, and EPSV
# (ftplib's passive mode on IPv6) and EPRT (its active mode) carry the
# transfers.
if dev6:
    with connect(host=dev6) as ftp6:
        expect(ftp6, "PASV", "522", "use EPSV.")
        expect(ftp6, "EPSV 1", "522", "use (2).")
        first = nlst_over_epsv_of(ftp6, 2)
        if first != b"aix.sh":
            fail("NLST over EPSV 2 on IPv6: %r" % first)
        for passive in (True, False):
            ftp6.set_pasv(passive)
            names = ftp6.nlst()
            if names != want:
                fail("NLST over IPv6 (%s): %r" % ("EPSV" if passive else "EPRT", names))
        ftp6.set_pasv(True)
        reply = ftp6.storbinary("STOR lp1", open(__file__, "rb"))
        if not reply.startswith("226"):
            fail("STOR lp1 over IPv6: %r" % reply)
    print("ok: over IPv6 PASV and EPSV 1 are refused (522); EPSV, EPSV 2 and EPRT serve NLST, EPSV a print")

# Names outside the table reach nothing; a name in "/", the working
# directory, is the same name.
try:
    reply = ftp.storbinary("STOR /lp1", open(__file__, "rb"))
except ftplib.Error as e:
    reply = str(e)
if not reply.startswith("226"):
    fail("STOR /lp1: %r" % reply)
for name in ["../etc/passwd", "/etc/passwd", "../../proc/self/environ", "lp1", "lpn (n=1,..,8)", "Parameters"]:
    expect(ftp, "RETR " + name, "550")
ftp.set_pasv(True)
for name in ["../lp1", "/etc/passwd", "lp9"]:
    try:
        ftp.storbinary("STOR " + name, open(__file__, "rb"))
        fail("STOR %s was taken" % name)
    except ftplib.error_perm as e:
        if not str(e).startswith("552"):
            fail("STOR %s: %s" % (name, e))
print("ok: names outside the virtual file table refused (550, 552), STOR /lp1 prints")

# Active mode: to the client's own address only, and no privileged port.
expect(ftp, "PORT %s,4,0" % other.replace(".", ","), "504")
expect(ftp, "PORT %s,0,21" % dev.replace(".", ","), "504")
expect(ftp, "EPRT |1|%s|2000|" % other, "504")
own = ftp.sock.getsockname()[0]
expect(ftp, "PORT %s,0,80" % own.replace(".", ","), "504")
ftp.set_pasv(False)
active = []
ftp.retrlines("NLST", active.append)
if active != want:
    fail("NLST in active mode: %r" % active)
print("ok: PORT and EPRT only to the client's own address and ports >= 1024; active NLST")

# A passive port takes only the control peer: another address is closed
# at once, the client's own connection then carries the listing.
reply = expect(ftp, "PASV", "227")
numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()
port = int(numbers[4]) * 256 + int(numbers[5])
try:
    stranger = socket.create_connection((dev, port), timeout=TIMEOUT, source_address=(other, 0))
    if stranger.recv(100) != b"":
        fail("the passive port served another address")
    stranger.close()
except ConnectionError:
    pass  # reset, before or after the connect returned
mine = socket.create_connection((dev, port), timeout=TIMEOUT)
ftp.sendcmd("NLST").startswith("150") or fail("NLST after PASV")
listing = mine.makefile("rb").read()
mine.close()
ftp.voidresp()
if listing.split(b"\r\n")[0] != b"aix.sh":
    fail("NLST on the passive port: %r" % listing[:40])
print("ok: a passive port closes a connection from another address and serves the client")

expect(ftp, "STOR binfile", "501", "Invalid file transfer type")  # TYPE A from retrlines
expect(ftp, "QUIT", "221")
print("ok: STOR binfile in ASCII refused; QUIT")

# AUTH on a control connection already protected (by AUTH TLS, or on the
# implicit TLS port) is out of sequence: the session goes on over its TLS.
# A second handshake was tried on the raw connection, which the client's
# next record broke off, its first session lost (memory for good).
context = ssl._create_unverified_context()
with ftplib.FTP_TLS(context=context) as explicit:
    explicit.connect(dev, 21, timeout=TIMEOUT)
    explicit.auth()
    implicit = ftplib.FTP_TLS(context=context)
    implicit.sock = context.wrap_socket(socket.create_connection((dev, 990), timeout=TIMEOUT))
    implicit.af = implicit.sock.family
    implicit.file = implicit.sock.makefile("r", encoding=implicit.encoding)
    implicit.getresp()
    for session, how in [(explicit, "after AUTH TLS"), (implicit, "on port 990")]:
        for command in ["AUTH TLS", "AUTH SSL"]:
            try:
                expect(session, command, "503")
                expect(session, "NOOP", "200")
            except (OSError, EOFError) as e:
                fail("%s %s, then NOOP: %r" % (command, how, e))
    implicit.close()
print("ok: AUTH on a protected control connection answers 503 and the session goes on")

# A command sent in the clear behind AUTH TLS is not run as one that came
# over TLS: no session starts over it.
raw = socket.create_connection((dev, 21), timeout=TIMEOUT)
reply_line(raw)
raw.sendall(b"AUTH TLS\r\nNOOP\r\n")
if not reply_line(raw).startswith(b"234"):
    fail("AUTH TLS with a command behind it: no 234")
try:
    context.wrap_socket(raw).close()
    fail("AUTH TLS with a command behind it: a TLS session over it")
except OSError:
    pass
raw.close()
# The same when both came during a print and were held for after it.
ftp = connect()
ftp.voidcmd("TYPE I")
conn, _ = ftp.ntransfercmd("STOR lp1")
conn.sendall(b"part of a job " * 200)
for command in ["AUTH TLS", "NOOP"]:
    time.sleep(0.5)  # each is read and held on its own
    ftp.putcmd(command)
time.sleep(0.5)
conn.close()
replies = [ftp.getresp(), ftp.getresp()]
if not replies[0].startswith("226") or not replies[1].startswith("234"):
    fail("AUTH TLS and NOOP held during a print: %r" % replies)
try:
    context.wrap_socket(ftp.sock).close()
    fail("AUTH TLS held during a print with a command behind it: a TLS session over it")
except OSError:
    pass
ftp.close()
print("ok: no TLS session over a command sent in the clear behind AUTH TLS, also when held during a print")

# A STOR whose data connection is reset part way has not come whole: the
# client hears 426, never 226; a print is aborted (listed so, test_ftp.sh),
# a parameter file the reset cut changes nothing, not even its whole lines,
# and does not restart the device. Over TLS too (PROT P): a
# reset there is no close_notify, nor an end of the data.
for target, passive, part, tls in [("lp1", True, b"part of a job " * 200, False),
                                   ("lp1", False, b"part of a job " * 200, False),
                                   ("lp1", True, b"part of a job " * 200, True),
                                   ("parameters", True, b"sys_location = whole\nsys_location = cut sh", False)]:
    if tls:
        ftp = ftplib.FTP_TLS(context=ssl._create_unverified_context())
        ftp.connect(dev, 21, timeout=TIMEOUT)
        ftp.login("someone", password)
        ftp.prot_p()
    else:
        ftp = connect()
    ftp.set_pasv(passive)
    ftp.voidcmd("TYPE I")
    conn, _ = ftp.ntransfercmd("STOR " + target)
    conn.sendall(part)
    time.sleep(0.5)  # the part arrives before the reset
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    try:
        reply = ftp.getresp()
    except ftplib.Error as e:
        reply = str(e)
    if not reply.startswith("426"):
        fail("STOR %s with the data connection reset (%s%s): %r" %
             (target, "passive" if passive else "active", ", TLS" if tls else "", reply))
    expect(ftp, "NOOP", "200")
    ftp.quit()
print("ok: a STOR whose data connection is reset answers 426 (print passive and active, parameter file)")

# A client that goes away part way through a print (killed: its control
# connection closes, then its data connection, each with a plain end) did
# not send the whole file: the print is aborted, listed so as the user
# "vanished" (test_ftp.sh).
ftp = ftplib.FTP()
ftp.connect(dev, 21, timeout=TIMEOUT)
ftp.login("vanished", password)
ftp.voidcmd("TYPE I")
conn, _ = ftp.ntransfercmd("STOR lp1")
conn.sendall(b"part of a job " * 200)
time.sleep(0.5)  # the part arrives first
ftp.close()
conn.close()
print("ok: a client gone part way through a print")

# ABOR during a print, the data connection still open, is read at once:
# 426 for the transfer, then 226 for the abort, the data connection closed
# by the server and the print cancelled, listed so as the user (test_ftp.sh).
# It was read only once the client closed the data, and the part printed as
# a whole job. Commands sent before the ABOR are answered after it, in
# order; an ABOR behind them was read only once the data ended.
for user, held in [("aborter", []),
                   ("aborter2", [("TYPE A", "200 Type set to A."), ("NOOP", "200 NOOP command successful.")])]:
    ftp = connect(login=False)
    ftp.login(user, password)
    ftp.voidcmd("TYPE I")
    conn, _ = ftp.ntransfercmd("STOR lp1")
    conn.sendall(b"part of an aborted job " * 200)
    time.sleep(0.5)  # the part arrives first
    for command, _ in held:
        ftp.putcmd(command)
    try:
        first = ftp.abort()
        second = ftp.getresp()
        later = [ftp.getresp() for _ in held]
    except ftplib.Error as e:
        fail("ABOR during a print after %r: %s" % (held, e))
    except socket.timeout:
        fail("ABOR during a print after %r, the data connection open: no answer" % held)
    if not first.startswith("426") or not second.startswith("226"):
        fail("ABOR during a print after %r: %r, %r" % (held, first, second))
    for (command, want_reply), got in zip(held, later):
        if not got.startswith(want_reply):
            fail("%s sent during a print, after its ABOR: %r" % (command, got))
    try:
        conn.settimeout(TIMEOUT)
        while conn.recv(4096):
            pass
    except ConnectionResetError:
        pass
    conn.close()
    expect(ftp, "NOOP", "200")
    ftp.quit()
print("ok: ABOR during a print, also behind other commands, answers 426 then 226 and closes the data connection;"
      " the other commands are answered after it")

# A RETR or NLST whose data connection is reset before the file goes out
# did not deliver it: 426, never 226.
for command in ["RETR aix.sh", "NLST"]:
    ftp = connect()
    reply = expect(ftp, "PASV", "227")
    numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()
    conn = socket.create_connection((dev, int(numbers[4]) * 256 + int(numbers[5])), timeout=TIMEOUT)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    time.sleep(0.3)  # the reset arrives before the command
    ftp.putcmd(command)
    try:
        reply = ftp.getresp()
        if reply.startswith("150"):
            reply = ftp.getresp()
    except ftplib.Error as e:
        reply = str(e)
    if not reply.startswith("426"):
        fail("%s with the data connection reset: %r" % (command, reply))
    expect(ftp, "NOOP", "200")
    ftp.quit()
print("ok: a RETR or NLST whose data connection is reset answers 426")

# A print whose data connection goes silent ends after the session's idle
# time (there is no receive timeout), answered 426, and frees the printer
# for the next STOR.
ftp = connect()
expect(ftp, "SITE IDLE 30", "200")
ftp.voidcmd("TYPE I")
conn, _ = ftp.ntransfercmd("STOR lp1")
conn.sendall(b"part of a job " * 200)
ftp.sock.settimeout(180)
try:
    reply = ftp.getresp()
except ftplib.Error as e:
    reply = str(e)
except socket.timeout:
    reply = "no answer within 180 s"
ftp.sock.settimeout(TIMEOUT)
conn.close()
if not reply.startswith("426"):
    fail("STOR lp1 with a silent data connection: %r" % reply)
ftp.voidcmd("TYPE I")
conn, _ = ftp.ntransfercmd("STOR lp1")
conn.sendall(b"a whole job")
conn.close()
expect_done = ftp.voidresp()
if not expect_done.startswith("226"):
    fail("STOR lp1 after a silent one: %r" % expect_done)
ftp.quit()
print("ok: a silent print data connection ends after the idle time with 426 and frees the printer")

# ABOR as clients send it: ftplib's abort() sends its line as urgent data
# (the last byte out of band), others send Telnet IP and Synch (DM urgent)
# before it. The next command is read whole either way.
def abor_ftplib(ftp):
    return ftp.abort()

def abor_telnet_synch(ftp):
    ftp.sock.sendall(b"\xff\xf4\xff")
    ftp.sock.send(b"\xf2", socket.MSG_OOB)
    ftp.sock.sendall(b"ABOR\r\n")
    return ftp.getresp()

for how in (abor_ftplib, abor_telnet_synch):
    ftp = connect()
    reply = how(ftp)
    if not reply.startswith("225"):
        fail("ABOR (%s): %r" % (how.__name__, reply))
    expect(ftp, "NOOP", "200", "NOOP command successful.")
    ftp.quit()
print("ok: ABOR sent with urgent data or Telnet Synch is answered, the next command read whole")

# A host holding every session slot with logged-in sessions that only wait
# (for a command, or for a passive connection it never makes) takes FTP
# from no one: a client from another address logs in and prints at once,
# one of the waiting sessions giving its slot up. (A passive port waits
# 30 s: the client's bound is well below.)
for waits_for_data in (False, True):
    held = []
    for _ in range(8):
        h = ftplib.FTP()
        h.connect(dev, 21, timeout=TIMEOUT, source_address=(other, 0))
        h.login("holder", password)
        if waits_for_data:
            h.sendcmd("PASV")
        held.append(h)
    try:
        ftp = ftplib.FTP()
        ftp.connect(dev, 21, timeout=10)
        ftp.login("someone", password)
        ftp.storbinary("STOR lp1", open(__file__, "rb"))
        ftp.quit()
    except (OSError, ftplib.Error) as e:
        fail("a login and print while another host holds every session (%s): %r"
             % ("in passive waits" if waits_for_data else "idle", e))
    for h in held:
        h.close()
print("ok: sessions of one host waiting for a command or a passive connection give a slot up to another client")
