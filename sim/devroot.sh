#!/usr/bin/env bash
# Lays out a simulated device root: the device's file system with the board
# and button nodes, the flash partitions and the product record of a profile.
# usage: sim/devroot.sh ROOT PROFILE [--fresh]
set -euo pipefail
root=$1
profile=$2
fresh=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
record="$here/profiles/$profile.product_params"

if [ ! -f "$record" ]; then
  echo "unknown product profile '$profile' (have: $(ls "$here/profiles" | sed -n 's/\.product_params$//p' | tr '\n' ' '))" >&2
  exit 1
fi
[ "$fresh" = "--fresh" ] && rm -rf "$root"
mkdir -p "$root"/{etc,var,tmp,flash,dev,proc}
cp "$record" "$root/proc/product_params"
# The board stand-in: a plain file (requests are logged beside it) and a
# FIFO per button (a byte written into it is a press).
[ -e "$root/dev/gpio" ] || : > "$root/dev/gpio"
[ -p "$root/dev/button0" ] || mkfifo "$root/dev/button0"
# USB device nodes: the printer simulator (sim/printersim) makes one socket
# per simulated device under each bus directory.
mkdir -p "$root/dev/bus/usb"
# Flash partitions: boot status words and the firmware image, erased. A
# healthy device runs a confirmed system, so the system partition's word is
# BS_OK (0xA0FFF000); the image partition holds no image. A root made
# earlier keeps what its flash holds.
for part in mtdblock0 mtdblock1; do
  [ -e "$root/dev/$part" ] && continue
  head -c 65536 /dev/zero | tr '\0' '\377' > "$root/dev/$part"
  if [ "$part" = mtdblock0 ]; then
    printf '\240\377\360\000' | dd of="$root/dev/$part" conv=notrunc status=none
  fi
done
# Outside tools the host lacks: the setkey stand-in, and the supplicant's
# control-protocol stand-in when the host has no supplicant program.
[ -e "$root/flash/setkey" ] || ln -s "$here/setkey_standin.sh" "$root/flash/setkey"
if [ ! -x /sbin/wpa_supplicant ] && [ ! -e "$root/sbin/wpa_supplicant" ]; then
  mkdir -p "$root/sbin"
  ln -s "$here/wpa_standin.py" "$root/sbin/wpa_supplicant"
fi
# A development key pair for firmware images: the device verifies with the
# public half, sim's image tool signs with the private half.
mkdir -p "$root/etc/certs" "$root/.signing"
if [ ! -f "$root/.signing/fw_sign.pem" ]; then
  openssl genpkey -algorithm ed25519 -out "$root/.signing/fw_sign.pem" 2>/dev/null
  chmod 600 "$root/.signing/fw_sign.pem"
  openssl pkey -in "$root/.signing/fw_sign.pem" -pubout -out "$root/etc/certs/fw_verify.pem" 2>/dev/null
fi
echo "$root"
