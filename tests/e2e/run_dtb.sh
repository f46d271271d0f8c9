#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A description's firmware tree through a blob and back: the description
# whose "prom" is the blob that --dtb writes, and the one whose "prom" is what
# dtc makes of the --dts text, print in every mode exactly what the original
# prints (standard output, standard error, exit status).
#   run_dtb.sh CFGREADER PYTHON MACHINE.json
set -uo pipefail
cfgreader=$1
python=$2
machine=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/run"
fail=0

run() {
    MV_CHECK_TREE=1 TMPDIR=$tmp/run "$cfgreader" "$@"
}

# The description with "prom" replaced by {"dtb": BLOB} (found beside the
# new description) and a {"file"} path made absolute; every other key stays
# where it was.
with_blob() {
    "$python" - "$machine" "$1" "$2" <<'EOF'
import json, os, sys
src, blob, out = sys.argv[1:]
with open(src, encoding="utf-8") as f:
    d = json.load(f)
d["prom"] = {"dtb": blob}
pti = d.get("path_to_inst")
if isinstance(pti, dict) and "file" in pti:
    pti["file"] = os.path.join(os.path.dirname(os.path.abspath(src)), pti["file"])
with open(out, "w", encoding="utf-8") as f:
    json.dump(d, f, indent=1)
EOF
}

run --machine "$machine" --dtb -o "$tmp/written.dtb" || { echo "--dtb failed" >&2; exit 1; }
run --machine "$machine" --dts -o "$tmp/fw.dts" || { echo "--dts failed" >&2; exit 1; }
if ! dtc -I dts -O dtb -o "$tmp/compiled.dtb" "$tmp/fw.dts" 2>"$tmp/dtc.err"; then
    echo "dtc refuses the --dts text:" >&2
    grep -v Warning "$tmp/dtc.err" | head -n 5 >&2
    exit 1
fi
with_blob written.dtb "$tmp/written.json" && with_blob compiled.dtb "$tmp/compiled.json" ||
    { echo "cannot rewrite $machine" >&2; exit 1; }

for mode in "" --json --prom --short --svg --dts --dtb; do
    run --machine "$machine" $mode >"$tmp/want" 2>"$tmp/want.err"
    want=$?
    for variant in written compiled; do
        run --machine "$tmp/$variant.json" $mode >"$tmp/got" 2>"$tmp/got.err"
        got=$?
        name="${mode:-text} of the $variant blob"
        [ "$got" -eq "$want" ] || { echo "$name: exit status $got, expected $want" >&2; fail=1; }
        cmp -s "$tmp/want" "$tmp/got" ||
            { echo "$name: standard output differs" >&2; diff "$tmp/want" "$tmp/got" | head -n 10 >&2; fail=1; }
        cmp -s "$tmp/want.err" "$tmp/got.err" ||
            { echo "$name: standard error differs" >&2; diff "$tmp/want.err" "$tmp/got.err" | head -n 10 >&2; fail=1; }
    done
done
exit $fail
