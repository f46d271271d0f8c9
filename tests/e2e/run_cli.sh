#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cfgreader's command line, one case a call: options, exit statuses, the
# one-line messages, and that no run leaves its platform root behind.
#   run_cli.sh CFGREADER SOURCE_DIR VERSION BUILD_LIB_DIR CASE
set -uo pipefail
cfgreader=$1
src=$2
version=$3
libdir=$4
case=$5
machines=$src/machines

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/run"
fail=0

# Runs cfgreader with its standard output in $tmp/out, error in $tmp/err and
# the exit status in $status.
run() {
    TMPDIR=$tmp/run "$cfgreader" "$@" >"$tmp/out" 2>"$tmp/err"
    status=$?
}
expect_status() {
    [ "$status" -eq "$1" ] || { echo "exit status $status, expected $1" >&2; fail=1; }
}
# Standard error is exactly this one line.
expect_err() {
    local err
    err=$(cat "$tmp/err")
    [ "$err" = "$1" ] || { printf 'stderr:   %s\nexpected: %s\n' "$err" "$1" >&2; fail=1; }
}
# The last line of standard error (the plug-in may have printed before it).
expect_last_err() {
    local last
    last=$(tail -n 1 "$tmp/err")
    [ "$last" = "$1" ] || { printf 'last stderr line: %s\nexpected:         %s\n' "$last" "$1" >&2; fail=1; }
}
expect_no_out() {
    [ ! -s "$tmp/out" ] || { echo "unexpected standard output: $(head -c 200 "$tmp/out")" >&2; fail=1; }
}
same_files() {
    cmp -s "$1" "$2" || { echo "$3: $1 and $2 differ" >&2; diff <(head -c 2000 "$1") <(head -c 2000 "$2") | head -n 10 >&2; fail=1; }
}
# Runs cfgreader with its standard input and output on a terminal, as from
# a shell (TTY in the arguments names it too); status 100 when anything
# reached the terminal.
run_on_terminal() {
    TMPDIR=$tmp/run python3 - "$cfgreader" "$@" >"$tmp/out" 2>"$tmp/err" <<'EOF'
import os, pty, subprocess, sys
main, tty = pty.openpty()
args = [a if a != "TTY" else os.ttyname(tty) for a in sys.argv[2:]]
r = subprocess.run([sys.argv[1]] + args, stdin=tty, stdout=tty, stderr=subprocess.PIPE)
os.close(tty)
os.set_blocking(main, False)
try:
    shown = os.read(main, 4096)
except OSError:
    shown = b""
sys.stderr.write(r.stderr.decode())
sys.exit(r.returncode if not shown else 100)
EOF
    status=$?
}
modes=("" --json --prom --short --svg --png --html --dts --dtb)
mode_name() { echo "${1:-text}"; }

# What follows the one line of a fault of the command line.
try="; try 'cfgreader --help'"

case $case in
version)
    # The program and the package with the version, the copyright of
    # LICENSE, the licence in one line.
    run --version
    expect_status 0
    want="cfgreader (cfgmorvantis) $version
$(grep -m1 '^Copyright ' "$src/LICENSE")
License MIT <https://spdx.org/licenses/MIT.html>; there is NO WARRANTY."
    [ "$(cat "$tmp/out")" = "$want" ] || { printf 'version:\n%s\nexpected:\n%s\n' "$(cat "$tmp/out")" "$want" >&2; fail=1; }
    expect_err ""
    ;;
help)
    # Named cfgreader whatever path started it.
    ln -s "$cfgreader" "$tmp/other-name"
    TMPDIR=$tmp/run "$tmp/other-name" --help >"$tmp/out" 2>"$tmp/err"
    status=$?
    expect_status 0
    grep -qx 'Usage: cfgreader \[OPTIONS\]' "$tmp/out" || { echo "no usage line" >&2; fail=1; }
    for opt in --machine --json --prom --short --svg --png --html --dts --dtb --check --board --class -o,--output \
        --pictures --plugin --version -h,--help; do
        grep -q -- "^  $opt" "$tmp/out" || { echo "help lacks $opt" >&2; fail=1; }
    done
    grep -q "other-name" "$tmp/out" && { echo "help names the path" >&2; fail=1; }
    awk 'length > 80 { bad = 1 } END { exit bad }' "$tmp/out" || { echo "help lines over 80 columns" >&2; fail=1; }
    ;;
usage)
    # Every command-line error: exit 2, one line and where to look, nothing
    # on standard output.
    while IFS='|' read -r args want; do
        read -r -a argv <<<"$args"
        run "${argv[@]}"
        expect_status 2
        expect_err "$want$try"
        expect_no_out
    done <<'TABLE'
--bogus|cfgreader: The following argument was not expected: --bogus
--machine|cfgreader: --machine: 1 required FILE missing
--json --short|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--prom --json|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--svg --short|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--dts --dtb|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--json --dtb|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--check m.json --json|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--png --svg|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --json|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --prom|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --dts|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --dtb|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --short|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --check m.json|cfgreader: --check, --json, --prom, --short, --svg, --png, --html, --dts and --dtb exclude each other
--html --then m.json|cfgreader: --prom, --svg, --png, --html, --dts, --dtb and --check cannot be used with --then
--html --watch --machine m.json|cfgreader: --watch prints text, --json or --short only
--diff a.json b.json --short|cfgreader: --diff prints text, --json or --html only
--diff a.json b.json --pictures p.json|cfgreader: --pictures does not apply to the text printout
-o|cfgreader: --output: 1 required FILE missing
extra|cfgreader: The following argument was not expected: extra
--class cpu,bogus|cfgreader: --class: unknown class "bogus"; the classes are board, cpu, memory, io, led, link, display, power, system
--board 4,,6|cfgreader: --board: an empty board number or label
--board 4 --prom|cfgreader: --board does not apply to --prom
--class io --dts|cfgreader: --class does not apply to --dts
--class led --check m.json|cfgreader: --class does not apply to --check
--check m.json --machine m.json|cfgreader: --machine does not apply to --check
--check m.json -o out|cfgreader: --output does not apply to --check
TABLE
    ;;
misuse)
    # Misuses of the command line, each with its status and its one line
    # (-: none); status 2u: 2, with the line that points to --help after it,
    # as for every fault of the command line itself.  @M@ is a copy of the 630 with its path-to-instance file @P@,
    # @LM@ and @HM@ a symbolic and a hard link to @M@, @T@ a picture table,
    # @D@ a description nested too deep, @L@ 300 bytes of "x", @B@ a
    # description whose firmware tree is the blob @BB@.
    mkdir "$tmp/in"
    cp "$machines/tavo-kell-630.json" "$machines/tavo-kell-630.path_to_inst" "$tmp/in/"
    M=$tmp/in/tavo-kell-630.json P=$tmp/in/tavo-kell-630.path_to_inst T=$tmp/in/pictures.json
    cp "$src/cfgreader/picture/pictures.json" "$T"
    ln -s "$M" "$tmp/in/link.json"
    ln "$M" "$tmp/in/hard.json"
    python3 -c 'import json, sys
n = {"name": "leaf"}
for i in range(80):
    n = {"name": "n", "children": [n]}
json.dump({"prom": n}, open(sys.argv[1], "w"))' "$tmp/in/deep.json"
    L=$(printf 'x%.0s' {1..300})
    B=$tmp/in/blob.json BB=$tmp/in/tree.dtb
    "$cfgreader" --machine "$M" --dtb -o "$BB"
    printf '{"prom": {"dtb": "tree.dtb"}}\n' >"$B"
    sums() { (cd "$tmp/in" && sha256sum -- *); }
    before=$(sums)
    while IFS='|' read -r args want_status want; do
        argv=()
        for a in $args; do
            a=${a//@M@/$M} a=${a//@P@/$P} a=${a//@T@/$T} a=${a//@LM@/$tmp/in/link.json}
            a=${a//@HM@/$tmp/in/hard.json} a=${a//@D@/$tmp/in/deep.json} a=${a//@L@/$L}
            a=${a//@BB@/$BB} a=${a//@B@/$B}
            argv+=("$a")
        done
        want=${want//@M@/$M} want=${want//@P@/$P} want=${want//@T@/$T}
        want=${want//@LM@/$tmp/in/link.json} want=${want//@HM@/$tmp/in/hard.json} want=${want//@D@/$tmp/in/deep.json}
        want=${want//@BB@/$BB} want=${want//@B@/$B}
        if [ "$want_status" = 2u ]; then want_status=2 want+=$try; fi
        run "${argv[@]}"
        expect_status "$want_status"
        if [ "$want" = - ]; then expect_err ""; else expect_err "$want"; fi
        [ "$want_status" = 0 ] || expect_no_out
        [ "$(sums)" = "$before" ] || { echo "$args: an input changed" >&2; fail=1; before=$(sums); }
        awk 'length > 259 { exit 1 }' "$tmp/err" || { echo "$args: a long message" >&2; fail=1; }
    done <<'TABLE'
--pictures @T@|2u|cfgreader: --pictures does not apply to the text printout
--short --pictures @T@|2u|cfgreader: --pictures does not apply to --short
--machine @M@ -o @M@|2|cfgreader: -o @M@ would overwrite the machine description
--machine @M@ --short -o @LM@|2|cfgreader: -o @LM@ would overwrite the machine description
--machine @LM@ --json -o @HM@|2|cfgreader: -o @HM@ would overwrite the machine description
--machine @M@ --prom -o @P@|2|cfgreader: -o @P@ would overwrite a file that @M@ names
--machine @B@ --dts -o @BB@|2|cfgreader: -o @BB@ would overwrite a file that @B@ names
--machine @M@ --dts --plugin x.so|2u|cfgreader: --plugin does not apply to --dts
--machine @M@ --svg --pictures @T@ -o @T@|2|cfgreader: -o @T@ would overwrite the picture table
--machine @D@|2|cfgreader: @D@: prom.children[0].children[0].children[0]...children[0].children[0].children[0].children[0].children[0]: nesting deeper than 64 levels (depth 65)
--@L@|2u|cfgreader: The following argument was not expected: --xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
--machine @M@ -o -|0|-
TABLE
    # -o - is standard output.
    run --machine "$M" --short -o -
    mv "$tmp/out" "$tmp/want"
    run --machine "$M" --short
    same_files "$tmp/want" "$tmp/out" "-o -"
    [ ! -e ./- ] && [ ! -e "$tmp/-" ] || { echo "-o - made a file" >&2; fail=1; }
    # A name with a line break stays on one line.
    run --machine "$tmp/a
b.json"
    expect_status 2
    expect_err "cfgreader: $tmp/a\x0ab.json: cannot read: No such file or directory"
    # A reader that went away (standard output a pipe whose reading end is
    # closed) ends the run quietly with status 4, in every mode and for
    # --help; the plug-in's printouts meanwhile go to standard error.
    for mode in "${modes[@]}" --help; do
        TMPDIR=$tmp/run python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.run(sys.argv[1:], stdout=w).returncode)' "$cfgreader" --machine "$M" $mode 2>"$tmp/err"
        status=$?
        expect_status 4
        ! grep -q '^cfgreader: ' "$tmp/err" || { echo "$(mode_name "$mode"): $(cat "$tmp/err")" >&2; fail=1; }
    done
    ;;
stdin)
    # "--machine -" gives the same printout as the file, in every mode; a
    # file the description names is found from the current folder.
    for mode in "${modes[@]}"; do
        run --machine "$machines/tavo-kell-630.json" $mode
        mv "$tmp/out" "$tmp/want"
        (cd "$machines" && TMPDIR=$tmp/run "$cfgreader" --machine - $mode <tavo-kell-630.json >"$tmp/out" 2>"$tmp/err")
        status=$?
        expect_status 0
        same_files "$tmp/want" "$tmp/out" "--machine - $(mode_name "$mode")"
    done
    (cd "$tmp" && TMPDIR=$tmp/run "$cfgreader" --machine - <"$machines/tavo-kell-630.json" >"$tmp/out" 2>"$tmp/err")
    status=$?
    expect_status 2
    grep -q '^cfgreader: (stdin): .*tavo-kell-630.path_to_inst' "$tmp/err" || { echo "stderr: $(cat "$tmp/err")" >&2; fail=1; }
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || { echo "more than one line" >&2; fail=1; }
    printf '{"prom": ' | { TMPDIR=$tmp/run "$cfgreader" --machine - >"$tmp/out" 2>"$tmp/err"; }
    status=$?
    expect_status 2
    grep -q '^cfgreader: (stdin): ' "$tmp/err" || { echo "stderr: $(cat "$tmp/err")" >&2; fail=1; }
    expect_no_out
    ;;
output)
    # -o FILE holds what standard output would, in every mode.
    for mode in "${modes[@]}"; do
        run --machine "$machines/tavo-kell-420.json" $mode
        mv "$tmp/out" "$tmp/want"
        run --machine "$machines/tavo-kell-420.json" $mode -o "$tmp/file"
        expect_status 0
        same_files "$tmp/want" "$tmp/file" "-o in $(mode_name "$mode") mode"
        expect_no_out
    done
    # An existing file is replaced.
    printf 'old text that is longer than the one-line-a-board printout, by far\n%.0s' {1..50} >"$tmp/file"
    run --short -o "$tmp/file"
    run --short
    same_files "$tmp/out" "$tmp/file" "-o over an old file"
    ;;
stdout)
    # Standard output holds only data.  The plug-in's printouts (here the
    # failed attachment-point listing) are part of the text printout; in every
    # other mode they go to standard error, with -o as without.
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"}}}' >"$tmp/m.json"
    listing='Error while processing cfgadm data: ret = 2'
    while IFS='|' read -r mode where first; do
        for o in "" "$tmp/file"; do
            rm -f "$tmp/file"
            if [ -n "$o" ]; then run --machine "$tmp/m.json" $mode -o "$o"; data=$tmp/file
            else run --machine "$tmp/m.json" $mode; data=$tmp/out; fi
            expect_status 0
            on_data=0 on_err=0
            grep -qx "$listing" "$data" && on_data=1
            grep -qx "$listing" "$tmp/err" && on_err=1
            want_data=0 want_err=1
            [ "$where" = data ] && want_data=1 want_err=0
            [ "$on_data$on_err" = "$want_data$want_err" ] ||
                { echo "$(mode_name "$mode")${o:+ -o}: the listing is on ${where/data/the output} only? output $on_data, stderr $on_err" >&2; fail=1; }
            head -n 1 "$data" | grep -q "^$first" ||
                { echo "$(mode_name "$mode")${o:+ -o}: the output starts with $(head -c 60 "$data")" >&2; fail=1; }
        done
    done <<'TABLE'
|data|Error while processing
--json|err|{
--short|err|BOARD
--svg|err|<?xml
--html|err|<!DOCTYPE html>
TABLE
    ;;
check)
    # --check: the shipped descriptions and the minimal one are ok without a
    # warning; each broken one is ok with its warning; an invalid one is
    # refused as a run refuses it.
    for m in "$machines"/*.json; do
        run --check "$m"
        expect_status 0
        [ "$(cat "$tmp/out")" = "$m: ok" ] || { echo "--check $m: $(cat "$tmp/out")" >&2; fail=1; }
        expect_err ""
    done
    printf '%s\n' '{"prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        ' "clock-frequency": 150000000}}}' >"$tmp/no-platform.json"
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell", "prom": {"name": "root",' \
        ' "children": [{"name": "cpu", "props": {"portid": 0, "clock-frequency": 900000000}}]},' \
        ' "attachment_points": [{"logical_id": "D0.SB0", "type": "CPU_Board"}]}' \
        >"$tmp/bare-root.json"
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        '  "clock-frequency": 150000000},' \
        '  "children": [{"name": "cpu", "props": {"portid": 8, "device_type": "cpu"}}]}}' \
        >"$tmp/unlisted-board.json"
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        '  "clock-frequency": 150000000},' \
        '  "children": [{"name": "cpu", "props": {"portid": 0, "device_type": "cpu"}}]},' \
        ' "attachment_points": [{"logical_id": "D0.SB0", "type": "CPU_Board"},' \
        '  {"logical_id": "D0.IB6", "type": "PCI_I/O_Board"}, {"logical_id": "D0.IB6::pci0"}]}' \
        >"$tmp/lost-board.json"
    # Boards 0 and 9, the two ends of the chassis, without attachment points.
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        '  "clock-frequency": 150000000},' \
        '  "children": [{"name": "cpu", "props": {"portid": 0, "device_type": "cpu"}},' \
        '   {"name": "pci", "props": {"portid": 30}}]}}' >"$tmp/unlisted-ends.json"
    # Conditions just past either end of 0 to 4, and both ends.
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        '  "clock-frequency": 150000000},' \
        '  "children": [{"name": "cpu", "props": {"portid": 0, "device_type": "cpu"}}]},' \
        ' "attachment_points": [{"logical_id": "D0.SB0", "type": "CPU_Board", "condition": 5},' \
        '  {"logical_id": "D0.SB0::cpu0", "condition": -1}, {"logical_id": "D0.SB0::cpu1", "condition": 4},' \
        '  {"logical_id": "D0.SB0::memory", "condition": 0}]}' >"$tmp/bad-condition.json"
    # Records of drinfo that tell other states and conditions than the
    # attachment points (words compared in either case; a code past its table
    # reads UNKNOWN; a null text tells nothing), or name none.
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420",' \
        '  "clock-frequency": 150000000},' \
        '  "children": [{"name": "cpu", "props": {"portid": 0, "device_type": "cpu"}}]},' \
        ' "attachment_points": [{"logical_id": "D0.SB0::cpu0", "condition": 1, "receptacle": 3, "occupant": 9},' \
        '  {"logical_id": "D0.SB0", "type": "CPU_Board", "condition": 3, "receptacle": 2, "occupant": 5}],' \
        ' "dr": {"records": [' \
        '  {"board": 0, "type": "CPU", "texts": ["D0.SB0", "connected", "configured", "ok",' \
        '   "CPU_Board", "n", "", "", "", "", null, null]},' \
        '  {"board": 0, "type": "CPU", "texts": ["D0.SB0::cpu0", "CONNECTED", "unknown", null,' \
        '   null, null, null, null, null, null, null, null]},' \
        '  {"board": 7, "type": "CPU", "texts": ["SB7", null, null, null,' \
        '   null, null, null, null, null, null, null, null]}]}}' >"$tmp/dr-disagrees.json"
    # The same bare root as a blob: the warnings say where the root is.
    TMPDIR=$tmp/run "$cfgreader" --machine "$tmp/bare-root.json" --dtb -o "$tmp/bare.dtb"
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell", "prom": {"dtb": "bare.dtb"},' \
        ' "attachment_points": [{"logical_id": "D0.SB0", "type": "CPU_Board"}]}' >"$tmp/bare-blob.json"
    printf '%s\n' '{"sysinfo_platform": "QXAR,Tavo-Kell",' \
        ' "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 999",' \
        '  "clock-frequency": 150000000}}, "attachment_points": []}' >"$tmp/unknown-model.json"
    shipped='the plug-in serves "QXAR,Tavo-Kell", the name the shipped descriptions use'
    while IFS='|' read -r name want; do
        run --check "$tmp/$name.json"
        expect_status 0
        [ "$(cat "$tmp/out")" = "$tmp/$name.json: ok" ] || { echo "--check $name: $(cat "$tmp/out")" >&2; fail=1; }
        got=$(sed "s|^cfgreader: $tmp/$name.json: warning: ||" "$tmp/err" | paste -sd '|')
        want=${want//SHIPPED/$shipped}
        [ "$got" = "$want" ] ||
            { printf '%s\n  got:      %s\n  expected: %s\n' "$name" "$got" "$want" >&2; fail=1; }
    done <<'TABLE'
no-platform|no "sysinfo_platform": sysinfo fails, and a run ends with status 1; SHIPPED
bare-root|the firmware root ("prom") has no "banner-name": the model is taken from the first node that has one, or stays unknown|the firmware root ("prom") has no "clock-frequency": the clock is taken from the first node that has one, or stays unknown
lost-board|attachment point "D0.IB6" names board 6, which has no firmware node: the tree shows no board 6
unlisted-board|board 2 has firmware nodes but no attachment point: it gets no type, label, condition or LEDs
unlisted-ends|board 0 has firmware nodes but no attachment point: it gets no type, label, condition or LEDs|board 9 has firmware nodes but no attachment point: it gets no type, label, condition or LEDs
bad-condition|attachment_points[0] ("D0.SB0"): condition 5 is outside 0 to 4 and reads as UNKNOWN|attachment_points[1] ("D0.SB0::cpu0"): condition -1 is outside 0 to 4 and reads as UNKNOWN
dr-disagrees|dr.records[0] ("D0.SB0"): receptacle "connected" disagrees with attachment_points[1], whose receptacle 2 reads as DISCONNECTED|dr.records[0] ("D0.SB0"): condition "ok" disagrees with attachment_points[1], whose condition 3 reads as FAILED|dr.records[2] ("SB7"): no attachment point has this id: drinfo answers for one the tree does not know
bare-blob|the firmware root (in the blob "bare.dtb" of "prom") has no "banner-name": the model is taken from the first node that has one, or stays unknown|the firmware root (in the blob "bare.dtb" of "prom") has no "clock-frequency": the clock is taken from the first node that has one, or stays unknown
unknown-model|the firmware root ("prom"): its "banner-name" "Tavo Kell 999" names no model the plug-in knows
TABLE
    # The README's own machine, grown from the minimal one, runs without a word
    # on standard error.
    run --machine "$src/tests/e2e/cases/own-machine.json"
    expect_status 0
    expect_err ""
    run --check "$src/tests/machines/bad/unknown-key.json"
    expect_status 2
    expect_err "cfgreader: $src/tests/machines/bad/unknown-key.json: $(cat "$src/tests/machines/bad/unknown-key.expect")"
    expect_no_out
    ;;
unwritable)
    # Output that cannot be written: status 4 and one line of its own.
    run -o "$tmp/no/such/folder/file"
    expect_status 4
    expect_err "cfgreader: cannot write $tmp/no/such/folder/file: No such file or directory"
    if [ -w /dev/full ]; then
        for mode in "${modes[@]}"; do
            TMPDIR=$tmp/run "$cfgreader" $mode >/dev/full 2>"$tmp/err"
            status=$?
            expect_status 4
            expect_last_err "cfgreader: cannot write the output: No space left on device"
            run $mode -o /dev/full
            expect_status 4
            expect_last_err "cfgreader: cannot write /dev/full: No space left on device"
        done
        # The modes of a changing domain and --check as well: a --diff that
        # cannot print its changes answers 4, never 1.
        before=$machines/tavo-kell-630-without-sb5.json
        after=$machines/tavo-kell-630.json
        while IFS= read -r line; do
            read -ra args <<<"$line"
            TMPDIR=$tmp/run "$cfgreader" "${args[@]}" >/dev/full 2>"$tmp/err"
            status=$?
            expect_status 4
            expect_last_err "cfgreader: cannot write the output: No space left on device"
            [ "${args[0]}" = --check ] && continue
            run "${args[@]}" -o /dev/full
            expect_status 4
            expect_last_err "cfgreader: cannot write /dev/full: No space left on device"
        done <<TABLE
--machine $before --then $after
--machine $before --then $after --json
--machine $before --then $after --short
--diff $before $after
--diff $before $after --json
--diff $before $after --html
--check $after
TABLE
        for opt in --help --version; do
            "$cfgreader" $opt >/dev/full 2>"$tmp/err"
            status=$?
            expect_status 4
            expect_err "cfgreader: cannot write the output: No space left on device"
        done
    fi
    ;;
plugin)
    # A plug-in that cannot be loaded, or that has no table: status 3, and
    # the path named once.
    run --plugin "$tmp/none.so"
    expect_status 3
    expect_err "cfgreader: cannot load plug-in $tmp/none.so: cannot open shared object file: No such file or directory"
    printf 'not a library\n' >"$tmp/text.so"
    run --plugin "$tmp/text.so"
    expect_status 3
    expect_err "cfgreader: cannot load plug-in $tmp/text.so: file too short"
    run --plugin "$libdir/libvarda.so.1"
    expect_status 3
    expect_err "cfgreader: $libdir/libvarda.so.1: no machinevec table: undefined symbol: machinevec"
    # The program's own copy, under another path: the loader's reason names it.
    run --plugin "$libdir/libmvsim.so"
    expect_status 3
    grep -q "^cfgreader: $libdir/libmvsim.so: no machinevec table: .*undefined symbol: machinevec" "$tmp/err" || { echo "stderr: $(cat "$tmp/err")" >&2; fail=1; }
    expect_no_out
    ;;
firmware)
    # "-o -" is standard output; the embedded default is the shipped 420;
    # a blob never goes to a terminal, whether standard output or -o.
    for mode in "" --dts --dtb; do
        run $mode
        mv "$tmp/out" "$tmp/want"
        run $mode -o -
        expect_status 0
        same_files "$tmp/want" "$tmp/out" "-o - in $(mode_name "$mode") mode"
    done
    run --machine "$machines/tavo-kell-420.json" --dtb
    same_files "$tmp/want" "$tmp/out" "--dtb of the default and of the shipped 420"
    for args in "--dtb" "--dtb -o -" "--dtb -o TTY"; do
        run_on_terminal $args
        expect_status 2
        expect_err "cfgreader: refusing to write a blob to a terminal (give -o FILE or a pipe)"
    done
    ;;
terminal)
    # Nor a PNG picture or a page, before anything runs.
    for args in "--png" "--png -o -" "--png -o TTY"; do
        run_on_terminal $args
        expect_status 2
        expect_err "cfgreader: refusing to write a PNG picture to a terminal (give -o FILE or a pipe)"
    done
    before=$machines/tavo-kell-630-without-sb5.json
    for args in "--html" "--html -o -" "--html -o TTY" "--diff $before $before --html"; do
        run_on_terminal $args
        expect_status 2
        expect_err "cfgreader: refusing to write an HTML page to a terminal (give -o FILE or a pipe)"
    done
    # Only the destination counts: from a terminal, -o FILE is written.
    for mode in --png --html --dtb; do
        run $mode -o "$tmp/want"
        expect_status 0
        run_on_terminal $mode -o "$tmp/picture"
        expect_status 0
        expect_err ""
        same_files "$tmp/want" "$tmp/picture" "$mode -o FILE from a terminal"
    done
    ;;
repeat)
    # Two runs of a description print the same bytes, in every mode.
    for machine in "" "$machines/tavo-kell-630.json" "$machines/tavo-kell-425.json"; do
        margs=()
        [ -n "$machine" ] && margs=(--machine "$machine")
        for mode in "${modes[@]}"; do
            run "${margs[@]}" $mode
            expect_status 0
            mv "$tmp/out" "$tmp/first"
            run "${margs[@]}" $mode
            same_files "$tmp/first" "$tmp/out" "${machine:-default} in $(mode_name "$mode") mode"
        done
    done
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

left=$(find "$tmp/run" -mindepth 1 | head -n 1)
[ -z "$left" ] || { echo "left behind: $left" >&2; fail=1; }
exit $fail
