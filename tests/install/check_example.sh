#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example host of
# tests/install against it (CMake package, then pkg-config), and has it load
# the installed plug-in.
#   check_example.sh BUILD_DIR C_COMPILER
set -euo pipefail
build=$1
cc=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
plugin=$prefix/lib/libcfgmorvantis.so
expected="$plugin: machinevec with 18 of 19 slots"

cmake -S "$here" -B "$tmp/example" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/example" >/dev/null
got=$("$tmp/example/load_plugin")
[ "$got" = "$expected" ] || { printf 'CMake build gave:  %s\nexpected:          %s\n' "$got" "$expected" >&2; exit 1; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pc_plugin=$(pkg-config --variable=plugin cfgmorvantis)
[ "$(realpath "$pc_plugin")" = "$(realpath "$plugin")" ] || { echo "pkg-config plugin: $pc_plugin" >&2; exit 1; }
[ -d "$(pkg-config --variable=machinedir cfgmorvantis)" ] || { echo "pkg-config machinedir missing" >&2; exit 1; }
# shellcheck disable=SC2046
"$cc" -o "$tmp/load_pc" "$here/load_plugin.c" $(pkg-config --cflags cfgmorvantis) \
      -DCFGMORVANTIS_PLUGIN="\"$pc_plugin\"" -rdynamic -ldl
got=$("$tmp/load_pc")
[ "$got" = "$pc_plugin: machinevec with 18 of 19 slots" ] || { echo "pkg-config build gave: $got" >&2; exit 1; }
echo "example host builds against $prefix and loads the plug-in"
