#!/usr/bin/env bash
# The guessing limit under load, run by hand as root (not by CI): HTTP
# Basic guessers from 1, 20 and 40 addresses of the peer namespace (each
# address a thread that tries again as soon as it is answered, on a page
# that asks for the password), SECONDS_EACH (10) seconds a row. Each row
# prints the wrong tries judged (401) and refused (429) per second, and the
# times of another host's right login, once a second meanwhile. The rows
# use addresses of their own and start once the budget of the row before
# is paid. Nothing is asserted; nothing leaves the machine.
# usage: bench/guessing_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" python3
seconds=${SECONDS_EACH:-10}
server_cpu=${SERVER_CPU:-1}
ns=pgb$$
other=192.0.2.2
clients=$top/tests/system/guessing_clients.py

bench_device_root
"$build/paramtool" -r "$root" set passwd secret > /dev/null
bench_printer
bench_daemon "$ns"
up_wait "$ns" 80
ip -n "$ns-peer" addr add "$other/24" dev veth0
for i in $(seq 101 170); do ip -n "$ns-peer" addr add "192.0.2.$i/24" dev veth0; done

echo "HTTP Basic guessing, ${seconds}s a row, daemon on CPU $server_cpu"
first=101
for count in 1 20 40; do
  ip netns exec "$ns-peer" python3 "$clients" rates "$dev" "$other" "192.0.2.$first" "$count" "$seconds"
  first=$((first + count))
  sleep 5  # the budget's debt is at most 4 s
done
