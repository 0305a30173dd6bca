#!/usr/bin/env bash
# The resolver against real servers in the peer namespace: dnsmasq as the
# primary with a host and a CNAME record and NXDOMAIN for every other test
# name, and a small Python server as the secondary that answers the rest,
# some of them broken on purpose. The names stand in the allowed-hosts
# rows, which the daemon resolves at start; the rules it installs and the
# "DNS Cache" page show what it made of each answer (the IPv6 rules what
# it made of the AAAA answers, which are not cached).
# usage: tests/system/test_dns.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psdn "${1:-}" dnsmasq curl iptables-legacy ip6tables-legacy
dev=192.0.2.10
primary=192.0.2.1
secondary=192.0.2.2
root="$work/root"
ok() { echo "ok: $*"; }
param() { "$build/paramtool" -r "$root" "$@" > /dev/null || fail "paramtool $*"; }
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }
alive() { kill -0 "$daemon_pid" 2> /dev/null; }
rules() { device iptables-legacy -S INPUT; }
cache_page() { peer curl -s -m 30 "http://$dev/info/dns.html"; }

test_root "$root"
param set ip_addr $dev
param set ip_mask 255.255.255.0
param set dns_primary $primary
param set dns_secondary $secondary
names=(host.test alias.test zero.test huge.test badid.test loop.test pastend.test trunc.test)
for i in "${!names[@]}"; do param set "ip$((i + 1))_sender" "${names[$i]}"; done
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none --peer-addr "$primary/24"
peer ip addr add "$secondary/24" dev veth0
peer dnsmasq -k --conf-file=/dev/null --listen-address=$primary --bind-interfaces --no-resolv \
  --no-hosts --port=53 --local=/test/ --host-record=host.test,$primary,2001:db8::1 --cname=alias.test,host.test \
  --log-queries --log-facility="$work/dnsmasq.log" &
pids+=($!)
peer /usr/bin/python3 "$top/tests/system/dns_peer.py" $secondary "$work/peer.log" &
pids+=($!)
eventually 30 has "$work/dnsmasq.log" "started" || fail "dnsmasq did not start"
eventually 30 has "$work/peer.log" listening || fail "the Python server did not start"

PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!

# A host record and a CNAME to it: both rows name the peer (one rule).
allowed() { rules | grep -q -- "-A INPUT -s $1/32 -j ACCEPT"; }
eventually 30 allowed $primary || fail "host.test gave no rule: $(rules)"
row() { grep -o "<TD>$1 *<TD>[0-9.]*<TD>[0-9]*" <<< "$page" | sed 's/<TD>/ /g; s/  */ /g'; }
# cached NAME ADDRESS: the cache page lists the name with that address.
cached() { page=$(cache_page) && [[ $(row "$1") == " $1 $2 "* ]]; }
for name in host.test alias.test; do
  eventually 30 cached $name 192.000.002.001 || fail "$name row '$(row $name)'"
  has "$work/peer.log" "query $name" && fail "the secondary was asked for $name, which the primary knows"
done
has "$work/dnsmasq.log" "query\[A\] alias.test" || fail "alias.test was not asked of dnsmasq"
# Their IPv6 address as well (AAAA): one IPv6 rule for each row.
rules6() { device ip6tables-legacy -S INPUT; }
both6() { [ "$(rules6 | grep -c -- "-A INPUT -s 2001:db8::1/128 -j ACCEPT")" = 2 ]; }
eventually 30 both6 || fail "host.test and alias.test gave no two IPv6 rules: $(rules6)"
has "$work/dnsmasq.log" "query\[AAAA\] alias.test" || fail "alias.test's AAAA was not asked of dnsmasq"
ok "a host record and a CNAME to it resolve through the primary, to their IPv4 and IPv6 addresses"

# NXDOMAIN on the primary moves to the secondary; TTLs of 0 and 2^32-1.
eventually 30 allowed 192.0.2.33 || fail "zero.test not resolved by the secondary: $(rules)"
allowed 192.0.2.34 || fail "huge.test not resolved: $(rules)"
for name in zero.test huge.test; do
  has "$work/dnsmasq.log" "config $name is NXDOMAIN" || fail "dnsmasq did not refuse $name"
  has "$work/peer.log" "query $name" || fail "$name never reached the secondary"
done
ok "NXDOMAIN on the primary moves to the secondary"

# Broken answers give no address, and the daemon lives on.
for name in badid.test loop.test pastend.test trunc.test; do
  eventually 30 has "$work/peer.log" "query $name" || fail "$name never reached the secondary"
done
sleep 1.5  # the one second the resolver waits for each answer
alive || fail "the daemon died"
for address in 192.0.2.35 192.0.2.36 192.0.2.37 192.0.2.38; do
  allowed $address && fail "a broken answer gave $address: $(rules)"
done
ok "a wrong id, a pointer loop, a pointer past the end and a cut record give no address"

# The cache: a TTL of 0 is no longer valid, a huge TTL is capped at a week.
page=$(cache_page) || fail "no DNS cache page"
[ "$(row zero.test)" = " zero.test 192.000.002.033 0" ] || fail "zero.test row '$(row zero.test)'"
ttl=$(row huge.test | awk '{print $3}')
[ -n "$ttl" ] && [ "$ttl" -gt 600000 ] && [ "$ttl" -le 604800 ] || fail "huge.test row '$(row huge.test)'"
for name in badid.test loop.test pastend.test trunc.test; do
  grep -q "$name" <<< "$page" && fail "$name is in the cache"
done
ok "the cache page shows a TTL of 0 as expired and caps a huge one at a week"

# A second start with other names. Datagrams that answer another id or
# question, or come from another port, do not end the wait for the
# answer; a CNAME chain gives the address of the name it ends at, and not
# that of a name it does not lead to.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
names=(host.test forged.test chain.test gap.test cut.test cutdrop.test "" "")
for i in "${!names[@]}"; do param set "ip$((i + 1))_sender" "${names[$i]}"; done
PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 30 allowed 192.0.2.40 || fail "forged.test gave no rule after forged datagrams: $(rules)"
for address in 192.0.2.39 192.0.2.41; do
  allowed $address && fail "a forged datagram gave $address: $(rules)"
done
ok "forged datagrams ahead of the answer are passed over"
eventually 30 allowed 192.0.2.43 || fail "chain.test gave no rule: $(rules)"
eventually 30 has "$work/peer.log" "query gap.test" || fail "gap.test never reached the secondary"
sleep 1.5  # the one second the resolver waits for each answer
allowed 192.0.2.42 && fail "gap.test took another name's address: $(rules)"
page=$(cache_page) || fail "no DNS cache page"
grep -q "gap.test" <<< "$page" && fail "gap.test is in the cache"
ok "a CNAME chain leads to its end's address, and only to it"

# An answer cut to fit a datagram (TC) is asked again over TCP, and its
# own records are never taken: a part of the answer is no answer.
eventually 30 allowed 192.0.2.45 || fail "cut.test gave no rule after TCP: $(rules)"
has "$work/peer.log" "tcp query cut.test" || fail "cut.test was not asked over TCP"
eventually 30 has "$work/peer.log" "tcp query cutdrop.test" || fail "cutdrop.test was not asked over TCP"
sleep 1.5  # the one second the resolver waits for the TCP answer
for address in 192.0.2.44 192.0.2.46; do
  allowed $address && fail "a cut answer's record gave $address: $(rules)"
done
page=$(cache_page) || fail "no DNS cache page"
[[ $(row cut.test) == " cut.test 192.000.002.045 "* ]] || fail "cut.test row '$(row cut.test)'"
grep -q "cutdrop.test" <<< "$page" && fail "cutdrop.test is in the cache"
ok "a cut answer is asked again over TCP; without a TCP answer the name stays unresolved"

echo "system test dns: all passed"
