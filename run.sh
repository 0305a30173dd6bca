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
cmake --build build --target printserverd

root=$(./sim/devroot.sh "$PWD/devroot" "$profile" $fresh)
echo "device root: $root (profile $profile)"
echo "board requests are logged in $root/dev/gpio.log; press the button with: echo 1 > $root/dev/button0"
export PLATFORM_ROOT=$root
exec ./build/printserverd
