#!/usr/bin/env bash
# Discovery as the clients on the link see it: avahi (with its own dbus in
# the peer namespace) browses the printer services, python3-zeroconf claims
# a stored name, dig asks by legacy unicast, small Python clients speak SLP
# and label-printer discovery and forge ARP claims; the link-local choice
# runs against a peer that holds or claims its addresses.
# usage: tests/system/test_discovery.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psd "${1:-}" tshark curl iptables-legacy
dev=192.0.2.10
root="$work/root"
capture="$work/sim/usb0.prn"
daemon_stop_signal=INT
. "$top/tests/system/printing.sh"
ok() { echo "ok ($SECONDS s): $*"; }
param() { "$build/paramtool" -r "$root" "$@" > /dev/null || fail "paramtool $*"; }
clients() { peer /usr/bin/python3 "$top/tests/system/discovery_clients.py" "$@"; }
alive() { kill -0 "$daemon_pid" 2> /dev/null; }
eth0_ipv4() { device ip -o -4 addr show dev eth0 | awk '{print $4}'; }

start_daemon() {
  : > "$work/watch.txt"
  clients mdns-watch 600 "$work/watch.txt" & pids+=($!)
  eventually 30 has "$work/watch.txt" listening || fail "mDNS watcher did not start"
  PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
}
# The daemon ends with a restart (1) after SIGINT or a restart request.
daemon_ended() {
  local status=0
  wait "$daemon_pid" || status=$?
  daemon_pid=
  [ "$status" = 1 ] || fail "daemon ended with $status, not 1"
}
stop_daemon() { kill -INT "$daemon_pid"; daemon_ended; }

# avahi-daemon and its dbus in a mount namespace of their own, so their
# sockets under /run are not the host's.
start_avahi() {
  ip netns exec "$ns-peer" unshare -m sh -c 'mount -t tmpfs none /run/dbus && mkdir -p /run/avahi-daemon &&
    mount -t tmpfs none /run/avahi-daemon && dbus-daemon --system --fork && exec avahi-daemon --no-rlimits' \
    > "$work/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=($avahi_pid)
  eventually 30 has "$work/avahi.log" "Server startup complete" || fail "avahi did not start: $(cat "$work/avahi.log")"
}
# One avahi-browse for the whole test, its lines in browse.txt.
start_browser() {
  nsenter -t "$avahi_pid" -m -n stdbuf -oL avahi-browse -rpk -a > "$work/browse.txt" 2> /dev/null &
  pids+=($!)
}
# resolved INSTANCE TYPE PORT...: avahi resolved the instance to the device
# (host $host) under every type with its port, in the lines after $seen.
host=PS-1U
seen=0
resolved() {
  local name=$1; shift
  while [ $# -gt 0 ]; do
    tail -n +$((seen + 1)) "$work/browse.txt" |
      grep -q "^=;veth0;IPv4;$name;$1;local;$host.local;$dev;$2;" || return 1
    shift 2
  done
}
removed() { tail -n +$((seen + 1)) "$work/browse.txt" | grep -q "^-;veth0;IPv4;$1;$2;local"; }
browse_mark() { seen=$(wc -l < "$work/browse.txt"); }
txt_of() { grep "^=;veth0;IPv4;[^;]*;$1;" "$work/browse.txt" | head -n 1; }

start_printer PostScript,PCL
param set ip_addr "$dev"
param set ip_mask 255.255.255.0
param set ip_gate 192.0.2.1  # the peer, which also holds an address beyond the subnet
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
peer ip route add 224.0.0.0/4 dev veth0
start_avahi
start_browser
start_daemon

# --- mDNS and DNS-SD with default names
name='Laser\\0321\\064PS-1U'  # "Laser 1@PS-1U" as avahi-browse -p escapes it
eventually 30 resolved "$name" _ipp._tcp 631 _printer._tcp 515 _pdl-datastream._tcp 9100 _http._tcp 80 ||
  fail "avahi did not resolve every service: $(cat "$work/browse.txt")"
for type in _ipp._tcp _printer._tcp _pdl-datastream._tcp _http._tcp; do
  set -- $type
  txt=$(txt_of "$1")
  case $1 in
    _http._tcp) [[ $txt == *';""' || $txt == *';' ]] || fail "_http TXT not empty: $txt" ;;
    *) for key in txtvers=1 qtotal=1 'pdl=application/postscript,application/vnd.hp-PCL' \
         'ty=Simulated Laser 1' 'product=(Laser 1)' usb_MFG=Simulated 'usb_MDL=Laser 1' \
         adminurl=http://PS-1U.local. Transparent=T Binary=T; do
         [[ $txt == *"\"$key\""* ]] || fail "$1 TXT lacks $key: $txt"
       done ;;
  esac
  case $1 in
    _ipp._tcp) [[ $txt == *'"rp=ipp/lp1"'* && $txt == *'"priority=30"'* ]] || fail "_ipp TXT: $txt" ;;
    _printer._tcp) [[ $txt == *'"rp=lp1"'* && $txt == *'"priority=10"'* ]] || fail "_printer TXT: $txt" ;;
  esac
done
ok "avahi-browse resolves _ipp, _printer, _pdl-datastream and _http with their ports and TXT keys"
# IPP lists the same formats, and the two every printer takes besides.
peer python3 "$top/tests/system/ipp_client.py" "http://$dev:631/ipp/lp1" 11 printer-uri="ipp://$dev/ipp/lp1" \
  requested-attributes=document-format-supported > "$work/formats" || fail "get-printer-attributes"
formats=$(sed -n 's/^document-format-supported=//p' "$work/formats" |
  grep -v -x -e text/plain -e application/octet-stream | paste -s -d ,)
[[ $(txt_of _ipp._tcp) == *"\"pdl=$formats\""* ]] ||
  fail "pdl and document-format-supported differ: $(txt_of _ipp._tcp) against $(cat "$work/formats")"
ok "the TXT key pdl names the formats IPP lists for the printer's command set"
# bonjour_page NAME: the status page shows the port's instance name.
bonjour_page() { [[ $(peer curl -s -m 30 "http://$dev/status/bonjour_en.html") == *"<TD>Bonjour name <TD> \"$1\""* ]]; }
bonjour_page "Laser 1@PS-1U" || fail "status page: $(peer curl -s -m 30 "http://$dev/status/bonjour_en.html")"
ok "the Bonjour status page names the instance"

# dig reads replies on a connected socket, so it asks the device's own
# address (a one-shot query); the answer comes by legacy unicast.
ask() { peer dig -p 5353 @$dev "$@" +tries=3 +time=2 2> /dev/null; }
# legacy [HOST]: the device answers a plain resolver for HOST.local.
legacy() { [ "$(ask "${1:-PS-1U}.local" A +short)" = "$dev" ]; }
legacy || fail "no legacy unicast answer: $(ask PS-1U.local A)"
ask _ipp._tcp.local PTR > "$work/dig.txt" || true
grep -q "flags: qr aa" "$work/dig.txt" && grep -q "PTR.*PS-1U._ipp._tcp.local" "$work/dig.txt" ||
  fail "legacy PTR answer: $(cat "$work/dig.txt")"
ok "dig gets legacy unicast answers with its id and question"

# dig sends its second query as soon as the first is answered, while the
# device's delayed multicast answer to the first still waits: each reply
# must repeat only its own question (dig refuses any other) and answer it.
ask _printer._tcp.local PTR _ipp._tcp.local PTR > "$work/dig2.txt" 2>&1 || true
[ "$(grep -c 'QUERY: 1, ANSWER: 1,' "$work/dig2.txt")" = 2 ] &&
  grep -q "^_printer._tcp.local.*PTR.*PS-1U._printer._tcp.local" "$work/dig2.txt" &&
  grep -q "^_ipp._tcp.local.*PTR.*PS-1U._ipp._tcp.local" "$work/dig2.txt" &&
  ! grep -qi "mismatch\|malformed\|timed out" "$work/dig2.txt" || fail "back-to-back queries: $(cat "$work/dig2.txt")"
ok "back-to-back unicast queries each get a reply with only their own question and answer"

# A querier that knows the address for long enough gets no answer with
# it; asked again without it, it does.
[ "$(clients mdns-known PS-1U $dev)" = "0 1" ] || fail "known-answer suppression: $(clients mdns-known PS-1U $dev)"
ok "a known answer of the host's address suppresses it"

clients mdns-bad > /dev/null
sleep 0.5
alive && legacy || fail "the responder did not survive malformed packets"
ok "pointer loops, long labels and false counts leave the responder answering"

# --- SLP; its replies and those of label discovery are captured for tshark
ip netns exec "$ns-peer" tshark -i veth0 -n -w "$work/discovery.pcap" -f "udp port 427 or udp port 4201" \
  2> "$work/tshark.log" &
tshark_pid=$!
pids+=($tshark_pid)
eventually 30 has "$work/tshark.log" "Capturing on" || fail "tshark did not start: $(cat "$work/tshark.log")"
slp_dev=$dev
url=$(clients slp1 $dev 'service:x-qvnps:/DEFAULT/')
[ "$url" = "service:x-qvnps://$dev;x-qvn-name=PS-1U;x-qvn-mode=prot;x-qvn-ver=10.4.31;x-qvn-nettype=ETHER;x-qvn-swid=1;x-qvn-product=QVN PS-1U;x-qvn-project=012f:1.2" ] ||
  fail "SLPv1 URL: $url"
[ "$(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-NAME == OTHER')" = "no reply" ] || fail "reply for another name"
[[ $(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-IP == 192.0.2.20') == *"//$dev;"* ]] || fail "nameless change"
[[ $(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-NAME == ps-1u,X-QVN-IP == 224.0.0.5') == *"//$dev;"* ]] ||
  fail "a multicast address was taken"
# A tool repeats its multicast request, listing those that answered: the
# device answers until it is among them.
[[ $(clients slp1 224.0.1.22 'service:x-qvnps:/DEFAULT/' "192.0.2.99") == *"//$dev;"* ]] ||
  fail "SLPv1: no answer to a multicast request"
[ "$(clients slp1 224.0.1.22 'service:x-qvnps:/DEFAULT/' "192.0.2.99,$dev")" = "no reply" ] ||
  fail "SLPv1: answered again though a previous responder"
attrs=$(clients slp2 $dev)
[[ $attrs == *"(x-1248-p-nd:mac=025156000001),(x-1248-p-nd:ip=$dev)"* && $attrs == *"(x-1248-p-nd:hn=Laser1--1U)"* ]] ||
  fail "SLPv2 attributes: $attrs"
# To the group: answered in the default scope, not in another one nor once
# the device is among the previous responders.
[[ $(clients slp2 224.0.1.22) == *"(x-1248-p-nd:ip=$dev)"* ]] || fail "no answer to a multicast request"
[ "$(clients slp2 224.0.1.22 ENGINEERING)" = "no reply" ] || fail "a multicast request of another scope was answered"
[ "$(clients slp2 224.0.1.22 DEFAULT "192.0.2.99,$dev")" = "no reply" ] || fail "answered again though a previous responder"
# To the device alone: another scope is told so (SCOPE_NOT_SUPPORTED); a
# previous responder is not answered again either.
[ "$(clients slp2 $dev ENGINEERING)" = "error 4" ] || fail "unicast, another scope: $(clients slp2 $dev ENGINEERING)"
[ "$(clients slp2 $dev DEFAULT "$dev")" = "no reply" ] || fail "unicast: answered again though a previous responder"
# Beyond the subnet a sender may be forged, and a reply is many times its
# request: replies there share a small budget (SLP and label discovery
# alike); within the subnet every request is answered.
peer ip addr add 198.51.100.7/24 dev veth0
far=198.51.100.7
slp_request=010100290000656e0003123400000019736572766963653a782d71766e70733a2f44454641554c542f
zebra_request=2e2c3a010000
for request in "427 $slp_request" "4201 $zebra_request"; do
  n=$(clients burst $dev $request 20 $far)
  [ "$n" -ge 1 ] && [ "$n" -le 6 ] || fail "$n replies to 20 requests (port ${request% *}) from beyond the subnet"
  # Every one is answered, also those that come while a reply leaves; the
  # wait is long, so a busy machine's late replies are counted.
  n=$(clients burst $dev $request 20 0.0.0.0 30)
  [ "$n" = 20 ] || fail "$n replies to 20 requests (port ${request% *}) from the subnet"
done
replies=$(clients raw $dev 427 010100000000000000000000 \
  0101002000000000000000000000ffff7365727669 \
  0206000020000000000000000002656effff0000000000000000 0403000000000000000000000000)
[ "$replies" = 0 ] || fail "$replies replies to short or malformed SLP requests"
# A change whose reply cannot leave is not made: the tool would lose the
# device. The next request's answer shows the one before was handled.
device iptables-legacy -A OUTPUT -p udp --sport 427 -j DROP
[ "$(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-NAME == PS-1U,X-QVN-IP == 192.0.2.21')" = "no reply" ] ||
  fail "a reply left through the filter"
device iptables-legacy -D OUTPUT -p udp --sport 427 -j DROP
[[ $(clients slp1 $dev 'service:x-qvnps:/DEFAULT/') == *"//$dev;"* ]] || fail "no reply after the filter"
[ "$(eth0_ipv4)" = "$dev/24" ] || fail "the address changed without a reply: $(eth0_ipv4)"
url=$(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-NAME == PS-1U,X-QVN-IP == 192.0.2.20,X-QVN-IPMASK == 255.255.255.0')
[[ $url == "service:x-qvnps://192.0.2.20;"* ]] || fail "SLP change reply: $url"
eventually 30 sh -c "ip netns exec $ns ip -o -4 addr show dev eth0 | grep -q 192.0.2.20/24" || fail "address not changed: $(eth0_ipv4)"
dev=192.0.2.20
ok "SLPv1 URL, name filter, refused changes, SLPv2 attributes (only in the default scope and once), malformed requests, no change without a reply, address change"

# --- label-printer discovery
reply=$(clients zebra $dev 4201)
[ "$reply" = "len=376 project=303 product=QVN PS-1U mac=025156000001 address=$dev name=PS-1U@${reply#*name=PS-1U@}" ] ||
  fail "discover reply: $reply"
[[ $reply == *"community=public,public models=Laser 1" ]] || fail "communities or model: $reply"
[ "$(clients zebra $dev 4201 000001 40001)" = "no reply" ] || fail "a client that lists the device got a reply"
[ "$(clients zebra $dev 4201 '' 40001)" = "no reply" ] || fail "the suppressed client got a reply"
[[ $(clients zebra $dev 4201 '' 40002) == len=376* ]] || fail "another client was suppressed"
# Anyone may list the device's MAC suffix: another host's tool on the same
# port is not silenced by it.
peer ip addr add 192.0.2.3/24 dev veth0
[[ $(clients zebra $dev 4201 '' 40001 192.0.2.3) == len=376* ]] || fail "another host on the same port was suppressed"
# The port follows its setting, saved without a restart.
zebra_on() { [[ $(clients zebra $dev "$1") == len=376* ]]; }
save_zebra_port() {
  local saved
  saved=$(peer curl -s -m 30 -o /dev/null -w '%{http_code}' \
    "http://$dev/cgibin/configure_en?page=24&zebra_port=$1&S_K_P=Save")
  [ "$saved" = 200 ] || fail "zebra_port $1 was not saved: $saved"
}
save_zebra_port 4202
eventually 30 zebra_on 4202 || fail "no reply on the new port 4202"
[ "$(clients zebra $dev 4201)" = "no reply" ] || fail "a reply on the old port 4201"
save_zebra_port 4201
eventually 30 zebra_on 4201 || fail "no reply on port 4201 again"
clients zebra-cmd $dev 4201 restart 000002
clients raw $dev 4201 2e2c3a02000001c00002 > /dev/null  # 10 bytes: too short to set
sleep 0.3
alive && [ "$(eth0_ipv4)" = "$dev/24" ] || fail "a wrong or short command acted"
ok "discover reply layout, suppression of the listing client only, wrong MAC and short commands ignored, the port moved without a restart"

# tshark's dissectors read the replies as sent: SLPv1 SrvRply and SLPv2
# AttrRply with their lengths and XIDs, none of them malformed; label
# discovery has no dissector of its own, so its reply is read as data. The
# first reply of each kind is looked at (sed reads tshark's output to its
# end: tshark must not write into a closed pipe).
sleep 0.5
kill -TERM "$tshark_pid"
wait "$tshark_pid" 2> /dev/null || true
fields() { tshark -r "$work/discovery.pcap" -n -d udp.port==4201,data -Y "$1" -T fields -E separator=';' "${@:2}" 2> /dev/null; }
from_device() { echo "ip.src == $slp_dev || ip.src == $dev"; }
# The SCOPE_NOT_SUPPORTED reply is an error by its nature: its own expert
# note does not count.
[ -z "$(fields "($(from_device)) && (_ws.malformed || (_ws.expert.severity >= error && !(srvloc.errv2 == 4)))" \
  -e frame.number)" ] ||
  fail "tshark finds malformed replies: $(tshark -r "$work/discovery.pcap" -n -Y "_ws.malformed" 2>&1)"
v1=$(fields "srvloc.function == 2" -e srvloc.version -e srvloc.pktlen -e udp.length -e srvloc.transaction_id -e srvloc.err \
  -e srvloc.url.lifetime -e srvloc.url.urllen -e srvloc.url.url | sed -n 1p)
IFS=';' read -r version pktlen udplen xid error lifetime urllen url <<< "$v1"
[ "$version" = 1 ] && [ "$pktlen" = $((udplen - 8)) ] && [ "$xid" = $((0x1234)) ] && [ "$error" = 0 ] &&
  [ "$lifetime" = 10800 ] && [ "$urllen" = ${#url} ] && [[ $url == "service:x-qvnps://$slp_dev;x-qvn-name=PS-1U;"* ]] ||
  fail "tshark reads the SrvRply as '$v1'"
v2=$(fields "srvloc.function == 7" -e srvloc.version -e srvloc.pktlen -e udp.length -e srvloc.xid -e srvloc.errv2 \
  -e srvloc.attrrply.attrlistlen -e srvloc.attrrply.attrlist | sed -n 1p)
IFS=';' read -r version pktlen udplen xid error attrlen attrs <<< "$v2"
[ "$version" = 2 ] && [ "$pktlen" = $((udplen - 8)) ] && [ "$xid" = $((0x4321)) ] && [ "$error" = 0 ] &&
  [ "$attrlen" = ${#attrs} ] && [[ $attrs == "(x-1248-p-ver=1.0),"*"(x-1248-p-nd:mng-proto=00000001)" ]] ||
  fail "tshark reads the AttrRply as '$v2'"
label=$(fields "udp.srcport == 4201 && ($(from_device))" -e udp.length -e data.len -e data.data | sed -n 1p)
IFS=';' read -r udplen datalen data <<< "$label"
[ "$udplen" = 384 ] && [ "$datalen" = 376 ] && [[ $data == 3a2c2e03* ]] || fail "tshark reads the label reply as '$label'"
[ "$(fields "srvloc.function == 7 && srvloc.errv2 == 4" -e srvloc.version -e srvloc.pktlen -e udp.length \
  -e srvloc.attrrply.attrlistlen)" = "2;21;29;0" ] || fail "tshark reads the scope error reply as '$(fields "srvloc.errv2 == 4" -e frame.number)'"
ok "tshark reads SrvRply, AttrRply and the label discovery reply with their lengths, none malformed"

# The set-address command restarts the device, which says goodbye first,
# to its address too: avahi must not resolve it there once it is back.
clients zebra-cmd $dev 4201 set 000001 192.0.2.30
daemon_ended
eventually 30 has "$work/watch.txt" "^12 _ipp._tcp.local. 0 " || fail "no goodbye: $(tail "$work/watch.txt")"
eventually 30 has "$work/watch.txt" "^1 PS-1U.local. 0$" || fail "no goodbye for the address: $(tail "$work/watch.txt")"
stored_is "$root" ip_addr "192.000.002.030" || fail "label discovery address not stored: $("$build/paramtool" -r "$root" get ip_addr)"
stored_is "$root" ip_set_by 13 || fail "not set via Zebra"
ok "set-address command stores the address and restarts; goodbye records with TTL 0"

# --- a stored name, renamed after a conflict; a device password refuses changes
dev=192.0.2.10
param set ip_addr $dev
param set pp1_rdzv_name Office
param set passwd secret
start_daemon
eventually 30 resolved Office _ipp._tcp 631 || fail "Office not resolved: $(cat "$work/browse.txt")"
# A host that probes for a name the device holds is answered and takes
# another; the device keeps its name, whatever the ranking of the probe.
nsenter -t "$avahi_pid" -m -n stdbuf -oL avahi-publish -s Office _ipp._tcp 9999 > "$work/publish.txt" 2>&1 &
publish_pid=$!
pids+=($publish_pid)
eventually 30 has "$work/publish.txt" "Established under name" || fail "avahi-publish: $(cat "$work/publish.txt")"
has "$work/publish.txt" "Established under name 'Office #2'" && bonjour_page Office ||
  fail "a probe took Office from the device: $(cat "$work/publish.txt")"
kill "$publish_pid"
wait "$publish_pid" 2> /dev/null || true
# One response claiming the name, which anyone may send, takes nothing: the
# device probes for Office again and, as nobody answers, announces it again.
mark=$(wc -l < "$work/watch.txt")
clients mdns-forge Office 9999 > /dev/null
since_mark() { tail -n +$((mark + 1)) "$work/watch.txt"; }
# (avahi's last announcements of the name it took may still come: its
# records have the device's TTLs.)
probed_and_announced() {
  since_mark | awk '/^33 Office._ipp._tcp.local. 120$/ {s = 1} s && /^12 _ipp._tcp.local. 4500 Office._ipp._tcp.local.$/ {f = 1} END {exit !f}'
}
eventually 30 probed_and_announced || fail "not probed and announced again after a forged response: $(since_mark)"
! since_mark | grep '^33 Office ([0-9]*)._ipp._tcp.local.' || fail "a forged response renamed the device"
bonjour_page Office || fail "the status page does not show Office after a forged response"
# python3-zeroconf announces the name and answers the probe: that renames.
clients zeroconf-claim Office 9999 2
eventually 30 resolved 'Office\\032\\0402\\041' _ipp._tcp 631 || fail "no rename: $(cat "$work/browse.txt")"
bonjour_page "Office (2)" || fail "the status page does not show the new name"
[[ $(clients slp1 $dev 'service:x-qvnps:/DEFAULT/X-QVN-NAME == PS-1U,X-QVN-IP == 192.0.2.21') == *"//$dev;"* ]] ||
  fail "SLP change with a password"
[[ $(clients zebra $dev 4201) == *"community=public,******** "* ]] || fail "password field: $(clients zebra $dev 4201)"
clients zebra-cmd $dev 4201 restart 000001
clients zebra-cmd $dev 4201 set 000001 192.0.2.31
sleep 0.3
alive && [ "$(eth0_ipv4)" = "$dev/24" ] || fail "a command acted while a password is set"
stop_daemon
stored_is "$root" pp1_rdzv_name "Office (2)" || fail "renamed name not stored"
ok "avahi's probe for Office is answered; python3-zeroconf's claim renames Office to Office (2), stored; a password refuses SLP and label commands"

# --- a new host name after a restart; a printer that changes while running
param set pp1_rdzv_name ''
param set passwd ''
param set sys_name NEWNAME
browse_mark
start_daemon
host=NEWNAME
eventually 30 resolved "$name" _ipp._tcp 631 _http._tcp 80 || fail "not resolved on NEWNAME: $(tail -n +$((seen + 1)) "$work/browse.txt")"
[ "$(ask NEWNAME.local A +short)" = "$dev" ] || fail "NEWNAME.local: $(ask NEWNAME.local A)"
! ask PS-1U.local A +short | grep -q "^$dev$" || fail "the old host name is still answered"
ok "the host record and the SRV targets follow the host name setting; the instance keeps Laser 1@PS-1U"
browse_mark
"$build/printersim" ctl "$work/sim/ctl" unplug > /dev/null
eventually 30 removed "$name" _ipp._tcp || fail "no goodbye for the unplugged printer: $(tail -n +$((seen + 1)) "$work/browse.txt")"
eventually 30 resolved PS-1U _http._tcp 80 || fail "the web service not renamed: $(tail -n +$((seen + 1)) "$work/browse.txt")"
browse_mark
"$build/printersim" ctl "$work/sim/ctl" plug > /dev/null
eventually 30 resolved "$name" _ipp._tcp 631 _printer._tcp 515 _http._tcp 80 ||
  fail "the printer's names not announced again: $(tail -n +$((seen + 1)) "$work/browse.txt")"
bonjour_page "Laser 1@PS-1U" || fail "status page after the printer came back"
# A plain resolver's reply (RFC 6762 6.7): TTLs of at most 10 s, no
# cache-flush class, only the RD flag of the query kept; only IN and ANY
# questions answered. Asked once avahi has resolved everything it must: the
# records these queries make the device multicast again stay in avahi's
# cache. A name asked
# for a type it has not (the host an IPv6 address, an instance an
# address) is answered by its NSEC record, which dig must read, and the
# host's address comes with its NSEC. Each row: dig's arguments, then what
# the reply must be: "none", or its flags and the records it must hold.
legacy_rows=(
  "$host.local A|qr aa rd|$host.local. IN A $dev"
  "$host.local A +nordflag +adflag +cdflag|qr aa|$host.local. IN A $dev"
  "-c ANY $host.local A|qr aa rd|$host.local. IN A $dev"
  "_ipp._tcp.local PTR|qr aa rd|_ipp._tcp.local. IN PTR Laser\\0321\\@PS-1U._ipp._tcp.local."
  "_printer._tcp.local ANY +notcp +ignore|qr aa*rd|Laser\\0321\\@PS-1U._printer._tcp.local. IN SRV 0 0 515 $host.local."
  "$host.local AAAA|qr aa rd|$host.local. IN NSEC $host.local. A"
  "$host.local A|qr aa rd|$host.local. IN NSEC $host.local. A"
  "Laser\\0321\\@PS-1U._ipp._tcp.local A|qr aa rd|Laser\\0321\\@PS-1U._ipp._tcp.local. IN NSEC Laser\\0321\\@PS-1U._ipp._tcp.local. TXT SRV"
  "-c CH $host.local A|none"
  "-c HS _ipp._tcp.local PTR|none"
)
for row in "${legacy_rows[@]}"; do
  IFS='|' read -r query flags want <<< "$row"
  # shellcheck disable=SC2086
  out=$(peer dig -p 5353 @$dev $query +tries=2 +time=5 +noall +comments +answer +additional 2> /dev/null || true)
  if [ "$flags" = none ]; then
    [[ $out != *"ANSWER SECTION"* && $out != *"status: NOERROR"* ]] || fail "dig $query was answered: $out"
    legacy $host || fail "no answer after dig $query"
    continue
  fi
  [[ $out == *"flags: "$flags";"* ]] || fail "dig $query: flags not '$flags': $out"
  records=$(sed -n '/^;/d; /^$/d; p' <<< "$out" | awk '{print $1, $2, $3, $4, $5, $6, $7, $8, $9}')
  [ -n "$records" ] || fail "dig $query: no records: $out"
  while read -r name ttl class type data; do
    [ "$ttl" -ge 1 ] && [ "$ttl" -le 10 ] && [ "$class" = IN ] || fail "dig $query: record '$name $ttl $class $type $data': $out"
  done <<< "$records"
  squeezed=$(awk '{$2=""; print}' <<< "$records" | tr -s ' ')
  [[ $squeezed == *"$want"* ]] || fail "dig $query lacks '$want': $records"
done
# A query with an error code is no query.
[ "$(clients raw $dev 5353 077700010001000000000000074e45574e414d45056c6f63616c0000010001)" = 0 ] ||
  fail "a query with response code 1 was answered"
legacy $host || fail "no answer after the query with a response code"
ok "legacy unicast replies: TTLs at most 10 s, the RD flag alone kept, IN and ANY questions only, none to a query with an error code"

stop_daemon
param set sys_name ''
host=PS-1U
ok "an unplugged printer's instances get goodbyes; plugged in again, Laser 1@PS-1U is probed and announced"

# --- link-local
param set ip_addr 0.0.0.0
peer tcpdump -i veth0 -n -l -U arp > "$work/arp.txt" 2> "$work/tcpdump.log" & pids+=($!)
eventually 30 has "$work/tcpdump.log" listening || fail "tcpdump did not start"
claimed() { grep -q "^ZeroConf: .* taken" "$work/daemon.log"; }
link_local() { eth0_ipv4 | sed -n 's|^\(169\.254\.[0-9.]*\)/16$|\1|p'; }
start_daemon
eventually 30 claimed || fail "no link-local address: $(cat "$work/daemon.log")"
first=$(link_local)
[ -n "$first" ] || fail "eth0 holds $(eth0_ipv4)"
eventually 30 sh -c "[ \$(grep -c 'Announcement $first\|who-has $first tell $first' '$work/arp.txt') -ge 2 ]" || fail "no announcements: $(cat "$work/arp.txt")"
eventually 30 has "$work/watch.txt" "^1 PS-1U.local. 120" || fail "no mDNS after the link-local address"
ok "no address: $first chosen, announced twice, then mDNS"
announced() { grep -c "Announcement $first\|who-has $first tell $first" "$work/arp.txt"; }
before=$(announced)
answered_claim() { [ "$(announced)" -gt "$before" ]; }
clients arp-claim veth0 "$first" 1
# The claim is answered with one announcement: caches that took it point
# back at the device.
eventually 10 answered_claim || fail "one claim was not answered with an announcement: $(cat "$work/arp.txt")"
[ "$(link_local)" = "$first" ] || fail "one claim moved the device to $(link_local)"
clients arp-claim veth0 "$first" 2
eventually 30 sh -c "[ \$(grep -c '^ZeroConf: .* taken' '$work/daemon.log') -ge 2 ]" || fail "no new choice after two claims"
second=$(link_local)
[ -n "$second" ] && [ "$second" != "$first" ] || fail "two claims left the device on $(eth0_ipv4)"
stop_daemon
ok "one forged claim is answered with an announcement and changes nothing; two within the window move the device to $second"

peer ip addr add "$second/16" dev veth0
start_daemon
moved_on() { local a; a=$(link_local); [ -n "$a" ] && [ "$a" != "$second" ]; }
eventually 30 moved_on || fail "the device stays on $(eth0_ipv4), which the peer holds"
third=$(link_local)
eventually 30 sh -c "grep -q 'who-has $second tell 0.0.0.0' '$work/arp.txt'" || fail "$second was not probed"
stop_daemon
ok "an address the peer holds is given up for $third"
