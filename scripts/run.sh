#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds what running needs and runs cfgreader; without arguments on the
# embedded default domain (a fully populated Tavo Kell 420).  Arguments go to
# cfgreader.  It installs the Debian packages for running only
# (scripts/deps.sh --run: the compiler, CMake, Ninja, pkg-config, the JSON,
# command-line and Tcl libraries) and builds build-run/ without the tests
# (the preset run: BUILD_TESTING=OFF).  The build reports its progress on
# standard error, so that standard output holds cfgreader's alone
# (scripts/run.sh --json | ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run
echo "configuring (build-run/)" >&2
cmake --preset run >/dev/null
cmake --build --preset run >&2
exec build-run/bin/cfgreader "$@"
