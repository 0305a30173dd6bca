#!/usr/bin/env bash
# Runs the daemon on a simulated device in the foreground; Ctrl-C stops it.
# usage: ./run.sh [-p PROFILE] [--fresh]
#   -p PROFILE   product profile from sim/profiles (default: usb)
#   --fresh      start from a new device root instead of keeping settings
set -euo pipefail
cd "$(dirname "$0")"
profile=usb
fresh=
while [ $# -gt 0 ]; do
  case "$1" in
    -p) profile=$2; shift 2 ;;
    --fresh) fresh=--fresh; shift ;;
    *) echo "usage: $0 [-p PROFILE] [--fresh]" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target printserverd fwimage paramtool printersim

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh needs root: the device runs in a network namespace of its own" >&2
  exit 1
fi
root=$(./sim/devroot.sh "$PWD/devroot" "$profile" $fresh)
echo "device root: $root (profile $profile)"

# The device's namespace, its eth0 linked to the host end psdev-h. The
# daemon sets its own address from the parameters; a device without one
# gets 198.51.100.10/24 here, on the host end's link. (TEST-NET-2: hosts
# whose own network is TEST-NET-1 would route the device's address there.)
ns=psdev
if [ "$(build/paramtool -r "$root" get ip_addr)" = "000.000.000.000" ]; then
  build/paramtool -r "$root" set ip_addr 198.51.100.10
  build/paramtool -r "$root" set ip_mask 255.255.255.0
fi
device=$(build/paramtool -r "$root" get ip_addr | sed 's/\b0*\([0-9]\)/\1/g')
./sim/netns.sh down "$ns"
./sim/netns.sh up "$ns" --host --root "$root" --dev-addr none --peer-addr 198.51.100.1/24
trap './sim/netns.sh down "$ns"' EXIT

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
  trap './sim/netns.sh down "$ns"; kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null' EXIT
  for _ in $(seq 50); do [ -S "$simdir/ctl" ] && break; sleep 0.1; done
  [ -S "$simdir/ctl" ] || { echo "the printer simulator did not start" >&2; exit 1; }
  for capture in "$simdir"/*.prn; do
    name=${capture##*/}
    echo "printer ${name%.prn}: what it prints is captured in $capture"
  done
  echo "play the printer:                  build/printersim ctl $simdir/ctl COMMAND (list in sim/printersim.cpp)"
fi

PLATFORM_ROOT=$root ip netns exec "$ns" ./sim/supervisor.sh ./build/printserverd
