#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A packager's build: configured for /usr with every GNU folder moved
# (Debian's multiarch library folder among them), linked with the
# distribution's hardening (-z relro -z now: every library binds all its
# symbols when it is loaded) and without the tests, installed under
# DESTDIR, then checked there (check_prefix.sh).
#   install_gnudirs.sh SOURCE_DIR C_COMPILER CXX_COMPILER EXPORT_MAPS VERSION
set -euo pipefail
src=$1
cc=$2
cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hardening="-Wl,-z,relro -Wl,-z,now"
export BINDIR=libexec/cfgmorvantis LIBDIR=lib/x86_64-linux-gnu INCLUDEDIR=include/x86_64-linux-gnu \
       DATADIR=share/data MANDIR=share/manual DOCDIR=share/doc/cfgmorvantis-doc
if ! cmake -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
           -DCMAKE_EXE_LINKER_FLAGS="$hardening" -DCMAKE_SHARED_LINKER_FLAGS="$hardening" \
           -DCMAKE_MODULE_LINKER_FLAGS="$hardening" \
           -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=$BINDIR -DCMAKE_INSTALL_LIBDIR=$LIBDIR \
           -DCMAKE_INSTALL_INCLUDEDIR=$INCLUDEDIR -DCMAKE_INSTALL_DATADIR=$DATADIR \
           -DCMAKE_INSTALL_MANDIR=$MANDIR -DCMAKE_INSTALL_DOCDIR=$DOCDIR >"$tmp/log" 2>&1 ||
   ! cmake --build "$tmp/build" -- -j"${MV_TEST_JOBS:-4}" >>"$tmp/log" 2>&1; then
    tail -n 30 "$tmp/log" >&2
    echo "the packager's build failed" >&2
    exit 1
fi
# Without the tests, nothing of them is built.
built=$(find "$tmp/build" \( -name 'test_*' -o -name '*mvtest*' -o -name 'fuzz_*' \) -type f -print)
[ -z "$built" ] || { echo "BUILD_TESTING=OFF built: $built" >&2; exit 1; }
DESTDIR=$tmp/root cmake --install "$tmp/build" >/dev/null
flags=$(readelf -d "$tmp/root/usr/$LIBDIR/libcfgmorvantis.so.1" | grep -E '\((FLAGS|FLAGS_1)\)' || true)
grep -q NOW <<<"$flags" || { echo "the plug-in is not linked -z now: $flags" >&2; exit 1; }
[ -z "$(find "$tmp/root" -mindepth 1 -maxdepth 1 ! -name usr)" ] || { echo "installed outside /usr" >&2; exit 1; }
bash "$src/tests/install/check_prefix.sh" "$tmp/root/usr" "$src" "$cc" "$4" /usr "$5" /usr
