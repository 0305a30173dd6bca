#!/usr/bin/env bash
# Jobs the printer ends itself, with the USB printer of the default set-up
# (PJL on: the daemon asks it to report its jobs) and real clients
# (ipptool, rlpr, a raw socket): each job is completed once the printer
# tells its end. A job whose end the printer's panel holds stays
# processing with job-printing (job-outgoing while its data still goes
# out), the port meanwhile serves the next job, and IPP Cancel-Job answers
# client-error-not-possible; canceled at the panel it ends canceled,
# job-canceled-at-device, and printed there completed. A printer that
# never tells a job's end leaves it completed after a minute (its end
# unknown: queued-in-device, never job-completed-successfully), but not
# while it waits for its operator (paper out): the job shows stopped until
# it is printed. A printer unplugged and back in time ends its job by its
# id; one that stays away leaves it aborted. A job waiting for its
# printer's end when the daemon is killed waits on after the restart and
# is completed at the printer's end.
# usage: tests/system/test_printer_job_end.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psjend "${1:-}" rlpr python3 ipptool
dev=192.0.2.31
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
start_daemon
wait_listening 9100 515 631
eventually 60 grep -qa "USTATUS JOB" "$capture" || fail "the printer was never asked to report its jobs"

# job_attr ID NAME: the job's attribute (Get-Job-Attributes).
job_attr() {
  ipp_request 9 job-id="$1" requested-attributes="$2" > "$work/attr-$1"
  sed -n "s/^$2=//p" "$work/attr-$1" | head -n 1
}
job_attr_is() { [ "$(job_attr "$1" "$2")" = "$3" ]; }
# sent PROTO FILE: the sender was told its job was taken (send_job).
sent() {
  send_job "$1" "$2" > "$work/sent"
  has "$work/sent" "^closed$" || has "$work/sent" "^rlpr: done$"
}
# The printer took N job frames since offset.
frames_since() { [ "$(printed_since "$1" | grep -ac '@PJL EOJ')" -ge "$2" ]; }
printf 'one line\r\n' > "$work/doc.txt"

# Ends the printer tells at once: each job is completed.
sent raw "$work/doc.txt" || fail "raw job not taken: $(cat "$work/sent")"
eventually 30 has_job "completed; TCP/IP" || fail "raw job not completed: $(job_list)"
sent lpd "$work/doc.txt" || fail "LPD job not taken: $(cat "$work/sent")"
eventually 30 has_job "completed; LPR" || fail "LPD job not completed: $(job_list)"
peer ipptool -t -T 30 -f "$work/doc.txt" "ipp://$dev/ipp/lp1" "$top/tests/system/ipp/print-job.test" \
  > "$work/ipptool" 2>&1 || fail "ipptool print-job: $(cat "$work/ipptool")"
eventually 30 has_job "completed; IPP" || fail "IPP job not completed: $(job_list)"
echo "ok: raw, LPD and ipptool jobs are completed at the printer's end"

# The panel holds: the raw job stays processing with job-printing while
# an LPD job prints behind it; printed at the panel, both are completed.
ctl panel hold
before=$(size_of "$capture")
sent raw "$work/doc.txt" || fail "held raw job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the held job is not processing: $(cat "$work/active")"
held=$(cut -d' ' -f1 "$work/job")
job_attr_is "$held" job-state-reasons job-printing || fail "held job: $(cat "$work/attr-$held")"
sent lpd "$work/doc.txt" || fail "the job behind the held one was not taken: $(cat "$work/sent")"
eventually 30 frames_since "$before" 2 || fail "the job behind the held one did not print"
job_attr_is "$held" job-state 5 || fail "held job: $(cat "$work/attr-$held")"
ctl panel print
eventually 30 job_attr_is "$held" job-state 9 || fail "printed at the panel: $(cat "$work/attr-$held")"
eventually 30 job_attr_is "$((held + 1))" job-state 9 || fail "the job behind: $(cat "$work/attr-$((held + 1))")"
echo "ok: a held job shows job-printing, the port prints the next meanwhile, both complete when printed"

# Canceled at the panel; IPP cannot cancel a job the printer has whole.
ctl panel hold
ipp_request 2 requesting-user-name=ann job-name=panel --file "$work/doc.txt" > "$work/print"
has "$work/print" "^status=0x0000$" || fail "Print-Job: $(cat "$work/print")"
id=$(sed -n 's/^job-id=//p' "$work/print")
eventually 30 job_attr_is "$id" job-state-reasons job-printing || fail "IPP job at the panel: $(cat "$work/attr-$id")"
ipp_request 8 job-id="$id" requesting-user-name=ann > "$work/cancel"
has "$work/cancel" "^status=0x0404$" || fail "Cancel-Job of a job the printer has: $(cat "$work/cancel")"
job_attr_is "$id" job-state 5 || fail "after the refused cancel: $(cat "$work/attr-$id")"
ctl panel cancel
eventually 30 job_attr_is "$id" job-state 7 || fail "canceled at the panel: $(cat "$work/attr-$id")"
job_attr_is "$id" job-state-reasons job-canceled-at-device || fail "canceled at the panel: $(cat "$work/attr-$id")"
echo "ok: Cancel-Job answers not-possible for a job at the printer; the panel's cancel shows job-canceled-at-device"

# A job still going out is job-outgoing.
ctl hold on
head -c 600000 /dev/urandom > "$work/big.bin"
send_job raw "$work/big.bin" > "$work/big" &
big_pid=$!
pids+=("$big_pid")
eventually 60 job_state_is 6 || fail "the held transfer is not stopped: $(cat "$work/active")"
big=$(cut -d' ' -f1 "$work/job")
job_attr_is "$big" job-state-reasons job-outgoing || fail "job still sent: $(cat "$work/attr-$big")"
ctl hold off
wait "$big_pid"
eventually 30 job_attr_is "$big" job-state 9 || fail "the large job: $(cat "$work/attr-$big")"
echo "ok: a job still being sent shows job-outgoing"

# A printer that never tells the job's end: completed after a minute, not
# said to have printed.
ctl panel hold
sent lpd "$work/doc.txt" || fail "LPD job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the unended job is not processing: $(cat "$work/active")"
quiet=$(cut -d' ' -f1 "$work/job")
eventually 120 job_attr_is "$quiet" job-state 9 || fail "the unended job: $(cat "$work/attr-$quiet")"
job_attr_is "$quiet" job-state-reasons queued-in-device || fail "the unended job's reason: $(cat "$work/attr-$quiet")"
ctl panel print  # its late end changes nothing
job_attr_is "$quiet" job-state 9 || fail "the late end: $(cat "$work/attr-$quiet")"
echo "ok: a job whose end never comes is completed after a minute, queued-in-device"

# Paper out while the job waits for its end: the printer's silence says
# nothing of the job; it shows stopped, not completed, until printed.
ctl panel hold
sent lpd "$work/doc.txt" || fail "LPD job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the job at a printer out of paper is not processing: $(cat "$work/active")"
stuck=$(cut -d' ' -f1 "$work/job")
ctl pjl-status 41001 FALSE
eventually 120 job_attr_is "$stuck" job-state 6 || fail "the job at a printer out of paper: $(cat "$work/attr-$stuck")"
ctl pjl-status 10001 TRUE
ctl panel print
eventually 30 job_attr_is "$stuck" job-state 9 || fail "printed once the paper came: $(cat "$work/attr-$stuck")"
echo "ok: a job at a printer out of paper shows stopped past the wait, completed once printed"

# Unplugged while it holds the job: back in time, the printer ends the job
# by its id; away for good, the job is aborted, never completed.
# plug_back: the printer is plugged in again and asked for its job reports.
plug_back() {
  local asked
  asked=$(grep -ac "USTATUS JOB" "$capture")
  ctl plug
  eventually 60 sh -c "[ \$(grep -ac 'USTATUS JOB' '$capture') -gt $asked ]" ||
    fail "the printer back was not asked for its job reports"
}
ctl panel hold
sent lpd "$work/doc.txt" || fail "LPD job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the job to be unplugged is not processing: $(cat "$work/active")"
back=$(cut -d' ' -f1 "$work/job")
ctl unplug
plug_back
ctl panel print
eventually 30 job_attr_is "$back" job-state 9 || fail "ended by the printer back: $(cat "$work/attr-$back")"
ctl panel hold
sent lpd "$work/doc.txt" || fail "LPD job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the job to be unplugged is not processing: $(cat "$work/active")"
gone=$(cut -d' ' -f1 "$work/job")
ctl unplug
eventually 120 job_attr_is "$gone" job-state 8 || fail "the job of a printer that went away: $(cat "$work/attr-$gone")"
has_job "^ *$gone; aborted; LPR" || fail "the job of a printer that went away in the history: $(job_list)"
plug_back
ctl panel cancel
echo "ok: a printer back in time ends its job by its id; one that stays away leaves its job aborted"

# Killed while a job waits for its printer's end: the next run waits on.
asked=$(grep -ac "USTATUS JOB" "$capture")
ctl panel hold
sent raw "$work/doc.txt" || fail "raw job not taken: $(cat "$work/sent")"
eventually 30 job_state_is 5 || fail "the job before the crash is not processing: $(cat "$work/active")"
waiting=$(cut -d' ' -f1 "$work/job")
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
start_daemon
wait_listening 631
eventually 60 sh -c "[ \$(grep -ac 'USTATUS JOB' '$capture') -gt $asked ]" || fail "the printer was not asked again"
job_attr_is "$waiting" job-state 5 || fail "the job after the restart: $(cat "$work/attr-$waiting")"
ctl panel print
eventually 30 job_attr_is "$waiting" job-state 9 || fail "the job ended after the restart: $(cat "$work/attr-$waiting")"
echo "ok: a job waiting for its printer's end waits on after a crash and is completed at its end"
