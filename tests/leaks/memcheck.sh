#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs cfgreader under valgrind memcheck on every description given and
# fails on any block left at exit that is not in kept.supp: lost blocks, and
# reachable ones the host or the stand-ins failed to release.  A run the
# plug-in ends through do_exit (any other status than 0 or 2) is checked
# for lost blocks and for reachable blocks the host's services or the
# simulated domain allocated: exit() leaves the locals of main and of the run
# undestroyed, but the host releases its own state.
#   memcheck.sh VALGRIND CFGREADER DESCRIPTION...
# A description NAME.json may have NAME.args (extra arguments) and
# NAME.expected (whose last line "exit: N" is the expected status); a
# description under a folder named "bad" is expected to be refused (2);
# otherwise the status must be 0.
set -uo pipefail
valgrind=$1
cfgreader=$2
shift 2
supp="$(dirname "$0")/kept.supp"
failures=0
# A loss record with a frame in the host's services or the simulated domain.
host_frames='/\((alloc|boards|devtree|firmware|hash|host|pti|storage|machine[a-z_]*|platform_root)\.cc:/'
for desc in "$@"; do
    base=${desc%.json}
    args=()
    [ -f "$base.args" ] && read -r -a args < "$base.args"
    want=0
    [ -f "$base.expected" ] && want=$(sed -n 's/^exit: //p' "$base.expected" | tail -1)
    [ "$(basename "$(dirname "$desc")")" = bad ] && want=2
    errors=all
    [ "$want" != 0 ] && [ "$want" != 2 ] && errors=definite,indirect,possible
    log=$(mktemp)
    "$valgrind" -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=$errors \
        --suppressions="$supp" --error-exitcode=99 --log-file="$log" \
        "$cfgreader" --machine "$desc" "${args[@]}" >/dev/null 2>&1
    status=$?
    if [ "$errors" = all ]; then
        held=$(cat "$log")
    else
        held=$(awk -v RS='==[0-9]+== \n' "$host_frames" "$log")
    fi
    if [ "$status" != "$want" ] || [ -n "$held" ]; then
        echo "$desc ${args[*]}: exit $status (expected $want); blocks left at exit:" >&2
        printf '%s\n' "$held" >&2
        failures=$((failures + 1))
    fi
    rm -f "$log"
done
[ "$failures" -eq 0 ]
