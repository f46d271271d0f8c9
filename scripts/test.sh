#!/usr/bin/env bash
# Builds and runs every test: with g++ (warnings are errors), with clang++
# (warnings are errors), and with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer.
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
