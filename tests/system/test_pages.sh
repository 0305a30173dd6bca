#!/usr/bin/env bash
# The pages a person uses first, driven with curl in the namespace test bed:
# navigation, home with the owner's notice escaped, the status pages with
# the simulated printer, the device's address in the page titles and
# diagnostic headings, the job history and its clean-up, the action
# pages, and the configuration form: a kept save shows the page, a plain
# save stores the value (read back with paramtool) and restarts (exit 1),
# a value its setting refuses is named with 400, no restart and nothing
# of the form stored,
# a form from another site is refused with a page that says why and links
# the same page at the device's address, while every name and address the
# device holds counts as its own; out-of-range pages do not crash. A listed
# web site prints through the upload with its CORS headers, without the
# password; other and look-alike sites get 403 without them.
# usage: tests/system/test_pages.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pspg "${1:-}" curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
. "$top/tests/system/web_pages.sh"

# The daemon ended by itself with this status.
exited_with() {
  local status=0
  eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "$2: the daemon still runs"
  wait "$daemon_pid" || status=$?
  daemon_pid=
  [ "$status" = "$1" ] || fail "$2: exit status $status, not $1"
}
boot() {
  rm -f "$root/tmp/alive"
  start_daemon
  eventually 30 listening 80 || fail "port 80 not listening"
}

hostile='<b>"A&B"</b>'
start_printer PJL,PCL,POSTSCRIPT
set_param info_txt "$hostile"
set_param info_url 'javascript:alert(1)'
set_param loo_print_file "https://app.example,http://$dev"
set_param sys_name ps1
set_param dns_domain lab.example
set_param ipv6_addr 2001:db8::10
set_param snmp_read_com hallread
device_up
boot

# Navigation and home.
expect 200 links_de.html
body_has 'HREF="/status/general_de.html" TARGET="Main">Allgemein</A>' "links_de"
body_has 'HREF="/status/jobs_de.html"' "links_de"
body_has 'HREF="/action/restart_de.html"' "links_de"
body_lacks 'status/wavelan' "links without WLAN"
expect 200 home_en.html
body_has 'Hestrel Corporation' "home"
body_has 'USEMAP="#flags"' "home flags"
body_has '<b>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;</b>' "home info_txt escaped"
body_lacks 'href="javascript:' "home info_url"
expect 200 copyright_en.html
expect 200 opensrc_en.html
body_has 'licenses/gplv2.txt' "opensrc"
echo "ok: navigation in the request's language, home with the owner's notice escaped"

# Status pages.
expect 200 status/general_en.html
body_has 'Hardware address' "general"
body_has "Software version" "general"
expect 200 status/pport_en.html
eventually 30 sh -c "ip netns exec $ns-peer curl -s -m 5 http://$dev/status/pport_en.html | grep -q 'Laser 1'" ||
  fail "pport: no printer model: $(get status/pport_en.html; head -c 2000 "$work/body")"
for page in status/bonjour_en.html status/mail_en.html; do expect 200 "$page"; done
echo "ok: status pages"

# The title of every page and the heading of the diagnostic pages name the
# address the request arrived on.
for page in status/general_en.html config/tcp_en.html action/restart_en.html info/nat.html; do
  expect 200 "$page"
  body_has "<B><FONT COLOR=#808080>Print Server</FONT></B> $dev</td>" "$page title"
done
for page in info info/tasks.html; do
  expect 200 "$page"
  body_has "<H1>Print Server: $dev</H1>" "$page heading"
done
echo "ok: page titles and diagnostic headings show the device's address"

# Job history: a raw job shows, "Clean up history" removes it.
printf 'page one\f' | peer nc -N -w 5 "$dev" 9100
eventually 30 has_job "completed" || fail "raw job not in history: $(job_list)"
expect 200 status/jobs_en.html
body_has 'Clean up history' "jobs"
body_has '/cgibin/clrhistory_en' "jobs"
grep -q '<TR ALIGN=CENTER><TD>' "$work/body" || fail "jobs: no history row: $(head -c 2000 "$work/body")"
expect 200 cgibin/clrhistory_en
grep -q '<TR ALIGN=CENTER><TD>' "$work/body" && fail "clrhistory: a finished job is still listed"
echo "ok: job history and its clean-up"

# Action pages.
expect 200 action/restart_en.html
body_has '<INPUT TYPE=SUBMIT VALUE="Restart Print Server">' "restart page"
expect 200 action/print_file_en.html
body_has '<OPTION VALUE=0 SELECTED>lp1</OPTION>' "print_file page"
expect 200 action/update1_en.html
body_has 'NAME="binfile"' "update1"
expect 200 action/update2_en.html
echo "ok: action pages"

# The print upload's CORS origin: the asking origin only when the setting
# lists it as a whole entry, "*" for a setting that begins with it, the
# setting itself without Origin. A listed site's preflight is answered; any
# other site's is refused, without a CORS header.
print_file_cors() {
  peer curl -s -m 30 -o /dev/null -D "$work/head" -w '%{http_code}' -X OPTIONS "$@" "http://$dev/cgibin/print_file" || true
  printf ' %s' "$(tr -d '\r' < "$work/head" | sed -n 's/^Access-Control-Allow-Origin: //p')"
}
own="http://$dev"
while IFS='|' read -r setting origin want; do
  if [ -n "$setting" ]; then
    expect 200 "cgibin/configure_en?page=24&loo_print_file=$setting&S_K_P=Save"
  fi
  got=$(print_file_cors ${origin:+-H "Origin: $origin"})
  [ "$got" = "$want" ] || fail "print_file preflight for '$origin': '$got', not '$want'"
done <<CASES
|$own|200 $own
||200 https://app.example,$own
|https://app.example|200 https://app.example
|https://app.example:443|403 
|http://app.example|403 
|https://app.example.evil.example|403 
|https://app.exampl|403 
|https://evil.example|403 
${own}0||200 ${own}0
${own}0|$own|200 
*|$own|200 *
*|https://evil.example|200 *
https://app.example,$own|https://app.example|200 https://app.example
CASES
echo "ok: print_file answers the preflight of listed origins only, with their CORS header"

# The listed site's upload prints without the password or a form token;
# another site's is refused and prints nothing; the device's own page (its
# address is listed too, but the form sends no Origin) needs the password.
stored_is "$root" loo_print_file "https://app.example,$own" ||
  fail "loo_print_file not stored: $("$build/paramtool" -r "$root" get loo_print_file)"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=
set_param passwd secret
boot
printf 'from the listed site\f' > "$work/listed.txt"
upload_from() {  # upload_from HEADER: "STATUS CORS"
  rm -f "$work/body"
  peer curl -s -m 20 -o "$work/body" -D "$work/head" -w '%{http_code}' -H "$1" -F lprt=0 \
    -F "print_data=@$work/listed.txt" "http://$dev/cgibin/print_file" || true
  printf ' %s' "$(tr -d '\r' < "$work/head" | sed -n 's/^Access-Control-Allow-Origin: //p')"
}
before=$(size_of "$capture")
got=$(upload_from "Origin: https://app.example")
[ "$got" = "200 https://app.example" ] || fail "listed site's upload: '$got' $(head -c 300 "$work/body")"
printed_is "$before" "$work/listed.txt" || fail "the listed site's upload did not print byte for byte"
before=$(size_of "$capture")
for origin in https://evil.example https://app.example.evil.example; do
  got=$(upload_from "Origin: $origin")
  [ "$got" = "403 " ] || fail "upload from $origin: '$got'"
done
got=$(upload_from "Referer: $own/action/print_file_en.html")
[ "$got" = "401 " ] || fail "own page's upload without the password: '$got'"
[ "$(size_of "$capture")" = "$before" ] || fail "a refused upload printed"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=
set_param passwd ""
boot
echo "ok: a listed site prints without the password; other sites and look-alikes get 403 without CORS"

# A change whose page was loaded under another name or port: every name and
# address the device holds is its own (any interface's address, IPv6 in
# brackets; the host name alone, in its DNS domain and under .local) on its
# HTTP or HTTPS port; any other gets a page that names the site and links
# the same page at the device's address, never an action or a query.
eventually 30 sh -c "ip -n $ns -6 addr show dev eth0 | grep -q 2001:db8::10" ||
  fail "no IPv6 address on the device: $(ip -n "$ns" -6 addr show dev eth0)"
save="cgibin/configure_en?page=24&sys_descr=cross&S_K_P=Save"
alias_page=http://printer3.corp.example/config/general_en.html
while IFS='|' read -r header want link; do
  got=$(get "$save" -H "$header")
  [ "$got" = "$want" ] || fail "save with '$header': status $got, not $want ($(head -c 300 "$work/body"))"
  [ "$want" = 403 ] || continue
  body_has "<A HREF=\"$link\">" "refusal of '$header'"
  body_has "not this print server's own" "refusal of '$header'"
done <<CASES
Origin: http://$dev|200
Origin: https://$dev|200
Origin: http://$dev:443|200
Referer: http://$dev/config/general_en.html|200
Origin: http://ps1|200
Referer: http://PS1.lab.example/config/general_en.html|200
Origin: http://ps1.local|200
Origin: http://[2001:db8::10]|200
Referer: http://[2001:db8:0::10]:80/config/general_en.html|200
Origin: http://$dev:8080|403|http://$dev/
Origin: http://[2001:db8::11]|403|http://$dev/
Origin: http://ps1.other.example|403|http://$dev/
Origin: http://ps1.lab.example.evil.example|403|http://$dev/
Origin: null|403|http://$dev/
Referer: $alias_page|403|http://$dev/config/general_en.html
Referer: http://printer3.corp.example:8080/config/tcp_en.html?x=1|403|http://$dev/config/tcp_en.html
Referer: http://printer3.corp.example/cgibin/restart_en|403|http://$dev/
Referer: http://printer3.corp.example/config/../cgibin/x.html|403|http://$dev/
Referer: http://printer3.corp.example/config/general_en.html%3Fa|403|http://$dev/
CASES
get "$save" -H "Referer: $alias_page" > /dev/null
body_has "This change was sent by a page of printer3.corp.example (port 80)" "the refusal names the site"
kill -0 "$daemon_pid" || fail "a cross-site form restarted the daemon"
echo "ok: saves from every own name and address pass; another name's gets a page with a link to the device"

# Secrets stay out of URLs: the forms with a password, key or community
# post their values; cgibin/configure reads a URL-encoded body as it reads
# a query (a GET still works), answers Expect: 100-continue, and refuses a
# multipart or oversized body. The read community is shown masked.
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate"
for page in config/protection_en.html config/mail_en.html config/snmp_en.html config/ipsec_tmpl1_en.html; do
  [ "$(gets "$page")" = 200 ] || fail "$page over HTTPS"
  body_has 'METHOD=POST>' "$page form"
done
expect 200 config/tcp_en.html
body_has 'METHOD=GET>' "a form without secrets"
posted() {  # posted STATUS BODY [curl options]: a POST to cgibin/configure_en over HTTP
  local want=$1 data=$2; shift 2
  local got
  got=$(get cgibin/configure_en --data-binary "$data" "$@")
  [ "$got" = "$want" ] || fail "POST '${data:0:60}': status $got, not $want ($(head -c 300 "$work/body"))"
}
posted 200 "page=24&sys_descr=by+post%21&S_K_P=Save"
body_has 'by post!' "a kept save by POST"
stored_is "$root" sys_descr 'by post!' || fail "sys_descr by POST not stored"
posted 200 "page=24&sys_descr=after+continue&S_K_P=Save&pad=$(printf 'x%.0s' $(seq 1100))" -H "Expect: 100-continue"
body_has 'after continue' "a kept save after 100 Continue"
expect 200 "cgibin/configure_en?page=24&S_K_P=Save" --data-binary "sys_descr=query+and+body"
body_has 'query and body' "a query and a body together"
posted 400 "page=24&sys_descr=$(printf 'y%.0s' $(seq 1600))&S_K_P=Save"
expect 400 cgibin/configure_en -F page=24 -F sys_descr=multi -F S_K_P=Save
posted 403 "page=60&nf_smtp_pwd=topsecret&S_K_P=Save"
body_has 'Passwords and keys are accepted over HTTPS only' "a password posted over plain HTTP"
[ "$(gets cgibin/configure_en --data-binary "page=60&nf_smtp_pwd=topsecret&S_K_P=Save")" = 200 ] ||
  fail "a password posted over HTTPS: $(head -c 300 "$work/body")"
stored_is "$root" nf_smtp_pwd '*****' || fail "nf_smtp_pwd by POST over HTTPS not stored"
expect 200 info/params.html
body_lacks hallread "the read community on info/params.html"
body_has 'snmp_read_com' "info/params.html"
[ "$("$build/paramtool" -r "$root" get snmp_read_com)" = '*****' ] || fail "paramtool shows the read community"
echo "ok: forms with secrets post them; configure reads a posted body; the read community is masked"

# Forms: a kept save shows the page at once; hostile characters escaped.
expect 200 "cgibin/configure_en?page=24&sys_descr=%3Cx%3E%22q%22%26&S_K_P=Save"
body_has '&lt;x&gt;&quot;q&quot;&amp;' "kept save"
# A value its setting refuses is named in the answer (400) in place of the
# restart that would hide it; the form is stored whole or not at all, so a
# good value beside a refused one (before or after it) is not stored
# either; the device runs. The mask of a stored secret and a name that is
# no setting pass.
expect 200 "cgibin/configure_en?page=31&sys_contact=partial&S_K_P=Save"
expect 400 "cgibin/configure_en?page=31&sys_contact=taken&job_rcvtmout=99999&ip_addr=192.0.2.300&nf_smtp_pwd=*****&sub=x"
body_has 'At least one of the parameters is invalid' "a refused value"
body_has '<font color=red>job_rcvtmout, ip_addr</font>' "the refused fields named"
body_has 'config/general_en.html' "the way back to the form"
body_lacks 'Print server is restarting.' "a refused value"
posted 400 "page=31&job_rcvtmout=99999&sys_contact=posted&S_K_P=Save"
body_has '<font color=red>job_rcvtmout</font>' "the refused field of a POST named"
# Stores are written in order: once a later save is in, the others are.
expect 200 "cgibin/configure_en?page=31&sys_location=later&S_K_P=Save"
stored_is "$root" sys_location later || fail "a save after a refused form not stored"
[ "$("$build/paramtool" -r "$root" get sys_contact)" = partial ] ||
  fail "a value beside a refused one was stored: $("$build/paramtool" -r "$root" get sys_contact)"
sleep 1
kill -0 "$daemon_pid" || fail "a form with a refused value restarted the device"
for page in 999 -1 abc 106 99; do
  expect 404 "cgibin/configure?page=$page&S_K_P=Save"
done
kill -0 "$daemon_pid" || fail "out-of-range pages ended the daemon"
expect 403 "cgibin/configure?sys_name=evil" -H "Origin: http://elsewhere.example"
expect 403 "cgibin/configure?sys_name=evil" -H "Referer: http://elsewhere.example/x.html"
kill -0 "$daemon_pid" || fail "a cross-site form restarted the daemon"
# A plain save stores and restarts.
expect 200 "cgibin/configure_en?page=31&sys_name=lab+%3Cone%3E%20%22%26%22"
body_has 'Print server is restarting.' "plain save"
exited_with 1 "plain save"
stored_is "$root" sys_name 'lab <one> "&"' ||
  fail "sys_name not stored: $("$build/paramtool" -r "$root" get sys_name)"
stored_is "$root" sys_descr '<x>"q"&' || fail "sys_descr not stored"
boot
dev=192.0.2.11
peer curl -s -m 10 -o "$work/body" "http://192.0.2.10/cgibin/configure_en?page=36&ip_addr=$dev" > /dev/null
body_has 'Print server is restarting.' "ip_addr form"
exited_with 1 "ip_addr form"
stored_is "$root" ip_addr 192.000.002.011 || fail "ip_addr not stored: $("$build/paramtool" -r "$root" get ip_addr)"
stored_is "$root" ip_set_by 12 ||
  fail "ip_set_by: $("$build/paramtool" -r "$root" get ip_set_by)"
boot
expect 200 cgibin/restart_en
exited_with 1 "cgibin/restart"
echo "ok: forms store through params_set, restart, refuse other sites"

# Parameter file uploads go over HTTPS only (a file may hold passwords and
# keys): the form posts there, a plain upload is refused with its reason.
# Then comments only, a line without '=', a change.
boot
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate"
expect 200 action/load_params_en.html
body_has "ACTION=\"https://$dev:443/cgibin/load_params_en?" "parameter form over HTTPS"
# upload TEXT [STATUS]: the file's answer has the status (200).
upload() {
  printf "$1" > "$work/params.txt"
  [ "$(gets cgibin/load_params_en -F "parameters=@$work/params.txt")" = "${2:-200}" ] ||
    fail "upload: $(head -c 300 "$work/body")"
}
printf 'sys_contact=plain\n' > "$work/params.txt"
expect 403 cgibin/load_params_en -F "parameters=@$work/params.txt"
body_has 'Passwords and keys are accepted over HTTPS only' "parameter file over plain HTTP"
upload '# nothing here\n\n'
body_has 'Nothing to be changed.' "comments only"
upload 'sys_contact lab\n' 400
body_has 'Invalid parameter file.' "line without ="
[ "$(gets cgibin/load_params_en -F "other=@$work/params.txt")" = 400 ] || fail "a file without its part"
expect 405 cgibin/load_params_en
# A value its setting refuses is named, and the lines taken do not restart.
upload 'sys_contact=before\njob_rcvtmout = 99999\nsnmp_read_com = *****\n' 400
body_has 'Invalid parameter file.' "a file with a refused value"
body_has '<font color=red>job_rcvtmout</font>' "the refused setting named"
stored_is "$root" sys_contact partial || fail "a line beside a refused one was set: $("$build/paramtool" -r "$root" get sys_contact)"
# A file is taken whole or not at all: a body without its closing boundary
# (the sender stopped), one cut short of its length by a client that gave
# up, and one larger than any parameter file change nothing; the first two
# answer 400, the last 413.
printf -- '--cut\r\nContent-Disposition: form-data; name="parameters"; filename="p.txt"\r\n\r\nsys_contact=cut\r\n' \
  > "$work/cut.txt"
cut_type='Content-Type: multipart/form-data; boundary=cut'
[ "$(gets cgibin/load_params_en -H "$cut_type" --data-binary @"$work/cut.txt")" = 400 ] ||
  fail "a file without its closing boundary: $(head -c 300 "$work/body")"
gets cgibin/load_params_en -m 3 -H "$cut_type" -H 'Content-Length: 4000' --data-binary @"$work/cut.txt" >/dev/null
{ cat "$work/cut.txt"; head -c 70000 /dev/zero | tr '\0' '#'; printf '\r\n--cut--\r\n'; } > "$work/big.txt"
[ "$(gets cgibin/load_params_en -H "$cut_type" --data-binary @"$work/big.txt")" = 413 ] ||
  fail "a file too large: $(head -c 300 "$work/body")"
stored_is "$root" sys_contact partial || fail "a cut or too large file set a line: $("$build/paramtool" -r "$root" get sys_contact)"
# A file the partition cannot hold is stored not at all: 500, no restart.
oversized_param_file "sys_contact=too big" "=" > "$work/params.txt"
[ "$(gets cgibin/load_params_en -F "parameters=@$work/params.txt")" = 500 ] ||
  fail "a file too large to store: $(head -c 300 "$work/body")"
stored_is "$root" lp1_job_start "" || fail "a file too large to store set a line"
stored_is "$root" sys_contact partial || fail "a file too large to store set sys_contact"
sleep 1
kill -0 "$daemon_pid" || fail "an upload without change, with a refused value, cut or not stored restarted the daemon"
upload '# settings of the lab\nsys_contact=lab\n'
body_has 'Print server is restarting.' "upload with a change: $(grep -o "<H1>.*" "$work/body")"
exited_with 1 "parameter upload"
stored_is "$root" sys_contact 'lab' || fail "sys_contact not stored"
echo "ok: parameter file uploads"

# A full settings store: a form save and a parameter file say that the save
# failed, on the page and in the status (500), the device does not restart,
# and the old value stays.
fill_store() {
  python3 - "$root/etc/params.dat" << 'PY'
import sys
path = sys.argv[1]
log = open(path, "rb").read()
latest = {}
at = 0
while at < len(log) and log[at] not in (0, 0xFF):
    name_end = log.index(0, at)
    value_end = log.index(0, name_end + 1)
    latest[log[at:name_end]] = log[name_end + 1:value_end]
    at = value_end + 1
out = b"".join(n + b"\0" + v + b"\0" for n, v in latest.items())
free = 10  # less than any setting needs
i = 0
while len(log) - len(out) - free > 0:
    room = len(log) - len(out) - free
    entry = b"filler_%04d\0" % i
    entry += b"x" * max(0, min(100, room - len(entry) - 1)) + b"\0"
    if len(entry) > room:
        break
    out += entry
    i += 1
open(path, "r+b").write(out + b"\xff" * (len(log) - len(out)))
PY
}
fill_store
boot
# (a form's or a file's value takes the place of the one it replaces: this
# one is longer than that by more than the room left)
expect 500 "cgibin/configure_en?page=31&sys_contact=a+value+longer+than+the+room"
body_has '<H1>Memory fault</H1>' "a save into a full store"
body_lacks 'Print server is restarting.' "a save into a full store"
upload 'sys_contact=a value longer than the room\n' 500
body_has '<H1>Memory fault</H1>' "an upload into a full store"
[ "$(peer snmpget -v1 -c public -Oqv "$dev" .1.3.6.1.2.1.1.4.0)" = '"lab"' ] ||
  fail "the live value changed: $(peer snmpget -v1 -c public -Oqv "$dev" .1.3.6.1.2.1.1.4.0)"
kill -0 "$daemon_pid" || fail "a failed save restarted the daemon"
[ "$("$build/paramtool" -r "$root" get sys_contact)" = 'lab' ] || fail "the stored value changed"
echo "ok: a save into a full store says so and keeps the device and the old value"
