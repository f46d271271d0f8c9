#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every link of the README and of docs/*.md to a file of the source tree
leads to one that exists, and a link to a section (#anchor) to a heading of
that document, as the page's renderer makes its anchors (lower case,
punctuation dropped, blanks made hyphens). Every file of the source tree
that a document names in code (`cfgreader/select.cc`) exists too, so that a
file moved or renamed takes its documents along; folders, names that stand
for many (a part in capitals: `tests/unit/test_LABEL.cc`) and paths of an
install (`share/cfgmorvantis/...`) aside.

  check_links.py SOURCE
"""
import glob
import os
import re
import sys

FENCED = re.compile(r"^```.*?^```", re.S | re.M)
TOP = "cfgreader|sim|plugin|readerhost|platform|drpkg|include|toolbox|tests|tools|bench|scripts|machines|docs|share|cmake"
NAMED_FILE = re.compile(r"`((?:%s)/[^`\s]*[^/`\s])`" % TOP)
INSTALLED = ("share/cfgmorvantis/", "share/doc/", "share/man/")


def placeholder(path):
    """Whether a part of the path stands for many (NAME, test_LABEL)."""
    return any(re.search(r"[A-Z]{2,}", part) and part.split(".")[0] not in ("README", "NEWS", "LICENSE")
               for part in path.split("/"))


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def main(source):
    docs = ["README.md"] + sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md")))
    texts = {d: FENCED.sub("", open(os.path.join(source, d), encoding="utf-8").read()) for d in docs}
    anchors = {d: {anchor(h) for h in re.findall(r"^#+ (.*)$", t, re.M)} for d, t in texts.items()}
    failures = []
    links = 0
    files = 0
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
        for m in NAMED_FILE.finditer(text):
            path = m.group(1)
            if path.startswith(INSTALLED) or "." not in os.path.basename(path) or placeholder(path):
                continue
            files += 1
            if not os.path.exists(os.path.join(source, path)):
                line = text[:m.start()].count("\n") + 1
                failures.append("%s:%d: names %s, which the source tree has not" % (doc, line, path))
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print("the %d links and %d files named in %d documents are where they say" % (links, files, len(docs)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
