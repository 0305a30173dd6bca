#!/usr/bin/env bash
# Runs the daemon on a simulated device in the foreground; Ctrl-C stops it.
# usage: ./run.sh [-p PROFILE] [--fresh] [--dhcp] [--replace] [--ns NAME]
#   -p PROFILE   product profile from sim/profiles (default: usb)
#   --fresh      start from a new device root instead of keeping settings
#   --dhcp       run a DHCP server (dnsmasq) on the host end for the device
#   --replace    stop a device already running in the namespace first
#                (otherwise a second run is refused while one runs)
#   --ns NAME    the device's network namespace (default psdev)
set -euo pipefail
cd "$(dirname "$0")"
profile=usb
fresh=
dhcp=
replace=
ns=psdev
usage() { echo "usage: $0 [-p PROFILE] [--fresh] [--dhcp] [--replace] [--ns NAME]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    -p) [ $# -ge 2 ] || usage; profile=$2; shift 2 ;;
    --fresh) fresh=--fresh; shift ;;
    --dhcp) dhcp=1; shift ;;
    --replace) replace=1; shift ;;
    --ns) [ $# -ge 2 ] || usage; ns=$2; shift 2 ;;
    *) usage ;;
  esac
done

# The supervisor of a device that runs in the namespace, if one does.
running_supervisor() {
  local p
  for p in $(ip netns pids "$ns" 2>/dev/null); do
    if tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q 'sim/supervisor\.sh'; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
# gone_within SECONDS COMMAND...: true once the command fails, polled.
gone_within() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" || return 0; sleep 0.1; done
  return 1
}

# Setting the namespace up again would end a running device with no word
# (and --fresh would take its root away), so a busy namespace is checked
# before anything else is done.
if [ "$(id -u)" -eq 0 ] && supervisor=$(running_supervisor); then
  if [ -z "$replace" ]; then
    echo "the device namespace $ns is in use by a running device (supervisor pid $supervisor)" >&2
    echo "stop it first, or give --replace to stop it and start this run" >&2
    exit 1
  fi
  # The run that started it ends once its supervisor does, and takes its
  # namespace, printer simulator and DHCP server down.
  starter=$(ps -o ppid= -p "$supervisor" | tr -d ' ')
  tr '\0' ' ' < "/proc/$starter/cmdline" 2>/dev/null | grep -q 'run\.sh' || starter=
  echo "stopping the device running in $ns (supervisor pid $supervisor)"
  kill -TERM "$supervisor"
  if ! gone_within 60 kill -0 "$supervisor" 2>/dev/null ||
    { [ -n "$starter" ] && ! gone_within 60 kill -0 "$starter" 2>/dev/null; }; then
    echo "the device in $ns did not stop within 60 s (supervisor pid $supervisor)" >&2
    exit 1
  fi
fi

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target printserverd fwimage paramtool printersim

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh needs root: the device runs in a network namespace of its own" >&2
  exit 1
fi
root=$(./sim/devroot.sh "$PWD/devroot" "$profile" $fresh)
echo "device root: $root (profile $profile)"

# The device's namespace, its eth0 linked to the host end $ns-h. The
# daemon sets its own address from the parameters; a device without one
# gets 198.51.100.10/24 here, on the host end's link. (TEST-NET-2: hosts
# whose own network is TEST-NET-1 would route the device's address there.)
# A new root (no address, no lease remembered) also leaves DHCP and BOOTP
# off, unless the run brings a DHCP server (--dhcp).
if [ -z "$dhcp" ] && [ "$(build/paramtool -r "$root" get ip_addr)" = "000.000.000.000" ] &&
  [ "$(build/paramtool -r "$root" get ip_bootp_addr)" = "000.000.000.000" ]; then
  build/paramtool -r "$root" set ip_addr 198.51.100.10
  build/paramtool -r "$root" set ip_mask 255.255.255.0
  build/paramtool -r "$root" set ip_dhcp off
  build/paramtool -r "$root" set ip_bootp off
fi
if [ -n "$dhcp" ] && [ "$(build/paramtool -r "$root" get ip_dhcp)" != on ]; then
  echo "--dhcp: the device has DHCP off; switch it on first: build/paramtool -r $root set ip_dhcp on" >&2
  exit 2
fi
device=$(build/paramtool -r "$root" get ip_addr | sed 's/\b0*\([0-9]\)/\1/g')
./sim/netns.sh down "$ns"
./sim/netns.sh up "$ns" --host --root "$root" --dev-addr none --peer-addr 198.51.100.1/24
simpid=
end_run() {
  ./sim/netns.sh down "$ns"
  if [ -n "$dhcp" ]; then kill "$(cat build/run-dhcp/pid 2>/dev/null)" 2>/dev/null || true; fi
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null || true; fi
}
trap end_run EXIT

# The DHCP server on the host end: leases from 198.51.100.50-99 with the
# host end as router; it serves this link only and no DNS (port 0).
if [ -n "$dhcp" ]; then
  mkdir -p build/run-dhcp
  dnsmasq --conf-file=/dev/null --interface="$ns-h" --bind-interfaces --except-interface=lo --port=0 \
    --dhcp-range=198.51.100.50,198.51.100.99,255.255.255.0,1h --dhcp-option=option:router,198.51.100.1 \
    --dhcp-leasefile="$PWD/build/run-dhcp/leases" --pid-file="$PWD/build/run-dhcp/pid" --log-dhcp \
    --log-facility="$PWD/build/run-dhcp/log"
  echo "DHCP server on $ns-h: the device's lease is in build/run-dhcp/leases (and its 'DHCP: lease of' line)"
  device=LEASED-ADDRESS
fi

cat <<INFO
device address: $device (reached from this host through $ns-h, 198.51.100.1)
raw print port: $device:9100 (nc -N $device 9100 < file.ps)   LPD queue: lp1 (rlpr -H $device -P lp1 file.ps)
board requests are logged in $root/dev/gpio.log
press the button (factory reset):  echo 1 > $root/dev/button0
build a signed firmware image:     PLATFORM_ROOT=$root build/fwimage -k $root/.signing/fw_sign.pem BODY OUT.img
settings without the daemon:       build/paramtool -r $root export
The platform supervisor restarts the daemon on exit status 1 (kill -INT <pid>)
and stops on 2; Ctrl-C here stops both.
INFO

# The profile's printers (sim/profiles/PROFILE.printers), played by the
# printer simulator for as long as this script runs.
printers=sim/profiles/$profile.printers
if [ -f "$printers" ]; then
  simdir=$root/printers
  mkdir -p "$simdir"
  simargs=()
  while read -r opt value; do
    case $opt in ''|'#'*) continue ;; esac
    simargs+=("$opt" "$value")
  done < "$printers"
  rm -f "$simdir/ctl"
  sim=$PWD/build/printersim
  (cd "$simdir" && exec "$sim" run --root "$root" --control "$simdir/ctl" "${simargs[@]}") &
  simpid=$!
  for _ in $(seq 50); do [ -S "$simdir/ctl" ] && break; sleep 0.1; done
  [ -S "$simdir/ctl" ] || { echo "the printer simulator did not start" >&2; exit 1; }
  for capture in "$simdir"/*.prn; do
    name=${capture##*/}
    echo "printer ${name%.prn}: what it prints is captured in $capture"
  done
  echo "play the printer:                  build/printersim ctl $simdir/ctl COMMAND (list in sim/printersim.cpp)"
fi

PLATFORM_ROOT=$root ip netns exec "$ns" ./sim/supervisor.sh ./build/printserverd
