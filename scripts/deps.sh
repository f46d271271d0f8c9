#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# cfgreader --png needs cairo, libpng, FreeType and the DejaVu fonts at run
# time too (the -dev packages bring the libraries).
# With --no-install or MV_NO_INSTALL=1 it installs nothing: it names what is
# missing and fails.
set -euo pipefail

no_install=${MV_NO_INSTALL:-0}
for arg in "$@"; do
    case $arg in
    --no-install) no_install=1 ;;
    *) echo "deps.sh: unknown argument $arg (usage: deps.sh [--no-install])" >&2; exit 2 ;;
    esac
done

# libfdt-dev builds the blob reader and writer (libfdt1 runs them);
# device-tree-compiler (dtc) is needed by the tests alone; hwloc gives lstopo,
# the reference of the benchmarks' full pass (bench/).
packages=(cmake ninja-build g++ clang libclang-rt-dev make pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
          libcli11-dev libfdt-dev libfdt1 device-tree-compiler
          tcl tcl8.6 tcl8.6-dev valgrind python3 python3-jsonschema
          chromium groff-base hwloc
          libcairo2-dev libpng-dev libfreetype-dev fonts-dejavu-core)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$no_install" = 1 ] || [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
