import os

import pytest

from qnnode import Node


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
