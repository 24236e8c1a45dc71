"""Holders of the whole pool that are never quite idle: from 40 or 60
addresses, one echo or discard connection each that sends a byte every
45 s and nothing else. Honest telnet users log in meanwhile, one a second;
their figures are printed beside the holders' (pytest -s)."""

import time

import pytest

from floods import LOG_LEVEL, USERS, HonestLogins, add_sources
from login_share_clients import fresh_sources, public_block, rate_of
from qnnode import example_config, free_port
from test_login_share_idle import IDLE_KINDS, IdleHolders

TRICKLE_S = 45


class Tricklers(IdleHolders):
    """IdleHolders that send a byte on every connection they hold each
    TRICKLE_S seconds."""

    def reap(self):
        super().reap()
        now = time.monotonic()
        if now - getattr(self, "last_trickle", now) < TRICKLE_S:
            self.last_trickle = getattr(self, "last_trickle", now)
            return
        self.last_trickle = now
        for s in self.socks:
            try:
                s.send(b"x")
            except OSError:
                pass


@pytest.mark.parametrize("holders", [40, 60])
def test_a_byte_a_minute_does_not_keep_the_pool(node_net, make_node, holders):
    net = node_net
    public_block(net)
    honest = "203.0.113.2"
    add_sources(net, [honest])
    kinds = [k for k in IDLE_KINDS if k[0] in ("ECHOPORT", "DISCARDPORT")]
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT", "ECHOPORT", "DISCARDPORT")}
    node = net.node(make_node, example_config(MAXSESSIONS=40, NUMCONSOLES=0, LOG=LOG_LEVEL,
                                              **ports), files=USERS)
    node.start()
    node.wait_log(r"started ---")
    sources = fresh_sources(holders + 40)
    holding = Tricklers(net.ns["pub"], net.NODE_PUB, ports, sources[:holders], sources[holders:],
                        kinds=kinds)
    holding.start()
    time.sleep(70)
    holding.refill.set()
    assert holding.full.wait(120)
    user = HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], honest, "Q1ABC",
                        "secret1", every=1)
    try:
        user.start()
        time.sleep(60)
    finally:
        user.halt.set()
        user.stop()
        holding.stop()
    print("\n  %d holders sending a byte every %d s: %d held, %d closed by the node; %s"
          % (holders, TRICKLE_S, len(holding.socks), holding.closed_by_node, user.summary()))
    assert holding.opened >= 30, "the holders did not fill the pool"
    assert rate_of([user])[0] >= 0.9, user.summary()
    assert node.stop(timeout=30) == 0
