#!/usr/bin/env bash
# Printing through IEEE 1284.4 to a simulated HP-like USB printer that
# speaks it on its 1284.4 alternate setting: the link comes up with Init
# revision 0x20 and the service scan, a raw job arrives on the print channel
# byte for byte, a printer that withholds credit holds the job without
# hanging the device and the job completes once credit comes, and a
# malformed packet or an Exit from the printer resets the link, which the
# port monitor brings up again; one that misses its first Init prints as a
# plain port until a later try brings the link up. An EPSON-like printer
# takes the switch request on its usual setting and gets Init revision
# 0x10. The HP printer's PML objects answer GET, GETNEXT and SET of the
# Host Resources and Printer MIB through the device.
# usage: tests/system/test_dot4.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psd4 "${1:-}" nc curl snmpget snmpgetnext snmpset snmpwalk
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
dot4() { "$build/printersim" ctl "$work/sim/ctl" dot4 usb0 "$@"; }
# dot4_field NAME: a counter of the simulated printer's link.
dot4_field() { dot4 info | tr ' ' '\n' | sed -n "s/^$1=//p"; }
inits_reach() { [ "$(dot4_field dot4_inits)" -ge "$1" ]; }
hp_printer() {
  run_printer_sim --printer 1:0 --vid 0x03F0 --pid 0x0211 --manufacturer HP --product "Sim 4" --serial SIM0004 \
    --id "MFG:Hewlett-Packard;MDL:Sim 4;CMD:PJL,PCL;1284.4DL:4d,4e;CLS:PRINTER;" --protocols 2,3 --dot4 hp
}
stop_device() {
  kill -KILL "$daemon_pid" "$sim_pid"
  wait "$daemon_pid" "$sim_pid" 2> /dev/null || true
}

test_root "$root"
set_param pp1_pjl off
hp_printer
device_up
start_daemon
eventually 30 listening 9100 || fail "raw port 9100 not listening"
eventually 30 inits_reach 1 || fail "no Init reached the printer: $(dot4 info)"
[ "$(dot4_field revision)" = 32 ] || fail "Init revision: $(dot4 info)"
echo "ok: the link comes up with Init revision 0x20"

head -c 200000 /dev/urandom > "$work/raw"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/raw" || fail "nc to 9100: $(dot4 info)"
printed_is "$before" "$work/raw" || fail "the raw job did not arrive byte for byte on the print channel"
echo "ok: a raw job arrives byte for byte on the print channel"

# A printer without its own services behind the transport keeps the plain
# port's pages: the status-mail boxes, no printer-panel setting.
peer curl -s -o "$work/mailnf.html" "http://$dev/config/mailnf.html"
peer curl -s -o "$work/pprinter.html" "http://$dev/config/pprinter.html"
has "$work/mailnf.html" 'name="nf1_mail_mask1"' ||
  fail "the status-mail boxes are missing for a printer without its own services"
has "$work/pprinter.html" 'Configuration via printer panel' &&
  fail "the printer-panel setting is offered for a printer without a panel of its own"
echo "ok: the port's status-mail boxes and settings are a plain printer's"

dot4 withhold on > /dev/null
head -c 30000 /dev/urandom > "$work/starved"
before=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/starved" &
job=$!
sleep 2
[ "$(size_of "$capture")" -eq "$before" ] || fail "data went out without credit"
peer curl -s -o /dev/null --max-time 30 "http://$dev/" || fail "the device stopped answering while the printer withholds credit"
dot4 withhold off > /dev/null
wait "$job" || fail "the starved job did not finish once credit came"
printed_is "$before" "$work/starved" || fail "the starved job did not land byte for byte"
echo "ok: credit starvation holds the job without hanging; it completes once credit comes"

snmp() { peer "snmp$1" -v1 -On -m '' -t 3 -r 1 -c public "$dev" "${@:2}"; }
hr_descr=.1.3.6.1.2.1.25.3.2.1.3
console=.1.3.6.1.2.1.43.16.5.1.2.1.1
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 1 -r 0 -c public $dev .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1" ||
  fail "the agent does not answer"
snmp get "$hr_descr.1" | grep -q 'STRING: "Sim 4 by PML"' || fail "hrDeviceDescr.1 by PML: $(snmp get "$hr_descr.1" 2>&1)"
snmp get .1.3.6.1.2.1.43.10.2.1.4.1.1 | grep -q 'INTEGER: 12345' || fail "prtMarkerLifeCount.1.1 by PML"
# A scalar's instance 0 is not part of its PML name.
snmp get .1.3.6.1.2.1.25.2.2.0 | grep -q 'INTEGER: 65536' || fail "hrMemorySize.0 by PML"
peer snmpwalk -v1 -On -m '' -t 3 -r 1 -c public "$dev" .1.3.6.1.2.1.25 > "$work/walk" ||
  fail "a walk of Host Resources did not end"
# hrMemorySize is a scalar: its instance 0, which PML leaves out of its
# name, is back in the walk.
[ "$(grep -c . "$work/walk")" = 2 ] && grep -q "^$hr_descr.1 = " "$work/walk" &&
  grep -q '^.1.3.6.1.2.1.25.2.2.0 = INTEGER: 65536$' "$work/walk" ||
  fail "the Host Resources walk is not the printer's two objects: $(cat "$work/walk")"
snmp getnext "$hr_descr" | grep -q "^$hr_descr.1 = STRING: \"Sim 4 by PML\"" ||
  fail "GETNEXT of hrDeviceDescr did not come back under Host Resources: $(snmp getnext "$hr_descr" 2>&1)"
echo "ok: Host Resources and Printer MIB values come from the printer's PML objects"
snmp set "$console" s "PAPER OUT" > /dev/null || fail "SET of a PML string object"
snmp get "$console" | grep -q 'STRING: "PAPER OUT"' || fail "the PML string object did not take the SET"
out=$(snmp set "$console" i 5 2>&1 || true)
echo "$out" | grep -q noSuchName || fail "a PML string object took an INTEGER: $out"
echo "ok: a SET reaches a PML object in the type it takes, and only in that type"

for fault in oversize exit; do
  inits=$(dot4_field dot4_inits)
  dot4 inject "$fault" > /dev/null
  eventually 30 inits_reach $((inits + 1)) || fail "no new Init after $fault: $(dot4 info)"
  eventually 30 listening 9100 || fail "raw port gone after $fault"
  head -c 5000 /dev/urandom > "$work/after"
  before=$(size_of "$capture")
  peer timeout 30 nc -N "$dev" 9100 < "$work/after" || fail "nc after $fault"
  printed_is "$before" "$work/after" || fail "no job after the link came back from $fault"
  echo "ok: $fault from the printer resets the link, and it comes back"
done
kill -0 "$daemon_pid" || fail "the daemon died"

# A job whose packets the printer took but never acknowledged: unplugged,
# the USB port drops them, and the job that the transport had taken them
# for fails (its raw client sees a reset, the history "aborted"); it was
# listed completed once the link's own exchanges had their replies.
raw_jobs() { job_list | grep -c "$1; TCP/IP" || true; }
completed=$(raw_jobs completed)
head -c 3000 /dev/urandom > "$work/unacked"
before=$(size_of "$capture")
ctl hold on
send_raw "$work/unacked" > "$work/unacked.end" &
client=$!
printed_is "$before" "$work/unacked" || fail "the unacknowledged job did not reach the printer"
ctl unplug
wait "$client" || fail "the raw client of the unacknowledged job"
[ "$(cat "$work/unacked.end")" = reset ] || fail "a job the printer never acknowledged: $(cat "$work/unacked.end")"
eventually 30 has_job "aborted; TCP/IP" || fail "the unacknowledged job is not aborted: $(job_list)"
[ "$(raw_jobs completed)" = "$completed" ] || fail "the unacknowledged job is listed completed: $(job_list)"
echo "ok: a job whose packets an unplugged printer never acknowledged is aborted"

# An EPSON-like printer listing D4 takes the switch request on its usual
# setting, then the link comes up with Init revision 0x10 and prints.
stop_device
run_printer_sim --printer 1:0 --vid 0x04B8 --pid 0x0005 --manufacturer EPSON --product "Sim E" --serial SIME001 \
  --id "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:Sim E;CLS:PRINTER;" --protocols 2 --dot4 epson
start_daemon
eventually 30 listening 9100 || fail "raw port 9100 not listening with the EPSON printer"
eventually 30 inits_reach 1 || fail "no Init reached the EPSON printer: $(dot4 info)"
[ "$(dot4_field revision)" = 16 ] || fail "EPSON Init revision: $(dot4 info)"
head -c 50000 /dev/urandom > "$work/epson"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/epson" || fail "nc to 9100 (EPSON): $(dot4 info)"
printed_is "$before" "$work/epson" || fail "the EPSON job did not arrive byte for byte on the print channel"
echo "ok: an EPSON printer switches to IEEE 1284.4, gets Init revision 0x10 and prints"

# With the transport switched off, the HP printer is a plain port: its PJL
# parser asks the printer's status itself, as it would any PJL printer.
stop_device
set_param pp1_pjl on
set_param pp1_1284_4 off
rm -f "$capture"
hp_printer
start_daemon
eventually 30 sh -c "grep -qa '@PJL INFO STATUS' '$capture'" ||
  fail "the HP printer on a plain port was not asked its PJL status"
[ "$(dot4_field dot4_inits)" = 0 ] || fail "the link came up with IEEE 1284.4 switched off: $(dot4 info)"
echo "ok: an HP printer on a plain port is asked its PJL status"

# A printer that leaves its first Init unanswered (still starting up)
# prints as a plain port meanwhile, and while it stays plugged in the port
# monitor tries the link again: it comes up and carries the next job.
stop_device
set_param pp1_pjl off
set_param pp1_1284_4 on
rm -f "$capture"
hp_printer
dot4 silent on > /dev/null
start_daemon
eventually 30 inits_reach 1 || fail "no Init reached the slow printer: $(dot4 info)"
dot4 silent off > /dev/null
eventually 30 listening 9100 || fail "raw port 9100 not listening with the slow printer"
head -c 5000 /dev/urandom > "$work/plain"
before=$(size_of "$capture")
peer timeout 60 nc -N "$dev" 9100 < "$work/plain" || fail "nc while the link is down: $(dot4 info)"
printed_is "$before" "$work/plain" || fail "the plain port did not print while the link was down"
[ "$(dot4_field print_bytes)" = 0 ] || fail "the job went over a link that was not up: $(dot4 info)"
eventually 120 inits_reach 2 || fail "the link was not tried again: $(dot4 info)"
link_carries() {
  head -c 5000 /dev/urandom > "$work/later"
  before=$(size_of "$capture")
  peer timeout 60 nc -N "$dev" 9100 < "$work/later" && printed_is "$before" "$work/later" &&
    [ "$(dot4_field print_bytes)" -gt 0 ]
}
eventually 60 link_carries || fail "the link tried again does not carry the job: $(dot4 info)"
echo "ok: a printer that missed its first Init prints plain meanwhile, and its link comes up at a later try"
