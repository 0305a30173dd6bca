#!/usr/bin/env bash
# The web server driven with curl in the namespace test bed: pages by name
# in any case and with language suffixes, with their length; the access classes without a
# password, with one and access_control off, and with access_control on
# (any user name, right and wrong password, credentials too long, a header
# too large); printing
# by POST to printer/lpN with the QVN headers (bytes in the printer capture,
# job user and name in the job list), GET -> 405, a busy port -> 503 at
# once, chunked -> 411 (a chunked form upload too), cross-site -> 403; a large upload asks for leave
# (Expect: 100-continue) and gets it, a refusal comes in its place, an
# HTTP/1.0 client gets no interim reply; a host's uploads whose bodies stall
# give their slots to a page, but one host's one slow upload stays and
# prints; unknown methods 501; a query
# too long 414, a target too long 414; HTTP/1.1 framing: no Host or two,
# a malformed Content-Length or request line, a bare LF 400, HTTP/2.0 505
# (a GET on 631 too), each refusal on 631 with its empty length;
# a Date on every answer once a time server set the clock, none before;
# info/file and the paths it
# refuses; HEAD gets GET's head without the body (nc and curl -I); OPTIONS of a page, or
# OPTIONS * on 80 and 631, gets Allow and no page. With a password: the table of who may read and change what over
# HTTP and HTTPS with access_control off and on (changes need the password
# and the form token), rebinding, foreign and tokenless requests refused,
# and passwords refused over plain HTTP with their reason.
# usage: tests/system/test_http.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psw "${1:-}" nc curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

# get PATH [curl options]: the status code; the body lands in $work/body.
get() {
  local path=$1; shift
  peer curl -sS -m 30 -o "$work/body" -w '%{http_code}' "$@" "http://$dev/$path" 2> "$work/curl.err" || true
}
expect() {
  local want=$1 what=$2; shift 2
  local got
  got=$(get "$@")
  [ "$got" = "$want" ] || fail "$what: status $got, not $want ($(head -c 200 "$work/body")) $(cat "$work/curl.err")"
}
# expect_judged: the same for a login after a wrong password, once the
# guessing limit judges it.
expect_judged() {
  local want=$1 what=$2; shift 2
  local got
  got=$(http_judged get "$@")
  [ "$got" = "$want" ] || fail "$what: status $got, not $want ($(head -c 200 "$work/body")) $(cat "$work/curl.err")"
}
restart_daemon() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  rm -f "$root/tmp/alive"
  for p in "$@"; do set_param "${p%%=*}" "${p#*=}"; done
  start_daemon
  eventually 30 listening 80 || fail "port 80 not listening"
}

start_printer PJL,PCL,POSTSCRIPT
set_param lp2_crlf off
device_up
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"

# Pages by name, any case, with a language suffix. Pages whose generators
# are still to come answer 404 in the request's language.
expect 200 "index" ""
grep -q 'FRAME SRC="/home_en.html" NAME="Main"' "$work/body" || fail "index: $(cat "$work/body")"
expect 200 "index with a main frame" "index.html?mf=24"
grep -q 'FRAME SRC="/status/general_en.html" NAME="Main"' "$work/body" || fail "mf=24: $(cat "$work/body")"
expect 200 "upper-case name" LICENSES/GPLV2.TXT
grep -q "GNU GENERAL PUBLIC LICENSE" "$work/body" || fail "LICENSES/GPLV2.TXT: $(head -c 200 "$work/body")"
expect 200 "upper-case page" STATUS/GENERAL.HTML
grep -q "Hardware address" "$work/body" || fail "STATUS/GENERAL.HTML: $(head -c 300 "$work/body")"
expect 200 "language suffix" index_de.html
grep -q 'FRAME SRC="/links_de.html"' "$work/body" || fail "index_de: $(cat "$work/body")"
expect 200 "language suffix without .html" cgibin/configure_fr
grep -q "Mot de passe non valide" "$work/body" || fail "configure_fr: $(cat "$work/body")"
expect 404 "unknown page" "no/such&x'y.html"
grep -q "no/such&amp;x&#39;y" "$work/body" || fail "the 404 page does not name the page escaped: $(cat "$work/body")"
echo "ok: pages by name in any case and with a language suffix; unknown pages 404"

# A reply held whole tells its length: the Content-Length of a status page,
# the frameset, the unknown page and a built-in image is the body curl got.
for path in status/general_en.html index_de.html no/such.html flags.png; do
  got=$(peer curl -s -m 30 -D "$work/head" -o "$work/body" -w '%{size_download}' "http://$dev/$path")
  declared=$(tr -d '\r' < "$work/head" | sed -n 's/^[Cc]ontent-[Ll]ength: //p')
  [ -n "$declared" ] && [ "$declared" = "$got" ] || fail "$path: Content-Length '$declared' for $got bytes"
done
echo "ok: generated pages carry their length"

# HEAD gets GET's head and no body (HTTP/1.0, read to the close): pages,
# the frameset, a built-in file, an unknown page, info/file and port 631.
# A page whose body changes from one request to the next (the status page
# shows times) is compared without its length.
# head_of FILE: the reply's head, to its empty line.
head_of() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.buffer.write(d[:d.find(b"\r\n\r\n") + 4])' "$1"; }
while read -r port path compare; do
  for method in GET HEAD; do
    printf '%s %s HTTP/1.0\r\n\r\n' "$method" "$path" | peer timeout 30 nc -w 20 "$dev" "$port" > "$work/$method" ||
      fail "$method $path on $port: no reply"
  done
  head_of "$work/GET" > "$work/GET.head"
  [ -s "$work/GET.head" ] && [ "$(size_of "$work/GET")" -gt "$(size_of "$work/GET.head")" ] ||
    fail "GET $path on $port: no head and body: $(head -c 300 "$work/GET")"
  if [ "$compare" = length-masked ]; then
    sed -i 's/^Content-Length: [0-9]*/Content-Length: N/' "$work/GET.head" "$work/HEAD"
  fi
  cmp -s "$work/GET.head" "$work/HEAD" || fail "HEAD $path on $port: $(head -c 400 "$work/HEAD" | od -c | head -20), GET's head: $(cat "$work/GET.head")"
done << EOF
80 /index.html exact
80 /index_de.html exact
80 / exact
80 /status/general_en.html length-masked
80 /flags.png exact
80 /licenses/gplv2.txt exact
80 /no/such.html exact
80 /info/file?/proc/meminfo exact
631 / exact
EOF
# curl -I reads the head alone and ends at once with the length given.
for path in index.html status/general_en.html flags.png no/such.html; do
  got=$(peer curl -sS -m 20 -I -o "$work/head" -w '%{http_code} %{size_download}' "http://$dev/$path") ||
    fail "curl -I $path: $got"
  want=200
  [ "$path" = no/such.html ] && want=404
  [ "$got" = "$want 0" ] || fail "curl -I $path: $got, not $want 0"
  grep -qi '^Content-Length: [1-9]' "$work/head" || fail "curl -I $path: no length: $(cat "$work/head")"
done
echo "ok: HEAD answers GET's head without the body: pages, files, unknown pages, info/file, port 631; curl -I"

# One reply per connection, whatever the client asks.
replies=$(printf 'GET /index.html HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n' "$dev" |
          peer timeout 60 nc -w 30 "$dev" 80 | grep -c "^HTTP/")
[ "$replies" = 1 ] || fail "$replies replies on one connection"
echo "ok: one reply per connection"

# A method the server does not have is 501, not a missing page, on the web
# and the IPP port.
for url in "http://$dev/index.html" "http://$dev:631/ipp/lp1"; do
  for method in PUT DELETE BREW; do
    got=$(peer curl -sS -m 30 -o /dev/null -w '%{http_code}' -X "$method" "$url" 2>&1) || true
    [ "$got" = 501 ] || fail "$method $url: $got, not 501"
  done
done
echo "ok: unknown methods answer 501"

# A query longer than the server keeps is refused whole (414), not cut:
# cut, its last value was stored short and the fields after it were lost.
pad=$(head -c 1515 /dev/zero | tr '\0' 'y')
expect 414 "a query too long" "cgibin/configure_en?pad=$pad&sys_contact=cut_short&S_K_P=Save"
expect 200 "the longest query kept" "index.html?pad=$pad${pad:0:16}"
# So is a target longer than the server reads: cut, it named another page.
expect 414 "a target too long" "status/${pad:0:120}.html"
echo "ok: a query or a target too long is refused whole"

# info/file: files under /proc and /sys, resolved before the check.
expect 200 "info/file meminfo" "info/file?/proc/meminfo"
grep -q "^MemTotal:" "$work/body" || fail "info/file /proc/meminfo: $(head -c 100 "$work/body")"
for refused in /etc/passwd /proc/../etc/passwd /proc/self/root/etc/passwd /proc/1/cwd/etc/passwd; do
  expect 200 "info/file $refused" "info/file?$refused"
  [ -s "$work/body" ] && fail "info/file $refused sent: $(head -c 100 "$work/body")"
done
for served in /proc/net/dev /sys/class/net/eth0/address; do
  expect 200 "info/file $served" "info/file?$served"
  [ -s "$work/body" ] && [ "$(cat "$work/body")" != "Sorry, access denied." ] || fail "info/file $served was not served"
done
for denied in /proc/self/environ /proc/1/environ /proc/self/mem /proc/self/auxv /proc/self/pagemap \
  /proc/kallsyms /proc/self/maps /proc/keys /proc/self/mountinfo; do
  expect 200 "info/file $denied" "info/file?$denied"
  [ "$(cat "$work/body")" = "Sorry, access denied." ] || fail "info/file $denied: $(head -c 100 "$work/body")"
done
echo "ok: info/file serves the diagnostic files under /proc and /sys and refuses the rest"

# Printing by POST.
head -c 300000 /dev/urandom > "$work/job.bin"
before=$(size_of "$capture")
expect 200 "upload" printer/lp1 -H "Expect:" --data-binary "@$work/job.bin" \
  -H "QVN-User: alice" -H "QVN-Jobname: report.pdf" -H "Content-Type: application/octet-stream"
printed_is "$before" "$work/job.bin" || fail "upload: the printer did not get the file byte for byte"
eventually 30 has_job "completed; TCP/IP; report.pdf; alice@192.0.2.1" || fail "upload job: $(job_list)"
head -c 5000 /dev/urandom > "$work/small.bin"
before=$(size_of "$capture")
expect 200 "upload with 100-continue" printer/lp2 -H "Expect: 100-continue" --data-binary "@$work/small.bin"
printed_is "$before" "$work/small.bin" || fail "upload with 100-continue not printed"
expect 405 "GET of a printer" printer/lp1
expect 411 "chunked upload" printer/lp1 -H "Transfer-Encoding: chunked" --data-binary "@$work/small.bin"
# An HTTP/1.1 POST with neither a length nor chunks has no body: refused at
# once, not waited for until the read times out.
expect 411 "an HTTP/1.1 POST without a length" printer/lp1 -X POST
# A form upload is read by its length too: sent in chunks it hears 411, not
# that it was malformed.
expect 411 "chunked form upload" cgibin/print_file -H "Transfer-Encoding: chunked" -F lprt=0 \
  -F "print_data=@$work/small.bin"
expect 403 "cross-site upload" printer/lp1 -H "Origin: http://elsewhere.example" --data-binary "@$work/small.bin"
expect 200 "same-site upload" printer/lp1 -H "Origin: http://$dev" --data-binary "@$work/small.bin"
expect 403 "cross-site form" cgibin/configure -H "Referer: http://elsewhere.example/config/tcp.html"
echo "ok: POST prints with the QVN user and job name; GET 405, chunked 411, cross-site 403"

# Answers a peer reads. A 405 names the methods its target takes (Allow);
# OPTIONS * answers for the server as a whole.
while read -r path allow; do
  expect 405 "GET $path" "$path" -D "$work/head"
  [ "$(tr -d '\r' < "$work/head" | sed -n 's/^Allow: //p')" = "$allow" ] ||
    fail "405 of $path: Allow is not '$allow': $(cat "$work/head")"
done << EOF
printer/lp1 POST
cgibin/print_file POST, OPTIONS
cgibin/update POST
cgibin/load_params POST
EOF
expect 200 "OPTIONS *" "" -X OPTIONS --request-target '*' -D "$work/head"
tr -d '\r' < "$work/head" | grep -qx "Allow: GET, HEAD, POST, OPTIONS" || fail "OPTIONS *: $(cat "$work/head")"
# OPTIONS of a page, and OPTIONS * on the IPP port too, answer the same with
# no page; a page of fewer methods answers it with its 405.
while read -r port target want allow; do
  code=$(peer curl -sS -m 30 -X OPTIONS --request-target "$target" -D "$work/head" -o "$work/body" \
    -w '%{http_code}' "http://$dev:$port/" 2> "$work/curl.err") || fail "OPTIONS $target on $port: $(cat "$work/curl.err")"
  [ "$code" = "$want" ] && [ "$(tr -d '\r' < "$work/head" | sed -n 's/^Allow: //p')" = "$allow" ] ||
    fail "OPTIONS $target on $port: $code $(cat "$work/head")"
  [ "$want" = 405 ] || [ ! -s "$work/body" ] || fail "OPTIONS $target on $port sent a body: $(head -c 200 "$work/body")"
done << EOF
80 /index.html 200 GET, HEAD, POST, OPTIONS
80 /status/general_en.html 200 GET, HEAD, POST, OPTIONS
80 / 200 GET, HEAD, POST, OPTIONS
80 /ipp/lp1 200 GET, HEAD, POST, OPTIONS
80 /printer/lp1 405 POST
631 * 200 GET, HEAD, POST, OPTIONS
631 /ipp/lp1 200 GET, HEAD, POST, OPTIONS
EOF
expect 404 "OPTIONS of a page that is not there" no/such.html -X OPTIONS
# A transfer coding other than chunked cannot be undone here: 501; chunked
# before another coding, or twice, leaves the body's end unknown: 400; so do
# two Content-Length values that differ (neither is taken, on 80 or 631).
# A header a proxy would not see as one is refused with 400 and not read:
# one after a CR without LF, on a line that starts with a blank, or with a
# blank before its colon. A line of the head ended by a bare LF is
# answered 400 at once, not after the wait for a CR LF that never comes.
# Either way nothing of the body is read as data (nothing prints).
# first_line PORT REQUEST: the status line of the reply to the raw request.
first_line() {
  printf "$2" | peer timeout 30 nc -w 20 "$dev" "$1" | head -n 1 | tr -d '\r'
}
before=$(size_of "$capture")
while IFS='|' read -r port want request; do
  got=$(first_line "$port" "$request")
  [ "$got" = "HTTP/1.1 $want" ] || fail "$request: '$got', not $want"
done << 'EOF'
80|501 Not Implemented|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: gzip\r\n\r\nnot printed
80|501 Not Implemented|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: gzip, chunked\r\n\r\nb\r\nnot printed\r\n0\r\n\r\n
80|501 Not Implemented|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 11\r\nTransfer-Encoding: x-unknown\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked, gzip\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nnot printed\r\n0\r\n\r\n
631|501 Not Implemented|POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 11\r\nTransfer-Encoding: gzip\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 3\r\nContent-Length: 11\r\n\r\nnot printed
631|400 Bad Request|POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 3\r\nContent-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nX-A: a\r Content-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\n Content-Length: 11\r\nHost: d\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length : 11\r\n\r\nnot printed
631|400 Bad Request|POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nX-A: a\r Content-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nContent-Length: 11\r\n\r\nnot printed
631|400 Bad Request|POST /ipp/lp1 HTTP/1.1\r\nContent-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nHost: e\r\nContent-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d e\r\nContent-Length: 11\r\n\r\nnot printed
80|400 Bad Request|GET /index.html HTTP/1.1\r\nHost: d\r\nContent-Length: 11x\r\n\r\n
80|400 Bad Request|POST /printer/lp1 HTTP/1.0\nContent-Length: 11\n\nnot printed
80|400 Bad Request|GET /index.html HTTP/1.1\r\nHost: d\n\n
80|400 Bad Request|POST /printer/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 11\n\r\nnot printed
631|400 Bad Request|POST /ipp/lp1 HTTP/1.1\r\nHost: d\nContent-Length: 11\r\n\r\nnot printed
631|400 Bad Request|POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nContent-Length: 11\r\n\nnot printed
80|400 Bad Request|POST /printer/lp1 HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nnot printed\r\n0\r\n\r\n
631|400 Bad Request|POST /ipp/lp1 HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 11\r\n\r\nnot printed
80|400 Bad Request|POST /printer/lp1\r\nContent-Length: 11\r\n\r\nnot printed
80|505 HTTP Version Not Supported|POST /printer/lp1 HTTP/2.0\r\nHost: d\r\nContent-Length: 11\r\n\r\nnot printed
80|200 OK|GET /index.html HTTP/1.0\r\n\r\n
80|200 OK|GET /index.html HTTP/1.1\r\nHost: [::1]:80\r\n\r\n
631|400 Bad Request|GET / HTTP/1.1\r\n\r\n
631|400 Bad Request|GET / HTTP/1.1\r\nHost: d\r\nHost: e\r\n\r\n
631|400 Bad Request|GET / HTTP/1.1\r\nHost: d\n\n
631|505 HTTP Version Not Supported|GET / HTTP/2.0\r\nHost: d\r\n\r\n
631|200 OK|GET / HTTP/1.1\r\nHost: d\r\n\r\n
EOF
# Every refusal on 631 tells its empty length, as those of the web ports
# do: the client knows it has the whole answer without waiting for the close.
while read -r request; do
  printf "$request" | peer timeout 30 nc -w 20 "$dev" 631 | tr -d '\r' > "$work/refusal"
  grep -qx 'Content-Length: 0' "$work/refusal" || fail "$request on 631: $(cat "$work/refusal")"
done << 'EOF'
PUT /ipp/lp1 HTTP/1.1\r\nHost: d\r\n\r\n
POST /ipp/lp9 HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n
GET / HTTP/1.1\r\n\r\n
EOF
# A head that never ends (400 KB and no end of line, the client still
# waiting) is answered at the head's limit: a target or query too long
# 414, a header name or value 431; before, it was read to the end of the
# client's patience and the connection closed without an answer.
# endless PORT START: the status line of the answer to START and the endless rest.
endless() {
  peer timeout 60 python3 -c '
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(sys.argv[3].encode().decode("unicode_escape").encode())
try:
    for _ in range(100): s.sendall(b"a" * 4096)
except OSError: pass
print(s.makefile("rb").readline().decode().strip())' "$dev" "$1" "$2" 2>&1 || true
}
while IFS='|' read -r port want start; do
  got=$(endless "$port" "$start")
  [ "$got" = "HTTP/1.1 $want" ] || fail "endless $start: '$got', not $want"
done << 'EOF'
80|414 URI Too Long|GET /status/
80|414 URI Too Long|GET /index.html?q=
80|431 Request Header Fields Too Large|GET /index.html HTTP/1.1\r\nHost: d\r\nX-Long: v
80|431 Request Header Fields Too Large|GET /index.html HTTP/1.1\r\nHost: d\r\nX-Long
631|431 Request Header Fields Too Large|POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nX-Long: v
631|431 Request Header Fields Too Large|GET / HTTP/1.1\r\nHost: d\r\nX-Long: v
EOF
# An HTTP/1.1 IPP request without a length or chunks has no body: it is
# answered as empty at once (client-error-bad-request), and an IPP request
# the client sends two seconds later is not taken for its body.
late_body=$(peer timeout 60 python3 -c '
import socket, struct, sys, time
def attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value
ipp = (struct.pack(">BBHI", 1, 1, 0x000B, 1) + b"\x01" + attr(0x47, b"attributes-charset", b"utf-8")
       + attr(0x48, b"attributes-natural-language", b"en") + attr(0x45, b"printer-uri", b"ipp://d/ipp/lp1") + b"\x03")
s = socket.create_connection((sys.argv[1], 631), timeout=30)
s.sendall(b"POST /ipp/lp1 HTTP/1.1\r\nHost: d\r\nContent-Type: application/ipp\r\n\r\n")
time.sleep(2)
try: s.sendall(ipp)
except OSError: pass
reply = b""
while True:
    try: piece = s.recv(4096)
    except OSError: break
    if not piece: break
    reply += piece
body = reply[reply.find(b"\r\n\r\n") + 4:]
print(reply.split(b"\r\n")[0].decode(), "status=0x%04x" % struct.unpack(">H", body[2:4])[0] if len(body) >= 4 else "no body")' "$dev" 2>&1) || true
[ "$late_body" = "HTTP/1.1 200 OK status=0x0400" ] || fail "an IPP request without a length: $late_body"
sleep 1
[ "$(size_of "$capture")" = "$before" ] || fail "a body of an unknown coding or length printed: $(printed_since "$before" | head -c 100)"
# Every status line says HTTP/1.1, the version of the interim 100 Continue
# too, with the close that ends each connection. No time server has set
# the clock: no answer has a Date.
for path in index.html status/general_en.html no/such.html flags.png licenses/gplv2.txt printer/lp1; do
  peer curl -sS -m 30 -D "$work/head" -o /dev/null "http://$dev/$path" 2> "$work/curl.err" || true
  head -n 1 "$work/head" | grep -q '^HTTP/1\.1 ' && tr -d '\r' < "$work/head" | grep -qix "Connection: close" ||
    fail "$path: $(cat "$work/head")"
  grep -qi '^Date:' "$work/head" && fail "$path: a Date without a clock: $(cat "$work/head")"
done
peer curl -sS -m 30 -D "$work/head" -o /dev/null -H "Expect: 100-continue" --data-binary "@$work/small.bin" \
  "http://$dev/printer/lp2" 2> "$work/curl.err" || fail "POST with 100-continue: $(cat "$work/curl.err")"
[ "$(grep -c '^HTTP/1\.1 ' "$work/head")" = 2 ] && grep -q '^HTTP/1.1 100 Continue' "$work/head" ||
  fail "interim and final replies differ in version: $(cat "$work/head")"
echo "ok: 405 names the methods allowed; OPTIONS * and OPTIONS of a page answer with Allow and no page (631 too); unknown codings 501 unread; every reply HTTP/1.1 with the close"

# A body of more than 1 MiB: curl asks for leave to send it (Expect:
# 100-continue) and gets it, not the end of its wait; HTTP/1.0 knows no
# leave, so curl waits there.
# continued URL WHAT [curl options]: the body of the form upload or POST
# was asked for with Expect; the verbose exchange in $work/curl.err.
continued() {
  local url=$1 what=$2; shift 2
  peer curl -sSv -m 60 --expect100-timeout 30 -o "$work/body" "$@" "$url" 2> "$work/curl.err" ||
    fail "$what: $(grep -v '^[<>{}*] ' "$work/curl.err" | tail -n 3)"
  grep -q '^> Expect: 100-continue' "$work/curl.err" || fail "$what: curl did not ask for leave"
}
head -c 1500000 /dev/urandom > "$work/large.bin"
before=$(size_of "$capture")
continued "http://$dev/cgibin/print_file" "form upload" -F lprt=0 -F "print_data=@$work/large.bin"
grep -q '^< HTTP/1.1 100 Continue' "$work/curl.err" && ! grep -q 'Done waiting for 100-continue' "$work/curl.err" ||
  fail "form upload: no leave to send the body: $(grep -a '^[<*]' "$work/curl.err" | head -n 12)"
printed_is "$before" "$work/large.bin" || fail "form upload with 100-continue not printed"
printf 'POST /printer/lp1 HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n' > "$work/head10"
{ cat "$work/head10"; sleep 2; printf 'hello'; } | peer timeout 30 nc -w 20 "$dev" 80 > "$work/reply10" || true
[ "$(head -n 1 "$work/reply10")" = $'HTTP/1.1 200 OK\r' ] || fail "HTTP/1.0 with Expect: $(od -c "$work/reply10" | head -n 4)"
echo "ok: a body sent after 100 Continue prints; an HTTP/1.0 client gets no interim reply"

# A busy port answers 503 at once: a raw connection holds it.
hold_port "$dev" "$capture"
expect 503 "busy port" printer/lp1 --data-binary "@$work/small.bin" -m 3
# Its refusal comes in place of the leave to send the body.
continued "http://$dev/printer/lp1" "busy port with 100-continue" --data-binary "@$work/large.bin"
grep -q '^< HTTP/1.1 503 ' "$work/curl.err" && ! grep -q '^< HTTP/1.1 100' "$work/curl.err" ||
  fail "busy port with 100-continue: $(grep -a '^[<*]' "$work/curl.err" | head -n 12)"
release_port
echo "ok: a busy port answers 503 at once, without asking for the body"

# Uploads whose heads came whole and whose bodies stall take no one's page:
# twelve print uploads of one host (another, then the page's own), a page
# is answered before any of them is (each would be answered only at its
# read timeout), and they are closed unanswered.
# upload_parts NAME FILE: $work/NAME.head, a print upload's head and its
# data's first half, and $work/NAME.rest, the rest of its body.
upload_parts() {
  local name=$1 file=$2 half
  half=$(($(size_of "$file") / 2))
  printf -- '--XyZ\r\nContent-Disposition: form-data; name="lprt"\r\n\r\n0\r\n--XyZ\r\n%s\r\n\r\n' \
    'Content-Disposition: form-data; name="print_data"; filename="slow.bin"' > "$work/$name.parts"
  head -c "$half" "$file" >> "$work/$name.parts"
  { tail -c +$((half + 1)) "$file"; printf -- '\r\n--XyZ--\r\n'; } > "$work/$name.rest"
  { printf 'POST /cgibin/print_file HTTP/1.1\r\nHost: %s\r\n' "$dev"
    printf 'Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: %d\r\n\r\n' \
      $(($(size_of "$work/$name.parts") + $(size_of "$work/$name.rest")))
    cat "$work/$name.parts"; } > "$work/$name.head"
}
# stalled SOURCE COUNT REQUEST [options] -- COMMAND...: stalled_clients.py on port 80.
stalled() {
  local source=$1 count=$2 request=$3
  shift 3
  peer python3 "$top/tests/system/stalled_clients.py" "$dev" 80 "$count" "$request" --source "$source" "$@"
}
other=192.0.2.3
third=192.0.2.4
peer ip addr add "$other/24" dev veth0
peer ip addr add "$third/24" dev veth0
head -c 20000 /dev/urandom > "$work/slow.bin"
upload_parts slow "$work/slow.bin"
for source in "$other" 192.0.2.1; do
  rm -f "$work/page"
  stalled "$source" 12 "@$work/slow.head" -- curl -sf -m 60 -o "$work/page" "http://$dev/" > "$work/stalled" &&
    [ -s "$work/page" ] || fail "no page behind stalled uploads from $source: $(cat "$work/stalled")"
  has "$work/stalled" "stalled-answered=0" || fail "the page waited for a stalled upload from $source: $(cat "$work/stalled")"
done
echo "ok: uploads whose bodies stall give their slots to a page, of another host or of their own"

# One host's one slow upload is never cut: while another host's stalled
# forms fill the other slots and a page waits, it keeps its slot, and it
# prints whole once the rest of its body comes.
printf 'POST /cgibin/configure HTTP/1.1\r\nHost: %s\r\nContent-Length: 1000\r\n\r\nsys_contact=a' "$dev" > "$work/form.head"
before=$(size_of "$capture")
rm -f "$work/page"
stalled "$third" 1 "@$work/slow.head" --finish "@$work/slow.rest" -- \
  python3 "$top/tests/system/stalled_clients.py" "$dev" 80 8 "@$work/form.head" --source "$other" -- \
  curl -sf -m 60 -o "$work/page" "http://$dev/" > "$work/stalled" && [ -s "$work/page" ] ||
  fail "no page behind stalled forms: $(cat "$work/stalled")"
has "$work/stalled" "^finished=HTTP/1.[01] 200 " || fail "the one slow upload was cut: $(cat "$work/stalled")"
printed_is "$before" "$work/slow.bin" || fail "the one slow upload did not print whole"
echo "ok: a host's one slow upload keeps its slot beside another host's stalled forms and prints whole"

# Once a time server has set the clock every final answer tells the time
# in GMT (RFC 9110 6.6.1): a page, a built-in file, a refusal, a print
# upload and an IPP answer; the interim 100 Continue does not.
mkdir -p "$work/chrony"
{ echo "allow 192.0.2.0/24"; echo "bindaddress 192.0.2.1"; echo "cmdport 0"; echo "local stratum 8"
  echo "pidfile $work/chrony/pid"; echo "driftfile $work/chrony/drift"; } > "$work/chrony.conf"
peer chronyd -d -x -f "$work/chrony.conf" > "$work/chrony.log" 2>&1 &
pids+=($!)
restart_daemon sntp_server=192.0.2.1
eventually 60 has "$work/daemon.log" "ntpd: time" || fail "no time from the server: $(cat "$work/chrony.log")"
# dated HEAD-FILE WHAT: the head has one Date, in IMF-fixdate, that the
# machine's clock (the time server's own) agrees with.
dated() {
  local date
  date=$(tr -d '\r' < "$1" | sed -n 's/^Date: //p')
  [[ $date =~ ^(Mon|Tue|Wed|Thu|Fri|Sat|Sun),\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ GMT$ ]] ||
    fail "$2: Date '$date': $(cat "$1")"
  local off=$(($(date -u -d "$date" +%s) - $(date -u +%s)))
  (( ${off#-} < 120 )) || fail "$2: Date '$date' is not now"
}
for path in index.html no/such.html flags.png "cgibin/configure_en?pad=$pad$pad"; do
  peer curl -sS -m 30 -D "$work/head" -o /dev/null "http://$dev/$path" 2> "$work/curl.err" || true
  dated "$work/head" "$path"
done
printf 'POST /ipp/lp1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n' | peer timeout 30 nc -w 20 "$dev" 631 > "$work/head" || true
dated "$work/head" "an IPP refusal"
peer curl -sS -m 30 -D "$work/head" -o /dev/null -H "Expect: 100-continue" --data-binary "@$work/small.bin" \
  "http://$dev/printer/lp2" 2> "$work/curl.err" || fail "POST with 100-continue: $(cat "$work/curl.err")"
sed $'/^HTTP\/1.1 100 Continue\r$/,/^\r$/d' "$work/head" > "$work/final"
dated "$work/final" "a print upload"
[ "$(grep -ci '^Date:' "$work/head")" = 1 ] || fail "the interim reply has a Date: $(cat "$work/head")"
echo "ok: with the clock set every final answer has the Date, in GMT; without it none"

# A password set, access_control off: only strict pages ask.
restart_daemon passwd=secret
expect 200 "default page, access_control off" licenses/gplv2.txt
expect 401 "strict page without credentials" cgibin/configure
grep -q 'Unauthorized' "$work/body" || fail "401 page: $(cat "$work/body")"
peer curl -s -m 30 -D "$work/head" -o /dev/null "http://$dev/cgibin/configure"
grep -qi '^WWW-Authenticate: Basic realm=' "$work/head" || fail "no realm: $(cat "$work/head")"
# A kept form answers its page: 200 (not 401) is access granted.
tok=$(form_token "http://$dev/config/tcp_en.html" -u x:secret)
expect 200 "strict page, any user, right password" "cgibin/configure?page=24&S_K_P=Save&form_token=$tok" -u "anyone:secret"
expect 200 "strict page, no user, right password" "cgibin/configure?page=24&S_K_P=Save&form_token=$tok" -u ":secret"
expect 401 "strict page, wrong password" cgibin/configure -u "admin:wrong"
long=$(head -c 8000 /dev/zero | tr '\0' 'A')
huge=$(head -c 100000 /dev/zero | tr '\0' 'A')
# Each of these is a wrong password too.
expect_judged 401 "credentials too long" cgibin/configure -H "Authorization: Basic $long"
expect 431 "a header too large" cgibin/configure -H "Authorization: Basic $huge"
expect_judged 401 "long credentials ending in the password" cgibin/configure \
  -H "Authorization: Basic $(printf '%0200d:secret' 0 | base64 -w0)"
expect 200 "open page with long credentials" index.html -H "Authorization: Basic $long"
expect 401 "info/file with a password set" "info/file?/proc/meminfo"
expect_judged 200 "info/file with the password" "info/file?/proc/meminfo" -u "x:secret"
grep -q "^MemTotal:" "$work/body" || fail "info/file with the password: $(head -c 100 "$work/body")"
echo "ok: with access_control off only strict pages ask for the password"

restart_daemon access_control=on
expect 401 "default page, access_control on" licenses/gplv2.txt
expect 200 "default page with the password" licenses/gplv2.txt -u "x:secret"
expect 401 "info/file without the password" "info/file?/proc/meminfo"
[ -s "$work/body" ] && ! grep -q Unauthorized "$work/body" && fail "info/file sent a file to a stranger"
expect 200 "open page" index.html
expect 200 "printer target is open" printer/lp3 --data-binary "@$work/small.bin"
echo "ok: with access_control on default pages ask too; open pages stay open"

# HTTPS with the device's own certificate, and the upgrade of a plain
# connection to TLS (OPTIONS with Upgrade: TLS/1.0 -> 101, over TLS the answer to
# OPTIONS, then the request).
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate"
eventually 30 listening 443 || fail "port 443 not listening"
code=$(peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' -u "x:secret" "https://$dev/index_de.html")
[ "$code" = 200 ] && grep -q 'FRAME SRC="/links_de.html"' "$work/body" || fail "https: $code $(head -c 200 "$work/body")"
peer timeout 60 python3 "$top/tests/system/http_upgrade.py" "$dev" 80 "index.html" > "$work/upgrade" ||
  fail "upgrade: $(cat "$work/upgrade")"
grep -q "^HTTP/1.1 101 Switching Protocols" "$work/upgrade" && grep -qi "^Upgrade: TLS/1.2" "$work/upgrade" &&
  [ "$(grep -c "^HTTP/1.1 200 OK" "$work/upgrade")" = 2 ] ||
  fail "upgrade: $(cat "$work/upgrade")"
echo "ok: HTTPS with curl -k; a plain connection upgraded to TLS serves the page"
# A request sent in the clear behind the upgrade is not served as one
# that came over TLS.
peer timeout 60 python3 "$top/tests/system/http_upgrade.py" "$dev" 80 "index.html" clear > "$work/upgrade" ||
  fail "upgrade with a request behind it: $(cat "$work/upgrade")"
grep -q "^no session" "$work/upgrade" && ! grep -q "^HTTP/1.1 200 OK" "$work/upgrade" ||
  fail "upgrade with a request behind it: $(cat "$work/upgrade")"
echo "ok: no TLS session over a request sent in the clear behind the upgrade"

# Who may do what once a password is set, over HTTP and HTTPS, with
# access_control off and on: reading follows access_control, every change,
# upload and delete needs the password and the form token.
status_of() {
  local url=$1; shift
  peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' "$@" "$url" 2> "$work/curl.err" || true
}
tls="https://$dev"
plain="http://$dev"
printf 'key\n' > "$work/psk.txt"
psk=$root/etc/ipsec/psk.txt
matrix() {
  local control=$1 tok
  tok=$(form_token "http://$dev/config/tcp_en.html" -u x:secret)
  [ -n "$tok" ] || fail "no form token on a form page"
  mkdir -p "$root/etc/ipsec"
  printf 'old\n' > "$psk"
  local auth=(-u x:secret)
  # want-off want-on what url curl-options...
  while IFS='|' read -r off on what url opts; do
    local want=$off
    [ "$control" = on ] && want=$on
    eval "set -- $opts"
    got=$(status_of "$url" "$@")
    [ "$got" = "$want" ] || fail "access_control $control: $what: $got, not $want ($(head -c 200 "$work/body"))"
  done <<EOT
200|200|open page|$plain/index.html|
200|401|default page|$plain/config/mail_en.html|
409|401|mail poll answering that polling does not run|$plain/cgibin/pop3now_en|
401|401|strict page|$plain/info/file?/proc/meminfo|
401|401|history cleared without the password|$plain/cgibin/clrhistory_en|
401|401|setting without the password|$plain/cgibin/configure_en?sys_contact=x&S_K_P=Save&form_token=$tok|
401|401|setting over HTTPS without the password|$tls/cgibin/configure_en?sys_contact=x&S_K_P=Save&form_token=$tok|
401|401|key upload without the password|$tls/cgibin/ipsec_files_en?form_token=$tok|-F psk_txt=@$work/psk.txt
401|401|key delete without the password|$tls/cgibin/ipsec_files_en?delete=/etc/ipsec/psk.txt&form_token=$tok|
401|401|restart without the password|$plain/cgibin/restart_en|
403|403|history cleared without the token|$plain/cgibin/clrhistory_en|${auth[*]}
403|403|setting with a wrong token|$plain/cgibin/configure_en?sys_contact=x&S_K_P=Save&form_token=${tok//[0-9a-f]/0}|${auth[*]}
403|403|key upload without the token|$tls/cgibin/ipsec_files_en|${auth[*]} -F psk_txt=@$work/psk.txt
403|403|key delete without the token|$tls/cgibin/ipsec_files_en?delete=/etc/ipsec/psk.txt|${auth[*]}
200|200|history cleared|$plain/cgibin/clrhistory_en?form_token=$tok|${auth[*]}
EOT
  [ "$(cat "$psk")" = old ] || fail "access_control $control: a refused request changed psk.txt"
  [ "$(status_of "$tls/cgibin/ipsec_files_en?delete=/etc/ipsec/psk.txt&form_token=$tok" "${auth[@]}")" = 200 ] &&
    [ ! -e "$psk" ] || fail "access_control $control: key delete with password and token"
}
restart_daemon access_control=off
eventually 30 listening 443 || fail "port 443 not listening"
matrix off
restart_daemon access_control=on
eventually 30 listening 443 || fail "port 443 not listening"
matrix on
echo "ok: with a password every change needs it and the form token; reading follows access_control"

# Another site's page: a rebinding name in Host and Origin, a Referer of
# another host, a request with neither and no token (an image tag).
tok=$(form_token "http://$dev/config/tcp_en.html" -u x:secret)
contact="$plain/cgibin/configure_en?sys_contact=changed&page=36&S_K_P=Save&form_token=$tok"
[ "$(status_of "$contact" -u x:secret -H "Host: evil.example" -H "Origin: http://evil.example")" = 403 ] ||
  fail "a rebinding origin changed a setting"
[ "$(status_of "$contact" -u x:secret -H "Referer: http://evil.example/x.html")" = 403 ] ||
  fail "a foreign referer changed a setting"
[ "$(status_of "${contact%&form_token=*}" -u x:secret)" = 403 ] || fail "a tokenless request changed a setting"
# A page loaded before the last start sends a token that is no longer
# current: the refusal says so and links the page to load again.
[ "$(status_of "${contact%&form_token=*}&form_token=${tok//[0-9a-f]/0}" -u x:secret \
  -H "Referer: http://$dev/config/tcp_en.html")" = 403 ] || fail "a stale token changed a setting"
grep -q "current form token" "$work/body" && grep -qF "<A HREF=\"http://$dev/config/tcp_en.html\">" "$work/body" ||
  fail "the refusal of a stale token: $(head -c 400 "$work/body")"
grep -q changed <(peer curl -s -u x:secret "$plain/config/tcp_en.html") && fail "sys_contact changed by a refused request"
[ "$(status_of "$contact" -u x:secret -H "Origin: http://$dev" -H "Referer: http://$dev/config/tcp_en.html")" = 200 ] ||
  fail "the device's own form: $(head -c 200 "$work/body")"
grep -q 'NAME="sys_contact" VALUE="changed"' "$work/body" || fail "sys_contact not shown changed"
echo "ok: rebinding, foreign, tokenless and stale-token requests refused, the last with a link; the device's own form accepted"

# A password or key over plain HTTP is refused with its reason, over HTTPS
# taken; the forms that carry one are sent to HTTPS.
for field in passwd=N3wPass nf_smtp_pwd=mailpw nf_pop3_passwd=popw; do
  [ "$(status_of "$plain/cgibin/configure_en?$field&S_K_P=Save&form_token=$tok" -u x:secret)" = 403 ] ||
    fail "$field over plain HTTP: $(head -c 200 "$work/body")"
  grep -q "Passwords and keys are accepted over HTTPS only" "$work/body" || fail "$field: $(cat "$work/body")"
done
[ "$(status_of "$plain/config/mail_en.html" -u x:secret)" = 200 ] || fail "mail page"
grep -q "ACTION=\"https://$dev:443/cgibin/configure_en\"" "$work/body" || fail "mail form not sent over HTTPS"
grep -q "NAME=\"form_token\" VALUE=\"$tok\"" "$work/body" || fail "mail form without its token"
[ "$(status_of "$plain/cgibin/clrhistory_en?form_token=$tok" -u x:N3wPass)" = 401 ] || fail "password taken over HTTP"
[ "$(http_judged status_of "$tls/cgibin/configure_en?passwd=N3wPass&page=24&S_K_P=Save&form_token=$tok" -u x:secret)" = 200 ] ||
  fail "password over HTTPS: $(head -c 200 "$work/body")"
[ "$(status_of "$plain/cgibin/clrhistory_en?form_token=$tok" -u x:N3wPass)" = 200 ] || fail "new password not taken"
echo "ok: passwords refused over plain HTTP with the reason, taken over HTTPS"

