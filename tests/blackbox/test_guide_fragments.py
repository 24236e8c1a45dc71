"""Every configuration fragment of the operator's guide (the ```cfg blocks
of docs/*.md) starts a node: each is put into a small node of its own, in a
network namespace of its own so that the fixed ports the guide names meet
no other test, and the node must come up and stop in order. A serial
device of a fragment is replaced by a pseudo-terminal, an Ethernet adapter
by the namespace's loopback."""

import glob
import os
import re
import shutil

import pytest

from qnnode import open_pty

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
UNSHARE, IP = shutil.which("unshare"), shutil.which("ip")

BASE = "NODECALL Q1GDE-1\nNODEALIAS GUIDE\nLOCATOR FN31PR\nNUMCONSOLES 0\nLOG 15871\n"
# Every node needs an interface; fragments that bring none get this one.
LOOP = ("INTERFACE 99\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
        "PORT 99\n\tID spare\n\tINTERFACENUM 99\nENDPORT\n")


def fragments():
    found = []
    for path in sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
        with open(path) as f:
            text = f.read()
        for n, m in enumerate(re.finditer(r"^```cfg\n(.*?)^```$", text, re.S | re.M), 1):
            found.append(pytest.param(m.group(1), id="%s-%d" % (os.path.basename(path), n)))
    return found


def test_the_guide_has_fragments():
    assert len(fragments()) >= 10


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
