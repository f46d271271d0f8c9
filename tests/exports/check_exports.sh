#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the dynamic symbols a library defines with the global part of its
# version script: every symbol defined is listed, every entry matches one.
# C names compare as they are; the entries of an extern "C++" block are glob
# patterns (quoted: exact names) over the unmangled names, as the linker
# reads them.
#   check_exports.sh LIBRARY VERSION_SCRIPT
set -euo pipefail
lib=$1
map=$2

# The global part, comments dropped, one entry a line, marked C or C++.
entries=$(sed -e ':a' -e 's|/\*[^*]*\*\+\([^/*][^*]*\*\+\)*/||g' -e '/\/\*/{N;ba}' "$map" |
          sed -n '/global:/,/local:/p' | sed 's/global://; s/local:.*//' | tr '\n' ' ' |
          awk '{
              n = split($0, parts, ";")
              lang = "C"
              for (i = 1; i <= n; i++) {
                  e = parts[i]
                  if (e ~ /extern[[:space:]]*"C\+\+"[[:space:]]*\{/) { lang = "C++"; sub(/.*\{/, "", e) }
                  if (e ~ /\}/) { sub(/\}.*/, "", e); closing = 1 } else closing = 0
                  gsub(/^[[:space:]]+|[[:space:]]+$/, "", e)
                  if (e != "") print lang "\t" e
                  if (closing) lang = "C"
              }
          }')
[ -n "$entries" ] || { echo "no global entries in $map" >&2; exit 1; }

mapfile -t mangled < <(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_\(init\|fini\)$' | sort -u)
mapfile -t plain < <(printf '%s\n' "${mangled[@]}" | c++filt)
declare -A used=()
unlisted=()
for i in "${!mangled[@]}"; do
    sym=${mangled[$i]} name=${plain[$i]} hit=
    while IFS=$'\t' read -r lang entry; do
        if [ "$lang" = C ]; then
            [ "$sym" = "$entry" ] && hit=$entry
        elif [[ $entry == \"*\" ]]; then
            [ "$name" = "${entry:1:${#entry}-2}" ] && hit=$entry
        else
            # shellcheck disable=SC2053
            [[ $name == $entry ]] && hit=$entry
        fi
        [ -n "$hit" ] && break
    done <<<"$entries"
    if [ -n "$hit" ]; then used[$hit]=1; else unlisted+=("$name"); fi
done
unmatched=()
while IFS=$'\t' read -r _ entry; do
    [ -n "${used[$entry]:-}" ] || unmatched+=("$entry")
done <<<"$entries"

fail=0
if [ ${#unlisted[@]} -gt 0 ]; then
    printf '%s exports what %s does not list:\n' "$lib" "$map" >&2
    printf '  %s\n' "${unlisted[@]}" >&2
    fail=1
fi
if [ ${#unmatched[@]} -gt 0 ]; then
    printf '%s lists what %s does not export:\n' "$map" "$lib" >&2
    printf '  %s\n' "${unmatched[@]}" >&2
    fail=1
fi
[ $fail = 0 ] && echo "${#mangled[@]} symbols exported as listed"
exit $fail
