#!/usr/bin/env bash
# A configuration form saved with curl: saved as it stands (nothing
# changes) it is answered as a save without restart (its page again, not
# "restarting"), and the device keeps running with the job it is printing;
# a value kept for the next start (Save without restart, then Save) and a
# changed value restart it as before.
# usage: tests/system/test_form_save.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psfs "${1:-}" curl nc
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

stored() { "$build/paramtool" -r "$root" get "$1"; }
# save QUERY: the status of cgibin/configure with QUERY; the page in $work/body.
save() {
  peer curl -s -m 30 -o "$work/body" -w '%{http_code}' "http://$dev/cgibin/configure_en?$1" || true
}
restarted() {  # the daemon ended with the restart code
  local status=0
  eventually 30 sh -c "! kill -0 $daemon_pid 2> /dev/null" || return 1
  wait "$daemon_pid" 2> /dev/null || status=$?
  daemon_pid=
  [ "$status" = 1 ]
}
boot() {
  start_daemon
  wait_listening 80 9100
}

start_printer PJL,PCL,POSTSCRIPT
set_param sys_contact "Lab four"
set_param dns_domain lab.example
device_up
boot

# A job under way on the raw port while the forms are saved as they stand.
hold_port "$dev" "$capture"
while read -r query; do
  code=$(save "$query")
  [ "$code" = 200 ] && has "$work/body" "</html>" && ! has "$work/body" "Print server is restarting." ||
    fail "'$query' saved as it stands: status $code ($(head -c 300 "$work/body"))"
done << CASES
page=24&sys_contact=Lab+four
page=59&dns_domain=lab.example
CASES
# The restart of a save follows its answer within a fraction of a second.
sleep 2
kill -0 "$daemon_pid" 2> /dev/null || fail "a save that changed nothing restarted the device"
printf ' and the rest' >&"$hold_fd"
release_port
eventually 30 sh -c "tail -c 20 '$capture' | grep -q 'holding and the rest'" ||
  fail "the job under way was cut: $(tail -c 40 "$capture")"
echo "ok: a form saved as it stands shows its page again; the device and its job keep running"

# Kept for the next start, then saved again: the save stores nothing new,
# yet the value still needs the start.
code=$(save "page=59&dns_domain=next.example&S_K_P=Save")
[ "$code" = 200 ] && stored_is "$root" dns_domain next.example || fail "kept save: $code, $(stored dns_domain)"
kill -0 "$daemon_pid" 2> /dev/null || fail "a save without restart restarted the device"
code=$(save "page=59&dns_domain=next.example")
[ "$code" = 200 ] || fail "saving a kept value: status $code"
restarted || fail "a value kept for the next start, saved, did not restart the device"
boot
code=$(save "page=24&sys_contact=Lab+five")
[ "$code" = 200 ] && has "$work/body" "Print server is restarting." || fail "a change: status $code"
restarted || fail "a changed value did not restart the device"
stored_is "$root" sys_contact "Lab five" || fail "sys_contact stored as $(stored sys_contact)"
echo "ok: a value kept for the next start and a changed value restart the device"
echo "system test form_save: all passed"
