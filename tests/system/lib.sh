# Shared by the system tests that run a daemon in a namespace pair made with
# sim/netns.sh: clean-up, failure report, peer commands, waiting.
# The test sets `ns` and `work` first; it puts its daemon's pid in
# `daemon_pid` (stopped with `daemon_stop_signal`, KILL unless set) and other
# background pids in `pids`.
pids=()
daemon_pid=
daemon_stop_signal=${daemon_stop_signal:-KILL}

cleanup() {
  [ -n "$daemon_pid" ] && kill "-$daemon_stop_signal" "$daemon_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$top/sim/netns.sh" down "$ns"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- daemon output"
  tail -n 40 "$work/daemon.log" 2>/dev/null || true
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
listening() { ip netns exec "$ns" ss -ltn | grep -q ":$1 "; }
# A new device root for a test: the profile's record, and no public server
# among its settings (the factory time server is a public name).
test_root() {
  "$top/sim/devroot.sh" "$1" "${2:-usb}" --fresh > /dev/null
  "$build/paramtool" -r "$1" set sntp_server "" > /dev/null
}
