#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every label the README's table of labels names exists in the build (rows
# about another build, build-fuzz/, aside).
#   check_labels.sh README BUILD
set -uo pipefail
readme=$1
build=$2
named=$(sed -n '/^| Label | Tests |$/,/^$/p' "$readme" | sed -n '3,$p' | grep -v 'build-fuzz' |
        cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' | sort -u)
[ -n "$named" ] || { echo "no table of labels in $readme" >&2; exit 1; }
have=$(ctest --test-dir "$build" --print-labels | sed -n 's/^  *//p' | sort -u)
missing=$(comm -23 <(echo "$named") <(echo "$have"))
if [ -n "$missing" ]; then
    echo "labels the README names that no test has:" $missing >&2
    exit 1
fi
echo "$(echo "$named" | wc -l) labels of the README exist"
