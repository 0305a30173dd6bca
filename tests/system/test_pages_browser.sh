#!/usr/bin/env bash
# The printer port page's rows and the print-file upload with curl, then the
# pages in a real browser: home, general status and printer port status load
# without console errors, show their content, and are kept as screenshots in
# BUILD_DIR/artifacts.
# usage: tests/system/test_pages_browser.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pspb "${1:-}" curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
artifacts=$build/artifacts
. "$top/tests/system/printing.sh"
. "$top/tests/system/web_pages.sh"


start_printer PJL,PCL,POSTSCRIPT
device_up
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"

# The printer port page: emulation one item a line, the counter, the
# display, a paper-out printer in red.
eventually 30 sh -c "ip netns exec $ns-peer curl -s -m 5 http://$dev/status/pport_en.html | grep -q 'Laser 1'" ||
  fail "pport: no printer model"
expect 200 status/pport_en.html
body_has 'PJL <BR>PCL <BR>POSTSCRIPT <BR>' "printer emulation"
body_has 'Printer display' "display row"
body_has 'Printer counter' "counter row"
ctl status 0x38
eventually 30 sh -c "ip netns exec $ns-peer curl -s -m 5 http://$dev/status/pport_en.html | grep -q 'FONT COLOR=\"RED\"'" ||
  fail "pport: paper out is not shown in red: $(get status/pport_en.html; grep -i 'printer port' "$work/body")"
ctl status 0x18
echo "ok: printer port rows"

# Print file upload: byte for byte on lp1, named in the history.
head -c 200000 /dev/urandom > "$work/upload.bin"
offset=$(size_of "$capture")
expect 200 cgibin/print_file_en -F lprt=0 -F "print_data=@$work/upload.bin;filename=report<1>.bin"
body_has 'File has been printed.' "print_file"
printed_is "$offset" "$work/upload.bin" || fail "the uploaded file was not printed byte for byte"
eventually 30 has_job 'report<1>.bin' || fail "upload not in history: $(job_list)"
expect 200 status/jobs_en.html
body_has 'report&lt;1&gt;.bin' "history escapes the file name"
expect 400 cgibin/print_file_en -F other=0 -F "print_data=@$work/upload.bin"
expect 400 cgibin/print_file_en -F lprt=9 -F "print_data=@$work/upload.bin"
expect 400 cgibin/print_file_en -F lprt=0 -F "other=@$work/upload.bin"
expect 405 cgibin/print_file_en
expect 200 cgibin/print_file_en -X OPTIONS
echo "ok: print file upload"

browser=$(command -v chromium || true)
[ -n "$browser" ] || fail "chromium is missing (scripts/install-deps.sh)"
chrome() {
  peer timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --enable-logging=stderr \
    --user-data-dir="$work/chrome" "$@" 2> "$work/chrome.log"
}
mkdir -p "$artifacts"
# page:text the rendered page must hold; each page is loaded once, its DOM
# dumped and its screenshot taken. The first load tells whether chromium
# runs here at all.
first=1
for check in "home_en.html:Hestrel" "status/general_en.html:Hardware address" \
  "status/pport_en.html:Printer emulation"; do
  page=${check%%:*}
  shot=$artifacts/pages_$(echo "${page%_en.html}" | tr / _).png
  rm -f "$shot"
  if ! chrome --window-size=1024,768 --screenshot="$shot" --dump-dom "http://$dev/$page" > "$work/dom"; then
    [ -n "$first" ] && { echo "SKIP: chromium cannot run here: $(tail -n 3 "$work/chrome.log")"; exit 0; }
    fail "browser: $page: $(tail -n 3 "$work/chrome.log")"
  fi
  first=
  grep -qF "${check#*:}" "$work/dom" || fail "browser: $page lacks '${check#*:}': $(head -c 1000 "$work/dom")"
  ! grep -E 'CONSOLE|Uncaught|ERR_' "$work/chrome.log" | grep -v favicon || fail "browser: $page logged errors"
  [ -s "$shot" ] || fail "no screenshot of $page"
done
echo "ok: home, general and printer port status render in a browser (screenshots in $artifacts)"
