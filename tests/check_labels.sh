#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every label the table of labels of docs/building.md names exists in the
# build (rows about another build, build-fuzz/, aside).
#   check_labels.sh DOCUMENT BUILD
set -uo pipefail
doc=$1
build=$2
named=$(sed -n '/^| Label | Tests |$/,/^$/p' "$doc" | sed -n '3,$p' | grep -v 'build-fuzz' |
        cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' | sort -u)
[ -n "$named" ] || { echo "no table of labels in $doc" >&2; exit 1; }
have=$(ctest --test-dir "$build" --print-labels | sed -n 's/^  *//p' | sort -u)
missing=$(comm -23 <(echo "$named") <(echo "$have"))
if [ -n "$missing" ]; then
    echo "labels $doc names that no test has:" $missing >&2
    exit 1
fi
echo "$(echo "$named" | wc -l) labels of $doc exist"
