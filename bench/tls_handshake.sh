#!/usr/bin/env bash
# TLS handshakes per second of the daemon's own HTTPS (443) and IPPS (631)
# ports against a plain `openssl s_server` with the same key and
# certificate, in one run, run by hand as root on a Release build. Both
# servers sit in the device's namespace pinned to one core (SERVER_CPU);
# `openssl s_time -new` in the peer namespace makes full handshakes (no
# session reuse) for SECONDS (5) per round, ROUNDS (3) rounds alternating
# between the servers. Neither server sends session tickets (the daemon
# never resumes). Each round prints its ratios, the end their medians.
# usage: bench/tls_handshake.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" openssl
seconds=${SECONDS_PER_ROUND:-5}
rounds=${ROUNDS:-3}
server_cpu=${SERVER_CPU:-1}

ns=pshs$$
certs=$root/etc/certs

bench_device_root
bench_daemon "$ns"
up_wait "$ns" 443
up_wait "$ns" 631
for _ in $(seq 300); do [ -s "$certs/cert_srv.pem" ] && break; sleep 0.1; done
ip netns exec "$ns" taskset -c "$server_cpu" openssl s_server -accept 7444 -naccept 1000000 -quiet -num_tickets 0 \
  -key "$certs/cert_pkey.pem" -cert "$certs/cert_srv.pem" > "$work/theirs.log" 2>&1 < /dev/null &
s_server_pid=$!
pids+=("$s_server_pid")
up_wait "$ns" 7444

# Full handshakes per second against PORT over one round.
rate() {
  ip netns exec "$ns-peer" openssl s_time -connect "$dev:$1" -new -time "$seconds" 2> /dev/null |
    sed -n 's/^\([0-9]*\) connections in \([0-9.]*\) real seconds.*/\1 \2/p' | awk '{ printf "%.1f", $1 / $2 }'
}
# measure PORT PID: "handshakes/s CPU-microseconds-per-handshake" of the server PID.
measure() {
  local before after r
  before=$(cpu_ticks "$2")
  r=$(rate "$1")
  after=$(cpu_ticks "$2")
  echo "$r $(cpu_per_request "$before" "$after" "$(calc "$r * $seconds")")"
}

echo "full handshakes for $seconds s per server and round; hs/s (CPU us per handshake); ratios ours / s_server"
r443=() r631=() c443=() c631=()
for r in $(seq "$rounds"); do
  read -r https cpu_https < <(measure 443 "$daemon_pid")
  read -r theirs cpu_theirs < <(measure 7444 "$s_server_pid")
  read -r ipps cpu_ipps < <(measure 631 "$daemon_pid")
  r443+=("$(calc "$https / $theirs")") c443+=("$(calc "$cpu_https / $cpu_theirs")")
  r631+=("$(calc "$ipps / $theirs")") c631+=("$(calc "$cpu_ipps / $cpu_theirs")")
  printf 'round %d: 443 %.0f (%.0f us), 631 %.0f (%.0f us), s_server %.0f (%.0f us): rate 443 %.2f 631 %.2f, CPU 443 %.2f 631 %.2f\n' \
    "$r" "$https" "$cpu_https" "$ipps" "$cpu_ipps" "$theirs" "$cpu_theirs" "${r443[-1]}" "${r631[-1]}" "${c443[-1]}" "${c631[-1]}"
done
echo "medians: rate 443 $(median "${r443[@]}"), 631 $(median "${r631[@]}"); CPU per handshake 443 $(median "${c443[@]}"), 631 $(median "${c631[@]}")"
