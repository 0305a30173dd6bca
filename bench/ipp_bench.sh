#!/usr/bin/env bash
# The IPP server against ippeveprinter (cups-ipp-utils), like with like, run
# by hand as root (not by CI), best on a Release build:
#   - Get-Printer-Attributes requests per second;
#   - Print-Job jobs per second of a small text document (DOC_BYTES, 4096).
# The same client (bench/ipp_client.py: processes that each wait for the
# answer before the next request; both servers are asked for the same 20
# printer attributes, and each answer's size is shown) sends each request on
# a new connection
# to both servers, once from one process and once from PROCS (4);
# ippeveprinter is also measured with keep-alive, which ours does not offer
# (one request per connection), as a second figure. Requests not answered
# with successful-ok are counted beside each figure: ippeveprinter answers
# server-error-busy while its accepted jobs wait for their print command,
# and now and then stalls in the middle of an answer while several
# connections are open (such a request costs its client the 2 s time-out).
# Our jobs are printed to the simulated USB printer before the answer goes
# out; ippeveprinter spools each document, answers, then runs /bin/true as
# its print command. Both servers run pinned to the same core (SERVER_CPU),
# each in a network namespace of its own with the client in the peer
# namespace (CLIENT_CPUS); ippeveprinter's DNS-SD goes to an avahi-daemon
# and dbus of its own in a private mount namespace. Nothing leaves the
# machine. Figures of SECONDS_EACH (5) seconds alternate between the
# servers, so a busy spell of the machine falls on both; read the ratios.
# Only successful answers count (ippeveprinter refuses most jobs as busy
# while its print command runs, so its Print-Job figure is of the jobs it
# took), and no namespace keeps TIME-WAIT sockets, which would run the
# client's ports out and make each round slower than the last.
# ROUNDS (3) rounds of all figures: each round prints its ratios, the end
# the median of the rounds' ratios, and each figure the CPU time its server
# spent per request (ippeveprinter's with its print commands), which a
# machine busy with other work changes less than the rates.
# usage: bench/ipp_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" ippeveprinter avahi-daemon dbus-daemon python3
seconds=${SECONDS_EACH:-5}
rounds=${ROUNDS:-3}
procs=${PROCS:-4}
doc_bytes=${DOC_BYTES:-4096}
server_cpu=${SERVER_CPU:-1}
client_cpus=${CLIENT_CPUS:-2-5}

ours=pib$$
theirs=pie$$
client=$top/bench/ipp_client.py
# dbus-daemon and avahi-daemon of the peer, stopped by their pids.
stop_peer_daemons() {
  local p
  for p in $(cat "$work/peer.pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
}
BENCH_CLEANUP=stop_peer_daemons

# rate NS PATH get|print close|keep-alive PROCS: "requests/s unanswered bytes".
rate() {
  ip netns exec "$1-peer" taskset -c "$client_cpus" python3 "$client" "http://$dev:631/$2" "$3" "$seconds" "$5" \
    "$4" "$work/doc"
}
head -c "$doc_bytes" < <(yes "The quick brown fox jumps over the lazy dog.") > "$work/doc"

# Our device with its simulated USB printer on lp1.
bench_device_root
bench_printer
bench_daemon "$ours"

# ippeveprinter on port 631 of its own namespace.
bench_netns "$theirs" --dev-addr "$dev/24"
mkdir -p "$work/spool"
ip netns exec "$theirs" unshare -m sh -c '
  mount -t tmpfs none /run/dbus && mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon || exit 1
  dbus-daemon --system --nofork & echo $! > "$1/peer.pids"
  sleep 0.5
  avahi-daemon --no-rlimits -s & echo $! >> "$1/peer.pids"
  sleep 1
  exec taskset -c "$2" ippeveprinter -p 631 -d "$1/spool" -c /bin/true \
    -f application/octet-stream,text/plain -M Simulated -m "Laser 1" "Laser 1"' \
  sh "$work" "$server_cpu" > "$work/ippeveprinter.log" 2>&1 &
theirs_pid=$!
pids+=("$theirs_pid")
up_wait "$ours" 631
up_wait "$theirs" 631
for ns in "$ours" "$ours-peer" "$theirs" "$theirs-peer"; do no_time_wait "$ns"; done

# measure NS PATH get|print close|keep-alive PROCS PID: "requests/s
# unanswered CPU-microseconds-per-request bytes" of the server with PID.
measure() {
  local before after r
  before=$(cpu_ticks "$6")
  r=($(rate "$1" "$2" "$3" "$4" "$5"))
  after=$(cpu_ticks "$6")
  echo "${r[0]} ${r[1]} $(cpu_per_request "$before" "$after" "$(calc "${r[0]} * $seconds")") ${r[2]}"
}
# show LABEL UNIT "RATE UNANSWERED CPU"
show() {
  local r=($3)
  printf '%-52s %9.1f %s  %7.1f us CPU/request  %5d B answer' "$1" "${r[0]}" "$2" "${r[2]}" "${r[3]}"
  [ "${r[1]}" -gt 0 ] && printf '  (%d not answered)' "${r[1]}"
  echo
}
ratio() { calc "$(cut -d' ' -f1 <<< "$1") / $(cut -d' ' -f1 <<< "$2")"; }
declare -A ratios ka_ratios
echo "IPP, ${seconds}s per figure, $rounds rounds, servers on CPU $server_cpu, client on CPUs $client_cpus, documents of $doc_bytes bytes"
for round in $(seq "$rounds"); do
  echo "round $round"
  for n in 1 "$procs"; do
    for op in get print; do
      ours_rate=$(measure "$ours" ipp/lp1 "$op" close "$n" "$daemon_pid")
      theirs_rate=$(measure "$theirs" ipp/print "$op" close "$n" "$theirs_pid")
      theirs_ka=$(measure "$theirs" ipp/print "$op" keep-alive "$n" "$theirs_pid")
      what=$([ "$op" = get ] && echo Get-Printer-Attributes || echo Print-Job)
      unit=$([ "$op" = get ] && echo req/s || echo jobs/s)
      show "printserverd $what, $n client(s)" "$unit" "$ours_rate"
      show "ippeveprinter $what, $n client(s)" "$unit" "$theirs_rate"
      show "ippeveprinter $what, $n client(s), keep-alive" "$unit" "$theirs_ka"
      key="$what, $n client(s)"
      ratios[$key]+=" $(printf %.2f "$(ratio "$ours_rate" "$theirs_rate")")"
      ka_ratios[$key]+=" $(printf %.2f "$(ratio "$ours_rate" "$theirs_ka")")"
      printf 'ratio %s (printserverd / ippeveprinter): %.2f, against keep-alive %.2f\n' \
        "$key" "$(ratio "$ours_rate" "$theirs_rate")" "$(ratio "$ours_rate" "$theirs_ka")"
    done
  done
done
echo "medians of the rounds' ratios (printserverd / ippeveprinter)"
for n in 1 "$procs"; do
  for what in Get-Printer-Attributes Print-Job; do
    key="$what, $n client(s)"
    printf '%-40s %.2f (rounds:%s), against keep-alive %.2f (rounds:%s)\n' "$key" \
      "$(median ${ratios[$key]})" "${ratios[$key]}" "$(median ${ka_ratios[$key]})" "${ka_ratios[$key]}"
  done
done
