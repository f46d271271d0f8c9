#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libraries a deliverable needs (its NEEDED entries): exactly the given
# stand-ins of the platform's libraries, and besides them only the system's
# C and C++ run-time libraries, Tcl and the sanitizers' run-time libraries.
# Any other library of the project (the simulation library, the host's) is
# one the product would not find on the platform.
#   check_needed.sh LIBRARY STANDIN_SONAME...
set -euo pipefail
lib=$1
shift
mapfile -t needed < <(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ ${#needed[@]} -gt 0 ] || { echo "no NEEDED entries read from $lib" >&2; exit 1; }
system='^(libc|libm|libdl|libpthread|libstdc\+\+|libgcc_s|libtcl[0-9.]*|libasan|libubsan|ld-linux-[a-z0-9_-]+)\.so(\.[0-9]+)*$'
fail=0
for n in "${needed[@]}"; do
    standin=
    for s in "$@"; do [ "$n" = "$s" ] && standin=1; done
    if [ -z "$standin" ] && [[ ! $n =~ $system ]]; then
        echo "$lib needs $n, neither a stand-in of the platform's libraries nor a system library" >&2
        fail=1
    fi
done
for s in "$@"; do
    found=
    for n in "${needed[@]}"; do [ "$n" = "$s" ] && found=1; done
    [ -n "$found" ] || { echo "$lib does not need the stand-in $s" >&2; fail=1; }
done
[ $fail = 0 ] && echo "$lib needs ${needed[*]}"
exit $fail
