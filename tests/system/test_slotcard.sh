#!/usr/bin/env bash
# The device as a card in the Type-B slot of a simulated EPSON printer.
# Packet mode (an identification without "D4"): the card answers the
# printer's requests, a raw job lands byte for byte on the data node, and a
# status text with ST:05 shows the printer paused; the printer-port page
# shows its firmware and counter and the interpreter table its languages.
# D4 mode: the start-up
# writes the card's settings into the printer's MIB, a job waits for the
# printer's print-path trap and reaches the print node behind the opening
# bytes 05 01, and a panel trap switching the address settings to fixed
# turns DHCP, BOOTP and ZeroConf off; the printer's status-page trap prints
# the status page, and losing the IEEE 1284.4 control channel restarts the
# device.
# usage: tests/system/test_slotcard.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psslot "${1:-}" nc curl snmpwalk snmpget python3
dev=192.0.2.10
root=$work/root
capture=$work/sim/epsb.prn
log=$work/sim/epsb.log
. "$top/tests/system/printing.sh"
logged() { grep -qF -- "$1" "$log"; }
page() { peer curl -s -m 30 "http://$dev/info/printer.html"; }
shows() { page | grep -qF -- "$1"; }

# start_card ID: a fresh device with the printer played by the simulator.
start_card() {
  [ -n "$daemon_pid" ] && { kill -KILL "$daemon_pid" 2>/dev/null; wait "$daemon_pid" 2>/dev/null || true; }
  [ -n "${sim_pid:-}" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work/sim"
  test_root "$root" slotcard
  mkdir -p "$work/sim"
  (cd "$work/sim" && exec "$build/printersim" run --root "$root" --control "$work/sim/ctl" \
    --slot epsb --id "$1") > "$work/sim.log" 2>&1 &
  sim_pid=$!
  pids+=($sim_pid)
  eventually 30 test -S "$work/sim/ctl" || fail "printer simulator did not start"
  set_param ip_addr "$dev"
  set_param ip_mask 255.255.255.0
  start_daemon
  eventually 30 listening 9100 || fail "raw port 9100 not listening"
}

test_root "$root" slotcard
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
start_card "MFG:EPSON;CMD:ESCPL2,BDC;MDL:Slot P;CLS:PRINTER;PRG(SP01A);"
eventually 30 logged "mncmd 1: 91 00 00 31" || fail "the card did not answer the printer's hello"
logged "mncmd 7: C7" || fail "an unknown printer request is not answered with C0 | request"
logged "mncmd 2: 82 3F 00 4C 4F 43 41 4C 54 41 4C 4B" || fail "the capability text is not the card's"
eventually 30 logged "command 12" || fail "the card did not finish its packet-mode start-up"
echo "ok: packet mode start-up; the printer's requests are answered"

head -c 120000 /dev/urandom > "$work/raw"
peer timeout 30 nc -N "$dev" 9100 < "$work/raw" || fail "nc to 9100"
printed_is 0 "$work/raw" || fail "the raw job did not land byte for byte on the data node"
eventually 30 logged "command 8" || fail "close did not end the job with command 8"
echo "ok: packet mode prints a raw job byte for byte on the data node"

# A printer that stops taking data holds a job of several MB, which lands
# byte for byte once it takes data again; one whose data node goes away
# (the printer unplugged) while it holds the job ends it unprinted, and the
# raw sender sees a reset.
head -c 4000000 /dev/urandom > "$work/big"
for end in "hold off" "close /dev/epsb/data"; do
  before=$(size_of "$capture")
  ctl hold epsb on
  send_job raw "$work/big" > "$work/big.out" &
  sender=$!
  pids+=("$sender")
  eventually 30 active_job > /dev/null || fail "$end: no job at the holding printer"
  read -r what arg <<< "$end"
  ctl "$what" epsb $arg
  ctl hold epsb off
  wait "$sender" || true
  if [ "$end" = "hold off" ]; then
    [ "$(cat "$work/big.out")" = closed ] || fail "the held job's sender was told: $(cat "$work/big.out")"
    printed_is "$before" "$work/big" || fail "the held job did not land byte for byte on the data node"
  else
    [ "$(cat "$work/big.out")" = reset ] || fail "the sender of a job whose printer went away was told: $(cat "$work/big.out")"
    case $(newest_finished_state) in 7 | 8) ;; *) fail "the job whose printer went away is not canceled or aborted: $(cat "$work/finished")" ;; esac
  fi
done
echo "ok: a held 4 MB job lands byte for byte; one whose data node goes away ends unprinted, its sender reset"

eventually 30 shows "Slot P" || fail "the device ID from the packet exchange is not shown"
ctl state epsb "ST:05;ER:00;WR:00,00;"
eventually 30 shows "pause" || fail "ST:05 does not show the printer paused"
ctl state epsb "ST:04;ER:00;WR:00,00;"
eventually 30 shows "idle" || fail "ST:04 does not show the printer idle"
page | grep -qF "pause" && fail "an idle printer still shows pause"
echo "ok: the @BDC ST status text shows pause and idle"

# The printer-port page shows the printer's firmware (from its
# identification) and its counter (from its status text), asked of the card.
pport() { peer curl -s -m 30 "http://$dev/status/pport.html"; }
ctl state epsb "ST:04;ER:00;WR:00,00;CD:0100000000000400;"
eventually 30 sh -c "ip netns exec $ns-peer curl -s -m 10 http://$dev/status/pport.html | grep -qF '1024 lines'" ||
  fail "the printer-port page shows no counter: $(pport | grep -A1 'counter')"
pport | grep -qF "SP01A" || fail "the printer-port page shows no firmware: $(pport | grep -A1 'firmware')"
peer snmpget -v1 -On -m '' -t 3 -r 1 -c public "$dev" .1.3.6.1.2.1.43.10.2.1.4.1.1 | grep -q 'Counter32: 1024$' ||
  fail "prtMarkerLifeCount.1.1 is not the printer's counter"
echo "ok: the printer-port page and prtMarkerLifeCount show the EPSON printer's firmware and counter"

# The interpreter table tells the languages of the printer's command set
# (item 0 is "Unknown", then ESCPL2 and BDC; row 4 has no command-set item).
interp=.1.3.6.1.2.1.43.15.1.1
peer snmpwalk -v1 -On -m '' -t 3 -r 1 -c public "$dev" "$interp" > "$work/interp.txt" 2>&1 ||
  fail "walk of the interpreter table: $(tail -n 3 "$work/interp.txt")"
while read -r oid answer; do
  grep -qxF "$interp.$oid = $answer" "$work/interp.txt" || fail "$interp.$oid is not $answer: $(grep -F "$interp.$oid " "$work/interp.txt")"
done <<TABLE
2.1.1 INTEGER: 1
5.1.1 STRING: "unknown"
2.1.2 INTEGER: 9
5.1.2 STRING: "ESC/P2"
12.1.2 INTEGER: 4
2.1.3 INTEGER: 1
3.1.3 STRING: "BDC"
5.1.3 STRING: "BDC"
10.1.3 INTEGER: 2
11.1.3 INTEGER: 2001
12.1.3 INTEGER: 3
2.1.4 INTEGER: 1
8.1.4 INTEGER: -1
12.1.4 INTEGER: 4
TABLE
echo "ok: the interpreter table tells the languages of the printer's command set"

start_card "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:Slot D4;CLS:PRINTER;"
card=1.3.6.1.4.1.1248.1.3.2.1
eventually 30 logged "set $card.5.6.1.0 = 02 01 01" || fail "the D4 start-up did not end"
for set in "$card.5.1.1.0 = 02 01 01" "$card.5.1.3.0 = 40 04 C0 00 02 0A" "$card.5.1.4.0 = 40 04 FF FF FF 00" \
           "$card.4.1.0 = 04 09 51 56 4E 2D 45 50 53 4F 4E" "$card.4.2.0 = 04 08 48 57 3A 30 32 2E 30 32"; do
  logged "set $set" || fail "the D4 start-up did not set $set"
done
echo "ok: D4 start-up writes the card's settings into the printer's MIB"

head -c 50000 /dev/urandom > "$work/d4"
printf '\005\001' > "$work/d4-expected"
cat "$work/d4" >> "$work/d4-expected"
peer timeout 60 nc -N "$dev" 9100 < "$work/d4" || fail "nc to 9100 in D4 mode"
printed_is 0 "$work/d4-expected" || fail "the D4 print node did not get 05 01 and then the job"
python3 - "$log" <<'PY' || fail "the print node was opened before the print-path trap"
import sys
lines = open(sys.argv[1]).read().splitlines()
trap = next(i for i, l in enumerate(lines) if l.startswith("trap ") and "2B 06 01 04 01 89 60 01 03 02 01 02 02" in l)
opened = next(i for i, l in enumerate(lines) if l == "open /dev/dot4/epsb/print")
sys.exit(0 if trap < opened else 1)
PY
echo "ok: D4 mode prints 05 01 and the job after the print-path trap"

# A trap whose string claims 513 bytes where one came is dropped, and still
# acknowledged.
acks() { grep -c '^trap ack C2 00' "$log"; }
seen=$(acks)
ctl trap epsb raw A4 37 06 0C 2B 06 01 04 01 89 60 01 03 02 01 05 40 04 00 00 00 00 02 01 06 02 01 02 43 01 00 \
  30 18 30 16 06 0F 2B 06 01 04 01 89 60 01 03 02 01 05 01 02 00 04 82 02 01 41
eventually 30 sh -c "[ \$(grep -c '^trap ack C2 00' '$log') -gt $seen ]" || fail "the malformed trap was not acknowledged"
kill -0 "$daemon_pid" || fail "the daemon died on a malformed trap"
echo "ok: a trap with an oversized string is dropped and acknowledged"

stored_is "$root" ip_dhcp on || fail "DHCP was not on before the trap"
ctl trap epsb dhcp-off
eventually 30 sh -c "[ \"\$('$build/paramtool' -r '$root' get ip_dhcp)\" = off ]" || fail "the panel trap did not turn DHCP off"
for p in ip_bootp ip_zconf; do
  stored_is "$root" $p off || fail "the panel trap did not turn $p off"
done
eventually 30 sh -c "[ \$(grep -c '^trap ack C2 00' '$log') -ge 4 ]" || fail "the card did not acknowledge the traps"
kill -0 "$daemon_pid" || fail "the daemon died"
echo "ok: a panel trap turns DHCP, BOOTP and ZeroConf off, and is acknowledged"

eventually 30 shows "Slot D4" || fail "the device ID read over the MIB node is not shown"
before=$(size_of "$capture")
ctl trap epsb status-page
eventually 30 sh -c "tail -c +$((before + 1)) '$capture' | grep -qa 'Slot D4'" || fail "the status-page trap printed no status page"
echo "ok: the printer's status-page trap prints the status page"

ctl close epsb /dev/dot4/epsb/control
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "losing the control channel did not restart the device"
wait "$daemon_pid" 2>/dev/null && status=0 || status=$?
daemon_pid=
[ "$status" -eq 1 ] || fail "the device ended with status $status instead of a restart (1)"
echo "ok: losing the IEEE 1284.4 control channel restarts the device"
