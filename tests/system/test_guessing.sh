#!/usr/bin/env bash
# Password guessing from one peer address (A) over SNMP, HTTP and FTP: A's
# wrong tries slow A (a right SNMP request from A right after its guesses
# gets no answer, a right HTTP request from A is answered after its delay),
# while the right password from another address of the peer (B) is
# answered at once; FTP ends the control connection after the third wrong
# PASS; a run of guesses is logged once.
# usage: tests/system/test_guessing.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psg "${1:-}" curl snmpget python3
dev=192.0.2.10
a=192.0.2.1
b=192.0.2.2
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer PJL,PCL,POSTSCRIPT
set_param passwd secret
device_up
peer ip addr add "$b/24" dev veth0
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"
eventually 30 listening 21 || fail "port 21 not listening"

# snmp FROM COMMUNITY: one GET of sysServices from address FROM, no retry.
snmp() { peer snmpget -v1 -On -m '' -t 1 -r 0 --clientaddr="$1" -c "$2" "$dev" .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1; }
eventually 30 snmp "$a" secret || fail "the agent does not answer"

# A hundred wrong communities from A: the right one from B is answered at
# once, from A (one more wrong try just before it) it is not.
peer python3 - "$dev" "$a" <<'PY' || fail "the wrong communities could not be sent"
import socket, sys
def get(community):
    c = community.encode()
    oid = bytes([6, 8, 0x2b, 6, 1, 2, 1, 1, 7, 0])
    vb = bytes([0x30, len(oid) + 2]) + oid + bytes([5, 0])
    vbl = bytes([0x30, len(vb)]) + vb
    pdu = bytes([0xa0, 9 + len(vbl), 2, 1, 1, 2, 1, 0, 2, 1, 0]) + vbl
    body = bytes([2, 1, 0, 4, len(c)]) + c + pdu
    return bytes([0x30, len(body)]) + body
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[2], 0))
for i in range(100):
    s.sendto(get("wrong%d" % i), (sys.argv[1], 161))
PY
snmp "$b" secret || fail "the right community from another address was not answered"
snmp "$a" wrong || true
snmp "$a" secret && fail "the right community from the guessing address was answered at once"
eventually 30 snmp "$a" secret || fail "the guessing address is never answered again"
n=$(grep -c "Repeated wrong passwords from $a:" "$work/daemon.log" || true)
[ "$n" = 1 ] || fail "the guessing address was logged $n times"
echo "ok: SNMP guessing slows its sender only, which is logged once"

# HTTP: wrong Basic passwords from A; B's right one is taken (a page that
# asks answers anything but 401), and so, after its delay, is A's.
basic() { peer curl -sS -m 30 --interface "$1" -o /dev/null -w '%{http_code}' -u "admin:$2" "http://$dev/cgibin/configure" 2> /dev/null || true; }
taken() { local got; got=$(basic "$1" secret); [ "$got" != 401 ] && [ "$got" != 000 ]; }
for i in $(seq 8); do [ "$(basic "$a" "wrong$i")" = 401 ] || fail "wrong password $i was not refused"; done
taken "$b" || fail "the right password from another address was refused"
taken "$a" || fail "the right password from the guessing address was refused"
echo "ok: HTTP guessing slows its sender only"

# FTP: the third wrong PASS ends the connection; the right password from B
# logs in.
peer python3 - "$dev" "$a" "$b" <<'PY' || fail "FTP guessing"
import ftplib, sys
dev, a, b = sys.argv[1:4]
f = ftplib.FTP(dev, timeout=30, source_address=(a, 0))
for i in range(3):
    try:
        f.login("admin", "wrong%d" % i)
        sys.exit("wrong password %d logged in" % i)
    except ftplib.error_perm as e:
        assert str(e).startswith("530"), e
try:
    f.sendcmd("USER admin")
    sys.exit("the connection stayed open after three wrong passwords")
except (EOFError, OSError, ftplib.Error):
    pass
g = ftplib.FTP(dev, timeout=30, source_address=(b, 0))
g.login("admin", "secret")
g.quit()
PY
echo "ok: FTP closes after three wrong passwords; another address logs in"

has "$work/daemon.log" "Repeated wrong passwords from $b" && fail "the address with the right password was logged"
echo "ok: the address with the right password is not logged"
