#!/usr/bin/env bash
# The device's network test bed: a network namespace for the daemon with a
# veth end named eth0, whose other end lies in a peer namespace (tests) or
# on the host (./run.sh). Addresses are TEST-NET-1 (192.0.2.0/24) and exist
# only on the two ends of that link; nothing is routed beyond it.
#
# usage: sim/netns.sh up NAME [--host] [--root ROOT] [--dev-addr A/N|none] [--peer-addr B/N]
#        sim/netns.sh down NAME
#   NAME         device namespace (at most 11 characters); the peer namespace
#                is NAME-peer, the host end (with --host) NAME-h
#   --host       put the other end on the host instead of a peer namespace
#   --root ROOT  take eth0's MAC from ROOT/proc/product_params (ethaddr0)
#   --dev-addr   eth0's address (default 192.0.2.10/24; none: no address)
#   --peer-addr  the other end's address (default 192.0.2.1/24)
set -euo pipefail

default_mac=02:00:5e:00:00:01  # locally administered
die() { echo "netns.sh: $*" >&2; exit 2; }

mac_of_root() {
  local record=$1/proc/product_params mac=
  [ -f "$record" ] && mac=$(sed -n 's/.*ethaddr0[^=]*=[[:space:]]*\([0-9A-Fa-f:]\{17\}\).*/\1/p' "$record" | head -n 1)
  echo "${mac:-$default_mac}"
}

up() {
  local name=$1; shift
  local host= root= dev_addr=192.0.2.10/24 peer_addr=192.0.2.1/24
  while [ $# -gt 0 ]; do
    case "$1" in
      --host) host=1; shift ;;
      --root) root=$2; shift 2 ;;
      --dev-addr) dev_addr=$2; shift 2 ;;
      --peer-addr) peer_addr=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  local mac=$default_mac
  [ -n "$root" ] && mac=$(mac_of_root "$root")

  ip netns add "$name"
  ip -n "$name" link set lo up
  if [ -n "$host" ]; then
    ip link add name eth0 netns "$name" address "$mac" type veth peer name "$name-h"
    ip addr add "$peer_addr" dev "$name-h"
    ip link set "$name-h" up
  else
    ip netns add "$name-peer"
    ip -n "$name-peer" link set lo up
    ip link add name eth0 netns "$name" address "$mac" type veth peer name veth0 netns "$name-peer"
    ip -n "$name-peer" addr add "$peer_addr" dev veth0
    ip -n "$name-peer" link set veth0 up
  fi
  [ "$dev_addr" = none ] || ip -n "$name" addr add "$dev_addr" dev eth0
  ip -n "$name" link set eth0 up
}

# Ends what still runs inside a namespace: a deleted namespace lives on as
# long as a process holds it, with its listeners and captures.
end_processes() {
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null) || return 0
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  return 0
}

down() {
  local name=$1
  end_processes "$name-peer"
  end_processes "$name"
  ip netns del "$name-peer" 2>/dev/null || true
  ip link del "$name-h" 2>/dev/null || true
  ip netns del "$name" 2>/dev/null || true
}

[ $# -ge 2 ] || die "usage: $0 up|down NAME [options]"
cmd=$1 name=$2
shift 2
[ ${#name} -le 11 ] || die "namespace name '$name' is longer than 11 characters"
[ "$(id -u)" -eq 0 ] || die "needs root"
case "$cmd" in
  up) up "$name" "$@" ;;
  down) down "$name" ;;
  *) die "unknown command $cmd" ;;
esac
