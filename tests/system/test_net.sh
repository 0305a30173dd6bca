#!/usr/bin/env bash
# The network core in its namespace, driven with nc and tcpdump from a peer
# namespace: the listening ports appear, the connection limits hold (the
# ninth client of a service of eight and the second of a raw port wait until
# one ends), a closed peer reads as -3 and an idle one as -2, and no frame
# above 1514 bytes leaves the device.
# usage: tests/system/test_net.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psn "${1:-}"
dev=192.0.2.10

# client NAME PORT: a client that stays connected until killed (its stdin
# is a FIFO held open here, on descriptor client_fd); output in $work/NAME,
# pid in client_pid.
client() {
  local name=$1 port=$2 fd
  mkfifo "$work/$name.in"
  ip netns exec "$ns-peer" nc -n "$dev" "$port" < "$work/$name.in" > "$work/$name" &
  client_pid=$!
  pids+=("$client_pid")
  exec {fd}>"$work/$name.in"
  client_fd=$fd
}

root="$work/root"
test_root "$root"
"$build/paramtool" -r "$root" set ip_addr "$dev"
"$build/paramtool" -r "$root" set ip_mask 255.255.255.0
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
PLATFORM_ROOT=$root ip netns exec "$ns" "$build/tests/net_testd" > "$work/daemon.log" 2>&1 &
pids+=($!)

eventually 30 listening 7000 || fail "port 7000 not listening"
eventually 30 listening 9100 || fail "port 9100 not listening"
echo "ok: listening ports 7000 and 9100"

echo_clients=()
for i in 1 2 3 4 5 6 7 8; do
  client "e$i" 7000
  echo_clients+=("$client_pid")
done
for i in 1 2 3 4 5 6 7 8; do eventually 30 has "$work/e$i" ready || fail "client $i not served"; done
client e9 7000
sleep 1.5
has "$work/e9" ready && fail "ninth client served while eight are connected"
kill "${echo_clients[0]}"
eventually 30 has "$work/e9" ready || fail "ninth client not served after one ended"
kill "${echo_clients[@]:1}" "$client_pid"
echo "ok: eight connections, the ninth waits until one ends"

# The first raw client keeps sending, so it is still connected (not timed
# out as idle) when it is killed, however slow the machine.
client r1 9100
r1=$client_pid
(while :; do echo busy; sleep 0.5; done) >&"$client_fd" 2>/dev/null &
pids+=($!)
eventually 30 has "$work/r1" ready || fail "raw client not served"
client r2 9100
sleep 1.5
has "$work/r2" ready && fail "second raw client served while the first is connected"
kill "$r1"
eventually 30 has "$work/daemon.log" "raw: receive -3" || fail "closed peer did not read as -3"
eventually 30 has "$work/r2" ready || fail "second raw client not served after the first ended"
echo "ok: the raw port serves one at a time; a closed peer reads -3"
eventually 60 has "$work/daemon.log" "raw: receive -2" || fail "idle peer did not time out with -2"
echo "ok: an idle peer times out with -2"

ip netns exec "$ns-peer" tcpdump -i veth0 -n -U --immediate-mode -w "$work/frames.pcap" 'ether proto 0x88b5' 2> "$work/tcpdump.log" &
pids+=($!)
tcpdump_pid=$!
eventually 30 has "$work/tcpdump.log" listening || fail "tcpdump did not start"
printf 'FRAME 1514\nFRAME 1515\nFRAME 60\nQUIT\n' > "$work/frames.in"
peer timeout 60 nc -n "$dev" 7000 < "$work/frames.in" > "$work/frames.out" || true
[ "$(grep -c sent "$work/frames.out")" -eq 3 ] || fail "frames not completed: $(cat "$work/frames.out")"
captured_two() { [ "$(tcpdump -r "$work/frames.pcap" -n 2>/dev/null | wc -l)" -ge 2 ]; }
eventually 30 captured_two || true
kill -INT "$tcpdump_pid"
wait "$tcpdump_pid" 2>/dev/null || true
lengths=$(tcpdump -r "$work/frames.pcap" -n -e 2>/dev/null | sed -n 's/.*, length \([0-9]*\):.*/\1/p' | sort -n | tr '\n' ' ')
[ "$lengths" = "60 1514 " ] || fail "frames on the wire: '$lengths' (want 60 and 1514 only)"
echo "ok: a 1514-byte frame is sent, a 1515-byte one never"
echo "system test net: all passed"
