# Shared by the system tests that run a daemon in a namespace pair made with
# sim/netns.sh: set-up, clean-up, failure report, peer commands, waiting.
# A test sources this file, then calls system_test_init; it puts its daemon's
# pid in `daemon_pid` (stopped with `daemon_stop_signal`, KILL unless set)
# and other background pids in `pids`.
pids=()
daemon_pid=
daemon_stop_signal=${daemon_stop_signal:-KILL}

# system_test_init NAME BUILD_DIR [TOOL...]: skips without root, fails when a
# tool is missing, and sets `build`, `ns` (NAME and the pid, so runs side by
# side never share a namespace) and a fresh `work` directory removed at exit.
system_test_init() {
  local name=$1 dir=$2 tool
  shift 2
  [ -n "$dir" ] || { echo "usage: $0 BUILD_DIR"; exit 2; }
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the network namespace test bed needs root"
    exit 0
  fi
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  build=$(cd "$dir" && pwd)
  ns=$name$$
  work=$(mktemp -d)
  trap cleanup EXIT
}

# own_child PID: the process is still this script's child. A pid of one
# that ended may by now be another test's process: pids wrap (often at
# 32768) while many tests run side by side.
own_child() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  set -- ${stat##*) }  # after the command name: state, parent, ...
  [ "${2:-}" = "$$" ]
}
cleanup() {
  # A daemon that already ended (a restart the test did not wait for) must
  # not stop the clean-up: its namespaces still go.
  if [ -n "$daemon_pid" ] && own_child "$daemon_pid"; then kill "-$daemon_stop_signal" "$daemon_pid" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do own_child "$p" && kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$top/sim/netns.sh" down "$ns"
  rm -rf "$work"
}

# With PS_KEEP_FAILED=DIR a failed test's work directory (daemon log,
# captures, client output) is copied to DIR/NAME-PID before it goes.
fail() {
  echo "FAIL: $*"
  echo "--- daemon output"
  tail -n 40 "$work/daemon.log" 2>/dev/null || true
  if [ -n "${PS_KEEP_FAILED:-}" ]; then
    mkdir -p "$PS_KEEP_FAILED" && cp -a "$work" "$PS_KEEP_FAILED/$ns" && echo "--- kept in $PS_KEEP_FAILED/$ns"
  fi
  exit 1
}
peer() { ip netns exec "$ns-peer" "$@"; }
device() { ip netns exec "$ns" "$@"; }
# eventually SECONDS COMMAND...: true once the command succeeds.
eventually() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
has() { grep -q -- "$2" "$1" 2>/dev/null; }
# stored_is ROOT NAME VALUE: the setting reaches the device root's store
# (the daemon writes a burst of changes once, shortly after it).
stored_is() {
  eventually 30 sh -c '[ "$("$1" -r "$2" get "$3")" = "$4" ]' _ "$build/paramtool" "$1" "$2" "$3"
}
# flip_byte FILE OFFSET: inverts one byte, so the file surely differs.
# oversized_param_file FIRST SEP: a parameter file, its first line FIRST,
# then long values for every logical printer (SEP between name and value)
# that no partition holds.
oversized_param_file() {
  local long lp row
  long=$(head -c 250 /dev/zero | tr '\0' k)
  echo "$1"
  for lp in 1 2 3 4 5 6 7 8; do
    for row in job_start job_end search replace; do echo "lp${lp}_$row$2$long"; done
  done
}

flip_byte() {
  python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); b = f.read(1)
f.seek(int(sys.argv[2])); f.write(bytes([b[0] ^ 0xFF]))' "$1" "$2"
}
listening() { ip netns exec "$ns" ss -ltn | grep -q ":$1 "; }
# A new device root for a test: the profile's record, and no public server
# among its settings (the factory time server is a public name).
test_root() {
  "$top/sim/devroot.sh" "$1" "${2:-usb}" --fresh > /dev/null
  "$build/paramtool" -r "$1" set sntp_server "" > /dev/null
}
# form_token URL [curl options]: the token the device's form page at URL
# carries (its state-changing forms need it while a password is set).
form_token() {
  local url=$1; shift
  peer curl -sk -m 30 "$@" "$url" | sed -n 's/.*NAME="form_token" VALUE="\([0-9a-f]*\)".*/\1/p' | head -n 1
}
# After a deliberate wrong password the sender waits before its next login
# is judged (HTTP answers 429, FTP 421, SNMP nothing); a test's next login
# from that address goes through one of these, never straight after.
# http_judged COMMAND...: runs COMMAND, a request that prints its HTTP
# status (curl -w '%{http_code}'), again while the guessing limit refuses it
# with 429 (nothing was done), for up to two minutes; prints the last status.
http_judged() {
  local code
  for _ in $(seq 480); do
    code=$("$@") || true
    [ "$code" = 429 ] || break
    sleep 0.25
  done
  printf '%s' "$code"
}
# ftp_judged ADDRESS USER:PASSWORD [CURL OPTION...]: logs in from the peer
# until the guessing limit judges the login (230 or 530), sleeping the
# seconds each "421 Too many wrong passwords: try again in N seconds."
# names; with the right password the next login is then judged at once.
# False after about two minutes.
ftp_judged() {
  local address=$1 login=$2 reply seconds
  shift 2
  for _ in $(seq 120); do
    reply=$(peer curl -sv -m 20 -u "$login" "$@" --list-only "ftp://$address/" 2>&1 > /dev/null | grep '^< [0-9]' || true)
    grep -q '^< [25]30 ' <<< "$reply" && return 0
    seconds=$(sed -n 's/^< 421 Too many wrong passwords: try again in \([0-9]*\) seconds\..*/\1/p' <<< "$reply" | head -n 1)
    sleep "${seconds:-0.5}"
  done
  return 1
}
# hold_port HOST CAPTURE: a raw connection to HOST's port 9100 takes the
# first printer port and keeps it, its job's first bytes ("holding") seen in
# the printer's CAPTURE file, until release_port ends the job.
hold_port() {
  mkfifo "$work/hold"
  peer nc -N "$1" 9100 < "$work/hold" > /dev/null &
  pids+=($!)
  exec {hold_fd}> "$work/hold"
  printf 'holding' >&"$hold_fd"
  eventually 60 sh -c "tail -c 7 '$2' | grep -q holding" || fail "the raw connection did not take the port"
}
release_port() {
  exec {hold_fd}>&-
  rm -f "$work/hold"
}
# busy_host_start HOST SOURCE CONN...: tests/system/busy_host.py keeps its
# connections (CONN: PORT:COUNT[!]:TEXT) from SOURCE to HOST, its status
# in $work/busy, until busy_host_stop; returns once every port holds all
# of its connections at the same time.
busy_host_start() {
  local host=$1 source=$2
  shift 2
  busy_host_conns=("$@")
  rm -f "$work/busy"
  ip netns exec "$ns-peer" python3 "$top/tests/system/busy_host.py" "$host" "$source" "$work/busy" "$@" \
    2> "$work/busy.err" &
  busy_host_pid=$!
  pids+=("$busy_host_pid")
  eventually 120 busy_host_holds || fail "the busy host did not connect: $(busy_host_status)"
}
busy_host_holds() {
  local status conn count
  status=$(cat "$work/busy" 2> /dev/null) || return 1
  for conn in "${busy_host_conns[@]}"; do
    count=${conn#*:}
    count=${count%%:*}
    count=${count%!}
    grep -q "^${conn%%:*} $count/$count " <<< "$status" || return 1
  done
}
busy_host_status() { cat "$work/busy" "$work/busy.err" 2> /dev/null || true; }
busy_host_alive() { kill -0 "$busy_host_pid" 2> /dev/null || fail "the busy host ended: $(busy_host_status)"; }
busy_host_stop() {
  kill "$busy_host_pid"
  wait "$busy_host_pid" 2> /dev/null || true
}
