#!/usr/bin/env bash
# The manual page renders without warnings, and the bash completion loads and
# completes cfgreader's options.
#   check_docs.sh SOURCE_DIR PAGE
# PAGE is the manual page as the build configured it.
set -uo pipefail
src=$1
page=$2
completion=$src/share/bash-completion/completions/cfgreader
fail=0

if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings" >&2; fail=1; }
    text=$(groff -man -Tascii -P -cbou "$page" 2>/dev/null)
    for word in NAME SYNOPSIS OPTIONS "EXIT STATUS" CLASSES --machine --short --svg --png --dts --dtb \
        --pictures --output --version --check --board --class; do
        grep -q -- "$word" <<<"$text" || { echo "the page lacks $word" >&2; fail=1; }
    done
else
    echo "groff not installed: the page is not rendered" >&2
fi

# COMP_WORDS as bash gives them for the command line typed so far.
complete_line() {
    bash --norc --noprofile -c '
        source "$1" || exit 1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _cfgreader
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || { printf 'completing %s\n  got:      %s\n  expected: %s\n' "$*" "$got" "$want" >&2; fail=1; }
}
bash --norc --noprofile -c 'source "$1" && complete -p cfgreader' _ "$completion" >/dev/null ||
    { echo "the completion does not load" >&2; fail=1; }
expect "--board --check --class --dtb --dts --help --json --machine --output --pictures --plugin --png --prom --short --svg --version -o " cfgreader ""
expect "--pictures --plugin --png --prom " cfgreader --p
expect "--board --class --help --machine --output --pictures --plugin --version " cfgreader --json --
expect "--board --class --help --machine --output --pictures --plugin --version " cfgreader --png --
expect "--help --machine --output --pictures --plugin --version " cfgreader --dtb --
expect "--dtb --dts " cfgreader --dt
expect "--help --plugin --version " cfgreader --check m.json --
expect "--help --machine --output --pictures --plugin --version " cfgreader --prom --
expect "--board --class --help --json --machine --output --pictures --plugin --png --short --svg --version " cfgreader --board 4 --
expect "memory,led memory,link " cfgreader --class memory,l
expect "cpu " cfgreader --class c
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/a.json" "$tmp/b.txt"
expect "$tmp/a.json " cfgreader --machine "$tmp/"
expect "$tmp/a.json " cfgreader --check "$tmp/"
exit $fail
