#!/usr/bin/env bash
# Raw print port against p910nd, run by hand as root (not by CI):
#   1. one large job (JOB_MB, default 256 MB) through the daemon's raw port to
#      the simulated USB printer, and through p910nd writing into a file;
#      both throughputs and their ratio;
#   2. SMALL_JOBS (default 1000) small jobs back to back through each; jobs
#      per second.
# Each side runs in a network namespace of its own behind a veth link, with
# the client in the peer namespace; nothing leaves the machine.
# usage: bench/raw_throughput.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
job_mb=${JOB_MB:-256}
small_jobs=${SMALL_JOBS:-1000}
small_bytes=${SMALL_BYTES:-4096}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
command -v p910nd > /dev/null || { echo "p910nd is missing (scripts/install-deps.sh)" >&2; exit 1; }

dev=192.0.2.10
ours=psb$$
theirs=psq$$
work=$(mktemp -d)
root=$work/root
capture=$work/sim/usb0.prn
sink=$work/p910nd.out
pids=()

cleanup() {
  [ -n "${daemon_pid:-}" ] && kill -KILL "$daemon_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$top/sim/netns.sh" down "$ours"
  "$top/sim/netns.sh" down "$theirs"
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $* }"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Wait until file holds at least n bytes (at most a minute past the client).
wait_size() {
  for _ in $(seq 600); do [ "$(size_of "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  echo "only $(size_of "$1") of $2 bytes arrived in $1" >&2
  exit 1
}
listening() { ip netns exec "$1" ss -ltn | grep -q ":9100 "; }
up_wait() { for _ in $(seq 200); do listening "$1" && return 0; sleep 0.1; done; echo "$1: nothing listens" >&2; exit 1; }

# Our device: the daemon with a simulated USB printer, lp1 on port 9100.
"$top/sim/devroot.sh" "$root" usb --fresh > /dev/null
"$build/paramtool" -r "$root" set ip_addr "$dev" > /dev/null
"$build/paramtool" -r "$root" set ip_mask 255.255.255.0 > /dev/null
mkdir -p "$work/sim"
(cd "$work/sim" && exec "$build/printersim" run --root "$root" --control "$work/sim/ctl" \
  --printer 1:0 --manufacturer Simulated --product "Laser 1" --serial SIM0001 \
  --id "MFG:Simulated;MDL:Laser 1;CMD:PJL,PCL,POSTSCRIPT;CLS:PRINTER;") > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/sim/ctl" ] && break; sleep 0.1; done
"$top/sim/netns.sh" up "$ours" --root "$root" --dev-addr none
PLATFORM_ROOT=$root ip netns exec "$ours" "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
up_wait "$ours"

# p910nd on port 9100 of its own namespace, writing into a file.
"$top/sim/netns.sh" up "$theirs"
mkdir -p /var/lock/p910nd
: > "$sink"
ip netns exec "$theirs" p910nd -d -f "$sink" -i "$dev" 0 > /dev/null 2>&1 &
pids+=($!)
up_wait "$theirs"

# send NS FILE: one job from the peer namespace.
send() { ip netns exec "$1-peer" nc -N "$dev" 9100 < "$2" > /dev/null; }

echo "large job: $job_mb MB"
head -c $((job_mb * 1048576)) /dev/urandom > "$work/large"
bytes=$((job_mb * 1048576))

start=$(now)
base=$(size_of "$capture")
send "$ours" "$work/large"
wait_size "$capture" $((base + bytes))
ours_s=$(calc "$(now) - $start")

start=$(now)
send "$theirs" "$work/large"
wait_size "$sink" "$bytes"
theirs_s=$(calc "$(now) - $start")

ours_mbs=$(calc "$job_mb / $ours_s")
theirs_mbs=$(calc "$job_mb / $theirs_s")
printf 'raw port to the simulated USB printer: %8.1f MB/s (%.2f s)\n' "$ours_mbs" "$ours_s"
printf 'p910nd to a file:                      %8.1f MB/s (%.2f s)\n' "$theirs_mbs" "$theirs_s"
printf 'ratio (raw port / p910nd):             %8.2f\n' "$(calc "$ours_mbs / $theirs_mbs")"
rm -f "$work/large"

echo "small jobs: $small_jobs of $small_bytes bytes, back to back"
head -c "$small_bytes" /dev/urandom > "$work/small"
# jobs NS FILE-TO-WATCH BYTES-EXPECTED-AFTER: jobs per second.
jobs_per_second() {
  local ns=$1 watch=$2 target=$3 start
  start=$(now)
  for _ in $(seq "$small_jobs"); do send "$ns" "$work/small"; done
  wait_size "$watch" "$target"
  calc "$small_jobs / ($(now) - $start)"
}
base=$(size_of "$capture")
ours_jps=$(jobs_per_second "$ours" "$capture" $((base + small_jobs * small_bytes)))
# p910nd opens its output anew for each job, so the file ends with the last.
theirs_jps=$(jobs_per_second "$theirs" "$sink" "$small_bytes")
printf 'raw port: %8.1f jobs/s\n' "$ours_jps"
printf 'p910nd:   %8.1f jobs/s\n' "$theirs_jps"
printf 'ratio:    %8.2f\n' "$(calc "$ours_jps / $theirs_jps")"
