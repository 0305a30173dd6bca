#!/usr/bin/env bash
# Printing to a simulated parallel printer: a raw job and an LPD job land in
# the printer's capture byte for byte inside the PJL job frame of the port's
# PJL parser (started by the PJL command set of the device ID, read in nibble
# mode); a write the port refuses for a while (EAGAIN) is retried without
# loss; the printer port page shows the model from the device ID, paper
# empty for status lines 0xB8, and "No select" (status word 0x200) while the
# socket is empty (lines 0x78), until a printer is back. An HP-like printer
# naming its ECP channels gets IEEE 1284.4 over ECP, and its jobs and the
# PJL parser's requests reach it whole, one user of the print channel at a time.
# usage: tests/system/test_parallel.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pslpt "${1:-}" nc rlpr curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/parport0.prn
. "$top/tests/system/printing.sh"

test_root "$root" parallel
run_printer_sim --parport parport0 --id "MFG:Simulated;MDL:Parallel 1;CMD:PJL,PCL;CLS:PRINTER;" --pjl on
device_up
start_daemon
eventually 30 listening 9100 || fail "raw port 9100 not listening"

head -c 150000 /dev/urandom > "$work/raw"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/raw" || fail "nc to 9100"
pjl_job_is "$before" "$work/raw" || fail "the raw job did not land byte for byte"
echo "ok: a raw job lands byte for byte"

head -c 70000 /dev/urandom > "$work/lpd"
ctl fail parport0 EAGAIN 20
before=$(size_of "$capture")
peer timeout 30 rlpr -H "$dev" -P lp1 "$work/lpd" || fail "rlpr"
pjl_job_is "$before" "$work/lpd" || fail "the LPD job did not land byte for byte after refused writes"
echo "ok: an LPD job lands byte for byte; refused writes are retried"

page() { peer curl -s -m 30 "http://$dev/status/pport_en.html"; }
shows() { page | grep -qF -- "$1"; }
eventually 30 shows "Parallel 1" || fail "the device ID's model is not on the port page"
# While a PJL parser is attached it answers for the status; a printer
# without PJL put into the socket shows the status lines themselves.
ctl status parport0 0x78
eventually 30 shows "No select" || fail "an empty socket does not show no select"
page | grep -qF "Paper empty" && fail "an empty socket still shows paper empty"
ctl id parport0 "MFG:Simulated;MDL:Parallel 2;CMD:PCL;CLS:PRINTER;"
ctl status parport0 0xD8
eventually 30 shows "Parallel 2" || fail "the printer put back is not read again"
ctl status parport0 0xB8
eventually 30 shows "Paper empty" || fail "status lines 0xB8 do not show paper empty"
ctl status parport0 0xD8
eventually 30 sh -c "ip netns exec $ns-peer curl -s -m 10 http://$dev/status/pport_en.html | grep -q '>OK'" ||
  fail "the printer with paper does not show OK"
echo "ok: device ID, paper empty and an empty socket on the port page"

# A job of several MB that the printer stops taking mid-way (busy, then out
# of paper, the status lines showing it) goes on where it stopped once the
# printer takes data again: every byte once, in order.
lpt_bytes() { "$build/printersim" ctl "$work/sim/ctl" info parport0 | sed -n 's/.* bytes=\([0-9]*\).*/\1/p'; }
stopped_at() { [ "$(lpt_bytes)" = "$1" ]; }
head -c 4000000 /dev/urandom > "$work/big"
before=$(size_of "$capture")
mark=$(($(lpt_bytes) + 1000000))
ctl stop-at parport0 "$mark"
send_job raw "$work/big" > "$work/big.out" &
sender=$!
pids+=("$sender")
eventually 60 stopped_at "$mark" || fail "the printer did not get to its stop: $(lpt_bytes)"
ctl status parport0 0xB8
mark=$((mark + 1500000))
ctl stop-at parport0 "$mark"
eventually 60 stopped_at "$mark" || fail "the job did not go on after busy: $(lpt_bytes)"
kill -0 "$sender" 2> /dev/null || fail "the sender ended while the printer was out of paper: $(cat "$work/big.out")"
ctl status parport0 0xD8
ctl stop-at parport0 0
wait "$sender" || true
[ "$(cat "$work/big.out")" = closed ] || fail "the held job's sender was told: $(cat "$work/big.out")"
printed_is "$before" "$work/big" || fail "the job held mid-way did not land byte for byte"
echo "ok: a 4 MB job held mid-way (busy, paper out) lands byte for byte"

# A printer taken out of its socket mid-job: the job ends canceled (the
# port went away under it) or aborted, never completed, and its sender is
# told so, over raw, LPD and IPP; the printer put back prints again.
head -c 3000000 /dev/urandom > "$work/lost"
for row in "raw|^reset$" "lpd|^rlpr: failed$" "ipp|^status="; do
  IFS='|' read -r proto told <<< "$row"
  mark=$(($(lpt_bytes) + 700000))
  ctl stop-at parport0 "$mark"
  send_job "$proto" "$work/lost" > "$work/lost.out" 2>&1 &
  sender=$!
  pids+=("$sender")
  eventually 60 stopped_at "$mark" || fail "$proto: the printer did not get to its stop: $(lpt_bytes)"
  ctl status parport0 0x78
  wait "$sender" || true
  grep -q -- "$told" "$work/lost.out" || fail "$proto: the sender of a job whose printer went away was told: $(cat "$work/lost.out")"
  case $(newest_finished_state) in 7 | 8) ;; *) fail "$proto: the job is not canceled or aborted: $(cat "$work/finished")" ;; esac
  ctl status parport0 0xD8
  ctl stop-at parport0 0
  eventually 30 shows ">OK" || fail "$proto: the printer put back is not seen again"
done
echo "ok: a printer unplugged mid-job ends the job unprinted; raw, LPD and IPP senders are told"

# A write the port fails for good (EIO) mid-job ends the job the same way.
mark=$(($(lpt_bytes) + 700000))
ctl stop-at parport0 "$mark"
send_job raw "$work/lost" > "$work/lost.out" 2>&1 &
sender=$!
pids+=("$sender")
eventually 60 stopped_at "$mark" || fail "EIO: the printer did not get to its stop: $(lpt_bytes)"
ctl fail parport0 EIO 1
ctl stop-at parport0 0
wait "$sender" || true
[ "$(cat "$work/lost.out")" = reset ] || fail "EIO: the sender was told: $(cat "$work/lost.out")"
case $(newest_finished_state) in 7 | 8) ;; *) fail "EIO: the job is not canceled or aborted: $(cat "$work/finished")" ;; esac
echo "ok: a hard write error mid-job ends the job unprinted and resets its raw sender"

# An HP-like printer naming its 1284.4 ECP addresses, on a board whose
# port has ECP on: the link runs over ECP data on those channels, and a raw
# job arrives byte for byte on its print channel.
kill -KILL "$daemon_pid" "$sim_pid"
wait "$daemon_pid" "$sim_pid" 2> /dev/null || true
sed -i 's/^hw_project=.*/hw_project=298/' "$root/proc/product_params"
run_printer_sim --parport parport0 --id "MFG:Hewlett-Packard;MDL:Sim P;CMD:PJL,PCL;1284.4DL:4d,4e;CLS:PRINTER;" \
  --dot4 hp
dot4_field() { "$build/printersim" ctl "$work/sim/ctl" dot4 parport0 info | tr ' ' '\n' | sed -n "s/^$1=//p"; }
start_daemon
eventually 30 listening 9100 || fail "raw port 9100 not listening with the 1284.4 printer"
inits_reach() { [ "$(dot4_field dot4_inits)" -ge 1 ]; }
eventually 30 inits_reach ||
  fail "no Init reached the parallel printer: $(cat "$work/sim/parport0.ecp" | tr '\n' ' ')"
[ "$(dot4_field revision)" = 32 ] || fail "Init revision over parallel: $(dot4_field revision)"
grep -qx 'CD' "$work/sim/parport0.ecp" || fail "ECP address 0x4d not selected: $(tr '\n' ' ' < "$work/sim/parport0.ecp")"
# A job sent while the link comes up meets the PJL parser's first request
# on the print channel: each goes out whole, one after the other (whether
# the job gets a PJL frame depends on whether the parser was there yet).
holds_whole() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
sys.exit(not all(open(f, "rb").read() in d for f in sys.argv[2:]))' "$capture" "$@"
}
printf '\033%%-12345X@PJL INFO CONFIG\r\n\033%%-12345X' > "$work/pjl-batch"
head -c 60000 /dev/urandom > "$work/dot4"
peer timeout 30 nc -N "$dev" 9100 < "$work/dot4" || fail "nc to 9100 over 1284.4"
eventually 30 holds_whole "$work/dot4" "$work/pjl-batch" ||
  fail "a job and the PJL parser's request mixed on the 1284.4 print channel"
head -c 60000 /dev/urandom > "$work/dot4"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/dot4" || fail "nc to 9100 over 1284.4"
pjl_job_is "$before" "$work/dot4" || fail "the job over parallel 1284.4 did not land byte for byte in its PJL frame"
echo "ok: over parallel IEEE 1284.4 (ECP channel 0x4d) jobs and the PJL parser's request land whole"
