#!/usr/bin/env bash
# Raw print port against p910nd, like with like, run by hand as root (not by
# CI) on a Release build:
#   - the daemon's CPU while idle and while one client holds 9100 silent;
#   - jobs of each size of SIZES (256K 1M 16M 256M), TOTAL_MB (256) of them
#     a figure (one job at least), in ROUNDS (3) rounds: MB/s and CPU
#     seconds per GB of each server alone (every thread of it; each server
#     copies in its one process);
#   - SMALL_JOBS (4000) jobs of SMALL_BYTES (4096) from CLIENTS (1 4 16)
#     client processes side by side, in the same rounds: jobs/s, timed by
#     the client from its first connect to its last close (its start-up and
#     the wait for the sink to hold every byte do not count), each server's
#     CPU per job and its sleeps (voluntary context switches) per job.
# CPU is the scheduler's count in nanoseconds: clock ticks come in 10 ms
# steps, a few per cent of a 4 KB figure. Each round also gives the
# connects a server's full accept queue dropped (a client then waits out
# its SYN retransmission, which slows that server's rate, not its CPU).
# Every figure lists each round's ratios against both peers and their
# medians: neighbouring figures share the machine's state, so a slow spell
# leaves a round's ratio alone.
# Both sinks are one process copying into a file on tmpfs: the printer
# simulator behind our simulated USB printer, `cat` behind p910nd's FIFO.
# A job of ours ends when the printer has acknowledged its data, as a USB
# printer node's write waits for its transfer; a FIFO write does not wait
# for its reader, which takes a wake-up of the sink off each of p910nd's
# jobs. So every figure is also taken from a second p910nd whose device is
# a file of bench/ack_sink, waiting for each write in poll() and answering
# it once the data is in its capture file, as the simulator does with a
# URB: that ratio compares like with like.
# The servers run pinned to the same core (SERVER_CPU), the sinks to
# another (SINK_CPU) and the clients to others (CLIENT_CPUS). Left free, the
# scheduler pulls the simulator onto the daemon's core (its socket wake-ups
# ask for that) but not the FUSE device, so the simulator's work stands in
# our daemon's way, which a printer never does. Each server is in a network
# namespace of its own with its client in the peer namespace; nothing
# leaves the machine. Run both in one go and read the ratios: the machine
# may be shared.
# Our port's PJL job framing is off (PJL=on keeps it): p910nd adds none.
# usage: bench/raw_throughput.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" p910nd
sizes=${SIZES:-256K 1M 16M 256M}
total_mb=${TOTAL_MB:-256}
small_jobs=${SMALL_JOBS:-4000}
small_bytes=${SMALL_BYTES:-4096}
clients=${CLIENTS:-1 4 16}
server_cpu=${SERVER_CPU:-1}
sink_cpu=${SINK_CPU:-2}
client_cpus=${CLIENT_CPUS:-3-6}
idle_s=${IDLE_SECONDS:-5}
rounds=${ROUNDS:-3}
[ -x "$build/bench/ack_sink" ] || { echo "$build/bench/ack_sink is missing (build it)" >&2; exit 1; }

ours=psb$$
theirs=psq$$
acked=psa$$
capture=$work/sim/usb0.prn
fifo=$work/p910nd.fifo
sink_file=$work/p910nd.out
acked_dir=$work/acked
acked_sink=$work/acked.out
client=$top/bench/raw_client.py
unmount_acked() { umount -l "$acked_dir" 2>/dev/null || true; }
BENCH_CLEANUP=unmount_acked

# Connects dropped in namespace NS since it was made because a listener's
# accept queue was full.
overflows_of() {
  ip netns exec "$1" awk '/^TcpExt:/ && !k { for (i = 1; i <= NF; ++i) if ($i == "ListenOverflows") k = i; next }
    /^TcpExt:/ { print $k }' /proc/net/netstat
}
# jobs NS FILE COUNT [PROCS]: COUNT jobs of FILE from PROCS clients in the
# peer namespace; the clients' seconds.
jobs() { ip netns exec "$1-peer" taskset -c "$client_cpus" python3 "$client" "$dev" 9100 "$2" "$3" "${4:-1}"; }

# Our device: the daemon with a simulated USB printer, lp1 on port 9100.
bench_device_root
if [ "${PJL:-off}" = off ]; then "$build/paramtool" -r "$root" set pp1_pjl off > /dev/null; fi
bench_printer
bench_daemon "$ours"
up_wait "$ours" 9100

# p910nd on port 9100 of its own namespace; its device a FIFO that one
# reader, kept open across jobs, copies into a file.
bench_netns "$theirs"
mkfifo "$fifo"
(exec 3<> "$fifo"; exec taskset -c "$sink_cpu" cat <&3 > "$sink_file") &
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
for ns in "$ours" "$theirs" "$acked"; do no_time_wait "$ns"; no_time_wait "$ns-peer"; done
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

# bytes_of SIZE: 256K, 1M, ... in bytes.
bytes_of() { numfmt --from=iec "$1"; }
# run_jobs WHO FILE COUNT PROCS: "seconds CPU-seconds sleeps resets
# overflows" of COUNT jobs of FILE to server WHO (ours, theirs, acked), once
# its sink holds every job it did not reset.
run_jobs() {
  local ns sink pid base c0 s0 o0 seconds resets size
  case $1 in
    ours) ns=$ours sink=$capture pid=$daemon_pid ;;
    theirs) ns=$theirs sink=$sink_file pid=$p910nd_pid ;;
    acked) ns=$acked sink=$acked_sink pid=$acked_pid ;;
  esac
  size=$(size_of "$2")
  base=$(size_of "$sink")
  c0=$(cpu_of "$pid")
  s0=$(sleeps_of "$pid")
  o0=$(overflows_of "$ns")
  read -r seconds resets < <(jobs "$ns" "$2" "$3" "$4")
  wait_size "$sink" $((base + ($3 - resets) * size))
  echo "$seconds $(calc "$(cpu_of "$pid") - $c0") $(($(sleeps_of "$pid") - s0)) $resets" \
    "$(($(overflows_of "$ns") - o0))"
}
# figure LABEL FILE COUNT PROCS UNIT: ROUNDS rounds alternating the three
# servers; each round's rate (MB/s or jobs/s) and CPU (per GB or per job),
# their ratios (ours / peer), and the medians.
figure() {
  local label=$1 file=$2 count=$3 procs=$4 unit=$5 who t c z x o r taken bytes
  local -A rate cpu sleeps resets overflows
  local rr_t="" rr_a="" cr_t="" cr_a=""
  echo "$label"
  local servers=(ours theirs acked) k
  for r in $(seq "$rounds"); do
    # Each round starts with the next server: a place in the order carries
    # what the server before it leaves behind, so none keeps one place.
    for k in 0 1 2; do
      who=${servers[$(((r - 1 + k) % 3))]}
      read -r t c z x o < <(run_jobs "$who" "$file" "$count" "$procs")
      # Only the jobs taken count: a reset one printed nothing.
      resets[$who]=$x overflows[$who]=$o
      taken=$((count - x > 0 ? count - x : 1))
      bytes=$(($(size_of "$file") * taken))
      if [ "$unit" = MB ]; then
        rate[$who]=$(calc "$bytes / 1048576 / $t"); cpu[$who]=$(calc "$c * 1073741824 / $bytes")
      else
        rate[$who]=$(calc "$taken / $t"); cpu[$who]=$(calc "1000000 * $c / $taken")
      fi
      sleeps[$who]=$(calc "$z / $taken")
    done
    rr_t+=" $(calc "${rate[ours]} / ${rate[theirs]}")" rr_a+=" $(calc "${rate[ours]} / ${rate[acked]}")"
    # A peer that shows no CPU gives no CPU ratio. The parentheses keep awk
    # from reading the comparison as a redirection.
    cr_t+=" $(calc "(${cpu[theirs]} > 0 ? ${cpu[ours]} / ${cpu[theirs]} : 0)")"
    cr_a+=" $(calc "(${cpu[acked]} > 0 ? ${cpu[ours]} / ${cpu[acked]} : 0)")"
    printf '  round %d: %s/s ours %.1f, FIFO %.1f, acked %.1f; CPU %s ours %.3f, FIFO %.3f, acked %.3f; sleeps per job %.1f, %.1f, %.1f\n' \
      "$r" "$unit" "${rate[ours]}" "${rate[theirs]}" "${rate[acked]}" \
      "$([ "$unit" = MB ] && echo "s/GB" || echo "us/job")" "${cpu[ours]}" "${cpu[theirs]}" "${cpu[acked]}" \
      "${sleeps[ours]}" "${sleeps[theirs]}" "${sleeps[acked]}"
    for who in ours theirs acked; do
      [ "${resets[$who]}" = 0 ] || echo "    $who reset ${resets[$who]} of its $count jobs"
      [ "${overflows[$who]}" = 0 ] || echo "    $who: ${overflows[$who]} connects dropped by its full accept queue"
    done
  done
  printf '  ratios (ours / peer) by round: rate FIFO%s, acked%s; CPU FIFO%s, acked%s\n' "$rr_t" "$rr_a" "$cr_t" "$cr_a"
  printf '  medians: rate %.2f against the FIFO, %.2f against the acked device; CPU %.2f, %.2f\n' \
    "$(median $rr_t)" "$(median $rr_a)" "$(median $cr_t)" "$(median $cr_a)"
}

for size in $sizes; do
  bytes=$(bytes_of "$size")
  count=$((total_mb * 1048576 / bytes))
  [ "$count" -ge 1 ] || count=1
  head -c "$bytes" /dev/urandom > "$work/job"
  figure "jobs of $size: $count a figure, one client, $rounds rounds" "$work/job" "$count" 1 MB
done
head -c "$small_bytes" /dev/urandom > "$work/job"
for n in $clients; do
  figure "$small_jobs jobs of $small_bytes bytes from $n client(s), $rounds rounds" "$work/job" "$small_jobs" "$n" jobs
done
