#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs check_browser.py with a Python that has Selenium (Debian's
# python3-selenium installs it for the system's Python, which may not be the
# first python3 on PATH) and ChromeDriver (Debian's chromium-driver); without
# either the test is skipped (status 77) with a line saying why.  With
# --axe, axe-core is installed by npm into NODE_DIR (a folder of the build)
# the first time; without npm, or without the registry, that is a skip too.
#   run_browser.sh [--axe NODE_DIR] CFGREADER OUT_DIR SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
axe=()
if [ "${1:-}" = --axe ]; then
    node_dir=$2
    shift 2
    command -v npm >/dev/null || { echo "skipped: no npm to install axe-core with"; exit 77; }
    if [ ! -f "$node_dir/node_modules/axe-core/axe.min.js" ] ||
       ! cmp -s "$here/package.json" "$node_dir/package.json"; then
        mkdir -p "$node_dir"
        cp "$here/package.json" "$node_dir/package.json"
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        if ! (cd "$node_dir" && TMPDIR=$scratch npm install --no-audit --no-fund --no-package-lock \
                  --loglevel=error >"$scratch/log" 2>&1); then
            echo "skipped: npm cannot install axe-core: $(tail -n 1 "$scratch/log")"
            rm -f "$node_dir/package.json"
            exit 77
        fi
        rm -rf "$scratch"
        trap - EXIT
    fi
    axe=(--axe "$node_dir/node_modules/axe-core/axe.min.js")
fi
python=
for p in python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import selenium' 2>/dev/null; then
        python=$p
        break
    fi
done
[ -n "$python" ] || { echo "skipped: no Python with Selenium (Debian: python3-selenium)"; exit 77; }
driver=${MV_CHROMEDRIVER:-$(command -v chromedriver || true)}
[ -n "$driver" ] && [ -x "$driver" ] || { echo "skipped: no chromedriver (Debian: chromium-driver)"; exit 77; }
exec "$python" "$here/check_browser.py" --driver "$driver" "${axe[@]}" "$@"
