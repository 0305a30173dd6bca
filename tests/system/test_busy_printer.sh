#!/usr/bin/env bash
# A printer that holds one raw job, and one more job by each print protocol
# meanwhile, with real clients: a protocol that does not wait for the port
# refuses at once with an answer its client takes for "not now" (FTP STOR
# 450, a POST to printer/lp1 and an upload through the web form's file
# printing 503); one that waits (LPD, IPP) keeps its sender waiting, and a
# sender that gives up then has its job withdrawn, an IPP sender too whose
# document is larger than the device reads ahead, and a raw sender queued
# for the port that resets its connection. Once the printer takes
# data again the held job prints whole, and nothing of any of the others
# is printed, nor listed as printed.
# usage: tests/system/test_busy_printer.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psbp "${1:-}" nc rlpr python3 curl
dev=192.0.2.32
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
device sysctl -qw net.ipv4.tcp_rmem="4096 1048576 6291456"
start_daemon
wait_listening 9100 515 631 21 80

# Each sender prints what it was told; one that gives up prints "gave up".
# Senders that wait are given up on after `patience` seconds.
patience=8
send_ftp() { peer curl -sS -m 60 -u user:user -T "$1" "ftp://$dev/lp1" 2>&1 || true; }
send_post() { peer curl -sS -m 60 -o /dev/null -w '%{http_code}\n' --data-binary "@$1" "http://$dev/printer/lp1" || true; }
send_upload() {
  peer curl -sS -m 60 -o /dev/null -w '%{http_code}\n' -F lprt=0 -F "print_data=@$1" \
    "http://$dev/cgibin/print_file" || true
}
send_lpd() {
  (cd "$(dirname "$1")" && peer timeout "$patience" rlpr -H "$dev" -P lp1 "$(basename "$1")" 2>&1) &&
    echo "rlpr: done" || echo "gave up"
}
send_ipp() {
  peer timeout "$patience" python3 "$top/tests/system/ipp_client.py" "http://$dev:631/ipp/lp1" 2 \
    printer-uri="ipp://$dev/ipp/lp1" requesting-user-name=late --file "$1" && echo "answered" || echo "gave up"
}
send_ipp_large() { send_ipp "$1"; }
# The raw port takes one connection at a time: this one waits in its queue
# behind the held job, all its data sent, then resets (gives up).
send_raw_reset() {
  peer timeout 60 python3 - "$dev" "$1" << 'EOF'
import socket, struct, sys, time
s = socket.create_connection((sys.argv[1], 9100))
s.sendall(open(sys.argv[2], "rb").read())
time.sleep(2)
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
print("gave up")
EOF
}

head -c 600000 /dev/urandom > "$work/held.bin"
before=$(size_of "$capture")
ctl hold on
peer timeout 300 nc -N "$dev" 9100 < "$work/held.bin" > /dev/null &
held_pid=$!
pids+=("$held_pid")
eventually 60 job_state_is 6 || fail "the held job is not processing-stopped: $(cat "$work/active")"

# protocol|what its sender must be told
cases=(
  "ftp|^curl: (25) Failed FTP upload: 450"
  "post|^503$"
  "upload|^503$"
  "lpd|^gave up$"
  "ipp|^gave up$"
  "ipp_large|^gave up$"
  "raw_reset|^gave up$"
)
senders=()
for row in "${cases[@]}"; do
  IFS='|' read -r proto _ <<< "$row"
  # A document larger than the device reads ahead (128 KB) waits partly
  # unread in its connection, its sender's close behind it (the device's
  # connections hold it all from the start: a close behind more than they
  # hold never comes).
  lines=1
  [ "$proto" = ipp_large ] && lines=9000
  printf "LATE-$proto-JOB\n%.0s" $(seq "$lines") > "$work/$proto.txt"
  "send_$proto" "$work/$proto.txt" > "$work/$proto.out" 2>&1 &
  senders+=($!)
  pids+=($!)
done
for s in "${senders[@]}"; do wait "$s" || true; done
kill -0 "$held_pid" 2> /dev/null || fail "the held job's client ended while the printer held"
for row in "${cases[@]}"; do
  IFS='|' read -r proto told <<< "$row"
  grep -q -- "$told" "$work/$proto.out" || fail "$proto: the sender was told: $(cat "$work/$proto.out")"
done
echo "ok: while the printer holds a job, FTP hears 450, a POST and an upload 503, LPD and IPP senders wait"

ctl hold off
wait "$held_pid" || fail "the held job's client failed"
pjl_job_is "$before" "$work/held.bin" || fail "the held job did not print byte for byte"
eventually 30 has_job "completed; TCP/IP" || fail "the held job is not completed: $(job_list)"
# Anything still to come would follow the held job at once.
head -c 5000 /dev/urandom > "$work/after.bin"
after=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/after.bin" || fail "nc after the held job"
pjl_job_is "$after" "$work/after.bin" || fail "the job after the held one did not print byte for byte"
! grep -qa 'LATE-' "$capture" || fail "refused or withdrawn jobs printed: $(grep -ao 'LATE-[a-z]*' "$capture")"
job_list > "$work/history"
grep -q "completed; \(LPR\|IPP\|FTP\|HTTP\)" "$work/history" && fail "a refused job is listed printed: $(cat "$work/history")"
echo "ok: the held job prints whole, and nothing of the refused or withdrawn jobs is printed or listed printed"
