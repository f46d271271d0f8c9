#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, listing them, when the tests left anything in their temporary
# folder; then removes it.
#   leftovers.sh FOLDER
set -uo pipefail
dir=$1
left=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort)
rm -rf "$dir"
if [ -n "$left" ]; then
    echo "the tests left in their temporary folder:" >&2
    echo "$left" >&2
    exit 1
fi
echo "the tests left nothing in their temporary folder"
