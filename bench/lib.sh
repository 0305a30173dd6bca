# Sourced by the benchmark scripts: the checks before a run, the work
# directory, our device root with its address, the namespaces and processes
# taken down on exit, and arithmetic.

# bench_init BUILD_DIR [TOOL...]: sets build, top, dev, work, root and pids.
bench_init() {
  build=$(cd "${1:-build-rel}" && pwd)
  shift || true
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  [ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" ||
    echo "warning: $build is not a Release build" >&2
  dev=192.0.2.10
  work=$(mktemp -d -p /dev/shm)
  root=$work/root
  pids=()
  bench_namespaces=()
  trap bench_cleanup EXIT
}

# Processes first (none may linger in a namespace being taken down), then a
# script's own clean-up (BENCH_CLEANUP names a function), the namespaces and
# the work directory.
bench_cleanup() {
  local p ns
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${BENCH_CLEANUP:-}" ] && "$BENCH_CLEANUP"
  for ns in "${bench_namespaces[@]}"; do "$top/sim/netns.sh" down "$ns"; done
  rm -rf "$work"
}

# bench_netns NS [netns.sh up options]: a namespace taken down on exit.
bench_netns() {
  bench_namespaces+=("$1")
  "$top/sim/netns.sh" up "$@"
}

# no_time_wait NS: the namespace keeps no TIME-WAIT sockets. The side that
# closes first keeps them, and a run of short connections would otherwise
# use the client's ports up and slow each round more than the last.
no_time_wait() { ip netns exec "$1" sysctl -qw net.ipv4.tcp_max_tw_buckets=0; }

# Our device's root at its factory settings but for its address.
bench_device_root() {
  "$top/sim/devroot.sh" "$root" usb --fresh > /dev/null
  "$build/paramtool" -r "$root" set ip_addr "$dev" > /dev/null
  "$build/paramtool" -r "$root" set ip_mask 255.255.255.0 > /dev/null
}

# bench_printer [DIR]: the simulated USB printer of lp1 on our device's
# root, working in DIR ($work/sim; it captures into usb0.prn there), pinned
# to sink_cpu when that is set; its pid in printer_pid.
bench_printer() {
  local dir=${1:-$work/sim}
  mkdir -p "$dir"
  (cd "$dir" && exec ${sink_cpu:+taskset -c "$sink_cpu"} "$build/printersim" run --root "$root" --control "$dir/ctl" \
    --printer 1:0 --manufacturer Simulated --product "Laser 1" --serial SIM0001 \
    --id "MFG:Simulated;MDL:Laser 1;CMD:PJL,PCL,POSTSCRIPT;CLS:PRINTER;") > /dev/null 2>&1 &
  printer_pid=$!
  pids+=("$printer_pid")
  for _ in $(seq 50); do [ -S "$dir/ctl" ] && break; sleep 0.1; done
}

# bench_daemon NS: our daemon on its root in namespace NS (made here),
# pinned to server_cpu; its pid in daemon_pid.
bench_daemon() {
  bench_netns "$1" --root "$root" --dev-addr none
  PLATFORM_ROOT=$root ip netns exec "$1" taskset -c "$server_cpu" "$build/printserverd" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
  pids+=("$daemon_pid")
}

# up_wait NS PORT: wait (up to 30 s) until something listens on TCP PORT in
# namespace NS; the run ends when nothing does.
up_wait() {
  for _ in $(seq 300); do
    ip netns exec "$1" ss -ltn | grep -q ":$2 " && return 0
    sleep 0.1
  done
  echo "$1: nothing listens on $2" >&2
  exit 1
}

now() { date +%s.%N; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# CPU seconds of every thread of a process.
cpu_of() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.6f", ns / 1e9 }'; }
# Sleeps (voluntary context switches) of every thread of a process.
sleeps_of() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
# Wait until file holds at least n bytes (at most two minutes).
wait_size() {
  for _ in $(seq 12000); do [ "$(size_of "$1")" -ge "$2" ] && return 0; sleep 0.01; done
  echo "only $(size_of "$1") of $2 bytes arrived in $1" >&2
  exit 1
}
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }

# cpu_ticks PID: CPU time of the process and of the children it has waited
# for, in clock ticks (user and system).
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
# cpu_per_request TICKS_BEFORE TICKS_AFTER REQUESTS: microseconds of CPU.
cpu_per_request() {
  calc "($2 - $1) * 1000000 / $(getconf CLK_TCK) / ($3 > 0 ? $3 : 1)"
}
# median NUMBER...: the middle one (the mean of the two middle ones).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
