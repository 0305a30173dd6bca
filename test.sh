#!/usr/bin/env bash
# Checks that the layers include one way, builds everything (which links each
# layer alone against those below it) and runs every test: the full suite,
# then the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# then each fuzz target for a few seconds (built with clang and libFuzzer).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
./scripts/check-layers.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" -LE system)
# The system tests mostly wait on their namespaces' peers, each in namespaces
# of its own, so more of them run side by side than there are cores.
(cd build && ctest --output-on-failure -j "$((jobs < 6 ? 6 : jobs))" -L system)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPS_SANITIZE=ON -DPS_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs" -L unit)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DPS_FUZZ=ON -DPS_TESTS=OFF -DPS_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz/run.sh build-fuzz 5
