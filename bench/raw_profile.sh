#!/usr/bin/env bash
# Our raw port 9100 alone, for comparing builds of the daemon, run by hand
# as root (not by CI) on Release builds:
#   - jobs of each size of SIZES (256K 16M), TOTAL_MB (256) of them a round
#     (one job at least), one client, in ROUNDS (5) rounds;
#   - each round starts every build given in turn, each on a fresh device
#     root with its own simulated printer, and gives its CPU seconds per GB
#     (every thread, the scheduler's nanoseconds), its sleeps (voluntary
#     context switches) per job and, with perf installed, its system calls
#     per job: socket reads, URB submits (sendmsg), completions taken
#     (recvmsg) and loop waits (epoll_wait);
#   - with two builds, the second's CPU against the first's in each round
#     and their median.
# The CPU figures of a shared or virtual machine move by 10-20 % from round
# to round (give the same build twice to see how far); the counts move far
# less, and show where a change moves work (fewer URBs, but more waits).
# Trust a CPU ratio only as the median of five rounds or more. Placement as
# in raw_throughput.sh: the daemon on SERVER_CPU (1), the printer simulator
# on SINK_CPU (2), the client on CLIENT_CPUS (3-6). PJL framing is off, as
# there.
# usage: bench/raw_profile.sh BUILD_DIR [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
builds=("$@")
[ "${#builds[@]}" -ge 1 ] || builds=(build-rel)
bench_init "${builds[0]}"
sizes=${SIZES:-256K 16M}
total_mb=${TOTAL_MB:-256}
server_cpu=${SERVER_CPU:-1}
sink_cpu=${SINK_CPU:-2}
client_cpus=${CLIENT_CPUS:-3-6}
rounds=${ROUNDS:-5}
client=$top/bench/raw_client.py
calls=read,sendmsg,recvmsg,epoll_wait
have_perf=$(command -v perf > /dev/null && echo 1 || echo 0)

# start_device BUILD N: our daemon of BUILD on a fresh root with its
# printer, in namespace psp$$-N (taken down again by stop_device); sets ns,
# capture, daemon_pid and printer_pid.
start_device() {
  build=$(cd "$1" && pwd)
  root=$work/root$2
  bench_device_root
  "$build/paramtool" -r "$root" set pp1_pjl off > /dev/null
  bench_printer "$work/sim$2"
  capture=$work/sim$2/usb0.prn
  ns=psp$$-$2
  bench_daemon "$ns"
  up_wait "$ns" 9100
  no_time_wait "$ns"
  no_time_wait "$ns-peer"
  jobs /dev/null 1 > /dev/null
}

# stop_device: the daemon and its printer, by the pids started above, and
# the daemon's namespace.
stop_device() {
  kill -KILL "$daemon_pid" "$printer_pid" 2>/dev/null || true
  wait "$daemon_pid" "$printer_pid" 2>/dev/null || true
  "$top/sim/netns.sh" down "$ns"
}

jobs() { ip netns exec "$ns-peer" taskset -c "$client_cpus" python3 "$client" "$dev" 9100 "$1" "$2" > /dev/null; }

# measure FILE COUNT: "CPU s/GB, sleeps and calls per job" of COUNT jobs
# of FILE to the running device.
measure() {
  local size base c0 s0 counter="" out=$work/calls
  size=$(size_of "$1")
  base=$(size_of "$capture")
  c0=$(cpu_of "$daemon_pid")
  s0=$(sleeps_of "$daemon_pid")
  if [ "$have_perf" = 1 ]; then
    perf stat -x, -o "$out" -e "syscalls:sys_enter_${calls//,/,syscalls:sys_enter_}" -p "$daemon_pid" &
    counter=$!
    sleep 0.3
  fi
  jobs "$1" "$2"
  wait_size "$capture" $((base + $2 * size))
  local c=$(calc "$(cpu_of "$daemon_pid") - $c0") z=$(($(sleeps_of "$daemon_pid") - s0))
  local counts=""
  if [ -n "$counter" ]; then
    kill -INT "$counter"
    wait "$counter" || true
    counts=$(awk -F, -v n="$2" '/syscalls:/ { name = $3; sub(/.*enter_/, "", name); printf " %s %.1f", name, $1 / n }' "$out")
  fi
  printf '%.3f s/GB, sleeps %.1f,%s\n' "$(calc "$c * 1073741824 / ($2 * $size)")" "$(calc "$z / $2")" "$counts"
}

for size in $sizes; do
  bytes=$(numfmt --from=iec "$size")
  count=$((total_mb * 1048576 / bytes))
  [ "$count" -ge 1 ] || count=1
  head -c "$bytes" /dev/urandom > "$work/job"
  echo "jobs of $size: $count a round, $rounds rounds; sleeps and system calls per job"
  ratios=""
  for r in $(seq "$rounds"); do
    first=""
    for i in "${!builds[@]}"; do
      start_device "${builds[$i]}" "$i"
      figures=$(measure "$work/job" "$count")
      stop_device
      echo "  round $r, ${builds[$i]}: $figures"
      cpu=${figures%% *}
      if [ -z "$first" ]; then first=$cpu; else ratios+=" $(printf %.2f "$(calc "$cpu / $first")")"; fi
    done
  done
  if [ -n "$ratios" ]; then
    printf '  CPU ratios (second / first) by round:%s; median %.2f\n' "$ratios" "$(median $ratios)"
  fi
done
