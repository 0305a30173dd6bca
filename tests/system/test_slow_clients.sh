#!/usr/bin/env bash
# Clients that connect and never finish a request cannot take a service
# away: eight connections each on the web server that trickle a request
# head one byte at a time, on IPP that send nothing, on LPD that trickle a
# command line, on FTP that trickle commands and never log in, and then FTP
# sessions that ask for passive ports and close. Each service serves curl,
# ipptool, rlpr and curl's FTP login while the holders are still there (a
# holder gives its slot up to the client that waits), and closes the other
# holders once its limit for the request head (15 s), the command line or
# the login (30 s) has passed. A raw job on 9100 prints throughout. FTP
# sessions that read none of their answers give their slots up as well, and
# so do sessions whose transfers are never fed.
# usage: tests/system/test_slow_clients.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psslow "${1:-}" nc rlpr curl python3 ipptool
dev=192.0.2.40
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
set_param passwd secret
start_daemon
wait_listening 9100 515 631 21 80

# raw_prints NAME: a job sent to 9100 prints whole.
raw_prints() {
  head -c 30000 /dev/urandom > "$work/$1.bin"
  local before
  before=$(size_of "$capture")
  peer timeout 60 nc -N "$dev" 9100 < "$work/$1.bin" > /dev/null || fail "$1: the raw job was not taken"
  pjl_job_is "$before" "$work/$1.bin" || fail "$1: the raw job did not print whole"
}

# hold NAME CONN...: slow_clients.py as the peer; its status in $work/NAME.
hold() {
  local name=$1
  shift
  peer python3 "$top/tests/system/slow_clients.py" "$dev" "$work/$name" "$@" 2> "$work/$name.err" &
  holder=$!
  pids+=("$holder")
  eventually 30 test -s "$work/$name" || fail "$name: the holders did not connect: $(cat "$work/$name.err")"
}
# closed_all NAME PORT: the server closed every holder of the port.
closed_all() { grep -Eq "^$2 ([0-9]+)/\\1\$" "$work/$1"; }
# served_while_held NAME WHAT COMMAND...: the command succeeds while the
# holders still run.
served_while_held() {
  local name=$1 what=$2
  shift 2
  eventually 120 "$@" || fail "$what: not served while the holders stay: $(cat "$work/$name")"
  kill -0 "$holder" 2> /dev/null || fail "$name: the holders ended: $(cat "$work/$name.err")"
}

web_page() { peer curl -sf -m 30 -o "$work/page" "http://$dev/" && [ -s "$work/page" ]; }
ipp_request() {
  peer ipptool -T 10 "ipp://$dev/ipp/lp1" "$top/tests/system/ipp/get-printer-attributes.test" > "$work/ipptool" 2>&1
}
ftp_login() {
  peer curl -sS -m 30 -u user:secret --list-only -o "$work/list" "ftp://$dev/" 2> /dev/null && has "$work/list" aix.sh
}
lpd_job() {
  local before
  before=$(size_of "$capture")
  (cd "$work" && peer timeout 20 rlpr -H "$dev" -P lp1 lpd.bin > /dev/null 2>&1) && pjl_job_is "$before" "$work/lpd.bin"
}
head -c 20000 /dev/urandom > "$work/lpd.bin"

# A request head that never ends on the web server; IPP connections that
# send nothing.
hold web_ipp "80:8:GET / HTTP/1.0\\r\\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "631:8:"
raw_prints "raw while the web and IPP holders wait"
served_while_held web_ipp "a web page" web_page
eventually 90 closed_all web_ipp 80 || fail "web holders still open: $(cat "$work/web_ipp")"
served_while_held web_ipp "an IPP request" ipp_request
eventually 90 closed_all web_ipp 631 || fail "IPP holders still open: $(cat "$work/web_ipp")"
kill "$holder"
echo "ok: the web server and IPP answer while the holders wait, and close them at the head deadline; 9100 printed meanwhile"

# An LPD command whose queue name never ends; FTP clients that keep sending
# NOOP and never log in.
hold lpd_ftp "515:8:\\x02aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "21:8:NOOP\\r\\n"
raw_prints "raw while the LPD and FTP holders wait"
served_while_held lpd_ftp "an LPD job" lpd_job
eventually 90 closed_all lpd_ftp 515 || fail "LPD holders still open: $(cat "$work/lpd_ftp")"
served_while_held lpd_ftp "an FTP login" ftp_login
eventually 90 closed_all lpd_ftp 21 || fail "FTP holders still open: $(cat "$work/lpd_ftp")"
kill "$holder"
echo "ok: LPD and FTP answer while the holders wait, and close them at the command and login deadlines; 9100 printed meanwhile"

# Sessions that ask for three passive ports and close at once: each session
# ends with its close, its other commands dropped, so the slots come free
# long before three passive waits would have passed.
peer python3 - "$dev" << 'EOF' || fail "the PASV clients could not connect"
import socket, sys
conns = [socket.create_connection((sys.argv[1], 21), timeout=10) for _ in range(8)]
for c in conns:
    c.sendall(b"PASV\r\nPASV\r\nPASV\r\n")
for c in conns:
    c.close()
EOF
eventually 45 ftp_login || fail "FTP login refused after the PASV clients closed"
raw_prints "raw after the PASV clients"
echo "ok: FTP sessions end when their control connection closes"

# Sessions that log in and send command after command but read none of the
# answers: each waits for room for its replies and takes none. They give
# their slots up, all but one, to a client that waits. Counted as working,
# they kept every slot for as long as a reply may wait (the idle time, 15
# minutes).
{
  printf 'USER user\r\nPASS secret\r\n'
  for _ in $(seq 3000); do printf 'HELP\r\n'; done
} > "$work/unread.ftp"
peer python3 "$top/tests/system/stalled_clients.py" "$dev" 21 8 "@$work/unread.ftp" --unread 1 -- \
  curl -sS -m 120 -u user:secret --list-only -o "$work/list" "ftp://$dev/" > "$work/unread" 2>&1 ||
  fail "an FTP login behind sessions that read no answer: $(cat "$work/unread")"
has "$work/list" aix.sh || fail "the FTP listing behind sessions that read no answer: $(cat "$work/list")"
grep -q "stalled-open=[1-9]" "$work/unread" || fail "every session that read no answer was closed: $(cat "$work/unread")"
echo "ok: FTP sessions that read no answer give their slots up"

# Sessions that each start sending a parameter file and never send a byte
# of it on the data connection: they give their slots up, all but one, to
# a client that waits. Counted as working while their transfer ran, they
# kept every slot for as long as a data connection may stay silent (the
# idle time, 15 minutes).
peer python3 "$top/tests/system/ftp_transfers.py" "$dev" 8 "STOR parameters" -- \
  curl -sS -m 60 -u user:secret --list-only -o "$work/list" "ftp://$dev/" > "$work/transfers" 2>&1 ||
  fail "an FTP login behind transfers that are never fed: $(cat "$work/transfers")"
has "$work/list" aix.sh || fail "the FTP listing behind transfers that are never fed: $(cat "$work/list")"
grep -q "transfers-open=[1-9]" "$work/transfers" || fail "every transfer never fed was closed: $(cat "$work/transfers")"
echo "ok: FTP transfers that are never fed give their slots up"
