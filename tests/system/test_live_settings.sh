#!/usr/bin/env bash
# Settings that take effect at once, changed by SNMP SET or a form saved
# without a restart while the daemon runs, with a POP3 server, an SMTP
# server and a time server of our own in the peer namespace:
# - POP3, off at the start (the factory setting), turned on by a form saved
#   without a restart polls, and the status page a mail asks for goes out
#   by SMTP;
# - the POP3 poll interval lowered from a week to a minute brings the next
#   session within that minute of the last, and the status block's next
#   poll tells it; a new POP3 server is polled at once; with POP3 off no
#   poll runs, not even one asked for, and once on again the one due runs;
#   with access control on no poll asked for runs either, once off it does;
# - the local time the status page shows follows a new sntp_tzone (as
#   DHCP's time offset sets it after the start) while time_zone is empty,
#   a time_zone set, and sntp_tzone again once time_zone is cleared; the
#   SNMP variable of the time zone reads the zone in use each time;
# - the SNTP poll interval lowered from 1024 s to 64 s brings the next
#   request about 64 s after the last poll, not 1024 s.
# usage: tests/system/test_live_settings.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init plive "${1:-}" snmpset snmpget curl
dev=192.0.2.10
peer_ip=192.0.2.1
other_ip=192.0.2.2
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
ent=.1.3.6.1.4.1.1040.2
snmp_set() { peer snmpset -v1 -On -m '' -t 2 -r 3 -c public "$dev" "$@" > "$work/set.txt" || fail "SET $*: $(cat "$work/set.txt")"; }

start_printer PCL
set_param sntp_server "$peer_ip"
set_param sntp_update 400  # hexadecimal: 1024 s
set_param nf_pop3_srv "$peer_ip"
set_param nf_pop3_user printer
set_param nf_pop3_passwd s3cret
set_param nf_pop3_poll 10080
device_up
ip -n "$ns-peer" addr add "$other_ip/24" dev veth0

# A time server that answers every request with the machine's time and
# logs each.
peer python3 -c 'import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 123))
while True:
    d, a = s.recvfrom(512)
    if len(d) < 48:
        continue
    with open(sys.argv[2], "a") as log:
        log.write("request\n")
    t = time.time() + 2208988800
    now = struct.pack(">II", int(t), int((t % 1) * 2**32))
    s.sendto(bytes([0x24, 2, 4, 0xEC]) + bytes(8) + b"TEST" + now + d[40:48] + now + now, a)' \
  "$peer_ip" "$work/ntp.log" &
pids+=($!)
# pop3_server ADDRESS DIR: a POP3 server with an empty mailbox.
pop3_server() {
  mkdir -p "$2/mail"
  peer python3 "$top/tests/system/pop3_peer.py" --addr "$1" --dir "$2" --user printer --password s3cret \
    > "$2.out" 2>&1 &
  pids+=($!)
  eventually 30 test -s "$2/ready" || fail "POP3 server on $1 did not start: $(cat "$2.out")"
}
pop3_server "$peer_ip" "$work/pop"
pop3_server "$other_ip" "$work/other"
printf 'From: alice@example.test\r\nTo: printer@example.test\r\nSubject: cmd: ack get statuspage\r\n\r\nstatus please\r\n' \
  > "$work/pop/mail/1"
mkdir -p "$work/smtp"
peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --dir "$work/smtp" > "$work/smtp.log" 2>&1 &
pids+=($!)
sessions() { { cat "$1/pop3.log" 2> /dev/null || true; } | grep -c '^QUIT$' || true; }
more_sessions() { [ "$(sessions "$1")" -gt "$2" ]; }
requests() { { cat "$work/ntp.log" 2> /dev/null || true; } | grep -c '^request$' || true; }

start_daemon
eventually 60 has "$work/daemon.log" "ntpd: time" || fail "no time from the server: $(grep ntpd "$work/daemon.log")"
# The poll that brought the time has asked its last; the pause after it
# is 1024 s, from now on 64 s.
asked=$(requests)
snmp_set "$ent.21.6.0" i 64

# Local time on the status page, "%z %Z" of it; a zone with daylight time
# shows either, as the day of the run has it.
shown_zone() { peer curl -s -m 10 "http://$dev/status/general.html" | grep -o 'T[0-9:]*[-+][0-9]\{4\} [A-Z]\{3,5\}$' | cut -c 10- || true; }
zone_is() { shown_zone | grep -q -x -E -e "$1"; }
snmp_zone() { peer snmpget -v1 -On -Oqv -m '' -t 2 -r 3 -c public "$dev" "$ent.21.3.0" 2>&1 || true; }
# zone_after WHAT ZONES NAME: the local time shows one of the zones (a
# pattern), and SNMP reads the name of the zone in use.
zone_after() {
  eventually 30 zone_is "$2" || fail "after $1 the local time shows '$(shown_zone)', not $2"
  [ "$(snmp_zone)" = "\"$3\"" ] || fail "after $1 SNMP reads the time zone $(snmp_zone), not \"$3\""
}
zone_after "the start" '\+0000 WET|\+0100 WEST' "WET/WEST (EU)"
snmp_set "$ent.21.5.0" i -5
zone_after "sntp_tzone -5" '-0500 EST|-0400 EDT' "EST/EDT (US)"
snmp_set "$ent.21.3.0" s JST
zone_after "time_zone JST" '\+0900 JST' JST
snmp_set "$ent.21.3.0" s ""
zone_after "time_zone emptied" '-0500 EST|-0400 EDT' "EST/EDT (US)"
snmp_set "$ent.21.5.0" i 1
zone_after "sntp_tzone 1" '\+0100 CET|\+0200 CEST' "CET/CEST (EU)"
echo "ok: local time and the SNMP time zone follow sntp_tzone and time_zone set while running, sntp_tzone again once time_zone is empty"

# POP3 was off at the start: no mail task ran. A form saved without a
# restart turns it on; the first poll follows and answers the mail waiting.
code=$(peer curl -s -m 30 -o "$work/form" -w '%{http_code}' \
  "http://$dev/cgibin/configure_en?page=60&nf_pop3=on&S_K_P=Save") || true
[ "$code" = 200 ] || fail "the mail form saved without a restart: status $code"
reply_has() {
  grep -l -x -F $'Subject: Re: cmd: ack get statuspage\r' "$work/smtp"/*.eml 2> /dev/null |
    xargs -r grep -l -F "Status Page" | grep -q .
}
eventually 90 reply_has || fail "no status page reply once POP3 was on: $(cat "$work/pop/pop3.log" 2> /dev/null)"
echo "ok: POP3 turned on while running polls, and the reply goes out by SMTP"

# The first poll has been; the next one comes a week later.
eventually 30 more_sessions "$work/pop" 0 || fail "no first POP3 session: $(cat "$work/pop.out")"
next_poll() { peer curl -s -m 10 "http://$dev/status/mail.html" | sed -n 's/^<TR><TD>Next check for mails in<TD>\([0-9]*\) .*/\1/p'; }
# next_within MOST LEAST: the status block's next poll is that many seconds away.
next_within() { local n; n=$(next_poll) && [ -n "$n" ] && [ "$n" -le "$1" ] && [ "$n" -ge "$2" ]; }
eventually 30 next_within 604800 600000 || fail "the next poll after the first is in '$(next_poll)' s"
before=$(sessions "$work/pop")
snmp_set "$ent.25.8.2.0" i 1
eventually 30 next_within 60 0 || fail "after the interval was lowered the next poll is in '$(next_poll)' s"
eventually 120 more_sessions "$work/pop" "$before" || fail "no session within the lowered interval"
echo "ok: a poll interval lowered from a week to a minute polls within the minute, as the status block says"

# Back to a week, the next poll waits for it; another server is polled at once.
snmp_set "$ent.25.8.2.0" i 10080
eventually 30 next_within 604800 600000 || fail "after the interval was raised the next poll is in '$(next_poll)' s"
snmp_set "$ent.25.8.3.0" a "$other_ip"
eventually 60 more_sessions "$work/other" 0 || fail "the new POP3 server was not polled"
echo "ok: a new POP3 server is polled at once"

# asked_poll_does_not_run WHY: a poll asked for through the web or by the
# SNMP action is refused and does not run (one the ask brought would show
# in the log within the pause; a slow machine could only hide it). Leaves
# the session count in $before.
asked_poll_does_not_run() {
  before=$(sessions "$work/other")
  code=$(peer curl -s -m 10 -o /dev/null -w '%{http_code}' "http://$dev/cgibin/pop3now") || fail "pop3now"
  [ "$code" = 409 ] || fail "pop3now answered $code while $1"
  ! peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" "$ent.8.1.0" i 64 > "$work/set.txt" 2>&1 ||
    fail "the SNMP mail poll action succeeded while $1"
  grep -q genErr "$work/set.txt" || fail "the SNMP mail poll action while $1: $(cat "$work/set.txt")"
  sleep 5
  [ "$(sessions "$work/other")" = "$before" ] || fail "a poll ran while $1"
}

# Off: a poll asked for does not run. On again with a minute's interval:
# the poll due by then runs.
snmp_set "$ent.25.8.1.0" i 0
asked_poll_does_not_run "POP3 was off"
snmp_set "$ent.25.8.2.0" i 1
snmp_set "$ent.25.8.1.0" i 1
eventually 120 more_sessions "$work/other" "$before" || fail "no poll once POP3 was on again"
echo "ok: no poll while POP3 is off; once on, the one due runs"

# Access control turned on keeps mail commands out: a poll asked for does
# not run; off again, it does. The poll before is over once the status
# block tells the next one a week away.
snmp_set "$ent.25.8.2.0" i 10080
eventually 90 next_within 604800 600000 || fail "after the interval was raised the next poll is in '$(next_poll)' s"
snmp_set "$ent.1.13.0" i 1
asked_poll_does_not_run "access control was on"
snmp_set "$ent.1.13.0" i 0
snmp_set "$ent.8.1.0" i 64
eventually 60 more_sessions "$work/other" "$before" || fail "no poll asked for once access control was off"
echo "ok: no poll while access control is on; once off, one asked for runs"

more_requests() { [ "$(requests)" -gt "$1" ]; }
eventually 150 more_requests "$asked" ||
  fail "no time request within the lowered SNTP interval: $(requests)"
echo "ok: an SNTP interval lowered from 1024 s to 64 s asks again within it"
