#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs cfgreader on one machine description and compares what it prints with
# the expected output beside the description.
#   run_case.sh CFGREADER CASE.json
# CASE.args (optional) holds extra arguments; CASE.expected the expected
# standard output followed by a line "exit: N".  With MV_REGENERATE=1 the
# expected file is written instead (review the diff before committing).
set -uo pipefail
cfgreader=$1
case_json=$2
base=${case_json%.json}
args=()
[ -f "$base.args" ] && read -r -a args < "$base.args"

# The finished tree's shape is checked (a fault makes the run exit 1).
actual=$(MV_CHECK_TREE=1 "$cfgreader" --machine "$case_json" "${args[@]}" 2>/dev/null)
status=$?
actual+=$'\n'"exit: $status"

if [ "${MV_REGENERATE:-0}" = 1 ]; then
    printf '%s\n' "$actual" > "$base.expected"
    echo "wrote $base.expected"
    exit 0
fi
if ! diff -u "$base.expected" <(printf '%s\n' "$actual"); then
    echo "output of $case_json differs from $base.expected" >&2
    exit 1
fi
