#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The examples of the README and of docs/*.md, run as a reader runs them.

A document marks what runs with an HTML comment on the line before a fenced
block (the marks do not show where the page is rendered):

  <!-- example -->      before a ```sh block: commands to run;
  <!-- output -->       before a ``` block right after an example: what the
                        example prints (standard output and standard error
                        together); a line "..." stands for any lines;
  <!-- patch FILE -->   before a ```json block: a JSON merge patch (RFC 7386)
                        that the text asks the reader to make to FILE.

Each document is one shell session (bash, errexit set, so that any failing
command fails the document), as a reader's terminal is: its blocks run in
order from the top folder of a fresh copy of the source tree, and what one
block sets (a variable, the current folder, a file) the next one finds. The
copy holds no build folder but build-run/, laid out as scripts/run.sh
(the preset run) builds it: bin/cfgreader, lib/ with the plug-in, its
stand-ins and the Tcl package, share/man/man1/cfgreader.1, taken from the
build under test. So a path that only the test build makes (build/...) fails
here as it fails for a newcomer. The README's session starts with the PATH
it found; every other document's with build-run/bin ahead of it, as the
README tells the reader to set.

  run_examples.py SOURCE PROGRAM LIBDIR MANPAGE [DOCUMENT...]
  run_examples.py --patch FILE < PATCH

DOCUMENTs are paths relative to SOURCE (default: README.md and docs/*.md).
"""
import difflib
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (example|output|patch (\S+)) -->$")
FENCE = re.compile(r"^```(\S*)\s*$")
BLOCK_MARK = "\x1e"
# No document's examples take this long; a hung one is ended rather than
# waited for until ctest gives up and leaves the scratch folder behind.
SESSION_LIMIT_SECONDS = 120


class DocError(Exception):
    pass


def parse(path):
    """The marked blocks of a document: (kind, argument, text, line)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    items = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        kind = m.group(1).split()[0]
        arg = m.group(2)
        mark_line = i + 1
        i += 1
        while i < len(lines) and lines[i].strip() == "":
            i += 1
        fence = FENCE.match(lines[i]) if i < len(lines) else None
        if not fence:
            raise DocError("%s:%d: the mark is not followed by a fenced block" % (path, mark_line))
        info = fence.group(1)
        want = {"example": "sh", "patch": "json"}.get(kind)
        if want is not None and info != want:
            raise DocError("%s:%d: a %s mark wants a ```%s block, not ```%s" % (path, mark_line, kind, want, info))
        start = i + 1
        i = start
        while i < len(lines) and lines[i] != "```":
            i += 1
        if i == len(lines):
            raise DocError("%s:%d: the block is not closed" % (path, start))
        text = "\n".join(lines[start:i]) + "\n"
        i += 1
        if kind == "output":
            if not items or items[-1][0] != "example" or items[-1][4] is not None:
                raise DocError("%s:%d: an output mark that follows no example" % (path, mark_line))
            items[-1][4] = text
            continue
        items.append([kind, arg, text, start, None])
    return items


def matches(want, got):
    """Whether the lines got are the lines want, a "..." line standing for
    any lines (none too)."""
    memo = {}

    def at(i, j):
        key = (i, j)
        if key not in memo:
            if i == len(want):
                memo[key] = j == len(got)
            elif want[i] == "...":
                memo[key] = any(at(i + 1, k) for k in range(j, len(got) + 1))
            else:
                memo[key] = j < len(got) and want[i] == got[j] and at(i + 1, j + 1)
        return memo[key]

    return at(0, 0)


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return patch
    if not isinstance(target, dict):
        target = {}
    for key, value in patch.items():
        if value is None:
            target.pop(key, None)
        else:
            target[key] = merge_patch(target.get(key), value)
    return target


def apply_patch(path):
    patch = json.load(sys.stdin)
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(merge_patch(doc, patch), f, indent=2)
        f.write("\n")


def source_files(source):
    """The files of a checkout as a clone would have them (tracked, and new
    ones not ignored), or, outside git, every file but the build folders."""
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, check=True).stdout
        return [f for f in out.decode().split("\0") if f and os.path.lexists(os.path.join(source, f))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(source):
            if top == source:
                dirs[:] = [d for d in dirs if not d.startswith("build") and d not in (".git", "out")]
            files += [os.path.relpath(os.path.join(top, n), source) for n in names]
        return files


def link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def make_checkout(source, program, libdir, manpage, root):
    for rel in source_files(source):
        dst = os.path.join(root, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(os.path.join(source, rel), dst, follow_symlinks=False)
    run = os.path.join(root, "build-run")
    os.makedirs(os.path.join(run, "bin"))
    link_or_copy(program, os.path.join(run, "bin", "cfgreader"))
    # The test build's own plug-ins (lib/libmvtest_*) are not what running needs.
    shutil.copytree(libdir, os.path.join(run, "lib"), symlinks=True, copy_function=link_or_copy,
                    ignore=lambda d, names: [n for n in names if n.startswith("libmvtest_")])
    os.makedirs(os.path.join(run, "share", "man", "man1"))
    shutil.copy2(manpage, os.path.join(run, "share", "man", "man1", "cfgreader.1"))


def session_script(items, root):
    out = ["exec 2>&1", "set -e", 'cd "%s"' % root]
    for n, (kind, arg, text, _line, _want) in enumerate(items):
        out.append("printf '%s%d%s\\n'" % (BLOCK_MARK, n, BLOCK_MARK))
        if kind == "example":
            out.append(text.rstrip("\n"))
        else:
            delimiter = "__MV_PATCH_%d__" % n
            out.append('"%s" "%s" --patch "%s" <<\'%s\'' % (sys.executable, os.path.abspath(__file__), arg,
                                                           delimiter))
            out.append(text.rstrip("\n"))
            out.append(delimiter)
    out.append("printf '%send%s\\n'" % (BLOCK_MARK, BLOCK_MARK))
    return "\n".join(out) + "\n"


def run_document(doc, items, source, build_files, scratch):
    """The failures of one document's session, as texts."""
    root = os.path.join(scratch, "checkout")
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    make_checkout(source, *build_files, root)
    env = {k: v for k, v in os.environ.items()
           if k not in ("TCLLIBPATH", "MORVANTIS_MACHINE", "MORVANTIS_DEBUG", "MV_CHECK_TREE", "CDPATH",
                        "BASH_ENV", "ENV")}
    env["TMPDIR"] = tmp
    env["LC_ALL"] = "C"
    if doc != "README.md":
        env["PATH"] = os.path.join(root, "build-run", "bin") + os.pathsep + env.get("PATH", "")
    script = os.path.join(scratch, "session.sh")
    with open(script, "w") as f:
        f.write(session_script(items, root))
    log = os.path.join(scratch, "session.out")
    failures = []
    with open(log, "wb") as out:
        proc = subprocess.Popen(["bash", "--noprofile", "--norc", script], cwd=root, env=env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        status = None
        try:
            status = proc.wait(timeout=SESSION_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            pass
        finally:
            # Whatever the session left running ends with it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
                if status is not None:
                    failures.append("%s: its examples left a process running" % doc)
            except ProcessLookupError:
                pass
            proc.wait()
    with open(log, encoding="utf-8", errors="replace") as f:
        parts = re.split(BLOCK_MARK + r"(\d+|end)" + BLOCK_MARK + "\n", f.read())
    outputs = {}
    for k in range(1, len(parts) - 1, 2):
        outputs[parts[k]] = parts[k + 1]
    if status is None:
        failures.append("%s: its examples did not end within %d s" % (doc, SESSION_LIMIT_SECONDS))
    left = sorted(os.listdir(tmp))
    if left:
        failures.append("%s: its examples left %s in TMPDIR (a platform root, a scratch folder)" %
                        (doc, ", ".join(left)))
    if status != 0 or "end" not in outputs:
        last = max((int(k) for k in outputs if k != "end"), default=0)
        kind, _arg, _text, line, _want = items[last]
        failures.append("%s:%d: the %s here failed (status %s); what it printed:\n%s" %
                        (doc, line, kind, status, outputs.get(str(last), "").rstrip("\n")))
        return failures
    for n, (kind, _arg, _text, line, want) in enumerate(items):
        if want is None:
            continue
        got = outputs.get(str(n), "").split("\n")
        if got and got[-1] == "":
            got.pop()
        want_lines = want.split("\n")[:-1]
        if not matches(want_lines, got):
            diff = "\n".join(difflib.unified_diff(want_lines, got, "the document", "the example's output",
                                                  lineterm=""))
            failures.append("%s:%d: the example prints otherwise than its output block says:\n%s" %
                            (doc, line, diff))
    return failures


def main(argv):
    # Ended from outside (ctest's timeout), the sessions and the scratch
    # folders still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if len(argv) == 3 and argv[1] == "--patch":
        apply_patch(argv[2])
        return 0
    if len(argv) < 5:
        print(__doc__.strip().split("\n\n")[-2], file=sys.stderr)
        return 2
    source, program, libdir, manpage = (os.path.abspath(a) for a in argv[1:5])
    docs = argv[5:] or ["README.md"] + sorted(os.path.relpath(p, source)
                                             for p in glob.glob(os.path.join(source, "docs", "*.md")))
    failures = []
    counts = []
    for doc in docs:
        try:
            items = parse(os.path.join(source, doc))
        except DocError as e:
            failures.append(str(e))
            continue
        examples = sum(1 for it in items if it[0] == "example")
        if examples == 0:
            continue
        scratch = tempfile.mkdtemp(prefix="docs-examples-")
        try:
            failures += run_document(doc, items, source, (program, libdir, manpage), scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        counts.append("%s %d" % (doc, examples))
    if "README.md" in docs and not any(c.startswith("README.md ") for c in counts):
        failures.append("README.md: no example marked to run")
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print("the examples ran as the documents say: " + ", ".join(counts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
