#!/usr/bin/env bash
# The daemon's addresses, ARP, link monitor and allowed-hosts filter, as a
# user sees them: the real printserverd in its namespace with settings made
# by paramtool, driven from a peer namespace with ip, arping, ping, nc,
# tcpdump and iptables-legacy.
# usage: tests/system/test_addresses.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psa "${1:-}"
dev=192.0.2.10
peer_addr=192.0.2.1
other=192.0.2.2
dev6=2001:db8::10
peer6=2001:db8::1
mac=$(sed -n 's/^ethaddr0=//p' "$top/sim/profiles/usb.product_params")
root="$work/root"
# A restart request (SIGINT) runs the shutdown, which flushes the rules.
daemon_stop_signal=INT
ok() { echo "ok: $*"; }
param() { "$build/paramtool" -r "$root" "$@"; }
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }
eth0_has() { grep -q " $1 " <<< "$(device ip -o addr show dev eth0)"; }
eth0_ipv4() { device ip -o -4 addr show dev eth0 | awk '{print $4}'; }
# background COMMAND...: keep a helper process running until the end.
background() { "$@" > /dev/null 2>&1 & pids+=($!); }

start_daemon() {
  PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" "$@" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
  eventually 30 has "$work/daemon.log" "Active Interface eth0" || fail "no bring-up"
}
# A restart request (SIGINT) runs the shutdown; the daemon ends with 1.
stop_daemon() {
  kill -INT "$daemon_pid"
  local status=0
  wait "$daemon_pid" || status=$?
  daemon_pid=
  [ "$status" = 1 ] || fail "daemon ended with $status, not 1"
}
# connects FROM ADDRESS PORT [nc options]: a TCP connection from the peer.
connects() { peer nc -z -w 2 -s "$1" "${@:4}" "$2" "$3"; }

test_root "$root"
param set ip_addr "$dev"
param set ip_mask 255.255.255.0
param set ip_gate "$peer_addr"
param set ipv6_addr "$dev6"
param set ip1_sender "$peer_addr"
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none --peer-addr "$peer_addr/24"
peer ip addr add "$other/24" dev veth0
peer ip addr add "$peer6/64" dev veth0 nodad
peer tcpdump -i veth0 -n -l -U arp > "$work/arp.txt" 2> "$work/tcpdump.log" &
pids+=($!)
eventually 30 has "$work/tcpdump.log" listening || fail "tcpdump did not start"

# Static settings from the parameters.
start_daemon
eventually 30 eth0_has "$dev/24" || fail "eth0 has no $dev/24: $(eth0_ipv4)"
default_route() { grep -q "^default via $peer_addr dev eth0" <<< "$(device ip route)"; }
eventually 30 default_route || fail "no default route: $(device ip route)"
eventually 30 eth0_has "$dev6/64" || fail "no IPv6 address $dev6/64"
ok "static address, mask, default route and IPv6 address from the parameters"

announced() { [ "$(count "$work/arp.txt" "Announcement $dev\|who-has $dev tell $dev")" -ge 3 ]; }
eventually 30 announced || fail "announcements seen: $(cat "$work/arp.txt")"
ok "three ARP announcements"
grep -qi "$mac" <<< "$(peer arping -c 1 -w 30 -I veth0 "$dev")" || fail "no ARP reply from $mac"
peer ping -c 1 -W 30 "$dev" > /dev/null || fail "no ping reply"
ok "ARP request and ping answered"
# Another host claiming the address is answered with an announcement, and
# the address is kept. (tcpdump shows the claim's broadcast target hardware
# address, the device's announcement without it.)
announcements() { count "$work/arp.txt" "Announcement $dev,\|who-has $dev tell $dev,"; }
before=$(announcements)
peer sysctl -qw net.ipv4.ip_nonlocal_bind=1
peer arping -U -c 1 -I veth0 -s "$dev" "$dev" > /dev/null
answered() { [ "$(announcements)" -gt "$before" ]; }
eventually 10 answered || fail "a claim of $dev went unanswered: $(tail -n 3 "$work/arp.txt")"
eth0_has "$dev/24" || fail "the claim took the address: $(eth0_ipv4)"
ok "a claim of the address is answered with an announcement"

# Allowed hosts: only the peer's first address may open TCP connections.
rules=$(device iptables-legacy -S INPUT)
grep -q -- "-A INPUT -s $peer_addr/32 -j ACCEPT" <<< "$rules" || fail "no ACCEPT rule: $rules"
grep -q -- "-A INPUT -p tcp -m tcp --tcp-flags FIN,SYN,RST,ACK SYN -j DROP" <<< "$rules" || fail "no DROP rule: $rules"
grep -q -- "--tcp-flags FIN,SYN,RST,ACK SYN -j DROP" <<< "$(device ip6tables-legacy -S INPUT)" || fail "no IPv6 DROP rule"
background device nc -l -k 7001
background device nc -6 -l -k 7002
background peer nc -l -k "$peer_addr" 7003
peer_listening() { peer ss -ltn | grep -q ":$1 "; }
{ eventually 30 listening 7001 && eventually 30 listening 7002 && eventually 30 peer_listening 7003; } ||
  fail "the test's own listeners did not start"
connects "$peer_addr" "$dev" 7001 || fail "the allowed host cannot connect"
connects "$other" "$dev" 7001 && fail "a host outside the list connected"
settled() { [ -z "$(device ip -6 addr show dev eth0 tentative)" ]; }
eventually 30 settled || fail "IPv6 address still tentative"
connects "$peer6" "$dev6" 7002 -6 && fail "a native IPv6 host connected"
device nc -z -w 2 "$peer_addr" 7003 || fail "the device's own outgoing connection was cut"
ok "allowed host connects, others and IPv6 hosts do not, outgoing connections work"

# The link monitor sees the peer's link go down and up.
peer ip link set veth0 down
eventually 30 has "$work/daemon.log" "msg_handler: RTM_NEWLINK: Link NOT-RUNNING eth0 Up" || fail "link down not seen"
peer ip link set veth0 up
eventually 30 has "$work/daemon.log" "msg_handler: RTM_NEWLINK: Link RUNNING eth0 Up" || fail "link up not seen"
peer ip addr add "$peer6/64" dev veth0 nodad  # IPv6 addresses go with the link
ok "NetPlugger sees the link go down and up"

stop_daemon
[ "$(device iptables-legacy -S INPUT)" = "-P INPUT ACCEPT" ] || fail "IPv4 rules left: $(device iptables-legacy -S INPUT)"
[ "$(device ip6tables-legacy -S INPUT)" = "-P INPUT ACCEPT" ] || fail "IPv6 rules left"
grep -q "[<,]UP[,>]" <<< "$(device ip link show eth0)" && fail "eth0 still up after shutdown"
device ip link set eth0 up
device ip addr add "$dev6/64" dev eth0 nodad
eventually 30 connects "$other" "$dev" 7001 || fail "without rules the other host cannot connect either"
eventually 30 connects "$peer6" "$dev6" 7002 -6 || fail "without rules the IPv6 host cannot connect either"
ok "shutdown empties both chains and takes eth0 down"

# -I sets and stores the address.
start_daemon -I 192.0.2.20
eventually 30 eth0_has "192.0.2.20/24" || fail "-I address not on eth0: $(eth0_ipv4)"
has "$work/daemon.log" "ip_setaddr(192.000.002.020) by:assigned via printer panel store:1" || fail "-I not reported"
stop_daemon
[ "$(param get ip_addr)" = "192.000.002.020" ] || fail "-I address not stored: $(param get ip_addr)"
ok "-I sets and stores the address"

# Without an address: a link-local one; two conflicts in a row replace it.
param set ip_addr 0.0.0.0
start_daemon
eventually 30 grep -q "^ZeroConf: 169\.254\.[0-9.]* taken" "$work/daemon.log" || fail "no link-local address"
first=$(eth0_ipv4)
case "$first" in 169.254.*/16) ;; *) fail "not link-local: $first" ;; esac
ll=${first%/16}
peer sysctl -qw net.ipv4.ip_nonlocal_bind=1
conflict() { peer arping -U -c 1 -I veth0 -s "$ll" "$ll" > /dev/null; }
conflict
sleep 1
[ "$(eth0_ipv4)" = "$first" ] || fail "one conflict changed the address"
conflict
changed() { local now; now=$(eth0_ipv4); [ "$now" != "$first" ] && [[ "$now" == 169.254.* ]]; }
eventually 30 changed || fail "two conflicts kept $first"
stop_daemon
# Chosen anew at every start, never stored as the configured address.
[ "$(param get ip_addr)" = "000.000.000.000" ] || fail "ip_addr stored as $(param get ip_addr)"
ok "link-local address $first, not stored; two conflicts give $(eth0_ipv4)"

echo "system test addresses: all passed"
