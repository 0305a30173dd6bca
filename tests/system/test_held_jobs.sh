#!/usr/bin/env bash
# A printer that holds, and jobs that do not print, with the USB printer of
# the default set-up (PJL on) and real clients: a job whose printer keeps
# its data waits as long as the printer holds and prints byte for byte
# once it takes data again; a job canceled with IPP
# Cancel-Job while the printer holds it is reported to its sender as not
# printed: a raw client sees its connection reset, an LPD sender a refused data
# file, ftplib 426, Print-Job server-error-job-canceled (a small job too:
# its answer waits until the printer has its data), a POST to printer/lp1
# an error status and a ThinPrint sender, whose blocks the printer holds,
# its connection reset at once. A kill -9 in the middle of a job leaves it
# in the history as aborted, and the next job gets a higher number. A
# settings save that restarts the device while the printer holds a raw job
# aborts the job (the history shows it aborted) and resets its sender.
# usage: tests/system/test_held_jobs.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psheld "${1:-}" nc python3 curl
dev=192.0.2.30
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
set_param passwd secret
start_daemon
wait_listening 9100 515 631 21 80 4000

# A printer out of paper: it takes the job's first transfers and then
# nothing. The job waits for as long as the printer holds, shown as
# processing-stopped, and prints whole once it takes data again.
head -c 600000 /dev/urandom > "$work/held.bin"
before=$(size_of "$capture")
ctl hold on
peer timeout 300 nc -N "$dev" 9100 < "$work/held.bin" > /dev/null &
held_pid=$!
pids+=("$held_pid")
eventually 60 job_state_is 6 || fail "the held job is not processing-stopped: $(cat "$work/active")"
sleep 5
job_state_is 6 || fail "the held job did not stay stopped: $(cat "$work/active")"
kill -0 "$held_pid" 2> /dev/null || fail "the held job's client ended while the printer held"
ctl hold off
wait "$held_pid" || fail "the held job's client failed"
pjl_job_is "$before" "$work/held.bin" || fail "the held job did not print byte for byte"
eventually 30 has_job "completed; TCP/IP" || fail "the held job is not completed: $(job_list)"
echo "ok: a held job waits as processing-stopped and prints byte for byte once the printer takes data"

# Senders of one job each to lp1; each prints what its client was told.
# The LPD sender waits for the answer to its data file through the hold:
# "0 0 0 0 255" is a refused data file, its last byte the answer to it.
send_lpd() { peer timeout 180 python3 "$top/tests/system/lpd_sender.py" "$dev" "$1" doomed whole; }
send_ftp() {
  peer timeout 180 python3 - "$dev" "$1" << 'EOF'
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect(sys.argv[1], 21, timeout=50)
ftp.login("user", "secret")
try:
    print(ftp.storbinary("STOR lp1", open(sys.argv[2], "rb")))
except ftplib.Error as e:
    print(e)
EOF
}
send_ipp() { ipp_request 2 requesting-user-name=ann job-name=doomed --file "$1" --wait 120; }
send_http() { peer curl -sS -m 180 -o /dev/null -w '%{http_code}\n' --data-binary "@$1" "http://$dev/printer/lp1"; }
# The peer waits 20 s at most for each answer ("print failed: timed out");
# a connection reset under its blocks is "print failed: [Errno ...".
send_thinprint() { peer timeout 180 python3 "$top/tests/system/thinprint_peer.py" "$dev" 4000 print 1 "$1" ann doomed.doc; }

# The client has sent all it has before the cancel where the protocol
# answers after the printer took the data (small: the held transfers
# take it all); a large IPP job is canceled while it is still being sent.
head -c 6000 /dev/urandom > "$work/small.bin"
head -c 3000000 /dev/urandom > "$work/large.bin"
# protocol|file|what the client must be told
cases=(
  "raw|small.bin|^reset$"
  "lpd|small.bin|^0 0 0 0 255$"
  "ftp|small.bin|^426 "
  "ipp|large.bin|^status=0x0508$"
  "ipp|small.bin|^status=0x0508$"
  "http|small.bin|^500$"
  "thinprint|large.bin|^print failed: \[Errno "
)
for row in "${cases[@]}"; do
  IFS='|' read -r proto file told <<< "$row"
  ctl hold on
  "send_$proto" "$work/$file" > "$work/$proto.out" 2>&1 &
  sender=$!
  pids+=("$sender")
  eventually 30 active_job > /dev/null || fail "$proto: no job at the holding printer: $(cat "$work/active")"
  read -r id user _ <<< "$(active_job)"
  ipp_request 8 job-id="$id" requesting-user-name="$user" > "$work/cancel"
  has "$work/cancel" "status=0x0000" || fail "$proto: Cancel-Job of job $id for '$user': $(cat "$work/cancel")"
  wait "$sender" || true
  ctl hold off
  grep -q -- "$told" "$work/$proto.out" || fail "$proto: the sender of a canceled job was told: $(cat "$work/$proto.out")"
  ipp_request 9 job-id="$id" > "$work/state"
  has "$work/state" "job-state=7" || fail "$proto: job $id is not canceled: $(cat "$work/state")"
  has "$work/state" "^job-state-reasons=job-canceled-by-user$" ||
    fail "$proto: job $id canceled by its sender: $(cat "$work/state")"
done
echo "ok: a canceled job is reported as not printed over raw, LPD, FTP, IPP and HTTP, and listed canceled by its user"

# The printer prints again after all that.
head -c 50000 /dev/urandom > "$work/after.bin"
before=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/after.bin" || fail "nc after the canceled jobs"
pjl_job_is "$before" "$work/after.bin" || fail "the job after the canceled ones did not print byte for byte"
echo "ok: the next job prints byte for byte"

# kill -9 while a job is at the printer: after the restart the history
# shows that job as aborted and the next job gets a higher number.
state_of() {  # state_of ID: its job-state and job-state-reasons among the finished jobs
  ipp_request 10 which-jobs=completed requested-attributes=job-id requested-attributes=job-state \
    requested-attributes=job-state-reasons > "$work/done"
  awk -F= -v id="$1" '$1 == "job-id" { at = $2 } $1 ~ /^job-state/ && at == id { printf "%s%s", sep, $2; sep = " " }
    END { print "" }' "$work/done"
}
ctl hold on
peer timeout 300 nc -N "$dev" 9100 < "$work/held.bin" > /dev/null 2>&1 &
pids+=($!)
eventually 30 active_job > /dev/null || fail "no job at the holding printer before the kill: $(cat "$work/active")"
read -r killed _ <<< "$(active_job)"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
ctl hold off
start_daemon
wait_listening 9100 631
[ "$(state_of "$killed")" = "8 aborted-by-system" ] || fail "job $killed is not aborted after the kill: $(cat "$work/done")"
before=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/after.bin" || fail "nc after the restart"
pjl_job_is "$before" "$work/after.bin" || fail "the job after the restart did not print byte for byte"
# The job after the restart: completed, numbered past the aborted one.
after_kill() {
  state_of "$killed" > "$work/killed_state"
  awk -F= -v id="$killed" '$1 == "job-id" { at = $2 } $1 == "job-state" && $2 == 9 && at > id { n++ } END { exit n != 1 }' "$work/done"
}
eventually 30 after_kill || fail "no completed job numbered past $killed: $(cat "$work/done")"
[ "$(cat "$work/killed_state")" = "8 aborted-by-system" ] || fail "job $killed is listed again: $(cat "$work/done")"
echo "ok: a job in flight at a kill -9 is aborted after the restart, and the next job is numbered past it"

# A settings save restarts the device while the printer holds a raw job:
# the job is aborted, not completed, and its sender sees a reset, not the
# normal close of a printed job.
stopped() {  # stopped PID: the process has ended (a zombie until waited for)
  local st
  st=$(ps -o stat= -p "$1" 2> /dev/null) || return 0
  [[ $st == Z* ]]
}
ctl hold on
send_raw "$work/held.bin" > "$work/save.out" 2>&1 &
sender=$!
pids+=("$sender")
eventually 30 active_job > /dev/null || fail "no job at the holding printer before the save: $(cat "$work/active")"
read -r saved_during _ <<< "$(active_job)"
tok=$(form_token "http://$dev/config/tcp_en.html" -u x:secret)
[ -n "$tok" ] || fail "no form token for the save"
peer curl -s -m 30 -o /dev/null -u x:secret -X POST -H "Origin: http://$dev" \
  -H "Referer: http://$dev/config/tcp_en.html" \
  "http://$dev/cgibin/configure_en?sys_contact=saved&page=36&form_token=$tok" || true
eventually 120 stopped "$daemon_pid" || fail "the device did not restart after the save"
rc=0
wait "$daemon_pid" || rc=$?
[ "$rc" = 1 ] || fail "the save ended the daemon with status $rc, not a restart"
wait "$sender" || true
ctl hold off
grep -q '^reset$' "$work/save.out" || fail "the sender of a job cut by the save was told: $(cat "$work/save.out")"
start_daemon
wait_listening 9100 631
[ "$(state_of "$saved_during")" = "8 aborted-by-system" ] || fail "job $saved_during is not aborted after the save: $(cat "$work/done")"
echo "ok: a save during a held job aborts it and resets its sender"
echo "system test held_jobs: all passed"
