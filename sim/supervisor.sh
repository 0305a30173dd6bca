#!/usr/bin/env bash
# Plays the platform around the daemon: exit status 1 (restart) and 0 (a
# crash) start it again, 2 (stop) and anything else end the supervisor.
# SIGINT or SIGTERM to the supervisor ends the daemon (with SIGINT) and then
# the supervisor: Ctrl-C at the terminal reaches both.
# usage: sim/supervisor.sh COMMAND [ARGS...]
set -u
# A shell cannot trap a signal it was started with ignored (a script that
# starts run.sh in the background passes SIGINT ignored), so the supervisor
# starts itself again with both signals at their defaults, and stops on
# either whatever it inherited.
if [ -z "${SUPERVISOR_SIGNALS_RESET:-}" ]; then
  export SUPERVISOR_SIGNALS_RESET=1
  exec env --default-signal=INT,TERM bash "$0" "$@"
fi
unset SUPERVISOR_SIGNALS_RESET
stop=0
pid=
end_daemon() {
  stop=1
  [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null
}
trap end_daemon INT TERM

while :; do
  "$@" &
  pid=$!
  # A signal taken before the daemon's pid was known.
  [ "$stop" = 1 ] && kill -INT "$pid" 2>/dev/null
  # A trapped signal interrupts wait; keep waiting for the daemon itself.
  while :; do
    wait "$pid"
    status=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  pid=
  case $status in
    0|1)
      [ "$stop" = 1 ] && { echo "supervisor: stopped"; exit 0; }
      echo "supervisor: daemon ended with status $status, starting it again"
      ;;
    *)
      echo "supervisor: daemon ended with status $status"
      exit "$status"
      ;;
  esac
done
