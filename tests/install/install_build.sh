#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks the tree there
# (check_prefix.sh); then a second folder for the Tcl package, named at
# install time, whose index loads the package of the prefix.
#   install_build.sh BUILD SOURCE_DIR C_COMPILER EXPORT_MAPS CONFIGURED_PREFIX VERSION
# The build's GNU folders come from the environment as check_prefix.sh takes them.
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$src/tests/install/check_prefix.sh" "$prefix" "$src" "$3" "$4" "$5" "$6" "$prefix"

cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DMV_TCL_PACKAGE_DIR="$tmp/tcl" \
      -P "$build/cmake_install.cmake" >/dev/null
got=$(echo 'puts [package require dr]; puts [lsort [info commands dr*]]' |
      env -u MORVANTIS_MACHINE TCLLIBPATH="$tmp/tcl" tclsh 2>&1) || true
if [ "$got" != $'1.0\ndrdaq drinfo drmemunconfigureinfo' ]; then
    printf 'package require dr from the second folder gave:\n%s\n' "$got" >&2
    exit 1
fi
echo "the second Tcl folder loads the package of the prefix"
