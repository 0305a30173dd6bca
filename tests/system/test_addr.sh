#!/usr/bin/env bash
# The address and name services against real servers in the peer
# namespace: dnsmasq and isc-dhcp-server as DHCP (and BOOTP) servers,
# dnsmasq as DNS server, chronyd (and an unsynchronised one) as time
# server. The daemon gets its address, mask, route and service settings by
# DHCP, renews, rebinds, restarts with INIT-REBOOT, takes NAKs, declines an
# address in use, falls back to link-local when a lease is lost, resolves
# names for its settings and sets its own clock, never the machine's. The
# lease is remembered (ip_bootp_addr), a link-local address never stored as
# the configured one (ip_addr): a restart asks for the lease before all else.
# usage: tests/system/test_addr.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psad "${1:-}" dnsmasq chronyd dhcpd
peer_addr=192.0.2.1
root="$work/root"
ok() { echo "ok: $*"; }
param() { "$build/paramtool" -r "$root" "$@"; }
count() { grep -c -- "$2" "$1" 2>/dev/null || echo 0; }
# more FILE PATTERN N: the file has more than N lines with the pattern.
more() { [ "$(count "$1" "$2")" -gt "$3" ]; }
eth0_ipv4() { device ip -o -4 addr show dev eth0 | awk '{print $4}'; }
eth0_is() { [ "$(eth0_ipv4)" = "$1" ]; }

start_daemon() {
  PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
}
stop_daemon() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}
# dnsmasq in the peer namespace: DHCP on the range FIRST,LAST with short T1
# and T2, DNS for the test names only. Extra options follow.
dnsmasq_pid=
start_dnsmasq() {
  local starts
  starts=$(count "$work/dnsmasq.log" "DHCP, IP range")
  peer dnsmasq -k --conf-file=/dev/null --interface=veth0 --bind-interfaces --no-resolv --no-hosts \
    --no-ping --dhcp-leasefile="$work/leases" --pid-file="$work/dnsmasq.pid" \
    --dhcp-range="$1,255.255.255.0,2m" \
    --dhcp-option=option:router,$peer_addr --dhcp-option=option:dns-server,$peer_addr \
    --dhcp-option=option:domain-name,example.test --dhcp-option=option:ntp-server,$peer_addr \
    --dhcp-option=69,$peer_addr --dhcp-option=option:T1,4 --dhcp-option=option:T2,6 \
    --address=/timehost.test/$peer_addr --local-ttl=600 \
    --log-queries --log-dhcp --log-facility="$work/dnsmasq.log" "${@:2}" &
  dnsmasq_pid=$!
  pids+=($dnsmasq_pid)
  eventually 30 more "$work/dnsmasq.log" "DHCP, IP range" "$starts" || fail "dnsmasq did not start"
}
# The peer namespace's process of that name (this test's own).
peer_pid() {
  local p
  for p in $(ip netns pids "$ns-peer"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$1" ] && echo "$p"
  done
}
stop_dnsmasq() {
  kill $(peer_pid dnsmasq) 2>/dev/null || true
  wait "$dnsmasq_pid" 2>/dev/null || true
  eventually 30 test -z "$(peer_pid dnsmasq)" || fail "dnsmasq did not stop"
}
# chronyd in the peer namespace as time server; "local stratum 8" makes it
# a synchronised one, without it it answers as unsynchronised.
chrony_pid=
start_chronyd() {
  mkdir -p "$work/chrony"
  { echo "allow 192.0.2.0/24"; echo "bindaddress $peer_addr"; echo "cmdport 0"
    echo "pidfile $work/chrony/pid"; echo "driftfile $work/chrony/drift"; echo "$@"; } > "$work/chrony.conf"
  peer chronyd -d -x -f "$work/chrony.conf" > "$work/chrony.log" 2>&1 &
  chrony_pid=$!
  pids+=($chrony_pid)
  eventually 60 time_server_up || fail "chronyd did not start: $(cat "$work/chrony.log")"
}
# A request that finds no server gets a port unreachable, which ends the
# daemon's poll for sntp_update seconds: every time server is up before
# the daemon's first request.
time_server_up() { peer ss -Hnul "( sport = :123 )" | grep -q " $peer_addr:123 "; }
stop_chronyd() {
  kill $(peer_pid chronyd) 2>/dev/null || true
  wait "$chrony_pid" 2>/dev/null || true
  eventually 30 test -z "$(peer_pid chronyd)" || fail "chronyd did not stop"
}
# isc-dhcp-server in the peer namespace, authoritative for the link, with
# the subnet declaration and whatever else is given.
dhcpd_pid=
start_dhcpd() {
  { echo "authoritative; default-lease-time 120; max-lease-time 120;"
    echo "subnet 192.0.2.0 netmask 255.255.255.0 { option routers $peer_addr; $1 }"; echo "${2:-}"; } > "$work/dhcpd.conf"
  : > "$work/dhcpd.leases"
  peer dhcpd -4 -f -d -cf "$work/dhcpd.conf" -lf "$work/dhcpd.leases" -pf "$work/dhcpd.pid" veth0 > "$work/dhcpd.log" 2>&1 &
  dhcpd_pid=$!
  pids+=($dhcpd_pid)
  eventually 30 has "$work/dhcpd.log" "Sending on" || fail "dhcpd did not start: $(cat "$work/dhcpd.log")"
}
stop_dhcpd() {
  kill $(peer_pid dhcpd) 2>/dev/null || true
  wait "$dhcpd_pid" 2>/dev/null || true
  eventually 30 test -z "$(peer_pid dhcpd)" || fail "dhcpd did not stop"
}
setting() { param get "$1" | sed 's/\b0*\([0-9]\)/\1/g'; }
mac=$(sed -n 's/^ethaddr0=//p' "$top/sim/profiles/usb.product_params")

test_root "$root"
param set ip_bootp off > /dev/null
param set sntp_server timehost.test > /dev/null
param set time_zone JST > /dev/null
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none --peer-addr "$peer_addr/24"
peer tcpdump -i veth0 -n -l -U -vv udp port 67 or udp port 123 > "$work/udp.txt" 2> /dev/null &
pids+=($!)
peer tcpdump -i veth0 -n -l -U arp > "$work/arp.txt" 2> "$work/arp_tcpdump.log" &
pids+=($!)
eventually 30 has "$work/arp_tcpdump.log" listening || fail "tcpdump did not start"
# The first lease carries a log server list (option 7, asked for and not
# used) long enough that dnsmasq moves the router and DNS server options
# into the file field (option overload).
logs=$(seq -f 198.51.100.%g -s , 1 60)
start_dnsmasq 192.0.2.50,192.0.2.60 --dhcp-option=option:log-server,"$logs"
start_chronyd "local stratum 8"

# A lease: address, mask and route on eth0, the options in the settings.
start_daemon
eventually 30 has "$work/daemon.log" "by:assigned via DHCP" || fail "no DHCP lease"
leased() { [[ $(eth0_ipv4) =~ ^192\.0\.2\.(5[0-9]|60)/24$ ]]; }
eventually 30 leased || fail "eth0 has '$(eth0_ipv4)'"
address=$(eth0_ipv4)
routed() { device ip route | grep -q "default via $peer_addr dev eth0"; }
eventually 30 routed || fail "no default route via the router"
has "$work/udp.txt" "OO (52), length 1: file" || fail "the lease's options were not overloaded into the file field"
ok "lease $address with mask and route, options read from the file field too"
# The leased address is announced, so that hosts that knew its last holder
# reach the device.
announced() { [ "$(count "$work/arp.txt" "Announcement ${address%/24},\|who-has ${address%/24} tell ${address%/24},")" -ge 2 ]; }
eventually 30 announced || fail "the lease was not announced: $(cat "$work/arp.txt")"
ok "lease announced by ARP"

# stored ADDRESS: a lease of that address is remembered, and no address
# is configured. The store writes a burst of settings once, shortly after.
lease_stored() { [ "$(setting ip_set_by)" = 3 ] && [ "$(setting ip_bootp_addr)" = "$1" ]; }
stored() {
  eventually 30 lease_stored "$1" ||
    fail "the lease of $1 is not stored: ip_set_by $(setting ip_set_by), ip_bootp_addr $(setting ip_bootp_addr)"
  [ "$(setting ip_addr)" = 0.0.0.0 ] || fail "ip_addr stored as $(setting ip_addr)"
}
stored "${address%/24}"
dns_stored() { [ "$(setting dns_primary)" = $peer_addr ] && [ "$(param get dns_domain)" = example.test ]; }
eventually 30 dns_stored || fail "dns stored as $(setting dns_primary) $(param get dns_domain)"
[ "$(param get nf_smtp_srv)" = $peer_addr ] || fail "nf_smtp_srv is $(param get nf_smtp_srv)"
[ "$(param get sntp_server)" = timehost.test ] || fail "option 42 replaced a set sntp_server"
ok "the options are in the settings"

# The time server's name resolves through the leased DNS server, once
# (the cache answers the later look-ups); the clock follows the server and
# the local time shows in the configured zone. The machine's clock is the
# server's own, so its time is the reference.
# The first poll waits for the address, each look doubling the last wait,
# so it may come a minute after a slow lease.
eventually 150 has "$work/daemon.log" "ntpd: time" || fail "no time from the server"
line=$(grep -m1 "ntpd: time" "$work/daemon.log")
[[ $line == *" JST from timehost.test" ]] || fail "time line '$line'"
shown=$(TZ=JST-9 date -d "$(awk '{print $3, $4}' <<< "$line")" +%s)
(( ${shown#-} - $(date +%s) < 120 && $(date +%s) - shown < 120 )) || fail "daemon time $line"
[ "$(count "$work/dnsmasq.log" "query\[A\] timehost.test")" = 1 ] || fail "timehost.test was asked for more than once"
ok "the clock follows the server by name, shown in JST"

# T1 renews by unicast; with the server gone, T2 rebinds by broadcast.
lease_ip=${address%/24}
eventually 30 grep -q "$lease_ip.68 > $peer_addr.67" "$work/udp.txt" || fail "no unicast renewal"
eventually 30 has "$work/dnsmasq.log" "DHCPACK(veth0) $lease_ip" || fail "renewal not acknowledged"
ok "renewed by unicast"
stop_dnsmasq
# A broadcast REQUEST that carries the leased address in ciaddr.
rebinds() { grep -A1 "0.0.0.0.68 > 255.255.255.255.67" "$work/udp.txt" | grep -c "Client-IP $lease_ip"; }
# Those sent while the server answered: with no unicast renewal since its
# last reply. (On a loaded host a renewal may rightly go unanswered until
# T2.)
early_rebinds() {
  awk -v client=" $lease_ip.68 > $peer_addr.67:" -v server=" $peer_addr.67 > " -v rebind="Client-IP $lease_ip" '
    index($0, client) { renewing = 1 }
    index($0, server) { renewing = 0 }
    broadcast && index($0, rebind) && !renewing { ++early }
    { broadcast = index($0, " 0.0.0.0.68 > 255.255.255.255.67:") > 0 }
    END { print early + 0 }' "$work/udp.txt"
}
[ "$(early_rebinds)" = 0 ] || fail "a rebind while the server answered"
eventually 30 rebinds > /dev/null || fail "no broadcast rebind"
ok "rebinding by broadcast with the server stopped"

# restarted_on ADDRESS: a restart asks for the remembered lease
# (INIT-REBOOT, option 50) and comes up on it, with no link-local address
# before it and no DNS query from one.
restarted_on() {
  local discovers queries requests linklocal
  discovers=$(count "$work/dnsmasq.log" "DHCPDISCOVER")
  linklocal=$(count "$work/dnsmasq.log" "from 169\.254\.")
  queries=$(count "$work/dnsmasq.log" "query\[A\] timehost.test")
  requests=$(count "$work/udp.txt" "Requested-IP (50), length 4: $1$")
  start_daemon
  eventually 30 has "$work/daemon.log" "by:assigned via DHCP" || fail "no lease after the restart"
  [ "$(count "$work/dnsmasq.log" "DHCPDISCOVER")" = "$discovers" ] || fail "the restart began with DISCOVER"
  eventually 30 more "$work/udp.txt" "Requested-IP (50), length 4: $1$" "$requests" || fail "no REQUEST for $1"
  eventually 30 eth0_is "$1/24" || fail "eth0 has $(eth0_ipv4) after the restart"
  ! has "$work/daemon.log" "ip_setaddr(169\.254\." || fail "a link-local address at the restart"
  eventually 30 more "$work/dnsmasq.log" "query\[A\] timehost.test" "$queries" || fail "no DNS query after the restart"
  [ "$(count "$work/dnsmasq.log" "from 169\.254\.")" = "$linklocal" ] || fail "a DNS query from a link-local address"
}
# A restart asks for the address it had (INIT-REBOOT, option 50) first.
stop_daemon
start_dnsmasq 192.0.2.50,192.0.2.60
restarted_on "$lease_ip"
stored "$lease_ip"
ok "INIT-REBOOT keeps $address"

# A server that does not know the old address NAKs it; the client starts
# over with DISCOVER. An unsynchronised time server is not believed.
stop_daemon
stop_dnsmasq
stop_chronyd
start_chronyd ""
start_dnsmasq 192.0.2.100,192.0.2.110 --dhcp-authoritative
mark=$(wc -l < "$work/udp.txt")
start_daemon
eventually 30 has "$work/dnsmasq.log" "DHCPNAK" || fail "no NAK"
eventually 30 has "$work/daemon.log" "by:assigned via DHCP" || fail "no lease after the NAK"
renumbered() { [[ $(eth0_ipv4) =~ ^192\.0\.2\.1[01][0-9]/24$ ]]; }
eventually 30 renumbered || fail "eth0 has $(eth0_ipv4) after the NAK"
ok "NAK leads to a new lease $(eth0_ipv4)"
# poll_since N: the device's requests to the time server after line N of
# the capture, as "ASKED ASKED_AFTER_ANSWER": the second counts those sent
# once the server had answered the newest request. (A late answer to an
# older request answers none that waits: on a busy host the daemon may
# rightly have asked again by then.)
poll_since() {
  tail -n +$(($1 + 1)) "$work/udp.txt" | awk -v server="$peer_addr.123" '
    / > [0-9.]+: / { kind = "" }
    index($0, "> " server ":") && / Client, / { kind = "ask"; ++asked; if (answered) ++after }
    index($0, " " server " > ") && / Server, / { kind = "answer" }
    kind == "ask" && /^[ \t]*Transmit Timestamp:/ { newest = $3 "" }
    kind == "answer" && /^[ \t]*Originator Timestamp:/ && $3 == newest { answered = 1 }
    END { print asked + 0, after + 0 }'
}
# caught_up: all the device sent so far is in the capture: a datagram the
# peer sends now (to the DHCP server port, where nobody listens) shows in it.
caught_up() {
  local port
  port=$(peer python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.sendto(b"mark", (sys.argv[2], 67))
print(s.getsockname()[1])' "$peer_addr" "$1")
  eventually 60 grep -q "^ *$peer_addr\.$port > " "$work/udp.txt" || fail "the capture does not show what the peer sent"
}
# asked_once_since N WHAT: the device asked the server, and not again once
# it had its answer (WHAT names the server in the failure).
asked_once_since() {
  local asked after
  caught_up "$(eth0_ipv4 | cut -d/ -f1)"
  read -r asked after <<< "$(poll_since "$1")"
  [ "$asked" -ge 1 ] && [ "$after" = 0 ] || fail "$2 was asked $asked times, $after of them after its answer"
}
eventually 150 grep -q "$peer_addr.123 > 192.0.2.1[01][0-9]\.[0-9]*: .*NTPv3, Server" "$work/udp.txt" ||
  fail "the time server never answered"
asked_once_since "$mark" "a server that answered"
has "$work/daemon.log" "ntpd: time" && fail "took the time of an unsynchronised server"
ok "an unsynchronised server is refused, and not asked again in that poll"

# A server that answers with a kiss-o'-death DENY is not asked again.
stop_chronyd
peer python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("'$peer_addr'", 123))
while True:
    d, a = s.recvfrom(512)
    s.sendto(bytes([0xE4, 0]) + bytes(10) + b"DENY" + bytes(8) + d[40:48] + bytes(16), a)' &
pids+=($!)
eventually 60 time_server_up || fail "the DENY server did not start"
stop_daemon
mark=$(wc -l < "$work/udp.txt")
start_daemon
eventually 150 has "$work/daemon.log" "ntpd: timehost.test refuses time service" || fail "no kiss-o'-death seen"
asked_once_since "$mark" "a server that said DENY"
ok "a server that says DENY is asked once"

# A device moved to another network asks at its restart for the address it
# had there (INIT-REBOOT, option 50); isc-dhcp-server, authoritative here,
# NAKs it and the client starts over with DISCOVER. (An address of its own
# subnet that it has no lease for it ignores, as RFC 2131 wants.)
stop_daemon
stop_dnsmasq
old=198.51.100.77
param set ip_bootp_addr $old > /dev/null
asked() { grep -c "Requested-IP (50), length 4: $old$" "$work/udp.txt" || true; }
before=$(asked)
asked_again() { [ "$(asked)" -gt "$before" ]; }
start_dhcpd "range 192.0.2.120 192.0.2.130;"
start_daemon
eventually 30 has "$work/dhcpd.log" "DHCPNAK on $old to $mac" || fail "no NAK from dhcpd: $(cat "$work/dhcpd.log")"
eventually 30 asked_again || fail "the restart's REQUEST did not carry option 50 with $old"
eventually 30 has "$work/dhcpd.log" "DHCPACK on 192.0.2.1[23][0-9] to $mac" || fail "no lease from dhcpd"
nak_line=$(grep -n "DHCPNAK on" "$work/dhcpd.log" | head -n 1 | cut -d: -f1)
grep -n "DHCPDISCOVER from $mac" "$work/dhcpd.log" | awk -F: -v n="$nak_line" '$1 > n {f=1} END {exit !f}' ||
  fail "no DISCOVER after the NAK"
eventually 30 has "$work/daemon.log" "by:assigned via DHCP" || fail "no lease applied after the NAK"
eventually 30 sh -c "ip netns exec $ns ip -o -4 addr show dev eth0 | grep -q ' 192.0.2.1[23][0-9]/24 '" ||
  fail "eth0 has $(eth0_ipv4) after dhcpd's NAK"
ok "isc-dhcp-server NAKs the INIT-REBOOT for $old, DISCOVER gives $(eth0_ipv4)"
stop_daemon
stop_dhcpd

# BOOTP alone: the server's fixed address for the device's MAC.
param set ip_dhcp off > /dev/null
param set ip_bootp on > /dev/null
start_dhcpd "" "host device { hardware ethernet $mac; fixed-address 192.0.2.81; }"
start_daemon
eventually 30 has "$work/daemon.log" "by:assigned via BOOTP" || fail "no BOOTP address from dhcpd"
eventually 30 eth0_is 192.0.2.81/24 || fail "eth0 has $(eth0_ipv4) by BOOTP from dhcpd"
has "$work/dhcpd.log" "BOOTREPLY for 192.0.2.81 to" || fail "dhcpd logged no BOOTP reply: $(cat "$work/dhcpd.log")"
ok "BOOTP from isc-dhcp-server gives its fixed address"
stop_daemon
stop_dhcpd

# The same from dnsmasq.
start_dnsmasq 192.0.2.100,192.0.2.110 --dhcp-host="$mac,192.0.2.80"
start_daemon
eventually 30 has "$work/daemon.log" "by:assigned via BOOTP" || fail "no BOOTP address"
eventually 30 eth0_is 192.0.2.80/24 || fail "eth0 has $(eth0_ipv4) by BOOTP"
has "$work/dnsmasq.log" "BOOTP(veth0) 192.0.2.80" || fail "dnsmasq logged no BOOTP reply"
eventually 30 sh -c "[ \"\$('$build/paramtool' -r '$root' get ip_set_by)\" = 2 ]" || fail "ip_set_by is not 2"
ok "BOOTP gives the fixed address"

# An offered address that another host answers for is declined: ciaddr 0,
# the address in option 50 and the server in option 54; the server then
# has nothing left to offer, and the device never takes it.
stop_daemon
stop_dnsmasq
param set ip_dhcp on > /dev/null
param set ip_bootp off > /dev/null
param set ip_bootp_addr 0.0.0.0 > /dev/null
peer ip addr add 192.0.2.70/24 dev veth0
# The server answers only from the second DISCOVER on: the DECLINE ends an
# attempt some seconds old.
discovers=$(count "$work/udp.txt" "length 1: Discover$")
start_daemon
eventually 30 more "$work/udp.txt" "length 1: Discover$" "$discovers" || fail "no DISCOVER"
start_dnsmasq 192.0.2.70,192.0.2.70
eventually 30 has "$work/dnsmasq.log" "DHCPDECLINE(veth0) 192.0.2.70 $mac" || fail "no DECLINE of 192.0.2.70"
has "$work/daemon.log" "DHCP: 192.0.2.70 is in use, declined" || fail "the daemon did not say it declined"
# The last DECLINE as tcpdump decoded it.
decline() { grep -B6 -A8 "DHCP-Message (53), length 1: Decline" "$work/udp.txt" | tail -n 15 || true; }
declined() { [[ $(decline) == *"Requested-IP (50), length 4: 192.0.2.70"* && $(decline) == *"Server-ID (54), length 4: $peer_addr"* ]]; }
eventually 30 declined || fail "DECLINE options: $(decline)"
decline=$(decline)
[[ $decline != *"Client-IP"* && $decline != *"Hostname"* ]] || fail "DECLINE with a ciaddr or a host name: $decline"
# secs is 0 in a DECLINE, however old the attempt (tcpdump shows secs
# when it is not 0).
[[ $decline != *", secs "* ]] || fail "DECLINE with secs: $decline"
# The next DISCOVER waits ten seconds, so a server that offers the same
# address again does not loop with the device every two seconds. Timed by
# the capture's packet times: a loaded dnsmasq may log the DECLINE late.
# decline_to_discover: seconds from the first DECLINE to the next DISCOVER.
decline_to_discover() {
  awk '/^[0-9][0-9]:[0-9][0-9]:[0-9.]+ IP / { split($1, t, ":"); at = t[1] * 3600 + t[2] * 60 + t[3] }
    /DHCP-Message \(53\), length 1: Decline/ && !declined { declined = at }
    declined && /DHCP-Message \(53\), length 1: Discover/ { printf "%d\n", at - declined; exit }' "$work/udp.txt"
}
discovers_again() { [ -n "$(decline_to_discover)" ]; }
eventually 60 discovers_again || fail "no DISCOVER after the DECLINE"
(( $(decline_to_discover) >= 9 )) || fail "DISCOVER $(decline_to_discover) s after the DECLINE"
# By then the DECLINE is long done with.
[[ $(eth0_ipv4) != 192.0.2.70/* ]] || fail "the device took the declined address"
ok "an address in use is declined with options 50 and 54 and not taken; DISCOVER only ten seconds later"

# So is the remembered address that a restart asks for again (INIT-REBOOT)
# and the server grants while another host holds it.
stop_daemon
stop_dnsmasq
param set ip_bootp_addr 192.0.2.70 > /dev/null
acks=$(count "$work/dnsmasq.log" "DHCPACK(veth0) 192.0.2.70 $mac")
declines=$(count "$work/dnsmasq.log" "DHCPDECLINE(veth0) 192.0.2.70 $mac")
start_dnsmasq 192.0.2.70,192.0.2.70 --dhcp-authoritative
start_daemon
eventually 30 more "$work/dnsmasq.log" "DHCPACK(veth0) 192.0.2.70 $mac" "$acks" || fail "the restart was not granted 192.0.2.70"
eventually 30 more "$work/dnsmasq.log" "DHCPDECLINE(veth0) 192.0.2.70 $mac" "$declines" ||
  fail "no DECLINE of the held address"
! has "$work/daemon.log" "ip_setaddr(192\.000\.002\.070)" || fail "the device took the held address"
# It is forgotten: the next start does not ask for it again.
forgotten() { [ "$(setting ip_bootp_addr)" = 0.0.0.0 ]; }
eventually 30 forgotten || fail "the declined address is still remembered: $(setting ip_bootp_addr)"
ok "a remembered address that another host holds is declined after INIT-REBOOT, and forgotten"

# A renewal that the server NAKs loses the lease: the device falls back to
# a probed link-local address, then takes the server's new offer.
stop_dnsmasq
peer ip addr del 192.0.2.70/24 dev veth0
start_dnsmasq 192.0.2.90,192.0.2.90
eventually 30 has "$work/daemon.log" "DHCP: lease of 192.0.2.90" || fail "no lease of 192.0.2.90"
stop_dnsmasq
start_dnsmasq 192.0.2.91,192.0.2.91 --dhcp-authoritative
eventually 30 has "$work/daemon.log" "DHCP: lease of 192.0.2.91" || fail "no new lease after the NAK"
sed -n '/lease of 192.0.2.90 lost/,/lease of 192.0.2.91/p' "$work/daemon.log" |
  grep -q "^ZeroConf: 169\.254\.[0-9.]* taken" ||
  fail "no link-local address between the lost lease and the new one: $(cat "$work/daemon.log")"
has "$work/dnsmasq.log" "DHCPNAK(veth0) 192.0.2.90" || fail "dnsmasq did not NAK the renewal"
eventually 30 eth0_is 192.0.2.91/24 || fail "eth0 has $(eth0_ipv4) after the new lease"
ok "a NAKed renewal falls back to a link-local address until the next lease"

# The link-local address of that time was not stored; a restart asks for
# the new lease and comes up on it.
stop_daemon
stored 192.0.2.91
restarted_on 192.0.2.91
ok "after the link-local fallback a restart comes up on 192.0.2.91"

# A lease passed on by a relay (dnsmasq in the peer namespace, the router)
# from a server on another network (dnsmasq in a namespace of its own):
# the device renews by unicast to the server, through the router. It
# starts on the address the server keeps for it, configured, so the
# renewal goes out on the socket the client opened at its start.
stop_daemon
stop_dnsmasq
srv_addr=198.51.100.2
srv() { ip netns exec "$ns-srv" "$@"; }
server_net_down() {
  local p
  p=$(ip netns pids "$ns-srv" 2>/dev/null) && [ -n "$p" ] && kill -KILL $p
  ip netns del "$ns-srv" 2>/dev/null || true
}
trap 'server_net_down; cleanup' EXIT
ip netns add "$ns-srv"
ip link add vrelay netns "$ns-peer" type veth peer name vsrv netns "$ns-srv"
peer ip addr add 198.51.100.1/24 dev vrelay
peer ip link set vrelay up
peer sysctl -qw net.ipv4.ip_forward=1
srv ip link set lo up
srv ip addr add $srv_addr/24 dev vsrv
srv ip link set vsrv up
srv ip route add default via 198.51.100.1
srv tcpdump -i vsrv -n -l -U udp port 67 > "$work/srv.txt" 2> "$work/srv_tcpdump.log" &
pids+=($!)
eventually 30 has "$work/srv_tcpdump.log" listening || fail "tcpdump did not start on the server's network"
srv dnsmasq -k --conf-file=/dev/null --interface=vsrv --bind-interfaces --port=0 --no-ping \
  --dhcp-leasefile="$work/srv.leases" --pid-file="$work/srv.pid" \
  --dhcp-range=192.0.2.80,192.0.2.89,255.255.255.0,2m --dhcp-host="$mac,192.0.2.80" \
  --dhcp-option=option:router,$peer_addr --dhcp-option=option:T1,4 --dhcp-option=option:T2,6 \
  --log-dhcp --log-facility="$work/srv.log" &
pids+=($!)
peer dnsmasq -k --conf-file=/dev/null --interface=veth0 --interface=vrelay --port=0 --pid-file="$work/relay.pid" \
  --dhcp-relay=$peer_addr,$srv_addr --log-dhcp --log-facility="$work/relay.log" &
pids+=($!)
eventually 30 has "$work/srv.log" "DHCP, IP range" || fail "the server did not start"
eventually 30 has "$work/relay.log" "started" || fail "the relay did not start"
param set ip_addr 192.0.2.80 > /dev/null
param set ip_mask 255.255.255.0 > /dev/null
param set ip_bootp_addr 0.0.0.0 > /dev/null
start_daemon
eventually 30 has "$work/srv.log" "DHCPACK(vsrv) 192.0.2.80 $mac" || fail "no lease through the relay"
eventually 30 has "$work/srv.txt" "192.0.2.80.68 > $srv_addr.67" || fail "no unicast renewal reached the server"
eventually 30 more "$work/srv.log" "DHCPACK(vsrv) 192.0.2.80 $mac" 1 || fail "the renewal was not acknowledged"
ok "a lease from a server behind a relay is renewed by unicast through the router"

echo "system test addr: all passed"
