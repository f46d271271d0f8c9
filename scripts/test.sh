#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: with g++ (warnings are errors, the benchmarks
# built too), with clang++ (warnings are errors), and with g++ under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs each fuzz target
# for a short while (MV_FUZZ_SECONDS, 15 by default) under both sanitizers.
# It installs the Debian packages that building and testing need
# (scripts/deps.sh --test names them).  MV_JOBS (default: the processors)
# bounds the parallel jobs.
#
# At the end it checks that the suite left nothing behind: each ctest run
# already fails when a test leaves something in its temporary folder (the
# test tmp.leftovers); /tmp and /dev/shm, which a program may use without
# asking TMPDIR, are checked too: where a private mount namespace can be had
# (unshare, as root, with the checkout outside them), every ctest run gets an
# empty /tmp and /dev/shm of its own that must be empty again after it;
# elsewhere, what appeared in them during the run and stayed is reported
# (other users' files included).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
jobs=${MV_JOBS:-$(nproc)}

# A private /tmp and /dev/shm would hide a checkout that lies in one of them.
private_tmp=0
case "$(pwd -P)/" in
/tmp/* | /dev/shm/*) ;;
*)
    if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
        private_tmp=1
    fi
    ;;
esac
leftovers=()
# ctest with its arguments; with a private /tmp and /dev/shm when it can.
run_ctest() {
    if [ $private_tmp = 0 ]; then
        ctest "$@"
        return
    fi
    local report status=0
    report=$(mktemp)
    # The report leaves the namespace through a descriptor: its /tmp is not ours.
    # shellcheck disable=SC2016
    unshare -m --propagation private bash -c '
        mount -t tmpfs -o mode=1777 mv-tmp /tmp && mount -t tmpfs -o mode=1777 mv-shm /dev/shm || exit 125
        status=0
        ctest "$@" || status=$?
        find /tmp /dev/shm -mindepth 1 -maxdepth 1 >&3
        exit $status' _ "$@" 3>"$report" || status=$?
    while read -r f; do leftovers+=("$f (ctest $*)"); done <"$report"
    rm -f "$report"
    return $status
}

before=""
if [ $private_tmp = 0 ]; then
    before=$(find /tmp /dev/shm -mindepth 1 -maxdepth 1 2>/dev/null | sort)
fi

for preset in default clang asan; do
    echo "=== $preset build ==="
    extra=()
    [ "$preset" = default ] && extra=(-DMV_BENCH=ON)
    cmake --preset "$preset" "${extra[@]}" >/dev/null
    cmake --build --preset "$preset" -- -j"$jobs"
    echo "=== $preset tests ==="
    MV_TEST_JOBS=$(( jobs > 4 ? 4 : jobs )) run_ctest --preset "$preset" -j"$jobs"
done
echo "=== fuzz build ==="
cmake --preset fuzz -DMV_FUZZ_SECONDS="${MV_FUZZ_SECONDS:-15}" >/dev/null
cmake --build --preset fuzz -- -j"$jobs"
echo "=== fuzz runs ==="
run_ctest --preset fuzz -j4

echo "=== leftovers ==="
if [ $private_tmp = 0 ]; then
    after=$(find /tmp /dev/shm -mindepth 1 -maxdepth 1 2>/dev/null | sort)
    while read -r f; do [ -n "$f" ] && leftovers+=("$f"); done < <(comm -13 <(echo "$before") <(echo "$after"))
fi
if [ ${#leftovers[@]} -gt 0 ]; then
    echo "left in /tmp or /dev/shm:" >&2
    printf '  %s\n' "${leftovers[@]}" >&2
    exit 1
fi
echo "the suite left nothing in /tmp or /dev/shm"
