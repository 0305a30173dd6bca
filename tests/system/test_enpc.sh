#!/usr/bin/env bash
# The vendor configuration protocol (ENPC, UDP 3289) with an EPSON printer
# on the USB port, driven by a small raw-frame client from the peer namespace:
# the identity query is answered from the subnet and not from elsewhere,
# with a password set both set letters ('S' and 'I') are refused, a wrong
# unlock password slows its sender, an unlock opens set requests for the
# host that asked and for no other, a request shorter than it claims is
# dropped, and neither a message with a reply's letter nor one from port
# 3289 or a well-known port is answered; the EPSON status reader reads the
# printer's EJL status over USB for the information page.
# usage: tests/system/test_enpc.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psenpc "${1:-}" python3 od
dev=192.0.2.10
dev_mac=02:51:56:00:00:01
mac_hex=025156000001
root=$work/root
. "$top/tests/system/printing.sh"
enpc() { peer python3 "$top/tests/system/enpc_client.py" veth0 "$dev" "$dev_mac" "$@"; }
other_host=(--src-ip 192.0.2.77 --src-mac 02:00:00:00:00:77)
answers_query() { [ "$(enpc Q 0 0 | cut -d' ' -f1)" = q ]; }

test_root "$root"
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
set_param ip_dhcp off
set_param ip_bootp off
set_param passwd secret
mkdir -p "$work/sim"
(cd "$work/sim" && exec "$build/printersim" run --root "$root" --control "$work/sim/ctl" \
  --printer 1:0 --manufacturer EPSON --product "Sim E" --serial SIM0009 \
  --id "MFG:EPSON;CMD:EJL,ESCPAGE;MDL:Sim E;CLS:PRINTER;" --pjl on) > "$work/sim.log" 2>&1 &
pids+=($!)
eventually 30 test -S "$work/sim/ctl" || fail "printer simulator did not start"
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
start_daemon
eventually 30 answers_query || fail "no answer to the identity query"

# Identity: 62 bytes, status E0 00; "EP" and the MAC's last three bytes.
expected=$(python3 - "$mac_hex" <<'PY'
import sys
mac = bytes.fromhex(sys.argv[1])
p = bytearray(62)
p[0:12] = b"EP%02X%02X%02XENPC" % (mac[3], mac[4], mac[5])
p[33], p[35], p[36], p[37], p[38], p[39] = 4, 1, 1, 2, 0x0A, 0x04
p[40:46] = mac
p[49], p[53], p[54], p[61] = 1, 1, 0x38, 3
print("q 0 0000 e000 62 " + p.hex())
PY
)
[ "$(enpc Q 0 0)" = "$expected" ] || fail "identity reply: $(enpc Q 0 0), want $expected"
echo "ok: 'Q' 0/0 from the subnet is answered with the identity"
# From beyond the subnet no query is answered. A link broadcast, which no
# router forwards, is (a tool finds a device set up for another subnet that
# way). Any other request may carry a forged sender, which would get the
# larger reply: those share a small budget. Within the subnet every request
# is answered.
far=(--src-ip 198.51.100.7)
rows=(
  "Q|none"
  "Q --to 255.255.255.255|none"
  "* --to 255.255.255.255|* 0 0000 e000"
  "X --to 255.255.255.255|x 0 0000 e000"
)
for row in "${rows[@]}"; do
  IFS='|' read -r request want <<< "$row"
  read -r -a args <<< "$request"
  got=$(enpc "${args[0]}" 0 0 "${far[@]}" "${args[@]:1}")
  [ "$(cut -d' ' -f1-4 <<< "$got")" = "$want" ] || fail "'$request' from another subnet: $got, want $want"
done
for request in "*" "* --to 192.0.2.255" "X" "S"; do
  read -r -a args <<< "$request"
  n=$(enpc "${args[0]}" 0 0 "${far[@]}" "${args[@]:1}" --count 12)
  [ "$n" -ge 1 ] && [ "$n" -le 6 ] || fail "$n replies to 12 '$request' from another subnet"
done
n=$(enpc "*" 0 0 --count 12 --wait 30)  # a busy machine's late replies count too
[ "$n" = 12 ] || fail "$n replies to 12 '*' from the subnet (fewer than the packet ring holds)"
echo "ok: from another subnet no query, link broadcasts, and other requests within a small budget are answered"
# A reply's letter (lower case, or beyond) is no request: answered, two
# devices would bounce one forged datagram between them for ever.
for letter in q s a $'\x91'; do
  [ "$(enpc "$letter" 0 0)" = none ] || fail "a message with the reply letter '$letter' was answered"
done
echo "ok: messages with a reply's letter are not answered"
# A '*' answer is a '*' request again: sent to another device's port 3289,
# or to a service that echoes, it would come back for ever. Requests from
# port 3289 or a well-known port are not answered; a tool's port is.
for port in 3289 7 1023; do
  [ "$(enpc '*' 0 0 --src-port "$port")" = none ] || fail "a '*' request from port $port was answered"
done
[ "$(enpc '*' 0 0 --src-port 1024 | cut -d' ' -f1-4)" = "* 0 0000 e000" ] ||
  fail "a '*' request from port 1024 was not answered"
echo "ok: requests from port 3289 and well-known ports are not answered"

address_set="00${mac_hex}0000000000000000000000000000"  # no address fields, BOOTP and DHCP off
for letter in S I; do
  reply=$(enpc "$letter" 0 0x10 --payload "$address_set")
  [ "$(echo "$reply" | cut -d' ' -f4,5)" = "2000 0" ] || fail "locked '$letter' 0x10: $reply"
done
echo "ok: with a password set both 'S' and 'I' set requests are refused"

unlock() { enpc S 0 0x100 --payload "${mac_hex}f00040$(printf '%04x' ${#1})$(printf %s "$1" | od -An -tx1 | tr -d ' \n')" "${@:2}"; }
[ "$(unlock wrong "${other_host[@]}" | cut -d' ' -f4)" = 1000 ] || fail "a wrong password was not refused"
# A wrong password slows its sender: its next unlock is answered as a wrong
# one until the guessing limit judges it, then the right one unlocks.
unlocks() { [ "$(unlock secret "$@" | cut -d' ' -f4)" = 0000 ]; }
eventually 30 unlocks "${other_host[@]}" || fail "the right password from a slowed host never unlocked"
reply=$(unlock secret)
[ "$(echo "$reply" | cut -d' ' -f4,5)" = "0000 11" ] && [ "$(echo "$reply" | cut -d' ' -f6)" = "${mac_hex}f000000000" ] ||
  fail "unlock: $reply"
reply=$(enpc S 0 0x10 --payload "$address_set" "${other_host[@]}")
[ "$(echo "$reply" | cut -d' ' -f4)" = 2000 ] || fail "another host is unlocked too: $reply"
reply=$(enpc I 0 0x10 --payload "$address_set")
[ "$(echo "$reply" | cut -d' ' -f4,5)" = "0000 23" ] || fail "the unlocking host is refused: $reply"
echo "ok: an unlock opens set requests for the host that asked, not for another"

[ "$(enpc S 0 0x10 --payload "${address_set:0:10}" --length 21)" = none ] ||
  fail "a request shorter than its declared length was answered"
echo "ok: a request shorter than it claims is dropped"
# The EPSON status reader asks the printer on the USB port in EJL.
peer curl -s -m 30 "http://$dev/info/printer.html" | grep -q "EnpcStatus:<TD>@EJL STATUS CODE=10001;" ||
  fail "the information page shows no EJL status of the printer"
echo "ok: the EPSON status reader reads the printer's EJL status over USB"
kill -0 "$daemon_pid" || fail "the daemon died"

# Set requests come as raw frames, past the kernel's filter rules: a host
# outside the allowed-hosts list is refused even with the right password,
# while the listed host still unlocks.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
set_param ip1_sender ""
set_param ip2_sender 192.0.2.1
start_daemon
eventually 30 answers_query || fail "no answer to the identity query with an allowed-hosts list"
blocked_host=(--src-ip 192.0.2.78 --src-mac 02:00:00:00:00:78)
[ "$(unlock secret "${blocked_host[@]}" | cut -d' ' -f4)" = 2000 ] || fail "a host outside the list unlocked"
reply=$(enpc S 0 0x10 --payload "$address_set" "${blocked_host[@]}")
[ "$(echo "$reply" | cut -d' ' -f4)" = 2000 ] || fail "a host outside the list set the address: $reply"
[ "$(unlock secret | cut -d' ' -f4)" = 0000 ] || fail "the listed host no longer unlocks"
echo "ok: a host outside the allowed-hosts list is refused set requests, password or not"
kill -0 "$daemon_pid" || fail "the daemon died"
