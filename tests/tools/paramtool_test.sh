#!/usr/bin/env bash
# Drives the built paramtool against a temporary device root made from a
# shipped product profile. Usage: paramtool_test.sh PARAMTOOL PROFILES_DIR
set -euo pipefail
tool=$1
profiles=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc" "$root/var" "$root/tmp" "$root/proc"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect WANT command...
  local want=$1; shift
  local got
  got=$("$@") || fail "$* exited $?"
  [ "$got" = "$want" ] || fail "$*: got '$got', want '$want'"
}

cp "$profiles/serial.product_params" "$root/proc/product_params"
expect "9600" "$tool" -r "$root" get pp1_baudrate
"$tool" -r "$root" set pp1_baudrate 19200
expect "19200" "$tool" -r "$root" get pp1_baudrate
# Through the environment as well.
expect "19200" env PLATFORM_ROOT="$root" "$tool" get pp1_baudrate

# The value already held, stored or the factory's: said so, nothing stored,
# and not a failure.
for held in "pp1_baudrate 19200" "sys_name PS-1S"; do
  before=$(cksum < "$root/etc/params.dat")
  # shellcheck disable=SC2086
  expect "${held%% *}: unchanged" "$tool" -r "$root" set $held
  [ "$(cksum < "$root/etc/params.dat")" = "$before" ] || fail "set $held wrote the partition"
done

# Refusals: invalid, unknown, a line break inside a value.
said=$("$tool" -r "$root" set pp1_baudrate 300000 2>&1) && fail "out of range stored"
[[ $said == *"invalid value"* ]] || fail "out of range: '$said'"
! "$tool" -r "$root" set no_such_row 1 2>/dev/null || fail "unknown name stored"
! "$tool" -r "$root" set sys_contact $'a\nip_addr = 1.2.3.4' 2>/dev/null || fail "line break stored"
! "$tool" -r "$root" get no_such_row 2>/dev/null || fail "unknown name read"

# A secret is stored but never shown.
"$tool" -r "$root" set passwd hunter22
expect "*****" "$tool" -r "$root" get passwd
"$tool" -r "$root" export > "$root/export.txt"
grep -qx 'passwd = \*\*\*\*\*' "$root/export.txt" || fail "secret not masked in export"
! grep -q hunter22 "$root/export.txt" || fail "secret in the clear"
grep -qx 'pp1_baudrate = 19200' "$root/export.txt" || fail "serial row missing from export"
grep -qx 'sys_name = PS-1S' "$root/export.txt" || fail "default name missing"
[ "$(stat -c %a "$root/etc/params.dat")" = 600 ] || fail "partition not private"

# The USB profile has no serial rows.
cp "$profiles/usb.product_params" "$root/proc/product_params"
! "$tool" -r "$root" get pp1_baudrate 2>/dev/null || fail "serial row on a USB device"
expect "on" "$tool" -r "$root" get pp1_1284_4
"$tool" -r "$root" export 1 | grep -qx 'hp_ens = 00000003' || fail "second export set"

! "$tool" -r "$root" frobnicate 2>/dev/null || fail "bad command accepted"
echo "paramtool: ok"
