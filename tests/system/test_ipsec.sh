#!/usr/bin/env bash
# The IPsec pages in the namespace test bed: every one answers 403 over
# plain HTTP; over HTTPS the status page shows the kernel's SAD and SPD
# (the setkey stand-in reads them through XFRM), the template and rule
# pages the factory templates, and the files page loads a configuration
# file, offers it for deletion and deletes it, while a deletion naming any
# other file removes nothing. The stop flushes the kernel's policies.
# usage: tests/system/test_ipsec.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psis "${1:-}" curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

get() {
  local url=$1; shift
  rm -f "$work/body"
  peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' "$@" "$url" || true
}
expect() {
  local want=$1 url=$2 got; shift 2
  got=$(get "$url" "$@")
  [ "$got" = "$want" ] || fail "$url: status $got, not $want ($(head -c 300 "$work/body"))"
}
body_has() { grep -qF -- "$1" "$work/body" || fail "$2: no '$1' in $(head -c 2000 "$work/body")"; }
body_lacks() { ! grep -qF -- "$1" "$work/body" || fail "$2: '$1' should not be there"; }

start_printer PJL
device_up
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"

for page in status/ipsec config/ipsec config/ipsec_rules config/iaddr_tmpl config/ipsec_files; do
  expect 403 "http://$dev/${page}_en.html"
  body_has 'HTTPS access is required' "$page over HTTP"
done
expect 403 "http://$dev/cgibin/ipsec_files_en?delete=/etc/params.dat"
echo "ok: the IPsec pages answer 403 over plain HTTP"

https=https://$dev
eventually 30 sh -c "[ \"\$(ip netns exec $ns-peer curl -sk -m 5 -o /dev/null -w '%{http_code}' $https/status/ipsec_en.html)\" = 200 ]" \
  || fail "status/ipsec over HTTPS"
# A policy in the kernel of the device's namespace: the page shows the
# kernel's own listing. (This kernel has no ESP or AH type, so no SA.)
device ip xfrm policy add src 192.0.2.1 dst "$dev" proto tcp dport 631 dir in tmpl proto esp mode transport
expect 200 "$https/status/ipsec_en.html"
body_has 'SAD entries' "status/ipsec"
body_has 'SPD entries' "status/ipsec"
body_has 'proto tcp dport 631' "status/ipsec SPD"
grep -q '^setkey -D$' "$root/dev/setkey.log" || fail "setkey -D not run"
grep -q '^setkey -DP$' "$root/dev/setkey.log" || fail "setkey -DP not run"
body_has 'Reload' "status/ipsec ends with the reload button"
expect 200 "$https/config/iaddr_tmpl_en.html"
body_has 'name="iaddr_tmpl1_name" disabled value="All IP addresses"' "address templates"
body_has 'name="iaddr_tmpl4_name" value=""' "address template 4 editable"
expect 200 "$https/config/ipsec_rules_en.html"
body_has '<option value="3">All IPv6 addresses' "rules address select"
body_lacks '<option value="4">' "rules: no unnamed template"
body_has '<option value="1">All services' "rules service select"
expect 200 "$https/config/iserv_tmpl1_en.html"
body_has 'name="iserv_tmpl1_name" disabled value="All services"' "service template 1"
body_has 'disabled TYPE=CHECKBOX VALUE="ALL" CHECKED' "service template 1"
expect 200 "$https/config/iserv_tmpl2_en.html"
[ "$(grep -o 'NAME="iserv_tmpl2_services"' "$work/body" | wc -l)" = 8 ] || fail "service template 2: not eight services"
body_lacks 'CHECKED' "service template 2 factory state"
expect 200 "$https/config/ipsec_ike1_en.html"
body_has '<option value="main" selected>MAIN</option>' "IKE template 1 modes"
body_has '<option value="hmac_sha1" selected>sha1</option>' "IKE template 1 phase 2"
expect 200 "$https/config/ipsec_tmpl1_en.html"
body_has 'name="ipsec_tmpl1_psk" value=""' "SA template 1"
expect 404 "$https/config/ipsec_tmpl_en.html"
echo "ok: status listings and the factory templates over HTTPS"

printf 'flush;\nspdflush;\n' > "$work/setkey.conf"
expect 200 "$https/config/ipsec_files_en.html"
body_has 'name="setkey_conf"' "files page upload field"
expect 200 "$https/cgibin/ipsec_files_en" -F "setkey_conf=@$work/setkey.conf"
cmp "$work/setkey.conf" "$root/etc/ipsec/setkey.conf" || { od -c "$root/etc/ipsec/setkey.conf" | head; fail "uploaded file differs"; }
body_has 'name="delete" value="/etc/ipsec/setkey.conf"' "files page after upload"
expect 400 "$https/cgibin/ipsec_files_en" -F "other=@$work/setkey.conf"
[ "$(stat -c %a "$root/etc/ipsec/setkey.conf")" = 644 ] || fail "setkey.conf mode $(stat -c %a "$root/etc/ipsec/setkey.conf")"
printf 'key "secret"\n' > "$work/psk.txt"
expect 200 "$https/cgibin/ipsec_files_en" -F "psk_txt=@$work/psk.txt"
[ "$(stat -c %a "$root/etc/ipsec/psk.txt")" = 400 ] || fail "psk.txt mode $(stat -c %a "$root/etc/ipsec/psk.txt")"
echo "ok: a configuration file loaded with its mode"

# Uploads that store nothing answer a status that says so, the page tells
# why, and the old file stays whole: a file of too many lines or a line
# longer than the copy takes (413, the rest of the body read, so the
# answer is not cut by a reset), a body that ends inside the file (400,
# after the upload's read timeout), a file that cannot be put in place
# (500: racoon.conf is a directory). No temporary file is left behind.
seq 5000 > "$work/many.conf"
{ echo 'flush;'; head -c 600 /dev/zero | tr '\0' x; echo; } > "$work/wide.conf"
printf -- '--XyZ\r\nContent-Disposition: form-data; name="setkey_conf"; filename="s"\r\n\r\nspdflush;\r\n' \
  > "$work/cut.body"
mkdir -p "$root/etc/ipsec/racoon.conf"
cut=(--data-binary "@$work/cut.body" -H "Content-Type: multipart/form-data; boundary=XyZ")
while IFS='|' read -r want file reason args; do
  eval "args=($args)"
  expect "$want" "$https/cgibin/ipsec_files_en" "${args[@]}"
  body_has "Download error: $reason" "$file upload answered $want"
  case $file in
    setkey.conf) cmp "$work/setkey.conf" "$root/etc/ipsec/setkey.conf" || fail "a refused upload changed setkey.conf" ;;
    racoon.conf) [ -d "$root/etc/ipsec/racoon.conf" ] && [ -z "$(ls -A "$root/etc/ipsec/racoon.conf")" ] || fail "racoon.conf touched" ;;
  esac
  [ "$(ls "$root/etc/ipsec" | sort | tr '\n' ' ')" = "psk.txt racoon.conf setkey.conf " ] ||
    fail "files left: $(ls "$root/etc/ipsec")"
done << 'CASES'
413|setkey.conf|the file has too many or too long lines|-F setkey_conf=@$work/many.conf
413|setkey.conf|the file has too many or too long lines|-F setkey_conf=@$work/wide.conf -F extra=@$work/many.conf
400|setkey.conf|the file ended before its closing boundary|"${cut[@]}"
500|racoon.conf|the file could not be written|-F racoon_conf=@$work/setkey.conf
CASES
expect 500 "$https/cgibin/ipsec_files_en?delete=/etc/ipsec/racoon.conf"
body_has "Download error: the file could not be removed" "a deletion that failed"
rmdir "$root/etc/ipsec/racoon.conf"
expect 200 "$https/cgibin/ipsec_files_en?delete=/etc/ipsec/psk.txt"
expect 200 "$https/cgibin/ipsec_files_en?delete=/etc/ipsec/psk.txt"
echo "ok: a refused or failed upload or deletion says so and keeps the old file; a file already gone is no failure"
expect 200 "$https/cgibin/ipsec_files_en?delete=/etc/params.dat&delete=../etc/params.dat"
[ -f "$root/etc/params.dat" ] || fail "a deletion outside the IPsec files removed the parameters"
expect 200 "$https/cgibin/ipsec_files_en?delete=/etc/ipsec/setkey.conf"
[ ! -e "$root/etc/ipsec/setkey.conf" ] || fail "setkey.conf not deleted"
body_has 'name="setkey_conf"' "files page after deletion"
echo "ok: a configuration file loaded and deleted, nothing else removable"

# The stop flushes the kernel's SAD and SPD.
kill -INT "$daemon_pid"
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "daemon did not stop"
wait "$daemon_pid" 2> /dev/null || true
daemon_pid=
grep -q '^setkey -F -FP$' "$root/dev/setkey.log" || fail "no flush at the stop"
[ -z "$(device ip xfrm state)" ] && [ -z "$(device ip xfrm policy)" ] ||
  fail "IPsec databases not flushed: $(device ip xfrm policy)"
echo "ok: the status page lists the kernel's policy, the stop flushes the SAD and SPD"
