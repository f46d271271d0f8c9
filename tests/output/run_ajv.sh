#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs check_ajv.js with ajv installed by npm into NODE_DIR (a folder of the
# build) the first time; without node and npm, or without the registry, the
# test is skipped (status 77) with a line saying why.
#   run_ajv.sh NODE_DIR SCHEMA CFGREADER MACHINES_DIR MACHINE_SCHEMA
set -uo pipefail
node_dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm; do
    command -v $tool >/dev/null || { echo "skipped: no $tool to run ajv with"; exit 77; }
done
if [ ! -f "$node_dir/node_modules/ajv/package.json" ] ||
   ! cmp -s "$here/package.json" "$node_dir/package.json"; then
    mkdir -p "$node_dir"
    cp "$here/package.json" "$node_dir/package.json"
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    if ! (cd "$node_dir" && TMPDIR=$scratch npm install --no-audit --no-fund --no-package-lock \
              --loglevel=error >"$scratch/log" 2>&1); then
        echo "skipped: npm cannot install ajv: $(tail -n 1 "$scratch/log")"
        rm -f "$node_dir/package.json"
        exit 77
    fi
    rm -rf "$scratch"
    trap - EXIT
fi
NODE_PATH=$node_dir/node_modules exec node "$here/check_ajv.js" "$@"
