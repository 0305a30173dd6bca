#!/usr/bin/env bash
# Plays the platform around the daemon: exit status 1 (restart) and 0 (a
# crash) start it again, 2 (stop) and anything else end the supervisor.
# Ctrl-C at the terminal reaches the daemon (which asks for a restart) and
# the supervisor, which then does not start it again.
# usage: sim/supervisor.sh COMMAND [ARGS...]
set -u
stop=0
pid=
trap 'stop=1' INT
trap 'stop=1; [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null' TERM

while :; do
  "$@" &
  pid=$!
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
