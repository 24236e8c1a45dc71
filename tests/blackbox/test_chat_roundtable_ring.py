"""The RoundTable ring of four and five servers that stop and start again,
one after another, with their clocks in step and slow links: the servers
left, and the one that returns, come to agree on who is there. Its own
file, so that it has a whole time limit to itself on a busy machine."""

import pytest

# close_relays is the other file's autouse fixture: imported, it closes this
# file's relays too.
from test_chat_roundtable import (CALLS, close_relays, learn_neighbours, ring,  # noqa: F401
                                  ring_agrees, rt_user, start_node)


@pytest.mark.parametrize("size,order", [(4, (3, 1, 0, 2, 3, 0, 2)), (5, (2, 4, 0, 3, 1, 2, 0, 4))])
def test_roundtable_ring_heals_when_servers_stop_and_return(make_node, size, order):
    """Servers of a ring stop and start again, one after another. A stopping
    server tells each neighbour what it lost, and those words cross the
    ring in any order against what the neighbours tell each other: whatever
    the order, the servers left come to list every user that is left, and
    so does the returning one. Their clocks are in step and their links
    slow, so two neighbours left apart by a stop open their links to each
    other in the same moment, and the links cross."""
    nodes = ring(make_node, size, delay=0.25)
    names = ("ann", "bob", "cat", "dan", "eve")
    users = {}

    def join(node):
        users["Q2" + names[node.index].upper()] = rt_user(node, "Q2" + names[node.index].upper(),
                                                          names[node.index])

    for node in nodes:
        join(node)
    ring_agrees(users, "start")
    for round_, k in enumerate(order):
        node = nodes[k]
        users.pop("Q2" + names[k].upper()).close()
        node.sysop.close()
        assert node.stop() == 0
        ring_agrees(users, "round %d without %s" % (round_, CALLS[k]))
        start_node(node)
        learn_neighbours(node, nodes)
        join(node)
        ring_agrees(users, "round %d with %s" % (round_, CALLS[k]))
