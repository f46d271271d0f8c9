#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's checked examples (a block after the line
# "<!-- checked example -->") run as a user pastes them and print what they
# show.  A line "$ COMMAND" is a command (a line ending in "\" goes on in the
# next), every other line what the commands print.  The blocks run in order,
# each in a shell of its own, from a folder that holds a copy of machines/;
# "/tmp/" in a command stands for a scratch folder of the test's.  Whatever a
# block leaves running (a watch in the background) ends with it, and a block
# is given a minute.
#   run_readme_examples.sh README CFGREADER MACHINES
set -uo pipefail
readme=$1
cfgreader=$(realpath "$2")
machines=$(realpath "$3")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/run" "$tmp/bin" "$tmp/src"
ln -s "$cfgreader" "$tmp/bin/cfgreader"
cp -r "$machines" "$tmp/src/machines"
fail=0

# Block K of the README: its commands in $tmp/block-K.sh, what it shows in
# $tmp/block-K.want.
blocks=$(awk -v dir="$tmp" -v scratch="$tmp/" '
    /^<!-- checked example -->$/ { armed = 1; next }
    armed && /^```/ { armed = 0; inside = 1; ++k; cont = 0
        sh = dir "/block-" k ".sh"; want = dir "/block-" k ".want"
        printf "" > want
        print "trap \047kill $(jobs -p) 2>/dev/null; wait\047 EXIT" > sh
        next }
    inside && /^```/ { inside = 0; close(sh); close(want); next }
    inside && (cont || /^\$ /) {
        line = cont ? $0 : substr($0, 3)
        gsub("/tmp/", scratch, line)
        print line > sh
        cont = /\\$/
        next }
    inside { print > want }
    END { print k + 0 }' "$readme")

[ "$blocks" -gt 0 ] || { echo "no checked example in $readme" >&2; exit 1; }
for k in $(seq "$blocks"); do
    (cd "$tmp/src" && PATH=$tmp/bin:$PATH TMPDIR=$tmp/run \
        timeout -k 5 60 bash "$tmp/block-$k.sh" >"$tmp/out" 2>"$tmp/err")
    status=$?
    if [ "$status" -ne 0 ] || ! cmp -s "$tmp/block-$k.want" "$tmp/out"; then
        echo "example $k (status $status):" >&2
        diff -u "$tmp/block-$k.want" "$tmp/out" | tail -n +3 >&2
        sed 's/^/  stderr: /' "$tmp/err" >&2
        fail=1
    fi
done
[ -z "$(ls -A "$tmp/run")" ] || { echo "a platform root was left behind" >&2; fail=1; }
[ "$fail" -eq 0 ] && echo "$blocks examples of the README print what they show"
exit $fail
