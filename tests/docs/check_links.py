#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every link of the README and of docs/*.md to a file of the source tree
leads to one that exists, and a link to a section (#anchor) to a heading of
that document, as the page's renderer makes its anchors (lower case,
punctuation dropped, blanks made hyphens).

  check_links.py SOURCE
"""
import glob
import os
import re
import sys

FENCED = re.compile(r"^```.*?^```", re.S | re.M)


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def main(source):
    docs = ["README.md"] + sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md")))
    texts = {d: FENCED.sub("", open(os.path.join(source, d), encoding="utf-8").read()) for d in docs}
    anchors = {d: {anchor(h) for h in re.findall(r"^#+ (.*)$", t, re.M)} for d, t in texts.items()}
    failures = []
    links = 0
    for doc, text in texts.items():
        for m in re.finditer(r"\]\(([^)\s]+)\)", text):
            link = m.group(1)
            if re.match(r"[a-z]+:", link):
                continue
            links += 1
            path, _, frag = link.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
            line = text[:m.start()].count("\n") + 1
            if not os.path.exists(os.path.join(source, target)):
                failures.append("%s:%d: %s: no such file" % (doc, line, link))
            elif frag and target in anchors and frag not in anchors[target]:
                failures.append("%s:%d: %s: %s has no such section" % (doc, line, link, target))
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print("the %d links of %d documents lead where they say" % (links, len(docs)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
