#!/usr/bin/env bash
# Builds cfgreader and runs it; without arguments on the embedded default
# domain (a fully populated Tavo Kell 420).  Arguments go to cfgreader.
# The build reports its progress on standard error, so that standard output
# holds cfgreader's alone (scripts/run.sh --json | ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "configuring (build/)" >&2
cmake --preset default >/dev/null
cmake --build --preset default >&2
exec build/bin/cfgreader "$@"
