#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks an installed tree and uses it from there: the files in their GNU
# folders, sonames and their links, run paths, export lists, nothing that
# only the tests use; the installed cfgreader, the generator and the Tcl
# package; a host of someone else's built against the CMake package and
# against pkg-config.
#   check_prefix.sh ROOT SOURCE_DIR C_COMPILER EXPORT_MAPS PREFIX VERSION INSTALL_PREFIX
# ROOT is where the tree lies (DESTDIR and prefix); PREFIX the prefix it was
# configured for, which the manual page names; INSTALL_PREFIX the one the
# install ran with (ROOT less DESTDIR), which the .pc file names.  The
# folders below ROOT come from the environment as the build named them:
# BINDIR LIBDIR INCLUDEDIR DATADIR MANDIR DOCDIR.  EXPORT_MAPS has a line
# "FILE_NAME MAP" a library.
set -euo pipefail
root=$1
src=$2
cc=$3
export_maps=$4
prefix=$5
version=$6
install_prefix=$7
: "${BINDIR:?}" "${LIBDIR:?}" "${INCLUDEDIR:?}" "${DATADIR:?}" "${MANDIR:?}" "${DOCDIR:?}"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "$*" >&2; fail=1; }

lib=$root/$LIBDIR
private=$lib/cfgmorvantis
pkgdata=$root/$DATADIR/cfgmorvantis
plugin=$lib/libcfgmorvantis.so.1

# -- the files, each in its folder
for f in "$BINDIR/cfgreader" "$LIBDIR/libcfgmorvantis.so" "$LIBDIR/libcfgmorvantis.so.1" \
         "$LIBDIR/libcfgmorvantis.so.$version" "$LIBDIR/dr1.0/pkgIndex.tcl" \
         "$LIBDIR/dr1.0/libdrpkgtcl.so" "$LIBDIR/cfgmorvantis/libmvsim.so.1" \
         "$INCLUDEDIR/cfgmorvantis/cfghost.h" "$INCLUDEDIR/cfgmorvantis/machvec.h" \
         "$LIBDIR/cmake/cfgmorvantis/cfgmorvantisConfig.cmake" \
         "$LIBDIR/cmake/cfgmorvantis/cfgmorvantisConfigVersion.cmake" \
         "$LIBDIR/cmake/cfgmorvantis/cfgmorvantisTargets.cmake" "$LIBDIR/pkgconfig/cfgmorvantis.pc" \
         "$DATADIR/cfgmorvantis/machines/tavo-kell-420.json" "$DATADIR/cfgmorvantis/pictures.json" \
         "$DATADIR/cfgmorvantis/machines/minimal.json" "$DATADIR/cfgmorvantis/machine.schema.json" \
         "$DATADIR/cfgmorvantis/output.schema.json" "$DATADIR/cfgmorvantis/tools/gen-domain" \
         "$DOCDIR/README.md" "$DOCDIR/NEWS" "$DOCDIR/LICENSE" "$DOCDIR/docs/machine-format.md" \
         "$DOCDIR/docs/cfgreader.md" "$DOCDIR/docs/README.md" \
         "$MANDIR/man1/cfgreader.1" "$DATADIR/bash-completion/completions/cfgreader"; do
    [ -e "$root/$f" ] || bad "missing after install: $f"
done
[ -x "$pkgdata/tools/gen-domain" ] || bad "the generator is not executable"

# -- the library folder holds the plug-in and the project's folders, nothing else
stray=$(find "$lib" -mindepth 1 -maxdepth 1 ! -name 'libcfgmorvantis.so*' \
        ! \( -type d \( -name cfgmorvantis -o -name dr1.0 -o -name cmake -o -name pkgconfig \) \) -print)
[ -z "$stray" ] || bad "in $LIBDIR beside the plug-in: $stray"
# -- nothing that only the tests use
only_tests=$(find "$root" \( -name '*mvtest*' -o -name 'test_*' -o -name 'fuzz_*' \) -print)
[ -z "$only_tests" ] || bad "test files installed: $only_tests"
[ "$(ls "$root/$BINDIR")" = cfgreader ] || bad "$BINDIR holds $(ls "$root/$BINDIR" | tr '\n' ' ')"

elf_files=$(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print | sort)
dyn() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }

# -- sonames: libX.so.1 -> libX.so.VERSION, libX.so -> libX.so.1 for the plug-in.
# The interconnect library and its variants are modules that the platform
# root copies to the platform's fixed path and name, libklrsmconf.so.1.  The
# Tcl package is a module that Tcl loads by its file name: no soname and no
# versioned names.
for f in $elf_files; do
    case $f in "$root/$BINDIR"/*) continue ;; */libklrsmconf*) continue ;; */dr1.0/*) continue ;; esac
    name=${f##*/}
    base=${name%%.so.*}
    [ "$name" = "$base.so.$version" ] || { bad "not a versioned library file: $f"; continue; }
    [ "$(dyn "$f" SONAME)" = "$base.so.1" ] || bad "$f: soname $(dyn "$f" SONAME)"
    [ "$(readlink "${f%/*}/$base.so.1")" = "$name" ] || bad "$base.so.1 does not link to $name"
done
[ "$(readlink "$lib/libcfgmorvantis.so")" = libcfgmorvantis.so.1 ] ||
    bad "libcfgmorvantis.so links to $(readlink "$lib/libcfgmorvantis.so")"
tcl_files=$(cd "$lib/dr1.0" && ls)
[ "$tcl_files" = $'libdrpkgtcl.so\npkgIndex.tcl' ] || bad "$LIBDIR/dr1.0 holds $(tr '\n' ' ' <<<"$tcl_files")"
[ ! -L "$lib/dr1.0/libdrpkgtcl.so" ] || bad "the Tcl package is a link"
[ -z "$(dyn "$lib/dr1.0/libdrpkgtcl.so" SONAME)" ] ||
    bad "the Tcl package has the soname $(dyn "$lib/dr1.0/libdrpkgtcl.so" SONAME)"

# -- run paths: relative to the file, naming folders of the install only
for f in $elf_files; do
    [ -z "$(dyn "$f" RPATH)" ] || bad "$f: RPATH $(dyn "$f" RPATH) (a RUNPATH is wanted)"
    IFS=: read -r -a entries <<<"$(dyn "$f" RUNPATH)"
    for e in "${entries[@]}"; do
        case $e in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) bad "$f: run path entry '$e' is not relative to the file"; continue ;;
        esac
        dir=${e/'$ORIGIN'/${f%/*}}
        [ -d "$dir" ] || { bad "$f: run path entry '$e' names a folder the install lacks"; continue; }
        case $(realpath "$dir")/ in "$(realpath "$root")"/*) ;; *) bad "$f: '$e' leaves the install" ;; esac
    done
done
# Every library of the project that a program or library needs resolves in
# the private folder.
for f in "$root/$BINDIR/cfgreader" "$plugin" "$lib/dr1.0/libdrpkgtcl.so"; do
    while read -r dep _ path _; do
        [ "$path" = "not" ] && { bad "$f: $dep not found"; continue; }
        case $dep in libmvsim.* | libcfgadm.* | libdevinfo.* | libkstat.* | libvarda.* | libmvagent.*)
            [ "$(dirname "$(realpath "$path")")" = "$(realpath "$private")" ] || bad "$f finds $dep at $path" ;;
        esac
    done < <(ldd "$f" 2>/dev/null | grep '=>')
done

# -- every library exports its list, as installed
while read -r name map; do
    file=$(find "$root" -name "$name" -print -quit)
    [ -n "$file" ] || { bad "no installed $name"; continue; }
    bash "$src/tests/exports/check_exports.sh" "$file" "$map" >/dev/null || bad "exports of $name"
done <"$export_maps"
bash "$src/tests/exports/check_klrsmconf.sh" "$private" >/dev/null || bad "exports of the interconnect library"

# -- the manual page names the installed documentation, schemas and generator
page=$(cat "$root/$MANDIR/man1/cfgreader.1")
for f in "$DOCDIR/docs/machine-format.md" "$DOCDIR/docs/cfgreader.md" "$DATADIR/cfgmorvantis/machine.schema.json" \
         "$DATADIR/cfgmorvantis/output.schema.json" "$DATADIR/cfgmorvantis/tools/gen" \
         "$DATADIR/cfgmorvantis/machines/" "$LIBDIR/libcfgmorvantis.so.1"; do
    grep -qF "$prefix/$f" <<<"$page" || bad "the manual page does not name $prefix/$f"
done
grep -qE "^\.TH CFGREADER 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"cfgmorvantis $version\"" <<<"$page" ||
    bad "manual page version and date"

# -- the installed program, on the default domain, a shipped one, a generated one
run() { TMPDIR=$tmp "$root/$BINDIR/cfgreader" "$@"; }
[ "$(run --version | head -n 1)" = "cfgreader (cfgmorvantis) $version" ] || bad "version: $(run --version)"
run --json >/dev/null || bad "cfgreader --json failed"
# Every symbol the plug-in takes from the program resolves at load time too.
[ "$(LD_BIND_NOW=1 run --short)" = "$(run --short)" ] || bad "cfgreader differs under LD_BIND_NOW=1"
run --machine "$pkgdata/machines/tavo-kell-630.json" --short >/dev/null || bad "cfgreader on the 630 failed"
"$pkgdata/tools/gen-domain" full "$tmp/full.json" >/dev/null && run --machine "$tmp/full.json" --short >/dev/null ||
    bad "the installed generator's domain does not run"

# -- the Tcl package from the library folder
expected=$'1.0\ndrdaq drinfo drmemunconfigureinfo'
got=$(echo 'puts [package require dr]; puts [lsort [info commands dr*]]' |
      env -u MORVANTIS_MACHINE TCLLIBPATH="$lib" tclsh 2>&1) || true
[ "$got" = "$expected" ] || bad "package require dr from $LIBDIR gave: $got"

# -- a host of someone else's: the CMake package ...
# It defines and exports every global and service of the installed header,
# so that the plug-in loads with every symbol bound at once (RTLD_NOW, and
# LD_BIND_NOW=1 as a -z now build of a host would bind it).
if cmake -S "$here" -B "$tmp/host" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$root" \
         >"$tmp/host.log" 2>&1 && cmake --build "$tmp/host" >>"$tmp/host.log" 2>&1; then
    got=$("$tmp/host/load_plugin") || true
    [ "$got" = "$plugin: machinevec with 18 of 19 slots" ] || bad "CMake-built host gave: $got"
    got=$(LD_BIND_NOW=1 "$tmp/host/load_plugin" 2>&1) || true
    [ "$got" = "$plugin: machinevec with 18 of 19 slots" ] || bad "CMake-built host under LD_BIND_NOW=1 gave: $got"
    bash "$src/tests/exports/check_host_exports.sh" "$tmp/host/load_plugin" \
         "$root/$INCLUDEDIR/cfgmorvantis/cfghost.h" >/dev/null || bad "the example host lacks a service"
    [ "$(realpath "$(cat "$tmp/host/plugin-target.txt")")" = "$(realpath "$plugin")" ] ||
        bad "cfgmorvantis::cfgmorvantis is $(cat "$tmp/host/plugin-target.txt")"
else
    cat "$tmp/host.log" >&2
    bad "the host does not build against the CMake package"
fi
# ... and pkg-config.  The .pc file names the prefix as installed, so the
# flags are plain folders, which pkg-config drops where they are the
# system's; below a DESTDIR the prefix is moved to where the tree lies.
export PKG_CONFIG_PATH=$lib/pkgconfig
cflags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags cfgmorvantis | xargs)
[ "$cflags" = "-I$install_prefix/$INCLUDEDIR" ] ||
    bad "pkg-config --cflags: $cflags (expected -I$install_prefix/$INCLUDEDIR)"
cflags=$(PKG_CONFIG_SYSTEM_INCLUDE_PATH=$install_prefix/$INCLUDEDIR pkg-config --cflags cfgmorvantis | xargs)
[ -z "$cflags" ] || bad "pkg-config keeps the system's include folder: $cflags"
pkg-config() { command pkg-config --define-variable=prefix="$root" "$@"; }
pc_plugin=$(pkg-config --variable=plugin cfgmorvantis)
[ "$(realpath "$pc_plugin")" = "$(realpath "$plugin")" ] || bad "pkg-config plugin: $pc_plugin"
[ -d "$(pkg-config --variable=machinedir cfgmorvantis)" ] || bad "pkg-config machinedir missing"
[ "$(pkg-config --modversion cfgmorvantis)" = "$version" ] || bad "pkg-config version"
# Linked as a hardened distribution build links (-z now).
# shellcheck disable=SC2046
if "$cc" -o "$tmp/load_pc" "$here/load_plugin.c" $(pkg-config --cflags cfgmorvantis) \
         -DCFGMORVANTIS_PLUGIN="\"$pc_plugin\"" -rdynamic -Wl,-z,now -ldl; then
    got=$("$tmp/load_pc" 2>&1) || true
    [ "$got" = "$pc_plugin: machinevec with 18 of 19 slots" ] || bad "pkg-config-built host gave: $got"
else
    bad "the host does not build with pkg-config's flags"
fi

[ $fail = 0 ] && echo "installed tree in $root checked"
exit $fail
