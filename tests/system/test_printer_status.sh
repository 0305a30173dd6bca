#!/usr/bin/env bash
# Printer status as the user sees it, with the USB printer of profile "usb"
# as shipped (it speaks PJL): for a paper-out, a cover-open, an offline
# printer and PJL codes no row names (a hardware or paper-handling fault),
# told by PJL and by the port status byte, with the port's PJL
# parser on and off, the status page, the Host Resources values, the alert
# table, IPP printer-state and printer-state-reasons, the status mail and
# the status trap all say so, and all go back to ready. A restart
# while the paper is out mails no "OK" before the printer is identified; the
# mail tells the printer's memory, and the printer-port page the firmware of
# a Dromsel printer.
# usage: tests/system/test_printer_status.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psps "${1:-}" snmpget snmpwalk snmptrapd curl python3
dev=192.0.2.10
peer_ip=192.0.2.1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

ent=.1.3.6.1.4.1.1040.2
hr=.1.3.6.1.2.1.25
# Paper jam, paper empty, cover open, offline, engine error, no select,
# service call, miscellaneous error.
mask=$((0x1 | 0x2 | 0x8 | 0x80 | 0x100 | 0x200 | 0x4000 | 0x8000))

start_shipped_printer
ctl status 0x18
set_param nf_smtp_srv "$peer_ip"
set_param nf_mail_pr1 on
set_param nf_mail_addr1 ops@example.test
set_param nf1_mail_mask1 "$mask"
set_param nf_trap_ip1 "$peer_ip"
set_param nf_trap_pr1 on
set_param nf1_trap_mask1 "$mask"
device_up

mkdir -p "$work/mail"
peer python3 "$top/tests/system/smtp_peer.py" --addr "$peer_ip" --dir "$work/mail" > "$work/smtp.log" 2>&1 &
pids+=($!)
eventually 30 test -s "$work/mail/ready" || fail "SMTP server did not start: $(cat "$work/smtp.log")"
printf 'disableAuthorization yes\n' > "$work/snmptrapd.conf"
peer snmptrapd -f -n -On -m '' -C -c "$work/snmptrapd.conf" -Lf "$work/traps.log" udp:162 > /dev/null 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -lun | grep -q ':162 '" || fail "snmptrapd did not start"

page() { peer curl -s -m 30 "http://$dev/status/pport.html"; }
page_says() { page | grep -q -- "$1"; }
page_clear_of() { ! page_says "$1"; }
# "DEVICE-STATUS ERROR-STATE" from the Host Resources values of port 1.
host_status() {
  local lines
  lines=$(peer snmpget -v1 -On -m '' -Ox -t 2 -r 1 -c public "$dev" "$hr.3.2.1.5.1" "$hr.3.5.1.2.1" 2> /dev/null) || return 1
  printf '%s %s\n' "$(sed -n "s/^$hr.3.2.1.5.1 = INTEGER: //p" <<< "$lines")" \
    "$(sed -n "s/^$hr.3.5.1.2.1 = Hex-STRING: //p" <<< "$lines" | tr -d ' ')"
}
host_is() { [ "$(host_status)" = "$1" ]; }
# "STATE REASON,REASON" as an IPP client reads them (the reasons sorted).
ipp_state() {
  ipp_request 11 requested-attributes=printer-state requested-attributes=printer-state-reasons > "$work/ipp-state"
  printf '%s %s\n' "$(sed -n 's/^printer-state=//p' "$work/ipp-state")" \
    "$(sed -n 's/^printer-state-reasons=//p' "$work/ipp-state" | sort | paste -sd, -)"
}
ipp_is() { [ "$(ipp_state)" = "$1" ]; }
mail_count() { find "$work/mail" -name '*.eml' | wc -l; }
mails_past() { [ "$(mail_count)" -gt "$1" ]; }
last_subject() { sed -n 's/^Subject: \(.*\)\r$/\1/p' "$work/mail/$(mail_count).eml"; }
# The status values of the traps, in the order they came.
trap_values() { sed -n "s/.*$ent.2.2.1.2.1 = INTEGER: \([0-9]*\).*/\1/p" "$work/traps.log"; }
traps_past() { [ "$(trap_values | wc -l)" -gt "$1" ]; }
daemon_up() {
  start_daemon
  eventually 30 page_says "Laser 1" || fail "the daemon did not come up with its printer"
}
daemon_down() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2> /dev/null || true
  daemon_pid=
}
alerts_are() { [ "$(alert_rows 7 2)" = "$1" ]; }
# expect_all WHAT PAGE-TEXT HOST SUBJECT TRAP ALERTS IPP: every service
# tells the printer's new state.
expect_all() {
  local what=$1 text=$2 host=$3 subject=$4 trap=$5 alerts=$6 ipp=$7
  if [ "$text" = OK ]; then
    eventually 30 page_clear_of "$old_text" || fail "$what: the status page still says $old_text"
  else
    eventually 30 page_says "$text" || fail "$what: the status page does not say $text: $(page | grep -A3 'Status')"
  fi
  eventually 30 host_is "$host" || fail "$what: hrDeviceStatus and error state $(host_status), not $host"
  alerts_are "$alerts" || fail "$what: alert rows (code/severity) $(alert_rows 7 2), not $alerts"
  ipp_is "$ipp" || fail "$what: IPP printer-state and reasons $(ipp_state), not $ipp"
  eventually 30 mails_past "$mails" || fail "$what: no mail"
  [ "$(last_subject)" = "Laser 1, Printer Port: $subject" ] || fail "$what: mail subject $(last_subject)"
  eventually 30 traps_past "$traps" || fail "$what: no trap"
  [ "$(trap_values | tail -n 1)" = "$trap" ] || fail "$what: trap value $(trap_values | tail -n 1), not $trap"
  mails=$(mail_count) traps=$(trap_values | wc -l)
}

# PJL-parser  the printer's change  page text  hrDeviceStatus_errorstate
# mail subject  trap value  alert rows as prtAlertCode/prtAlertSeverityLevel
# IPP printer-state_printer-state-reasons; the printer is ready again after
# each. "other" is only for a condition without a keyword of its own.
cases="on  pjl-status_41100_TRUE   Paper_empty          5_40 Paper_empty              2     808/3     5_media-empty-error
on  pjl-status_40021_TRUE   Cover_open           5_09 Cover_open,Service_call  16392 1/3_3/3 5_cover-open-error
on  pjl-status_10002_FALSE  Offline              5_02 Offline                  128   22/3      5_offline-error
on  pjl-status_50003_TRUE   Engine_error         5_01 Engine_error             256   1/3       5_other
on  pjl-status_43301_TRUE   Miscellaneous_error  5_00 Miscellaneous_error      32768 1/3       5_other
on  status_0x38             Paper_empty          5_40 Paper_empty              2     808/3     5_media-empty-error
off status_0x38             Paper_empty          5_40 Paper_empty              2     808/3     5_media-empty-error
off status_0x10             Miscellaneous_error  5_00 Miscellaneous_error      32768 1/3       5_other
off status_0x08             No_select            5_02 No_select                512   22/3      5_other"
parser=
mails=0 traps=0
while read -r pjl change text host subject trap alerts ipp; do
  change=${change//_/ } text=${text//_/ } host=${host//_/ } subject=${subject//_/ } alerts=${alerts//_/ }
  ipp=${ipp//_/ }
  if [ "$pjl" != "$parser" ]; then
    [ -n "$daemon_pid" ] && daemon_down
    [ "$pjl" = on ] || set_param pp1_pjl off  # on as shipped
    daemon_up
    parser=$pjl
    # With the parser on, the printer's PJL configuration reached it.
    if [ "$pjl" = on ]; then eventually 30 page_says SIMPJL01 || fail "no PJL parser on the port"; fi
    eventually 30 host_is "2 00" || fail "PJL $pjl: the printer is not ready at the start: $(host_status)"
    mails=$(mail_count) traps=$(trap_values | wc -l)
  fi
  what="PJL $pjl, $change"
  # shellcheck disable=SC2086
  ctl $change
  expect_all "$what" "$text" "$host" "$subject" "$trap" "$alerts" "$ipp"
  old_text=$text
  case $change in pjl-status*) ctl pjl-status 10001 TRUE ;; *) ctl status 0x18 ;; esac
  expect_all "$what, ready again" OK "2 00" OK 0 - "3 none"
  echo "ok: $what: page, host status, alerts, IPP, mail and trap say $text, then ready"
done <<< "$cases"

# A restart while the paper is out (as a settings save makes one): the first
# mail and the first trap after it tell the paper-out, with no "OK" or "No
# select" from before the printer was identified.
daemon_down
set_param pp1_pjl on
ctl pjl-status 41100 TRUE
mails=$(mail_count) traps=$(trap_values | wc -l)
daemon_up
eventually 30 page_says "Paper empty" || fail "after the restart: the status page does not say Paper empty"
eventually 30 mails_past "$mails" || fail "after the restart: no mail"
subject=$(sed -n 's/^Subject: \(.*\)\r$/\1/p' "$work/mail/$((mails + 1)).eml")
[ "$subject" = "Laser 1, Printer Port: Paper empty" ] || fail "after the restart, the first mail: $subject"
eventually 30 traps_past "$traps" || fail "after the restart: no trap: $(tail -n 12 "$work/traps.log")"
[ "$(trap_values | sed -n "$((traps + 1))p")" = 2 ] || fail "after the restart, the first trap: $(trap_values | tail -n +$((traps + 1)))"
echo "ok: a restart while the paper is out tells only the paper-out"

# The mails tell the printer's memory, which it reported by PJL (65536
# bytes) before the first change.
grep -q "^Printer memory: *64 KByte"$'\r'"\$" "$work/mail/1.eml" ||
  fail "the mail does not tell the printer memory: $(grep -a 'memory' "$work/mail/1.eml")"
echo "ok: the status mail tells the printer memory"

# A printer of a maker with its own MIB (Dromsel) shows the firmware that
# MIB gives (from the printer's PJL configuration) on the printer-port page.
daemon_down
ctl id "MFG:Dromsel;MDL:Laser 1;CMD:PJL,PCL;CLS:PRINTER;"
daemon_up
eventually 30 page_says "SIM 1.0" || fail "the Dromsel printer's firmware is not shown: $(page | grep -A1 firmware)"
page_says "64 KByte" || fail "the Dromsel printer's memory is not shown: $(page | grep -A1 memory)"
echo "ok: the printer-port page shows a Dromsel printer's firmware and memory"

echo "PASS"
