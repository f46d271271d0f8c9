#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the machine-description schema against the loader.

Every good description must satisfy the schema.  Every broken one must be
refused by the loader (cfgreader exits 2) and, unless beyond-schema.txt lists
it, by the schema as well; a listed one must pass the schema, so that the list
names exactly the faults only the loader can see.

  check_schema.py SCHEMA CFGREADER BEYOND_LIST --good FILE... --bad FILE...
"""
import argparse
import json
import os
import subprocess
import sys

import jsonschema


def beyond_schema(path):
    names = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, why = line.partition(" ")
                names[name] = why.strip()
    return names


def read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def schema_errors(validator, doc):
    return ["/".join(str(p) for p in e.absolute_path) + ": " + e.message
            for e in validator.iter_errors(doc)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("cfgreader")
    ap.add_argument("beyond")
    ap.add_argument("--good", nargs="*", default=[])
    ap.add_argument("--bad", nargs="*", default=[])
    args = ap.parse_args()

    schema = read(args.schema)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    beyond = beyond_schema(args.beyond)
    faults = []

    for path in args.good:
        for err in schema_errors(validator, read(path)):
            faults.append(f"{path}: schema refuses a good description: {err}")

    seen = set()
    for path in args.bad:
        name = os.path.splitext(os.path.basename(path))[0]
        seen.add(name)
        run = subprocess.run([args.cfgreader, "--machine", path], capture_output=True)
        if run.returncode != 2:
            faults.append(f"{path}: loader exit status {run.returncode}, expected 2")
        try:
            errs = schema_errors(validator, read(path))
            parsed = True
        except json.JSONDecodeError:
            errs, parsed = [], False
        if name in beyond:
            if errs:
                faults.append(f"{path}: listed as beyond the schema, but it refuses: {errs[0]}")
        elif not parsed:
            faults.append(f"{path}: not JSON, but not listed as beyond the schema")
        elif not errs:
            faults.append(f"{path}: the schema accepts what the loader refuses")

    for name in sorted(set(beyond) - seen):
        faults.append(f"{args.beyond}: lists {name}, which is no broken description")

    for f in faults:
        print(f, file=sys.stderr)
    print(f"{len(args.good)} good and {len(args.bad)} broken descriptions checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
