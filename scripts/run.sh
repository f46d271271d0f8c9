#!/usr/bin/env bash
# Builds cfgreader and runs it; without arguments on the embedded default
# domain (a fully populated Tavo Kell 420).  Arguments go to cfgreader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
exec build/bin/cfgreader "$@"
