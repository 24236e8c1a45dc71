"""Who gives way when an address or a /24 is at its bound: a co-user at the
victim's own address holding three silent logins and opening again at once
whatever is closed, and co-tenants of the victim's /24."""

from floods import HonestLogins, add_sources
from login_share_clients import (FLOOD_SECONDS, SlowLogins, rate_of, regular_user, run_beside,
                                 share_node)
from test_login_squatters import Squatters


class Cotenants(Squatters):
    """Squatters that open one connection at a time from the next of a
    few addresses in turn, at `rate` a second among them."""

    def __init__(self, ns, dest, ports, sources, rate, seconds):
        turns = [sources[i % len(sources)] for i in range(int(rate * seconds) + 10)]
        super().__init__(ns, dest, ports, turns, rate=rate)


def test_a_co_user_at_the_victims_address_keeps_nobody_out(node_net, make_node):
    # MAXSESSIONS 20. An attacker at the victim's own (NAT) address holds
    # three silent telnet connections and opens again at once each the node
    # closes. The address's other users log in meanwhile: a slow one after
    # another, fast ones every 2 s. (For their first 20 s the attacker's
    # three keep further logins from the address out: it has held them a
    # while when the users come.)
    net = node_net
    victim = "198.51.100.7"
    add_sources(net, [victim])
    node, ports = share_node(net, make_node, 20)
    port = ports["TELNETPORT"]
    attacker = Squatters(net.ns["pub"], net.NODE_PUB, [port], [victim], each=3)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40),
             HonestLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1", every=2)]
    run_beside(attacker, users, lead=25)
    for u in users:
        assert rate_of([u])[0] >= 0.9, u.summary()
    assert attacker.opened >= 3
    assert node.stop(timeout=30) == 0


def test_co_tenants_of_the_victims_slash24_keep_nobody_out(node_net, make_node):
    # MAXSESSIONS 20 (five logins a /24). Sixteen addresses of the victim's
    # /24 open one silent telnet connection a second among them, each held
    # until the node closes it. A regular user of that /24 logs in slowly.
    net = node_net
    victim = "198.51.100.7"
    tenants = ["198.51.100.%d" % n for n in range(10, 26)]
    add_sources(net, [victim] + tenants)
    node, ports = share_node(net, make_node, 20)
    port = ports["TELNETPORT"]
    regular_user(net, port, victim)
    attacker = Cotenants(net.ns["pub"], net.NODE_PUB, [port], tenants, 1, FLOOD_SECONDS + 10)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40)]
    run_beside(attacker, users)
    assert rate_of(users)[0] >= 0.9, users[0].summary()
    assert attacker.closed_by_node > 10, "the co-tenants never had to give way"
    assert node.stop(timeout=30) == 0
