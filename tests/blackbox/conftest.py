import os
import subprocess

import pytest

from qnnode import NetnsPair, Node, NodeNet


@pytest.fixture
def make_node():
    """Makes Nodes for one test; every one is killed and its directory
    removed afterwards, also when the test fails."""
    if not os.environ.get("QNWIN"):
        pytest.skip("QNWIN is not set (CTest sets it to the built qnwin)")
    nodes = []

    def make(*args, **kwargs):
        n = Node(*args, **kwargs)
        nodes.append(n)
        return n

    yield make
    for n in nodes:
        n.kill()


@pytest.fixture
def netns_pair():
    """Two network namespaces joined by a veth pair (qnnode.NetnsPair),
    removed afterwards; the test is skipped where they cannot be made."""
    if not NetnsPair.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    try:
        net = NetnsPair("qn")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield net
    net.close()


@pytest.fixture
def node_net():
    """The node's namespace with a public and a private neighbour
    (qnnode.NodeNet); skipped where namespaces cannot be made."""
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    try:
        net = NodeNet()
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield net
    net.close()
