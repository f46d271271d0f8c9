#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""cfgreader --html as written, without a browser, on the shipped models, the
default domain and a hostile description.

A page is the same bytes from run to run; its Content-Security-Policy allows
nothing to be loaded and names the SHA-256 of its one script and its one
style, which are the page's own; its picture is what --svg draws; its
"domain" data is the --json document (with --board, the selected one), with
'<', '>', '&', U+2028 and U+2029 escaped; it weighs at most the picture and
the --json document and 100 KB more.  Where a domain's texts are markup
(the hostile description), none of it stands in the page as markup.  The
--diff page holds the later side's document, whether that side is a
description or a saved printout, the --diff --json document, and where each
removed node stood; it exits as --diff does.

  check_page.py CFGREADER SOURCE_DIR"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

failures = []


def fail(what):
    failures.append(what)


def run(cfgreader, *args, status=0):
    r = subprocess.run([cfgreader, *args], capture_output=True)
    if r.returncode != status:
        fail(f"{' '.join(args)}: exit status {r.returncode}, not {status}: {r.stderr.decode()[:300]}")
    return r.stdout


def parts(name, page):
    """The page's policy, style, script, picture and data, checked for being
    one of each."""
    text = page.decode("utf-8")
    out = {}
    policy = re.findall(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">', text)
    styles = re.findall(r"<style>(.*?)</style>", text, re.S)
    scripts = re.findall(r"<script>(.*?)</script>", text, re.S)
    data = dict(re.findall(r'<script type="application/json" id="(\w+)">(.*?)</script>', text, re.S))
    svg = re.findall(r"(<svg xmlns=.*?</svg>\n)", text, re.S)
    if len(policy) != 1 or len(styles) != 1 or len(scripts) != 1 or len(svg) != 1:
        fail(f"{name}: {len(policy)} policies, {len(styles)} styles, {len(scripts)} scripts, "
             f"{len(svg)} pictures, not one of each")
        return None
    if text.count("<script") != 1 + len(data):
        fail(f"{name}: {text.count('<script')} script elements, not {1 + len(data)}")
    if not text.startswith("<!DOCTYPE html>\n<html lang=\"en\">"):
        fail(f"{name}: the page does not start as an HTML5 document")
    out.update(policy=policy[0], style=styles[0], script=scripts[0], svg=svg[0], data=data)
    return out


def sha256(text):
    return base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def check_policy(name, p):
    directives = dict(d.strip().split(" ", 1) for d in p["policy"].split(";"))
    if directives.get("default-src") != "'none'":
        fail(f"{name}: the policy's default-src is {directives.get('default-src')}")
    for what, directive in (("script", "script-src"), ("style", "style-src")):
        want = f"'sha256-{sha256(p[what])}'"
        if directives.get(directive) != want:
            fail(f"{name}: {directive} is {directives.get(directive)}, the inline {what} hashes to {want}")
    for directive in directives:
        if directive not in ("default-src", "script-src", "style-src", "base-uri", "form-action"):
            fail(f"{name}: the policy allows {directive}")


def check_data(name, p, key, want):
    text = p["data"].get(key)
    if text is None:
        fail(f"{name}: no data {key}")
        return None
    for c in "<>&\u2028\u2029":
        if c in text:
            fail(f"{name}: the data {key} holds {c!r} unescaped")
    doc = json.loads(text)
    if want is not None and doc != json.loads(want):
        fail(f"{name}: the data {key} is not the document it should be")
    return doc


def check_page(cfgreader, name, args, json_args=None):
    page = run(cfgreader, *args, "--html")
    if run(cfgreader, *args, "--html") != page:
        fail(f"{name}: the page differs from run to run")
    p = parts(name, page)
    if p is None:
        return None, None
    check_policy(name, p)
    document = run(cfgreader, *(json_args or args), "--json")
    check_data(name, p, "domain", document)
    facts = check_data(name, p, "page", None)
    if not facts or not facts.get("conditions"):
        fail(f"{name}: the page's own data has no conditions")
    svg = run(cfgreader, *args, "--svg")
    declaration = b'<?xml version="1.0" encoding="UTF-8"?>\n'
    if not svg.startswith(declaration) or p["svg"].encode() != svg[len(declaration):]:
        fail(f"{name}: the page's picture is not what --svg draws")
    if len(page) > len(svg) + len(document) + 100 * 1024:
        fail(f"{name}: the page has {len(page)} bytes, over the picture ({len(svg)}) "
             f"and the document ({len(document)}) and 100 KB")
    return page, p


def main():
    cfgreader, source = sys.argv[1:]
    machines = os.path.join(source, "machines")
    pages = 0
    for model in ("210", "420", "425", "630"):
        check_page(cfgreader, model, ["--machine", os.path.join(machines, f"tavo-kell-{model}.json")])
        pages += 1
    check_page(cfgreader, "default", [])
    m630 = os.path.join(machines, "tavo-kell-630.json")
    check_page(cfgreader, "630 --board SB3 --class memory",
               ["--machine", m630, "--board", "SB3", "--class", "memory"])
    check_page(cfgreader, "630 --pictures",
               ["--machine", m630, "--pictures", os.path.join(source, "cfgreader", "picture", "pictures.json")],
               ["--machine", m630])
    pages += 3

    hostile = os.path.join(source, "tests", "machines", "hostile.json")
    page, p = check_page(cfgreader, "hostile", ["--machine", hostile])
    pages += 1
    if page is not None:
        text = page.decode("utf-8")
        outside = text.replace(p["data"]["domain"], "")
        for markup in ("window.pwned", "alert(1)", "<img", "onerror", "onload"):
            if markup in outside:
                fail(f"hostile: {markup!r} stands in the page outside its escaped data")
        if "\\u003c/script\\u003e\\u003cscript\\u003ewindow.pwned=1" not in p["data"]["domain"]:
            fail("hostile: the data does not hold the escaped script text")
        if "\\u2028" not in p["data"]["domain"] or "\\u2029" not in p["data"]["domain"]:
            fail("hostile: U+2028 and U+2029 are not escaped in the data")

    # The --diff page: the later side, the changes, where removed nodes stood.
    without = os.path.join(machines, "tavo-kell-630-without-sb5.json")
    with tempfile.TemporaryDirectory() as tmp:
        saved = os.path.join(tmp, "without.json")
        with open(saved, "wb") as f:
            f.write(run(cfgreader, "--machine", without, "--json"))
        for label, later in (("a description", without), ("a saved printout", saved)):
            name = f"--diff with {label}"
            page = run(cfgreader, "--diff", m630, later, "--html", status=1)
            if run(cfgreader, "--diff", m630, later, "--html", status=1) != page:
                fail(f"{name}: the page differs from run to run")
            p = parts(name, page)
            if p is None:
                continue
            check_policy(name, p)
            check_data(name, p, "domain", run(cfgreader, "--machine", without, "--json"))
            check_data(name, p, "changes", run(cfgreader, "--diff", m630, later, "--json", status=1))
            facts = check_data(name, p, "page", None) or {}
            placed = (facts.get("diff") or {}).get("placed")
            if placed != [{"path": "/system/slot(5)", "key": None, "after": "/system/slot(4)"}]:
                fail(f"{name}: the removed slot is placed as {placed}")
            board = re.search(r'<g [^>]*data-path="/system/slot\(5\)/board\(5\)"[^>]*>', p["svg"])
            if not board or 'data-change="remove"' not in board.group(0):
                fail(f"{name}: SB5 is not drawn marked removed")
            pages += 1
        page = run(cfgreader, "--diff", m630, m630, "--html", status=0)
        p = parts("--diff of equal trees", page)
        if p is not None:
            check_data("--diff of equal trees", p, "changes", run(cfgreader, "--diff", m630, m630, "--json"))
    for f in failures:
        print(f, file=sys.stderr)
    print(f"{pages} pages checked, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
