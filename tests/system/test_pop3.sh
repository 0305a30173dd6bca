#!/usr/bin/env bash
# Mail printing and mail commands through a small POP3 server and SMTP
# server of our own in the peer namespace. Mails made with Python's email
# package: a PDF attachment printed byte for byte and deleted, a quoted-
# printable text body printed, a status page asked for and answered by
# SMTP, a malformed MIME mail that prints nothing, a firmware image that is
# not signed refused, settings refused without the password line or with
# a wrong one, none of a mail with a refused value (the reply names the
# setting, never a value), and
# applied (with a restart) with it, not from a mail broken off; a wrong POP3 password leaves the
# mailbox alone and shows as the last error until a session goes well; APOP and implicit TLS log in, the status block shows the
# TLS session's cipher and protocol; a mail held back by a busy port is
# given up with a reply after a bounded number of polls; a mail that LIST
# claims at the largest size there is is still read whole; an encoded
# subject's command is read and a text in plain and HTML form printed once;
# of a hand-made MIME mail (nested parts, boundary look-alikes, 8bit,
# quoted-printable and Base64 attachments, extended names, no closing
# boundary) the attachments are printed byte for byte, nothing else;
# a huge header field and line are read in pieces, a LIST without end is
# left and the next poll goes on;
# a mail the server breaks off is aborted, kept and printed whole later;
# a server that trickles a mail is left in minutes, and its mail too is
# aborted, kept and printed whole later; a mail whose job the printer
# fails is answered as not processed, asked or not; a QUIT refused or
# dropped shows as a failed deletion, and the mail it printed is deleted
# unread by a later session; a mail the server will not hand out holds up
# none after it; a firmware update by mail is deleted
# before the device stops for the new image.
# usage: tests/system/test_pop3.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init ppop "${1:-}"
peer_ip=192.0.2.1
dev_ip=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer "PCL,PJL"
set_param ip_addr $dev_ip
set_param ip_mask 255.255.255.0
set_param nf_pop3 on
set_param nf_pop3_srv "$peer_ip"
set_param nf_pop3_user printer
set_param nf_pop3_passwd s3cret
set_param passwd devpw
"$top/sim/netns.sh" up "$ns" --root "$root" > /dev/null

pop_dir=$work/pop
smtp_dir=$work/smtp
box=$pop_dir/mail
mkdir -p "$box" "$smtp_dir"
peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --dir "$smtp_dir" > "$work/smtp.log" 2>&1 &
pids+=($!)
# start_pop3 [options]: the POP3 server on the mailbox (again).
start_pop3() {
  if [ -s "$pop_dir/ready" ]; then
    local old
    old=$(cat "$pop_dir/ready")
    kill "$old"
    eventually 30 sh -c "! kill -0 $old 2> /dev/null" || fail "POP3 server did not stop"
  fi
  rm -f "$pop_dir/ready"
  peer python3 "$top/tests/system/pop3_peer.py" --addr "$peer_ip" --dir "$pop_dir" --user printer "$@" \
    > "$work/pop3.out" 2>&1 &
  pids+=($!)
  eventually 30 test -s "$pop_dir/ready" || fail "POP3 server did not start: $(cat "$work/pop3.out")"
}
run_daemon() {
  start_daemon
  eventually 30 listening 80 || fail "daemon did not start"
}
stop_daemon() {
  kill -KILL "$daemon_pid" 2> /dev/null || true
  wait "$daemon_pid" 2> /dev/null || true
  daemon_pid=
}
# poll_until SECONDS COMMAND...: ask the device to poll now until the command holds.
poll_until() {
  local tries=$(($1 * 4)); shift
  for _ in $(seq "$tries"); do
    peer curl -s -m 2 -o /dev/null "http://$dev_ip/cgibin/pop3now" || true
    sleep 0.25
    "$@" && return 0
  done
  return 1
}
box_empty() { [ -z "$(ls -A "$box")" ]; }
# make_mails DIR NAME SUBJECT KIND ARG ...: mails made with Python's email
# package (one interpreter for all: it is slow to start).
make_mails() {
  mkdir -p "$1"
  python3 - "$@" << 'PY'
import email.message, email.policy, sys
out, rows = sys.argv[1], sys.argv[2:]
for name, subject, kind, arg in zip(*[iter(rows)] * 4):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Alice Example <alice@example.test>"
    m["To"] = "printer@example.test"
    # A subject given encoded is written as it is: whole, as most mail
    # programs encode a subject with a word that is not ASCII.
    m["Subject"] = "X" if subject.startswith("=?") else subject
    m["Date"] = "Mon, 14 Dec 2026 10:00:00 +0000"
    if kind == "pdf":
        m.set_content("see the attachment\n")
        m.add_attachment(open(arg, "rb").read(), maintype="application", subtype="pdf", filename="report.pdf")
    elif kind == "firmware":
        m.set_content("password: devpw\n")
        m.add_attachment(open(arg, "rb").read(), maintype="application", subtype="octet-stream", filename="fw.bin")
    elif kind == "html":
        m.set_content(arg)
        m.add_alternative(f"<p>{arg}</p>\n", subtype="html")
    else:
        m.set_content(arg, cte="quoted-printable" if kind == "qp" else None)
    raw = m.as_bytes()
    if subject.startswith("=?"):
        raw = raw.replace(b"Subject: X\r\n", b"Subject: " + subject.encode() + b"\r\n", 1)
    if kind == "broken":  # a multipart whose boundary is never declared
        raw = (b"From: alice@example.test\r\nSubject: " + subject.encode() + b"\r\n"
               b"Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: application/pdf\r\n"
               b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--x--\r\n")
    open(f"{out}/{name}", "wb").write(raw)
PY
}
# post NAME: a prepared mail into the mailbox.
post() { mv "$work/mails/$1" "$box/$1"; }
# reply_has SUBJECT TEXT: a reply to alice with that subject holds the text
# (the replies are plain 8-bit mails).
reply_has() {
  local f
  for f in $(grep -l -x -F "Subject: Re: $1"$'\r' "$smtp_dir"/*.eml 2> /dev/null); do
    grep -q -x -F $'To: alice@example.test\r' "$f" && grep -q -F -- "$2" "$f" && return 0
  done
  return 1
}

head -c 3000 /dev/urandom > "$work/rand"
{ printf '%%PDF-1.4\n'; cat "$work/rand"; printf '\n%%%%EOF\n'; } > "$work/report.pdf"
make_mails "$work/mails" 1 "cmd: print attachment" pdf "$work/report.pdf" \
  2 "cmd: ack get statuspage" text "status please" \
  3 "cmd: ack print attachment" broken "" \
  4 "cmd: set parameters" text "sys_contact = mallory" \
  5 "cmd: print lp1 a note" qp $'Caf\xc3\xa9 = ok\n.dot line\n' \
  6 "cmd: set parameters" text $'password: devpw\nsys_contact = Ops Desk\n.\nnf_pop3 = off' \
  7 "cmd: ack get pagecounter" text "count" \
  8 "cmd: print" text "over TLS" \
  9 "cmd: update ps" firmware "$work/rand" \
  10 "cmd: ack print lp1 held back" text "never printed" \
  11 "cmd: ack set parameters" text $'password: devpw\nsys_contact = Refused Desk\njob_rcvtmout = 99999\n' \
  12 "cmd: set parameters" text $'password: wrongpw\nsys_contact = Wrong Desk\n'
for n in 1 2 3 4 5 9 11 12; do post $n; done
start_pop3 --password s3cret
run_daemon
poll_until 30 box_empty || fail "mailbox not emptied: $(ls "$box"); $(tail -5 "$pop_dir/pop3.log")"
has "$pop_dir/pop3.log" "login printer ok" || fail "no USER/PASS login"
has "$pop_dir/pop3.log" "PASS \*\*\*" || fail "no PASS"
eventually 30 reply_has "cmd: ack get statuspage" "Status Page" || fail "no status page reply"
eventually 30 reply_has "cmd: set parameters" "required password string" || fail "no password reply"
eventually 30 reply_has "cmd: ack print attachment" "could not be successfully processed" ||
  fail "no reply to the malformed mail"
{ cat "$work/report.pdf"; printf 'Caf\xc3\xa9 = ok\r\n.dot line\r\n\f'; } > "$work/want.prn"
printed_is 0 "$work/want.prn" || fail "printed: $(od -c "$capture" | tail -5)"
eventually 30 reply_has "cmd: update ps" "incompatible/wrong firmware id" || fail "an unsigned image by mail"
has_job "EMail" || fail "no mail job in the history: $(job_list)"
peer curl -s -m 30 "http://$dev_ip/status/mail.html" > "$work/status.html"
has "$work/status.html" "<TR><TD>Mails fetched<TD>8</TR>" || fail "mail status block: $(grep TD "$work/status.html")"
has "$work/status.html" "<TR><TD>POP3 status<TD>Working</TR>" || fail "mail status block: $(grep TD "$work/status.html")"
# The error row after sessions that all went well.
no_error_row=$(grep "<TR><TD>Last POP3 error<TD>" "$work/status.html") || fail "no POP3 error row: $(grep TD "$work/status.html")"
[ "$("$build/paramtool" -r "$root" get sys_contact)" != mallory ] || fail "a setting changed without the password"
# A settings mail with a refused value changes nothing and is answered
# naming the refused setting; a wrong password changes nothing either. No
# reply repeats a password or a value.
eventually 30 reply_has "cmd: ack set parameters" "could not be successfully processed" ||
  fail "no failure reply to a refused value: $(cat "$smtp_dir"/*.eml | grep -v '^[A-Z][a-z-]*:' | head -20)"
reply_has "cmd: ack set parameters" "job_rcvtmout" || fail "the reply does not name the refused setting"
[ "$(grep -l -F "required password string" "$smtp_dir"/*.eml | wc -l)" -ge 2 ] || fail "no reply to the wrong password"
for secret in devpw wrongpw 99999 "Refused Desk" "Wrong Desk"; do
  grep -q -F -- "$secret" "$smtp_dir"/*.eml && fail "a reply repeats \"$secret\""
done
kill -0 "$daemon_pid" || fail "a settings mail with a refused value or a wrong password restarted the device"
for value in "Refused Desk" "Wrong Desk"; do
  [ "$("$build/paramtool" -r "$root" get sys_contact)" != "$value" ] || fail "sys_contact set to $value"
done
echo "ok: a settings mail with a refused value or a wrong password changes nothing; the reply names the setting, no value"
echo "ok: an attachment and a text body printed byte for byte, a status page answered, a malformed mail printed nothing; an image that is no signed firmware refused; the status block counts them"

# Broken off before its end: nothing of it applied (a part of a set of
# settings may leave the device unreachable), the polls go on.
start_pop3 --password s3cret --cut-after $'sys_contact = Ops Desk\r\n'
post 6
cut_twice() { [ "$(grep -c '^cut$' "$pop_dir/pop3.log")" -ge 2 ]; }
poll_until 20 cut_twice || fail "a settings mail broken off ended the polls: $(tail -5 "$pop_dir/pop3.log")"
[ "$("$build/paramtool" -r "$root" get sys_contact)" != "Ops Desk" ] || fail "a mail broken off was applied"
start_pop3 --password s3cret
poll_until 20 box_empty || fail "settings mail not taken"
eventually 30 sh -c "! kill -0 $daemon_pid 2> /dev/null" || fail "no restart after the settings changed"
daemon_pid=
stored_is "$root" sys_contact "Ops Desk" || fail "setting not applied"
stored_is "$root" nf_pop3 on || fail "a line after the end mark was applied"
echo "ok: settings by mail with the device password, then a restart; none from a mail broken off"

# A wrong POP3 password: refused, the mail stays, and the status shows why
# until a session goes well.
error_row() { peer curl -s -m 5 "http://$dev_ip/status/mail.html" | grep "<TR><TD>Last POP3 error<TD>"; }
error_row_is() { [ "$(error_row)" = "$1" ]; }
error_row_not() { local row; row=$(error_row) && [ "$row" != "$1" ]; }
post 7
start_pop3 --password other
run_daemon
poll_until 20 has "$pop_dir/pop3.log" "login printer refused" || fail "no refused login"
[ -f "$box/7" ] || fail "a mail went without a login"
eventually 30 error_row_not "$no_error_row" || fail "no error shown after the refused login: $(error_row)"
refused_row=$(error_row)
mv "$box/7" "$work/mails/7"
: > "$pop_dir/pop3.log"
start_pop3 --password s3cret
poll_until 30 has "$pop_dir/pop3.log" "login printer ok" || fail "no login after the refusal: $(cat "$pop_dir/pop3.log")"
eventually 30 error_row_is "$no_error_row" || fail "a session that went well left the error: $(error_row) (was $refused_row)"
echo "ok: a refused login leaves the mailbox alone and shows as the last error until a session goes well"

# A server that answers QUIT with -ERR, or drops the connection at QUIT,
# has removed nothing: the mail is still there and the status says the
# deletion failed. The mail was printed: later sessions know it by its
# unique id and delete it unread, so it is printed once.
make_mails "$work/mails" 15 "cmd: print lp1" text "printed once"
printf 'printed once\r\n\f' > "$work/once.prn"
deletion_failed() { error_row_is "<TR><TD>Last POP3 error<TD>DEL command failed</TR>"; }
quit_failed_twice() { [ "$(grep -c '^QUIT$' "$pop_dir/pop3.log")" -ge 2 ] && deletion_failed; }
for quit in --quit-fails --quit-drops; do
  eventually 30 error_row_is "$no_error_row" || fail "an error left from before: $(error_row)"
  : > "$pop_dir/pop3.log"
  start_pop3 --password s3cret $quit
  offset=$(size_of "$capture")
  cp "$work/mails/15" "$box/15"
  poll_until 30 quit_failed_twice || fail "sessions whose QUIT failed ($quit) show: $(error_row); $(cat "$pop_dir/pop3.log")"
  [ -f "$box/15" ] || fail "the mail is gone although QUIT failed ($quit)"
  has "$pop_dir/pop3.log" "^DELE 1$" || fail "the mail was not marked for deletion ($quit): $(cat "$pop_dir/pop3.log")"
  start_pop3 --password s3cret
  poll_until 20 box_empty || fail "the mail printed before was not deleted ($quit): $(cat "$pop_dir/pop3.log")"
  [ "$(grep -c '^RETR 1$' "$pop_dir/pop3.log")" = 1 ] || fail "the mail was read again ($quit): $(cat "$pop_dir/pop3.log")"
  printed_is "$offset" "$work/once.prn" || fail "printed ($quit): $(printed_since "$offset" | od -c | head)"
done
echo "ok: a session whose QUIT fails shows the deletion failed; the mail it printed is deleted unread later, printed once"

# A mail the server will not hand out (-ERR to RETR) stays, and the mail
# after it is still printed; the status says the RETR failed.
make_mails "$work/mails" 18 "Re: unreadable" text "never read" 19 "cmd: print" text "after the unreadable one"
start_pop3 --password s3cret --retr-refused 18
offset=$(size_of "$capture")
post 18
post 19
poll_until 20 test ! -f "$box/19" || fail "the mail after one the server would not hand out was not taken: $(cat "$pop_dir/pop3.log")"
printf 'after the unreadable one\r\n\f' > "$work/after.prn"
printed_is "$offset" "$work/after.prn" || fail "printed: $(printed_since "$offset" | od -c | head)"
[ -f "$box/18" ] || fail "the mail the server would not hand out is gone"
eventually 30 error_row_is "<TR><TD>Last POP3 error<TD>RETR command failed</TR>" || fail "a RETR refused shows: $(error_row)"
rm "$box/18"
stop_daemon
start_pop3 --password s3cret
post 7
echo "ok: a mail the server will not hand out stays and holds up none after it"

# APOP: the digest, never the password.
set_param nf_pop3_secure 1
: > "$pop_dir/pop3.log"
start_pop3 --password s3cret --apop
run_daemon
poll_until 20 box_empty || fail "APOP session did not take the mail: $(cat "$pop_dir/pop3.log")"
has "$pop_dir/pop3.log" "login printer ok" || fail "APOP login"
has "$pop_dir/pop3.log" "PASS" && fail "a password went with APOP"
eventually 30 reply_has "cmd: ack get pagecounter" "Pagecounter" || fail "no page counter reply"
stop_daemon
echo "ok: APOP login"

# Implicit TLS on its own port.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$peer_ip" -keyout "$work/pop.key" -out "$work/pop.pem" \
  2> /dev/null
set_param nf_pop3_secure 2
set_param nf_pop3_port 995
: > "$pop_dir/pop3.log"
post 8
offset=$(size_of "$capture")
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key"
run_daemon
poll_until 20 box_empty || fail "TLS session did not take the mail: $(cat "$pop_dir/pop3.log")"
printf 'over TLS\r\n\f' > "$work/tls.prn"
printed_is "$offset" "$work/tls.prn" || fail "printed over TLS: $(printed_since "$offset" | od -c | head)"
peer curl -s -m 30 "http://$dev_ip/status/mail.html" > "$work/status.html"
grep -q -E '^<TR><TD>POP3 SSL/TLS information<TD>[A-Z0-9_-]+ TLSv1\.[23]</TR>$' "$work/status.html" ||
  fail "no TLS row in the mail status block: $(grep TD "$work/status.html")"
has "$work/status.html" "SMTP SSL /TLS information" && fail "an SMTP TLS row without an SMTP TLS session"
echo "ok: implicit TLS, its cipher and protocol in the mail status block"

# A server that lists a mail at the largest size there is: the mail is
# still read whole, printed and deleted.
make_mails "$work/mails" 11 "cmd: print" text "$(printf 'line %04d of a long mail\n' $(seq 400))"
offset=$(size_of "$capture")
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key" --list-size 9223372036854775807
post 11
poll_until 20 box_empty || fail "a mail listed at the largest size was not taken: $(tail -5 "$pop_dir/pop3.log")"
{ printf 'line %04d of a long mail\r\n' $(seq 400); printf '\f'; } > "$work/big.prn"
printed_is "$offset" "$work/big.prn" || fail "printed: $(printed_since "$offset" | tail -c 200 | od -c | tail -3)"
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key"
echo "ok: a mail listed at the largest size is read whole"

# A mail from a mail program: its subject encoded whole, its text in two
# forms (plain and HTML). The command is read and the text printed once.
make_mails "$work/mails" 12 "=?UTF-8?Q?cmd:_print_lp1_f=C3=BCr_M=C3=BCller?=" html "plain text"
offset=$(size_of "$capture")
post 12
poll_until 20 box_empty || fail "the mail with an encoded subject was not taken"
printf 'plain text\r\n\f' > "$work/alt.prn"
printed_is "$offset" "$work/alt.prn" || fail "printed: $(printed_since "$offset" | od -c | head)"
echo "ok: an encoded subject's command is read; of a text in plain and HTML form the plain text is printed"

# A mail built by hand as mail programs and servers write them: nested
# multiparts whose inner boundary has the outer one as its prefix, lines
# that begin like a boundary, an 8bit attachment whose line ends are its
# own, a quoted-printable one with soft breaks and an escape at a line end,
# Base64 broken at odd places, names in the extended form and in encoded
# words, a part without a type, no closing boundary. The attachments are
# printed byte for byte, nothing else.
printf '%s\r\n' "From: Alice Example <alice@example.test>" "Subject: cmd: print attachment" \
  "Content-Type: multipart/mixed; boundary=\"b\"" "" "preamble" \
  "--b" "Content-Type: multipart/alternative; boundary=b2" "" \
  "--b2" "Content-Type: text/plain" "" "see the attachments" \
  "--b2" "Content-Type: text/html" "" "<p>see the attachments</p>" "--b2--" \
  "--b" "Content-Type: application/octet-stream" \
  "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.prn" "Content-Transfer-Encoding: 8bit" "" \
  $'caf\xc3\xa9 line 1' "--bx not a boundary" ".dot line" "" \
  "--b" "Content-Type: application/postscript" "Content-Transfer-Encoding: quoted-printable" "" \
  "%!PS=0D=0A(soft=" " break) show=41" "showpage=" \
  "--b" "" "untyped text, not printed" \
  "--b" "Content-Type: application/pdf; name=\"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\"" \
  "Content-Transfer-Encoding: base64" "" "JV" "BERi0x" "LjQK" "AP8" "=" > "$work/mails/20"
printf 'caf\xc3\xa9 line 1\r\n--bx not a boundary\r\n.dot line\r\n%%!PS\r\n(soft break) showA\r\nshowpage%%PDF-1.4\n\0\377' \
  > "$work/mime.prn"
offset=$(size_of "$capture")
post 20
poll_until 20 box_empty || fail "the hand-made MIME mail was not taken"
printed_is "$offset" "$work/mime.prn" || fail "printed: $(printed_since "$offset" | od -c | head -20)"
has_job $'r\xc3\xa9sum\xc3\xa9.prn' || fail "the job is not named by the extended file name: $(job_list | tail -3)"
echo "ok: the attachments of a hand-made MIME mail printed byte for byte, nothing else"

# Limits: a header field of 300 KB and a body line of 1 MB are read in
# bounded pieces, the line printed whole; a server whose LIST never ends
# is left after a bounded read (the status says LIST failed), and the next
# poll takes the mail.
python3 - "$work/mails/21" "$work/long.prn" << 'PY'
import sys
line = b"".join(b"%07d " % i for i in range(131072))
open(sys.argv[1], "wb").write(b"From: alice@example.test\r\nSubject: cmd: print lp1\r\nX-Long: " + b"h" * 300000 +
                              b"\r\n\r\n" + line + b"\r\n")
open(sys.argv[2], "wb").write(line + b"\r\n\f")
PY
list_failed() { error_row_is "<TR><TD>Last POP3 error<TD>LIST command failed</TR>"; }
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key" --endless-list
post 21
poll_until 60 list_failed || fail "a LIST without end shows: $(error_row)"
kill -0 "$daemon_pid" || fail "the daemon ended on a LIST without end"
offset=$(size_of "$capture")
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key"
poll_until 60 box_empty || fail "the poll after a LIST without end did not take the mail"
printed_is "$offset" "$work/long.prn" || fail "printed: $(printed_since "$offset" | head -c 100 | od -c | head -3)"
echo "ok: a huge header and a huge line read in bounded pieces; a LIST without end left, the next poll goes on"

# printed_whole_last OFFSET FILE LAST: since offset the printer took FILE
# last, and the text LAST (its last line) nowhere before it. A poll asked
# for while a session ran follows it at once: a mail given up may have
# been taken, and given up, more than once before it comes whole, and
# what came of it each time is not judged.
printed_ends_with() { printed_since "$1" | tail -c "$(size_of "$2")" | cmp -s - "$2"; }
printed_whole_last() {
  eventually 30 printed_ends_with "$1" "$2" && [ "$(printed_since "$1" | grep -c -a -F -- "$3")" = 1 ]
}

# A server that breaks off in the middle of a mail: what was printed of it
# is listed aborted, the mail stays and is printed whole at the next poll.
make_mails "$work/mails" 13 "cmd: print lp1" text "$(printf 'cut line %04d\n' $(seq 200))"
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key" --cut-after "cut line 0100"
offset=$(size_of "$capture")
post 13
poll_until 20 has "$pop_dir/pop3.log" "^cut" || fail "no mail broken off: $(tail -5 "$pop_dir/pop3.log")"
eventually 30 has_job "aborted; EMail" || fail "a mail broken off is not listed aborted: $(job_list | tail -3)"
[ -f "$box/13" ] || fail "a mail broken off was deleted"
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key"
poll_until 20 box_empty || fail "the mail broken off was not taken again"
{ printf 'cut line %04d\r\n' $(seq 200); printf '\f'; } > "$work/cut.prn"
printed_whole_last "$offset" "$work/cut.prn" "cut line 0200" ||
  fail "printed: $(printed_since "$offset" | tail -c 100 | od -c | tail -3)"
reply_has "cmd: print lp1" "could not be successfully processed" && fail "the mail kept for the next poll was answered as failed"
echo "ok: a mail broken off by the server is aborted, kept and printed whole at the next poll"

# A server that trickles a mail, a byte every 5 s (each well within the
# minute one read may wait; the rest would take hours), holds neither the
# mail task nor the printer for good: the device leaves it within minutes
# and says so, the job is aborted, the session deletes nothing, and the
# mail, sent whole at a later poll, is printed whole after what came of
# it before.
aborted_count() { job_list | grep -c "aborted; EMail" || true; }
more_aborted_than() { [ "$(aborted_count)" -gt "$1" ]; }
make_mails "$work/mails" 22 "cmd: print lp1" text "$(printf 'slow line %04d\n' $(seq 200))"
{ printf 'slow line %04d\r\n' $(seq 200); printf '\f'; } > "$work/slow.prn"
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key" --trickle-after "slow line 0100"
: > "$pop_dir/pop3.log"
aborted=$(aborted_count)
offset=$(size_of "$capture")
post 22
poll_until 20 has "$pop_dir/pop3.log" "^trickle$" || fail "no mail trickled: $(tail -5 "$pop_dir/pop3.log")"
eventually 600 has "$pop_dir/pop3.log" "^trickle left$" || fail "a trickled mail still holds the mail task"
eventually 30 has "$work/daemon.log" "^POP3: server $peer_ip too slow, " || fail "no log line: $(tail -3 "$work/daemon.log")"
eventually 60 more_aborted_than "$aborted" || fail "the trickled mail's job is not listed aborted: $(job_list | tail -3)"
poll_until 60 box_empty || fail "the trickled mail was not taken again: $(tail -5 "$pop_dir/pop3.log")"
taken=$(grep -E '^(RETR 1|DELE 1|trickle left)$' "$pop_dir/pop3.log" | tr '\n' ' ')
[ "$taken" = "RETR 1 trickle left RETR 1 DELE 1 " ] || fail "the trickled mail was taken as: $taken"
printed_whole_last "$offset" "$work/slow.prn" "slow line 0200" ||
  fail "printed: $(printed_since "$offset" | tail -c 100 | od -c | tail -3)"
reply_has "cmd: print lp1" "could not be successfully processed" && fail "the trickled mail kept was answered as failed"
start_pop3 --password s3cret --port 995 --cert "$work/pop.pem" --key "$work/pop.key"
echo "ok: a server that trickles a mail is left in minutes; the mail is aborted, kept and printed whole later"

# A mail for a busy port stays in the mailbox, but only for a bounded
# number of polls: then it goes, with a reply.
hold_port "$dev_ip" "$capture"
: > "$pop_dir/pop3.log"
post 10
poll_until 30 box_empty || fail "a mail for a busy port was kept for good"
[ "$(grep -c '^RETR 1$' "$pop_dir/pop3.log")" -ge 10 ] || fail "the mail was not kept while the port was busy: $(cat "$pop_dir/pop3.log")"
eventually 30 reply_has "cmd: ack print lp1 held back" "could not be successfully processed" ||
  fail "no reply to the mail given up"
release_port
has "$capture" "never printed" && fail "the mail given up was printed"
echo "ok: a mail held back by a busy port is given up with a reply after its polls"

# A printer that takes none of a mail's data (its endpoint stalls for
# good): the job fails, and the sender who asked hears that it failed.
# One who did not ask ("ack") hears it all the same.
make_mails "$work/mails" 14 "cmd: ack print lp1 to a stalled printer" text "lost at the printer" \
  16 "cmd: print lp1 to a stalled printer unasked" text "lost unasked"
"$build/printersim" ctl "$work/sim/ctl" stall 1000 > /dev/null || fail "printer control stall"
for n in 14 16; do
  subject=$(sed -n 's/^Subject: \(.*\)\r$/\1/p' "$work/mails/$n")
  aborted=$(aborted_count)
  post $n
  poll_until 60 box_empty || fail "the mail for the stalled printer was not taken: $subject"
  eventually 60 more_aborted_than "$aborted" ||
    fail "the job of \"$subject\" is not listed aborted: $(job_list | tail -3)"
  eventually 30 reply_has "$subject" "could not be successfully processed" ||
    fail "the sender of \"$subject\" was not told that the mail did not print"
done
echo "ok: a mail whose job the printer failed is answered as not processed, asked or not"

# A firmware update by mail while the mail server answers slowly: the
# device stops for the new image only after the mail was deleted (its
# reply waits for the end of the session), so the update is not taken
# again at the next start.
stop_daemon
head -c 100000 /dev/urandom > "$work/body.bin"
PLATFORM_ROOT=$root "$build/fwimage" -k "$root/.signing/fw_sign.pem" -V 10.9.0 "$work/body.bin" "$work/fw.img" ||
  fail "fwimage"
make_mails "$work/mails" 17 "cmd: update ps" firmware "$work/fw.img"
mkdir -p "$work/slow"
peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --port 2525 --dir "$work/slow" --delay 30 \
  > "$work/slow.log" 2>&1 &
pids+=($!)
eventually 30 test -s "$work/slow/ready" || fail "slow SMTP server did not start: $(cat "$work/slow.log")"
set_param nf_smtp_port 2525
: > "$pop_dir/pop3.log"
post 17
run_daemon
poll_until 60 sh -c "! kill -0 $daemon_pid 2> /dev/null" || fail "the device did not stop for the new image"
wait "$daemon_pid" 2> /dev/null || true
daemon_pid=
tail -c +5 "$root/dev/mtdblock1" | cmp -s - <(head -c $((128 + 100000)) "$work/fw.img") ||
  fail "the partition does not hold the image"
[ -f "$box/17" ] && fail "the update mail stayed on the server: $(cat "$pop_dir/pop3.log")"
echo "ok: a firmware update by mail is deleted before the device stops for the new image"
