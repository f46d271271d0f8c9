#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""--board and --class over the four shipped models, in every mode.

Each class on each model, and a table of board selections, are held against
the whole output of the same model: the JSON tree must be the whole tree cut
to the selected nodes and their ancestors (paths, names and properties as
they were), the text printout the whole printout's lines of those nodes, the
--short rows and the "boards" entries those of the boards that hold a
selected node, the picture only those boards.  Which nodes a class takes is
the table of docs/cfgreader.md, written out again here as the test's own
oracle.

  check_select.py CFGREADER MACHINES_DIR
"""
import json
import os
import re
import subprocess
import sys

CLASSES = ["board", "cpu", "memory", "io", "led", "link", "display", "power", "system"]

# (test, name, class), the first that matches decides.
NAME_RULES = [
    ("begins", "cpu-unit", "cpu"), ("contains", "PlexaSPARC", "cpu"),
    ("contains", "Dravik", "cpu"),
    ("begins", "memory-controller", "memory"), ("is", "QXAR,memory-controller", "memory"),
    ("begins", "dimm(", "memory"), ("begins", "simm-status", "memory"),
    ("begins", "led(", "led"),
    ("begins", "kli(", "link"), ("is", "QXAR,kli", "link"), ("begins", "paroli(", "link"),
    ("begins", "QXAR,xfb", "display"),
    ("begins", "power_supply", "power"), ("begins", "peripheral_PS", "power"), ("is", "ac", "power"),
    ("begins", "fan_tray", "power"), ("is", "keyswitch", "power"),
    ("is", "central", "system"),
]


def class_of(name, place):
    """place: root, top, outside, in_slot, in_board."""
    if (place == "top" and name.startswith("slot(")
            or place == "in_slot" and name.startswith("board(")):
        return "board"
    for test, rule, cls in NAME_RULES:
        if (test == "is" and name == rule or test == "begins" and name.startswith(rule)
                or test == "contains" and rule in name):
            return cls
    return "io" if place in ("in_slot", "in_board") else "system"


def child_place(place, cls):
    return {"root": "top", "top": "in_slot" if cls == "board" else "outside",
            "outside": "outside", "in_slot": "in_board", "in_board": "in_board"}[place]


def board_num(slot):
    for b in slot["children"]:
        m = re.fullmatch(r"board\((\d+)\)", b["name"])
        if m:
            return int(m.group(1)), b
    return None, None


def expected_tree(tree, classes, slots):
    """The tree cut to what classes (None: all) and slots (None: all) select;
    with it the pre-order indexes kept and the board numbers shown."""
    kept, shown_boards = [], []
    counter = [0]

    def cut(node, place, allowed=True):
        index = counter[0]
        counter[0] += 1
        cls = class_of(node["name"], place)
        own = classes is None or cls in classes
        inner = child_place(place, cls)
        children = []
        for c in node["children"]:
            ok = allowed
            if place == "root" and slots is not None:
                ok = c["name"] in slots
            sub = cut(c, inner, ok)
            if sub is not None:
                children.append(sub)
        if not allowed or not (own or children or place == "root"):
            return None
        kept.append(index)
        out = dict(node)
        out["children"] = children
        return out

    result = cut(tree, "root")
    for slot in result["children"]:
        num, _ = board_num(slot)
        if slot["name"].startswith("slot(") and num is not None:
            shown_boards.append(num)
    return result, sorted(kept), shown_boards


def preorder(tree):
    out = [tree]
    for c in tree["children"]:
        out.extend(preorder(c))
    return out


class Checker:
    def __init__(self, cfgreader, machines):
        self.cfgreader = cfgreader
        self.machines = machines
        self.faults = []
        self.cases = 0

    def run(self, model, *args):
        path = os.path.join(self.machines, f"tavo-kell-{model}.json")
        return subprocess.run([self.cfgreader, "--machine", path, *args], capture_output=True,
                              text=True, errors="replace")

    def fault(self, what, text):
        self.faults.append(f"{what}: {text}")

    def whole(self, model):
        doc = json.loads(self.run(model, "--json").stdout)
        text = self.run(model).stdout.splitlines()
        return doc, text

    def check(self, model, args, classes=None, boards=None):
        """Every mode with args against the whole output; boards are the
        board numbers asked for (None: all)."""
        self.cases += 1
        what = f"{model} {' '.join(args)}"
        doc, text = self.whole(model)
        slots = None if boards is None else {f"slot({n})" for n in boards}
        tree, kept, shown = expected_tree(doc["tree"], classes, slots)

        got = self.run(model, "--json", *args)
        if got.returncode != 0:
            return self.fault(what, f"--json exit status {got.returncode}: {got.stderr}")
        sel = json.loads(got.stdout)
        if sel["tree"] != tree:
            self.fault(what, "the JSON tree is not the whole tree cut to the selection")
        want_boards = [b for b in doc["boards"] if b["num"] in shown]
        if sel["boards"] != want_boards:
            self.fault(what, f"boards {[b['num'] for b in sel['boards']]}, expected {shown}")
        if {k: v for k, v in sel.items() if k not in ("tree", "boards")} != \
                {k: v for k, v in doc.items() if k not in ("tree", "boards")}:
            self.fault(what, "the document's other keys differ")

        # Text: the header with the shown boards, then the lines of the kept nodes.
        head = [ln for ln in text if re.match(r"(platform|banner|clock): ", ln)]
        board_lines = [ln for ln in text if re.match(r"board -?\d+: ", ln)]
        body = text[len(head) + len(board_lines):]
        want = head + [ln for ln in board_lines if int(ln.split()[1][:-1]) in shown] + \
            [body[i] for i in kept]
        got = self.run(model, *args)
        if got.stdout.splitlines() != want:
            self.fault(what, "the text printout is not the whole one's lines of the selection")

        got = self.run(model, "--short", *args)
        rows = got.stdout.splitlines()
        nums = [int(r.split()[0]) for r in rows[1:]]
        if not rows or not rows[0].startswith("BOARD") or nums != shown:
            self.fault(what, f"--short rows {nums}, expected {shown}")

        if boards is not None and classes is None:
            got = self.run(model, "--svg", *args)
            titled = set(re.findall(r"<title>/system/slot\((\d+)\)", got.stdout))
            if titled != {str(n) for n in boards}:
                self.fault(what, f"the picture draws slots {sorted(titled)}, expected {boards}")
            if "empty-slot-" in got.stdout:
                self.fault(what, "the picture of a selection marks slots empty")

    def refused(self, model, args, message, usage=False):
        """A refusal with status 2 and its one line; a fault of the command
        line itself (usage) ends the line with the pointer to --help."""
        self.cases += 1
        what = f"{model} {' '.join(args)}"
        lines = [message + ("; try 'cfgreader --help'" if usage else "")]
        for mode in ([], ["--json"], ["--short"], ["--svg"], ["--png"]):
            got = self.run(model, *mode, *args)
            if got.returncode != 2 or got.stderr.strip().splitlines()[-len(lines):] != lines:
                self.fault(f"{what} {' '.join(mode)}",
                           f"exit status {got.returncode}, stderr {got.stderr.strip()!r}")


def main():
    cfgreader, machines = sys.argv[1:3]
    c = Checker(cfgreader, machines)
    for model in ("210", "420", "425", "630"):
        for cls in CLASSES:
            c.check(model, ["--class", cls], classes={cls})
    c.check("420", ["--class", "memory,led"], classes={"memory", "led"})
    # Boards by number, by label, two of them, and with a class.
    c.check("420", ["--board", "4"], boards=[4])
    c.check("420", ["--board", "SB4"], boards=[4])
    c.check("630", ["--board", "IB9,3"], boards=[3, 9])
    c.check("425", ["--board", "IB8", "--board", "0"], boards=[0, 8])
    c.check("630", ["--board", "IB7", "--class", "link"], classes={"link"}, boards=[7])
    c.check("210", ["--board", "SB1", "--class", "io,memory"], classes={"io", "memory"},
            boards=[1])
    # A board the domain does not show (the 630's central board is hidden),
    # and a class that does not exist.
    c.refused("425", ["--board", "5"],
              "cfgreader: --board 5: the domain shows no such board "
              "(it shows SB0, SB1, SB2, IB6, IB8)")
    c.refused("630", ["--board", "16"],
              "cfgreader: --board 16: the domain shows no such board "
              "(it shows SB0, SB1, SB2, SB3, SB4, SB5, IB6, IB7, IB8, IB9)")
    c.refused("210", ["--class", "disks"],
              'cfgreader: --class: unknown class "disks"; the classes are '
              + ", ".join(CLASSES), usage=True)
    for f in c.faults:
        print(f, file=sys.stderr)
    print(f"{c.cases} selections checked")
    return 1 if c.faults else 0


if __name__ == "__main__":
    sys.exit(main())
