#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for SECONDS (900 by default) from the shipped
# corpora, longer than the suite's short runs: two workers a target
# (libFuzzer's fork mode, which goes on past a crash, a leak, a timeout or an
# out-of-memory input and keeps each), as many targets at once as
# MV_FUZZ_CORES (default 8, at most the processors) gives two cores each.
# It builds the fuzz preset first (configuring it when build-fuzz/ has not
# been; MV_JOBS bounds the build's jobs, 5 by default).
#
# What a run finds stays in MV_FUZZ_OUT (default build-fuzz/fuzz-long/):
#   crashes/NAME/   the inputs that crashed, leaked, timed out or ran out of
#                   memory, as libFuzzer names them (crash-*, leak-*, ...)
#   corpus/NAME/    new corpus entries, kept from run to run; nothing goes
#                   into tests/fuzz/corpus/ by itself: an entry worth keeping
#                   is copied there by hand, a finding with its test
#   logs/NAME.log   libFuzzer's output
#   summary.md      the table printed at the end
# The status is 1 when any target found something or ended abnormally.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-900}
case "$seconds" in
'' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh [SECONDS]" >&2
    exit 2
    ;;
esac
cores=${MV_FUZZ_CORES:-8}
cores=$(( cores > $(nproc) ? $(nproc) : cores ))
at_once=$(( cores / 2 > 0 ? cores / 2 : 1 ))
out=${MV_FUZZ_OUT:-build-fuzz/fuzz-long}
case "$out" in
/*) ;;
*) out=$PWD/$out ;;
esac
targets=(pti props machine parsers dr dtb saved)

if [ ! -f build-fuzz/CMakeCache.txt ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz -- -j"${MV_JOBS:-5}"

mkdir -p "$out/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The workers' scratch files (fuzz_pti's device folders among them) go to a
# folder of the run, removed at its end.
work_tmp=$(mktemp -d "${TMPDIR:-/tmp}/mv-fuzz.XXXXXX")
# Each target runs as a job of its own process group, so that an interrupted
# run ends every worker of it.
set -m
groups=()
end_targets() {
    for g in "${groups[@]}"; do
        kill -TERM -- "-$g" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap 'rm -rf "$work_tmp"' EXIT
trap 'end_targets; exit 130' INT TERM HUP

start_target() {
    local name=$1
    mkdir -p "$out/crashes/$name" "$out/corpus/$name"
    find "$out/corpus/$name" -type f | wc -l >"$out/logs/$name.before"
    # A target's working folder is its own: fork mode keeps its job files there.
    mkdir -p "$work_tmp/$name"
    local top=$PWD
    (
        cd "$work_tmp/$name"
        rc=0
        TMPDIR="$work_tmp/$name" "$top/build-fuzz/bin/fuzz_$name" -fork=2 \
            -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$out/crashes/$name/" \
            "$out/corpus/$name" "$top/tests/fuzz/corpus/$name" || rc=$?
        echo $rc >"$out/logs/$name.status"
    ) >"$out/logs/$name.log" 2>&1 &
}

started=$(date -u +%Y-%m-%dT%H:%MZ)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "fuzzing ${#targets[@]} targets for $seconds s each, $at_once at a time (logs in $out/logs)" >&2
running=0
for name in "${targets[@]}"; do
    if [ $running -ge $at_once ]; then
        wait -n || true
        running=$((running - 1))
    fi
    start_target "$name"
    groups+=("$!")
    running=$((running + 1))
done
wait

# libFuzzer's fork mode prints a line "#RUNS: cov: C ft: F corp: N exec/s E
# oom/timeout/crash: O/T/X time: Ss ..." after each job; the last one counts
# the run but for the jobs that ended after it.  The corpus is the seeds and
# the scratch corpus.
found=0
{
    echo "Fuzzing run of $started, commit $commit: $seconds s a target, two workers each"
    echo
    echo "| Target | Executions | Exec/s | cov | ft | Corpus | New entries | Crashes, leaks | Timeouts | Out of memory | Exit |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for name in "${targets[@]}"; do
        line=$(grep -E '^#[0-9]+: cov:' "$out/logs/$name.log" | tail -n 1 || true)
        runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")
        cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")
        ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$line")
        corp=$(find "$out/corpus/$name" "tests/fuzz/corpus/$name" -type f | wc -l)
        rate=$(sed -E 's/.* exec\/s:? ([0-9]+).*/\1/' <<<"$line")
        crashes=$(find "$out/crashes/$name" -type f -newer "$out/logs/$name.before" \( -name 'crash-*' -o -name 'leak-*' \) | wc -l)
        timeouts=$(find "$out/crashes/$name" -type f -newer "$out/logs/$name.before" -name 'timeout-*' | wc -l)
        ooms=$(find "$out/crashes/$name" -type f -newer "$out/logs/$name.before" -name 'oom-*' | wc -l)
        new=$(( $(find "$out/corpus/$name" -type f | wc -l) - $(cat "$out/logs/$name.before") ))
        rc=$(cat "$out/logs/$name.status" 2>/dev/null || echo "?")
        [ -z "$line" ] && rc="$rc (no statistics)"
        if [ $((crashes + timeouts + ooms)) -gt 0 ] || [ "$rc" != 0 ]; then
            found=1
        fi
        echo "| \`fuzz_$name\` | ${runs:--} | ${rate:--} | ${cov:--} | ${ft:--} | ${corp:--} | $new | $crashes | $timeouts | $ooms | $rc |"
    done
} >"$out/summary.md"
cat "$out/summary.md"
if [ $found = 1 ]; then
    echo "findings are in $out/crashes/ (reproduce one: build-fuzz/bin/fuzz_NAME FILE)" >&2
    exit 1
fi
