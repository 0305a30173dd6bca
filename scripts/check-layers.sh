#!/usr/bin/env bash
# Layers call one way: a folder includes only its own headers and those of
# the layers below it. Names every include that runs upward or sideways and
# fails when there is one. With --graph, prints which folder includes which
# (and how many include lines) instead.
#   platform < core < net < print < services < web, snmp, usbserver < daemon
# The port classes in print/ports/ are private to print/: every other
# folder reaches a printer through print/port.h.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([platform]=0 [core]=1 [net]=2 [print]=3 [services]=4
                 [web]=5 [snmp]=5 [usbserver]=5 [daemon]=6)

# Every quoted include of a layer folder's sources: "file<TAB>target folder".
includes() {
  local dirs=()
  for d in "${!rank[@]}"; do [[ -d $d ]] && dirs+=("$d"); done
  grep -rHo --include='*.cpp' --include='*.h' --include='*.S' \
       -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "${dirs[@]}" |
    sed -E 's#^([^:]+):.*"([a-z_]+)/$#\1\t\2#'
}

if [[ ${1:-} == --graph ]]; then
  includes | awk -F'\t' '{split($1, p, "/"); if (p[1] != $2) n[p[1] " -> " $2]++}
                         END {for (e in n) printf "%s (%d)\n", e, n[e]}' | sort
  exit 0
fi

bad=0
while IFS=$'\t' read -r file target; do
  from=${file%%/*}
  [[ $from == "$target" || -z ${rank[$target]+x} ]] && continue
  if (( rank[$target] >= rank[$from] )); then
    echo "layer error: $file ($from) includes $target/, which is not below it"
    bad=1
  fi
done < <(includes)

while IFS= read -r file; do
  echo "layer error: $file includes print/ports/, which only print/ may include (use print/port.h)"
  bad=1
done < <(for d in "${!rank[@]}"; do [[ $d != print && -d $d ]] && echo "$d"; done |
         xargs -r grep -rlE --include='*.cpp' --include='*.h' --include='*.S' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]+"print/ports/' | sort)
exit $bad
