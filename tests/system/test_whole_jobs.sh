#!/usr/bin/env bash
# Jobs printed whole on the shipped set-up (the USB printer speaks PJL, the
# port wraps each job in a PJL frame), with real clients: uploads through
# the web form's file printing (curl -F) of several sizes print byte for
# byte, each reply starts with its status line (the printer's answers never
# go into it) and the history lists them completed; an upload that ends
# before its length is aborted, never completed; one in chunks with a
# length beside them is refused; a POST to printer/lp1 whose body starts
# with blanks and a TAB prints byte for byte. A printer that stalls its USB
# endpoint mid-job gets the refused data again once the halt is cleared,
# and the raw job prints whole; one unplugged while it holds the end of a
# job, and one that keeps stalling, fail the job: its raw client sees a
# reset, the history "aborted". An LPD data file whose job is canceled, or
# whose printer is unplugged, while its sender is still sending is read to
# its end and answered 255, and the next job prints whole; one canceled
# while it waits for a busy printer is answered 255 too, its data read
# first when its sender did not wait for the answer.
# usage: tests/system/test_whole_jobs.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pswj "${1:-}" curl python3
dev=192.0.2.40
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
start_daemon
wait_listening 80 9100

# framed_since OFFSET FILE WHAT: the printer's whole framed job since
# offset is the file.
framed_since() {
  eventually 60 sh -c "tail -c +$(($1 + 1)) '$capture' | grep -qa '@PJL EOJ'" ||
    fail "$3: no whole job reached the printer"
  pjl_job_is "$1" "$2" || fail "$3: the printer took something else ($(($(size_of "$capture") - $1)) bytes)"
}

# Every size prints whole; curl accepts any first line (--http0.9), so the
# reply's first bytes are seen as they came.
sizes=(1 4095 140000 300001 1048576)
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom > "$work/up.bin"
  before=$(size_of "$capture")
  peer curl -sS -m 120 --http0.9 -i -o "$work/reply" -F lprt=0 -F "print_data=@$work/up.bin" \
    "http://$dev/cgibin/print_file" 2> "$work/curl.err" || fail "upload of $size bytes: $(cat "$work/curl.err")"
  # An upload of more than 1 MiB waits for 100 Continue: the reply follows
  # it, in the interim reply's version.
  [ "$(sed $'/^HTTP\/1.1 100 Continue\r$/,/^\r$/d' "$work/reply" | head -n 1)" = $'HTTP/1.1 200 OK\r' ] ||
    fail "upload of $size bytes: the reply starts with: $(head -c 80 "$work/reply" | od -c | head -n 3)"
  framed_since "$before" "$work/up.bin" "upload of $size bytes"
done
completed_uploads() { [ "$(job_list | grep -c 'completed; HTTP;')" = "${#sizes[@]}" ]; }
eventually 30 completed_uploads || fail "the uploads are not all listed completed: $(job_list)"
echo "ok: uploads of ${sizes[*]} bytes print byte for byte, each reply starts with its status line"

# An upload whose client stops before the length it announced: the job
# did not get all its data and is aborted.
peer timeout 60 python3 - "$dev" << 'EOF' || fail "the cut upload's client"
import socket, sys
boundary = "cutcutcut"
part = ("--%s\r\nContent-Disposition: form-data; name=\"lprt\"\r\n\r\n0\r\n"
        "--%s\r\nContent-Disposition: form-data; name=\"print_data\"; filename=\"cut.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" % (boundary, boundary)).encode()
data = b"x" * 20000
closing = ("\r\n--%s--\r\n" % boundary).encode()
length = len(part) + 50000 + len(closing)  # more data than is sent
s = socket.create_connection((sys.argv[1], 80), timeout=50)
s.sendall(("POST /cgibin/print_file HTTP/1.1\r\nHost: dev\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
           "Content-Length: %d\r\n\r\n" % (boundary, length)).encode() + part + data)
s.shutdown(socket.SHUT_WR)
try:
    while s.recv(4096):
        pass
except OSError:
    pass
EOF
eventually 30 has_job "aborted; HTTP; cut.bin" || fail "the cut upload is not aborted: $(job_list)"
has_job "completed; HTTP; cut.bin" && fail "the cut upload is listed completed: $(job_list)"
echo "ok: an upload that ends before its length is aborted"

# An upload in chunks with a Content-Length beside them: the chunks frame
# the body, so the part's length is not known and the upload is refused;
# taken by the length it printed the chunk lines as data and lost bytes.
code=$(peer timeout 60 python3 - "$dev" << 'EOF'
import socket, sys
boundary = "bothboth"
body = ("--%s\r\nContent-Disposition: form-data; name=\"lprt\"\r\n\r\n0\r\n--%s\r\nContent-Disposition: "
        "form-data; name=\"print_data\"; filename=\"both.bin\"\r\n\r\n%s\r\n--%s--\r\n"
        % (boundary, boundary, "data" * 50, boundary)).encode()
s = socket.create_connection((sys.argv[1], 80), timeout=50)
s.sendall(("POST /cgibin/print_file HTTP/1.1\r\nHost: dev\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
           "Transfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n%x\r\n"
           % (boundary, len(body), len(body))).encode() + body + b"\r\n0\r\n\r\n")
reply = b""
while True:
    piece = s.recv(4096)
    if not piece:
        break
    reply += piece
print(reply.split(b" ")[1].decode() if reply.startswith(b"HTTP/") else repr(reply[:40]))
EOF
) || fail "the chunked upload's client"
[ "$code" = 400 ] || fail "an upload in chunks beside a length: $code, not 400 ($(job_list | grep both.bin))"
echo "ok: an upload in chunks with a length beside them is refused"

# A body whose first bytes are blanks and a TAB is data, not a folded line
# of the head.
printf '  indented text\n\tand a TAB\n' > "$work/indented.txt"
before=$(size_of "$capture")
code=$(peer curl -sS -m 60 -o /dev/null -w '%{http_code}' --data-binary "@$work/indented.txt" \
  -H 'Content-Type: application/octet-stream' "http://$dev/printer/lp1" 2> "$work/curl.err") ||
  fail "POST of an indented body: $(cat "$work/curl.err")"
[ "$code" = 200 ] || fail "POST of an indented body: HTTP $code"
framed_since "$before" "$work/indented.txt" "POST of an indented body"
echo "ok: a POST body starting with blanks and a TAB prints byte for byte"

held() { "$build/printersim" ctl "$work/sim/ctl" info | grep -q ' held=8 '; }
holds_some() { "$build/printersim" ctl "$work/sim/ctl" info | grep -q ' held=[1-9]'; }
raw_aborted() { [ "$(job_list | grep -c "aborted; TCP/IP")" = "$1" ]; }
# More than the printer holds at once: eight transfers of a whole receive
# buffer (128 KB) each.
head -c 1200000 /dev/urandom > "$work/stalled.bin"
before=$(size_of "$capture")
ctl hold on
send_raw "$work/stalled.bin" > "$work/stalled.end" &
eventually 30 held || fail "the printer holds no data of the raw job"
ctl stall
ctl hold off
wait $! || fail "the raw client of the stalled job"
[ "$(cat "$work/stalled.end")" = closed ] || fail "the stalled job's connection: $(cat "$work/stalled.end")"
framed_since "$before" "$work/stalled.bin" "a raw job through a stall"
# A printer unplugged while it holds the end of a job hands those transfers
# back undelivered: the client is reset, never told the job printed.
head -c 30000 /dev/urandom > "$work/unplugged.bin"
ctl hold on
send_raw "$work/unplugged.bin" > "$work/unplugged.end" &
eventually 30 holds_some || fail "the printer holds no data of the raw job"
ctl unplug
wait $! || fail "the raw client of the job whose printer went away"
[ "$(cat "$work/unplugged.end")" = reset ] || fail "the client of a job its printer lost: $(cat "$work/unplugged.end")"
eventually 30 raw_aborted 1 || fail "the job its printer lost is not aborted: $(job_list)"
ctl hold off
ctl plug
# A job sent meanwhile waits for the printer to be back and prints.
echo "after the printer came back" > "$work/back.txt"
[ "$(send_raw "$work/back.txt")" = closed ] || fail "a job once the printer came back was not printed"
ctl stall 1000
head -c 100000 /dev/urandom > "$work/refused.bin"
[ "$(send_raw "$work/refused.bin")" = reset ] || fail "a job the printer never took was not reset"
eventually 30 raw_aborted 2 || fail "the refused job is not aborted: $(job_list)"
# The form upload of a job the printer never took says so, in its status
# too (503, as a busy port: it may be sent again later): a script reads
# only that.
code=$(peer curl -sS -m 120 -o "$work/reply" -w '%{http_code}' -F lprt=0 -F "print_data=@$work/refused.bin" \
  "http://$dev/cgibin/print_file" 2> "$work/curl.err") || fail "the refused upload: $(cat "$work/curl.err")"
[ "$code" = 503 ] && grep -q "Printing failed." "$work/reply" ||
  fail "an upload the printer never took: HTTP $code, $(grep -o '<H1>.*</H1>' "$work/reply")"
echo "ok: a stall mid-job is cleared and the job prints whole; a printer unplugged holding the end of a job resets its client; a printer that keeps stalling fails the job, an upload of it is answered 503"

# An LPD data file whose job ends while its sender is still sending it (an
# operator's cancel, the printer taken away): the rest is read and dropped
# and the data file is answered 255, not cut off by a reset that leaves the
# sender guessing. The sender stops after its first bytes until the job has
# ended.
lpd_half_sent() { [ -s "$work/lpd.half" ]; }
# The job has ended as one of the IPP job states given (7 canceled, 8 aborted).
job_final() {
  ipp_request 9 job-id="$2" requested-attributes=job-state | grep -Eqx "job-state=($1)"
}
# how: what ends the job; ended: the states it may end in.
lpd_cases="cancel 7
unplug 7|8"
ctl stall 0
[ "$(send_raw "$work/back.txt")" = closed ] || fail "a job once the printer stalls no more was not printed"
while read -r how ended; do
  ctl hold on
  head -c 400000 /dev/urandom > "$work/lpd.bin"
  rm -f "$work/lpd.go" "$work/lpd.half"
  mkfifo "$work/lpd.go"
  peer timeout 120 python3 "$top/tests/system/lpd_sender.py" "$dev" "$work/lpd.bin" "lpd-$how" half "$work/lpd.half" \
    3< "$work/lpd.go" > "$work/lpd.end" &
  exec {go}> "$work/lpd.go"
  eventually 60 lpd_half_sent || fail "the LPD sender did not get to send its data file"
  eventually 30 holds_some || fail "lpd $how: the printer holds no data of the job"
  active_job > "$work/job" || fail "lpd $how: no active job"
  read -r id user _ < "$work/job"
  case $how in
    cancel)
      ipp_request 8 job-id="$id" requesting-user-name="$user" > "$work/cancel"
      has "$work/cancel" "status=0x0000" || fail "lpd $how: the cancel: $(cat "$work/cancel")" ;;
    unplug) ctl unplug ;;
  esac
  eventually 30 job_final "$ended" "$id" || fail "lpd $how: job $id did not end ($ended)"
  exec {go}>&-
  wait $! || fail "lpd $how: the sender"
  [ "$(cat "$work/lpd.end")" = "0 0 0 0 255" ] || fail "lpd $how: the sender was told: $(cat "$work/lpd.end")"
  ctl hold off
  [ "$how" = unplug ] && ctl plug
  before=$(size_of "$capture")
  [ "$(send_raw "$work/back.txt")" = closed ] || fail "lpd $how: the job after it was not printed"
  framed_since "$before" "$work/back.txt" "lpd $how: the job after it"
done <<< "$lpd_cases"
echo "ok: an LPD data file whose job ends while it is still coming is read to its end and answered 255"

# An LPD data file whose job is canceled while it waits for a busy printer,
# nothing of it printed yet, is refused (255): a sender whose connection
# is only closed sends the job again, undoing the cancel. One sender waits
# for the answer to its data file subcommand before its data, as it
# should; one sends its data at once, and stops after its first bytes
# until well after the cancel (longer than the daemon waits for a peer to
# close): its data is read to its end before the refusal, not cut off by
# a reset when the rest comes.
# The job waiting for the port, by name: its id.
pending_id() {
  ipp_request 10 requested-attributes=job-id requested-attributes=job-name |
    awk -F= -v want="$1" '/^group=/ { if (name == want) print id; id = name = "" }
      /^job-id=/ { id = $2 } /^job-name=/ { name = $2 } END { if (name == want) print id }' | grep .
}
hold_port "$dev" "$capture"
head -c 2000000 /dev/urandom > "$work/lpd.bin"
for mode in waits eager; do
  rm -f "$work/lpd.go"
  mkfifo "$work/lpd.go"
  peer timeout 120 python3 "$top/tests/system/lpd_sender.py" "$dev" "$work/lpd.bin" "lpd-$mode" "$mode" \
    3< "$work/lpd.go" > "$work/lpd.end" &
  sender=$!
  exec {go}> "$work/lpd.go"
  eventually 60 pending_id "lpd-$mode" > "$work/id" || fail "lpd $mode: no job waits for the port"
  id=$(cat "$work/id")
  ipp_request 8 job-id="$id" requesting-user-name=tester > "$work/cancel"
  has "$work/cancel" "status=0x0000" || fail "lpd $mode: the cancel: $(cat "$work/cancel")"
  eventually 30 job_final 7 "$id" || fail "lpd $mode: job $id is not canceled"
  [ "$mode" = eager ] && sleep 7
  exec {go}>&-
  wait "$sender" || fail "lpd $mode: the sender"
  [ "$(cat "$work/lpd.end")" = "0 0 0 255" ] || fail "lpd $mode: the sender was told: $(cat "$work/lpd.end")"
done
release_port
eventually 30 sh -c "tail -c 200 '$capture' | grep -qa '@PJL EOJ'" || fail "the job that held the port did not end"
before=$(size_of "$capture")
[ "$(send_raw "$work/back.txt")" = closed ] || fail "the job after the canceled LPD jobs was not printed"
framed_since "$before" "$work/back.txt" "the job after the canceled LPD jobs"
echo "ok: an LPD data file whose job is canceled while it waits for the printer is refused with 255"

echo "system test whole_jobs: all passed"
