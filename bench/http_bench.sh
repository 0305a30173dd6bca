#!/usr/bin/env bash
# The web server against lighttpd, like with like, run by hand as root (not
# by CI), best on a Release build: wrk fetches a built-in file and a small
# generated page from the daemon, and a file of the built-in file's size
# from lighttpd, one request per connection on both sides (the daemon closes
# after every reply; lighttpd runs with keep-alive off and the client asks
# for Connection: close). Both servers run pinned to the same core
# (SERVER_CPU), each in a network namespace of its own with wrk in the peer
# namespace; nothing leaves the machine. Prints requests per second of each
# and the ratio. The daemon closes first (its replies carry no length), so
# the closed connections wait out TIME-WAIT on its side; a second run from
# the same client ports would meet them, and each run of ours gets a fresh
# namespace.
# usage: bench/http_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" wrk lighttpd curl
seconds=${SECONDS_EACH:-5}
connections=${CONNECTIONS:-8}
server_cpu=${SERVER_CPU:-1}
static_page=${STATIC_PAGE:-flags.png}
dynamic_page=${DYNAMIC_PAGE:-index.html}  # the frameset, written per request

ours=phb$$
ours2=phd$$
theirs=phl$$
daemon_pid=

listening() { ip netns exec "$1" ss -ltn | grep -q ":80 "; }
up_wait() { for _ in $(seq 200); do listening "$1" && return 0; sleep 0.1; done; echo "$1: nothing listens" >&2; exit 1; }
# rate NS PATH: requests per second that wrk reached (non-2xx replies fail the run).
rate() {
  local out
  out=$(ip netns exec "$1-peer" wrk -t2 -c"$connections" -d"${seconds}s" -H "Connection: close" "http://$dev/$2")
  if grep -q "Non-2xx" <<< "$out"; then echo "$1 /$2: error replies" >&2; echo "$out" >&2; exit 1; fi
  awk '/^Requests\/sec:/ { print $2 }' <<< "$out"
}

# Our device in namespace NS, pinned to the server core; the one before it
# is stopped.
start_ours() {
  [ -n "$daemon_pid" ] && kill -KILL "$daemon_pid" 2>/dev/null
  bench_daemon "$1"
  up_wait "$1"
}
bench_device_root
start_ours "$ours"
bytes=$(ip netns exec "$ours-peer" curl -s -o /dev/null -w '%{size_download}' "http://$dev/$static_page")
[ "$bytes" -gt 0 ] || { echo "/$static_page: empty reply" >&2; exit 1; }

# lighttpd with a file of the same size.
mkdir -p "$work/www"
head -c "$bytes" /dev/urandom > "$work/www/$(basename "$static_page")"
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "$dev"
server.port = 80
server.max-keep-alive-requests = 0
server.errorlog = "$work/lighttpd.err"
mimetype.assign = (".png" => "image/png", "" => "application/octet-stream")
CONF
bench_netns "$theirs" --dev-addr "$dev/24"
ip netns exec "$theirs" taskset -c "$server_cpu" lighttpd -D -f "$work/lighttpd.conf" > /dev/null 2>&1 &
pids+=($!)
up_wait "$theirs"

ours_static=$(rate "$ours" "$static_page")
start_ours "$ours2"
ours_dynamic=$(rate "$ours2" "$dynamic_page")
theirs_static=$(rate "$theirs" "$(basename "$static_page")")
echo "one request per connection, $connections connections, ${seconds}s each, servers on CPU $server_cpu"
printf '%-38s %10s req/s\n' "printserverd /$static_page ($bytes B)" "$ours_static"
printf '%-38s %10s req/s\n' "printserverd /$dynamic_page" "$ours_dynamic"
printf '%-38s %10s req/s\n' "lighttpd, same-sized file" "$theirs_static"
printf 'ratio static (printserverd / lighttpd): %.2f\n' "$(calc "$ours_static / $theirs_static")"
