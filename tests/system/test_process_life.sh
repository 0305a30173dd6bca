#!/usr/bin/env bash
# The daemon's life as the platform sees it: counter files, restart and stop
# statuses, signals, the usage text, the button's factory reset. The daemon
# runs in an empty network namespace of its own.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
daemon="$build/printserverd"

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

# Start the daemon in the background; its pid goes to $pid.
start() {
  PLATFORM_ROOT=$root unshare --net "$daemon" "$@" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "S T A R T" "$work/out" 2>/dev/null && break; sleep 0.05; done
  sleep 0.3
}
finish() {  # wait for the daemon; its status goes to $status
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  wait "$pid"; status=$?
}
counter() { cat "$root/$1" 2>/dev/null || echo missing; }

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

[ "$fails" = 0 ]
