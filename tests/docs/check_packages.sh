#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The table of Debian packages of docs/building.md names exactly the lists of
# scripts/deps.sh: the run.sh row those of --run, the test.sh row ("those,
# and ...") the rest of --test, each package once.
#   check_packages.sh DOCUMENT DEPS_SCRIPT
set -uo pipefail
doc=$1
deps=$2
fail=0

# The packages of the table row of a script: the backquoted words of its
# second cell, one a line.
row() {
    grep -F "| \`scripts/$1\` (" "$doc" | cut -d'|' -f3 | grep -o '`[^`]*`' | tr -d '`' | tr ' ' '\n' |
        sed '/^$/d'
}
run_row=$(row run.sh)
test_row=$(row test.sh)
run_list=$(bash "$deps" --list --run) || { echo "deps.sh --list --run failed" >&2; exit 1; }
test_list=$(bash "$deps" --list --test) || { echo "deps.sh --list --test failed" >&2; exit 1; }
[ -n "$run_row" ] && [ -n "$test_row" ] || { echo "no table of packages in $doc" >&2; exit 1; }

# Prints what one list has that the other lacks, under a title.
compare() {
    local what=$1 table=$2 script=$3 d
    d=$(comm -3 <(sort <<<"$table") <(sort <<<"$script"))
    [ -n "$d" ] || return 0
    echo "$what: $doc and scripts/deps.sh differ ($doc alone on the left, deps.sh alone indented):" >&2
    echo "$d" >&2
    fail=1
}
compare "the run.sh row" "$run_row" "$run_list"
compare "the test.sh row" "$test_row" "$(comm -23 <(sort <<<"$test_list") <(sort <<<"$run_list"))"
twice=$(printf '%s\n%s\n' "$run_row" "$test_row" | sort | uniq -d)
[ -z "$twice" ] || { echo "named twice in the table:" $twice >&2; fail=1; }

[ $fail = 0 ] && echo "$doc names the $(wc -l <<<"$test_list") packages of scripts/deps.sh"
exit $fail
