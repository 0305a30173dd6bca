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

root=$(./sim/devroot.sh "$PWD/devroot" "$profile" $fresh)
echo "device root: $root (profile $profile)"
cat <<INFO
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
  trap 'kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null' EXIT
  for _ in $(seq 50); do [ -S "$simdir/ctl" ] && break; sleep 0.1; done
  [ -S "$simdir/ctl" ] || { echo "the printer simulator did not start" >&2; exit 1; }
  for capture in "$simdir"/*.prn; do
    name=${capture##*/}
    echo "printer ${name%.prn}: what it prints is captured in $capture"
  done
  echo "play the printer:                  build/printersim ctl $simdir/ctl COMMAND (list in sim/printersim.cpp)"
fi

export PLATFORM_ROOT=$root
./sim/supervisor.sh ./build/printserverd
