#!/usr/bin/env bash
# What start-up wires between the layers, seen from outside: the daemon's
# own check finds no hook left at its stand-in, and the job history shows
# each job's creation time once the clock is set by SNTP (chronyd in the
# peer namespace), also for a job received before, and nothing until then.
# usage: tests/system/test_startup.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psst "${1:-}" chronyd nc curl
dev=192.0.2.10
peer_addr=192.0.2.1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
ok() { echo "ok: $*"; }

# The device as shipped with its USB printer, a fixed address, the time
# server in the peer namespace polled at the shortest interval, Japan time.
start_shipped_printer
set_param sntp_server "$peer_addr"
set_param sntp_update 64
set_param time_zone JST
device_up --peer-addr "$peer_addr/24"
start_daemon

# The check runs once the network is up and names every hook still at its
# stand-in; the ones optional on purpose carry their reason.
eventually 60 has "$work/daemon.log" "hook check:" || fail "the hook check did not run"
if has "$work/daemon.log" "is still at its stand-in"; then fail "$(grep "is still at its stand-in" "$work/daemon.log")"; fi
has "$work/daemon.log" "hook check: 0 required hooks at their stand-ins" || fail "$(grep "hook check:" "$work/daemon.log")"
ok "no hook left at its stand-in after start-up"

jobs_page() { peer curl -sf -m 30 "http://$dev/status/jobs.html"; }
# job_row ID: the history row of that job.
job_row() { jobs_page | grep "^<TR ALIGN=CENTER><TD>$1<TD>"; }
# created ID: the creation time cell (the one before the duration).
created() { job_row "$1" | awk -F'<TD>' '{print $(NF-1)}'; }
print_job() {
  printf '%%!PS\n%% %s\nshowpage\n' "$1" > "$work/$1.ps"
  peer timeout 30 nc -N "$dev" 9100 < "$work/$1.ps" || fail "raw port refused $1"
}
eventually 30 listening 9100 || fail "raw port 9100 not listening"

# No time server yet: the job is listed without a creation time.
print_job first
eventually 30 job_row 1 > /dev/null || fail "job 1 not in the history: $(jobs_page)"
# The first connection confirms the system's boot: the line reaches the log
# while the daemon runs (stdout goes out a line at a time, not at the stop).
eventually 30 has "$work/daemon.log" "SYSTEM_BOOT_OK" || fail "the boot line is not in the log while the daemon runs"
ok "the boot line in the log while the daemon runs"
[ -z "$(created 1)" ] || fail "job 1 has a creation time '$(created 1)' before the clock was set"
ok "no creation time before the clock is set"

# The clock set, both jobs show their creation times in the zone set, near
# the server's time (the machine's own clock, chronyd being its copy).
cat > "$work/chrony.conf" <<CONF
allow 192.0.2.0/24
bindaddress $peer_addr
cmdport 0
pidfile $work/chrony.pid
driftfile $work/chrony.drift
local stratum 8
CONF
peer chronyd -d -x -f "$work/chrony.conf" > "$work/chrony.log" 2>&1 &
pids+=($!)
dated() { [ -n "$(created 1)" ]; }
eventually 240 dated || fail "no creation time after the server came up"
print_job second
eventually 30 job_row 2 > /dev/null || fail "job 2 not in the history: $(jobs_page)"
for id in 1 2; do
  shown=$(created "$id")
  [[ $shown =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\+0900\ JST$ ]] ||
    fail "job $id creation time '$shown'"
  at=$(date -d "${shown%% *}" +%s)
  now=$(date +%s)
  (( at <= now + 120 && now - at < 600 )) || fail "job $id created at '$shown', now $(date -Is)"
done
[ "$(date -d "$(created 1 | cut -d' ' -f1)" +%s)" -le "$(date -d "$(created 2 | cut -d' ' -f1)" +%s)" ] ||
  fail "job 1 '$(created 1)' after job 2 '$(created 2)'"
ok "creation times once the clock is set: $(created 1), $(created 2)"

# The new root's flash holds a confirmed system, as a healthy device's does,
# and the printer stalling the optional MS OS string request (it printed both
# jobs, so it was read) is no error.
pjl_job_is 0 "$work/first.ps" || fail "job 1 did not reach the printer"
for wrong in "BOOT STATUS" "usb error"; do
  if has "$work/daemon.log" "$wrong"; then fail "$(grep -- "$wrong" "$work/daemon.log")"; fi
done
ok "no boot-status or usb error line"
