#!/usr/bin/env bash
# Memory of the daemon beside p910nd, snmpd and lighttpd, run by hand as root
# (not by CI) on a Release build. Each figure comes from
# /proc/PID/smaps_rollup: RSS, proportional set (PSS), private dirty and
# anonymous memory, in kB (children of a server are not counted).
#   - ours on a factory root, and with every service on (SERVICES_ON:
#     parameter settings), once answering;
#   - ours and each peer after the same kind of load: LOAD_JOBS (200) small
#     raw jobs and a LOAD_MB (16) MB job (ours and p910nd), walks of
#     Host Resources, the Printer MIB and MIB-II (ours and snmpd), LOAD_GETS
#     (200) HTTP GETs of a page (ours and lighttpd), and on ours as many
#     HTTPS GETs and IPP Get-Printer-Attributes requests for LOAD_SECONDS
#     (3), plain and over TLS (the peers replaced have no such load);
#   - ours again after IDLE_SECONDS (15) of quiet, when what the load took
#     and no longer needs may have been given back.
# Each server is in a network namespace of its own with its client in the
# peer namespace; nothing leaves the machine.
# usage: bench/memory.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}" p910nd snmpd lighttpd snmpwalk curl
# A binary just linked sits in the page cache unwritten, and its mapped
# pages would count as the daemon's private dirty memory.
sync
server_cpu=${SERVER_CPU:-1}
sink_cpu=${SINK_CPU:-2}
load_jobs=${LOAD_JOBS:-200}
load_mb=${LOAD_MB:-16}
load_gets=${LOAD_GETS:-200}
load_s=${LOAD_SECONDS:-3}
idle_s=${IDLE_SECONDS:-15}
services_on=${SERVICES_ON:-"nf_pop3=on nf_pop3_srv=192.0.2.1"}
client=$top/bench/raw_client.py

# smaps NAME PID: one line of the process's figures.
smaps() {
  awk -v name="$1" '
    /^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Private_Dirty:/ { dirty = $2 } /^Anonymous:/ { anon = $2 }
    END { printf "%-34s %8d %8d %8d %8d\n", name, rss, pss, dirty, anon }' "/proc/$2/smaps_rollup" | tee -a "$work/figures"
}
header() { printf '%-34s %8s %8s %8s %8s\n' "kB" RSS PSS private anon; }
peer() { local ns=$1; shift; ip netns exec "$ns-peer" "$@"; }
walks() {
  local oid
  for oid in .1.3.6.1.2.1.25 .1.3.6.1.2.1.43 .1.3.6.1.2.1; do
    peer "$1" snmpwalk -v1 -On -m '' -t 10 -r 1 -c public "$dev" "$oid" > /dev/null
  done
}
raw_load() {
  peer "$1" python3 "$client" "$dev" 9100 "$work/small" "$load_jobs" > /dev/null
  peer "$1" python3 "$client" "$dev" 9100 "$work/large" 1 > /dev/null
}
# http_load NS PATH [SCHEME]: LOAD_GETS GETs of PATH.
http_load() {
  local i
  for i in $(seq "$load_gets"); do echo "url = \"${3:-http}://$dev$2\""; echo "output = /dev/null"; done > "$work/curl.cfg"
  peer "$1" curl -s -k -K "$work/curl.cfg"
}
ipp_load() {
  peer "$1" python3 "$top/bench/ipp_client.py" "http://$dev:631/ipp/lp1" get "$load_s" 1 close > /dev/null
  peer "$1" openssl s_time -connect "$dev:631" -new -time "$load_s" > /dev/null 2>&1
}
head -c 4096 /dev/urandom > "$work/small"
head -c $((load_mb * 1048576)) /dev/urandom > "$work/large"

# ours NS: our daemon on the device root, up and answering.
ours() {
  bench_daemon "$1"
  up_wait "$1" 9100
  up_wait "$1" 80
  for _ in $(seq 100); do
    peer "$1" snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" .1.3.6.1.2.1.1.3.0 > /dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 3  # the start-up's own tasks settle
}

header
bench_device_root
bench_printer
ours psmf$$
smaps "ours, factory settings, started" "$daemon_pid"
kill -KILL "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true
"$top/sim/netns.sh" down psmf$$

for setting in $services_on; do "$build/paramtool" -r "$root" set "${setting%%=*}" "${setting#*=}" > /dev/null; done
ours psma$$
smaps "ours, every service on, started" "$daemon_pid"
raw_load psma$$
walks psma$$
http_load psma$$ /
http_load psma$$ / https
ipp_load psma$$
smaps "ours, after load" "$daemon_pid"
sleep "$idle_s"
smaps "ours, after load and ${idle_s} s idle" "$daemon_pid"

# p910nd with a device that copies into a file.
bench_netns psmq$$
mkfifo "$work/p910nd.fifo"
(exec 3<> "$work/p910nd.fifo"; exec taskset -c "$sink_cpu" cat <&3 > /dev/null) &
pids+=($!)
mkdir -p /var/lock/p910nd
ip netns exec psmq$$ unshare -m sh -c \
  'mount -t tmpfs none /var/lock/p910nd && exec taskset -c "$0" p910nd -d -f "$1" -i "$2" 0' \
  "$server_cpu" "$work/p910nd.fifo" "$dev" > /dev/null 2>&1 &
p910nd_pid=$!
pids+=($p910nd_pid)
up_wait psmq$$ 9100
smaps "p910nd, started" "$p910nd_pid"
raw_load psmq$$
smaps "p910nd, after load" "$p910nd_pid"

bench_netns psms$$
printf 'rocommunity public\n' > "$work/snmpd.conf"
ip netns exec psms$$ taskset -c "$server_cpu" snmpd -f -Lo -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" "udp:$dev:161" > "$work/snmpd.log" 2>&1 &
snmpd_pid=$!
pids+=($snmpd_pid)
for _ in $(seq 100); do
  peer psms$$ snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" .1.3.6.1.2.1.1.3.0 > /dev/null 2>&1 && break
  sleep 0.2
done
smaps "snmpd, started" "$snmpd_pid"
walks psms$$
smaps "snmpd, after load" "$snmpd_pid"

mkdir -p "$work/www"
head -c 4096 /dev/urandom > "$work/www/index.html"
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "$dev"
server.port = 80
server.errorlog = "$work/lighttpd.err"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html")
CONF
bench_netns psml$$ --dev-addr "$dev/24"
ip netns exec psml$$ taskset -c "$server_cpu" lighttpd -D -f "$work/lighttpd.conf" > /dev/null 2>&1 &
lighttpd_pid=$!
pids+=($lighttpd_pid)
up_wait psml$$ 80
smaps "lighttpd, started" "$lighttpd_pid"
http_load psml$$ /
smaps "lighttpd, after load" "$lighttpd_pid"
# The peers together, as the device replaces all three, and ours after idle against them.
total() { awk '/^(p910nd|snmpd|lighttpd), after load/ { r += $(NF-3); p += $(NF-2); d += $(NF-1); a += $NF } END { printf "%-34s %8d %8d %8d %8d\n", "the three peers after load", r, p, d, a }' "$work/figures"; }
total
awk '/^ours, after load and/ { r = $(NF-3); d = $(NF-1) } /^the three peers/ { pr = $(NF-3); pd = $(NF-1) }
  END { printf "ours after idle against the three peers: RSS %.2f, private dirty %.2f\n", r / pr, d / pd }' \
  <(cat "$work/figures"; total)
