#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it from there: the
# program on the default domain, a shipped machine, and the Tcl package.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/cfgreader lib/libcfgmorvantis.so lib/libcfgmorvantis.so.1 lib/dr1.0/pkgIndex.tcl \
         include/cfgmorvantis/cfghost.h include/cfgmorvantis/machvec.h \
         lib/cmake/cfgmorvantis/cfgmorvantisConfig.cmake lib/pkgconfig/cfgmorvantis.pc \
         share/cfgmorvantis/machines/tavo-kell-420.json share/cfgmorvantis/machines/minimal.json \
         share/cfgmorvantis/output.schema.json share/man/man1/cfgreader.1 \
         share/bash-completion/completions/cfgreader; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done

# The stand-ins live only in the private folder, each under its soname; the
# loader's own path (lib/) holds nothing but the plug-in.
stray=$(find "$prefix/lib" -maxdepth 1 \( -type f -o -type l \) | grep -v '/libcfgmorvantis\.so' || true)
[ -z "$stray" ] || { printf 'in lib/ beside the plug-in:\n%s\n' "$stray" >&2; exit 1; }
[ -n "$(ls "$prefix"/lib/cfgmorvantis/lib*.so.1)" ]
for f in $(find "$prefix/lib/cfgmorvantis" -type f); do
    case $f in *.so.1|*.so.1.*) ;; *) echo "not a versioned library: $f" >&2; exit 1 ;; esac
done
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$prefix/lib/libcfgmorvantis.so")" = libcfgmorvantis.so.1 ] ||
    { echo "plug-in soname: $(soname "$prefix/lib/libcfgmorvantis.so")" >&2; exit 1; }
[ "$(runpath "$prefix/bin/cfgreader")" = '$ORIGIN/../lib/cfgmorvantis:$ORIGIN/../lib' ] ||
    { echo "cfgreader run path: $(runpath "$prefix/bin/cfgreader")" >&2; exit 1; }
[ "$(runpath "$prefix/lib/libcfgmorvantis.so")" = '$ORIGIN/cfgmorvantis:$ORIGIN' ] ||
    { echo "plug-in run path: $(runpath "$prefix/lib/libcfgmorvantis.so")" >&2; exit 1; }
# Every library the installed program and plug-in need resolves inside the prefix.
private=$(realpath "$prefix/lib/cfgmorvantis")
for f in bin/cfgreader lib/libcfgmorvantis.so; do
    for dep in $(ldd "$prefix/$f" | awk '$1 ~ /^lib(mvsim|mvsys|cfgadm|devinfo|kstat)\./ {print $3}'); do
        [ "$(dirname "$(realpath "$dep")")" = "$private" ] ||
            { echo "$f finds $dep outside $private" >&2; exit 1; }
    done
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

# A second folder for the Tcl package, named at install time: its index loads
# the package of the prefix.
second=$(mktemp -d)
trap 'rm -rf "$prefix" "$second"' EXIT
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DMV_TCL_PACKAGE_DIR="$second/tcl" \
      -P "$build/cmake_install.cmake" >/dev/null
version=$(echo 'puts [package require dr]; puts [lsort [info commands dr*]]' |
          env -u MORVANTIS_MACHINE TCLLIBPATH="$second/tcl" tclsh)
if [ "$version" != "$expected" ]; then
    printf 'package require dr from the second folder gave:\n%s\n' "$version" >&2
    exit 1
fi
echo "installed layout works"
