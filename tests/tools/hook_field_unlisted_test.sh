#!/usr/bin/env bash
# The hook check walks every field of a hook struct by the names its list
# gives. A struct whose list names every field must build and report each
# field; one with a field the list leaves out (or a name too many) must
# fail to build with the check's message.
# Usage: hook_field_unlisted_test.sh CXX SOURCE_DIR
set -euo pipefail
cxx=$1
src=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
want="a hook struct has a field without its name in the hook check's list"

# $1: the names the check's list gives for a struct of fields first,
# second and third (third left at its stand-in).
program() {
  cat <<EOT
#include <cstdio>
#include "daemon/hook_fields.h"
namespace {
void stand_in() {}
void wired() {}
struct ThreeHooks {
  void (*first)() = nullptr;
  void (*second)() = stand_in;
  int (*third)(int) = nullptr;
};
ThreeHooks three;
constexpr hook_fields::Struct kRow = HOOK_STRUCT(three, $1);
}  // namespace
int main() {
  three.first = wired;
  three.second = wired;
  kRow.walk([](const char* hooks, const char* field, bool on) { std::printf("%s.%s %d\\n", hooks, field, on ? 1 : 0); });
}
EOT
}

program '"first", "second", "third"' > "$dir/listed.cpp"
"$cxx" -std=c++20 -Wall -Wextra -I "$src" "$dir/listed.cpp" -o "$dir/listed" 2> "$dir/err" || fail "a fully listed struct: $(cat "$dir/err")"
out=$("$dir/listed")
[ "$out" = $'three.first 1\nthree.second 1\nthree.third 0' ] || fail "walk said: $out"

for names in '"first", "second"' '"first", "second", "third", "fourth"'; do
  program "$names" > "$dir/bad.cpp"
  if "$cxx" -std=c++20 -fsyntax-only -I "$src" "$dir/bad.cpp" 2> "$dir/err"; then
    fail "built with the list $names"
  fi
  grep -qF "$want" "$dir/err" || fail "list $names: the compiler said $(head -5 "$dir/err")"
done
echo "hook check: a fully listed struct walks each field; an unlisted field and an extra name fail the build"
