#!/usr/bin/env bash
# The SNMP agent's printer values with a simulated USB printer that answers
# PJL, read with net-snmp's tools from a peer namespace: Host Resources
# status for each printer status the printer reports, the printer memory's
# whole storage row, memory, console and Dromsel values from PJL, the port
# monitor community, the page counter (absent while the printer is
# unplugged), the job history after a raw job, a full walk that
# ends in order with the printer's values, GETs answered while a printer
# without PJL answers is walked, and the restart action (answered first,
# then exit status 1) that only the write community may start; after it,
# with an EPSON printer, the EPSON values and the alert of its paper jam.
# The alert table shows each condition of the printer as a row of its own.
# usage: tests/system/test_snmp_printer.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pssp "${1:-}" snmpget snmpwalk snmpset nc
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

ent=.1.3.6.1.4.1.1040.2
hr=.1.3.6.1.2.1.25
prt=.1.3.6.1.2.1.43
ppm=.1.3.6.1.4.1.2699.1.2.1
epson=.1.3.6.1.4.1.1248.1.1.3.1.2
opts=(-On -m '' -t 3 -r 1)
get() { peer snmpget -v1 "${opts[@]}" -c "$1" "$dev" "${@:2}"; }
set_var() { peer snmpset -v1 "${opts[@]}" -c "$1" "$dev" "${@:2}"; }
value_of() { get public "$1" | sed 's/^[^=]*= //; s/^[A-Za-z0-9-]*: *//; s/^"//; s/"$//'; }
# The answer to a GET, also when it is an error.
answer() { get public "$1" 2>&1 || true; }

test_root "$root"
mkdir -p "$work/sim"
(cd "$work/sim" && exec "$build/printersim" run --root "$root" --control "$work/sim/ctl" \
  --printer 1:0 --manufacturer Simulated --product "Laser 1" --serial SIM0001 \
  --id "MFG:Simulated;MDL:Laser 1;CMD:PJL,PCL;CLS:PRINTER;" --pjl on) > "$work/sim.log" 2>&1 &
pids+=($!)
eventually 30 test -S "$work/sim/ctl" || fail "printer simulator did not start"
device_up
start_daemon
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 1 -r 0 -c public $dev .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1" ||
  fail "the agent does not answer"
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 2 -r 0 -c public $dev $hr.2.3.1.5.1 2>/dev/null | grep -q 'INTEGER: 65536'" ||
  fail "hrStorageSize.1 is not the printer's PJL memory: $(get public $hr.2.3.1.5.1 2>&1)"

# Values the printer's PJL answers gave: memory, console, page counter,
# firmware; the device description from its device ID.
expect() { [ "$(value_of "$1")" = "$2" ] || fail "$3: '$(value_of "$1")', not '$2'"; }
expect "$hr.2.3.1.6.1" 65536 "hrStorageUsed.1"
# The printer memory's storage row, read whole in one request as a host
# monitor reads it: RAM, counted in bytes.
get public "$hr.2.3.1.2.1" "$hr.2.3.1.3.1" "$hr.2.3.1.4.1" "$hr.2.3.1.5.1" "$hr.2.3.1.7.1" > "$work/storage.txt" 2>&1 ||
  fail "the storage row: $(cat "$work/storage.txt")"
for line in "2.1 = OID: .1.3.6.1.2.1.25.2.1.2" '3.1 = STRING: "Printer memory"' "4.1 = INTEGER: 1" \
  "5.1 = INTEGER: 65536" "7.1 = Counter32: 0"; do
  grep -qx "$hr.2.3.1.$line" "$work/storage.txt" || fail "the storage row has no $line: $(cat "$work/storage.txt")"
done
expect "$prt.5.1.1.11.1" 2 "prtConsoleNumberOfDisplayLines.1"
expect "$prt.5.1.1.12.1" 16 "prtConsoleNumberOfDisplayChars.1"
expect "$hr.3.2.1.3.1" "Simulated Laser 1" "hrDeviceDescr.1"
expect "$prt.15.1.1.6.1.1" "SIM 1.0" "prtInterpreterVersion.1.1"
expect "$prt.15.1.1.3.1.2" "PJL" "prtInterpreterLangLevel.1.2"
expect "$prt.15.1.1.5.1.1" "LINEPRINTER" "prtInterpreterDescription.1.1"
expect "$prt.9.2.1.20.1.1" 3 "prtOutputPageDeliveryOrientation.1.1"
# The tray levels from the printer's in-tray status (asked for at the first
# read): paper of an unknown amount in the first tray, none in the second.
level_is() { [ "$(value_of "$prt.8.2.1.10.1.$1")" = "$2" ]; }
eventually 30 level_is 1 -3 || fail "prtInputCurrentLevel.1.1: '$(value_of "$prt.8.2.1.10.1.1")', not -3"
expect "$prt.8.2.1.10.1.2" 0 "prtInputCurrentLevel.1.2"
# The input table has a row for each tray the printer lists and no other:
# its level column holds the same rows as its capacity and name columns.
rows_of() { peer snmpwalk -v1 "${opts[@]}" -c public "$dev" "$prt.8.2.1.$1" | sed "s/ .*//; s/.*\.8\.2\.1\.$1\.//" | xargs; }
for column in 9 10 13; do
  [ "$(rows_of $column)" = "1.1 1.2" ] || fail "prtInput column $column has the rows $(rows_of $column), not the two trays"
done
expect "$prt.5.1.1.3.1" 3 "prtGeneralReset.1"
get public "$prt.10.2.1.4.1.1" | grep -q 'Counter32: [1-9]' || fail "prtMarkerLifeCount.1.1 has no page count"
# Unplugged, the printer tells no count: the counter is not there (it does
# not read 0, which a manager counting pages by its rise would take for the
# counter going round), and plugged in again it reads its count again.
pages=$(value_of "$prt.10.2.1.4.1.1")
ctl unplug
no_count() { answer "$prt.10.2.1.4.1.1" | grep -q 'noSuchName'; }
eventually 30 no_count || fail "prtMarkerLifeCount.1.1 of an unplugged printer: $(answer "$prt.10.2.1.4.1.1")"
ctl plug
count_back() { answer "$prt.10.2.1.4.1.1" | grep -q " = Counter32: $pages$"; }
eventually 60 count_back || fail "prtMarkerLifeCount.1.1 once plugged in again: $(answer "$prt.10.2.1.4.1.1"), not $pages"
expect "$ppm.2.1.1.2.1" "Laser 1" "ppmPrinterName.1"
expect "$ppm.3.1.1.4.1.1" "lpr://$dev/lp1" "ppmPortServiceNameOrURI of the LPD row"
expect "$ppm.3.1.1.6.1.3" 9100 "ppmPortProtocolTargetPort of the raw row"
# Its Unsigned32 objects are Gauges, the only unsigned number of version 1
# (counts of printers and ports, preferred port, target port, channel).
for object in 1.2.0 1.3.0 2.1.1.4.1 2.1.1.5.1 3.1.1.6.1.3 3.1.1.8.1.3; do
  get public "$ppm.$object" | grep -q ' = Gauge32: [0-9]' || fail "$ppm.$object is no Gauge: $(answer "$ppm.$object")"
done
# The Dromsel printer values: memory in KByte (half of it used), serial
# number, and an asset number that goes to the printer unless it could end
# the PJL value it travels in; one longer than the printer keeps (16 bytes)
# is badValue and leaves the other bindings of its SET unset.
drm=.1.3.6.1.4.1.1500.43.5.1.1
expect "$drm.11.1" 64 "drmMemory"
expect "$drm.12.1" 32 "drmMemoryUsed"
expect "$drm.28.1" SIMPJL01 "drmSerial"
set_var public "$drm.29.1" s "ASSET-7" > /dev/null || fail "SET of drmAssetNr"
expect "$drm.29.1" "ASSET-7" "drmAssetNr read back"
set_var public "$drm.29.1" s "ASSET-0123456789" > /dev/null || fail "SET of a 16-byte drmAssetNr"
expect "$drm.29.1" "ASSET-0123456789" "a 16-byte drmAssetNr read back"
set_var public .1.3.6.1.2.1.1.6.0 s not-here "$drm.29.1" s "ASSET-01234567890" > "$work/asset.txt" 2>&1 &&
  fail "a 17-byte asset number was taken: $(cat "$work/asset.txt")"
grep -q 'Reason: (badValue)' "$work/asset.txt" || fail "a 17-byte asset number: $(cat "$work/asset.txt")"
expect "$drm.29.1" "ASSET-0123456789" "drmAssetNr after a 17-byte one"
[ "$(value_of .1.3.6.1.2.1.1.6.0)" != not-here ] || fail "sysLocation was set beside a 17-byte asset number"
# The printer alone refuses a quote (genErr); it is asked before the
# device's own bindings are written, so they stay unset too.
set_var public .1.3.6.1.2.1.1.6.0 s not-here "$drm.29.1" s 'A"B' > "$work/asset.txt" 2>&1 &&
  fail "an asset number with a quote was taken: $(cat "$work/asset.txt")"
grep -q 'Reason: (genError)' "$work/asset.txt" || fail "an asset number with a quote: $(cat "$work/asset.txt")"
expect "$drm.29.1" "ASSET-0123456789" "drmAssetNr after a refused value"
[ "$(value_of .1.3.6.1.2.1.1.6.0)" != not-here ] || fail "sysLocation was set beside an asset number the printer refused"

# A second printer, columns without a value, and the EPSON values without an
# EPSON printer answer noSuchName.
for absent in "$hr.3.2.1.5.2" "$prt.9.2.1.6.1.1" "$prt.8.2.1.12.1.1" "$epson.7.0"; do
  answer "$absent" | grep -q 'noSuchName' || fail "$absent answers: $(answer "$absent")"
done

# Host Resources status and the alert table for each printer status the
# printer reports by PJL status readback: hrPrinterDetectedErrorState,
# hrDeviceStatus, hrPrinterStatus, and the alert rows as prtAlertCode/
# prtAlertSeverityLevel/prtAlertGroup/prtAlertGroupIndex ("-": none).
#    code  online  error-state  device  printer  alerts
# (codes of the 40000s also call for service, for which the shipped
# critical-error mask holds jobs back, so the printer is down and the
# service call's alert is critical, as is every alert that stops the
# printer; toner low alone only warns; a missing toner cartridge sets a bit
# of the error state's second octet).
cases="10001 TRUE  00   2 3 -
42202 TRUE  04   5 1 8/3/13/-1
40022 TRUE  05   5 1 1/3/5/-1,8/3/13/-1
41002 TRUE  40   5 1 808/3/8/-1
10006 TRUE  20   3 3 1104/5/10/1
40038 TRUE  21   5 1 1/3/5/-1,1104/5/10/1
40021 TRUE  09   5 1 1/3/5/-1,3/3/6/-1
40079 TRUE  01   5 1 1/3/5/-1
10003 TRUE  00   2 5 24/1/5/-1
10001 FALSE 02   5 1 22/3/5/-1
10006 FALSE 22   5 1 1104/5/10/1,22/3/5/-1
40010 TRUE  0120 5 1 1/3/5/-1,9/3/10/1"
status_is() {
  local state device printer
  state=$(peer snmpget -v1 "${opts[@]}" -Ox -c public "$dev" "$hr.3.5.1.2.1" | sed 's/.*: //' | tr -d ' ')
  device=$(value_of "$hr.3.2.1.5.1")
  printer=$(value_of "$hr.3.5.1.1.1")
  [ "$state $device $printer" = "$1 $2 $3" ]
}
# The printer reports a change unasked, as PJL status readback does.
pjl_status() {
  ctl pjl-status usb0 "$1" "$2"
  ctl in usb0 "@PJL USTATUS DEVICE\r\nCODE=$1\r\nDISPLAY=\"SIM\"\r\nONLINE=$2\r\n\f"
}
alerts_are() { [ "$(alert_rows 7 2 4 5)" = "$1" ]; }
while read -r code online state device printer alerts; do
  pjl_status "$code" "$online"
  eventually 30 status_is "$state" "$device" "$printer" ||
    fail "PJL $code $online: error state, device, printer $(get public "$hr.3.5.1.2.1") $(value_of "$hr.3.2.1.5.1") $(value_of "$hr.3.5.1.1.1"), not $state $device $printer"
  alerts_are "${alerts//,/ }" || fail "PJL $code $online: alert rows $(alert_rows 7 2 4 5), not ${alerts//,/ }"
done <<< "$cases"

# An alert keeps its index and time while its condition lasts, the time
# being the up time when it arose; one that arises again is a new row with
# a higher index. With no alert, a GET of the old row is noSuchName and a
# walk of the alert group passes to the next group. The printer's counts
# of critical and of all alerts grow with each alert that arises.
events() { echo "$(value_of "$prt.5.1.1.18.1") $(value_of "$prt.5.1.1.19.1")"; }
# A row is described by its condition alone (paper out sets two status
# bits, one of them without a name).
pjl_status 41002 TRUE
eventually 30 alerts_are 808/3/8/-1 || fail "no paper out alert: $(alert_rows 7 2 4 5)"
paper=$(alert_rows 1)
[ "$(value_of "$prt.18.1.1.8.1.$paper")" = "Paper empty" ] ||
  fail "the paper out alert's description: $(value_of "$prt.18.1.1.8.1.$paper")"
read -r critical0 all0 <<< "$(events)"
pjl_status 42202 TRUE
eventually 30 alerts_are 8/3/13/-1 || fail "no jam alert: $(alert_rows 7 2 4 5)"
jam=$(alert_rows 1 7 9)
up=$(get public .1.3.6.1.2.1.1.3.0 | sed 's/.*(\([0-9]*\)).*/\1/')
[ "${jam##*/}" -le "$up" ] || fail "the jam arose at $jam, after the up time $up"
pjl_status 40022 TRUE
eventually 30 alerts_are "1/3/5/-1 8/3/13/-1" || fail "no jam and service alerts: $(alert_rows 7 2 4 5)"
rows=$(alert_rows 1 7 9)
[[ " $rows " == *" $jam "* ]] || fail "the jam row $jam changed while the jam lasted: $rows"
service=$(alert_rows 7 1 | tr ' ' '\n' | sed -n 's|^1/||p')
[ "$service" -gt "${jam%%/*}" ] || fail "the service alert's index $service is not above the jam's $jam"
jam_index=${jam%%/*}
pjl_status 10001 TRUE
eventually 30 alerts_are - || fail "alerts of a ready printer: $(alert_rows 7 2 4 5)"
answer "$prt.18.1.1.7.1.$jam_index" | grep -q noSuchName || fail "the cleared jam row answers: $(answer "$prt.18.1.1.7.1.$jam_index")"
next=$(peer snmpwalk -v1 "${opts[@]}" -c public "$dev" "$prt.18" 2>&1 || true)
grep -q "^$prt.18\." <<< "$next" && fail "a walk of the alert group of a ready printer shows: $next"
pjl_status 42202 TRUE
eventually 30 alerts_are 8/3/13/-1 || fail "no jam alert the second time: $(alert_rows 7 2 4 5)"
again=$(alert_rows 1)
[ "$again" -gt "$service" ] || fail "the new jam's index $again is not above the last alert's $service"
read -r critical all <<< "$(events)"
[ "$((critical - critical0))" -ge 3 ] && [ "$((all - all0))" -ge 3 ] ||
  fail "two jams and a service call, all critical, counted critical $critical0 -> $critical, all $all0 -> $all"
pjl_status 10001 TRUE
eventually 30 alerts_are - || fail "alerts of a ready printer: $(alert_rows 7 2 4 5)"
echo "ok: the alert table follows the printer's conditions"

# The job history after a raw job: one row with the job's size, a completed
# state and the raw protocol; the rows after it are passed over by a walk.
head -c 5000 /dev/urandom > "$work/job"
peer timeout 30 nc -N "$dev" 9100 < "$work/job" || fail "nc to 9100"
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 2 -r 0 -c public $dev $ent.22.2.1.2.1 2>/dev/null | grep -q 'INTEGER: 9'" ||
  fail "the job is not completed in the history: $(get public "$ent.22.2.1.2.1" 2>&1)"
expect "$ent.22.1.0" 1 "the job count"
expect "$ent.22.2.1.6.1" 5000 "the job's size"
expect "$ent.22.2.1.3.1" 1 "the job's protocol (raw)"
expect "$ent.22.2.1.9.1" 0 "the job's logical printer"
answer "$ent.22.2.1.1.2" | grep -q 'noSuchName' || fail "an empty job row answers"

# A full walk ends in order, passes the empty job rows and holds the
# printer's values.
peer snmpwalk -v1 "${opts[@]}" -c public "$dev" .1.3 > "$work/walk.txt" 2>&1 || fail "walk of .1.3 failed: $(tail -n 3 "$work/walk.txt")"
has "$work/walk.txt" "not increasing" && fail "the walk went backwards"
has "$work/walk.txt" "^$hr.3.2.1.3.1 = STRING: \"Simulated Laser 1\"" || fail "the walk has no hrDeviceDescr.1"
has "$work/walk.txt" "^$prt.5.1.1.11.1 = INTEGER: 2" || fail "the walk has no console lines"
has "$work/walk.txt" "^$ent.22.2.1.1.1 = INTEGER:" || fail "the walk has no job row"
has "$work/walk.txt" "^$ent.22.2.1.1.2 " && fail "the walk shows an empty job row"
has "$work/walk.txt" "^$ppm.3.1.1.4.1.2 = STRING: \"http://$dev/ipp/lp1\"" || fail "the walk has no IPP URI"
grep '^\.' "$work/walk.txt" | cut -d' ' -f1 | python3 -c '
import sys
oids = [tuple(int(x) for x in line.strip(".\n").split(".")) for line in sys.stdin]
sys.exit(0 if all(a < b for a, b in zip(oids, oids[1:])) else 1)' || fail "the walk is not in OID order"
echo "walk: $(grep -c '^\.' "$work/walk.txt") variables"

# A printer that leaves PJL INFO unanswered holds no one up: while walks of
# the in-tray levels run (the parser asks the printer for them), every GET of
# sysUpTime is answered within its one try.
ctl pjl usb0 off
(for _ in 1 2 3 4 5 6; do
  peer snmpwalk -v1 "${opts[@]}" -c public "$dev" "$prt.8.2.1.10" > /dev/null 2>&1 || exit 1
done) &
walker=$!
gets=0
while kill -0 "$walker" 2> /dev/null; do
  peer snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" .1.3.6.1.2.1.1.3.0 > /dev/null 2>&1 ||
    fail "sysUpTime was not answered while the tray levels were walked"
  gets=$((gets + 1))
done
wait "$walker" || fail "a walk of the in-tray levels failed"
[ "$gets" -gt 0 ] || fail "no GET ran while the tray levels were walked"
ctl pjl usb0 on
echo "ok: a printer without PJL answers stalls no one"

# Status pages by action: the maker's action 11 (port 1, task "SPg3") and
# the label-printer emulation's status-page action (task "ZSPage") each
# print one page on the printer.
for action in "$ent.8.1.0 i 11" ".1.3.6.1.4.1.683.2.3.0 i 2"; do
  before=$(size_of "$capture")
  # shellcheck disable=SC2086
  set_var public $action > /dev/null || fail "SET $action"
  eventually 30 sh -c "[ \$(stat -c %s '$capture') -gt $before ]" || fail "no status page after $action"
done
expect "$ent.8.1.0" 0 "the action variable after a status page"

# The label-printer emulation: interface counters, and a trap target set as
# an address that the parameter store keeps as its dotted text.
get public .1.3.6.1.4.1.683.4.1.0 | grep -q 'Counter32: [1-9]' || fail "no received-frames counter in the label group"
set_var public .1.3.6.1.4.1.683.6.24.0 a 192.0.2.1 | grep -q 'IpAddress: 192.0.2.1' || fail "SET of the trap target"
trap_ip_stored() {
  [ "$("$build/paramtool" -r "$root" get nf_trap_ip1 | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }')" = "192.0.2.1" ]
}
eventually 30 trap_ip_stored ||
  fail "nf_trap_ip1 not stored: $("$build/paramtool" -r "$root" get nf_trap_ip1)"

[ "$(get public .1.3.6.1.4.1.683.1.6.0 | sed 's/.*: //' | wc -w)" = 6 ] ||
  fail "the label group's hardware address is not 6 bytes: $(get public .1.3.6.1.4.1.683.1.6.0)"
answer "$ent.11.92.0" | grep -q noSuchName || fail "a wired device shows a WLAN status: $(answer "$ent.11.92.0")"

# The community a manager should use: "public" without a password, masked
# with one; then only the password community may restart the device.
expect "$ppm.2.1.1.7.1" public "ppmPrinterSnmpCommunityName without a password"
set_var public "$ent.1.12.0" s secret7 > /dev/null || fail "SET of passwd"
expect "$ppm.2.1.1.7.1" "*****" "ppmPrinterSnmpCommunityName with a password"
if peer snmpset -v1 -On -m '' -t 0.5 -r 0 -c public "$dev" "$ent.8.1.0" i 10 > /dev/null 2>&1; then
  fail "public started a restart with a password set"
fi
kill -0 "$daemon_pid" 2>/dev/null || fail "the device went down on a refused restart"
{ set_var secret7 "$ent.8.1.0" i 13 2>&1 || true; } | grep -q badValue || fail "action 13 on a one-port device is not badValue"
set_var secret7 "$ent.8.1.0" i 10 | grep -q 'INTEGER: 10$' || fail "action 10 was not answered with its value"
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "the device did not restart after action 10"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
[ "$status" = 1 ] || fail "exit status $status after action 10, not 1 (restart)"

# Started again with an EPSON printer on the port: the EPSON values held by
# the device take an address and give it back, and the alert table shows
# that printer's paper jam.
ctl id usb0 "MFG:EPSON;MDL:Sim EP;CMD:PJL,ESCPL2;CLS:PRINTER;"
start_daemon
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 1 -r 0 -c public $dev $epson.7.0 2>/dev/null | grep -q IpAddress" ||
  fail "no EPSON value with an EPSON printer: $(answer "$epson.7.0")"
set_var secret7 "$epson.7.0" a 10.0.0.5 | grep -q 'IpAddress: 10.0.0.5' || fail "SET of the EPSON address"
expect "$epson.7.0" 10.0.0.5 "the EPSON address read back"
ctl in usb0 "@PJL USTATUS DEVICE\r\nCODE=42202\r\nDISPLAY=\"JAM\"\r\nONLINE=TRUE\r\n\f"
eventually 30 alerts_are 8/3/13/-1 || fail "no jam alert for the EPSON printer: $(alert_rows 7 2 4 5)"
echo "PASS"
