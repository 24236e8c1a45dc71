"""The own TCP stack's connection table keeps the session pool's rules: a
connection that has sent something is kept or gives way as its session
says (one at a login prompt, or a one-shot service's idle a minute, may
go), and strangers' anonymous connections hold at most half the table.
Holders of a byte each at the echo, finger or telnet port, opened again
at once when the node closes them, keep no telnet user out. The holders
and an honest user live in a namespace behind a TUN port with public
addresses; figures printed (pytest -s)."""

import os
import time

import pytest

from floods import HonestLogins
from login_share_clients import BLOCK, Holders, fresh_sources, rate_of
from test_own_stack_doors import login, own_stack_net

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="TUN devices and namespaces need root")

TWENTY = ["198.51.100.%d" % n for n in range(10, 30)]
# (what, holding addresses, how many each holds, the port, the byte)
HOLDERS = [
    ("20 addresses, a byte to echo", TWENTY, 1, 7, b"x"),
    ("2 addresses x 10, a byte to finger", TWENTY[:2], 10, 79, b"q"),
    ("20 addresses, a byte to telnet", TWENTY, 1, "telnet", b"x"),
    ("250 addresses, a byte to echo", fresh_sources(250), 1, 7, b"x"),
]


def beside_holders(make_node, what, sources, each, port, byte, make_user):
    """MAXTCP 20 (the default), sessions to spare: each holder sends its
    byte and then nothing, and opens again at once whatever the node
    closes; the user (make_user(host, telnet port)) logs in every 2 s from
    5 s on, for 40 s. Asserts that nine logins in ten got in."""
    net = own_stack_net(make_node, [s for s in sources if not s.startswith("198.18.")],
                        "MAXSESSIONS 250\n")
    try:
        a = net.hosts[0]
        a.run("ip", "route", "add", "local", str(BLOCK), "dev", "lo", check=True)
        holders = Holders(a.ns, a.node_addr, net.telnet if port == "telnet" else port, sources,
                          byte, each=each)
        user = make_user(a, net.telnet)
        holders.start()
        time.sleep(5)
        user.start()
        try:
            time.sleep(40)
        finally:
            user.halt.set()
            user.stop()
            holders.stop()
        log = net.node.log_text()
        print("\n  %s: %d opened, %d closed by the node; %d refused as anonymous, %d gave way;"
              " %s" % (what, holders.opened, holders.closed_by_node,
                       log.count("Refused: anonymous sessions"), log.count("Gave way"),
                       user.summary()))
        assert holders.opened >= 20, holders.opened
        assert rate_of([user])[0] >= 0.9, user.summary()
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


@pytest.mark.parametrize("what,sources,each,port,byte", HOLDERS, ids=[h[0] for h in HOLDERS])
def test_holders_of_a_byte_keep_nobody_out_of_the_own_stack(make_node, what, sources, each, port,
                                                            byte):
    beside_holders(make_node, what, sources, each, port, byte, login)


class FirstTimeLogins(HonestLogins):
    """A telnet login with a password every 2 s, each from an address that
    never came before: every one a first-time login."""

    def __init__(self, ns, dest, port, sources):
        super().__init__(ns, dest, port, sources[0], "Q1ABC", "secret1", every=2)
        self.sources = list(sources)

    def next_source(self):
        with self.lock:
            return self.sources.pop(0)


def test_one_byte_churn_pushes_no_first_time_login_out_of_the_own_stack(make_node):
    # Once the holders hold the anonymous half of the table, each newcomer
    # of theirs is refused. None may push out a first-time user at
    # "Callsign:" whose answer is on its way (they did: 14 to 17 of 19
    # such logins got in, in three runs of three).
    sources = fresh_sources(250 + 40)
    beside_holders(make_node, "250 addresses, a byte to echo, first-time logins", sources[:250],
                   1, 7, b"x", lambda a, telnet: FirstTimeLogins(a.ns, a.node_addr, telnet,
                                                                 sources[250:]))
