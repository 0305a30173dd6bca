#!/usr/bin/env bash
# The IPP server against real clients in the namespace test bed: printing
# with Content-Length and chunked bodies lands byte for byte in the printer
# capture, and a body cut short is aborted; printer attributes, Get-Jobs, Get-Job-Attributes (completed),
# Cancel-Job refused to a stranger; a document format gets the same answer
# from Get-Printer-Attributes and Validate-Job; IPP in TLS on port 631,
# after an Upgrade, and through the web server; targets resolved alike on a
# plain connection and after an Upgrade (404 for one the server lacks); requests stalled in the IPP
# message keep no other host waiting; a GET gets the HTML answer;
# malformed and refused requests get the status the standard names, with
# their request-id, and leave the daemon running. Subscriptions: a
# printer subscription mails paper empty and back to our SMTP peer (its user
# data as Reply-to), a job subscription made with Print-Job mails the job's
# end and goes; list, renew, cancel, the owner rule, refused recipients, a
# pull method refused, user data past 63 octets refused, values of the
# wrong kind reported unsupported by name, and the caps: per request, per
# host and in all. A job held at the printer: a job subscription made with
# Create-Job-Subscriptions mails its end, a stranger may not cancel it, its
# owner may; nor may its user name from another host.
# A job sent over IPv6 is canceled by its sender over IPv6. With a password
# set, another host's job asks for the administrator's credentials (426 over
# plain HTTP, 401 over TLS) and ipptool with them in an ipps URI cancels it.
# ipptool runs the stock conformance files and this server's own
# (tests/system/ipp), with jobs from the raw port and LPD in the table, whose
# job-uri leads back to them; job groups carry no charset or language;
# each printer finds its own subscriptions only; a
# request-id of 0 is refused. job-state-reasons follow each job's state:
# none while it waits, job-outgoing while it prints, then completed,
# aborted, or canceled by its sender or by the administrator; a job on a
# stopped printer is processing-stopped with printer-stopped, and its
# subscriber hears it stop and go on; Get-Subscriptions lists the
# printer's subscriptions, or with notify-job-id the job's. Each printer has its own URIs under IPP/2.0,
# whose job URIs lead back to the job; each printer lists and finds its
# own jobs only; no attribute comes twice in a group. Last, with a PJL parser on the port, a cover opened and closed
# shows and mails (user data adds no header line), and printer-state and
# printer-state-reasons follow the PJL status and the status byte: every
# condition listed, stopped while any stops printing.
# usage: tests/system/test_ipp.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psipp "${1:-}" curl python3 ipptool nc rlpr
dev=192.0.2.20
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
client() { peer python3 "$top/tests/system/ipp_client.py" "$@"; }
uri=ipp://$dev/ipp/lp1
peer_ip=192.0.2.1

start_printer PJL,PCL,POSTSCRIPT
set_param nf_smtp_srv "$peer_ip"
device_up
mkdir "$work/mail"
peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --dir "$work/mail" > "$work/smtp.log" 2>&1 &
pids+=($!)
eventually 30 test -s "$work/mail/ready" || fail "SMTP peer did not start: $(cat "$work/smtp.log")"
start_daemon
eventually 30 listening 631 || fail "IPP port 631 not listening"
echo "ok: port 631 listens"

# Printing: Content-Length, then chunked.
head -c 150000 /dev/urandom > "$work/doc1"
before=$(size_of "$capture")
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann job-name=one \
  --file "$work/doc1" > "$work/print1" || fail "print-job"
has "$work/print1" "status=0x0000" || fail "print-job answer: $(cat "$work/print1")"
printed_is "$before" "$work/doc1" || fail "the printer did not get the document byte for byte"
head -c 70000 /dev/urandom > "$work/doc2"
before=$(size_of "$capture")
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann --file "$work/doc2" --chunked \
  > "$work/print2" || fail "chunked print-job"
has "$work/print2" "status=0x0000" || fail "chunked print-job answer: $(cat "$work/print2")"
printed_is "$before" "$work/doc2" || fail "the chunked document did not arrive byte for byte"
echo "ok: Print-Job with Content-Length and chunked bodies prints byte for byte"

# Names from the client are shown as UTF-8 text: well-formed characters
# kept, a stray byte as '?', a control character as a blank, and a cut
# that would split a character drops it whole.
long_user=$(printf 'u%.0s' {1..30})$'\xc3\x9c'
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name="$long_user" \
  job-name=$'\xc3\x9cber\x01sicht\xdc.txt' --file "$work/doc2" > "$work/odd-names" || fail "print-job with odd names"
odd_job=$(sed -n 's/^job-id=//p' "$work/odd-names" | head -n 1)
[ -n "$odd_job" ] || fail "print-job with odd names: $(cat "$work/odd-names")"
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$odd_job" requested-attributes=job-name \
  requested-attributes=job-originating-user-name > "$work/odd-attributes"
has "$work/odd-attributes" "^job-name=Über sicht?\.txt$" &&
  has "$work/odd-attributes" "^job-originating-user-name=${long_user:0:30}$" ||
  fail "odd names as IPP shows them: $(cat "$work/odd-attributes")"
# A name longer than the server keeps is cut before a character the cut
# would split, not into a stray byte.
long_name=$(printf 'n%.0s' {1..126})$'\xc3\x9c'tail
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann job-name="$long_name" \
  --file "$work/doc2" > "$work/long-name" || fail "print-job with a long name"
long_job=$(sed -n 's/^job-id=//p' "$work/long-name" | head -n 1)
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$long_job" requested-attributes=job-name \
  > "$work/long-attributes"
has "$work/long-attributes" "^job-name=${long_name:0:126}$" || fail "a long name cut: $(cat "$work/long-attributes")"
echo "ok: a job's name and user are shown as UTF-8, whole characters only"

# A document cut short (the client closed before its Content-Length, or
# before the last chunk) is aborted, not completed, and its sender told.
for mode in length chunked; do
  cut=(--cut)
  [ "$mode" = chunked ] && cut+=(--chunked)
  client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann job-name="cut-$mode" \
    --file "$work/doc2" "${cut[@]}" > "$work/cut" || fail "print-job cut short ($mode)"
  has "$work/cut" "status=0x0508" || fail "a $mode body cut short answered: $(cat "$work/cut")"
  eventually 30 has_job "aborted; IPP; cut-$mode" || fail "the $mode job cut short is not aborted: $(job_list)"
done
echo "ok: a Print-Job whose body ends short is aborted and answered server-error-job-canceled"

job=$(sed -n 's/^job-id=//p' "$work/print1")
eventually 30 has_job "completed; IPP" || fail "no completed IPP job: $(job_list)"
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$job" > "$work/attrs" || fail "get-job-attributes"
has "$work/attrs" "job-state=9" || fail "job $job not completed: $(cat "$work/attrs")"
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed > "$work/jobs" || fail "get-jobs"
has "$work/jobs" "job-id=$job" || fail "get-jobs lists no job $job: $(cat "$work/jobs")"
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" job-id="$job" requesting-user-name=eve > "$work/cancel"
has "$work/cancel" "status=0x0404" || fail "cancel of a completed job: $(cat "$work/cancel")"
# which-jobs other than the two lists kept is refused and named with its
# value, not answered with the not-completed list.
for which in all fetchable; do
  client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=$which > "$work/which"
  has "$work/which" "status=0x040b" && has "$work/which" "^which-jobs=$which$" ||
    fail "which-jobs $which: $(cat "$work/which")"
done
echo "ok: Get-Job-Attributes shows state 9, Get-Jobs lists it, refuses which-jobs it lacks; a finished job cannot be canceled"

# job-state-reasons follows each finished job's state: the printed jobs
# and the two cut short, as Get-Jobs lists them (state:reasons a job).
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed requested-attributes=job-state \
  requested-attributes=job-state-reasons > "$work/reasons" || fail "get-jobs of the reasons"
awk -F= '$1 == "job-state" { state = $2 } $1 == "job-state-reasons" { print state ":" $2 }' "$work/reasons" |
  sort -u > "$work/pairs"
printf '8:aborted-by-system\n9:job-completed-successfully\n' | cmp -s - "$work/pairs" ||
  fail "job-state-reasons of finished jobs: $(tr '\n' ' ' < "$work/pairs")"
echo "ok: finished jobs say job-completed-successfully or aborted-by-system, as their state"

client "http://$dev:631/ipp/lp1" 11 printer-uri="$uri" > "$work/printer" || fail "get-printer-attributes"
for want in "status=0x0000" "printer-state=3" "printer-make-and-model=Simulated Laser 1" \
  "printer-is-accepting-jobs=true" "document-format-supported=application/postscript"; do
  has "$work/printer" "$want" || fail "printer attributes lack $want: $(cat "$work/printer")"
done
echo "ok: Get-Printer-Attributes"

# Each printer's URIs by version: IPP/1.0 and 1.1 as before, IPP/2.0 the
# printer's own ipps:// and ipp:// with the port; ipp/print is the first
# printer.
while read -r version target want; do
  client "http://$dev:631/$target" 11 printer-uri="ipp://$dev/$target" requested-attributes=printer-uri-supported \
    --version "$version" > "$work/uris" || fail "printer-uri-supported of $target over $version"
  got=$(sed -n 's/^printer-uri-supported=//p' "$work/uris" | paste -s -d ' ')
  [ "$got" = "$want" ] || fail "$target over IPP/$version: printer-uri-supported $got, not $want"
done << EOF
1.0 ipp/lp3 http://$dev:631/ipp/lp3 http://$dev:631/ipp/lp3
1.1 ipp/lp3 ipp://$dev/ipp/lp3 ipp://$dev/ipp/lp3
2.0 ipp/lp3 ipps://$dev:631/ipp/lp3 ipp://$dev:631/ipp/lp3
2.0 ipp/lp8 ipps://$dev:631/ipp/lp8 ipp://$dev:631/ipp/lp8
2.0 ipp/lp1 ipps://$dev:631/ipp/lp1 ipp://$dev:631/ipp/lp1
2.0 ipp/print ipps://$dev:631/ipp/lp1 ipp://$dev:631/ipp/lp1
1.1 ipp/print ipp://$dev/ipp/lp1 ipp://$dev/ipp/lp1
EOF
echo "ok: printer-uri-supported by version and printer: each printer its own URIs under IPP/2.0"

# The printer takes PostScript but not PDF: Print-Job's check is Validate-Job's.
for case in application/pdf:0x040a application/postscript:0x0000; do
  for op in 11 4; do
    client "http://$dev:631/ipp/lp1" $op printer-uri="$uri" document-format="${case%:*}" > "$work/format"
    has "$work/format" "status=${case#*:}" || fail "operation $op with ${case%:*}: $(cat "$work/format")"
  done
done
echo "ok: Get-Printer-Attributes and Validate-Job agree on a document format"

# IPP in TLS from the first byte, after an Upgrade, and through the web server.
client "http://$dev:631/ipp/print" 11 printer-uri="ipps://$dev/ipp/print" --tls > "$work/tls" || fail "ipps"
has "$work/tls" "printer-state=3" || fail "no answer in TLS: $(cat "$work/tls")"
client "http://$dev:631/ipp/lp1" 11 printer-uri="$uri" --upgrade > "$work/upgrade" || fail "upgrade"
has "$work/upgrade" "printer-state=3" || fail "no answer after the upgrade: $(cat "$work/upgrade")"
client "http://$dev:80/ipp/lp1" 11 printer-uri="$uri" > "$work/web" || fail "ipp through the web server"
has "$work/web" "printer-state=3" || fail "no answer through the web server: $(cat "$work/web")"
echo "ok: IPP in TLS, after an Upgrade, and through the web server"

# A request after an upgrade to TLS resolves its target as a connection's
# first request does: a target the server lacks is 404 Not Found, an empty
# one is the first printer.
for how in "" --upgrade; do
  while read -r path want; do
    client "http://$dev:631$path" 11 printer-uri="$uri" requested-attributes=printer-state ${how:+"$how"} \
      > "$work/target" || fail "POST $path ${how:-plain}"
    [ "$(head -n 1 "$work/target")" = "HTTP/1.1 $want" ] || fail "POST $path ${how:-plain}: $(cat "$work/target")"
    [ "$want" = "404 Not Found" ] || has "$work/target" "^printer-state=3$" ||
      fail "POST $path ${how:-plain}: $(cat "$work/target")"
  done << EOF
/foo 404 Not Found
/ipp/lp9 404 Not Found
/ipp/lp1/x 404 Not Found
/ 200 OK
/ipp/lp2 200 OK
EOF
done
echo "ok: after an upgrade to TLS a target the server lacks is 404 Not Found and an empty one the first printer, as on a plain connection"

# A host whose connections each sent a whole HTTP head and stalled in the
# IPP message fills every slot; another host is served at once, not once
# one of them has reached its deadline and been answered: the request is
# complete only with its operation, until then such a connection yields.
peer ip addr add 192.0.2.3/24 dev veth0
for port in 631 80; do
  client "http://$dev:$port/ipp/lp1" 11 printer-uri="$uri" requested-attributes=printer-state --stalled 8 \
    --source 192.0.2.3 > "$work/stalled" || fail "IPP on $port behind stalled requests"
  has "$work/stalled" "printer-state=3" || fail "no answer on $port behind stalled requests: $(cat "$work/stalled")"
  has "$work/stalled" "stalled-answered=0" || fail "served on $port only after a stalled request's end: $(cat "$work/stalled")"
done
echo "ok: requests stalled in the IPP message, on 631 and through the web server, keep no other host waiting"

# A printer's URI opened in a browser, on 631 or through the web server.
for url in "http://$dev:631/" "http://$dev:631/ipp/lp1" "http://$dev/ipp/lp1"; do
  peer curl -s -m 30 -i "$url" > "$work/get" || fail "GET $url"
  has "$work/get" "^Content-Type: text/html" || fail "GET $url: $(cat "$work/get")"
  has "$work/get" "HTTP-EQUIV=\"REFRESH\"" || fail "GET $url: $(cat "$work/get")"
done
echo "ok: a GET on 631 or of a printer through the web server gets the HTML page"

# Malformed and refused requests (ipp_client.py's malformed(), each with
# request-id 42): a name longer than the body, an integer of three bytes, a
# text with language whose inner length runs past the value, a range of
# four bytes, no end tag, a request cut inside a name, a value longer than
# what follows; versions the server does not speak (answered in the closest it speaks);
# charset or language missing or not first, a charset not supported; an
# operation not supported; an operation group after the job group; a
# printer the server lacks; Get-Job-Attributes without a job. Every answer
# carries the request-id and opens with the charset and the language.
while read -r bad status version; do
  client "http://$dev:631/ipp/lp1" 11 --bad "$bad" > "$work/bad" || fail "malformed request $bad"
  for want in "^status=$status$" "^version=$version$" "^request-id=42$" "^attributes-charset=utf-8$" \
    "^attributes-natural-language=en-us$"; do
    has "$work/bad" "$want" || fail "malformed $bad, no $want: $(cat "$work/bad")"
  done
done << EOF
long-name 0x0400 0x0200
short-integer 0x0400 0x0200
long-language 0x0400 0x0200
short-range 0x0400 0x0200
no-end 0x0400 0x0200
cut-in-name 0x0400 0x0200
value-past-end 0x0400 0x0200
version-9.9 0x0503 0x0200
version-0.0 0x0503 0x0100
no-charset 0x0400 0x0200
no-language 0x0400 0x0200
charset-not-first 0x0400 0x0200
charset-utf-16 0x040d 0x0200
unknown-operation 0x0501 0x0200
operation-after-job 0x0400 0x0200
other-printer 0x0406 0x0200
no-job-id 0x0400 0x0200
EOF
kill -0 "$daemon_pid" || fail "the daemon ended"
echo "ok: malformed and refused requests get their status with the request-id, charset and language; the daemon runs on"

# Subscriptions. mail_with SUBJECT: the stored mail with that subject.
mail_with() { grep -l -x -- "Subject: $1"$'\r' "$work/mail/"*.eml 2> /dev/null | head -n 1; }
got_mail() { [ -n "$(mail_with "$1")" ]; }
# mail_for ADDRESS SUBJECT: the stored mail to that address with that subject.
mail_for() {
  local env
  for env in $(grep -l -x -- "to $1" "$work/mail/"*.env 2> /dev/null); do
    grep -q -x -- "Subject: $2"$'\r' "${env%.env}.eml" && { echo "${env%.env}.eml"; return 0; }
  done
  return 1
}
sub_client() { client "http://$dev:631/ipp/lp1" "$1" printer-uri="$uri" requesting-user-name=ann "${@:2}"; }
sub_client 22 --sub notify-recipient-uri=mailto:ops@example.test notify-events=printer-state-changed \
  notify-user-data=desk@example.test --sub notify-recipient-uri=http://example.test/x --sub notify-recipient-uri=mailto \
  --sub notify-recipient-uri="mailto:a@example.test>"$'\r\n'"RCPT TO:<b@example.test" \
  --sub notify-recipient-uri=mailto:ops@example.test notify-events=printer-restarted > "$work/sub"
# Two made, three refused: a success that says groups were ignored.
has "$work/sub" "^status=0x0003$" || fail "create-printer-subscriptions: $(cat "$work/sub")"
sub=$(sed -n 's/^notify-subscription-id=//p' "$work/sub" | head -n 1)
[ "$(grep -c '^notify-subscription-id=' "$work/sub")" = 2 ] || fail "not two subscriptions made: $(cat "$work/sub")"
[ "$(grep -c '^notify-status-code=1036$' "$work/sub")" = 3 ] || fail "refused recipients: $(cat "$work/sub")"
has "$work/sub" "^printer-restarted=$" || fail "an unsupported event not reported: $(cat "$work/sub")"
has "$work/sub" "^notify-lease-duration=0$" || fail "no lease in the answer: $(cat "$work/sub")"
sub_client 11 requested-attributes=notify-schemes-supported > "$work/schemes"
has "$work/schemes" "notify-schemes-supported=mailto" || fail "notify schemes: $(cat "$work/schemes")"
echo "ok: Create-Printer-Subscriptions: mailto taken; other schemes, a bare mailto and a header injection refused"

ctl status 0x38
paper_shown() {
  sub_client 11 requested-attributes=printer-state requested-attributes=printer-state-reasons > "$work/state"
  has "$work/state" "printer-state=5" && has "$work/state" "printer-state-reasons=media-empty-error"
}
eventually 30 paper_shown || fail "paper empty not shown: $(cat "$work/state")"
eventually 30 got_mail "printer: Laser 1 stopped" || fail "no mail when the paper ran out: $(ls "$work/mail")"
has "$(mail_with "printer: Laser 1 stopped")" "^printer Laser 1 has stopped with paper empty" ||
  fail "paper mail body: $(cat "$(mail_with "printer: Laser 1 stopped")")"
has "$work/mail/1.env" "to ops@example.test" || fail "paper mail went to $(cat "$work/mail/1.env")"
grep -q -x "Reply-to: desk@example.test"$'\r' "$work/mail/"*.eml || fail "no mail answers to the user data"
ctl status 0x18
eventually 30 got_mail "printer: Laser 1 ok" || fail "no mail when the paper came back"
echo "ok: paper empty shows as printer-state 5 media-empty-error and mails the subscriber (Reply-to: its user data), and back"

# A group refused beside it: the job prints, its answer says a group was
# ignored and why.
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=bob job-name=report \
  --sub notify-recipient-uri=mailto:bob@example.test notify-events=job-completed \
  --sub notify-recipient-uri=http://example.test/x --file "$work/doc2" > "$work/subprint" ||
  fail "print-job with a subscription"
has "$work/subprint" "^status=0x0003$" && has "$work/subprint" "^notify-status-code=1036$" ||
  fail "print-job with a subscription: $(cat "$work/subprint")"
jobsub=$(sed -n 's/^notify-subscription-id=//p' "$work/subprint")
[ -n "$jobsub" ] || fail "print-job made no subscription: $(cat "$work/subprint")"
eventually 30 got_mail "print job: report completed" || fail "no mail for the job's end: $(ls "$work/mail")"
has "$(mail_with "print job: report completed")" "^job report completed" || fail "job mail body"
has "$(mail_with "print job: report completed")" "^Reply-to:" && fail "a Reply-to without user data"
sub_client 24 notify-subscription-id="$jobsub" > "$work/gone"
has "$work/gone" "status=0x0406" || fail "the job subscription outlived its job: $(cat "$work/gone")"
echo "ok: a job subscription made with Print-Job mails the job's end and is then gone"

sub_client 25 my-subscriptions=true > "$work/list"
has "$work/list" "notify-subscription-id=$sub" || fail "get-subscriptions: $(cat "$work/list")"
has "$work/list" "notify-recipient-uri=mailto:ops@example.test" || fail "get-subscriptions uri: $(cat "$work/list")"
has "$work/list" "notify-subscriber-user-name=ann" || fail "get-subscriptions user: $(cat "$work/list")"
client "http://$dev:631/ipp/lp1" 25 printer-uri="$uri" requesting-user-name=eve my-subscriptions=true > "$work/none"
has "$work/none" "notify-subscription-id" && fail "my-subscriptions of another user: $(cat "$work/none")"
sub_client 26 notify-subscription-id="$sub" notify-lease-duration=300 > "$work/renew"
has "$work/renew" "status=0x0000" || fail "renew: $(cat "$work/renew")"
sub_client 24 notify-subscription-id="$sub" requested-attributes=notify-lease-duration > "$work/lease"
has "$work/lease" "notify-lease-duration=300" || fail "lease after renew: $(cat "$work/lease")"
# A stranger, or the owner's name from another host, may neither renew nor
# cancel it.
for op in 26 27; do
  for who in "eve 192.0.2.1" "ann 192.0.2.3"; do
    client "http://$dev:631/ipp/lp1" $op printer-uri="$uri" requesting-user-name="${who% *}" \
      notify-subscription-id="$sub" --source "${who#* }" > "$work/eve"
    has "$work/eve" "status=0x0401" || fail "operation $op by $who: $(cat "$work/eve")"
  done
done
for id in $(sed -n 's/^notify-subscription-id=//p' "$work/sub"); do
  sub_client 27 notify-subscription-id="$id" > "$work/cancel"
  has "$work/cancel" "status=0x0000" || fail "cancel-subscription $id: $(cat "$work/cancel")"
done
for args in "24 notify-subscription-id=$sub:0x0406" "27 notify-subscription-id=9999:0x0406" "24:0x0400" \
  "22:0x0400" "23 notify-job-id=$job:0x0404" "23 notify-job-id=99999:0x0406"; do
  sub_client ${args%:*} > "$work/err"
  has "$work/err" "status=${args##*:}" || fail "$args: $(cat "$work/err")"
done
echo "ok: Get-Subscriptions, Renew and Cancel by the owner, not by a stranger nor by its name from another host; unknown ids, finished jobs, missing groups"

# A job held at the printer (its transfers are not completed) stays
# unfinished, processing or, after a while, processing-stopped: a job
# subscription attached to it mails its end once the printer takes the
# rest; a stranger may not cancel it meanwhile.
held_job() {
  client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" requested-attributes=job-id \
    requested-attributes=job-state > "$work/current"
  has "$work/current" "^job-state=[56]$" && sed -n 's/^job-id=//p' "$work/current" | head -n 1
}
head -c 300000 /dev/urandom > "$work/doc3"
before=$(size_of "$capture")
ctl hold on
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=cleo job-name=live \
  --file "$work/doc3" > "$work/live" &
pids+=($!)
eventually 30 held_job > /dev/null || fail "no job printing: $(cat "$work/current")"
live=$(held_job)
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$live" requested-attributes=job-state-reasons \
  > "$work/live-reasons"
has "$work/live-reasons" "^job-state-reasons=job-outgoing$" ||
  fail "job-state-reasons of printing job $live: $(cat "$work/live-reasons")"
sub_client 23 notify-job-id="$live" --sub notify-recipient-uri=mailto:cleo@example.test notify-events=job-completed \
  > "$work/livesub"
has "$work/livesub" "status=0x0000" || fail "create-job-subscriptions on job $live: $(cat "$work/livesub")"
livesub=$(sed -n 's/^notify-subscription-id=//p' "$work/livesub")
[ -n "$livesub" ] || fail "no job subscription made: $(cat "$work/livesub")"
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=eve job-id="$live" > "$work/eve"
has "$work/eve" "status=0x0401" || fail "a stranger canceled job $live: $(cat "$work/eve")"
ctl hold off
printed_is "$before" "$work/doc3" || fail "the held job did not print byte for byte"
eventually 30 got_mail "print job: live completed" || fail "no mail for the held job's end: $(ls "$work/mail")"
has "$(mail_with "print job: live completed")" "^job live completed" || fail "held job mail body"
grep -l "to cleo@example.test" "$work/mail/"*.env > /dev/null || fail "the held job's mail went elsewhere"
sub_client 24 notify-subscription-id="$livesub" > "$work/gone"
has "$work/gone" "status=0x0406" || fail "the job subscription outlived its job: $(cat "$work/gone")"
echo "ok: Create-Job-Subscriptions on a printing job mails its end; a stranger may not cancel the job"

# A job that waits for the port while another job holds the printer is
# listed pending with its id in Get-Jobs and Get-Job-Attributes, before
# its turn comes; then both print.
waiting_job() {
  client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" my-jobs=true requesting-user-name=wes \
    requested-attributes=job-id requested-attributes=job-state > "$work/waiting"
  has "$work/waiting" "^job-state=3$" && sed -n 's/^job-id=//p' "$work/waiting" | head -n 1
}
before=$(size_of "$capture")
ctl hold on
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ute job-name=first \
  --file "$work/doc3" > "$work/first" &
pids+=($!)
eventually 30 held_job > /dev/null || fail "no job printing: $(cat "$work/current")"
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=wes job-name=second \
  --file "$work/doc2" > "$work/second" &
second_pid=$!
pids+=($second_pid)
eventually 30 waiting_job > /dev/null || fail "the job waiting for the port is not listed pending: $(cat "$work/waiting")"
waiting=$(waiting_job)
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$waiting" requested-attributes=job-state \
  requested-attributes=job-name requested-attributes=job-state-reasons > "$work/waiting-attributes"
has "$work/waiting-attributes" "^job-state=3$" && has "$work/waiting-attributes" "^job-name=second$" &&
  has "$work/waiting-attributes" "^job-state-reasons=none$" ||
  fail "Get-Job-Attributes of waiting job $waiting: $(cat "$work/waiting-attributes")"
ctl hold off
wait "$second_pid" || true
has "$work/second" "status=0x0000" && has "$work/second" "^job-id=$waiting$" ||
  fail "the waiting job's answer: $(cat "$work/second")"
cat "$work/doc3" "$work/doc2" > "$work/both"
printed_is "$before" "$work/both" || fail "the two jobs did not print byte for byte, one after the other"
echo "ok: a job waiting for the port is listed pending in Get-Jobs and Get-Job-Attributes, then prints"

# A job printing when its printer stops (paper out) has stopped with it:
# processing-stopped, with printer-stopped beside job-outgoing, in
# Get-Job-Attributes and Get-Jobs, and a job waiting for the port tells
# printer-stopped; the printing job's subscriber hears it stop and go on.
# Get-Subscriptions lists the printer's subscriptions, not the job's; with
# notify-job-id the job's only, not a printer subscription that told of it.
# open_raw FILE RELEASE: a raw job that sends the file, then waits for the
# file RELEASE before it ends.
open_raw() {
  peer python3 - "$dev" "$1" "$2" << 'EOF'
import os, socket, sys, time
s = socket.create_connection((sys.argv[1], 9100), timeout=120)
s.sendall(open(sys.argv[2], "rb").read())
while not os.path.exists(sys.argv[3]):
    time.sleep(0.2)
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
EOF
}
# job_now ID: "STATE REASON,REASON" of the job (the reasons sorted).
job_now() {
  client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$1" requested-attributes=job-state \
    requested-attributes=job-state-reasons > "$work/job-now"
  printf '%s %s\n' "$(sed -n 's/^job-state=//p' "$work/job-now")" \
    "$(sed -n 's/^job-state-reasons=//p' "$work/job-now" | sort | paste -sd, -)"
}
job_now_is() { [ "$(job_now "$1")" = "$2" ]; }
before=$(size_of "$capture")
rm -f "$work/release"
open_raw "$work/doc2" "$work/release" &
pids+=($!)
eventually 30 held_job > /dev/null || fail "the open raw job is not printing: $(cat "$work/current")"
open=$(held_job)
sub_client 22 --sub notify-recipient-uri=mailto:all@example.test notify-events=job-state-changed > "$work/allsub"
allsub=$(sed -n 's/^notify-subscription-id=//p' "$work/allsub")
sub_client 23 notify-job-id="$open" --sub notify-recipient-uri=mailto:open@example.test \
  notify-events=job-state-changed > "$work/opensub"
opensub=$(sed -n 's/^notify-subscription-id=//p' "$work/opensub")
[ -n "$allsub" ] && [ -n "$opensub" ] || fail "subscriptions: $(cat "$work/allsub" "$work/opensub")"
# It waits for its answer while the open job's checks run.
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=wes job-name=behind \
  --file "$work/doc1" --wait 600 > "$work/behind" &
behind_pid=$!
pids+=($behind_pid)
eventually 30 waiting_job > /dev/null || fail "no job waiting behind the open one: $(cat "$work/waiting")"
behind=$(waiting_job)
job_now_is "$open" "5 job-outgoing" || fail "open job $open before the stop: $(job_now "$open")"
ctl status 0x38
eventually 30 job_now_is "$open" "6 job-outgoing,printer-stopped" ||
  fail "job $open on the stopped printer: $(job_now "$open")"
job_now_is "$behind" "3 printer-stopped" || fail "job $behind waiting on the stopped printer: $(job_now "$behind")"
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" requested-attributes=job-id requested-attributes=job-state \
  > "$work/stopped-jobs"
grep -A1 -x "job-id=$open" "$work/stopped-jobs" | grep -q -x "job-state=6" ||
  fail "Get-Jobs on the stopped printer: $(cat "$work/stopped-jobs")"
eventually 30 mail_for open@example.test "print job: $open stopped" > /dev/null ||
  fail "no mail when job $open stopped: $(ls "$work/mail")"
ctl status 0x18
eventually 30 job_now_is "$open" "5 job-outgoing" || fail "job $open once the paper is back: $(job_now "$open")"
job_now_is "$behind" "3 none" || fail "job $behind once the paper is back: $(job_now "$behind")"
eventually 30 mail_for open@example.test "print job: $open processing" > /dev/null ||
  fail "no mail when job $open went on: $(ls "$work/mail")"
sub_client 25 > "$work/printer-subs"
has "$work/printer-subs" "^notify-subscription-id=$allsub$" && ! has "$work/printer-subs" "^notify-subscription-id=$opensub$" ||
  fail "Get-Subscriptions without a job: $(cat "$work/printer-subs")"
sub_client 25 notify-job-id="$open" > "$work/job-subs"
has "$work/job-subs" "^notify-subscription-id=$opensub$" && ! has "$work/job-subs" "^notify-subscription-id=$allsub$" ||
  fail "Get-Subscriptions of job $open: $(cat "$work/job-subs")"
touch "$work/release"
wait "$behind_pid" || true
has "$work/behind" "status=0x0000" || fail "the job behind: $(cat "$work/behind")"
cat "$work/doc2" "$work/doc1" > "$work/both"
printed_is "$before" "$work/both" || fail "the open job and the one behind did not print byte for byte"
sub_client 27 notify-subscription-id="$allsub" > "$work/cancel"
has "$work/cancel" "status=0x0000" || fail "cancel subscription $allsub: $(cat "$work/cancel")"
echo "ok: a job on a stopped printer is processing-stopped with printer-stopped, one waiting says printer-stopped, its subscriber hears it stop and go on; Get-Subscriptions lists the printer's or the job's"

# A job is its sender's: the same user name from another host may not
# cancel it. Raw jobs all carry the user name "anonymous", so the name
# alone would give every raw job to any host.
before=$(size_of "$capture")
ctl hold on
peer sh -c "nc $dev 9100 < '$work/doc3'" > /dev/null 2>&1 &
pids+=($!)
eventually 30 held_job > /dev/null || fail "the raw job is not printing: $(cat "$work/current")"
raw=$(held_job)
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=anonymous job-id="$raw" \
  --source 192.0.2.3 > "$work/foreign"
has "$work/foreign" "status=0x0401" || fail "another host canceled raw job $raw: $(cat "$work/foreign")"
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=anonymous job-id="$raw" > "$work/own"
has "$work/own" "status=0x0000" || fail "the sender could not cancel raw job $raw: $(cat "$work/own")"
ctl hold off
echo "ok: a job is canceled by its sender's host and user name, not by the same name from another host"

# A job sent over IPv6 keeps its sender's whole address: the same host and
# user cancel it over IPv6, the host's IPv4 address may not.
ip -n "$ns" addr add fd00:20::20/64 dev eth0 nodad
peer ip addr add fd00:20::1/64 dev veth0 nodad
uri6="http://[fd00:20::20]:631/ipp/lp1"
eventually 30 sh -c "ip netns exec $ns-peer ping -6 -c 1 -W 1 fd00:20::20 > /dev/null 2>&1" || fail "no IPv6 route"
# print_held USER URL [client options]: USER's job, held at the printer, its id in `held`.
print_held() {
  local user=$1 url=$2
  shift 2
  client "$url" 2 printer-uri="$uri" requesting-user-name="$user" job-name="$user" --file "$work/doc3" "$@" \
    > "$work/held-$user" &
  pids+=($!)
  eventually 30 held_job > /dev/null || fail "the job of $user is not printing: $(cat "$work/current")"
  held=$(held_job)
}
ctl hold on
print_held vic "$uri6"
six=$held
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=vic job-id="$six" > "$work/six-v4"
has "$work/six-v4" "status=0x0401" || fail "the sender's IPv4 address canceled IPv6 job $six: $(cat "$work/six-v4")"
has "$work/six-v4" "status-message=The job belongs to another user." || fail "refusal text: $(cat "$work/six-v4")"
client "$uri6" 8 printer-uri="$uri" requesting-user-name=vic job-id="$six" > "$work/six-own"
has "$work/six-own" "status=0x0000" || fail "the IPv6 sender could not cancel job $six: $(cat "$work/six-own")"
client "$uri6" 9 printer-uri="$uri" job-id="$six" requested-attributes=job-state-reasons > "$work/six-state"
has "$work/six-state" "^job-state-reasons=job-canceled-by-user$" ||
  fail "job-state-reasons of job $six canceled by its sender: $(cat "$work/six-state")"
ctl hold off
echo "ok: an IPv6 job is canceled by its sender over IPv6, not from another address of that host"

# With a password set, another host's job needs the administrator: without
# credentials plain HTTP answers 426 (the password never crosses in the
# clear), TLS answers 401 with a Basic challenge; ipptool with the
# credentials in an ipps URI cancels the job.
peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.4.1.1040.2.1.12.0 s adminpw > /dev/null ||
  fail "SET of the password"
ctl hold on
print_held cleo "http://$dev:631/ipp/lp1" --source 192.0.2.3
theirs=$held
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=admin job-id="$theirs" > "$work/plain-admin"
has "$work/plain-admin" "^HTTP/1.1 426 Upgrade Required" || fail "plain cancel without credentials: $(cat "$work/plain-admin")"
has "$work/plain-admin" "^upgrade=TLS/1.2, HTTP/1.1" || fail "426 without Upgrade: $(cat "$work/plain-admin")"
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=admin job-id="$theirs" --tls \
  > "$work/tls-admin"
has "$work/tls-admin" "^HTTP/1.1 401 Unauthorized" || fail "TLS cancel without credentials: $(cat "$work/tls-admin")"
has "$work/tls-admin" '^www-authenticate=Basic realm="IPP"' || fail "401 without a challenge: $(cat "$work/tls-admin")"
# Wrong passwords slow their sender; while it waits its credentials are not
# looked at, and the answer says so (429 with Retry-After) rather than with
# a new challenge, which a client takes for a wrong password.
slowed() {
  client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" requesting-user-name=admin job-id="$theirs" --tls \
    --auth admin:wrong > "$work/tls-slowed"
  has "$work/tls-slowed" "^HTTP/1.1 429 Too Many Requests"
}
eventually 30 slowed || fail "a slowed sender's credentials: $(cat "$work/tls-slowed")"
has "$work/tls-slowed" "^retry-after=[1-4]$" || fail "429 without Retry-After: $(cat "$work/tls-slowed")"
# Once it has waited, the right password is taken.
admin_cancels() {
  peer env CUPS_USER=admin ipptool -t -T 20 -d job="$theirs" "ipps://admin:adminpw@$dev/ipp/lp1" \
    "$top/tests/system/ipp/cancel-job.test" > "$work/ipptool-admin" 2>&1
}
eventually 30 admin_cancels || fail "ipptool as administrator: $(cat "$work/ipptool-admin")"
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$theirs" > "$work/theirs-state"
has "$work/theirs-state" "job-state=7" || fail "job $theirs not canceled: $(cat "$work/theirs-state")"
has "$work/theirs-state" "^job-state-reasons=job-canceled-by-operator$" ||
  fail "job-state-reasons of job $theirs canceled by the administrator: $(cat "$work/theirs-state")"
ctl hold off
peer snmpset -v1 -On -m '' -t 2 -r 1 -c adminpw "$dev" .1.3.6.1.4.1.1040.2.1.12.0 s "" > /dev/null ||
  fail "clearing the password"
echo "ok: the administrator's cancel asks for credentials (426 in the clear, 401 over TLS, 429 while wrong ones slow it); ipptool with them cancels"

# ipptool: the stock conformance files where this server shares their
# expectations, this server's own files where it differs on purpose.
# ipptool_run NAME URI FILE [OPTION...]: every test of the file passes.
ipptool_run() {
  local name=$1 target=$2 file=$3
  shift 3
  peer env CUPS_USER="${CUPS_USER:-ipptool}" ipptool -t -T 10 "$@" "$target" "$file" > "$work/ipptool-$name" 2>&1 ||
    fail "ipptool $name: $(cat "$work/ipptool-$name")"
}
# ipptool_differs NAME URI FILE VERSION DIFFERENCE...: the file's tests pass
# but the named ones, and each of those fails.
ipptool_differs() {
  local name=$1 target=$2 file=$3 version=$4
  shift 4
  peer ipptool -t -I -T 10 -V "$version" -f "$work/doc1" "$target" "$file" > "$work/ipptool-$name" 2>&1 || true
  grep -q "\[PASS\]$" "$work/ipptool-$name" || fail "ipptool $name did not run: $(cat "$work/ipptool-$name")"
  sed -n 's/^ *\(.*[^ ]\) *\[FAIL\]$/\1/p' "$work/ipptool-$name" | sort > "$work/failed"
  { [ $# -eq 0 ] || printf '%s\n' "$@"; } | sort > "$work/differs"
  cmp -s "$work/failed" "$work/differs" ||
    fail "ipptool $name: failed $(tr '\n' '|' < "$work/failed"), expected $(tr '\n' '|' < "$work/differs"): $(cat "$work/ipptool-$name")"
}
# Where the stock files expect otherwise than this server does, on purpose:
# no job template attribute is kept (each is reported unsupported). The
# server passes documents to the printer as they come and knows nothing of
# its media, bins, sides, resolution, quality, colour or speed, so of the
# attributes IPP/2.0 asks for it lists none of those rather than guess
# (missing_2_0, the ones ipptool names). ipptool cuts long test names.
differs_2_0=("PWG 5100.12 section 6.2 - Required Printer Description Attributes")
missing_2_0=(color-supported copies-default copies-supported finishings-default finishings-supported
  media-default media-supported orientation-requested-default orientation-requested-supported
  output-bin-default output-bin-supported pages-per-minute print-quality-default print-quality-supported
  printer-resolution-default printer-resolution-supported sides-default sides-supported)
own=$top/tests/system/ipp
stock=/usr/share/cups/ipptool
# Jobs from other protocols are listed with URIs too: the newest two come
# from the raw port and LPD.
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/doc2" || fail "nc to 9100"
printed_is "$before" "$work/doc2" || fail "the raw job did not print byte for byte"
before=$(size_of "$capture")
(cd "$work" && peer timeout 30 rlpr -H "$dev" -P lp1 doc1) || fail "rlpr"
printed_is "$before" "$work/doc1" || fail "the LPD job did not print byte for byte"
for kind in TCP/IP LPR; do
  eventually 30 has_job "completed; $kind" || fail "no completed $kind job: $(job_list)"
done
ipptool_run completed-jobs "$uri" "$own/completed-jobs.test" -P "$work/completed-jobs.plist"
# The charset and language belong to the operation group alone: no job
# group of the answers (a dict each in ipptool's plist) repeats them.
python3 - "$work/completed-jobs.plist" << 'EOF' || fail "job groups: $(cat "$work/ipptool-completed-jobs")"
import plistlib, sys
tests = plistlib.load(open(sys.argv[1], "rb"))["Tests"]
assert any(len(t["ResponseAttributes"]) > 2 for t in tests), "no answer lists several jobs"
for t in tests:
    for group in t["ResponseAttributes"][1:]:
        assert not {"attributes-charset", "attributes-natural-language"} & group.keys(), t["Name"]
EOF
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed limit=2 \
  requested-attributes=job-uri requested-attributes=job-printer-uri > "$work/others"
[ "$(grep -c "^job-uri=ipp://$dev/ipp/lp1/job[0-9]*$" "$work/others")" = 2 ] || fail "job URIs: $(cat "$work/others")"
[ "$(grep -c "^job-printer-uri=ipp://$dev/ipp/lp1$" "$work/others")" = 2 ] || fail "printer URIs: $(cat "$work/others")"
# limit counts the jobs listed, not those my-jobs skips: ann's newest
# job is found behind the raw and LPD jobs.
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed my-jobs=true requesting-user-name=ann \
  limit=1 requested-attributes=job-originating-user-name > "$work/mine"
[ "$(grep -c "^job-originating-user-name=ann$" "$work/mine")" = 1 ] || fail "ann's newest job with limit 1: $(cat "$work/mine")"
raw_uri=$(sed -n 's/^job-uri=//p' "$work/others" | tail -n 1)
ipptool_run raw-job-attributes "$raw_uri" "$stock/get-job-attributes.test"
client "http://$dev:631/ipp/lp1" 9 job-uri="$raw_uri" requested-attributes=job-id > "$work/raw"
has "$work/raw" "^job-id=${raw_uri##*job}$" || fail "job-uri $raw_uri: $(cat "$work/raw")"
echo "ok: jobs from the raw port and LPD show ipp:// job and printer URIs, and the job URI finds the job; job groups repeat no charset; limit counts the jobs listed"

before=$(size_of "$capture")
ipptool_run print-job "$uri" "$own/print-job.test" -f "$work/doc1"
printed_is "$before" "$work/doc1" || fail "ipptool's job did not print byte for byte"
ipptool_run attributes-1.1 "$uri" "$own/get-printer-attributes.test" -V 1.1
ipptool_run attributes-2.0 "$uri" "$own/get-printer-attributes.test" -V 2.0
ipptool_run attributes-ipps "ipps://$dev/ipp/print" "$own/get-printer-attributes.test"
ipptool_run attributes-upgrade "$uri" "$own/get-printer-attributes.test" -E
echo "ok: ipptool with this server's files: a print job byte for byte, printer attributes over IPP/1.1 and 2.0, ipps and after an Upgrade"

# A driverless client's way over IPP/2.0: the stock Print-Job to lp3 (which
# turns text into PostScript, so the capture is not compared), then the job
# URI it was given, which must lead back to the job.
ipptool_run print-job-2.0 "ipp://$dev/ipp/lp3" "$stock/print-job.test" -V 2.0 -f "$work/doc1" -P "$work/lp3.plist"
lp3_job=$(python3 - "$work/lp3.plist" << 'EOF'
import plistlib, sys
groups = plistlib.load(open(sys.argv[1], "rb"))["Tests"][0]["ResponseAttributes"]
print(next(g["job-uri"] for g in groups if "job-uri" in g))
EOF
) || fail "no job-uri from ipptool: $(cat "$work/ipptool-print-job-2.0")"
[[ $lp3_job == "ipp://$dev:631/ipp/lp3/job"[0-9]* ]] || fail "job URI over IPP/2.0: $lp3_job"
ipptool_run job-2.0 "$lp3_job" "$stock/get-job-attributes.test" -V 2.0
lp3_done() {
  client "http://$dev:631/ipp/lp3" 9 job-uri="$lp3_job" requested-attributes=job-state > "$work/lp3-state"
  has "$work/lp3-state" "^job-state=9$"
}
eventually 30 lp3_done || fail "the IPP/2.0 job to lp3 did not complete: $(cat "$work/lp3-state")"
# Each printer lists and finds its own jobs: lp1's and lp3's, each under
# the other printer, are not found.
lp3_id=${lp3_job##*job}
ipptool_run own-jobs-lp1 "$uri" "$own/own-jobs.test" -d printer=lp1 -d own_id="$job" -d other_id="$lp3_id"
ipptool_run own-jobs-lp3 "ipp://$dev/ipp/lp3" "$own/own-jobs.test" -d printer=lp3 -d own_id="$lp3_id" \
  -d other_id="$job"
# Each attribute once per group, whatever requested-attributes names.
ipptool_run one-per-group "$uri" "$own/one-per-group.test" -V 2.0
echo "ok: over IPP/2.0 the stock Print-Job to lp3 gets a job URI of lp3 that Get-Job-Attributes follows; each printer lists and finds its own jobs only; no attribute twice in a group"

ipptool_differs ipp-1.1 "$uri" "$stock/ipp-1.1.test" 1.1
ipptool_differs ipp-2.0 "$uri" "$stock/ipp-2.0.test" 2.0 "${differs_2_0[@]}"
sed -n 's/^ *EXPECTED: \([^ ]*\).*/\1/p' "$work/ipptool-ipp-2.0" | sort -u > "$work/missing"
printf '%s\n' "${missing_2_0[@]}" | sort | cmp -s - "$work/missing" ||
  fail "IPP/2.0 attributes missing: $(tr '\n' ' ' < "$work/missing"), expected ${missing_2_0[*]}: $(cat "$work/ipptool-ipp-2.0")"
for f in print-job validate-job get-jobs get-completed-jobs get-subscriptions; do
  ipptool_run "$f" "$uri" "$stock/$f.test" -f "$work/doc1"
done
ipptool_run get-job-attributes "ipp://$dev/ipp/lp1/job$job" "$stock/get-job-attributes.test"
ipptool_run create-printer-subscription "$uri" "$stock/create-printer-subscription.test" \
  -d recipient=mailto:ipptool@example.test
made=$(sed -n 's/^ *notify-subscription-id (integer) = //p' "$work/ipptool-create-printer-subscription")
[ -n "$made" ] || fail "ipptool made no subscription: $(cat "$work/ipptool-create-printer-subscription")"
client "http://$dev:631/ipp/lp1" 27 printer-uri="$uri" notify-subscription-id="$made" > "$work/cancel"
has "$work/cancel" "status=0x0000" || fail "cancel ipptool's subscription: $(cat "$work/cancel")"
ipptool_run pull-subscription "$uri" "$own/pull-subscription.test"
ipptool_run subscription-values "$uri" "$own/subscription-values.test"
ipptool_run own-subscriptions "$uri" "$own/own-subscriptions.test" -d other=lp3
ipptool_run value-kinds "$uri" "$own/value-kinds.test"

# An answer longer than the 4 KiB the server holds in memory (twenty more
# small raw jobs, then every completed job with its description set)
# arrives whole, with its length as Content-Length (the client checks it),
# and lists the jobs a short answer lists.
echo "a small job" > "$work/small"
for _ in $(seq 20); do peer timeout 30 nc -N "$dev" 9100 < "$work/small" || fail "nc to 9100"; done
small_jobs_done() {
  [ "$(client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed requested-attributes=job-id |
    grep -c "^job-id=")" -ge 25 ]
}
eventually 30 small_jobs_done || fail "the small jobs did not complete: $(job_list)"
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed requested-attributes=all --size \
  > "$work/long" ||
  fail "long get-jobs: $(cat "$work/long")"
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed requested-attributes=job-id \
  > "$work/short" || fail "short get-jobs: $(cat "$work/short")"
long_bytes=$(sed -n 's/^body-bytes=//p' "$work/long")
[ "${long_bytes:-0}" -gt 4096 ] || fail "get-jobs answer of ${long_bytes:-no} bytes: $(cat "$work/long")"
[ "$(grep "^job-id=" "$work/long")" = "$(grep "^job-id=" "$work/short")" ] ||
  fail "the long answer lists other jobs: $(cat "$work/long") against $(cat "$work/short")"
echo "ok: a Get-Jobs answer of $long_bytes bytes arrives whole"

# The owner cancels a job that is printing (cancel-current-job.test finds the
# newest job not completed and cancels it as ipptool's user, CUPS_USER).
ctl hold on
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=dora job-name=doomed \
  --file "$work/doc3" > "$work/doomed" &
pids+=($!)
eventually 30 held_job > /dev/null || fail "no job printing: $(cat "$work/current")"
doomed=$(held_job)
CUPS_USER=dora ipptool_run cancel-current-job "$uri" "$stock/cancel-current-job.test"
ctl hold off
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$doomed" > "$work/doomed-state"
has "$work/doomed-state" "job-state=7" || fail "job $doomed not canceled: $(cat "$work/doomed-state")"
kill -0 "$daemon_pid" || fail "the daemon ended"
echo "ok: ipptool's stock files pass but where this server differs on purpose; a pull subscription and user data past 63 octets are refused, values of the wrong kind reported unsupported; the owner cancels a printing job"

# The caps: seventeen groups give sixteen subscriptions, the seventeenth
# group answered 0x0415 and the request's status telling that a group was
# ignored; a host holding sixteen gets no more (its group says 0x0505; the
# request, having made none, 0x0414), while other hosts still get theirs,
# up to 64 in all. Leases of 0 never end, so one host could otherwise keep
# every other from subscribing.
groups=()
# printer-stopped only: nothing later mails these.
for i in $(seq 17); do groups+=(--sub notify-recipient-uri=mailto:n$i@example.test notify-events=printer-stopped); done
for host in 4 5 6; do peer ip addr add 192.0.2.$host/24 dev veth0; done
late=(--sub notify-recipient-uri=mailto:late@example.test notify-events=printer-stopped)
for host in 1 3 4 5; do
  sub_client 22 "${groups[@]}" --source 192.0.2.$host > "$work/many"
  [ "$(grep -c '^notify-subscription-id=' "$work/many")" = 16 ] || fail "host .$host: $(cat "$work/many")"
  has "$work/many" "^status=0x0003$" && has "$work/many" "^notify-status-code=1045$" ||
    fail "host .$host, the seventeenth group ignored: $(cat "$work/many")"
  sub_client 22 "${late[@]}" --source 192.0.2.$host > "$work/full"
  has "$work/full" "^status=0x0414$" && has "$work/full" "notify-status-code=1285" ||
    fail "host .$host past its share: $(cat "$work/full")"
done
sub_client 22 "${late[@]}" --source 192.0.2.6 > "$work/full"
has "$work/full" "notify-status-code=1285" || fail "past the cap: $(cat "$work/full")"
kill -0 "$daemon_pid" || fail "the daemon ended"
echo "ok: sixteen subscriptions a request and a host, 64 in all"

# A printer that reports its state by PJL: the daemon starts again with a
# PJL parser on the port, the printer says its cover is open, then closed.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
set_param pp1_pjl on
start_daemon
eventually 30 listening 631 || fail "IPP port 631 not listening after the restart"
pjl_status() { ctl in "usb0 @PJL USTATUS DEVICE\r\nCODE=$1\r\nDISPLAY=\"$2\"\r\nONLINE=$3\r\n\f"; }
sub_client 22 --sub notify-recipient-uri=mailto:cover@example.test notify-events=printer-state-changed \
  notify-user-data="cover-desk@example.test"$'\r\n'"Bcc: evil@example.test" > "$work/coversub"
has "$work/coversub" "^notify-subscription-id=" || fail "no subscription after the restart: $(cat "$work/coversub")"
pjl_status 40021 "CLOSE COVER" FALSE
cover_shown() {
  sub_client 11 requested-attributes=printer-state requested-attributes=printer-state-reasons > "$work/state"
  has "$work/state" "printer-state=5" && has "$work/state" "printer-state-reasons=cover-open-error"
}
eventually 30 cover_shown || fail "cover open not shown: $(cat "$work/state")"
eventually 30 mail_for cover@example.test "printer: Laser 1 stopped" > /dev/null || fail "no cover mail: $(ls "$work/mail")"
cover_mail=$(mail_for cover@example.test "printer: Laser 1 stopped")
has "$cover_mail" "^printer Laser 1 has stopped with cover open" || fail "cover mail body: $(cat "$cover_mail")"
# User data holding a line break stays within the Reply-to line.
has "$cover_mail" "^Reply-to: cover-desk@example.test" || fail "cover mail Reply-to: $(cat "$cover_mail")"
has "$cover_mail" "^Bcc:" && fail "user data added a header line: $(cat "$cover_mail")"
pjl_status 10001 READY TRUE
eventually 30 mail_for cover@example.test "printer: Laser 1 ok" > /dev/null || fail "no mail when the cover closed"
echo "ok: a cover opened (PJL status) shows as printer-state 5 cover-open-error and mails the subscriber, and back; user data adds no header line"

# Every condition the printer reports is listed in printer-state-reasons;
# one that stops printing makes the printer stopped whatever warnings come
# with it. "other" stands for a condition without a keyword, never for the
# tray of a paper-out or the operator call of a jam or an open cover. state_now: "STATE REASON,REASON" (the reasons sorted).
state_now() {
  sub_client 11 requested-attributes=printer-state requested-attributes=printer-state-reasons > "$work/state"
  printf '%s %s\n' "$(sed -n 's/^printer-state=//p' "$work/state")" \
    "$(sed -n 's/^printer-state-reasons=//p' "$work/state" | sort | paste -sd, -)"
}
state_is() { [ "$(state_now)" = "$1" ]; }
# PJL code, online, status byte, then the state and reasons an IPP client sees.
while read -r code online byte want; do
  pjl_status "$code" STATUS "$online"
  ctl status "$byte"
  want=${want/_/ }
  eventually 30 state_is "$want" || fail "PJL $code $online, status $byte: $(state_now), not $want"
done << 'EOF_CASES'
10006 TRUE  0x18 3_toner-low-warning
10006 TRUE  0x38 5_media-empty-error,toner-low-warning
10006 FALSE 0x18 5_offline-error,toner-low-warning
41100 TRUE  0x18 5_media-empty-error
41100 FALSE 0x18 5_media-empty-error,offline-error
40021 TRUE  0x18 5_cover-open-error
40022 TRUE  0x18 5_media-jam-error
42202 TRUE  0x18 5_media-jam-error
40010 TRUE  0x18 5_marker-supply-missing-error
40038 TRUE  0x18 5_other,toner-low-warning
50003 TRUE  0x18 5_other
10003 TRUE  0x18 3_other
10001 TRUE  0x18 3_none
EOF_CASES
echo "ok: toner low shows with paper out or offline on a stopped printer; jams, a missing cartridge and offline have their own reasons, with no \"other\" beside them; warming up is not stopped"

echo "PASS"
