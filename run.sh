#!/usr/bin/env bash
# Runs the daemon on a simulated device in the foreground; Ctrl-C stops it.
# usage: ./run.sh [-p PROFILE] [--fresh] [--dhcp]
#   -p PROFILE   product profile from sim/profiles (default: usb)
#   --fresh      start from a new device root instead of keeping settings
#   --dhcp       run a DHCP server (dnsmasq) on the host end for the device
set -euo pipefail
cd "$(dirname "$0")"
profile=usb
fresh=
dhcp=
while [ $# -gt 0 ]; do
  case "$1" in
    -p) profile=$2; shift 2 ;;
    --fresh) fresh=--fresh; shift ;;
    --dhcp) dhcp=1; shift ;;
    *) echo "usage: $0 [-p PROFILE] [--fresh] [--dhcp]" >&2; exit 2 ;;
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
