#!/usr/bin/env bash
# TLS handshakes per second of the daemon's server side against a plain
# `openssl s_server` with the same key and certificate, in one run, run by
# hand as root on a Release build. Both servers sit in the device's
# namespace pinned to one core (SERVER_CPU); `openssl s_time -new` in the
# peer namespace makes full handshakes (no session reuse) for SECONDS (5)
# per round, ROUNDS (3) rounds alternating between the two. Ours is the
# test daemon's TLS echo service (tests/tls_testd: each connection a task,
# one context for each version of the key files, as the daemon does).
# Neither server sends session tickets (the daemon never resumes).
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
bench_netns "$ns" --root "$root" --dev-addr none

PLATFORM_ROOT=$root ip netns exec "$ns" taskset -c "$server_cpu" "$build/tests/tls_testd" > "$work/ours.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$certs/cert_srv.pem" ] && break; sleep 0.1; done
ip netns exec "$ns" taskset -c "$server_cpu" openssl s_server -accept 7444 -naccept 1000000 -quiet -num_tickets 0 \
  -key "$certs/cert_pkey.pem" -cert "$certs/cert_srv.pem" > "$work/theirs.log" 2>&1 < /dev/null &
pids+=($!)
for port in 7443 7444; do
  for _ in $(seq 100); do ip netns exec "$ns" ss -ltn | grep -q ":$port " && break; sleep 0.1; done
done

# Full handshakes per second against PORT over one round.
rate() {
  ip netns exec "$ns-peer" openssl s_time -connect "$dev:$1" -new -time "$seconds" 2> /dev/null |
    sed -n 's/^\([0-9]*\) connections in \([0-9.]*\) real seconds.*/\1 \2/p' | awk '{ printf "%.1f", $1 / $2 }'
}

printf '%-6s %14s %14s %8s\n' round "ours hs/s" "s_server hs/s" ratio
sum_ours=0 sum_theirs=0
for r in $(seq "$rounds"); do
  ours=$(rate 7443)
  theirs=$(rate 7444)
  printf '%-6s %14s %14s %8s\n' "$r" "$ours" "$theirs" "$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")"
  sum_ours=$(awk "BEGIN { print $sum_ours + $ours }")
  sum_theirs=$(awk "BEGIN { print $sum_theirs + $theirs }")
done
printf '%-6s %14.1f %14.1f %8s\n' mean "$(awk "BEGIN { print $sum_ours / $rounds }")" \
  "$(awk "BEGIN { print $sum_theirs / $rounds }")" "$(awk "BEGIN { printf \"%.2f\", $sum_ours / $sum_theirs }")"
