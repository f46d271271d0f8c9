#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package loads in a stock tclsh from PREFIX/LIBDIR alone,
# with the stand-in libraries found in the private folder, not in the build
# tree.
#   install_check.sh BUILD MACHINE LIBDIR VERSION
# TCL_PRELOAD, when set, is the LD_PRELOAD of the tclsh (sanitizer builds).
set -euo pipefail
build=$1
machine=$2
libdir=$3
version=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/$libdir/dr1.0/libdrpkgtcl.so
[ -f "$prefix/$libdir/dr1.0/pkgIndex.tcl" ] || { echo "no pkgIndex.tcl in $prefix/$libdir/dr1.0" >&2; exit 1; }
runpath=$(readelf -d "$lib" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../cfgmorvantis' ] || { echo "run path of $lib: $runpath" >&2; exit 1; }
got=$(LD_PRELOAD=${TCL_PRELOAD:-} TCLLIBPATH=$prefix/$libdir MORVANTIS_MACHINE=$machine tclsh <<'TCL'
package require dr
set f [open /proc/self/maps]
set maps [read $f]
close $f
set re {/\S+/lib(?:drpkgtcl|varda|mvagent|mvsim)\.so[.0-9]*}
puts [list [drmemunconfigureinfo SB3] {*}[lsort -unique [regexp -all -inline $re $maps]]]
TCL
)
expected="{{SB3: 4096 MB, no permanent memory}}"
for l in mvagent mvsim varda; do expected+=" $prefix/$libdir/cfgmorvantis/lib$l.so.$version"; done
expected+=" $prefix/$libdir/dr1.0/libdrpkgtcl.so"
[ "$got" = "$expected" ] || { printf 'got:      %s\nexpected: %s\n' "$got" "$expected" >&2; exit 1; }
echo "installed package loads from $prefix/$libdir"
