#!/usr/bin/env bash
# Builds and runs every test: with g++ (warnings are errors), with clang++
# (warnings are errors), and with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer; then runs each fuzz target for a short while
# (MV_FUZZ_SECONDS, 15 by default) under both sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in default clang asan; do
    echo "=== $preset build ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -- -j"$jobs"
    echo "=== $preset tests ==="
    ctest --preset "$preset" -j"$jobs"
done
echo "=== fuzz build ==="
cmake --preset fuzz -DMV_FUZZ_SECONDS="${MV_FUZZ_SECONDS:-15}" >/dev/null
cmake --build --preset fuzz -- -j"$jobs"
echo "=== fuzz runs ==="
ctest --preset fuzz -j4
