#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A broken machine description is refused before anything runs: exit 2, one
# line "cfgreader: FILE: WHAT" on standard error, nothing on standard output,
# no platform root left behind.
#   run_bad.sh CFGREADER BAD.json
set -uo pipefail
cfgreader=$1
bad=$2
expect="cfgreader: $bad: $(cat "${bad%.json}.expect")"
tmp=$(mktemp -d)
out=$(TMPDIR=$tmp "$cfgreader" --machine "$bad" 2>"$tmp/err")
status=$?
err=$(cat "$tmp/err")
left=$(find "$tmp" -mindepth 1 -not -name err | head -n 1)
rm -rf "$tmp"
fail=0
[ "$status" -eq 2 ] || { echo "exit status $status, expected 2" >&2; fail=1; }
[ -z "$out" ] || { echo "unexpected standard output: $out" >&2; fail=1; }
[ "$err" = "$expect" ] || { printf 'stderr:   %s\nexpected: %s\n' "$err" "$expect" >&2; fail=1; }
[ -z "$left" ] || { echo "left behind: $left" >&2; fail=1; }
exit $fail
