"""A co-user at a regular's address that wants more logins at once than an
address may hold, opening again whatever the node closes: what it gets
beside its reopen loop goes first, before its /24 neighbours."""

import pytest

from floods import HonestLogins
from login_share_clients import VICTIM, SlowLogins, rate_of, run_beside, telnet_node
from test_login_squatters import Squatters


class FirstTimeSlowLogins(SlowLogins):
    """SlowLogins, each from the next of `sources` in turn: a first-time
    user each time, thinking over the prompt."""

    def __init__(self, *args, sources, **kwargs):
        super().__init__(*args, **kwargs)
        self.sources, self.turn = sources, 0

    def next_source(self):
        self.turn += 1
        return self.sources[self.turn % len(self.sources)]


@pytest.mark.parametrize("say", [b"", b"Q"], ids=["silent", "a byte each"])
def test_a_co_user_wanting_more_than_its_address_may_hold_keeps_its_slash24_in(
        node_net, make_node, say):
    # MAXSESSIONS 20 (five logins a /24). The co-user at a regular's
    # address wants six telnet connections and opens again whatever the
    # node closes, a moment later: its reopen loop lets it beside its
    # address's three up to the /24's part, at the regular's address. The
    # address's users log in fast; first-time users at other addresses of
    # its /24 take 5 to 15 s over the prompt: the co-user's surplus goes
    # before them.
    net, victim = node_net, VICTIM
    neighbours = ["198.51.100.%d" % n for n in range(100, 140)]
    node, port = telnet_node(net, make_node, neighbours)
    attacker = Squatters(net.ns["pub"], net.NODE_PUB, [port], [victim], each=6, say=say,
                         pause=0.3)
    users = [HonestLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1", every=2),
             FirstTimeSlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                                 timeout=40, sources=neighbours)]
    run_beside(attacker, users, seconds=80, lead=25)
    assert rate_of(users[:1])[0] >= 0.9, users[0].summary()
    assert rate_of(users[1:])[0] >= 0.8 and len(users[1].results) >= 4, users[1].summary()
    assert attacker.closed_by_node > 10, "the co-user never had to give way"
    assert node.stop(timeout=30) == 0
