"""The operator's guide as a reader finds it (guide.py says which blocks it
has and how each is marked). Every configuration fragment (the ```cfg
blocks) starts a node: each is put into a small node of its own, in a
network namespace of its own so that the fixed ports the guide names meet
no other test, and the node must come up and stop in order. A serial
device of a fragment is replaced by a pseudo-terminal, an Ethernet adapter
by the namespace's loopback. Every other block (shell and node command
lines, files the node reads, what the node shows) must be run by some test:
the check below reads the tests for the blocks they take."""

import ast
import collections
import glob
import os
import re
import shutil

import pytest

import guide
from qnnode import open_pty

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
UNSHARE, IP = shutil.which("unshare"), shutil.which("ip")

BASE = "NODECALL Q1GDE-1\nNODEALIAS GUIDE\nLOCATOR FN31PR\nNUMCONSOLES 0\nLOG 15871\n"
# Every node needs an interface; fragments that bring none get this one.
LOOP = ("INTERFACE 99\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
        "PORT 99\n\tID spare\n\tINTERFACENUM 99\nENDPORT\n")


def fragments():
    found, count = [], collections.Counter()
    for b in guide.blocks():
        if b.kind == "cfg":
            count[b.doc] += 1
            found.append(pytest.param(b.text, id="%s-%d" % (b.doc, count[b.doc])))
    return found


def test_the_guide_has_fragments():
    assert len(fragments()) >= 10


# Blocks no test here can run, and why.
NOT_RUN = {
    ("README.md", "sh", "bash tools/test.sh"):
        "the whole test run: it is what .ci/run calls",
    ("service.md", "sh", "sudo useradd"):
        "installs the node as a systemd service of this host",
}
KINDS = {"cfg", "sh", "node", "text"}
TAKEN = re.compile(r"""guide\.block\(\s*"([^"]+)",\s*"([^"]+)"(?:,\s*"([^"]*)")?\s*\)""")


def taken_blocks():
    """(doc, kind, first) of every guide.block call in the tests."""
    taken = set()
    for path in glob.glob(os.path.join(HERE, "test_*.py")):
        with open(path) as f:
            taken.update((doc, kind, ast.literal_eval('"%s"' % first))
                         for doc, kind, first in TAKEN.findall(f.read()))
    return taken


def test_every_block_of_the_guide_is_marked_and_run_by_a_test():
    taken = taken_blocks() | set(NOT_RUN)
    unmarked, not_run = [], []
    for doc in guide.documents():
        unmarked += ["%s:%d: %s" % (doc, n, line) for n, line in guide.unfenced(doc)]
    for b in guide.blocks():
        where = "%s:%d (%s)" % (b.doc, b.line, b.kind)
        if b.kind not in KINDS and "." not in b.kind:
            unmarked.append(where)
        elif b.kind != "cfg" and not any(doc == b.doc and kind == b.kind and b.text.startswith(first)
                                         for doc, kind, first in taken):
            not_run.append(where + ": " + b.text.splitlines()[0])
    assert not unmarked, "blocks without a fence that says what they are: %s" % unmarked
    assert not not_run, "blocks of the guide that no test runs: %s" % not_run
    # Each block a test names is still in the guide.
    gone = [t for t in taken if not any(b.doc == t[0] and b.kind == t[1] and b.text.startswith(t[2])
                                        for b in guide.blocks())]
    assert not gone, "tests name blocks the guide no longer has: %s" % gone


@pytest.mark.skipif(os.geteuid() != 0 or not UNSHARE or not IP,
                    reason="needs root, unshare and ip for a network namespace of its own")
@pytest.mark.parametrize("fragment", fragments())
def test_a_fragment_of_the_guide_starts_a_node(make_node, fragment):
    master, device = open_pty()
    try:
        config = BASE + fragment.replace("/dev/ttyUSB0", device).replace("COM eth0", "COM lo")
        config += LOOP
        node = make_node(config, binary=UNSHARE,
                         args=["-n", "sh", "-c", 'ip link set lo up && exec "$QNWIN"'])
        node.start(timeout=30)
        assert "ERROR" not in node.output, node.output
        assert node.stop() == 0, node.output + node.errors
    finally:
        os.close(master)
