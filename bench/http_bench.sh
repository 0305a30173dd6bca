#!/usr/bin/env bash
# The web server against lighttpd, like with like, run by hand as root (not
# by CI), best on a Release build: wrk fetches a built-in file and the
# status page from the daemon, and files of the same sizes from lighttpd,
# one request per connection on both sides (the daemon closes after every
# reply; lighttpd runs with keep-alive off and the client asks for
# Connection: close). Both servers run pinned to the same core
# (SERVER_CPU), each in a network namespace of its own with wrk in the peer
# namespace; nothing leaves the machine. Both close first, so the closed
# connections would wait out TIME-WAIT on the servers' side, where a later
# figure from the same client ports would meet them; and wrk closes first
# whenever a reply is complete before the server's end of data arrives,
# which leaves TIME-WAIT on the client's side until the client ports run
# out and the rate falls from round to round: no namespace of the run
# keeps TIME-WAIT sockets. A second lighttpd with keep-alive, asked
# without Connection: close, is a reference row only: the daemon answers one
# request per connection by design. ROUNDS (3) rounds alternate the
# figures; each round prints requests per second, the CPU time the server
# spent per request and the ratios, the end the median of the rounds'
# ratios.
# usage: bench/http_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" wrk lighttpd curl
seconds=${SECONDS_EACH:-5}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-8}
server_cpu=${SERVER_CPU:-1}
static_page=${STATIC_PAGE:-flags.png}
status_page=${STATUS_PAGE:-status/general.html}  # written per request

ours=phb$$
theirs=phl$$
kept=phk$$

# rate NS PATH: requests per second that wrk reached (non-2xx replies fail
# the run); one request per connection but to the keep-alive reference.
rate() {
  local out close=(-H "Connection: close")
  [ "$1" = "$kept" ] && close=()
  out=$(ip netns exec "$1-peer" wrk -t2 -c"$connections" -d"${seconds}s" "${close[@]}" "http://$dev/$2")
  if grep -q "Non-2xx" <<< "$out"; then echo "$1 /$2: error replies" >&2; echo "$out" >&2; exit 1; fi
  awk '/^Requests\/sec:/ { print $2 }' <<< "$out"
}
# measure NS PATH PID: "requests/s CPU-microseconds-per-request".
measure() {
  local before after r
  before=$(cpu_ticks "$3")
  r=$(rate "$1" "$2")
  after=$(cpu_ticks "$3")
  echo "$r $(cpu_per_request "$before" "$after" "$(calc "$r * $seconds")")"
}
size_of() { ip netns exec "$1-peer" curl -s -o /dev/null -w '%{size_download}' "http://$dev/$2"; }

bench_device_root
bench_daemon "$ours"
no_time_wait "$ours"
no_time_wait "$ours-peer"
up_wait "$ours" 80
static_bytes=$(size_of "$ours" "$static_page")
status_bytes=$(size_of "$ours" "$status_page")
[ "$static_bytes" -gt 0 ] && [ "$status_bytes" -gt 0 ] || { echo "empty reply" >&2; exit 1; }

# lighttpd with files of the same sizes.
mkdir -p "$work/www"
head -c "$static_bytes" /dev/urandom > "$work/www/static.png"
head -c "$status_bytes" /dev/urandom | base64 -w 76 | head -c "$status_bytes" > "$work/www/status.html"
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "$dev"
server.port = 80
server.max-keep-alive-requests = 0
server.errorlog = "$work/lighttpd.err"
mimetype.assign = (".png" => "image/png", ".html" => "text/html", "" => "application/octet-stream")
CONF
# start_lighttpd NS CONF: lighttpd on the server core in namespace NS (and
# its peer), keeping no TIME-WAIT; its pid in lighttpd_pid.
start_lighttpd() {
  bench_netns "$1" --dev-addr "$dev/24"
  no_time_wait "$1"
  no_time_wait "$1-peer"
  ip netns exec "$1" taskset -c "$server_cpu" lighttpd -D -f "$2" > /dev/null 2>&1 &
  lighttpd_pid=$!
  pids+=("$lighttpd_pid")
  up_wait "$1" 80
}
start_lighttpd "$theirs" "$work/lighttpd.conf"
theirs_pid=$lighttpd_pid
sed '/max-keep-alive-requests/d; s/lighttpd.err/lighttpd-kept.err/' "$work/lighttpd.conf" > "$work/lighttpd-kept.conf"
start_lighttpd "$kept" "$work/lighttpd-kept.conf"
kept_pid=$lighttpd_pid

# show LABEL "RATE CPU"
show() {
  local r=($2)
  printf '%-46s %10.1f req/s %7.1f us CPU/request\n' "$1" "${r[0]}" "${r[1]}"
}
ratio() { printf %.2f "$(calc "$(cut -d' ' -f1 <<< "$1") / $(cut -d' ' -f1 <<< "$2")")"; }
cpu_ratio() { printf %.2f "$(calc "$(cut -d' ' -f2 <<< "$1") / $(cut -d' ' -f2 <<< "$2")")"; }
static_ratios= static_cpu= status_ratios= status_cpu= kept_ratios= kept_cpu=
echo "one request per connection, $connections connections, ${seconds}s each, $rounds rounds, servers on CPU $server_cpu"
for round in $(seq "$rounds"); do
  ours_static=$(measure "$ours" "$static_page" "$daemon_pid")
  theirs_static=$(measure "$theirs" static.png "$theirs_pid")
  ours_status=$(measure "$ours" "$status_page" "$daemon_pid")
  theirs_status=$(measure "$theirs" status.html "$theirs_pid")
  kept_static=$(measure "$kept" static.png "$kept_pid")
  echo "round $round"
  show "printserverd /$static_page ($static_bytes B)" "$ours_static"
  show "lighttpd, a file of that size" "$theirs_static"
  show "printserverd /$status_page ($status_bytes B)" "$ours_status"
  show "lighttpd, a file of that size" "$theirs_status"
  show "lighttpd with keep-alive, the static file" "$kept_static"
  static_ratios+=" $(ratio "$ours_static" "$theirs_static")" static_cpu+=" $(cpu_ratio "$ours_static" "$theirs_static")"
  status_ratios+=" $(ratio "$ours_status" "$theirs_status")" status_cpu+=" $(cpu_ratio "$ours_status" "$theirs_status")"
  kept_ratios+=" $(ratio "$ours_static" "$kept_static")" kept_cpu+=" $(cpu_ratio "$ours_static" "$kept_static")"
  printf 'printserverd / lighttpd: static rate %s CPU %s, status page rate %s CPU %s; static against keep-alive rate %s CPU %s\n' \
    "$(ratio "$ours_static" "$theirs_static")" "$(cpu_ratio "$ours_static" "$theirs_static")" \
    "$(ratio "$ours_status" "$theirs_status")" "$(cpu_ratio "$ours_status" "$theirs_status")" \
    "$(ratio "$ours_static" "$kept_static")" "$(cpu_ratio "$ours_static" "$kept_static")"
done
printf 'medians, printserverd / lighttpd: static rate %s (rounds:%s), CPU per request %s (rounds:%s)\n' \
  "$(median $static_ratios)" "$static_ratios" "$(median $static_cpu)" "$static_cpu"
printf 'medians, status page against a same-sized file: rate %s (rounds:%s), CPU per request %s (rounds:%s)\n' \
  "$(median $status_ratios)" "$status_ratios" "$(median $status_cpu)" "$status_cpu"
printf 'medians, static against lighttpd with keep-alive (reference): rate %s, CPU per request %s\n' \
  "$(median $kept_ratios)" "$(median $kept_cpu)"
