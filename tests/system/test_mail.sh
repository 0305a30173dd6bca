#!/usr/bin/env bash
# Status-change mails through a small SMTP server of our own in the peer
# namespace: the simulated printer runs out of paper and back, the recipient
# that watches that bit gets two mails and the other none; a device name
# with a blank, a comma and a letter beyond ASCII and a server given by its
# address still make a sender the server takes, and a DNS domain unfit for
# EHLO gives way to the address literal; AUTH LOGIN refused (the mail still
# goes), accepted over STARTTLS with the server verified against an
# installed CA (by PLAIN with a server of that alone), and withheld on a
# plain connection while a CA is installed; a localized subject beyond
# ASCII goes as encoded words and its body quoted-printable, so the mail is
# 7-bit; each mail has a Message-ID of its own; a recipient the server
# forwards (251) gets its mail, and so does a server of HELO only; mails
# refused for a passing reason (421 greeting, 450 to one recipient, 451 at
# the final dot) wait and go once each at the next try, a 421 ends the
# dialogue at once, a 5xx is final, an address beyond ASCII is not sent; a
# mail that fails as the device starts shows on the mail status page and in
# the log; a server slow to answer the final dot gets its mail once; mails
# waiting outlive an orderly restart of the daemon; a mail made before the
# clock is set waits for it and goes with its Date. The stored mails are
# read with Python's email parser.
# usage: tests/system/test_mail.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psm "${1:-}"
peer_ip=192.0.2.1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer "MLC,PCL,PJL"
set_param ip_addr 192.0.2.10
set_param ip_mask 255.255.255.0
set_param nf_smtp_srv "$peer_ip"
set_param nf_smtp_user printer
set_param nf_pop3_user ""
set_param sys_name "Büro, 2. OG"
set_param dns_domain print_room.test
set_param nf_mail_pr1 on
set_param nf_mail_addr1 ops@example.test
set_param nf_mail_pr2 on
set_param nf_mail_addr2 jams@example.test
set_param nf1_mail_mask1 2   # paper empty
set_param nf1_mail_mask2 1   # paper jam only
"$top/sim/netns.sh" up "$ns" --root "$root" > /dev/null

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$peer_ip" -addext "subjectAltName=IP:$peer_ip" \
  -keyout "$work/smtp.key" -out "$work/smtp.pem" 2> /dev/null
smtp_dir=
# start_smtp DIR [--cert ... --key ...]: the server, its mails in DIR.
start_smtp() {
  mkdir -p "$1"
  if [ -n "$smtp_dir" ]; then
    kill "$(cat "$smtp_dir/ready")"
    eventually 30 sh -c "! ip netns exec $ns-peer ss -ltn | grep -q ':25 '" || fail "SMTP server did not stop"
  fi
  smtp_dir=$1
  peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --dir "$1" --user printer --password s3cret \
    "${@:2}" > "$work/smtp.log" 2>&1 &
  pids+=($!)
  eventually 30 test -s "$1/ready" || fail "SMTP server did not start: $(cat "$work/smtp.log")"
}
run_daemon() {
  start_daemon
  eventually 30 listening 9100 || fail "daemon did not start"
}
stop_daemon() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2> /dev/null || true
  daemon_pid=
}
# check_mail FILE.eml: prints "subject|body text" of a plain mail.
read_mail() {
  python3 - "$1" << 'PY'
import email, email.utils, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read())
assert m["To"] == "ops@example.test", m["To"]
assert m["MIME-Version"] == "1.0"
assert m.get_content_type() == "text/plain" and m.get_content_charset() == "utf-8"
assert email.utils.getaddresses([m["From"]]) == [("B_ro__2._OG", "B_ro__2._OG@[192.0.2.1]")], m["From"]
text = m.get_payload(decode=True).decode("utf-8")
print(m["Subject"] + "|" + text.replace("\r\n", "\n").replace("\n", "~"))
PY
}
# message_id FILE.eml: the mail's Message-ID, when it has the form <left@right>.
message_id() {
  python3 - "$1" << 'PY'
import email, re, sys
ids = email.message_from_bytes(open(sys.argv[1], "rb").read()).get_all("Message-ID") or []
assert len(ids) == 1 and re.fullmatch(r"<[!-;=?-~]+@[!-;=?-~]+>", ids[0]), ids
print(ids[0])
PY
}

# Wrong password: AUTH is refused, the mail goes all the same.
set_param nf_smtp_pwd wrong
start_smtp "$work/a"
run_daemon
ctl status 0x38
eventually 30 test -f "$work/a/1.env" || fail "no mail when the paper ran out"
ctl status 0x18
eventually 30 test -f "$work/a/2.env" || fail "no mail when the paper came back"
stop_daemon
has "$work/a/auth.log" "LOGIN printer refused" || fail "AUTH LOGIN with the wrong password: $(cat "$work/a/auth.log" 2>/dev/null)"
has "$work/a/1.env" "to ops@example.test" || fail "first mail went to $(cat "$work/a/1.env")"
has "$work/a/1.env" "^user $" || fail "a refused login counted: $(cat "$work/a/1.env")"
has "$work/a/1.env" "^from B_ro__2._OG@\[$peer_ip\]\$" || fail "sender: $(cat "$work/a/1.env")"
has "$work/a/1.env" "^helo \[192.0.2.10\]\$" || fail "EHLO with a domain unfit for it: $(cat "$work/a/1.env")"
[ -f "$work/a/3.env" ] && fail "the recipient watching paper jams got a mail"
first=$(read_mail "$work/a/1.eml") || fail "first mail does not parse"
second=$(read_mail "$work/a/2.eml") || fail "second mail does not parse"
case "$first" in "Laser 1, Printer Port: Paper empty|"*"(X) Paper empty~"*"~--~Name  : "*) ;;
  *) fail "paper-out mail: $first" ;; esac
case "$second" in "Laser 1, Printer Port: OK|"*"( ) Paper empty~"*) ;; *) fail "paper-back mail: $second" ;; esac
first_id=$(message_id "$work/a/1.eml") || fail "Message-ID of the first mail: $(grep -ai message-id "$work/a/1.eml")"
second_id=$(message_id "$work/a/2.eml") || fail "Message-ID of the second mail: $(grep -ai message-id "$work/a/2.eml")"
[ "$first_id" != "$second_id" ] || fail "two mails with one Message-ID $first_id"
echo "ok: status-change mails per recipient mask, each with its own Message-ID; a refused AUTH LOGIN still sends"

# STARTTLS with the server verified against the installed CA: the login goes.
set_param nf_smtp_pwd s3cret
set_param nf_smtp_ssl on
cp "$work/smtp.pem" "$root/etc/certs/$(openssl x509 -subject_hash -noout -in "$work/smtp.pem").0"
start_smtp "$work/b" --cert "$work/smtp.pem" --key "$work/smtp.key"
run_daemon
ctl status 0x38
eventually 30 test -f "$work/b/1.env" || fail "no mail over STARTTLS"
stop_daemon
has "$work/b/1.env" "^tls yes" || fail "mail did not go over TLS: $(cat "$work/b/1.env")"
has "$work/b/1.env" "^user printer" || fail "no login over verified TLS: $(cat "$work/b/1.env")"
echo "ok: STARTTLS to a verified server with AUTH LOGIN"

# A server that offers AUTH PLAIN alone gets the login that way.
start_smtp "$work/b2" --cert "$work/smtp.pem" --key "$work/smtp.key" --auth PLAIN
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 test -f "$work/b2/1.env" || fail "no mail to a server of AUTH PLAIN"
stop_daemon
has "$work/b2/1.env" "^user printer" || fail "no login with AUTH PLAIN: $(cat "$work/b2/auth.log" 2>/dev/null)"
echo "ok: AUTH PLAIN to a server that offers nothing else"

# A plain connection while a CA is installed: the password is withheld.
set_param nf_smtp_ssl off
start_smtp "$work/c"
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 test -f "$work/c/1.env" || fail "no mail over the plain connection"
stop_daemon
has "$work/c/1.env" "^user $" || fail "logged in without TLS: $(cat "$work/c/1.env")"
[ -s "$work/c/auth.log" ] && fail "a password went to an unverified server: $(cat "$work/c/auth.log")"
echo "ok: no password over a plain connection while a CA is installed"

# A French device: the subject's accented words arrive as encoded words
# and the body's as quoted-printable, which a mail program reads back; the
# mail is 7-bit throughout (a server without 8BITMIME takes it as it is).
# Its Message-ID, from another start, is not the first mail's either.
set_param language fr
start_smtp "$work/d"
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 test -f "$work/d/1.env" || fail "no mail from the French device"
stop_daemon
python3 - "$work/d/1.eml" << 'PY' || fail "the French mail: $(head -c 600 "$work/d/1.eml")"
import email, email.policy, sys
raw = open(sys.argv[1], "rb").read()
header = raw.split(b"\r\n\r\n")[0]
assert raw.isascii(), raw
m = email.message_from_bytes(raw, policy=email.policy.default)
assert m["Subject"] == "Laser 1, Port imprimante: Papier \u00e9puis\u00e9", m["Subject"]
assert m["Content-Transfer-Encoding"] == "quoted-printable", m["Content-Transfer-Encoding"]
assert "Papier \u00e9puis\u00e9" in m.get_content(), m.get_content()
PY
french_id=$(message_id "$work/d/1.eml") || fail "Message-ID of the French mail: $(grep -ai message-id "$work/d/1.eml")"
[ "$french_id" != "$first_id" ] || fail "a mail of another start with the Message-ID $first_id"
echo "ok: a subject beyond ASCII goes as encoded words, a body as quoted-printable"

# A server that takes the recipient to forward it (251, a positive answer)
# gets the mail.
set_param language en
set_param dns_domain lab.example.test
start_smtp "$work/e" --rcpt-reply "251 2.1.5 User not local; will forward"
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 test -f "$work/e/1.env" || fail "no mail when the server forwards the recipient: $(grep SMTP "$work/daemon.log")"
stop_daemon
has "$work/e/1.env" "^helo lab.example.test\$" || fail "EHLO without the DNS domain: $(cat "$work/e/1.env")"
echo "ok: a recipient the server forwards (251) gets the mail"

# A server that knows HELO only (500 to EHLO) gets the mail after HELO.
start_smtp "$work/f" --no-ehlo
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 test -f "$work/f/1.env" || fail "no mail to a server of HELO only: $(grep SMTP "$work/daemon.log")"
stop_daemon
echo "ok: a server of HELO only gets the mail"

# Passing failures, each once: the first connection is greeted with 421
# (the device closes at once and sends nothing more), the first RCPT of
# jams@ gets 450 and the first mail's final dot 451. Each of those mails
# waits (the status page counts them) and goes a minute later: the four
# status mails, paper out and back to both recipients, arrive once each,
# the one refused at its final dot with the Message-ID it had then.
set_param nf1_mail_mask2 3
start_smtp "$work/g" --greet-421 --rcpt-450 jams@example.test --data-451
ctl status 0x18
run_daemon
mail_status() { peer curl -s -m 20 "http://192.0.2.10/status/mail_en.html"; }
# waiting N: the status page counts N mails waiting (0: shows no count).
waiting() {
  local page
  page=$(mail_status) && grep -q "SMTP status" <<< "$page" || return 1
  if [ "$1" = 0 ]; then
    ! grep -q "Mails waiting" <<< "$page"
  else
    grep -q "<TR><TD>Mails waiting for another try<TD>$1</TR>" <<< "$page"
  fi
}
kept() { [ "$(grep -c "; kept for another try$" "$work/daemon.log")" = "$1" ]; }
ctl status 0x38
eventually 30 kept 2 || fail "the paper-out mails were not kept: $(grep SMTP "$work/daemon.log")"
ctl status 0x18
eventually 30 kept 3 || fail "the paper-back mail refused at its dot was not kept: $(grep SMTP "$work/daemon.log")"
waiting 3 || fail "the status page does not count 3 waiting mails: $(mail_status | grep -i -A3 smtp)"
eventually 150 test -f "$work/g/4.env" || fail "the kept mails did not go: $(grep SMTP "$work/daemon.log")"
eventually 30 waiting 0 || fail "mails still wait: $(mail_status | grep -i -A3 smtp)"
[ "$(grep -c "sent at try 2$" "$work/daemon.log")" = 3 ] || fail "not 3 mails sent at try 2: $(grep SMTP "$work/daemon.log")"
stop_daemon
[ -s "$work/g/after421.log" ] && fail "the device still sent after a 421: $(cat "$work/g/after421.log")"
python3 - "$work/g" << 'PY' || fail "the mails after passing failures: $(grep -h -e ^Subject -e ^To "$work"/g/*.eml)"
import email, pathlib, sys
d = pathlib.Path(sys.argv[1])
mails = [email.message_from_bytes(p.read_bytes()) for p in sorted(d.glob("*.eml")) if p.stem.isdigit()]
got = sorted((m["To"], m["Subject"].split(": ", 1)[1]) for m in mails)
want = sorted((to, s) for to in ("ops@example.test", "jams@example.test") for s in ("Paper empty", "OK"))
assert got == want, got
ids = [m["Message-ID"] for m in mails]
assert len(set(ids)) == 4, ids
refused = email.message_from_bytes((d / "refused.eml").read_bytes())
assert refused["Message-ID"] in ids, (refused["Message-ID"], ids)
PY
echo "ok: mails refused for a passing reason (421, 450, 451) go at the next try, once each"

# A 5xx is the server's last word: the mail is not kept. An address with a
# byte beyond ASCII is not one a server without SMTPUTF8 takes: the device
# does not send it.
set_param nf_mail_addr2 "jäms@example.test"
start_smtp "$work/h" --rcpt-reply "550 5.1.1 No such user"
run_daemon
ctl status 0x38
eventually 30 has "$work/daemon.log" "SMTP: mail to (invalid address) not sent: RCPT command failed" ||
  fail "the address beyond ASCII: $(grep SMTP "$work/daemon.log")"
eventually 30 has "$work/daemon.log" "SMTP: mail to ops@example.test not sent: RCPT command failed$" ||
  fail "the mail refused for good: $(grep SMTP "$work/daemon.log")"
waiting 0 || fail "a mail refused for good waits: $(mail_status | grep -i -A3 smtp)"
stop_daemon
has "$work/h/commands.log" "^RCPT TO:<ops@example.test>" || fail "no RCPT for ops: $(cat "$work/h/commands.log")"
LC_ALL=C grep -q "[^ -~]" <(tr -d '\r\n' < "$work/h/commands.log") &&
  fail "a byte beyond ASCII went to the server: $(grep -a RCPT "$work/h/commands.log")"
set_param nf_mail_addr2 jams@example.test
set_param nf1_mail_mask2 1
echo "ok: a mail refused with 5xx is not kept; an address beyond ASCII is not sent"

# A mail that fails while the device is still starting (its server's name
# does not resolve yet) leaves a trace: the mail status page shows the
# error and the mail waiting, and the log names the mail. The printer is
# out of paper as the device starts, so its mail goes out at once.
set_param language en
set_param nf_smtp_srv mail.invalid
ctl status 0x38
run_daemon
shows_error() { mail_status | grep -q "DNS request failed"; }
eventually 30 shows_error || fail "the mail status page shows no error: $(mail_status | grep -i smtp)"
waiting 1 || fail "the mail status page shows no mail waiting: $(mail_status | grep -i -A3 smtp)"
has "$work/daemon.log" "SMTP: mail to ops@example.test not sent: DNS request failed; kept for another try" ||
  fail "the failed mail left no line in the log"
stop_daemon
echo "ok: a mail that fails at the start shows on the mail status page and in the log, and waits"

# A server that scans a mail for 45 s before its 250 gets it once: the
# device waits for the final dot's reply as long as RFC 5321 says (10
# minutes), and does not take the silence for a failure.
set_param nf_smtp_srv "$peer_ip"
start_smtp "$work/i" --dot-delay 45
ctl status 0x18
run_daemon
ctl status 0x38
sent_count() { mail_status | grep -q "<TR><TD>Mails sent<TD>$1</TR>"; }
eventually 150 sent_count 1 || fail "the slowly answered mail did not count as sent: $(grep SMTP "$work/daemon.log")"
grep "kept for another try" "$work/daemon.log" && fail "a mail waiting for its 250 was given up"
stop_daemon
[ "$(ls "$work/i"/*.eml | wc -l)" = 1 ] || fail "the slowly answered mail came $(ls "$work/i"/*.eml | wc -l) times"
echo "ok: a server slow to answer the final dot gets the mail once"

# Mails waiting for another try outlive an orderly restart (as after a
# settings save): the mail refused at its dot goes after the restart, once.
start_smtp "$work/j" --data-451
ctl status 0x18
run_daemon
ctl status 0x38
eventually 30 kept 1 || fail "the mail refused at its dot was not kept: $(grep SMTP "$work/daemon.log")"
kill -INT "$daemon_pid"
status=0
wait "$daemon_pid" || status=$?
[ "$status" = 1 ] || fail "SIGINT did not restart the daemon (status $status)"
test -s "$root/var/smtp_queue" || fail "no queue file after the restart"
run_daemon
eventually 150 has "$work/daemon.log" "SMTP: mail to ops@example.test sent at try 2$" ||
  fail "the kept mail did not go after the restart: $(grep SMTP "$work/daemon.log")"
eventually 30 waiting 0 || fail "mails still wait: $(mail_status | grep -i -A3 smtp)"
stop_daemon
test -e "$root/var/smtp_queue" && fail "an empty queue left its file"
python3 - "$work/j" << 'PY' || fail "the mail kept over the restart: $(grep -h -e ^Message-ID "$work"/j/*.eml)"
import email, pathlib, sys
d = pathlib.Path(sys.argv[1])
ids = [email.message_from_bytes(p.read_bytes())["Message-ID"] for p in d.glob("*.eml") if p.stem.isdigit()]
refused = email.message_from_bytes((d / "refused.eml").read_bytes())["Message-ID"]
assert ids.count(refused) == 1, (refused, ids)
PY
echo "ok: a mail waiting for another try outlives an orderly restart and goes once"

# A mail made before the clock is set waits for it (SNTP on) and goes with
# the Date it was made at, not without one. The time server answers only
# once the mail waits.
set_param sntp on
set_param sntp_server "$peer_ip"
set_param sntp_update 64
peer python3 -c 'import os, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 123))
while True:
    d, a = s.recvfrom(512)
    if not os.path.exists(sys.argv[2]) or len(d) < 48:
        continue
    t = time.time() + 2208988800
    now = struct.pack(">II", int(t), int((t % 1) * 2**32))
    s.sendto(bytes([0x24, 2, 4, 0xEC]) + bytes(8) + b"TEST" + now + d[40:48] + now + now, a)' \
  "$peer_ip" "$work/ntp_on" &
pids+=($!)
start_smtp "$work/k"
ctl status 0x18
made=$(date +%s)
run_daemon
ctl status 0x38
eventually 30 has "$work/daemon.log" "SMTP: mail to ops@example.test waits for the time of day" ||
  fail "the mail did not wait for the clock: $(grep -e SMTP -e ntpd "$work/daemon.log")"
touch "$work/ntp_on"
synced=$(date +%s)
eventually 150 test -f "$work/k/1.eml" || fail "no mail after the clock was set: $(grep -e SMTP -e ntpd "$work/daemon.log")"
stop_daemon
python3 - "$work/k/1.eml" "$made" "$synced" << 'PY' || fail "the Date of a mail made before the clock was set: $(grep -a ^Date "$work/k/1.eml")"
import email, email.utils, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read())
dates = m.get_all("Date") or []
assert len(dates) == 1, dates
when = email.utils.parsedate_to_datetime(dates[0]).timestamp()
assert int(sys.argv[2]) - 2 <= when <= int(sys.argv[3]) + 2, (dates[0], sys.argv[2:])
PY
set_param sntp off
echo "ok: a mail made before the clock is set waits for it and goes with its Date"

