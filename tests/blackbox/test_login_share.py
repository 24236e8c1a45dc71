"""Who gives way when the login share is full, seen from slow honest users
(they answer "Callsign:" after 5-15 s and "Password:" 5 s later) under churn
of silent connections from addresses used once."""

import pytest

from floods import HonestLogins, add_sources
from login_share_clients import (FLOOD_SECONDS, SlowLogins, fresh_sources, public_block,
                                 rate_of, regular_user, run_beside, share_node)
from test_login_squatters import Squatters


# (what, MAXSESSIONS, silent connections a second, slow users at the
# honest address). The highest rate is what the node lets in while busy
# (net/accept_rate.h: 100 a second in all).
CHURN = [
    ("20 sessions, 1 a second, two users", 20, 1, 2),
    ("20 sessions, 100 a second, one user", 20, 100, 1),
    ("250 sessions, 20 a second, two users", 250, 20, 2),
]


@pytest.mark.parametrize("what,maxsessions,rate,slow", CHURN, ids=[c[0] for c in CHURN])
def test_churn_from_fresh_addresses_never_reaches_a_slow_regular(node_net, make_node, what,
                                                                 maxsessions, rate, slow):
    # Silent telnet connections, each from an address of its own in a new
    # /24, held until the node closes them. Regular users of 203.0.113.2
    # log in slowly meanwhile, a new login every 4 s, and a fast one each
    # second. A first-ever user (every login from an address never seen)
    # is shown beside them, not asserted: it looks like the attacker.
    net = node_net
    public_block(net)
    honest, stranger = "203.0.113.2", "192.0.2.%d"
    add_sources(net, [honest] + [stranger % n for n in range(10, 60)])
    node, ports = share_node(net, make_node, maxsessions)
    regular_user(net, ports["TELNETPORT"], honest)
    port = ports["TELNETPORT"]
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [port],
                          fresh_sources(rate * (FLOOD_SECONDS + 20)), rate=rate)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, honest, "Q1ABC", "secret1",
                        timeout=40, seed=n) for n in range(slow)]
    users.append(HonestLogins(net.ns["pub"], net.NODE_PUB, port, honest, "Q1ABC", "secret1",
                              every=1))
    first_timer = FirstTimers(net.ns["pub"], net.NODE_PUB, port, stranger, "Q1ABC", "secret1",
                              timeout=40)
    run_beside(squatters, users + [first_timer])
    print("  first-ever logins (not asserted): %.0f %%" % (100 * first_timer.rate()))
    rate, text = rate_of(users[:slow])
    print("  slow logins of the regulars: %s" % text)
    assert rate >= 0.9, text
    assert rate_of(users[slow:])[0] >= 0.9, users[-1].summary()
    assert squatters.opened > rate * FLOOD_SECONDS // 2, squatters.opened
    assert node.stop(timeout=30) == 0


class FirstTimers(SlowLogins):
    """SlowLogins, each from an address never seen before."""

    def __init__(self, ns, dest, port, pattern, *args, **kwargs):
        super().__init__(ns, dest, port, pattern % 10, *args, **kwargs)
        self.pattern, self.next = pattern, 10

    def one(self):
        with self.lock_rng:
            self.source = self.pattern % self.next
            self.next += 1
        super().one()
