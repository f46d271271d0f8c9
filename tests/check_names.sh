#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test's name says its case: letters, digits and "_./-" only (no
# printed parameter values or byte dumps, which differ between builds), and
# no parameterised case named by its index alone.
#   check_names.sh BUILD
set -uo pipefail
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed" >&2; exit 1; }
bad=$(grep -Ev '^[A-Za-z0-9_./-]+$' <<<"$names"; grep -E '/([0-9]+|case[0-9]+)$' <<<"$names")
if [ -n "$bad" ]; then
    echo "tests whose names do not say their case:" >&2
    echo "$bad" >&2
    exit 1
fi
echo "$(wc -l <<<"$names") test names, each saying its case"
