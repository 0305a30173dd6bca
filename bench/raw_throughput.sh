#!/usr/bin/env bash
# Raw print port against p910nd, like with like, run by hand as root (not by
# CI) on a Release build:
#   - the daemon's CPU while idle and while one client holds 9100 silent;
#   - a large job (JOB_MB, default 256 MB) through each server, in
#     LARGE_ROUNDS (2) rounds: MB/s and CPU seconds per GB of the server
#     alone (children included);
#   - SMALL_JOBS (default 10000) small jobs from one client process, in
#     SMALL_ROUNDS (10) rounds: jobs/s, timed by the client from its first
#     connect to its last close (its start-up and the wait for the sink to
#     hold every byte do not count), and each server's CPU per job. Each
#     round's ratios against both peers are listed, with their medians.
# Both sinks are one process copying into a file on tmpfs: the printer
# simulator behind our simulated USB printer, `cat` behind p910nd's FIFO.
# A job of ours ends when the printer has acknowledged its data, as a USB
# printer node's write waits for its transfer; a FIFO write does not wait
# for its reader, which takes a wake-up of the sink off each of p910nd's
# jobs. So the small jobs are also sent to a second p910nd whose device is
# a file of bench/ack_sink, waiting for each write in poll() and answering
# it once the data is in its capture file, as the simulator does with a
# URB: that ratio compares like with like.
# The servers run pinned to the same core (SERVER_CPU), the sinks to
# another (SINK_CPU) and the client to a third (CLIENT_CPU). Left free, the
# scheduler pulls the simulator onto the daemon's core (its socket wake-ups
# ask for that) but not the FUSE device, so the simulator's work stands in
# our daemon's way, which a printer never does; and the client now and then
# shares a core with a server or a sink, slowing that round by a tenth or
# more. Each server is in a network namespace of its own with its client in
# the peer namespace; nothing leaves the machine. Run both in one go and
# read the ratios: the machine may be shared.
# PJL=off measures our port without its PJL job framing (on by default for a
# printer that speaks PJL), which p910nd does not add.
# usage: bench/raw_throughput.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" p910nd
job_mb=${JOB_MB:-256}
small_jobs=${SMALL_JOBS:-10000}
small_bytes=${SMALL_BYTES:-4096}
server_cpu=${SERVER_CPU:-1}
sink_cpu=${SINK_CPU:-2}
client_cpu=${CLIENT_CPU:-3}
idle_s=${IDLE_SECONDS:-5}
large_rounds=${LARGE_ROUNDS:-2}
small_rounds=${SMALL_ROUNDS:-10}
[ -x "$build/bench/ack_sink" ] || { echo "$build/bench/ack_sink is missing (build it)" >&2; exit 1; }

ours=psb$$
theirs=psq$$
acked=psa$$
capture=$work/sim/usb0.prn
fifo=$work/p910nd.fifo
sink=$work/p910nd.out
acked_dir=$work/acked
acked_sink=$work/acked.out
client=$top/bench/raw_client.py
unmount_acked() { umount -l "$acked_dir" 2>/dev/null || true; }
BENCH_CLEANUP=unmount_acked

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
# CPU seconds of a process and its reaped children.
cpu_of() { awk -v hz="$hz" '{ printf "%.6f", ($14 + $15 + $16 + $17) / hz }' "/proc/$1/stat"; }
# Wait until file holds at least n bytes (at most two minutes).
wait_size() {
  for _ in $(seq 12000); do [ "$(size_of "$1")" -ge "$2" ] && return 0; sleep 0.01; done
  echo "only $(size_of "$1") of $2 bytes arrived in $1" >&2
  exit 1
}
# jobs NS FILE COUNT: COUNT jobs of FILE from one client in the peer namespace.
jobs() { ip netns exec "$1-peer" taskset -c "$client_cpu" python3 "$client" "$dev" 9100 "$2" "$3"; }

# Our device: the daemon with a simulated USB printer, lp1 on port 9100.
bench_device_root
if [ "${PJL:-on}" = off ]; then "$build/paramtool" -r "$root" set pp1_pjl off > /dev/null; fi
bench_printer
bench_daemon "$ours"
up_wait "$ours" 9100

# p910nd on port 9100 of its own namespace; its device a FIFO that one
# reader, kept open across jobs, copies into a file.
bench_netns "$theirs"
mkfifo "$fifo"
(exec 3<> "$fifo"; exec taskset -c "$sink_cpu" cat <&3 > "$sink") &
pids+=($!)
mkdir -p /var/lock/p910nd
# p910nd takes its lock in the file system (one per port number): each
# instance gets a lock directory of its own.
p910nd_in() {
  ip netns exec "$1" unshare -m sh -c \
    'mount -t tmpfs none /var/lock/p910nd && exec taskset -c "$0" p910nd -d -f "$1" -i "$2" 0' \
    "$server_cpu" "$2" "$dev" > /dev/null 2>&1 &
}
p910nd_in "$theirs" "$fifo"
p910nd_pid=$!
pids+=($p910nd_pid)
up_wait "$theirs" 9100

# The same p910nd again with a device that acknowledges each write.
bench_netns "$acked"
mkdir -p "$acked_dir"
taskset -c "$sink_cpu" "$build/bench/ack_sink" "$acked_dir" "$acked_sink" &
pids+=($!)
for _ in $(seq 50); do [ -e "$acked_dir/lp" ] && break; sleep 0.1; done
p910nd_in "$acked" "$acked_dir/lp"
acked_pid=$!
pids+=($acked_pid)
up_wait "$acked" 9100
jobs "$ours" /dev/null 1 > /dev/null
jobs "$theirs" /dev/null 1 > /dev/null
jobs "$acked" /dev/null 1 > /dev/null

echo "idle: ${idle_s} s"
c0=$(cpu_of "$daemon_pid"); sleep "$idle_s"; c1=$(cpu_of "$daemon_pid")
printf 'daemon idle:                 %6.2f %% of a core\n' "$(calc "100 * ($c1 - $c0) / $idle_s")"
ip netns exec "$ours-peer" bash -c "exec 3<>/dev/tcp/$dev/9100; sleep $((idle_s + 2))" &
silent=$!
sleep 1
c0=$(cpu_of "$daemon_pid"); sleep "$idle_s"; c1=$(cpu_of "$daemon_pid")
printf 'one silent client on 9100:   %6.2f %% of a core\n' "$(calc "100 * ($c1 - $c0) / $idle_s")"
wait "$silent" || true

# LARGE_ROUNDS=0 leaves the large job out.
if [ "$large_rounds" -gt 0 ]; then
  echo "large job: $job_mb MB, $large_rounds rounds"
  head -c $((job_mb * 1048576)) /dev/urandom > "$work/large"
  bytes=$((job_mb * 1048576))
  # large NS PID SINK: seconds and CPU seconds of one large job.
  large() {
    local base start c0
    base=$(size_of "$3")
    c0=$(cpu_of "$2")
    start=$(now)
    jobs "$1" "$work/large" 1 > /dev/null
    wait_size "$3" $((base + bytes))
    echo "$(calc "$(now) - $start") $(calc "$(cpu_of "$2") - $c0")"
  }
  # Rounds alternate between the servers, so a busy spell of the machine
  # falls on both.
  ours_s=0 ours_cpu=0 theirs_s=0 theirs_cpu=0
  for _ in $(seq "$large_rounds"); do
    read -r t c < <(large "$ours" "$daemon_pid" "$capture")
    ours_s=$(calc "$ours_s + $t"); ours_cpu=$(calc "$ours_cpu + $c")
    read -r t c < <(large "$theirs" "$p910nd_pid" "$sink")
    theirs_s=$(calc "$theirs_s + $t"); theirs_cpu=$(calc "$theirs_cpu + $c")
  done
  ours_mbs=$(calc "$job_mb * $large_rounds / $ours_s")
  theirs_mbs=$(calc "$job_mb * $large_rounds / $theirs_s")
  gb=$(calc "$job_mb * $large_rounds / 1024")
  printf 'raw port:  %8.1f MB/s  %6.2f CPU s/GB\n' "$ours_mbs" "$(calc "$ours_cpu / $gb")"
  printf 'p910nd:    %8.1f MB/s  %6.2f CPU s/GB\n' "$theirs_mbs" "$(calc "$theirs_cpu / $gb")"
  printf 'ratio (raw port / p910nd): throughput %.2f, CPU per GB %.2f\n' \
    "$(calc "$ours_mbs / $theirs_mbs")" "$(calc "$ours_cpu / ($theirs_cpu > 0 ? $theirs_cpu : 0.000001)")"
  rm -f "$work/large"
fi

echo "small jobs: $small_jobs of $small_bytes bytes from one client, $small_rounds rounds"
head -c "$small_bytes" /dev/urandom > "$work/small"
# small NS SINK COUNT PID: the client's seconds for COUNT jobs, once the
# sink holds them all, and the server's CPU seconds meanwhile.
small() {
  local base seconds c0
  base=$(size_of "$2")
  c0=$(cpu_of "$4")
  seconds=$(jobs "$1" "$work/small" "$3")
  wait_size "$2" $((base + $3 * small_bytes))
  echo "$seconds $(calc "$(cpu_of "$4") - $c0")"
}
per_round=$((small_jobs / small_rounds))
declare -A small_s small_cpu rounds_of cpu_rounds_of
for who in ours theirs acked; do small_s[$who]=0; small_cpu[$who]=0; rounds_of[$who]=""; cpu_rounds_of[$who]=""; done
for _ in $(seq "$small_rounds"); do
  for who in ours theirs acked; do
    case $who in
      ours) args=("$ours" "$capture" "$daemon_pid") ;;
      theirs) args=("$theirs" "$sink" "$p910nd_pid") ;;
      acked) args=("$acked" "$acked_sink" "$acked_pid") ;;
    esac
    read -r t c < <(small "${args[0]}" "${args[1]}" "$per_round" "${args[2]}")
    small_s[$who]=$(calc "${small_s[$who]} + $t")
    rounds_of[$who]+="$t "
    small_cpu[$who]=$(calc "${small_cpu[$who]} + $c")
    cpu_rounds_of[$who]+="$(calc "1000000 * $c / $per_round") "
  done
done
# Jobs per second over all rounds, and from the median round: a busy spell
# of a shared machine slows a few rounds of one server, not its median.
jps() { calc "$per_round * $small_rounds / ${small_s[$1]}"; }
median_of() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_jps() { calc "$per_round / $(median_of <<< "${rounds_of[$1]}")"; }
# column WORDS: one number a line.
column() { tr ' ' '\n' <<< "$1" | grep .; }
# Each round's ratio of a peer's time to ours (above 1: we were quicker).
round_ratios() { paste -d ' ' <(column "${rounds_of[$1]}") <(column "${rounds_of[ours]}") | awk '{ print $1 / $2 }'; }
# Each round's ratio of our CPU per job to a peer's (below 1: we spent less).
cpu_ratios() {
  paste -d ' ' <(column "${cpu_rounds_of[ours]}") <(column "${cpu_rounds_of[$1]}") |
    awk '{ print ($2 > 0 ? $1 / $2 : 0) }'
}
# The median of the rounds' own ratios: neighbouring rounds share the
# machine's state, so a slow spell leaves their ratio alone.
paired_ratio() { round_ratios "$1" | median_of; }
us_per_job() { calc "1000000 * ${small_cpu[$1]} / ($per_round * $small_rounds)"; }
median_us_per_job() { median_of <<< "${cpu_rounds_of[$1]}"; }
for who in ours theirs acked; do
  case $who in
    ours) label='raw port:' ;;
    theirs) label='p910nd, FIFO:' ;;
    acked) label='p910nd, acked device:' ;;
  esac
  printf '%-22s %8.1f jobs/s (median round %8.1f)  %6.1f us CPU per job (median round %6.1f)\n' "$label" \
    "$(jps $who)" "$(median_jps $who)" "$(us_per_job $who)" "$(median_us_per_job $who)"
done
echo "round by round: jobs/s of the peer's time over ours, and our CPU per job over the peer's"
printf '%5s %12s %12s %12s %12s\n' round 'time FIFO' 'time acked' 'CPU FIFO' 'CPU acked'
paste -d ' ' <(round_ratios theirs) <(round_ratios acked) <(cpu_ratios theirs) <(cpu_ratios acked) |
  awk '{ printf "%5d %12.2f %12.2f %12.2f %12.2f\n", NR, $1, $2, $3, $4 }'
printf 'ratio: %.2f against the FIFO, %.2f against the acknowledging device (median rounds: %.2f, %.2f)\n' \
  "$(calc "$(jps ours) / $(jps theirs)")" "$(calc "$(jps ours) / $(jps acked)")" \
  "$(calc "$(median_jps ours) / $(median_jps theirs)")" "$(calc "$(median_jps ours) / $(median_jps acked)")"
printf 'median of the rounds'"'"' ratios: speed %.2f against the FIFO, %.2f against the acknowledging device\n' \
  "$(paired_ratio theirs)" "$(paired_ratio acked)"
printf 'median of the rounds'"'"' ratios: CPU per job %.2f of the FIFO'"'"'s, %.2f of the acknowledging device'"'"'s\n' \
  "$(cpu_ratios theirs | median_of)" "$(cpu_ratios acked | median_of)"
