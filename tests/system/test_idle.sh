#!/usr/bin/env bash
# The daemon sleeps when it has nothing to do, whatever it holds: a client
# on raw port 9100 that sends nothing, and a job stopped half-way because
# the USB printer holds back its acknowledgements, each leave the daemon
# with a small share of a core over ten seconds. Once the printer lets go,
# the job completes byte for byte. A test of not spinning, not of speed.
# A client host that vanishes half-way through a job (its packets stop)
# does not hold the printer: the device finds it gone, lists the job
# aborted, and the next job prints.
# (A half-received firmware image is checked by the flash unit tests: no
# service takes an image over the network yet.)
# usage: tests/system/test_idle.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psi "${1:-}" nc
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
window=10
# Well under a twentieth of a core over the window.
most_ticks=$(($(getconf CLK_TCK) * window / 20))
. "$top/tests/system/printing.sh"
# User and system time of the daemon so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$daemon_pid/stat"; }
# used_over_window WHAT: fails unless the daemon stays under most_ticks.
used_over_window() {
  local before after
  before=$(cpu_ticks)
  sleep "$window"
  after=$(cpu_ticks)
  [ $((after - before)) -le "$most_ticks" ] ||
    fail "$1: the daemon used $((after - before)) ticks in ${window}s (at most $most_ticks)"
  echo "ok: $1: $((after - before)) ticks in ${window}s"
}
connections() { device ss -tnH state established "( sport = :9100 )" | wc -l; }
# Checks for eventually, which runs its command anew each try.
connections_at_least() { [ "$(connections)" -ge "$1" ]; }
no_connections() { [ "$(connections)" -eq 0 ]; }
printed_more_than() { [ "$(size_of "$capture")" -gt "$1" ]; }

start_printer PJL,PCL,POSTSCRIPT
device_up
start_daemon
eventually 30 listening 9100 || fail "raw port 9100 not listening"

eventually 30 peer nc -z "$dev" 9100 || fail "raw port 9100 cannot be reached from the peer"
eventually 30 no_connections || fail "the probe's connection stays"

# A client that connects and says nothing until it is told to end, after
# the window (a line into its FIFO), however slow the machine.
mkfifo "$work/silent.end"
peer bash -c "exec 3<>/dev/tcp/$dev/9100; read -r _ < '$work/silent.end'" &
silent=$!
pids+=($silent)
eventually 30 connections_at_least 1 || fail "the silent client did not connect"
used_over_window "one silent client on 9100"
echo end > "$work/silent.end"
wait "$silent" || true
eventually 30 no_connections || fail "the silent client's connection stays"

# A job the printer stops taking half-way: its acknowledgements are held.
head -c $((8 * 1048576)) /dev/urandom > "$work/job"
ctl hold on
before=$(size_of "$capture")
peer timeout 300 nc -N "$dev" 9100 < "$work/job" &
client=$!
pids+=($client)
eventually 30 printed_more_than "$before" || fail "nothing reached the printer"
used_over_window "a job waiting for held acknowledgements"
kill -0 "$client" 2>/dev/null || fail "the client finished although the printer held back"
ctl hold off
wait "$client" || fail "the client failed once the printer let go"
eventually 60 printed_more_than $((before + 8 * 1048576 - 1)) || fail "the job did not complete"
tail -c +$((before + 1)) "$capture" | cmp -s - "$work/job" || fail "the printer did not get the job byte for byte"
echo "ok: the held job completes byte for byte once the printer lets go"

# The client's host vanishes half-way through a job: from then on nothing
# it would send leaves its namespace (it answers no probe).
mkfifo "$work/vanish.in"
peer nc "$dev" 9100 < "$work/vanish.in" > /dev/null &
vanished=$!
pids+=($vanished)
exec {vfd}> "$work/vanish.in"
printf 'half a job' >&"$vfd"
eventually 30 connections_at_least 1 || fail "the vanishing client did not connect"
peer ip route add blackhole "$dev/32"
eventually 240 no_connections || fail "the connection of a vanished host stays"
has_job "aborted; TCP/IP" || fail "the vanished host's job is not listed aborted: $(job_list)"
peer ip route del blackhole "$dev/32"
exec {vfd}>&-
kill "$vanished" 2> /dev/null || true
head -c 5000 /dev/urandom > "$work/next"
before=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/next" > /dev/null || fail "the next job was not taken"
eventually 60 printed_more_than $((before + 5000 - 1)) || fail "the next job did not print"
echo "ok: a host that vanishes mid-job frees the printer; its job is listed aborted"
