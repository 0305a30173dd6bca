#!/usr/bin/env bash
# WLAN and 802.1X control through the supplicant's control sockets, in the
# namespace test bed. The daemon runs the supplicant program its device
# root provides: our control-protocol stand-in (sim/wpa_standin.py), as no
# radio exists here. Wired 802.1X with EAP-MD5: the network the daemon
# configures (hostile identity arrives whole, secrets masked), the port
# authorized in STATUS, TERMINATE at shutdown. Then a WLAN adapter (a veth end
# named wlan0): the site survey on the status page with a <script> SSID as text,
# the form filled from a surveyed network, the 802.1X page over HTTPS
# only, and in a browser the rows the page scripts hide and show.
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
  peer curl -sk -m 10 -o "$work/body" -w '%{http_code}' "$@" "$url" || true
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
  eventually 15 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "daemon did not stop"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}

start_printer PJL
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
# The stand-in plays the supplicant in every run of this test: a radio does
# not exist here, and the real program with hostapd is not installed.
mkdir -p "$root/sbin"
ln -sf "$top/sim/wpa_standin.py" "$root/sbin/wpa_supplicant"
if ! command -v hostapd > /dev/null || [ ! -x /sbin/wpa_supplicant ]; then
  echo "SKIP: wired 802.1X against hostapd (wpa_supplicant or hostapd not installed); the stand-in answers"
fi
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none

# Wired 802.1X with EAP-MD5.
identity='bob" password "x'
set_param eap_auth_type 3
set_param eap_auth_name "$identity"
set_param eap_auth_pwd 'md5-secret'
python3 -c 'import json,sys; json.dump({"eap_identity": sys.argv[1], "eap_password": "md5-secret"}, open(sys.argv[2], "w"))' \
  "$identity" "$root/dev/wlan_sim.json"
start_daemon
eventually 20 test -S "$root/var/wifi/eth0" || fail "the supplicant did not start on eth0"
eventually 10 sh -c "grep -q '^ENABLE_NETWORK 0' '$root/dev/wlan_sim.log'" || fail "no network enabled: $(cat "$root/dev/wlan_sim.log")"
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

# A WLAN adapter (a veth end named wlan0 stands in for it) and a site survey.
set_param eap_auth_type 6
set_param eap_auth_pwd 'eap-secret'
python3 - "$root/dev/wlan_sim.json" <<'PY'
import json, sys
ssid = "<script>alert(1)</script>"
bss = [
    {"bssid": "02:00:00:00:01:00", "ssid": ssid, "freq": 2437, "level": -50, "noise": -95, "snr": 45,
     "flags": "[WPA2-PSK-CCMP][ESS]", "ie": "00%02x" % len(ssid) + ssid.encode().hex()},
    {"bssid": "02:00:00:00:02:00", "ssid": "Cafe", "freq": 5180, "level": -70, "noise": -95, "snr": 25,
     "flags": "[WEP][ESS]"},
    {"bssid": "02:00:00:00:03:00", "ssid": "DIRECT-ab", "freq": 2412, "level": -80, "flags": "[WPA2-PSK-CCMP][P2P]"},
]
json.dump({"bss": bss}, open(sys.argv[1], "w"))
PY
device ip link add wlan0 type veth peer name wlan0p
start_daemon
eventually 20 test -S "$root/var/wifi/wlan0" || fail "the supplicant did not start on wlan0"
eventually 20 listening 80 || fail "port 80 not listening"
expect 200 "http://$dev/status/wavelan_en.html"
surveyed() { get "http://$dev/status/wavelan_en.html" > /dev/null; grep -q 'Network List' "$work/body"; }
eventually 10 surveyed || fail "no site survey: $(head -c 3000 "$work/body")"
body_has '&lt;script&gt;alert(1)&lt;/script&gt;' "status/wavelan SSID"
body_lacks '<script>alert' "status/wavelan SSID"
body_has 'name="preset"' "status/wavelan"
body_has 'SoftAP [ 1/2412]' "status/wavelan P2P row"
body_has 'Infrastructure[36/5180]' "status/wavelan 5 GHz row"
echo "ok: site survey listed with the SSID as text"

expect 200 "http://$dev/config/wavlan_en.html?preset=2"
body_has 'name="wifi_name" size=32 maxlength=32 value="Cafe"' "preset 2"
body_has '<option value="2" selected>' "preset WEP"
expect 200 "http://$dev/config/wavlan_en.html?preset=1"
body_has 'value="&lt;script&gt;alert(1)&lt;/script&gt;"' "preset 1"
body_has '<option value="9" selected>WPA (AUTO)' "preset WPA"
expect 200 "http://$dev/config/wavlan_en.html?preset=4"
body_lacks 'value="Cafe"' "preset past the list"
echo "ok: the WLAN form takes a surveyed network's SSID and encryption"

expect 403 "http://$dev/config/authenticate_en.html"
body_has 'HTTPS access is required' "authenticate over HTTP"
eventually 20 sh -c "[ \"\$(ip netns exec $ns-peer curl -sk -m 5 -o /dev/null -w '%{http_code}' https://$dev/config/authenticate_en.html)\" = 200 ]" \
  || fail "authenticate over HTTPS"
get "https://$dev/config/authenticate_en.html" > /dev/null
body_has 'id="wifi_auth_user"' "authenticate"
body_has 'name="eap_auth_pwd" size=32 maxlength=64 value="*****"' "authenticate password masked"
body_lacks 'eap-secret' "authenticate"
echo "ok: the 802.1X page over HTTPS only, the password masked"

# In a browser: the page scripts hide and show the rows.
browser=$(command -v chromium || true)
[ -n "$browser" ] || fail "chromium is missing (scripts/install-deps.sh)"
chrome() {
  peer timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --ignore-certificate-errors \
    --user-data-dir="$work/chrome" --dump-dom "$1" 2> "$work/chrome.log"
}
if ! chrome "http://$dev/config/wavlan_en.html" > "$work/dom"; then
  echo "SKIP: chromium cannot run here: $(tail -n 3 "$work/chrome.log")"
  exit 0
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
