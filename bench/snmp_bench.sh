#!/usr/bin/env bash
# The SNMP agent against Debian's snmpd, like with like, run by hand as root
# (not by CI) on a Release build, in ROUNDS (5) rounds that alternate
# between the agents, so a busy spell of the machine falls on both:
#   - SNMPv1 GET requests per second of sysUpTime.0 (GET_OID) with WINDOW
#     (16) requests in flight from one client process (bench/snmp_client.py),
#     for GET_SECONDS (5), and each agent's CPU per request;
#   - GETNEXT walks, one request at a time from the same client: Host
#     Resources (1.3.6.1.2.1.25) of each agent for WALK_SECONDS (3), ours
#     of the Printer MIB (1.3.6.1.2.1.43, which snmpd has not) for as long,
#     and one walk of MIB-II (1.3.6.1.2.1) of each agent (snmpd's holds
#     thousands of objects): time and CPU per object. A printer group's
#     first walk may wait for the printer's answers, so both are walked
#     once before the rounds.
# Each round prints its ratios (agent / snmpd: GET rate; Host Resources
# against snmpd's Host Resources; our Printer MIB and MIB-II against
# snmpd's MIB-II); the medians of the rounds' ratios follow. CPU is read from the scheduler's
# clock of every thread of the agent (nanoseconds), so short runs count.
# Each agent runs pinned to the same core (SERVER_CPU) in a network
# namespace of its own, with its client in the peer namespace pinned to
# CLIENT_CPU; nothing leaves the machine.
# usage: bench/snmp_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" snmpd snmpwalk snmpget
server_cpu=${SERVER_CPU:-1}
client_cpu=${CLIENT_CPU:-2}
get_seconds=${GET_SECONDS:-5}
walk_seconds=${WALK_SECONDS:-3}
rounds=${ROUNDS:-5}
window=${WINDOW:-16}
get_oid=${GET_OID:-.1.3.6.1.2.1.1.3.0}
mib2=.1.3.6.1.2.1
host_resources=.1.3.6.1.2.1.25
printer_mib=.1.3.6.1.2.1.43

ours=psnb$$
theirs=psnq$$
client=$top/bench/snmp_client.py

answers() { ip netns exec "$1-peer" snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" "$get_oid" > /dev/null 2>&1; }
agent_wait() { for _ in $(seq 100); do answers "$1" && return 0; sleep 0.2; done; echo "$1: no agent answers" >&2; exit 1; }
# CPU nanoseconds of every thread of a process.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f", n }'; }

bench_device_root
bench_daemon "$ours"

# snmpd with Debian's own MIB modules, read-only community public.
bench_netns "$theirs"
printf 'rocommunity public\n' > "$work/snmpd.conf"
ip netns exec "$theirs" taskset -c "$server_cpu" snmpd -f -Lo -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" "udp:$dev:161" > "$work/snmpd.log" 2>&1 &
snmpd_pid=$!
pids+=($snmpd_pid)
agent_wait "$ours"
agent_wait "$theirs"
pid_of() { if [ "$1" = "$ours" ]; then echo "$daemon_pid"; else echo "$snmpd_pid"; fi; }

# client NS ARGS...: the client's line, then the agent's CPU ns meanwhile.
client() {
  local ns=$1 pid c0 line
  shift
  pid=$(pid_of "$ns")
  c0=$(cpu_ns "$pid")
  line=$(ip netns exec "$ns-peer" taskset -c "$client_cpu" python3 "$client" "$dev" public "$@")
  echo "$line $(($(cpu_ns "$pid") - c0))"
}
# get NS: GET/s and CPU us per GET.
get() {
  local rate lost answered ns
  read -r rate lost answered ns < <(client "$1" "$get_oid" "$get_seconds" "$window")
  echo "$rate $(calc "$ns / 1000 / ($answered > 0 ? $answered : 1)")"
}
# walk NS OID SECONDS: us per object and CPU us per request.
walk() {
  local per_s objects requests ns
  read -r per_s objects requests ns < <(client "$1" "$2" "$3" walk)
  echo "$(calc "1e6 / ($per_s * ($objects + 1))") $(calc "$ns / 1000 / $requests") $objects"
}

ip netns exec "$ours-peer" snmpwalk -v1 -On -m '' -t 10 -r 0 -c public "$dev" "$host_resources" > /dev/null
ip netns exec "$ours-peer" snmpwalk -v1 -On -m '' -t 10 -r 0 -c public "$dev" "$printer_mib" > /dev/null

echo "GET $get_oid: $window in flight, $get_seconds s; GETNEXT walks: .25 of each agent and our .43 for $walk_seconds s each, one of MIB-II each; $rounds rounds"
echo "per round: GET/s and CPU us per GET; us per walked object (CPU us per request); ratios agent / snmpd"
results=$work/rounds
: > "$results"
for r in $(seq "$rounds"); do
  read -r get_a cpu_get_a < <(get "$ours")
  read -r get_q cpu_get_q < <(get "$theirs")
  read -r hr cpu_hr n_hr < <(walk "$ours" "$host_resources" "$walk_seconds")
  read -r hrq cpu_hrq n_hrq < <(walk "$theirs" "$host_resources" "$walk_seconds")
  read -r prt cpu_prt n_prt < <(walk "$ours" "$printer_mib" "$walk_seconds")
  read -r m2a cpu_m2a n_m2a < <(walk "$ours" "$mib2" 0)
  read -r m2q cpu_m2q n_m2q < <(walk "$theirs" "$mib2" 0)
  printf 'round %d: GET/s agent %.0f (%.1f us CPU), snmpd %.0f (%.1f us CPU): ratio %.2f\n' \
    "$r" "$get_a" "$cpu_get_a" "$get_q" "$cpu_get_q" "$(calc "$get_a / $get_q")"
  printf '  per object: agent .25 %.1f (%.1f), .43 %.1f (%.1f), MIB-II %.1f (%.1f); snmpd .25 %.1f (%.1f), MIB-II %.1f (%.1f)\n' \
    "$hr" "$cpu_hr" "$prt" "$cpu_prt" "$m2a" "$cpu_m2a" "$hrq" "$cpu_hrq" "$m2q" "$cpu_m2q"
  printf '  .25 against snmpd'"'"'s .25: time %.2f, CPU %.2f; against snmpd'"'"'s MIB-II: .43 time %.2f CPU %.2f, MIB-II time %.2f CPU %.2f\n' \
    "$(calc "$hr / $hrq")" "$(calc "$cpu_hr / $cpu_hrq")" "$(calc "$prt / $m2q")" "$(calc "$cpu_prt / $cpu_m2q")" \
    "$(calc "$m2a / $m2q")" "$(calc "$cpu_m2a / $cpu_m2q")"
  echo "$(calc "$get_a / $get_q") $(calc "$cpu_get_a / $cpu_get_q") $(calc "$hr / $hrq") $(calc "$prt / $m2q") \
$(calc "$m2a / $m2q") $(calc "$cpu_hr / $cpu_hrq") $(calc "$cpu_prt / $cpu_m2q") $cpu_get_a $cpu_get_q $cpu_hr $cpu_prt $cpu_m2q $cpu_hrq" >> "$results"
done
echo "objects walked: agent .25 $n_hr, .43 $n_prt, MIB-II $n_m2a; snmpd .25 $n_hrq, MIB-II $n_m2q"
# median COLUMN: the median of a column of the rounds.
median() { awk -v c="$1" '{ print $c }' "$results" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'medians of the rounds: GET rate ratio %.2f, CPU per GET ratio %.2f (agent %.1f us, snmpd %.1f us)\n' \
  "$(median 1)" "$(median 2)" "$(median 8)" "$(median 9)"
printf 'medians of the rounds: Host Resources against snmpd'"'"'s: time per object %.2f, CPU per object %.2f (agent %.1f us, snmpd %.1f us)\n' \
  "$(median 3)" "$(median 6)" "$(median 10)" "$(median 13)"
printf 'medians of the rounds: against snmpd'"'"'s MIB-II: .43 time %.2f CPU %.2f (agent %.1f us, snmpd %.1f us), MIB-II time %.2f\n' \
  "$(median 4)" "$(median 7)" "$(median 11)" "$(median 12)" "$(median 5)"
