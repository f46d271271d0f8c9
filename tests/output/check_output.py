#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds every JSON output of the suite against the output schema.

The expected files of the end-to-end cases that run with --json, and
cfgreader --json (whole, and with selections) on every good description of
the project must satisfy docs/output.schema.json; documents broken on purpose
(a key missing, one too many, a value of the wrong type) must not, so that
the schema is known to hold the output to its keys.  The lines of --then
runs and the documents of --diff over the shipped models are held against
it too, and a --then line and a --diff document made from a run's document
with one change of each kind.  The closed vocabularies are closed: an LED
state, a board condition, type or label, a change's "op" outside their sets
is refused.  The validator's warnings are errors.

  check_output.py SCHEMA CFGREADER CASES_DIR --machines FILE...
"""
import argparse
import copy
import glob
import json
import os
import subprocess
import sys
import warnings

import jsonschema


def errors(validator, doc):
    return ["/".join(str(p) for p in e.absolute_path) + ": " + e.message
            for e in validator.iter_errors(doc)]


def expected_documents(cases):
    """(name, document) of each --json case: the expected file less its exit line."""
    for args in sorted(glob.glob(os.path.join(cases, "*.args"))):
        with open(args, encoding="utf-8") as f:
            if "--json" not in f.read().split():
                continue
        expected = args[:-len(".args")] + ".expected"
        with open(expected, encoding="utf-8") as f:
            text = f.read()
        yield expected, json.loads(text.rsplit("\nexit:", 1)[0])


def broken(doc):
    """Documents that must be refused, each made from a good one."""
    def node(d):
        return d["tree"]["children"][0] if d["tree"]["children"] else d["tree"]

    def first_led(d):
        return next(led for b in d["boards"] for led in b["leds"])
    cases = [
        ("a node without its path", lambda d: node(d).pop("path")),
        ("a node with a key of its own", lambda d: node(d).update(extra=1)),
        ("a property that is no text", lambda d: node(d)["props"].update(x=1)),
        ("a document key too many", lambda d: d.update(machine="m")),
        ("version 2", lambda d: d.update(version=2)),
    ]
    if doc["boards"]:
        cases += [
            ("a board without its LEDs", lambda d: d["boards"][0].pop("leds")),
            ("memory as text", lambda d: d["boards"][0].update(memory_mb="8192 MB")),
            ("a blinking LED", lambda d: first_led(d).update(state="blinking")),
            ("an LED state in capitals", lambda d: first_led(d).update(state="ON")),
            ("a condition outside the five", lambda d: d["boards"][0].update(condition="BROKEN")),
            ("a board type code outside the typing", lambda d: d["boards"][0].update(type=5)),
            ("a board type name outside the typing",
             lambda d: d["boards"][0].update(type_name="gpu")),
            ("a label neither SB nor IB", lambda d: d["boards"][0].update(label="XB4")),
        ]
    for what, mutate in cases:
        d = copy.deepcopy(doc)
        mutate(d)
        yield what, d


def main():
    warnings.simplefilter("error")
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("cfgreader")
    ap.add_argument("cases")
    ap.add_argument("--machines", nargs="*", default=[])
    args = ap.parse_args()

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults, checked = [], 0

    docs = list(expected_documents(args.cases))
    for path in args.machines:
        for extra in ([], ["--class", "memory,led"], ["--class", "system"]):
            run = subprocess.run([args.cfgreader, "--machine", path, "--json", *extra],
                                 capture_output=True)
            if run.returncode != 0:
                continue  # a description the plug-in refuses prints no document
            docs.append((f"{path} --json {' '.join(extra)}", json.loads(run.stdout)))
    # The lines of a --then run and the documents of --diff, as the program
    # writes them, over the shipped models and the 630 before its hot-plug.
    shipped = sorted(p for p in args.machines if os.path.basename(p).startswith("tavo-kell-"))
    for a, b in zip(shipped, shipped[1:] + shipped[:1]):
        for extra in ([], ["--class", "memory,led"]):
            run = subprocess.run([args.cfgreader, "--machine", a, "--then", b, "--json", *extra],
                                 capture_output=True)
            if run.returncode == 0:
                for i, line in enumerate(run.stdout.decode().splitlines()):
                    docs.append((f"--then line {i} of {a} {b} {' '.join(extra)}", json.loads(line)))
            run = subprocess.run([args.cfgreader, "--diff", a, b, "--json", *extra],
                                 capture_output=True)
            if run.returncode in (0, 1):
                docs.append((f"--diff {a} {b} {' '.join(extra)}", json.loads(run.stdout)))
    for name, doc in docs:
        checked += 1
        for err in errors(validator, doc):
            faults.append(f"{name}: {err}")

    # A document that holds boards, broken in each way.
    sample = next(doc for _, doc in docs if doc.get("boards"))
    # A --then line and a --diff document made from it, one change of each kind.
    node = sample["tree"]["children"][0]
    others = [
        ("a --then line", dict(sample, machine="a.json", changed=True)),
        ("a --diff document", {"version": 1, "from": "a.json", "to": "b.json", "changes": [
            {"op": "add", "path": node["path"], "key": None, "old": None, "new": None,
             "node": node},
            {"op": "remove", "path": "/system/x", "key": None, "old": None, "new": None,
             "node": node},
            {"op": "change", "path": "/system", "key": "k", "old": "1", "new": "2"},
            {"op": "add", "path": "/system", "key": "k", "old": None, "new": "2"},
            {"op": "relabel", "path": "/system", "key": None, "old": None, "new": "l"}]}),
    ]
    for name, doc in others:
        checked += 1
        for err in errors(validator, doc):
            faults.append(f"{name}: {err}")
    for what, change in [("a removed node without its subtree",
                          {"op": "remove", "path": "/s", "key": None, "old": None, "new": None}),
                         ("a property change without its key",
                          {"op": "change", "path": "/s", "key": None, "old": "1", "new": "2"}),
                         ("a property change with a subtree",
                          {"op": "change", "path": "/s", "key": "k", "old": "1", "new": "2",
                           "node": node}),
                         ("an op outside the four",
                          {"op": "move", "path": "/s", "key": "k", "old": "1", "new": "2"})]:
        if not errors(validator, {"version": 1, "from": "a", "to": "b", "changes": [change]}):
            faults.append(f"the schema accepts {what}")
    for what, doc in broken(sample):
        if not errors(validator, doc):
            faults.append(f"the schema accepts {what}")

    for f in faults:
        print(f, file=sys.stderr)
    print(f"{checked} documents checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
