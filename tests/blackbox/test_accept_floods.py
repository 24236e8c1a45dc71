"""Connect-and-reset floods against the node's listeners from public
addresses, with honest telnet users logging in meanwhile from the
attacker's own /24 and from others. Each address is held to its own
rate: one host must not shut out its /24 (a provider's pool, a campus),
and many hosts must not shut out everybody.

The honest users' success and latency are printed (pytest -s shows them),
never asserted: they depend on the machine. What is asserted cannot
depend on it: a single flooding address is refused once it has gone
beyond its rate, an honest user gets in once the flood is over, and the
log stays small."""

import os
import re

import pytest

from floods import (LOG_BOUND, LOG_LEVEL, USERS, ConnectFlood, HonestLogins, add_sources,
                    flood_node, flood_pub, flood_with_honest_users)
from qnnode import NodeNet
from tunnet import TunNet

# (what, flooding addresses, their rate in all or None for as fast as
# the flood goes, honest addresses: in the attacker's /24 and outside)
FLOODS = [
    ("one address at 400 a second", [NodeNet.PUB], 400, ["198.51.100.3", "203.0.113.2"]),
    ("130 addresses of one /24 at 400 a second", ["198.51.100.%d" % n for n in range(10, 140)], 400,
     ["198.51.100.200", "203.0.113.2"]),
    ("130 addresses of one /24, flat out", ["198.51.100.%d" % n for n in range(10, 140)], None,
     ["198.51.100.200", "203.0.113.2"]),
    ("130 addresses in 130 /24s at 400 a second", ["198.18.%d.2" % n for n in range(130)], 400,
     ["198.18.7.3", "198.51.100.3", "203.0.113.2"]),
    ("130 addresses in 130 /24s, flat out", ["198.18.%d.2" % n for n in range(130)], None,
     ["198.18.7.3", "198.51.100.3", "203.0.113.2"]),
]


@pytest.mark.parametrize("what,sources,rate,honest", FLOODS, ids=[f[0] for f in FLOODS])
def test_a_chat_port_flood_leaves_the_neighbours_and_strangers_their_logins(
        node_net, make_node, what, sources, rate, honest):
    net = node_net
    add_sources(net, [a for a in sources + honest if a != net.PUB])
    node, ports = flood_node(net, make_node, "CHATPORT")
    flood_pub(net, node, ports, "CHATPORT", sources, rate, honest, what)
    if len(sources) == 1:
        # Beyond its rate: the address itself was refused.
        node.wait_log(r"\d+ connections from %s refused" % re.escape(sources[0]), timeout=30)
    assert node.stop(timeout=30) == 0


def test_the_own_stacks_listeners_hold_each_address_to_its_rate(make_node):
    """The same flood of the telnet port through the node's own TCP/IP
    stack, from the kernel in a namespace behind a TUN port."""
    if os.geteuid() != 0:
        pytest.skip("TUN devices and namespaces need root")
    flooder, neighbour = "198.51.100.2", "198.51.100.3"
    # No example password: only loopback would log in.
    net = TunNet(make_node, head_cfg="LOG %s\n" % LOG_LEVEL,
                 files=dict(USERS, **{"PASSWORD.SYS": "Q1ABC sysop1\n"}),
                 iproute="ip route add 198.51.100.0/24 * 1 d\n")
    try:
        a = net.hosts[0]
        for address in (flooder, neighbour):
            a.run("ip", "addr", "add", address + "/32", "dev", a.dev, check=True)
        flood = ConnectFlood(a.ns, a.node_addr, net.telnet, sources=[flooder], rate=400)
        users = [HonestLogins(a.ns, a.node_addr, net.telnet, source, "Q1ABC", "secret1")
                 for source in (neighbour, a.addr)]
        written = flood_with_honest_users(net.node, flood, users, "one address on the own stack",
                                          outrun=True)
        net.node.wait_log(r"\d+ connections from %s refused" % re.escape(flooder), timeout=30)
        assert written < LOG_BOUND, net.node.log_text()[-3000:]
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()
