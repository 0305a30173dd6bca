#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR (or the ones named) for SECONDS
# each, on a copy of its seed corpus, so the tree stays as it is, with its
# dictionary fuzz/dict/TARGET.dict when it has one. A crash, leak, sanitizer
# report or hang fails the run; its input is kept in BUILD_DIR/fuzz-artifacts/
# and the end of the target's log is shown. FUZZ_JOBS targets (one per core
# by default) run at once: each is one process on one core.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
build=$(realpath "$1")
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
# On tmpfs when there is one: the history and the parameter store write
# synchronously.
work=$(mktemp -d -p "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$work"' EXIT

# run_one TARGET: its line (and the end of its log on a fault); fails on a fault.
run_one() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/tmp"
  cp -r "$here/corpus/$t/." "$work/$t/corpus/" 2>/dev/null || true
  local log="$work/$t/log" dict=()
  [ -f "$here/dict/$t.dict" ] && dict=(-dict="$here/dict/$t.dict")
  # The target's device root lives in its own temporary directory.
  if TMPDIR="$work/$t/tmp" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 "${dict[@]}" \
       -artifact_prefix="$artifacts/$t-" "$work/$t/corpus" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${runs:-?} inputs, no fault"
  else
    { echo "fuzz $t: FAILED (input kept in $artifacts)"; tail -n 40 "$log"; } > "$work/$t.failed"
    cat "$work/$t.failed"
    return 1
  fi
}

at_once=${FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  run_one "$t" &
done
wait
# Each fault left its file: a finished job's status may be gone by now.
failed=0
for t in "${targets[@]}"; do [ ! -e "$work/$t.failed" ] || failed=1; done
exit $failed
