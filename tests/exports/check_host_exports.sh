#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the reader host exports every service and global its contract
# header declares, so that a plug-in resolves them all from the program.
#   check_host_exports.sh PROGRAM HEADER
set -euo pipefail
program=$1
header=$2
declared=$(grep -oE '^[a-z_ ]*[ *]([a-z_0-9]+)\(|^extern [^;]*[ *]([a-z_0-9]+);' "$header" |
           sed -E 's/.*[ *]([a-z_0-9]+)[(;]$/\1/' | sort -u)
exported=$(nm -D --defined-only "$program" | awk '{print $3}' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
if [ -z "$declared" ] || [ -n "$missing" ]; then
    echo "not exported by $program:" ${missing:-"(nothing declared?)"} >&2
    exit 1
fi
echo "$(echo "$declared" | wc -l) host services exported"
