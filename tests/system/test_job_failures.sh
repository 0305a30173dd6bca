#!/usr/bin/env bash
# Jobs their printer fails, sent by real clients, are told to their
# senders and stay on record as not printed. IPP Print-Job (ipptool) whose
# printer is unplugged while it holds the job's end, or whose printer
# keeps refusing data: answered server-error-job-canceled, the job
# aborted with aborted-by-system in Get-Job-Attributes and in the history.
# A ThinPrint job whose printer keeps refusing data: its sender is not
# told it printed (no orderly close), the job is listed aborted. After
# each, the printer back, the next job prints whole.
# usage: tests/system/test_job_failures.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psjf "${1:-}" python3 ipptool
dev=192.0.2.44
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer PCL,POSTSCRIPT
device_up
start_daemon
wait_listening 631 4000 9100

holds_some() { "$build/printersim" ctl "$work/sim/ctl" info | grep -q ' held=[1-9]'; }
echo "the printer is back" > "$work/back.txt"
# The next job prints byte for byte.
prints_again() {
  local before
  before=$(size_of "$capture")
  [ "$(send_raw "$work/back.txt")" = closed ] || fail "$1: the next job was not printed"
  printed_is "$before" "$work/back.txt" || fail "$1: the next job did not print byte for byte"
}
# ipp_failed NAME: ipptool's Print-Job of $work/doc as job NAME is
# answered server-error-job-canceled (tests/system/ipp/failed-job.test).
ipp_failed() {
  peer env CUPS_USER=tester ipptool -t -T 120 -d user=tester -d name="$1" -f "$work/doc" \
    "ipp://$dev/ipp/lp1" "$top/tests/system/ipp/failed-job.test" > "$work/ipptool-$1" 2>&1
}
# finished_as NAME: "STATE REASONS" of the finished job named NAME, as
# Get-Jobs and then Get-Job-Attributes of its id tell them.
finished_as() {
  ipp_request 10 which-jobs=completed requested-attributes=job-id requested-attributes=job-name > "$work/finished"
  local id
  id=$(awk -F= -v want="$1" '/^group=/ { if (name == want) print id; id = name = "" }
    /^job-id=/ { id = $2 } /^job-name=/ { name = $2 } END { if (name == want) print id }' "$work/finished")
  [ -n "$id" ] || return 1
  ipp_request 9 job-id="$id" requested-attributes=job-state requested-attributes=job-state-reasons > "$work/attrs"
  echo "$(sed -n 's/^job-state=//p' "$work/attrs") $(sed -n 's/^job-state-reasons=//p' "$work/attrs" | paste -sd, -)"
}
# aborted NAME WHAT: the job is aborted by the system, in IPP and in the
# history.
aborted() {
  [ "$(finished_as "$1")" = "8 aborted-by-system" ] || fail "$2: job $1 in IPP: $(finished_as "$1")"
  eventually 30 has_job "aborted; $3; $1" || fail "$2: job $1 is not listed aborted: $(job_list)"
}

head -c 30000 /dev/urandom > "$work/doc"
ctl hold on
ipp_failed unplugged &
sender=$!
eventually 30 holds_some || fail "ipp unplugged: the printer holds no data of the job"
ctl unplug
wait "$sender" || fail "ipp unplugged: $(cat "$work/ipptool-unplugged")"
aborted unplugged "ipp unplugged" IPP
ctl hold off
ctl plug
prints_again "ipp unplugged"
echo "ok: an IPP job whose printer is unplugged holding its end is answered server-error-job-canceled, aborted"

ctl stall 1000
ipp_failed refused || fail "ipp refused: $(cat "$work/ipptool-refused")"
aborted refused "ipp refused" IPP
ctl stall 0
prints_again "ipp refused"
echo "ok: an IPP job its printer keeps refusing is answered server-error-job-canceled, aborted"

# The ThinPrint peer (tests/system/thinprint_peer.py) says "sent N" only
# when the device closed the connection as for a printed job.
ctl stall 1000
out=$(peer python3 "$top/tests/system/thinprint_peer.py" "$dev" 4000 print 1 "$work/doc" alice refused.doc 2>&1) || true
case $out in "sent "* | "") fail "thinprint refused: the sender was told: $out" ;; esac
aborted refused.doc "thinprint refused" ThinPrint
ctl stall 0
prints_again "thinprint refused"
echo "ok: a ThinPrint job its printer keeps refusing is not closed as printed, and is listed aborted ($out)"

echo "system test job_failures: all passed"
