"""The share remembers for an hour where a password login came from: a
regular's session at the prompt outlasts strangers'. Logins from other
addresses meanwhile must not make it forget."""

import time

import pytest

from floods import add_sources, telnet_user
from login_share_clients import closed_by_node, fresh_sources, public_block, share_node

REGULAR = "203.0.113.2"
# Addresses that would share the regular's place in the node's table of
# marks were that place chosen by a fixed multiplicative hash.
SAME_PLACE = ["198.18.200.49", "198.18.201.26", "198.18.202.147", "198.18.203.124"]


CASES = [
    pytest.param([], id="nobody else logs in"),
    pytest.param(SAME_PLACE, id="four others log in"),
]


@pytest.mark.parametrize("others", CASES)
def test_a_regular_stays_known_whoever_logs_in_after_it(node_net, make_node, others):
    # MAXSESSIONS 10 (a share of five). The regular logs in; others log in
    # with their own passwords from their addresses; the regular opens a
    # session and thinks at the prompt while six strangers' silent
    # connections come from addresses used once.
    net = node_net
    public_block(net)
    add_sources(net, [REGULAR])
    node, ports = share_node(net, make_node, 10)
    port = ports["TELNETPORT"]
    telnet_user(net.connect("pub", port, timeout=30, source=REGULAR), "Q1ABC", "secret1")
    for a in others:
        telnet_user(net.connect("pub", port, timeout=30, source=a), "Q1ABC", "secret1")
    thinking = net.connect("pub", port, timeout=30, source=REGULAR)
    strangers = []
    for a in fresh_sources(6):
        time.sleep(1.2)  # each a second younger than the one before
        strangers.append(net.connect("pub", port, timeout=30, source=a))
    gone = sum(closed_by_node(s, 0.5) for s in strangers)
    lost = closed_by_node(thinking)
    print("\n  %d others logged in: the regular's session %s; %d of 6 strangers closed"
          % (len(others), "closed" if lost else "kept", gone))
    for s in strangers + [thinking]:
        s.close()
    assert gone >= 1, "the share was never full"
    assert not lost
    assert node.stop(timeout=30) == 0
