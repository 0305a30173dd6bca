#!/usr/bin/env bash
# Runs the layer check on the source tree, which must pass, and on small
# trees that each hold one faulty include, which must each fail naming the
# file and the rule it breaks.
# Usage: check_layers_test.sh SOURCE_DIR
set -euo pipefail
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/check-layers.sh" > "$dir/out" || fail "the source tree: $(cat "$dir/out")"

# A tree whose includes all keep the rules: print/ and its port classes use
# print/ports/ freely, the others reach print/ through print/port.h.
good_tree() {
  local t=$1
  rm -rf "$t"
  mkdir -p "$t/scripts" "$t/core" "$t/print/ports" "$t/web" "$t/snmp" "$t/services" "$t/daemon" "$t/usbserver"
  cp "$src/scripts/check-layers.sh" "$t/scripts/"
  echo '#include "core/clock.h"' > "$t/print/port.h"
  echo '#include "print/ports/usb_printer.h"' > "$t/print/port.cpp"
  echo '#include "print/port.h"' > "$t/print/ports/usb_printer.h"
  for d in web snmp services daemon usbserver; do echo '#include "print/port.h"' > "$t/$d/user.cpp"; done
  echo '#include "web/page.h"' > "$t/daemon/main.cpp"
}

good_tree "$dir/t"
"$dir/t/scripts/check-layers.sh" > "$dir/out" || fail "good tree refused: $(cat "$dir/out")"

# One faulty line per case: the file it goes in, the line, and what the
# check must say.
cases=(
  "web/status.cpp|#include \"print/ports/pjl_parser.h\"|web/status.cpp includes print/ports/"
  "snmp/velm.cpp|#include \"print/ports/ieee1284_dot4.h\"|snmp/velm.cpp includes print/ports/"
  "services/mail.cpp|  #  include \"print/ports/kernel_dot4.h\"|services/mail.cpp includes print/ports/"
  "daemon/links.h|#include \"print/ports/port_stack.h\"|daemon/links.h includes print/ports/"
  "usbserver/usb_srv.h|#include \"print/ports/usb_tree.h\"|usbserver/usb_srv.h includes print/ports/"
  "core/clock.h|#include \"print/port.h\"|core/clock.h (core) includes print/, which is not below it"
  "print/port.cpp|#include \"snmp/agent.h\"|print/port.cpp (print) includes snmp/, which is not below it"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line want <<< "$c"
  good_tree "$dir/t"
  echo "$line" >> "$dir/t/$file"
  if "$dir/t/scripts/check-layers.sh" > "$dir/out"; then
    fail "accepted: $file: $line"
  fi
  grep -qF "layer error: $want" "$dir/out" || fail "$file: $line: said $(cat "$dir/out"), expected \"$want\""
done
echo "check-layers: the tree and ${#cases[@]} faulty trees judged as expected"
