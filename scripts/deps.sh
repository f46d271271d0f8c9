#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs, when missing:
#   deps.sh --run     what building and running cfgreader and the Tcl package needs
#   deps.sh [--test]  that, and what the tests need (a second compiler with its
#                     sanitizer runtime, GoogleTest, Google Benchmark, libpng, dtc,
#                     valgrind, Python with jsonschema, Chromium with its
#                     driver and Selenium, groff, mandoc, bash-completion, hwloc,
#                     clang-format, clang-tidy)
# It names what it installs.  With --no-install or MV_NO_INSTALL=1 it installs
# nothing: it names what is missing and fails.  With --list it prints the
# packages of --run or --test, one a line, and does nothing else: the
# table of packages of docs/building.md is held against these lists.
set -euo pipefail

# libfdt-dev builds the blob reader and writer (libfdt1 runs them);
# device-tree-compiler (dtc) is needed by the tests alone; hwloc gives lstopo,
# the reference of the benchmarks' full pass (bench/); rapidjson-dev is the
# description loader's fast parser.
# libcairo2-dev, zlib1g-dev and libfreetype-dev give the PNG renderer the
# types of the calls it loads at run time, fonts-dejavu-core its faces;
# libpng-dev reads the pictures back in the tests; mandoc checks the manual
# page; chromium-driver and python3-selenium drive the browser that the
# tests of --html open the page in; clang-format and clang-tidy check the
# sources.
run_packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev rapidjson-dev libcli11-dev
              libfdt-dev libfdt1 tcl tcl8.6 tcl8.6-dev
              libcairo2-dev zlib1g-dev libfreetype-dev fonts-dejavu-core)
test_packages=(clang libclang-rt-dev make libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
               device-tree-compiler valgrind python3 python3-jsonschema chromium chromium-driver
               python3-selenium groff-base mandoc bash-completion hwloc clang-format clang-tidy)

no_install=${MV_NO_INSTALL:-0}
purpose=test
list=0
for arg in "$@"; do
    case $arg in
    --no-install) no_install=1 ;;
    --run) purpose=run ;;
    --test) purpose=test ;;
    --list) list=1 ;;
    *) echo "deps.sh: unknown argument $arg (usage: deps.sh [--run | --test] [--no-install | --list])" >&2; exit 2 ;;
    esac
done
packages=("${run_packages[@]}")
[ "$purpose" = test ] && packages+=("${test_packages[@]}")
if [ $list = 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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
echo "installing (for $( [ "$purpose" = run ] && echo running || echo the tests )): ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
