#!/usr/bin/env bash
# The web interface's own files driven with curl and a headless browser in
# the namespace test bed: the frameset in the request's language and with
# a chosen main frame, every built-in image with its content type and its
# bytes, the image variants without an image (404), the licence
# texts with their plain-text header, the 404 page with the name escaped.
# Chromium then opens the index page (a screenshot is kept in the build
# directory) and decodes the built-in images at their sizes; driven through
# chromedriver it loads the frameset with the images in its frames, and
# follows a click on the German flag and one on a navigation link. Last,
# the browser reaches the device under a DNS alias and saves a form: the
# refusal page links the same page at the device's address, where the save
# goes through (the device restarts and the name is stored).
# usage: tests/system/test_web.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pswf "${1:-}" curl
files=$top/web/files
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
artifacts=$build/artifacts
. "$top/tests/system/printing.sh"

# get PATH [curl options]: the status code; headers in $work/head, body in $work/body.
get() {
  local path=$1; shift
  rm -f "$work/head" "$work/body"
  peer curl -s -m 30 -D "$work/head" -o "$work/body" -w '%{http_code}' "$@" "http://$dev/$path" || true
}
expect() {
  local want=$1 path=$2; shift 2
  local got
  got=$(get "$path" "$@")
  [ "$got" = "$want" ] || fail "$path: status $got, not $want ($(head -c 200 "$work/body"))"
}
header_is() { grep -qix "$1: $2"$'\r' "$work/head" || fail "$3: no '$1: $2' in $(cat "$work/head")"; }
body_has() { grep -qF -- "$1" "$work/body" || fail "$2: no '$1' in $(head -c 400 "$work/body")"; }

start_printer PJL,PCL,POSTSCRIPT
device_up
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"

# The frameset: navigation, main and footer frames in the request's language.
expect 200 index_de.html
header_is Content-type text/html "index"
body_has '<TITLE>Druckserver-Startseite</TITLE>' "index_de"
body_has '<FRAMESET COLS="220,*"' "index_de"
body_has '<FRAME SRC="/links_de.html" NAME="Links">' "index_de"
body_has '<FRAME SRC="/home_de.html" NAME="Main">' "index_de"
body_has '<FRAME SRC="/copyright_de.html" NAME="Footer" SCROLLING="no">' "index_de"
expect 200 "index.html?mf=36"
body_has '<FRAME SRC="/config/tcp_en.html" NAME="Main">' "mf=36"
for query in "mf=0" "mf=abc" "x=36" "mf=999"; do
  expect 200 "index.html?$query"
  body_has '<FRAME SRC="/home_en.html" NAME="Main">' "index $query"
done
echo "ok: the frameset in the request's language, with the main frame asked for"

# Every built-in image of a plain device: its bytes, type and length.
for image in wlan000 wlan020 wlan040 wlan060 wlan080 wlan100 tdxwlan tdxlan wlan lan flags; do
  expect 200 "$image.png"
  header_is Content-type image/png "$image.png"
  header_is Content-length "$(stat -c %s "$files/$image.png")" "$image.png"
  cmp -s "$work/body" "$files/$image.png" || fail "$image.png: not the built-in file"
done
expect 200 logo1.png
cmp -s "$work/body" "$files/logo1_plain.png" || fail "logo1.png: not the plain product's logo"
expect 200 logo2.png
cmp -s "$work/body" "$files/logo2_standard.png" || fail "logo2.png: not the standard logo"
expect 200 favicon.ico
header_is Content-type image/x-icon "favicon.ico"
cmp -s "$work/body" "$files/favicon_standard.ico" || fail "favicon.ico: not the built-in icon"
# Variants without an image are not found: a client is answered, never
# left with a closed connection.
for none in logo3.png logo4.png; do
  expect 404 "$none"
  header_is Content-type text/html "$none"
done
echo "ok: built-in images with their type and length; variants without one 404"

# Licence texts with the plain-text header.
for licence in gplv2:"GNU GENERAL PUBLIC LICENSE" lgplv21:"GNU LESSER GENERAL PUBLIC LICENSE" \
               openSSLtoolkit:"Apache License" wpasupplicant:"wpa_supplicant"; do
  name=${licence%%:*}
  expect 200 "licenses/$name.txt"
  header_is Content-Type text/plain "$name"
  cmp -s "$work/body" "$files/$name.txt" || fail "licenses/$name.txt: not the built-in text"
  body_has "${licence#*:}" "$name"
done
echo "ok: licence texts with the plain-text header"

# Unknown names: the 404 page, the name escaped.
expect 404 "config/nosuch.html"
body_has "/config/nosuch.html has not been found on this server." "404"
expect 404 "it's.html"
body_has "/it&#39;s.html has not been found" "404 of a name with a quote"
echo "ok: 404 page names the page, escaped"

# A browser: the index page and the built-in images decoded at their sizes.
browser=$(command -v chromium || true)
[ -n "$browser" ] || fail "chromium is missing (scripts/install-deps.sh)"
chrome() {
  peer timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/chrome" "$@" 2> "$work/chrome.log"
}
if ! chrome --dump-dom "http://$dev/index.html" > "$work/dom"; then
  echo "SKIP: chromium cannot run here: $(tail -n 3 "$work/chrome.log")"
  exit 0
fi
grep -q '<frame src="/home_en.html" name="Main">' "$work/dom" || fail "browser frameset: $(cat "$work/dom")"
mkdir -p "$artifacts"
chrome --window-size=1024,768 --screenshot="$artifacts/web_index.png" "http://$dev/index.html" > /dev/null ||
  fail "browser screenshot: $(tail -n 3 "$work/chrome.log")"
[ -s "$artifacts/web_index.png" ] || fail "no screenshot"
for image in flags.png:498x30 logo1.png:106x68 tdxwlan.png:175x68; do
  chrome --dump-dom "http://$dev/${image%%:*}" > "$work/dom"
  grep -q "(${image#*:}" "$work/dom" || grep -q "(${image#*:}" <(sed 's/×/x/g' "$work/dom") ||
    fail "browser did not decode ${image%%:*} at ${image#*:}: $(cat "$work/dom")"
done
echo "ok: the browser loads the frameset and decodes the images; screenshot in $artifacts/web_index.png"

# The same browser driven as a person uses it: the frames and their images,
# a click on a flag of the image map, a click on a navigation link.
command -v chromedriver > /dev/null || fail "chromedriver is missing (scripts/install-deps.sh)"
status=0
peer timeout 120 python3 "$top/tests/system/web_browser.py" "$dev" "$artifacts/web_clicked.png" "$work" \
  > "$work/driven" 2>&1 || status=$?
cat "$work/driven"
[ "$status" = 77 ] && exit 0
[ "$status" = 0 ] || fail "the driven browser: $(tail -n 5 "$work/driven")"
[ -s "$artifacts/web_clicked.png" ] || fail "no screenshot of the driven browser"
echo "ok: the driven browser clicks through the interface; screenshot in $artifacts/web_clicked.png"

# Under a DNS alias (as through a proxy or a tunnel): the save is refused
# with a page that links the same page at the device's address, and the
# save there is stored; the device then restarts (exit status 1).
status=0
peer timeout 300 python3 "$top/tests/system/web_browser.py" --alias printer3.corp.example "$dev" \
  "$artifacts/web_alias.png" "$work" > "$work/alias" 2>&1 || status=$?
cat "$work/alias"
[ "$status" = 77 ] && exit 0
[ "$status" = 0 ] || fail "the browser under an alias: $(tail -n 5 "$work/alias")"
stored_is "$root" sys_name via-address || fail "sys_name: $("$build/paramtool" -r "$root" get sys_name)"
eventually 30 sh -c "! kill -0 $daemon_pid 2> /dev/null" || fail "the device did not restart after the save"
wait "$daemon_pid" 2> /dev/null || true
daemon_pid=
echo "ok: a browser under a DNS alias is led to the device's address and saves there"
