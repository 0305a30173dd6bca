#!/usr/bin/env bash
# WLAN and 802.1X control through the supplicant's control sockets, in the
# namespace test bed. Wired 802.1X runs the real supplicant program against
# hostapd (wired driver, its own EAP server) on the peer end: EAP-MD5, PEAP,
# TTLS and EAP-FAST with MSCHAPv2, EAP-TLS with the device's own
# certificate, and a wrong password refused; without a CA, PEAP pins the
# first server's certificate and refuses another before the password goes
# out; no secret in a log or the process list; the supplicant ends with the
# daemon. Without those programs the wired case runs against our
# control-protocol stand-in (sim/wpa_standin.py). Then a WLAN adapter (a
# veth end named wlan0; no radio exists here, so the stand-in plays the
# supplicant): the site survey on the status page with a <script> SSID as
# text, the form filled from a surveyed network, the 802.1X page over HTTPS
# only, in a browser the rows the page scripts hide and show; as the active
# interface its Wi-Fi Direct group and a WPS session by the button that
# restarts into the credential's network.
# usage: tests/system/test_wlan.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pswl "${1:-}" curl
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
daemon_stop_signal=INT
. "$top/tests/system/printing.sh"

# One control request to the supplicant (stand-in) of an interface.
ctrl() {
  python3 - "$root/var/wifi/$1" "$2" <<'EOF'
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
me = "/tmp/wlan-test-%d" % os.getpid()
s.bind(me)
try:
    s.settimeout(3)
    s.connect(sys.argv[1])
    s.send(sys.argv[2].encode())
    sys.stdout.write(s.recv(4096).decode())
finally:
    os.unlink(me)
EOF
}
get() {
  local url=$1; shift
  rm -f "$work/body"
  peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' "$@" "$url" || true
}
expect() {
  local want=$1 url=$2 got
  got=$(get "$url")
  [ "$got" = "$want" ] || fail "$url: status $got, not $want ($(head -c 300 "$work/body"))"
}
body_has() { grep -qF -- "$1" "$work/body" || fail "$2: no '$1' in $(head -c 2000 "$work/body")"; }
body_lacks() { ! grep -qF -- "$1" "$work/body" || fail "$2: '$1' should not be there"; }
stop_daemon() {
  kill -INT "$daemon_pid" 2>/dev/null || true
  eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "daemon did not stop"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}

start_printer PJL
device_up

# The supplicant's and the authenticator's account of the wired port.
wpa_status() { wpa_cli -p "$root/var/wifi" -i eth0 status 2> /dev/null; }
port_is() { wpa_status | grep -qx "suppPortStatus=$1"; }
pae_is() { wpa_status | grep -qx "Supplicant PAE state=$1"; }
sta_status() { hostapd_cli -p "$work/hostapd-ctrl" -i veth0 all_sta 2> /dev/null; }
sta_authorized() { sta_status | grep -q '^flags=.*\[AUTHORIZED\]'; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# No secret in the daemon's output (the supplicant's goes there too), the
# authenticator's log or any process's command line.
no_secret() {
  ! grep -qF -- "$1" "$work/daemon.log" "$work/hostapd.log" || fail "$2: the password shows in a log"
  local procs
  procs=$(ps -eo args)
  [[ "$procs" != *"$1"* ]] || fail "$2: the password shows in the process list"
}

# A test CA that signed the authenticator's certificate: the device trusts
# it as its CA certificate. The authenticator trusts the device's own
# self-signed certificate (EAP-TLS) once the device has made it.
make_pki() {
  local pki=$work/pki
  mkdir -p "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -subj /CN=Test-CA -days 2 \
    2> /dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/auth.key" -out "$pki/auth.csr" -subj /CN=authenticator.test \
    2> /dev/null
  printf 'extendedKeyUsage=serverAuth\n' > "$pki/ext"
  openssl x509 -req -in "$pki/auth.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/ext" -out "$pki/auth.pem" 2> /dev/null
  cp "$pki/ca.pem" "$root/etc/certs/cert_root.pem"
  # An authenticator of the same name that the CA did not sign.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/rogue.key" -out "$pki/rogue.pem" \
    -subj /CN=authenticator.test -days 2 -addext extendedKeyUsage=serverAuth 2> /dev/null
}

# hostapd on the peer end: wired driver, 802.1X, its own EAP server with
# the certificate $server (auth: signed by the device's CA).
start_hostapd() {
  local trusted=
  [ -f "$root/etc/certs/cert_srv.pem" ] && trusted="ca_cert=$root/etc/certs/cert_srv.pem"
  cat > "$work/hostapd.conf" <<CONF
interface=veth0
driver=wired
ieee8021x=1
use_pae_group_addr=1
eap_server=1
eap_user_file=$work/eap_user
$trusted
server_cert=$work/pki/$server.pem
private_key=$work/pki/$server.key
ctrl_interface=$work/hostapd-ctrl
pac_opaque_encr_key=000102030405060708090a0b0c0d0e0f
eap_fast_a_id=101112131415161718191a1b1c1d1e1f
eap_fast_a_id_info=authenticator.test
eap_fast_prov=3
CONF
  ip netns exec "$ns-peer" hostapd ${hostapd_debug:+-d} "$work/hostapd.conf" >> "$work/hostapd.log" 2>&1 &
  hostapd_pid=$!
  pids+=("$hostapd_pid")
  eventually 30 test -S "$work/hostapd-ctrl/veth0" || fail "hostapd did not start: $(tail -n 5 "$work/hostapd.log")"
}
stop_hostapd() {
  kill "$hostapd_pid" 2> /dev/null || true
  wait "$hostapd_pid" 2> /dev/null || true
  [ -z "$(ip netns pids "$ns-peer")" ] || fail "hostapd did not end"
}

# One wired 802.1X run: the daemon's settings, the outcome both ends see,
# no secret shown, and the supplicant gone with the daemon.
# eap_case NAME TYPE USER PASSWORD INNER OPT ok|refused IDENTITY_SEEN
eap_case() {
  local name=$1 type=$2 user=$3 pwd=$4 inner=$5 opt=$6 want=$7 seen=$8
  local setting
  for setting in "eap_auth_type=$type" "eap_auth_name=$user" "eap_auth_pwd=$pwd" "eap_auth_inner=$inner" \
    "eap_auth_opt=$opt"; do
    # A case may keep the value of the one before (shown as is, or masked).
    [ "$("$build/paramtool" -r "$root" get "${setting%%=*}")" = "${setting#*=}" ] ||
      "$build/paramtool" -r "$root" set -f "${setting%%=*}" "${setting#*=}" > /dev/null || fail "$name: $setting"
  done
  start_hostapd
  start_daemon
  eventually 30 test -S "$root/var/wifi/eth0" || fail "$name: the supplicant did not start on eth0"
  [ -S "$root/var/wpactrl" ] || fail "$name: no global control socket"
  if [ "$want" = ok ]; then
    eventually 30 port_is Authorized || fail "$name: port not authorized: $(wpa_status)"
    eventually 30 sta_authorized || fail "$name: hostapd did not authorize the port: $(sta_status | head -n 3)"
    sta_status | grep -qxF "dot1xAuthSessionUserName=$seen" ||
      fail "$name: hostapd saw $(sta_status | grep UserName), not $seen"
    # The monitor took the supplicant's event (the port's group address).
    eventually 30 has "$work/daemon.log" '^wlan: connected to 01:80:c2:00:00:03$' || fail "$name: no connection event"
  else
    eventually 30 pae_is HELD || fail "$name: no refusal: $(wpa_status)"
    port_is Unauthorized || fail "$name: port authorized with a wrong password"
    ! sta_authorized || fail "$name: hostapd authorized a wrong password"
    ! has "$work/daemon.log" '^wlan: connected' || fail "$name: a connection event for a refused port"
  fi
  [ "$(wpa_cli -p "$root/var/wifi" -i eth0 get wps_cred_processing)" = 1 ] ||
    fail "$name: the supplicant does not leave WPS credentials to the daemon"
  [ -z "$pwd" ] || no_secret "$pwd" "$name"
  # EAP-FAST keeps its provisioned credential (a secret) in the PAC file.
  [ "$type" != 7 ] || [ "$want" != ok ] || { [ -s "$root/var/cert_pac" ] && [ "$(stat -c %a "$root/var/cert_pac")" = 600 ]; } ||
    fail "$name: PAC file: $(stat -c '%a %s' "$root/var/cert_pac" 2>&1)"
  stop_daemon
  stop_hostapd
  [ -z "$(ip netns pids "$ns")" ] || fail "$name: left running: $(ip netns pids "$ns" | xargs -r ps -o args= -p)"
  [ ! -S "$root/var/wifi/eth0" ] || fail "$name: the supplicant's control socket is left"
  grep -q 'wpa supplicant ended with status 0' "$work/daemon.log" ||
    fail "$name: the supplicant did not end by TERMINATE: $(grep 'wpa supplicant ended' "$work/daemon.log")"
  echo "ok: wired 802.1X with $name: $([ "$want" = ok ] && echo authorized || echo refused) at both ends, no secret shown, the supplicant ended with the daemon"
}

real_wired_cases() {
  local md5_pw='se"cret pw' tunnel_pw='tun "nel" pw'
  make_pki
  cat > "$work/eap_user" <<USERS
"bob o'neil"	MD5	$(hex "$md5_pw")
"bob"	PEAP,TTLS,FAST
*	TLS
"bob"	MSCHAPV2,TTLS-MSCHAPV2	$(hex "$tunnel_pw")	[2]
USERS
  # The stored password is masked, so the daemon takes a new one only when
  # it differs: no two cases in a row share one.
  local name type user pwd inner opt want seen server
  while IFS='|' read -r -u 3 name type user pwd inner opt want server; do
    seen=$user
    server=${server:-auth}
    # EAP-TLS names the device by its certificate, made at its first start.
    [ "$type" = 4 ] && seen=$(openssl x509 -noout -subject -nameopt multiline -in "$root/etc/certs/cert_srv.pem" |
      sed -n 's/^ *commonName *= //p')
    eap_case "$name" "$type" "$user" "$pwd" "$inner" "$opt" "$want" "$seen"
  done 3<<CASES
EAP-MD5|3|bob o'neil|$md5_pw||0|ok
PEAP/MSCHAPv2|6|bob|$tunnel_pw|3|2|ok
EAP-MD5 and a wrong password|3|bob o'neil|${md5_pw}x||0|refused
TTLS/MSCHAPv2|5|bob|$tunnel_pw||2|ok
EAP-TLS|4|bob|||0|ok
EAP-FAST/MSCHAPv2 and a server the CA did not sign|7|bob|$tunnel_pw|5|2|refused|rogue
EAP-FAST/MSCHAPv2|7|bob|$tunnel_pw|5|2|ok
CASES
  pinned_server_cases "$tunnel_pw"
}

sha256_of() { openssl x509 -in "$work/pki/$1.pem" -outform DER | sha256sum | cut -d' ' -f1; }
pin_is() { [ "$("$build/paramtool" -r "$root" get eap_server_hash)" = "$1" ]; }

# One PEAP start against hostapd with the certificate $server, whose outcome
# is the pin's: ok (authorized, then the pin is the server's hash) or
# refused (one line names both hashes; hostapd, in debug, never reached the
# inner method, so the password never went into the tunnel).
# pinned_case NAME SERVER ok|refused PASSWORD
pinned_case() {
  local name=$1 want=$3 pwd=$4 pin
  server=$2
  pin=$("$build/paramtool" -r "$root" get eap_server_hash)
  : > "$work/hostapd.log"
  hostapd_debug=1 start_hostapd
  start_daemon
  eventually 30 test -S "$root/var/wifi/eth0" || fail "$name: the supplicant did not start on eth0"
  if [ "$want" = ok ]; then
    eventually 30 port_is Authorized || fail "$name: port not authorized: $(wpa_status)"
    eventually 30 sta_authorized || fail "$name: hostapd did not authorize the port"
    grep -qE 'starting Phase2|EAP-MSCHAPV2' "$work/hostapd.log" || fail "$name: hostapd's log shows no inner method"
    eventually 30 pin_is "$(sha256_of "$server")" ||
      fail "$name: pinned '$("$build/paramtool" -r "$root" get eap_server_hash)', not the server's $(sha256_of "$server")"
  else
    local line="wlan: authentication server refused: its certificate has sha256 $(sha256_of "$server"), the pinned one $pin"
    eventually 30 grep -qxF "$line" "$work/daemon.log" || fail "$name: no refusal: $(grep '^wlan:' "$work/daemon.log")"
    [ "$(grep -c 'authentication server refused' "$work/daemon.log")" = 1 ] || fail "$name: the refusal not said once"
    ! port_is Authorized || fail "$name: port authorized"
    ! sta_authorized || fail "$name: hostapd authorized the port"
    ! grep -qE 'starting Phase2|EAP-MSCHAPV2' "$work/hostapd.log" || fail "$name: the inner method ran"
    pin_is "$pin" || fail "$name: the pin changed"
  fi
  no_secret "$pwd" "$name"
  stop_daemon
  stop_hostapd
  echo "ok: PEAP without a CA, $name: $want"
}

# Trust on first use without a CA: the first server is pinned, another
# certificate refused, a cleared pin takes the new server. With a CA the CA
# decides and the pin is left as it is.
pinned_server_cases() {
  local pwd=$1
  mv "$root/etc/certs/cert_root.pem" "$work/pki/installed.pem"
  local setting
  for setting in eap_auth_type=6 eap_auth_name=bob eap_auth_inner=3 eap_auth_opt=2 "eap_auth_pwd=$pwd"; do
    "$build/paramtool" -r "$root" set -f "${setting%%=*}" "${setting#*=}" > /dev/null || fail "$setting"
  done
  pin_is "" || fail "a pin before the first server"
  pinned_case "the first server is pinned" auth ok "$pwd"
  pinned_case "a server with another certificate" rogue refused "$pwd"
  "$build/paramtool" -r "$root" set eap_server_hash "" > /dev/null
  pinned_case "a cleared pin takes the new server" rogue ok "$pwd"
  mv "$work/pki/installed.pem" "$root/etc/certs/cert_root.pem"
  server=auth
  eap_case "PEAP, a CA and the pin of another server" 6 bob "$pwd" 3 2 ok bob
  pin_is "$(sha256_of rogue)" || fail "with a CA the pin changed"
}

# Without the real programs: wired 802.1X with EAP-MD5 against the stand-in.
standin_wired_case() {
  mkdir -p "$root/sbin"
  ln -sf "$top/sim/wpa_standin.py" "$root/sbin/wpa_supplicant"
  identity='bob" password "x'
  set_param eap_auth_type 3
  set_param eap_auth_name "$identity"
  set_param eap_auth_pwd 'md5-secret'
  python3 -c 'import json,sys; json.dump({"eap_identity": sys.argv[1], "eap_password": "md5-secret"}, open(sys.argv[2], "w"))' \
    "$identity" "$root/dev/wlan_sim.json"
  start_daemon
  eventually 30 test -S "$root/var/wifi/eth0" || fail "the supplicant did not start on eth0"
  eventually 30 sh -c "grep -q '^ENABLE_NETWORK 0' '$root/dev/wlan_sim.log'" || fail "no network enabled: $(cat "$root/dev/wlan_sim.log")"
  grep -q '^SET_NETWORK 0 key_mgmt IEEE8021X' "$root/dev/wlan_sim.log" || fail "no 802.1X key management"
  grep -q '^SET_NETWORK 0 eap MD5' "$root/dev/wlan_sim.log" || fail "no EAP-MD5"
  grep -q '^AP_SCAN 0' "$root/dev/wlan_sim.log" || fail "wired mode sets AP_SCAN 0"
  status=$(ctrl eth0 STATUS)
  echo "$status" | grep -q '^suppPortStatus=Authorized' || fail "port not authorized: $status"
  got=$(ctrl eth0 "GET_NETWORK 0 identity")
  [ "$(python3 -c 'import sys; print(bytes.fromhex(sys.argv[1]).decode())' "$got")" = "$identity" ] ||
    fail "identity arrived as $got"
  ! grep -q 'md5-secret' "$root/dev/wlan_sim.log" "$work/daemon.log" || fail "the password shows in a log"
  echo "ok: wired 802.1X configured through the control socket, port authorized, identity whole, password masked"
  stop_daemon
  grep -q '^TERMINATE' "$root/dev/wlan_sim.log" || fail "no TERMINATE at shutdown"
  [ ! -S "$root/var/wifi/eth0" ] || fail "the supplicant still listens after shutdown"
  echo "ok: the supplicant ended with the daemon"
}

if command -v hostapd > /dev/null && [ -x /sbin/wpa_supplicant ]; then
  real_wired_cases
else
  echo "SKIP: wired 802.1X against hostapd (wpa_supplicant or hostapd not installed); the stand-in answers"
  standin_wired_case
fi

# No radio exists here: the stand-in plays the supplicant for the WLAN
# adapter, taken from the device root as the platform layer does.
mkdir -p "$root/sbin"
ln -sf "$top/sim/wpa_standin.py" "$root/sbin/wpa_supplicant"
# A WLAN adapter (a veth end named wlan0 stands in for it) and a site survey.
set_param eap_auth_type 6
set_param eap_auth_pwd 'eap-secret'
python3 - "$root/dev/wlan_sim.json" <<'PY'
import json, sys
ssid = "<script>alert(1)</script>"
bss = [
    {"bssid": "02:00:00:00:01:00", "ssid": ssid, "freq": 2437, "level": -50, "noise": -95, "snr": 45,
     "flags": "[WPA2-PSK-CCMP][ESS]", "ie": "00%02x" % len(ssid) + ssid.encode().hex()},
    {"bssid": "02:00:00:00:02:00", "ssid": "Caf\u00e9", "freq": 5180, "level": -70, "noise": -95, "snr": 25,
     "flags": "[WEP][ESS]"},
    {"bssid": "02:00:00:00:03:00", "ssid": "DIRECT-ab", "freq": 2412, "level": -80, "flags": "[WPA2-PSK-CCMP][P2P]"},
]
json.dump({"bss": bss}, open(sys.argv[1], "w"))
PY
device ip link add wlan0 type veth peer name wlan0p
# A scan the supplicant refuses brings no results: the statistics page does
# not wait for them.
touch "$root/dev/wlan_sim.refuse_scan"
start_daemon
eventually 30 test -S "$root/var/wifi/wlan0" || fail "the supplicant did not start on wlan0"
eventually 30 listening 80 || fail "port 80 not listening"
expect 200 "http://$dev/info/net.html"
rm "$root/dev/wlan_sim.refuse_scan"
echo "ok: a refused scan leaves the statistics page answering"
expect 200 "http://$dev/status/wavelan_en.html"
surveyed() { get "http://$dev/status/wavelan_en.html" > /dev/null; grep -q 'Network List' "$work/body"; }
# A scan whose results event is lost is asked again after 10 s.
eventually 60 surveyed || fail "no site survey: $(head -c 3000 "$work/body")"
body_has '&lt;script&gt;alert(1)&lt;/script&gt;' "status/wavelan SSID"
body_lacks '<script>alert' "status/wavelan SSID"
body_has '>Café<' "status/wavelan SSID bytes"
body_has 'name="preset"' "status/wavelan"
body_has 'SoftAP [ 1/2412]' "status/wavelan P2P row"
body_has 'Infrastructure[36/5180]' "status/wavelan 5 GHz row"
echo "ok: site survey listed with the SSID as text"
rm -f "$work/body"
peer curl -sS -m 30 -o "$work/body" "ftp://$dev/netstat" || fail "RETR netstat"
body_has 'Wireless Network Statistic' "netstat"
body_has 'BSSID/SSID:      02:00:00:00:02:00/Café' "netstat survey"
echo "ok: the FTP file netstat holds the WLAN statistics with the survey"

expect 200 "http://$dev/config/wavlan_en.html?preset=2"
# The supplicant escapes the SSID's bytes ("Caf\xc3\xa9"); the form holds
# the bytes, the name of the network that exists.
body_has 'name="wifi_name" size=32 maxlength=32 value="Café"' "preset 2"
body_has '<option value="2" selected>' "preset WEP"
expect 200 "http://$dev/config/wavlan_en.html?preset=1"
body_has 'value="&lt;script&gt;alert(1)&lt;/script&gt;"' "preset 1"
body_has '<option value="9" selected>WPA (AUTO)' "preset WPA"
expect 200 "http://$dev/config/wavlan_en.html?preset=4"
body_lacks 'value="Café"' "preset past the list"
echo "ok: the WLAN form takes a surveyed network's SSID and encryption"

expect 403 "http://$dev/config/authenticate_en.html"
body_has 'HTTPS access is required' "authenticate over HTTP"
eventually 30 sh -c "[ \"\$(ip netns exec $ns-peer curl -sk -m 5 -o /dev/null -w '%{http_code}' https://$dev/config/authenticate_en.html)\" = 200 ]" \
  || fail "authenticate over HTTPS"
get "https://$dev/config/authenticate_en.html" > /dev/null
body_has 'id="wifi_auth_user"' "authenticate"
body_has 'name="eap_auth_pwd" size=32 maxlength=64 value="*****"' "authenticate password masked"
# The pinned server shows, so that it can be emptied for a new one.
body_has "name=\"eap_server_hash\" size=64 maxlength=64 value=\"$("$build/paramtool" -r "$root" get eap_server_hash)\"" \
  "authenticate shows the pinned server"
body_lacks 'eap-secret' "authenticate"
echo "ok: the 802.1X page over HTTPS only, the password masked"

# In a browser: the page scripts hide and show the rows.
browser=$(command -v chromium || true)
[ -n "$browser" ] || fail "chromium is missing (scripts/install-deps.sh)"
chrome() {
  peer timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --ignore-certificate-errors \
    --user-data-dir="$work/chrome" --dump-dom "$1" 2> "$work/chrome.log"
}
browser_cases() {
  if ! chrome "http://$dev/config/wavlan_en.html" > "$work/dom"; then
    echo "SKIP: chromium cannot run here: $(tail -n 3 "$work/chrome.log")"
    return
  fi
  dom_has() { grep -qF -- "$1" "$work/dom" || fail "$2: no '$1' in the browser's page"; }
  dom_has 'id="wifi_ssid" style="display: none;"' "SoftAP hides the SSID row"
  dom_has 'id="wifi_enc" style="display: none;"' "SoftAP hides the encryption row"
  chrome "http://$dev/config/wavlan_en.html?preset=2" > "$work/dom"
  dom_has 'id="wifi_ssid" style=""' "infrastructure shows the SSID row"
  dom_has 'id="wepkey1" style=""' "a WEP preset shows the WEP rows"
  chrome "https://$dev/config/authenticate_en.html" > "$work/dom"
  dom_has 'id="wifi_auth_opt" style=""' "PEAP shows its options"
  dom_has 'id="wifi_auth_user" style=""' "PEAP shows the user row"
  echo "ok: in the browser SoftAP hides the SSID and encryption rows, PEAP shows its rows"
}
browser_cases

# The WLAN adapter as the active interface (no wired link): the Wi-Fi Direct
# group owner named after the device, then a push-button WPS session started
# by the front-panel button, whose credential becomes the settings and
# restarts the device.
stop_daemon
set_param eap_auth_type 1
peer ip link set veth0 down
device ip link set wlan0p up
python3 - "$root/dev/wlan_sim.json" <<'PY'
import json, struct, sys
def attr(kind, value):
    return struct.pack(">HH", kind, len(value)) + value
cred = (attr(0x1026, b"\x01") + attr(0x1045, b"Home <Net>") + attr(0x1003, struct.pack(">H", 0x20))
        + attr(0x100f, struct.pack(">H", 0x08)) + attr(0x1027, b"wps pass phrase") + attr(0x1020, bytes(6)))
conf = json.load(open(sys.argv[1]))
conf["wps_cred"] = cred.hex()
json.dump(conf, open(sys.argv[1], "w"))
PY
name=$(sed -n 's/^default_name[[:space:]]*=[[:space:]]*//p' "$root/proc/product_params")
start_daemon
eventually 30 test -S "$root/var/wifi/wlan0" || fail "the supplicant did not start on the active wlan0"
eventually 30 has "$root/dev/wlan_sim.log" '^P2P_GROUP_ADD' || fail "no Wi-Fi Direct group: $(cat "$root/dev/wlan_sim.log")"
global_is() { [ "$(ctrl wlan0 "GET $1" 2>&1)" = "$2" ]; }
eventually 30 has "$root/dev/wlan_sim.log" "^P2P-GROUP-STARTED ssid=\"DIRECT-$name\" " ||
  fail "group SSID: $(grep P2P "$root/dev/wlan_sim.log")"
eventually 30 global_is wps_cred_processing 1 || fail "WPS credentials not left to the daemon"
echo "ok: the active WLAN adapter starts a Wi-Fi Direct group named after the device"
timeout 30 sh -c "printf 0 > '$root/dev/button0'" || fail "the button could not be pressed"
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "no restart after WPS: $(tail -n 5 "$root/dev/wlan_sim.log")"
code=0
wait "$daemon_pid" || code=$?
daemon_pid=
[ "$code" = 1 ] || fail "the daemon ended with $code after WPS, not with a restart"
has "$root/dev/wlan_sim.log" '^WPS_PBC' || fail "no push-button session"
# The next start gives the supplicant the network WPS brought.
: > "$root/dev/wlan_sim.log"
start_daemon
eventually 30 has "$root/dev/wlan_sim.log" '^ENABLE_NETWORK' || fail "no network after the restart"
for line in "key_mgmt WPA-PSK" "ssid $(printf 'Home <Net>' | od -An -tx1 | tr -d ' \n')" "mode 0" \
  "pairwise CCMP TKIP" "proto RSN" "psk <masked>"; do
  grep -qxF "SET_NETWORK 0 $line" "$root/dev/wlan_sim.log" || fail "after WPS no '$line': $(cat "$root/dev/wlan_sim.log")"
done
! has "$root/dev/wlan_sim.log" '^P2P_GROUP_ADD' || fail "still a Wi-Fi Direct group after WPS"
echo "ok: the button's WPS session stores the credential and restarts into infrastructure mode with WPA2 and its key"
