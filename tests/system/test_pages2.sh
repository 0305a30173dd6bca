#!/usr/bin/env bash
# The configuration, certificate and diagnostic pages, driven with curl in
# the namespace test bed: every page loads with its rows; a kept save of
# each form with hostile characters shows the value escaped; secrets show
# as stars and stars keep them; the protection page needs HTTPS and its
# password then guards the strict pages; forms show a value saved for the
# next start, not the one still running; checking mail without polling
# says so (409); notification boxes store the sum of their bits; a
# logical printer's job start prefixes a raw job; the certificate pages
# create, request, load, import and delete (checked with openssl
# s_client), never reach a file by a path from a form, and say so (500)
# when the certificate store cannot be written; the diagnostic pages
# show live values and browse only /proc and /sys; every configuration
# form saved as shown is taken.
# usage: tests/system/test_pages2.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pspq "${1:-}" curl openssl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
. "$top/tests/system/web_pages.sh"

param() { "$build/paramtool" -r "$root" get "$1"; }
# stored NAME VALUE...: the settings reach the store (a burst of changes is
# written once, shortly after it).
stored() {
  local args=("$@") i _
  for _ in $(seq 100); do
    for ((i = 0; i < ${#args[@]}; i += 2)); do
      [ "$(param "${args[i]}")" = "${args[i + 1]}" ] || break
    done
    [ "$i" -ge "${#args[@]}" ] && return 0
    sleep 0.1
  done
  return 1
}
# A kept save: the form's page comes back at once, no restart.
keep() { expect 200 "cgibin/configure_en?page=$1&$2&S_K_P=Save"; }
boot() {
  start_daemon
  eventually 30 listening 80 || fail "port 80 not listening"
}
# hostile text, URL-encoded, and as the page must show it
hostile='%22%3C%26x%27'
shown='&quot;&lt;&amp;x&#39;'

start_printer PJL,PCL,POSTSCRIPT
device_up
boot

# Network and system pages.
expect 200 config/general_en.html
body_has 'NAME="sys_descr"' general
body_has '<OPTION VALUE="de" >Deutsch' general
body_has 'NAME="job_rcvtmout" VALUE="0"' general
keep 31 "sys_descr=$hostile"
body_has "NAME=\"sys_descr\" VALUE=\"$shown\"" "general round trip"
stored sys_descr "\"<&x'" || fail "sys_descr stored as $(param sys_descr)"
expect 200 config/tcp_en.html
body_has 'NAME="ip_addr" VALUE="192.000.002.010"' tcp
body_has 'NAME="ip_dhcp" TYPE=CHECKBOX' tcp
keep 36 "sys_location=$hostile&ip_zconf=off"
body_has "NAME=\"sys_location\" VALUE=\"$shown\"" "tcp round trip"
grep -q 'NAME="ip_zconf" TYPE=CHECKBOX  VALUE' "$work/body" || fail "ip_zconf still on"
expect 200 config/ipv6_en.html
body_has 'NAME="ipv6_plen"' ipv6
expect 200 config/dns_en.html
# DNS and Bonjour rows take effect at the next start: stored now, and
# shown as stored (the running value is the old one), so the form saved
# again as shown stores nothing back.
keep 59 "dns_domain=lab$hostile&dns_primary=192.0.2.53"
stored dns_domain "lab\"<&x'" dns_primary 192.000.002.053 ||
  fail "dns stored: $(param dns_domain) $(param dns_primary)"
body_has "VALUE=\"lab$shown\"" "dns as stored before the restart"
body_has 'NAME="dns_primary" VALUE="192.000.002.053"' "dns as stored before the restart"
peer python3 "$top/tests/system/form_resave.py" "$dev" config/dns_en.html > "$work/resave.out" ||
  fail "dns saved as shown: $(cat "$work/resave.out")"
expect 200 config/dns_en.html
body_has "VALUE=\"lab$shown\"" "dns saved again as shown"
expect 200 config/ntp_en.html
body_has '<optgroup label="UTC+1:00">' ntp
zone=$(grep -o '<option label="[^"]*"' "$work/body" | sed -n 5p | cut -d'"' -f2)
keep 61 "time_zone=$(printf %s "$zone" | sed 's/ /+/g; s/(/%28/g; s/)/%29/g; s/\//%2F/g')"
body_has "<option label=\"$zone\" selected>" "time zone round trip"
expect 200 config/bonjour_en.html
keep 63 "pp1_rdzv_name=Lab$hostile"
body_has "NAME=\"pp1_rdzv_name\" VALUE=\"Lab$shown\"" "bonjour round trip"
keep 63 "bonjour=off"
stored bonjour off || fail "bonjour stored: $(param bonjour)"
body_lacks 'pp1_rdzv_name' "bonjour off as stored"
expect 403 config/protection_en.html
body_has 'HTTPS access is required' protection
expect 403 'cgibin/configure_en?page=76&passwd=Plain1&S_K_P=Save'
[ -z "$(param passwd)" ] || fail "a password sent over plain HTTP was stored"
echo "ok: network and system pages load and their forms round-trip escaped"

# Printer pages; a logical printer's job start prefixes a raw job.
expect 200 config/pprinter_en.html
body_has 'NAME="pp1_pjl" TYPE=CHECKBOX' pprinter
for n in 1 2 3 4 5 6 7 8; do
  expect 200 "config/lprinter${n}_en.html"
  body_has "NAME=\"lp${n}_tcp_port\" VALUE=\"$((9099 + n))\"" "lprinter$n"
done
expect 200 config/lprinter_en.html
keep 79 "lp1_job_start=QSTART$hostile&lp1_tcp_port=9100"
body_has "NAME=\"lp1_job_start\" VALUE=\"QSTART$shown\"" "lprinter round trip"
before=$(size_of "$capture")
printf 'raw body\f' | peer nc -N -w 5 "$dev" 9100
eventually 30 sh -c "tail -c +$((before + 1)) '$capture' | grep -q 'raw body'" || fail "raw job not printed"
printed_since "$before" | tr -d '\r' | grep -qF "QSTART\"<&x'raw body" ||
  fail "job start not in front: $(printed_since "$before" | head -c 300)"
expect 200 config/thinprint_en.html
keep 87 "tp_port=4010&lp2_prt_name=P$hostile"
body_has 'NAME="tp_port" VALUE="4010"' "thinprint round trip"
body_has "NAME=\"lp2_prt_name\" VALUE=\"P$shown\"" "thinprint round trip"
expect 200 config/lrs_en.html
body_has 'NAME="lrs_key" VALUE="&#32;"' lrs
echo "ok: printer pages, job start of a raw job"

# Mail and notification pages.
# Mail polling does not run here (no POP3 server): checking now says so.
expect 409 cgibin/pop3now_en
body_has '<font color=red>POP3 status: not active</font>' "mail check without polling"
body_has 'config/mail_en.html' "mail check without polling: the way back"
expect 200 config/mail_en.html
body_has 'NAME="nf_smtp_srv"' mail
body_has '/cgibin/pop3now_en' mail
# A mail password goes over HTTPS only: the form posts there.
body_has "ACTION=\"https://$dev:443/cgibin/configure_en\"" "mail form over HTTPS"
expect 403 "cgibin/configure_en?page=60&nf_smtp_pwd=s3cr3t&S_K_P=Save"
body_has 'Passwords and keys are accepted over HTTPS only' "mail password over plain HTTP"
[ "$(gets "cgibin/configure_en?page=60&nf_smtp_sndr=dev$hostile&nf_smtp_pwd=s3cr3t&nf_pop3_secure=2&S_K_P=Save")" = 200 ] ||
  fail "mail over HTTPS: $(head -c 300 "$work/body")"
body_has "VALUE=\"dev$shown\"" "mail round trip"
body_has 'NAME="nf_smtp_pwd" TYPE=PASSWORD VALUE="*****"' "mail secret"
body_lacks 's3cr3t' "mail secret"
body_has '<OPTION VALUE=2 SELECTED>SSL' "pop3 security"
keep 60 "nf_smtp_pwd=*****"
stored nf_smtp_pwd '*****' || fail "nf_smtp_pwd: $(param nf_smtp_pwd)"
grep -q 's3cr3t' "$root/etc/params.dat" 2> /dev/null || fail "stars replaced the stored password"
expect 200 config/notify_en.html
body_has 'config/mailnf_en.html' notify
body_has 'config/snmp_en.html' notify
expect 200 config/mailnf_en.html
body_has 'name="nf1_mailing_begin"' mailnf
keep 64 "nf1_mailing_begin=on&nf1_mail_mask1=2&nf1_mail_mask1=8&nf1_mail_mask2=64&nf1_mailing_end=on"
stored nf1_mail_mask1 10 nf1_mail_mask2 64 ||
  fail "mail masks: $(param nf1_mail_mask1) $(param nf1_mail_mask2)"
body_has 'name="nf1_mail_mask1" checked value=2>' "mailnf boxes"
keep 64 "nf1_mailing_begin=on&nf1_mail_mask2=64&nf1_mailing_end=on"
stored nf1_mail_mask1 0 || fail "cleared boxes: $(param nf1_mail_mask1)"
expect 200 config/snmp_en.html
keep 70 "nf_trap_com1=c$hostile&nf1_trap_mask_begin=on&nf1_trap_mask1=4&nf1_trap_mask_end=on"
body_has "VALUE=\"c$shown\"" "snmp round trip"
stored nf1_trap_mask1 4 || fail "trap mask: $(param nf1_trap_mask1)"
echo "ok: mail and notification pages; masks store the sum of the ticked bits"

# Diagnostic pages.
expect 200 info
body_has 'Life/Crash counter' info
body_has 'OpenSSL version' info
life=$(grep -o 'Life/Crash counter <TD> [0-9]*/[0-9]*' "$work/body" | grep -o '[0-9]*/[0-9]*$')
expect 200 info/memory.html
body_has 'MemTotal' memory
expect 200 info/prodparams.html
expect 200 info/params.html
body_has "sys_descr = $shown" "params escaped"
for page in tasks net dns lpd inetd printer tcp; do expect 200 "info/$page.html"; done
expect 200 info/jobs.html
grep -q '<TR ALIGN=CENTER><TD>[0-9]' "$work/body" || fail "jobs: no job row after a job: $(head -c 1500 "$work/body")"
expect 200 'info/dir?'
body_has 'href="dir?/proc"' "dir root"
body_has 'href="dir?/sys"' "dir root"
[ "$(grep -c '^<tr><td>[-dl]' "$work/body")" = 2 ] || fail "dir root lists more than proc and sys"
expect 200 'info/dir?/proc/self/root/etc'
[ "$(grep -c '^<tr><td>[-dl]' "$work/body")" = 0 ] || fail "dir escaped /proc: $(head -c 800 "$work/body")"
expect 200 'info/dir?/sys/../etc'
body_lacks '<h3>/' "dir with .."
expect 200 'info/dir?/proc'
body_has '<a href="dir?/proc/sys">sys</a>' "proc listing"
body_has 'self -> <a href="dir?/proc/' "proc link"
expect 200 'info/dir?/proc/self'
grep -q '<font color="green">root</font>' "$work/body" || fail "proc/self/root not refused: $(grep -o '.*root.*' "$work/body" | head -3)"
body_lacks 'href="dir?/proc/self/root' "refused entry linked"
expect 200 info/nat.html
[ "$(grep -c 'NAME="nat[0-9]*_src"' "$work/body")" = 24 ] || fail "nat rows"
body_has 'NAME="nat3_src" VALUE="1063"' nat
echo "ok: diagnostic pages"

# Certificates: the device made its own at start.
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate"

# A form or upload that installs or makes nothing answers a status that
# says so, with the reason in red on the page, and the certificate files
# stay as they were.
certs_now() { tar -C "$root/etc/certs" -cf - . | md5sum; }
# refused STATUS TEXT PAGE [curl options]
refused() {
  local want=$1 text=$2 page=$3 before
  shift 3
  before=$(certs_now)
  expect "$want" "$page" "$@"
  body_has "<font color=red>$text" "$page answering $want"
  [ "$(certs_now)" = "$before" ] || fail "$page answering $want changed the certificate files"
}
printf 'no certificate here\n' > "$work/none.pem"
head -c 70000 /dev/zero | tr '\0' x > "$work/huge.pem"
expect 200 config/certs_en.html
body_has 'config/cert_en.html' certs
body_has 'config/root_cert_en.html' certs
expect 200 config/cert_en.html
body_has 'The self-signed certificate has been installed successfully' cert
expect 200 'config/cert_en.html?delete_cert=1'
test -s "$root/etc/certs/cert_srv.pem" || fail "the showing page deleted the certificate"
expect 200 'config/cert_protect_en.html?delete_cert=1'
[ ! -e "$root/etc/certs/cert_srv.pem" ] || fail "delete_cert left the certificate"
body_has 'name="cert_cn"' "field form"
body_has "value=\" $(date +%Y) \"" "field form date"
body_has "value=\" $(($(date +%Y) + 2)) \"" "field form end date"
# Without a certificate there is no HTTPS to load a PKCS#12 file over.
expect 200 'config/cert_protect_en.html?pkcs12_req=x'
body_has 'create a self-signed certificate first' "PKCS#12 without a certificate"
body_lacks 'name="PrivateKeyPWD"' "PKCS#12 without a certificate"
y=$(date +%Y)
fields="cert_cn=Page+CN&cert_o=Org&cert_l=Town&cert_c=DE&cert_val_start_y=$y&cert_val_start_m=1&cert_val_start_d=1"
fields="$fields&cert_val_end_y=$((y + 2))&cert_val_end_m=1&cert_val_end_d=1&rsaKeyLen=2048"
refused 400 'At least one of the parameters is invalid' "config/cert_protect_en.html?cert_cn=&sub_cert=x"
# Names the certificate cannot carry are refused with the form, not
# accepted and then made into nothing.
refused 400 'At least one of the parameters is invalid' "config/cert_protect_en.html?$fields&cert_v3s=printer.test&sub_cert=x"
refused 400 'At least one of the parameters is invalid' "config/cert_protect_en.html?${fields/cert_c=DE/cert_c=D}&sub_req=x"
expect 200 "config/cert_protect_en.html?$fields&sub_cert=x"
body_has 'The creation of the self-signed certificate is in progress' "creation"
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no self-signed certificate"
s_client() { echo | peer timeout 60 openssl s_client -connect "$dev:443" 2> /dev/null; }
eventually 30 sh -c "echo | ip netns exec $ns-peer timeout 10 openssl s_client -connect $dev:443 2>/dev/null | grep -q 'CN *= *Page CN'" ||
  fail "s_client: $(s_client | grep subject)"
while IFS='|' read -r want text page args; do
  eval "args=($args)"
  refused "$want" "$text" "$page" "${args[@]}"
done << CASES
409|delete the certificate first|config/cert_protect_en.html?$fields&sub_req=x|
400|At least one of the parameters is invalid|config/cert_protect_en.html|-F cert_file=@$work/none.pem -F sub_load=Load
413|At least one of the parameters is invalid|config/cert_protect_en.html|-F cert_file=@$work/huge.pem -F sub_load=Load
CASES
echo "ok: a self-signed certificate from the page is served; a second creation or a file without a certificate is refused"

# A request signed by our own CA; a foreign certificate is refused.
expect 200 'config/cert_protect_en.html?delete_cert=1'
expect 200 "config/cert_protect_en.html?${fields/Page+CN/Req+CN}&sub_req=x"
eventually 30 test -s "$root/etc/certs/cert_req.pem" || fail "no request"
expect 200 config/cert_en.html
body_has 'The certificate request has been created successfully' request
body_has 'BEGIN CERTIFICATE REQUEST' request
sed -n '/BEGIN CERTIFICATE REQUEST/,/END CERTIFICATE REQUEST/p' "$work/body" > "$work/req.pem"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 30 \
  -subj "/CN=Test Lab CA" 2> /dev/null
# The CA signs through an issuing CA, which the device must send along.
openssl req -newkey rsa:2048 -nodes -keyout "$work/inter.key" -out "$work/inter.csr" -subj "/CN=Test Lab Issuing CA" \
  2> /dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$work/inter.ext"
openssl x509 -req -in "$work/inter.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -extfile "$work/inter.ext" -out "$work/inter.pem" -days 30 2> /dev/null || fail "the issuing CA does not sign"
openssl x509 -req -in "$work/req.pem" -CA "$work/inter.pem" -CAkey "$work/inter.key" -CAcreateserial \
  -out "$work/signed.pem" -days 30 2> /dev/null || fail "the request does not sign"
# verified_by CA_FILE SUBJECT: a client that knows only CA_FILE verifies the
# device, and the device is SUBJECT.
verified_by() {
  local out
  out=$(echo | peer timeout 10 openssl s_client -connect "$dev:443" -CAfile "$1" -verify_return_error 2> /dev/null) &&
    grep -q "^subject=.*CN *= *$2" <<< "$out"
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days 30 \
  -subj "/CN=Other" 2> /dev/null
for file in other none huge; do
  want=400
  [ "$file" = huge ] && want=413
  refused "$want" 'The certificate and the certificate request do not match' config/cert_protect_en.html \
    -F "cert_file=@$work/$file.pem" -F "sub_load=Load"
done
[ ! -e "$root/etc/certs/cert_srv.pem" ] || fail "a foreign certificate was installed"
cat "$work/signed.pem" "$work/inter.pem" > "$work/upload.pem"
expect 200 config/cert_protect_en.html -F "cert_file=@$work/upload.pem" -F "sub_load=Load"
body_has 'The certificate has been installed successfully' "signed certificate"
eventually 30 verified_by "$work/ca.pem" "Req CN" || fail "s_client with the root CA: $(s_client | grep -E 'issuer|s:|i:|Verify')"
echo "ok: a CA-signed request is accepted with its issuing CA, a foreign certificate refused"

# PKCS#12 import over HTTPS only, with the issuing CA in the file sent
# along; where its form posts; over plain HTTP it
# is refused with its reason, and with a wrong password it says so and
# installs nothing. The password is not logged and the file not kept.
openssl req -newkey rsa:2048 -nodes -keyout "$work/p12.key" -out "$work/p12.csr" -subj "/CN=Imported CN" 2> /dev/null
openssl x509 -req -in "$work/p12.csr" -CA "$work/inter.pem" -CAkey "$work/inter.key" -CAcreateserial \
  -out "$work/p12.pem" -days 30 2> /dev/null
openssl pkcs12 -export -inkey "$work/p12.key" -in "$work/p12.pem" -certfile "$work/inter.pem" -out "$work/dev.p12" \
  -passout pass:Pw0rdX
expect 200 config/cert_en.html
body_has 'name="pkcs12_req"' "PKCS#12 load beside the certificate"
expect 200 'config/cert_protect_en.html?pkcs12_req=x'
body_has 'name="PrivateKeyPWD"' "pkcs12 form"
body_has "ACTION=\"https://$dev:443/config/cert_protect_en.html?" "pkcs12 form over HTTPS"
p12=(-F "pkcs12_req=@$work/dev.p12" -F "PrivateKeyPWD=Pw0rdX" -F "pkcs12_req=Load PKCS12")
expect 403 config/cert_protect_en.html "${p12[@]}"
body_has 'Passwords and keys are accepted over HTTPS only' "PKCS#12 over plain HTTP"
verified_by "$work/ca.pem" "Req CN" || fail "a PKCS#12 file over plain HTTP was imported: $(s_client | grep subject)"
bad=(-F "pkcs12_req=@$work/dev.p12" -F "PrivateKeyPWD=wrong" -F "pkcs12_req=Load PKCS12")
[ "$(gets config/cert_protect_en.html "${bad[@]}")" = 400 ] || fail "wrong PKCS#12 password: $(head -c 300 "$work/body")"
body_has '<font color=red>At least one of the parameters is invalid' "wrong PKCS#12 password"
body_lacks 'installed successfully' "wrong PKCS#12 password"
body_has 'name="PrivateKeyPWD"' "PKCS#12 form again after a wrong password"
verified_by "$work/ca.pem" "Req CN" || fail "a wrong PKCS#12 password changed the certificate: $(s_client | grep subject)"
[ "$(gets config/cert_protect_en.html "${p12[@]}")" = 200 ] || fail "PKCS#12 over HTTPS: $(head -c 300 "$work/body")"
eventually 30 verified_by "$work/ca.pem" "Imported CN" || fail "s_client after import: $(s_client | grep -E 's:|i:|Verify')"
! grep -q Pw0rdX "$work/daemon.log" || fail "the PKCS#12 password was logged"
! ls "$root/var" | grep -q pkcs12 || fail "the PKCS#12 file was kept"
echo "ok: PKCS#12 import"

# A certificate store the device cannot write (read-only to the daemon
# alone): an upload, an import and a CA say the device failed (500, the
# fault in red, no success message), not that the file was wrong, and
# change nothing; so do deletions and the choice of the 802.1X CA; a
# creation's failure is told by the page that follows it, once.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
PLATFORM_ROOT=$root ip netns exec "$ns" unshare -m sh -c \
  'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"' _ "$root/etc/certs" "$build/printserverd" \
  > "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 30 listening 443 || fail "port 443 not listening"
refused 500 'Memory fault' config/cert_protect_en.html -F "cert_file=@$work/p12.pem" -F "sub_load=Load"
body_lacks 'installed successfully' "a certificate the store could not take"
refused 500 'Memory fault' config/root_cert_protect_en.html -F "cert_file=@$work/ca.pem" -F "submit_cert_load=Load"
before=$(certs_now)
[ "$(gets config/cert_protect_en.html "${p12[@]}")" = 500 ] || fail "PKCS#12 into a store that cannot be written: $(head -c 300 "$work/body")"
body_has '<font color=red>Memory fault' "PKCS#12 into a store that cannot be written"
[ "$(certs_now)" = "$before" ] || fail "a failed PKCS#12 import changed the certificate files"
verified_by "$work/ca.pem" "Imported CN" || fail "a failed PKCS#12 import changed what 443 serves: $(s_client | grep subject)"
refused 500 'Memory fault' 'config/cert_protect_en.html?delete_cert=1'
hash=$(openssl x509 -in "$work/ca.pem" -noout -subject_hash)
cp "$work/ca.pem" "$root/etc/certs/$hash.0"
refused 500 'Memory fault' "config/root_cert_protect_en.html?/etc/certs/$hash.0=Delete"
refused 500 'Memory fault' "config/root_cert_protect_en.html?EAP=/etc/certs/$hash.0&submit_wpa_ca_cert=Save"
rm "$root/etc/certs/$hash.0"
rm -f "$root"/etc/certs/cert_{srv,pkey,req}.pem
expect 200 "config/cert_protect_en.html?$fields&sub_cert=x"
body_has 'is in progress' "a creation into a store that cannot be written"
for _ in $(seq 300); do
  code=$(get config/cert_en.html)
  grep -q 'is in progress' "$work/body" || break
  sleep 0.1
done
[ "$code" = 500 ] || fail "the page after a creation that made nothing: status $code ($(head -c 300 "$work/body"))"
body_has '<font color=red>Memory fault' "the page after a creation that made nothing"
body_has 'name="cert_cn"' "the form again after a creation that made nothing"
expect 200 config/cert_en.html
body_lacks 'Memory fault' "the page after the one that told the failure"
[ ! -e "$root/etc/certs/cert_srv.pem" ] || fail "a certificate appeared in a store that cannot be written"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
boot
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate after the store came back"
echo "ok: a store that cannot be written: uploads, import, CA and creation say the device failed"

# CA certificates: only listed names reach a file; at most eight.
touch "$root/tmp/canary"
refused 400 'At least one of the parameters is invalid' config/root_cert_protect_en.html \
  -F "cert_file=@$work/none.pem" -F "submit_cert_load=Load"
refused 413 'At least one of the parameters is invalid' config/root_cert_protect_en.html \
  -F "cert_file=@$work/huge.pem" -F "submit_cert_load=Load"
expect 200 config/root_cert_protect_en.html -F "cert_file=@$work/ca.pem" -F "submit_cert_load=Load"
body_lacks '<font color=red>' "an installed CA"
hash=$(openssl x509 -in "$work/ca.pem" -noout -subject_hash)
test -s "$root/etc/certs/$hash.0" || fail "CA not installed"
expect 200 config/root_cert_en.html
body_has 'Test Lab CA' "CA list"
body_has "$hash.0" "CA list"
expect 200 "config/root_cert_protect_en.html?/etc/certs/$hash.0=Show"
body_has 'Fingerprints' "CA details"
expect 200 'config/root_cert_protect_en.html?/tmp/canary=Delete'
expect 200 'config/root_cert_protect_en.html?/etc/certs/../../tmp/canary=Delete'
test -e "$root/tmp/canary" || fail "a path from the form removed a file"
expect 200 "config/root_cert_en.html?/etc/certs/$hash.0=Delete"
test -s "$root/etc/certs/$hash.0" || fail "the showing page deleted a CA"
expect 200 "config/root_cert_protect_en.html?/etc/certs/$hash.0=Delete"
[ ! -e "$root/etc/certs/$hash.0" ] || fail "CA not deleted"
for i in 1 2 3 4 5 6 7 8 9; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca$i.key" \
    -out "$work/ca$i.pem" -days 30 -subj "/CN=Lab CA $i" 2> /dev/null
  [ "$i" = 9 ] || expect 200 config/root_cert_protect_en.html -F "cert_file=@$work/ca$i.pem" -F "submit_cert_load=Load"
done
refused 409 'Maximal number of CA certificates installed' config/root_cert_protect_en.html \
  -F "cert_file=@$work/ca9.pem" -F "submit_cert_load=Load"
[ "$(ls "$root/etc/certs" | grep -c '\.0$')" = 8 ] || fail "CA count: $(ls "$root/etc/certs")"
echo "ok: CA certificates by listed name only, at most eight; a refused one says why"

# Screenshots of each page group for a person to look at.
browser=$(command -v chromium || true)
if [ -n "$browser" ]; then
  mkdir -p "$build/artifacts"
  shots=()
  for page in config/general_en.html config/lprinter1_en.html config/mailnf_en.html config/cert_en.html info; do
    shot="$build/artifacts/pages_$(echo "${page%_en.html}" | tr / _).png"
    peer timeout 30 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
      --user-data-dir="$work/chrome-${shot##*/}" --window-size=1024,900 --screenshot="$shot" "http://$dev/$page" \
      > /dev/null 2>&1 &
    shots+=($!)
  done
  wait "${shots[@]}" || true
  echo "ok: screenshots in $build/artifacts/pages_*.png"
fi

# Protection over HTTPS: a new password guards the strict pages.
[ "$(gets config/protection_en.html)" = 200 ] || fail "protection over https: $(head -c 300 "$work/body")"
body_has 'NAME="passwd" TYPE=PASSWORD VALUE=""' protection
body_has 'NAME="ip1_sender"' protection
[ "$(gets 'cgibin/configure_en?page=76&passwd=N3wPass&S_K_P=Save')" = 200 ] || fail "set password"
body_has 'NAME="passwd" TYPE=PASSWORD VALUE="*****"' "password shown as stars"
expect 401 'config/cert_protect_en.html'
expect 200 'config/cert_protect_en.html' -u "admin:N3wPass"
tok=$(form_token "https://$dev/config/protection_en.html" -u admin:N3wPass)
[ "$(gets 'cgibin/configure_en?page=76&passwd=Other1&S_K_P=Save' -u admin:N3wPass)" = 403 ] || fail "no token"
[ "$(gets "cgibin/configure_en?page=76&passwd=*****&S_K_P=Save&form_token=$tok" -u admin:N3wPass)" = 200 ] ||
  fail "stars"
expect 200 'config/cert_protect_en.html' -u "admin:N3wPass"
echo "ok: protection page over HTTPS only; its password then guards"

# The counters move after a restart and after a crash.
expect 200 "cgibin/restart_en?form_token=$tok" -u "admin:N3wPass"
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "restart did not end the daemon"
wait "$daemon_pid" || true
boot
expect 200 config/dns_en.html -u "admin:N3wPass"
body_has "VALUE=\"lab$shown\"" "dns after the restart"
body_has 'NAME="dns_primary" VALUE="192.000.002.053"' "dns after the restart"
expect 200 config/general_en.html
body_has "NAME=\"sys_descr\" VALUE=\"$shown\"" "general after the restart"
expect 200 config/bonjour_en.html -u "admin:N3wPass"
body_lacks 'pp1_rdzv_name' "bonjour off"
expect 200 info -u "admin:N3wPass"
after=$(grep -o 'Life/Crash counter <TD> [0-9]*/[0-9]*' "$work/body" | grep -o '[0-9]*/[0-9]*$')
[ "${after%/*}" -gt "${life%/*}" ] || fail "life counter $life -> $after"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
boot
expect 200 info -u "admin:N3wPass"
crashed=$(grep -o 'Life/Crash counter <TD> [0-9]*/[0-9]*' "$work/body" | grep -o '[0-9]*/[0-9]*$')
[ "${crashed#*/}" -gt "${after#*/}" ] || fail "crash counter $after -> $crashed"
echo "ok: life and crash counters"

# Every configuration form saved as its page fills it in is taken whole:
# no value a page shows is one its setting refuses. (Here, where nothing
# saved waits for a start: the pages show the live values.)
forms=(general tcp ipv6 dns ntp bonjour mail mailnf mailnf2 snmp snmp3 protection authenticate pprinter
  lprinter lprinter8 thinprint lrs ipsec ipsec_rules iaddr_tmpl iserv_tmpl1 ipsec_tmpl2 ipsec_ike3)
forms=("${forms[@]/#/config/}")
peer python3 "$top/tests/system/form_resave.py" --user admin:N3wPass "$dev" "${forms[@]/%/_en.html}" > "$work/resave.out" ||
  fail "forms saved as shown: $(cat "$work/resave.out")"
echo "ok: every configuration form saved as shown is taken whole"
