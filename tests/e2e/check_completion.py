#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""cfgreader's bash completion in a real interactive bash on a terminal, as
a user's TAB drives it: bash-completion and the completion loaded, a line
typed with TAB, and then either the line run (cfgreader is a function there
that prints its arguments, so what TAB inserted and how it was quoted shows)
or the candidates that TAB lists read back.  The real program is on the
PATH as well, for what the completion asks of it (the boards of a domain).

  check_completion.py COMPLETION CFGREADER MACHINES [BASH_COMPLETION]
"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

completion = os.path.abspath(sys.argv[1])
cfgreader = os.path.abspath(sys.argv[2])
machines = os.path.abspath(sys.argv[3])
bash_completion = sys.argv[4] if len(sys.argv) > 4 else "/usr/share/bash-completion/bash_completion"
PROMPT = "@@prompt@@ "


class Bash:
    def __init__(self, cwd, path):
        env = dict(os.environ, TERM="dumb", INPUTRC="/dev/null", HOME=cwd,
                   PATH=path + os.pathsep + os.environ.get("PATH", ""))
        env.pop("BASH_ENV", None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.buf = ""
        self.syncs = 0
        self.send("PS1='%s'; bind 'set bell-style none'; bind 'set completion-display-width 0'; "
                  "bind 'set completion-query-items 0'; bind 'set page-completions off'; "
                  "bind 'set show-all-if-ambiguous on'\n" % PROMPT)
        self.send("source %s; source %s; complete -p cfgreader >/dev/null || exit 1\n"
                  % (bash_completion, completion))
        self.send("cfgreader() { printf '[[%s]]\\n' \"$(printf '<%s>' \"$@\")\"; }\n")
        self.sync()

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, marker, timeout=10):
        end = time.time() + timeout
        while marker not in self.buf:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, end - time.time()))
            if not ready:
                raise RuntimeError("no %r from bash; it printed %r" % (marker, self.buf[-400:]))
            try:
                chunk = os.read(self.fd, 4096).decode(errors="replace")
            except OSError:
                chunk = ""
            if not chunk:
                raise RuntimeError("bash ended: %r" % self.buf[-400:])
            self.buf += chunk
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def sync(self):
        """Waits until bash has done everything sent so far."""
        self.syncs += 1
        self.send("\x15echo sync%d\n" % self.syncs)
        self.read_until("\r\nsync%d\r\n%s" % (self.syncs, PROMPT))

    def run(self, line):
        """Bash runs source text (set-up of a case)."""
        self.send(line + "\n")
        self.sync()

    def inserted(self, line):
        """The arguments cfgreader gets when line is typed, TAB pressed, and run."""
        self.send(line + "\t\n")
        out = self.read_until("]]\r\n")
        self.sync()
        start = out.rindex("[[")
        args = out[start + 2:-4]
        return [a for a in args[1:-1].split("><")] if args else []

    def listed(self, line):
        """The candidates TAB lists for line (none: an empty list)."""
        self.send(line + "\t")
        # A list comes as lines between the typed line and a new prompt;
        # without one, bash only rings (no bell here) or inserts.
        self.send("\x15echo listed\n")
        out = self.read_until("\r\nlisted\r\n" + PROMPT)
        self.sync()
        if PROMPT not in out:
            return []
        lines = out.split(PROMPT)[0].replace("\r", "").split("\n")
        return sorted(l for l in lines[1:] if l)


failures = []


def expect(what, got, want):
    if got != want:
        failures.append("%s\n  got:      %r\n  expected: %r" % (what, got, want))


with tempfile.TemporaryDirectory(prefix="completion-") as tmp:
    d = os.path.join(tmp, "descr")
    os.makedirs(os.path.join(d, "sub dir"))
    for name in ("a file.json", "notes.txt"):
        open(os.path.join(d, name), "w").close()
    libs = os.path.join(tmp, "libs")
    os.makedirs(libs)
    for name in ("libx.so.1", "readme"):
        open(os.path.join(libs, name), "w").close()
    out = os.path.join(tmp, "out")
    os.makedirs(out)
    open(os.path.join(out, "tree.txt"), "w").close()
    shutil.copy(os.path.join(machines, "tavo-kell-210.json"), os.path.join(d, "the 210.json"))
    programs = os.path.join(tmp, "bin")
    os.makedirs(programs)
    os.symlink(cfgreader, os.path.join(programs, "cfgreader"))
    os.symlink(machines, os.path.join(tmp, "m"))

    bash = Bash(tmp, programs)
    everything = ["--board", "--check", "--class", "--diff", "--dtb", "--dts", "--help", "--html", "--json",
                  "--machine", "--output", "--pictures", "--plugin", "--png", "--prom", "--short",
                  "--svg", "--then", "--version", "--watch"]

    # Options, and only those the mode given takes.
    expect("all options", bash.listed("cfgreader --"), everything)
    expect("after --json", bash.listed("cfgreader --json --"),
           ["--board", "--class", "--diff", "--help", "--machine", "--output", "--plugin",
            "--then", "--version", "--watch"])
    expect("after --svg, its pictures", bash.listed("cfgreader --svg --p"), ["--pictures", "--plugin"])
    expect("after --png, its pictures", bash.listed("cfgreader --png --"),
           ["--board", "--class", "--help", "--machine", "--output", "--pictures", "--plugin",
            "--version"])
    expect("after --prom, no selection", bash.listed("cfgreader --prom --"),
           ["--help", "--machine", "--output", "--plugin", "--version"])
    expect("after --dtb, no plug-in", bash.listed("cfgreader --dtb --"),
           ["--help", "--machine", "--output", "--version"])
    expect("after --check, what checking takes", bash.listed("cfgreader --check m.json --"),
           ["--help", "--plugin", "--version"])
    expect("after --board, the modes that select", bash.listed("cfgreader --board 4 --"),
           ["--board", "--class", "--diff", "--help", "--html", "--json", "--machine", "--output",
            "--pictures", "--plugin", "--png", "--short", "--svg", "--then", "--version",
            "--watch"])
    expect("after --then, what a changing domain prints", bash.listed("cfgreader --then x.json --"),
           ["--board", "--class", "--help", "--json", "--machine", "--output", "--plugin",
            "--short", "--then", "--version"])
    expect("after --diff, its sides and no --machine", bash.listed("cfgreader --diff a b --"),
           ["--board", "--class", "--help", "--html", "--json", "--output", "--plugin", "--version"])
    expect("after --html, a description or --diff", bash.listed("cfgreader --html --"),
           ["--board", "--class", "--diff", "--help", "--machine", "--output", "--pictures",
            "--plugin", "--version"])
    expect("after --watch", bash.listed("cfgreader --watch --"),
           ["--board", "--class", "--help", "--json", "--machine", "--output", "--plugin",
            "--short", "--version"])
    expect("after --short, the modes that print a board table",
           bash.listed("cfgreader --short --"),
           ["--board", "--class", "--help", "--machine", "--output", "--plugin", "--then",
            "--version", "--watch"])
    expect("no --then after --prom", bash.listed("cfgreader --prom --th"), [])
    expect("an option given once", bash.listed("cfgreader --machine x.json --p"),
           ["--pictures", "--plugin", "--png", "--prom"])
    expect("formats by a prefix", bash.listed("cfgreader --dt"), ["--dtb", "--dts"])
    expect("an option by its prefix", bash.inserted("cfgreader --mach"), ["--machine"])
    expect("no second format", bash.inserted("cfgreader --svg --sh"), ["--svg", "--sh"])

    # Descriptions: JSON files and folders, a name with a space, - for
    # standard input; --opt=value.
    expect("descriptions in a folder", bash.listed("cfgreader --machine descr/"),
           ["a file.json", "sub dir/", "the 210.json"])
    expect("a name with a space", bash.inserted("cfgreader --machine descr/a"),
           ["--machine", "descr/a file.json"])
    expect("--machine=value", bash.inserted("cfgreader --machine=descr/a"),
           ["--machine=descr/a file.json"])
    expect("standard input offered", "-" in bash.listed("cfgreader --machine "), True)
    expect("a folder with a space", bash.inserted("cfgreader --pictures descr/su"),
           ["--pictures", "descr/sub dir/"])
    expect("output file", bash.inserted("cfgreader -o out/t"), ["-o", "out/tree.txt"])
    expect("standard output offered", "-" in bash.listed("cfgreader -o "), True)
    expect("--output=value", bash.inserted("cfgreader --output=out/t"), ["--output=out/tree.txt"])
    expect("plug-in libraries", bash.inserted("cfgreader --plugin libs/"), ["--plugin", "libs/libx.so.1"])
    expect("a flag takes no value", bash.listed("cfgreader --version="), [])

    # Classes, after a comma too.
    expect("classes", bash.listed("cfgreader --class "),
           sorted("board cpu memory io led link display power system".split()))
    expect("a class after a comma", bash.inserted("cfgreader --class cpu,me"), ["--class", "cpu,memory"])
    expect("classes after a comma", bash.listed("cfgreader --class memory,l"),
           ["memory,led", "memory,link"])
    expect("--class=value", bash.inserted("cfgreader --class=di"), ["--class=display"])
    # Boards: numbers and labels of the domain the line names, the embedded
    # default without --machine, after a comma too.
    default_boards = ["0", "1", "2", "3", "4", "6", "7", "8", "9",
                      "IB6", "IB7", "IB8", "IB9", "SB0", "SB1", "SB2", "SB3", "SB4"]
    expect("the default's boards", bash.listed("cfgreader --board "), default_boards)
    expect("a board after a comma", bash.listed("cfgreader --board 4,I"),
           ["4,IB6", "4,IB7", "4,IB8", "4,IB9"])
    expect("the boards of --machine", bash.listed(
        "cfgreader --machine m/tavo-kell-630.json --json --board SB"),
        ["SB0", "SB1", "SB2", "SB3", "SB4", "SB5"])
    expect("the boards of a quoted description", bash.listed(
        "cfgreader --machine 'descr/the 210.json' --board "), ["0", "1", "6", "IB6", "SB0", "SB1"])
    expect("the boards of --machine=", bash.inserted(
        "cfgreader --machine=descr/the\\ 210.json --board=I"),
        ["--machine=descr/the 210.json", "--board=IB6"])
    expect("a board by its label", bash.inserted("cfgreader -o - --machine m/tavo-kell-210.json --board 1,I"),
           ["-o", "-", "--machine", "m/tavo-kell-210.json", "--board", "1,IB6"])
    expect("no boards of a description that does not run",
           bash.listed("cfgreader --machine descr/notes.txt --board "), [])
    expect("no boards of standard input", bash.listed("cfgreader --machine - --board "), [])
    expect("a description's name is not run", (bash.listed(
        "cfgreader --machine \"$(touch ran)\" --board "),
        os.path.exists(os.path.join(tmp, "ran"))), ([], False))
    expect("descriptions to check", bash.inserted("cfgreader --check descr/a"),
           ["--check", "descr/a file.json"])
    expect("the second side of --diff", bash.listed("cfgreader --diff x.json descr/"),
           ["a file.json", "sub dir/", "the 210.json"])

    # An option that may repeat.
    expect("a repeated option", bash.inserted("cfgreader --then x.json --the"),
           ["--then", "x.json", "--then"])

    bash.send("exit\n")
    os.waitpid(bash.pid, 0)

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("the completion completes options, formats, files and classes in bash")
