#!/usr/bin/env bash
# The IPP server against real clients in the namespace test bed: printing
# with Content-Length and chunked bodies lands byte for byte in the printer
# capture; printer attributes, Get-Jobs, Get-Job-Attributes (completed),
# Cancel-Job refused to a stranger; IPP in TLS on port 631, after an
# Upgrade, and through the web server; a GET gets the HTML answer; malformed
# requests answer 0x0400 and leave the daemon running. ipptool runs this
# server's test files when it is installed (cups-ipp-utils).
# usage: tests/system/test_ipp.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the network namespace test bed needs root"
  exit 0
fi
for tool in curl python3; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
top=$(cd "$(dirname "$0")/../.." && pwd)
ns=psipp$$
dev=192.0.2.20
work=$(mktemp -d)
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/lib.sh"
. "$top/tests/system/printing.sh"
client() { peer python3 "$top/tests/system/ipp_client.py" "$@"; }
uri=ipp://$dev/ipp/lp1

start_printer PJL,PCL,POSTSCRIPT
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
start_daemon
eventually 20 listening 631 || fail "IPP port 631 not listening"
echo "ok: port 631 listens"

# Printing: Content-Length, then chunked.
head -c 150000 /dev/urandom > "$work/doc1"
before=$(size_of "$capture")
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann job-name=one \
  --file "$work/doc1" > "$work/print1" || fail "print-job"
has "$work/print1" "status=0x0000" || fail "print-job answer: $(cat "$work/print1")"
printed_is "$before" "$work/doc1" || fail "the printer did not get the document byte for byte"
head -c 70000 /dev/urandom > "$work/doc2"
before=$(size_of "$capture")
client "http://$dev:631/ipp/lp1" 2 printer-uri="$uri" requesting-user-name=ann --file "$work/doc2" --chunked \
  > "$work/print2" || fail "chunked print-job"
has "$work/print2" "status=0x0000" || fail "chunked print-job answer: $(cat "$work/print2")"
printed_is "$before" "$work/doc2" || fail "the chunked document did not arrive byte for byte"
echo "ok: Print-Job with Content-Length and chunked bodies prints byte for byte"

job=$(sed -n 's/^job-id=//p' "$work/print1")
eventually 5 has_job "completed; IPP" || fail "no completed IPP job: $(job_list)"
client "http://$dev:631/ipp/lp1" 9 printer-uri="$uri" job-id="$job" > "$work/attrs" || fail "get-job-attributes"
has "$work/attrs" "job-state=9" || fail "job $job not completed: $(cat "$work/attrs")"
client "http://$dev:631/ipp/lp1" 10 printer-uri="$uri" which-jobs=completed > "$work/jobs" || fail "get-jobs"
has "$work/jobs" "job-id=$job" || fail "get-jobs lists no job $job: $(cat "$work/jobs")"
client "http://$dev:631/ipp/lp1" 8 printer-uri="$uri" job-id="$job" requesting-user-name=eve > "$work/cancel"
has "$work/cancel" "status=0x0404" || fail "cancel of a completed job: $(cat "$work/cancel")"
echo "ok: Get-Job-Attributes shows state 9, Get-Jobs lists it, a finished job cannot be canceled"

client "http://$dev:631/ipp/lp1" 11 printer-uri="$uri" > "$work/printer" || fail "get-printer-attributes"
for want in "status=0x0000" "printer-state=3" "printer-make-and-model=Simulated Laser 1" \
  "printer-is-accepting-jobs=true" "document-format-supported=application/postscript"; do
  has "$work/printer" "$want" || fail "printer attributes lack $want: $(cat "$work/printer")"
done
echo "ok: Get-Printer-Attributes"

# IPP in TLS from the first byte, after an Upgrade, and through the web server.
client "http://$dev:631/ipp/print" 11 printer-uri="ipps://$dev/ipp/print" --tls > "$work/tls" || fail "ipps"
has "$work/tls" "printer-state=3" || fail "no answer in TLS: $(cat "$work/tls")"
client "http://$dev:631/ipp/lp1" 11 printer-uri="$uri" --upgrade > "$work/upgrade" || fail "upgrade"
has "$work/upgrade" "printer-state=3" || fail "no answer after the upgrade: $(cat "$work/upgrade")"
client "http://$dev:80/ipp/lp1" 11 printer-uri="$uri" > "$work/web" || fail "ipp through the web server"
has "$work/web" "printer-state=3" || fail "no answer through the web server: $(cat "$work/web")"
echo "ok: IPP in TLS, after an Upgrade, and through the web server"

peer curl -s -m 10 "http://$dev:631/" > "$work/get" || fail "GET on 631"
has "$work/get" "HTTP-EQUIV=\"REFRESH\"" || fail "GET on 631: $(cat "$work/get")"
echo "ok: a GET on 631 gets the HTML page"

# Malformed: a name longer than the body, an integer of three bytes, a text
# with language whose inner length runs past the value, a range of four
# bytes, no end tag.
for bad in long-name short-integer long-language short-range no-end; do
  client "http://$dev:631/ipp/lp1" 11 --bad "$bad" > "$work/bad" || fail "malformed request $bad"
  has "$work/bad" "status=0x0400" || fail "malformed $bad: $(cat "$work/bad")"
done
kill -0 "$daemon_pid" || fail "the daemon ended"
echo "ok: malformed requests answer 0x0400 and the daemon runs on"

# ipptool with this server's test files: printer attributes over ipp and
# ipps, a print job byte for byte.
if ! command -v ipptool > /dev/null; then
  echo "SKIP: ipptool is missing (cups-ipp-utils, scripts/install-deps.sh): its part did not run"
  echo "PASS"
  exit 0
fi
before=$(size_of "$capture")
peer ipptool -tq "$uri" "$top/tests/system/ipp/get-printer-attributes.test" > "$work/ipptool1" 2>&1 ||
  fail "ipptool get-printer-attributes: $(cat "$work/ipptool1")"
peer ipptool -tq -f "$work/doc1" "$uri" "$top/tests/system/ipp/print-job.test" > "$work/ipptool2" 2>&1 ||
  fail "ipptool print-job: $(cat "$work/ipptool2")"
printed_is "$before" "$work/doc1" || fail "ipptool's job did not print byte for byte"
peer ipptool -tq "ipps://$dev/ipp/print" "$top/tests/system/ipp/get-printer-attributes.test" > "$work/ipptool3" 2>&1 ||
  fail "ipptool over ipps: $(cat "$work/ipptool3")"
echo "ok: ipptool: printer attributes over ipp and ipps, a print job byte for byte"
echo "PASS"
