#!/usr/bin/env bash
# The address and name services against real servers in the peer
# namespace: dnsmasq as DHCP and DNS server, chronyd (and an unsynchronised
# one) as time server. The daemon gets its address, mask, route and
# service settings by DHCP, renews, rebinds, restarts with INIT-REBOOT,
# takes a NAK, resolves names for its settings and sets its own clock,
# never the machine's.
# usage: tests/system/test_addr.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the network namespace test bed needs root"
  exit 0
fi
for tool in dnsmasq chronyd; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
top=$(cd "$(dirname "$0")/../.." && pwd)
ns=psad$$
peer_addr=192.0.2.1
work=$(mktemp -d)
root="$work/root"
. "$top/tests/system/lib.sh"
ok() { echo "ok: $*"; }
fail() { rm -rf /tmp/addr-debug; cp -r "$work" /tmp/addr-debug; echo "FAIL: $*"; tail -n 40 "$work/daemon.log"; exit 1; }
param() { "$build/paramtool" -r "$root" "$@"; }
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }
eth0_ipv4() { device ip -o -4 addr show dev eth0 | awk '{print $4}'; }

start_daemon() {
  PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
}
stop_daemon() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}
# dnsmasq in the peer namespace: DHCP on 192.0.2.50-60 with short T1 and T2,
# DNS for the test names only. Extra options follow.
dnsmasq_pid=
start_dnsmasq() {
  peer dnsmasq -k --conf-file=/dev/null --interface=veth0 --bind-interfaces --no-resolv --no-hosts \
    --no-ping --dhcp-leasefile="$work/leases" --pid-file="$work/dnsmasq.pid" \
    --dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,2m \
    --dhcp-option=option:router,$peer_addr --dhcp-option=option:dns-server,$peer_addr \
    --dhcp-option=option:domain-name,example.test --dhcp-option=option:ntp-server,$peer_addr \
    --dhcp-option=69,$peer_addr --dhcp-option=option:T1,4 --dhcp-option=option:T2,6 \
    --address=/timehost.test/$peer_addr --address=/printhost.test/192.0.2.77 \
    --cname=alias.test,printhost.test \
    --log-queries --log-dhcp --log-facility="$work/dnsmasq.log" "$@" &
  dnsmasq_pid=$!
  pids+=($dnsmasq_pid)
  eventually 5 has "$work/dnsmasq.log" "DHCP, IP range" || fail "dnsmasq did not start"
}
stop_dnsmasq() {
  kill "$dnsmasq_pid"
  wait "$dnsmasq_pid" 2>/dev/null || true
}

"$top/sim/devroot.sh" "$root" usb --fresh > /dev/null
param set ip_bootp off > /dev/null
param set sntp_server "" > /dev/null
param set time_zone "JST" > /dev/null
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none --peer-addr "$peer_addr/24"
peer tcpdump -i veth0 -n -l -U -vv udp port 67 > "$work/dhcp.txt" 2> /dev/null &
pids+=($!)
start_dnsmasq

# A lease: address, mask and route on eth0, the options in the settings.
start_daemon
eventually 15 has "$work/daemon.log" "by:assigned via DHCP" || fail "no DHCP lease"
address=$(eth0_ipv4)
case $address in 192.0.2.5[0-9]/24|192.0.2.60/24) ;; *) fail "eth0 has '$address'" ;; esac
device ip route | grep -q "default via $peer_addr dev eth0" || fail "no default route via the router"
ok "lease $address with mask and route"
