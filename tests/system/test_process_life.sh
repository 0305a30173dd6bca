#!/usr/bin/env bash
# The daemon's life as the platform sees it: counter files, restart and stop
# statuses, signals, the usage text, the button's factory reset. The daemon
# runs in an empty network namespace of its own.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
daemon="$build/printserverd"
. "$here/lib.sh"  # eventually

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for a network namespace"
  exit 0
fi

fails=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; fails=$((fails + 1)); fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
"$top/sim/devroot.sh" "$root" usb --fresh >/dev/null
"$build/paramtool" -r "$root" set sntp_server "" >/dev/null  # no public server in a test

counter() { cat "$root/$1" 2>/dev/null || echo missing; }
# catches_sigint PID: the process has its SIGINT handler in place.
catches_sigint() {
  local caught
  caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$caught" ] && (( 0x$caught & 0x2 ))
}
# Start the daemon in the background; its pid goes to $pid. It is taken as
# started once it has counted this life and set its signal handlers.
start() {
  local lives
  lives=$(counter etc/life)
  [ "$lives" = missing ] && lives=0
  PLATFORM_ROOT=$root unshare --net "$daemon" "$@" >"$work/out" 2>&1 &
  pid=$!
  started() { [ "$(counter etc/life)" = $((lives + 1)) ] && catches_sigint "$pid"; }
  eventually 30 started || echo "the daemon did not start within 30 s"
}
finish() {  # wait for the daemon; its status goes to $status
  wait "$pid"; status=$?
}

# First start on an empty root, then SIGINT: an orderly restart.
start
check "first start counts one life" [ "$(counter etc/life)" = 1 ]
check "no crash counted" [ "$(counter etc/crash)" = missing ]
check "alive file written" [ "$(counter tmp/alive)" = 1 ]
kill -TERM "$pid"; sleep 0.3
check "SIGTERM is ignored" kill -0 "$pid"
kill -INT "$pid"; finish
check "SIGINT restarts (status 1)" [ "$status" = 1 ]
check "SIGINT announced" grep -q "###### SIGINT ########" "$work/out"
check "warm start marker created" [ -e "$root/var/warmstart" ]
check "alive file removed" [ ! -e "$root/tmp/alive" ]

# After an orderly restart: a warm start, no crash.
start
check "second start counts two lives" [ "$(counter etc/life)" = 2 ]
check "orderly restart is not a crash" [ "$(counter etc/crash)" = missing ]

# A crash leaves the alive file behind: the next start counts it.
kill -SEGV "$pid"; finish
check "a crash ends with status 0" [ "$status" = 0 ]
check "crash dump printed" grep -q "^Signal 11, errno" "$work/out"
check "memory map in the dump" grep -q "printserverd" "$work/out"
start
check "crash counted on the next start" [ "$(counter etc/crash)" = 1 ]

# The button: "1" is a factory reset.
echo 1 > "$root/dev/button0"; finish
check "factory reset restarts (status 1)" [ "$status" = 1 ]
erased() { [ "$(wc -c < "$1")" = 8192 ] && [ "$(tr -d '\377' < "$1" | wc -c)" = 0 ]; }
check "partition is all 0xFF" erased "$root/etc/params.dat"
check "life counter removed" [ ! -e "$root/etc/life" ]
check "crash counter removed" [ ! -e "$root/etc/crash" ]

# A bad command line.
for opt in -h -x -Z; do
  PLATFORM_ROOT=$root unshare --net "$daemon" $opt >"$work/out" 2>&1; status=$?
  check "$opt exits with 255" [ "$status" = 255 ]
  check "$opt prints the usage" grep -q "usage: .*printserverd" "$work/out"
done

# The supervisor, started with SIGINT or SIGTERM ignored (as a script's
# background job passes SIGINT): either signal still ends the daemon and
# then the supervisor, which does not start the daemon again. SIGINT goes to
# the process group, as from a terminal; SIGTERM to the supervisor alone.
supervisor_stops_on() {  # supervisor_stops_on SIGNAL TARGET-PID...
  local signal=$1; shift
  PLATFORM_ROOT=$root env --ignore-signal="$signal" setsid "$top/sim/supervisor.sh" unshare --net "$daemon" \
    >"$work/sup" 2>&1 &
  local sup=$! child=
  daemon_up() { child=$(pgrep -P "$sup" | head -n 1) && [ -n "$child" ] && catches_sigint "$child"; }
  eventually 30 daemon_up || echo "the supervised daemon did not start within 30 s"
  local target=$sup
  [ "$signal" = INT ] && target=-$sup
  kill "-$signal" -- "$target"
  if ! eventually 60 sh -c '! kill -0 "$1" 2>/dev/null' _ "$sup"; then
    kill -KILL -- "-$sup" 2>/dev/null
  fi
  wait "$sup"
  local ended=$?
  check "SIG$signal inherited ignored: the supervisor stops on it (status $ended)" [ "$ended" = 0 ]
  check "SIG$signal inherited ignored: the daemon is not started again" \
    sh -c '! grep -q "starting it again" "$1" && grep -q "supervisor: stopped" "$1"' _ "$work/sup"
}
supervisor_stops_on INT
supervisor_stops_on TERM

# A second ./run.sh while a device runs in its namespace is refused, names
# the running supervisor, and leaves that device running.
ns=plife$$
ip netns add "$ns"
PLATFORM_ROOT=$root ip netns exec "$ns" setsid "$top/sim/supervisor.sh" "$daemon" >"$work/running" 2>&1 &
sup=$!
trap 'kill -KILL -- "-$sup" 2>/dev/null; ip netns del "$ns" 2>/dev/null; rm -rf "$work"' EXIT
supervised() { [ -n "$(pgrep -P "$sup")" ] && catches_sigint "$(pgrep -P "$sup" | head -n 1)"; }
eventually 30 supervised || echo "the device did not start within 30 s"
"$top/run.sh" --ns "$ns" >"$work/second" 2>&1; status=$?
check "a second run.sh is refused (status $status)" [ "$status" = 1 ]
check "the refusal names the running supervisor" \
  grep -q "the device namespace $ns is in use by a running device (supervisor pid $sup)" "$work/second"
check "the running device is left running" kill -0 "$(pgrep -P "$sup" | head -n 1)"
kill -TERM "$sup"; wait "$sup"
check "the device's supervisor stops on SIGTERM" grep -q "supervisor: stopped" "$work/running"

[ "$fails" = 0 ]
