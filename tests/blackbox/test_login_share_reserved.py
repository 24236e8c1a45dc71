"""Logins keep their half of the pool by reservation: a few addresses that
hold anonymous sessions up to their share of the pool and keep them busy
(an MQTT CONNECT without a password, then a PINGREQ on each every second)
keep no telnet user out. From public addresses in a network namespace;
figures printed (pytest -s)."""

import pytest

from floods import HonestLogins, add_sources
from login_share_clients import Holders, public_block, rate_of, run_beside, share_node
from test_login_share_idle_state import mqtt_connect

PINGREQ = b"\xc0\x00"


@pytest.mark.parametrize("maxsessions,addresses", [(20, 3), (250, 5)])
def test_busy_anonymous_sessions_keep_no_login_out(node_net, make_node, maxsessions, addresses):
    # Each address opens anonymous MQTT CONNECTs up to what one source may
    # hold (a quarter of the pool, at least 8) and sends a PINGREQ on each
    # every second, opening again at once what the node closes; an honest
    # telnet user logs in every 3 s for a minute.
    net = node_net
    public_block(net)
    honest = "203.0.113.2"
    add_sources(net, [honest])
    node, ports = share_node(net, make_node, maxsessions, "MQTTPORT")
    cap = max(8, maxsessions // 4)
    attacker = Holders(net.ns["pub"], net.NODE_PUB, ports["MQTTPORT"],
                       ["198.18.%d.1" % (n + 1) for n in range(addresses)],
                       lambda n: mqtt_connect(b"busy%d" % n), again=PINGREQ, every=1, each=cap)
    user = HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], honest, "Q1ABC",
                        "secret1", every=3)
    run_beside(attacker, [user], seconds=60, lead=10)
    log = node.log_text()
    refused = log.count("Refused: anonymous sessions")
    print("  %d anonymous newcomers refused" % refused)
    # Each refusal is a session closed: its line is summed up with those
    # that open and close an address's sessions, some 30 a minute, so a
    # holder refused again and again costs a few lines, not one a refusal.
    # The run spans two minutes' windows at most.
    for n in range(addresses):
        source = "198.18.%d.1:" % (n + 1)
        written = [line for line in log.splitlines()
                   if source in line and "Refused:" in line and "... repeated" not in line]
        assert len(written) <= 2 * 30, (source, len(written), written[:3])
    assert attacker.opened >= maxsessions // 2, attacker.opened
    assert rate_of([user])[0] >= 0.9, user.summary()
    assert node.stop(timeout=30) == 0
