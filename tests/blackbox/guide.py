"""The code blocks of the operator's guide (README.md, the chapters in docs/,
the examples' READMEs), for the tests that run them as a reader would.

Every block of the guide is fenced, and its info string says what it is:

    cfg         a fragment of QUARNEL.CFG
    sh          command lines for the Linux host's shell
    node        lines typed at the node prompt
    text        what the node shows
    NAME.EXT    the content of a file the node reads (IGATE.CFG, PMS/FWD.SYS)

test_guide_fragments.py starts every cfg fragment, and checks that every
other block is taken by a test: a test names the block it runs with
block("aprs.md", "IGATE.CFG") or block("ip.md", "sh", "ip addr"), written
out like that (the check reads the tests' source for those calls), so a
block the guide changes is the block the test runs, and a block no test
runs fails the check. The two references, configuration.md and files.md,
are kept true by their own checks and are not part of this."""

import collections
import glob
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
REFERENCES = ("configuration.md", "files.md")

Block = collections.namedtuple("Block", "doc kind text line")


def documents():
    """The guide's files, by the names the tests use: README.md,
    "aprs.md" for docs/aprs.md, "two-nodes/README.md" for an example's."""
    names = {"README.md": os.path.join(SOURCE, "README.md")}
    for path in sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
        if os.path.basename(path) not in REFERENCES:
            names[os.path.basename(path)] = path
    for path in sorted(glob.glob(os.path.join(SOURCE, "examples", "*", "README.md"))):
        names[os.path.relpath(path, os.path.join(SOURCE, "examples"))] = path
    return names


FENCE = re.compile(r"^```(.*?)\n(.*?)^```$", re.S | re.M)


def blocks(doc=None):
    found = []
    for name, path in documents().items():
        if doc is not None and name != doc:
            continue
        with open(path) as f:
            text = f.read()
        for m in FENCE.finditer(text):
            info = m.group(1).split()
            found.append(Block(name, info[0] if info else "", m.group(2),
                               text.count("\n", 0, m.start()) + 1))
    return found


def unfenced(doc):
    """Lines of an indented code block (four blanks after a blank line,
    outside the fences): the guide shows none, since nothing would run
    them."""
    with open(documents()[doc]) as f:
        text = FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), f.read())
    lines = text.split("\n")
    return [(n + 1, line) for n, line in enumerate(lines)
            if n and not lines[n - 1].strip() and line.startswith("    ") and line.strip()]


def block(doc, kind, first=""):
    """The text of the first block of that kind in doc that begins with
    first; the test fails, naming the block, when the guide has none."""
    for b in blocks(doc):
        if b.kind == kind and b.text.startswith(first):
            return b.text
    raise AssertionError("the guide's %s has no %s block beginning %r" % (doc, kind, first))


def commands(text):
    """The command lines of a block: one per line, blank lines and
    comments (after '#', for the shell) left out."""
    lines = (re.sub(r"(^|\s+)#.*$", "", l).strip() for l in text.splitlines())
    return [l for l in lines if l]
