#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without warnings (groff, and mandoc's lint), has
# its sections, and names exactly the options of `cfgreader --help`, each
# with the same arguments; so does the table of options of the manual,
# docs/cfgreader.md, which names no option that --help lacks anywhere else
# either.
#   check_docs.sh PAGE CFGREADER MANUAL
# PAGE is the manual page as the build configured it.
set -uo pipefail
page=$1
cfgreader=$2
manual=$3
fail=0

if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings" >&2; fail=1; }
else
    echo "groff not installed: the page is not rendered by groff" >&2
fi
if ! command -v mandoc >/dev/null; then
    echo "mandoc not installed (scripts/deps.sh --test installs it)" >&2
    exit 1
fi
lint=$(mandoc -T lint "$page" 2>&1)
[ -z "$lint" ] || { echo "mandoc -T lint:" >&2; echo "$lint" >&2; fail=1; }
text=$(mandoc -T ascii "$page" | col -b)
for word in NAME SYNOPSIS DESCRIPTION OPTIONS CLASSES "EXIT STATUS" ENVIRONMENT EXAMPLES FILES "SEE ALSO"; do
    grep -qx -- "$word" <<<"$text" || { echo "the page lacks the section $word" >&2; fail=1; }
done

# The options of --help ("  -o,--output FILE  what it does") and the tags of
# the page's OPTIONS ("       -o FILE, --output FILE"): each name with the
# words in capitals that follow it.
help=$("$cfgreader" --help) || { echo "cfgreader --help failed" >&2; exit 1; }
options_of_help=$(sed -n 's/^  \(-[^ ]*\(  *[A-Z][A-Z]*\)*\)  .*/\1/p' <<<"$help" |
    awk '{ n = split($1, names, ","); args = ""; for (i = 2; i <= NF; i++) args = args " " $i
           for (i = 1; i <= n; i++) print names[i] args }' | sort)
options_of_page=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text" | grep -E '^       -' |
    awk '{ line = $0; sub(/^ +/, "", line); n = split(line, entries, ", ")
           for (e = 1; e <= n; e++) {
               k = split(entries[e], w, /[ \t]+/); out = w[1]
               for (i = 2; i <= k && w[i] ~ /^[A-Z]+$/; i++) out = out " " w[i]
               if (out ~ /^-/) print out
           } }' | sort)
[ -n "$options_of_help" ] && [ -n "$options_of_page" ] || { echo "no options found in --help or the page" >&2; exit 1; }
only_help=$(comm -23 <(echo "$options_of_help") <(echo "$options_of_page"))
only_page=$(comm -13 <(echo "$options_of_help") <(echo "$options_of_page"))
[ -z "$only_help" ] || { echo "in --help, not in the manual page's OPTIONS:" >&2; echo "$only_help" >&2; fail=1; }
[ -z "$only_page" ] || { echo "in the manual page's OPTIONS, not in --help:" >&2; echo "$only_page" >&2; fail=1; }
# The synopsis names every option too, by one of its names.
synopsis=$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$text")
for names in $(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help"); do
    found=0
    for o in ${names//,/ }; do
        grep -qE -- "(^|[^-a-z])$o([^-a-z]|$)" <<<"$synopsis" && found=1
    done
    [ $found = 1 ] || { echo "the synopsis lacks $names" >&2; fail=1; }
done

# The manual's table of options: the first cell of each row of its section
# "## Options", one option a code span ("`-o FILE`, `--output FILE`").
options_of_manual=$(sed -n '/^## Options$/,/^## /p' "$manual" | grep '^| `-' | cut -d'|' -f2 |
    grep -o '`-[^`]*`' | tr -d '`' |
    awk '{ out = $1; for (i = 2; i <= NF && $i ~ /^[A-Z]+$/; i++) out = out " " $i; print out }' | sort)
[ -n "$options_of_manual" ] || { echo "no table of options in $manual" >&2; exit 1; }
only_help=$(comm -23 <(echo "$options_of_help") <(echo "$options_of_manual"))
only_manual=$(comm -13 <(echo "$options_of_help") <(echo "$options_of_manual"))
[ -z "$only_help" ] || { echo "in --help, not in the options of $manual:" >&2; echo "$only_help" >&2; fail=1; }
[ -z "$only_manual" ] || { echo "in the options of $manual, not in --help:" >&2; echo "$only_manual" >&2; fail=1; }
# Anywhere in the manual, a long option is one of --help's (link targets,
# and code spans of the other programs it names, aside).
names_of_help=$(awk '{ print $1 }' <<<"$options_of_help" | sort -u)
named=$(sed -E -e 's/\]\([^)]*\)/]/g' -e 's/`(ctest|cmake|dtc|fdtdump|dtdiff|column) [^`]*`//g' "$manual" |
    grep -oE -- '(^|[^-a-zA-Z0-9])--[a-z][a-z-]*' | sed 's/^[^-]*--/--/' | sort -u)
unknown=$(comm -13 <(echo "$names_of_help") <(echo "$named"))
[ -z "$unknown" ] || { echo "$manual names options that --help does not have:" $unknown >&2; fail=1; }

[ $fail = 0 ] && echo "the manual page and $manual are clean and name the $(wc -l <<<"$options_of_help") options of --help"
exit $fail
