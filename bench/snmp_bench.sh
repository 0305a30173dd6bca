#!/usr/bin/env bash
# The SNMP agent against Debian's snmpd, like with like, run by hand as root
# (not by CI) on a Release build:
#   - SNMPv1 GET requests per second of sysUpTime.0 (GET_OID) with WINDOW
#     (16) requests in flight from one client process (bench/snmp_client.py),
#     for GET_SECONDS (5) in each of ROUNDS (3) rounds;
#   - the time of a full `snmpwalk -v1` of the MIB-II subtree (1.3.6.1.2.1)
#     of each, in ROUNDS rounds, with the number of objects walked (snmpd
#     serves more of MIB-II, so the time per object is printed too). A
#     walk's time includes starting the tool in the namespace (~0.1 s);
#     the time of one `snmpget` the same way is taken off as that start.
#     The same walk from bench/snmp_client.py (GETNEXT, one at a time, for
#     GET_SECONDS) gives the time per object without any start.
# Each agent runs pinned to the same core (SERVER_CPU) in a network
# namespace of its own, with its client in the peer namespace; nothing
# leaves the machine. Rounds alternate between the agents, so a busy spell
# of the machine falls on both; read the ratios.
# usage: bench/snmp_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" snmpd snmpwalk snmpget
server_cpu=${SERVER_CPU:-1}
client_cpu=${CLIENT_CPU:-2}
get_seconds=${GET_SECONDS:-5}
rounds=${ROUNDS:-3}
window=${WINDOW:-16}
get_oid=${GET_OID:-.1.3.6.1.2.1.1.3.0}

ours=psnb$$
theirs=psnq$$
client=$top/bench/snmp_client.py

answers() { ip netns exec "$1-peer" snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" "$get_oid" > /dev/null 2>&1; }
up_wait() { for _ in $(seq 100); do answers "$1" && return 0; sleep 0.2; done; echo "$1: no agent answers" >&2; exit 1; }

bench_device_root
bench_daemon "$ours"

# snmpd with Debian's own MIB modules, read-only community public.
bench_netns "$theirs"
printf 'rocommunity public\n' > "$work/snmpd.conf"
ip netns exec "$theirs" taskset -c "$server_cpu" snmpd -f -Lo -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" "udp:$dev:161" > "$work/snmpd.log" 2>&1 &
pids+=($!)
up_wait "$ours"
up_wait "$theirs"

# get NS: GET requests per second from one client.
get() {
  ip netns exec "$1-peer" taskset -c "$client_cpu" python3 "$client" "$dev" public "$get_oid" "$get_seconds" "$window"
}
# walk NS: seconds of ROUNDS walks of MIB-II and of ROUNDS snmpgets (the
# start of the tool), alternating, all timed inside the peer namespace;
# and the objects of one walk.
walk() {
  ip netns exec "$1-peer" taskset -c "$client_cpu" bash -c '
    t() { date +%s%N; }
    walks=0 gets=0
    for _ in $(seq '"$rounds"'); do
      a=$(t); n=$(snmpwalk -v1 -On -m "" -t 2 -r 1 -c public '"$dev"' .1.3.6.1.2.1 | wc -l); b=$(t)
      snmpget -v1 -On -m "" -t 2 -r 1 -c public '"$dev $get_oid"' > /dev/null; c=$(t)
      walks=$((walks + b - a)) gets=$((gets + c - b))
    done
    echo "$walks $gets $n"'
}

echo "GET $get_oid: $window in flight, $get_seconds s, $rounds rounds"
ours_rate=0 theirs_rate=0 ours_lost=0 theirs_lost=0
for _ in $(seq "$rounds"); do
  read -r r l < <(get "$ours")
  ours_rate=$(calc "$ours_rate + $r"); ours_lost=$((ours_lost + l))
  read -r r l < <(get "$theirs")
  theirs_rate=$(calc "$theirs_rate + $r"); theirs_lost=$((theirs_lost + l))
done
ours_rate=$(calc "$ours_rate / $rounds")
theirs_rate=$(calc "$theirs_rate / $rounds")
printf 'agent:  %9.0f GET/s  (%d unanswered)\n' "$ours_rate" "$ours_lost"
printf 'snmpd:  %9.0f GET/s  (%d unanswered)\n' "$theirs_rate" "$theirs_lost"
printf 'ratio (agent / snmpd): %.2f\n' "$(calc "$ours_rate / $theirs_rate")"

echo "walk of 1.3.6.1.2.1: $rounds rounds, less the start of the tool"
# Net of the start, and never below a millisecond.
net() { local t; t=$(calc "($1 - $2) / $rounds / 1e9"); calc "($t > 0.001 ? $t : 0.001)"; }
read -r w g ours_n < <(walk "$ours")
ours_s=$(net "$w" "$g")
read -r w g theirs_n < <(walk "$theirs")
theirs_s=$(net "$w" "$g")
printf 'agent:  %7.3f s for %5d objects  (%6.1f us each)\n' "$ours_s" "$ours_n" "$(calc "1e6 * $ours_s / $ours_n")"
printf 'snmpd:  %7.3f s for %5d objects  (%6.1f us each)\n' "$theirs_s" "$theirs_n" "$(calc "1e6 * $theirs_s / $theirs_n")"
printf 'ratio (agent / snmpd): walk time %.2f, time per object %.2f\n' "$(calc "$ours_s / $theirs_s")" \
  "$(calc "($ours_s / $ours_n) / ($theirs_s / $theirs_n)")"

echo "GETNEXT walk of 1.3.6.1.2.1 from our client, $get_seconds s"
client_walk() {
  ip netns exec "$1-peer" taskset -c "$client_cpu" python3 "$client" "$dev" public .1.3.6.1.2.1 "$get_seconds" walk
}
read -r ours_w ours_wn < <(client_walk "$ours")
read -r theirs_w theirs_wn < <(client_walk "$theirs")
ours_us=$(calc "1e6 / ($ours_w * $ours_wn)")
theirs_us=$(calc "1e6 / ($theirs_w * $theirs_wn)")
printf 'agent:  %7.3f s a walk of %5d objects  (%6.1f us each)\n' "$(calc "1 / $ours_w")" "$ours_wn" "$ours_us"
printf 'snmpd:  %7.3f s a walk of %5d objects  (%6.1f us each)\n' "$(calc "1 / $theirs_w")" "$theirs_wn" "$theirs_us"
printf 'ratio (agent / snmpd): walk time %.2f, time per object %.2f\n' "$(calc "$theirs_w / $ours_w")" \
  "$(calc "$ours_us / $theirs_us")"
