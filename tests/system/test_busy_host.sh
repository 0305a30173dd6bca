#!/usr/bin/env bash
# One busy host cannot take a service away. Fifty connections each on the
# web server, its TLS port, IPP, LPD, FTP and FTP over TLS, half of them
# silent and half dripping a request (or a TLS handshake) that never ends,
# each opened again as soon as it is closed: first from another host, then
# from the client's own address. Meanwhile a web page, a page over TLS, an
# IPP request, an LPD job, an FTP login, one over TLS and a raw job on 9100
# each succeed on their first try. The bound per request is generous, for
# it guards only against the service being taken; each request's time is
# printed ("time: ...").
# A raw client that connects and stays silent takes no printer: an LPD
# job prints meanwhile, and its own job prints once it sends it; nor does
# it keep the raw port from another host's job. Nor do a host's LPD or
# IPP jobs that wait for a busy port keep LPD or IPP from another host.
# usage: tests/system/test_busy_host.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psbusy "${1:-}" nc rlpr curl python3 ipptool
dev=192.0.2.42
client=192.0.2.1   # the peer's first address: the clients' source
other=192.0.2.2    # a second host on the peer's link
root=$work/root
capture=$work/sim/usb0.prn
holders=50
bound=150
. "$top/tests/system/printing.sh"

shipped_device_up
set_param passwd secret
start_daemon
wait_listening 9100 515 631 21 990 80 443
peer ip addr add "$other/24" dev veth0

# hold SOURCE: the busy host's connections from SOURCE, until busy_host_stop.
# Every port holds all of them once, and the device has taken at least as
# many as it has slots on each (the web ports take a silent connection
# only after a while), so the clients below meet a full house.
hold() {
  busy_host_start "$dev" "$1" \
    "80:$holders:GET / HTTP/1.0\\r\\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" \
    "443:$holders:\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xfc\\x03\\x03aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" \
    "631:$holders:POST /ipp/lp1 HTTP/1.1\\r\\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" \
    "515:$holders:\\x02aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" \
    "21:$holders:NOOP\\r\\n" \
    "990:$holders:\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xfc\\x03\\x03aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  local port
  for port in 80 443 631 515 21 990; do
    eventually 120 device_holds "$port" || fail "port $port: the busy host's connections did not arrive"
  done
}
slots=8  # each service's connections
device_holds() { [ "$(device ss -tnH state established "( sport = :$1 )" | wc -l)" -ge $slots ]; }

# timed WHAT COMMAND...: the command succeeds; prints how long it took.
timed() {
  local what=$1 start
  shift
  start=$EPOCHREALTIME
  "$@" || fail "$what: not served behind the busy host: $(busy_host_status)"
  echo "time: $what: $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }')"
  busy_host_alive
}

web_page() {
  peer curl -sf --connect-timeout $bound -m $bound -o "$work/page" "http://$dev/" && [ -s "$work/page" ]
}
tls_page() {
  peer curl -sfk --connect-timeout $bound -m $bound -o "$work/page" "https://$dev/" && [ -s "$work/page" ]
}
ipp_request() {
  peer timeout $bound ipptool -T $bound "ipp://$dev/ipp/lp1" "$top/tests/system/ipp/get-printer-attributes.test" \
    > "$work/ipptool" 2>&1
}
lpd_job() {
  local before
  before=$(size_of "$capture")
  (cd "$work" && peer timeout $bound rlpr -H "$dev" -P lp1 lpd.bin > /dev/null 2>&1) && printed_job "$before" lpd.bin
}
ftp_login() {
  peer curl -sS --connect-timeout $bound -m $bound -u user:secret --list-only -o "$work/list" "ftp://$dev/" &&
    has "$work/list" aix.sh
}
ftps_login() {
  peer curl -sSk --connect-timeout $bound -m $bound -u user:secret --list-only -o "$work/list" "ftps://$dev/" &&
    has "$work/list" aix.sh
}
raw_job() {
  local before
  before=$(size_of "$capture")
  peer timeout $bound nc -N "$dev" 9100 < "$work/raw.bin" > /dev/null && printed_job "$before" raw.bin
}
# printed_job OFFSET FILE: the printer took the job whole.
printed_job() {
  eventually 60 sh -c "tail -c +$(($1 + 1)) '$capture' | grep -qa '@PJL EOJ'" && pjl_job_is "$1" "$work/$2"
}
head -c 20000 /dev/urandom > "$work/lpd.bin"
head -c 30000 /dev/urandom > "$work/raw.bin"

# serve_all WHERE: every client is served while the busy host holds on.
serve_all() {
  timed "$1: web page (80)" web_page
  timed "$1: page over TLS (443)" tls_page
  timed "$1: IPP, two requests (631)" ipp_request
  timed "$1: LPD job (515)" lpd_job
  timed "$1: FTP login (21)" ftp_login
  timed "$1: FTP login over TLS (990)" ftps_login
  timed "$1: raw job (9100)" raw_job
}

hold "$other"
serve_all "another host"
busy_host_stop
echo "ok: every service answers behind a busy host elsewhere"

hold "$client"
serve_all "same host"
busy_host_stop
echo "ok: every service answers behind the client's own busy connections"

# The silent raw client: connected, nothing sent yet.
mkfifo "$work/silent.in"
peer nc -N "$dev" 9100 < "$work/silent.in" > /dev/null &
silent=$!
pids+=("$silent")
exec {sfd}> "$work/silent.in"
raw_held() { [ "$(device ss -tnH state established '( sport = :9100 )' | wc -l)" -ge 1 ]; }
eventually 30 raw_held || fail "the silent raw client did not connect"
lpd_job || fail "an LPD job did not print beside a silent raw client"
kill -0 "$silent" 2> /dev/null || fail "the silent raw client was cut off"
before=$(size_of "$capture")
cat "$work/raw.bin" >&"$sfd"
exec {sfd}>&-
wait "$silent" || fail "the late raw job was not taken"
printed_job "$before" raw.bin || fail "the late raw job did not print whole"
echo "ok: a silent raw client takes no printer, and its job prints once sent"

# Nor does a silent raw client keep the port's one connection from a client
# whose job waits (another host's): it gives the connection up. With no
# receive timeout, as shipped, it held the port for good.
mkfifo "$work/silent2.in"
peer nc -N "$dev" 9100 < "$work/silent2.in" > /dev/null &
silent=$!
pids+=("$silent")
exec {sfd}> "$work/silent2.in"
eventually 30 raw_held || fail "the second silent raw client did not connect"
before=$(size_of "$capture")
peer timeout "$bound" nc -N -s "$other" "$dev" 9100 < "$work/raw.bin" > /dev/null ||
  fail "a raw job waited behind a silent client"
printed_job "$before" raw.bin || fail "the raw job behind a silent client did not print whole"
raw_free() { ! raw_held; }
eventually 30 raw_free || fail "the silent raw client kept its connection"
exec {sfd}>&-
echo "ok: a silent raw client gives the raw port up to a job that waits"

# served_behind_waiting PROTOCOL PORT SOURCE CLIENT...: while a raw job
# holds the printer port, a full house of PROTOCOL jobs from SOURCE, each
# sent as far as it goes before the printer is needed, waits for it on
# PORT (tests/system/waiting_jobs.py); CLIENT, another host's, is served
# meanwhile, and the waiting jobs are still there after it.
served_behind_waiting() {
  local protocol=$1 port=$2 source=$3 waiting
  shift 3
  hold_port "$dev" "$capture"
  rm -f "$work/waiting"
  ip netns exec "$ns-peer" python3 "$top/tests/system/waiting_jobs.py" "$protocol" "$dev" "$source" "$slots" \
    "$work/waiting" 2> "$work/waiting.err" &
  waiting=$!
  pids+=("$waiting")
  eventually 60 test -s "$work/waiting" || fail "the waiting $protocol jobs did not connect: $(cat "$work/waiting.err")"
  eventually 60 device_holds "$port" || fail "the waiting $protocol jobs hold no full house"
  "$@" || fail "another host's $protocol client was not served behind jobs that wait for the port"
  kill -0 "$waiting" 2> /dev/null || fail "the waiting $protocol jobs ended: $(cat "$work/waiting.err")"
  kill "$waiting"
  wait "$waiting" 2> /dev/null || true
  release_port
}
lpd_queue_state() {
  peer timeout "$bound" sh -c "printf '\\004lp1\\n' | nc -N -s $other $dev 515" > "$work/queue" &&
    has "$work/queue" "lp1" || { echo "queue state: $(cat "$work/queue")"; return 1; }
}
ipp_answered() { ipp_request || { echo "ipptool: $(cat "$work/ipptool")"; return 1; }; }

# Nor can one host take LPD with jobs that wait for a busy printer: while
# its raw job holds the port, its LPD connections that each took a job and
# sent a data file command, and now wait for the port, give their slots up,
# all but the last, to another host's client. They kept every slot for as
# long as the port stayed busy.
served_behind_waiting lpd 515 "$client" lpd_queue_state
echo "ok: LPD jobs that wait for the port give their slots up to another host"

# Nor can one host take IPP with jobs that wait for a busy printer: while
# a raw job holds the port, its Print-Job requests, each sent whole and
# waiting for the port, give their slots up, all but the last, to another
# host's request. Counted as working, they kept every slot for as long as
# the port stayed busy.
served_behind_waiting ipp 631 "$other" ipp_answered
echo "ok: IPP jobs that wait for the port give their slots up to another host"
