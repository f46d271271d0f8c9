#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without warnings and covers the options.
#   check_docs.sh PAGE
# PAGE is the manual page as the build configured it.
set -uo pipefail
page=$1
fail=0

if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings" >&2; fail=1; }
    text=$(groff -man -Tascii -P -cbou "$page" 2>/dev/null)
    for word in NAME SYNOPSIS OPTIONS "EXIT STATUS" CLASSES --machine --short --svg --png --dts --dtb \
        --pictures --output --version --check --board --class --then --diff --watch; do
        grep -q -- "$word" <<<"$text" || { echo "the page lacks $word" >&2; fail=1; }
    done
else
    echo "groff not installed: the page is not rendered" >&2
fi

exit $fail
