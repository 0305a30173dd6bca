#!/usr/bin/env bash
# Feeds the text table generator small tables: a good one must give the
# named ids in id order, and each faulty one must fail naming its fault.
# Usage: ui_texts_gen_test.sh UI_TEXTS_GEN
set -euo pipefail
gen=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
T=$'\t'
head="id${T}name${T}en${T}de"

# A good table: unnamed ids are left out of the header.
printf '%s\n' "$head" "0${T}kTextFirst${T}One${T}Eins" "1${T}${T}Two${T}" "2${T}kTextThird2${T}Three${T}Drei" > "$dir/good.tsv"
"$gen" "$dir/good.tsv" "$dir/good.cpp" "$dir/good.h" || fail "good table refused"
ids=$(grep '^constexpr int' "$dir/good.h")
[ "$ids" = $'constexpr int kTextFirst = 0;\nconstexpr int kTextThird2 = 2;' ] || fail "ids header: $ids"
grep -q '"Two",' "$dir/good.cpp" || fail "text of the unnamed id missing"

# Faulty tables: the rows after the header, and the reason the generator gives.
cases=(
  "0${T}kTextA${T}One|has 3 columns, expected 4"
  "0${T}kTextA${T}One${T}Eins${T}x|has 5 columns, expected 4"
  "1${T}kTextA${T}One${T}Eins|id \"1\" out of sequence, expected 0"
  "0${T}kTextA${T}One${T}Eins;2${T}${T}Two${T}|id \"2\" out of sequence, expected 1"
  "0${T}kTexta${T}One${T}Eins|name \"kTexta\" is not kText"
  "0${T}kText${T}One${T}Eins|name \"kText\" is not kText"
  "0${T}TextA${T}One${T}Eins|name \"TextA\" is not kText"
  "0${T}kTextA-B${T}One${T}Eins|name \"kTextA-B\" is not kText"
  "0${T}kTextA${T}One${T}Eins;1${T}kTextA${T}Two${T}|name \"kTextA\" already names another id"
  "0${T}kTextA${T}${T}Eins|English text is empty"
)
for c in "${cases[@]}"; do
  rows=${c%%|*}
  want=${c#*|}
  printf '%s\n' "$head" > "$dir/bad.tsv"
  tr ';' '\n' <<< "$rows" >> "$dir/bad.tsv"
  if "$gen" "$dir/bad.tsv" "$dir/bad.cpp" "$dir/bad.h" 2> "$dir/err"; then
    fail "accepted: $rows"
  fi
  grep -qF -- "$want" "$dir/err" || fail "$rows: got '$(cat "$dir/err")', want '$want'"
done

# The header must still name the id and name columns.
printf '%s\n' "id${T}en${T}de" "0${T}One${T}Eins" > "$dir/bad.tsv"
! "$gen" "$dir/bad.tsv" "$dir/bad.cpp" "$dir/bad.h" 2>/dev/null || fail "header without name column accepted"
echo "ui_texts_gen: all cases passed"
