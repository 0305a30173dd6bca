#!/usr/bin/env bash
# TLS endpoints and the device certificate with real peers. The daemon's
# first start on a new device root makes the key (0600) and a self-signed
# certificate; then a test daemon serves TLS to openssl s_client (data both
# ways, a missing key refused at once, a silent client dropped after the
# handshake limit) and connects as a TLS client to openssl s_server
# (unverified without a CA, verified with one, refused for a wrong name or
# an unknown CA). Then the daemon's HTTPS, IPPS and FTPS ports offer only
# TLS 1.2 or later, below 1.3 only forward-secret AEAD suites, refuse a
# client's renegotiation, close with close_notify, and a PKCS#12 import that TLS could not serve with is refused. Last, the
# certificate form offers UTC dates in a zone whose date differs.
# usage: tests/system/test_tls.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pstls "${1:-}"
dev=192.0.2.10
peer_ip=192.0.2.1
root="$work/root"
certs="$root/etc/certs"

"$top/sim/devroot.sh" "$root" usb --fresh > /dev/null
"$build/paramtool" -r "$root" set ip_addr "$dev" > /dev/null
"$build/paramtool" -r "$root" set ip_mask 255.255.255.0 > /dev/null
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none

# The first start of the daemon itself.
PLATFORM_ROOT=$root ip netns exec "$ns" "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 30 test -s "$certs/cert_srv.pem" || fail "no certificate after the first start"
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=
[ "$(stat -c %a "$certs/cert_pkey.pem")" = 600 ] || fail "key file mode $(stat -c %a "$certs/cert_pkey.pem")"
text=$(openssl x509 -text -noout -in "$certs/cert_srv.pem")
grep -q "DNS:PS-1U, IP Address:$dev" <<< "$text" || fail "alternative names: $text"
grep -q "Issuer: C = DE, ST = Germany, L = Berlin, O = Print Server, CN = PS-1U" <<< "$text" || fail "issuer: $text"
serial=$(openssl x509 -serial -noout -in "$certs/cert_srv.pem" | sed 's/serial=//')
[ ${#serial} -ge 16 ] || fail "serial $serial shorter than 64 bits"
openssl verify -CAfile "$certs/cert_srv.pem" "$certs/cert_srv.pem" > /dev/null || fail "self-signed certificate does not verify"
openssl x509 -checkend 86400 -noout -in "$certs/cert_srv.pem" > /dev/null || fail "certificate runs out at once"
echo "ok: the first start makes a 0600 key and a self-signed certificate (serial $serial)"

PLATFORM_ROOT=$root ip netns exec "$ns" "$build/tests/tls_testd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 30 listening 7443 || fail "port 7443 not listening"

# A client that connects and says nothing, held open from here on.
mkfifo "$work/silent.in"
peer nc -n "$dev" 7443 < "$work/silent.in" > /dev/null &
pids+=($!)
exec {silent_fd}>"$work/silent.in"

s_client() { peer timeout 60 openssl s_client -connect "$dev:7443" -quiet "$@"; }
out=$(printf 'hello over tls\nQUIT\n' | s_client -CAfile "$certs/cert_srv.pem" -verify_return_error \
  -verify_hostname PS-1U 2> "$work/s_client.err") || fail "s_client: $(cat "$work/s_client.err")"
[ "$out" = "hello over tls" ] || fail "echo over TLS: '$out'"
echo "ok: s_client verifies the device's certificate and data goes both ways"

mv "$certs/cert_pkey.pem" "$work/key.bak"
if printf 'x\n' | s_client > /dev/null 2>&1; then fail "handshake without a key"; fi
has "$work/daemon.log" "SSL_CTX_use_PrivateKey_file" || fail "missing key not reported"
mv "$work/key.bak" "$certs/cert_pkey.pem"
echo "ok: a missing key is refused"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=peer.test -addext subjectAltName=DNS:peer.test \
  -keyout "$work/peer.key" -out "$work/peer.pem" 2> /dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Other -keyout "$work/other.key" \
  -out "$work/other.pem" 2> /dev/null
peer openssl s_server -accept 8443 -key "$work/peer.key" -cert "$work/peer.pem" -rev -quiet \
  > "$work/s_server.log" 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -ltn | grep -q ':8443 '" || fail "s_server did not start"
device_client() { printf 'CONNECT %s 8443 %s\nQUIT\n' "$peer_ip" "$1" | peer timeout 60 nc -n "$dev" 7000; }
install_ca() { cp "$1" "$certs/$(openssl x509 -subject_hash -noout -in "$1").0"; }

out=$(device_client peer.test)
[ "$out" = "unverified ecived morf olleh" ] || fail "without a CA: '$out'"
install_ca "$work/peer.pem"
out=$(device_client peer.test)
[ "$out" = "verified ecived morf olleh" ] || fail "with the CA: '$out'"
out=$(device_client wrong.test)
[ "$out" = "refused" ] || fail "wrong name: '$out'"
has "$work/daemon.log" "server certificate not accepted: hostname mismatch" || fail "wrong name not reported"
rm "$certs"/????????.0
install_ca "$work/other.pem"
out=$(device_client peer.test)
[ "$out" = "refused" ] || fail "unknown CA: '$out'"
echo "ok: the device as client: unverified without a CA, verified with it, refused for a wrong name or CA"

eventually 30 has "$work/daemon.log" "ssl_accept(): handshake timed out" || fail "silent client not dropped"
echo "ok: a silent client is dropped after the handshake limit"

# The suites the daemon's own TLS ports offer. The client allows everything
# (security level 0), so a refusal is the device's.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
# A zone whose date is not today's in UTC (but in the hour 11 UTC, when
# neither is): the certificate form must offer the UTC date.
if [ "$(date -u +%-H)" -ge 12 ]; then zone=FJT; else zone=NUT; fi
"$build/paramtool" -r "$root" set time_zone "$zone" > /dev/null
PLATFORM_ROOT=$root ip netns exec "$ns" "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
for port in 443 631 990; do eventually 60 listening "$port" || fail "port $port not listening"; done
# handshake PORT OPTIONS...: the negotiated protocol and cipher, or nothing.
handshake() {
  local out
  out=$(echo | peer timeout 30 openssl s_client -connect "$dev:$1" "${@:2}" 2> /dev/null) || true
  sed -n 's/^New, \(TLSv[0-9.]*\), Cipher is \(.*\)$/\1 \2/p' <<< "$out" | head -n 1
}
refused_suites=(AES128-SHA AES256-GCM-SHA384 ECDHE-RSA-AES128-SHA DHE-RSA-AES256-SHA256)
accepted_suites=(ECDHE-RSA-AES128-GCM-SHA256 ECDHE-RSA-CHACHA20-POLY1305 DHE-RSA-AES256-GCM-SHA384)
for port in 443 631 990; do
  for suite in "${refused_suites[@]}"; do
    got=$(handshake "$port" -tls1_2 -cipher "$suite:@SECLEVEL=0")
    [ -z "$got" ] || fail "port $port took $suite: $got"
  done
  for suite in "${accepted_suites[@]}"; do
    got=$(handshake "$port" -tls1_2 -cipher "$suite:@SECLEVEL=0")
    [ "$got" = "TLSv1.2 $suite" ] || fail "port $port refused $suite: '$got'"
  done
  got=$(handshake "$port" -tls1_1 -cipher "ALL:@SECLEVEL=0")
  [ -z "$got" ] || fail "port $port took TLS 1.1: $got"
  got=$(handshake "$port" -tls1_3)
  case $got in "TLSv1.3 "*) ;; *) fail "port $port without TLS 1.3: '$got'" ;; esac
done
echo "ok: 443, 631 and 990 refuse TLS 1.1 and suites without forward secrecy or AEAD, take ECDHE/DHE with GCM or ChaCha20 and TLS 1.3"

# A TLS 1.2 client that asks to renegotiate is refused (each new handshake
# would cost the device a private-key operation); a server name the device
# does not know still gets its certificate; an answered request ends with
# the device's close_notify.
for port in 443 631; do
  out=$( (printf 'R\n'; sleep 2) | peer timeout 30 openssl s_client -connect "$dev:$port" -tls1_2 2>&1) || true
  grep -q "RENEGOTIATING" <<< "$out" || fail "port $port: s_client did not try to renegotiate: $out"
  grep -q ":no renegotiation:" <<< "$out" || fail "port $port let a client renegotiate: $out"
  got=$(handshake "$port" -servername unknown.test)
  case $got in "TLSv1.3 "*) ;; *) fail "port $port with an unknown server name: '$got'" ;; esac
done
out=$(printf 'GET / HTTP/1.0\r\n\r\n' | peer timeout 30 openssl s_client -connect "$dev:443" -msg -ign_eof 2>&1) || true
grep -q "^<<< .*Alert.*close_notify" <<< "$out" || fail "no close_notify from 443: $(grep -i alert <<< "$out")"
echo "ok: 443 and 631 refuse a client's renegotiation, serve an unknown server name, and 443 closes with close_notify"

# A PKCS#12 file whose key TLS will not serve with (512 bits) is refused
# over HTTPS, and 443 goes on with the certificate it had; a good one is
# taken and served from the next handshake on.
served() {
  echo | peer timeout 30 openssl s_client -connect "$dev:443" 2> /dev/null | openssl x509 -noout -fingerprint -sha256
}
import_p12() {
  peer curl -sk -m 60 -o /dev/null -w '%{http_code}' -F "pkcs12_req=@$1;type=application/x-pkcs12" \
    -F PrivateKeyPWD=secret "https://$dev/config/cert_protect.html"
}
for bits in 512 2048; do
  openssl req -x509 -newkey "rsa:$bits" -nodes -days 30 -subj "/CN=import$bits" -keyout "$work/i$bits.key" \
    -out "$work/i$bits.pem" 2> /dev/null
  openssl pkcs12 -export -inkey "$work/i$bits.key" -in "$work/i$bits.pem" -out "$work/i$bits.p12" -passout pass:secret
done
before=$(served)
[ -n "$before" ] || fail "443 serves no certificate"
code=$(import_p12 "$work/i512.p12")
[ "$code" = 400 ] || fail "the 512-bit PKCS#12 upload answered $code, not 400"
[ "$(served)" = "$before" ] || fail "443 after a 512-bit PKCS#12: '$(served)'"
cmp -s "$work/i512.pem" "$certs/cert_srv.pem" && fail "the 512-bit certificate was stored"
code=$(import_p12 "$work/i2048.p12")
[ "$code" = 200 ] || fail "the 2048-bit PKCS#12 upload answered $code"
[ "$(served)" = "$(openssl x509 -noout -fingerprint -sha256 -in "$work/i2048.pem")" ] || fail "a good PKCS#12 not served"
echo "ok: a PKCS#12 file TLS cannot use is refused and 443 keeps its certificate; a good one is served"

# The field form's dates, which the certificate reads as UTC midnights,
# are today's and two years on in UTC, whatever the device's zone: east
# of UTC the local date made a certificate not yet valid for hours.
form=$(peer curl -s -m 30 "http://$dev/config/cert_protect.html?delete_cert=x")
dates=$(grep -o 'name="cert_val_[a-z]*_[ymd]" value=" [0-9]* "' <<< "$form" | cut -d'"' -f4 | tr -d ' ' | tr '\n' ' ')
today=$(date -u '+%Y %-m %-d')
[ "$dates" = "$today $(($(date -u +%Y) + 2)) $(date -u '+%-m %-d') " ] || fail "form dates '$dates', UTC today $today ($zone)"
echo "ok: the certificate form offers today's UTC date in zone $zone"

