#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it from there: the
# program on the default domain, a shipped machine, and the Tcl package.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/cfgreader lib/libcfgmorvantis.so lib/dr1.0/pkgIndex.tcl \
         share/cfgmorvantis/machines/tavo-kell-420.json; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done

"$prefix/bin/cfgreader" --json >/dev/null
"$prefix/bin/cfgreader" --machine "$prefix/share/cfgmorvantis/machines/tavo-kell-420.json" >/dev/null

version=$(echo 'puts [package require dr]; puts [lsort [info commands dr*]]' |
          env -u MORVANTIS_MACHINE TCLLIBPATH="$prefix/lib" tclsh)
expected=$'1.0\ndrdaq drinfo drmemunconfigureinfo'
if [ "$version" != "$expected" ]; then
    printf 'package require dr gave:\n%s\n' "$version" >&2
    exit 1
fi
echo "installed layout works"
