#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The interconnect library exports its three entry points, and each variant
# libklrsmconf-xN all but those of mask N (1 count, 2 record, 4 release).
# Otherwise each variant is the same library: it needs the libraries the
# complete one needs (the C library among them), and where the complete one
# carries debug information, each variant's describes the three entry
# points as well.
#   check_klrsmconf.sh PRIVATE_LIBDIR
set -euo pipefail
dir=$1
entry=([1]=klrsm_get_num_controllers [2]=klrsm_get_config [4]=klrsm_free_config)
fail=0
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
described() { readelf --debug-dump=info "$1" 2>/dev/null | { grep -oE 'klrsm_[a-z_]+' || true; } | sort -u; }
full=$dir/libklrsmconf.so.1
full_needed=$(needed "$full")
full_described=$(described "$full")
grep -qx 'libc.so.6' <<<"$full_needed" || { echo "$full does not need the C library" >&2; fail=1; }
for mask in 0 1 2 3 4 5 6 7; do
    lib=$dir/libklrsmconf.so.1
    [ $mask = 0 ] || lib=$dir/klrsmconf/libklrsmconf-x$mask.so.1
    want=$(for bit in 1 2 4; do (( mask & bit )) || echo "${entry[$bit]}"; done | sort)
    got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_\(init\|fini\)$' | sort || true)
    [ "$got" = "$want" ] || { printf '%s exports:\n%s\nexpected:\n%s\n' "$lib" "$got" "$want" >&2; fail=1; }
    [ "$(needed "$lib")" = "$full_needed" ] ||
        { echo "$lib needs $(needed "$lib" | tr '\n' ' ')where the complete library needs $(tr '\n' ' ' <<<"$full_needed")" >&2; fail=1; }
    [ "$(described "$lib")" = "$full_described" ] ||
        { echo "$lib: its debug information describes $(described "$lib" | tr '\n' ' ')where the complete library's describes $(tr '\n' ' ' <<<"$full_described")" >&2; fail=1; }
done
[ $fail = 0 ] && echo "the interconnect library and its 7 variants export their entry points"
exit $fail
