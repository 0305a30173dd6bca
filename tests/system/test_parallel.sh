#!/usr/bin/env bash
# Printing to a simulated parallel printer: a raw job and an LPD job land in
# the printer's capture byte for byte inside the PJL job frame of the port's
# PJL parser (started by the PJL command set of the device ID, read in nibble
# mode); a write the port refuses for a while (EAGAIN) is retried without
# loss; the printer port page shows the model from the device ID, paper
# empty for status lines 0xB8, and "No select" (status word 0x200) while the
# socket is empty (lines 0x78), until a printer is back.
# usage: tests/system/test_parallel.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pslpt "${1:-}" nc rlpr curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/parport0.prn
. "$top/tests/system/printing.sh"
ctl() { "$build/printersim" ctl "$work/sim/ctl" "$@" > /dev/null; }

test_root "$root" parallel
run_printer_sim --parport parport0 --id "MFG:Simulated;MDL:Parallel 1;CMD:PJL,PCL;CLS:PRINTER;" --pjl on
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
start_daemon
eventually 20 listening 9100 || fail "raw port 9100 not listening"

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

page() { peer curl -s -m 10 "http://$dev/status/pport_en.html"; }
shows() { page | grep -qF -- "$1"; }
eventually 10 shows "Parallel 1" || fail "the device ID's model is not on the port page"
# While a PJL parser is attached it answers for the status; a printer
# without PJL put into the socket shows the status lines themselves.
ctl status parport0 0x78
eventually 10 shows "No select" || fail "an empty socket does not show no select"
page | grep -qF "Paper empty" && fail "an empty socket still shows paper empty"
ctl id parport0 "MFG:Simulated;MDL:Parallel 2;CMD:PCL;CLS:PRINTER;"
ctl status parport0 0xD8
eventually 10 shows "Parallel 2" || fail "the printer put back is not read again"
ctl status parport0 0xB8
eventually 10 shows "Paper empty" || fail "status lines 0xB8 do not show paper empty"
ctl status parport0 0xD8
eventually 10 sh -c "ip netns exec $ns-peer curl -s -m 10 http://$dev/status/pport_en.html | grep -q '>OK'" ||
  fail "the printer with paper does not show OK"
echo "ok: device ID, paper empty and an empty socket on the port page"

