#!/usr/bin/env bash
# Printing to a simulated serial printer (profile serial: the device's
# /dev/ttyS1 is a pseudo-terminal of the simulator): the port's line
# settings reach the line; jobs of several MB over raw and LPD land byte for
# byte; a printer that says XOFF holds the job, which goes on whole after
# XON; with binary PostScript on, jobs go out whole in TBCP; a line that goes dead mid-job ends the job unprinted and its sender
# is told.
# usage: tests/system/test_serial.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psser "${1:-}" rlpr python3
dev=192.0.2.10
root=$work/root
capture=$work/sim/ttyS1.prn
. "$top/tests/system/printing.sh"
tty() { "$build/printersim" ctl "$work/sim/ctl" "$1" tty "${@:2}"; }
line_has() { tty info | tr ' ' '\n' | grep -qx -- "$1"; }

test_root "$root" serial
set_param pp1_baudrate 19200
set_param pp1_flowcontrol xon
run_printer_sim --tty ttyS1
device_up
start_daemon
wait_listening 9100 631
for want in speed=19200 ixon=1 ixoff=1 parenb=0; do
  line_has "$want" || fail "the line settings lack $want: $(tty info)"
done
echo "ok: the port's baud rate and XON/XOFF reach the line ($(tty info))"

# lands_whole FILE EXPECTED WHAT: FILE sent over raw and over LPD prints as
# EXPECTED each time.
lands_whole() {
  local proto before
  for proto in raw lpd; do
    before=$(size_of "$capture")
    send_job "$proto" "$1" > "$work/sent.out"
    printed_is "$before" "$2" || fail "$proto: $3"
  done
}
head -c 3000000 /dev/urandom > "$work/big"
lands_whole "$work/big" "$work/big" "the 3 MB job did not land byte for byte"
echo "ok: 3 MB jobs over raw and LPD land byte for byte"

# XOFF from the printer holds the job (the device's writes would block);
# XON lets it go on, nothing lost or repeated.
before=$(size_of "$capture")
tty in '\x13' > /dev/null
send_job raw "$work/big" > "$work/held.out" &
sender=$!
pids+=("$sender")
eventually 30 active_job > /dev/null || fail "no job while the printer said XOFF"
sleep 2
[ "$(size_of "$capture")" = "$before" ] || fail "the printer got data after XOFF"
kill -0 "$sender" 2> /dev/null || fail "the sender ended while the printer said XOFF: $(cat "$work/held.out")"
tty in '\x11' > /dev/null
wait "$sender" || true
[ "$(cat "$work/held.out")" = closed ] || fail "the held job's sender was told: $(cat "$work/held.out")"
printed_is "$before" "$work/big" || fail "the job held by XOFF did not land byte for byte"
echo "ok: XOFF holds a job, which lands byte for byte after XON"
# Binary PostScript on (TBCP): the printer gets the protocol's start, every
# byte of the job with the protocol's control bytes quoted, and its end,
# the last bytes too, over LPD and raw.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
set_param lp1_binary_ps on
start_daemon
wait_listening 9100 515
python3 -c 'import os, sys; sys.stdout.buffer.write(bytes(range(256)) * 2000 + os.urandom(300001) + b"\x1c\x13")' > "$work/ps"
python3 - "$work/ps" > "$work/ps.tbcp" << 'PY'
import sys
quoted = {0x01, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1B, 0x1C}
data = open(sys.argv[1], "rb").read()
out = bytearray(b"\x1b%-12345X\x01M")
for b in data:
    out += bytes([0x01, b | 0x40]) if b in quoted else bytes([b])
sys.stdout.buffer.write(bytes(out) + b"\x1b%-12345X")
PY
lands_whole "$work/ps" "$work/ps.tbcp" "the TBCP job did not land whole and quoted"
echo "ok: a binary PostScript job goes out in TBCP, every byte quoted as the protocol says, its end included"

# The line goes dead (an adapter pulled) while the printer holds the job:
# the job ends unprinted and the raw sender sees a reset.
tty in '\x13' > /dev/null
send_job raw "$work/big" > "$work/lost.out" &
sender=$!
pids+=("$sender")
eventually 30 active_job > /dev/null || fail "no job before the line went dead"
tty hangup > /dev/null
wait "$sender" || true
[ "$(cat "$work/lost.out")" = reset ] || fail "the sender of a job whose line went dead was told: $(cat "$work/lost.out")"
case $(newest_finished_state) in 7 | 8) ;; *) fail "the job whose line went dead is not canceled or aborted: $(cat "$work/finished")" ;; esac
kill -0 "$daemon_pid" || fail "the daemon died"
echo "ok: a line gone dead mid-job ends the job unprinted; its raw sender sees a reset"
