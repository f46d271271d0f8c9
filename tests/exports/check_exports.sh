#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with the global list of its
# version script.
#   check_exports.sh LIBRARY VERSION_SCRIPT
set -euo pipefail
lib=$1
map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
           tr -d ' \t;' | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_\(init\|fini\)$' | sort)
if [ "$expected" != "$actual" ]; then
    diff -u <(echo "$expected") <(echo "$actual") >&2 || true
    echo "exported symbols of $lib differ from $map" >&2
    exit 1
fi
echo "$(echo "$actual" | wc -l) symbols exported as listed"
