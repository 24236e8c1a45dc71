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


@pytest.mark.parametrize("what,sources,each,port,byte", HOLDERS, ids=[h[0] for h in HOLDERS])
def test_holders_of_a_byte_keep_nobody_out_of_the_own_stack(make_node, what, sources, each, port,
                                                            byte):
    # MAXTCP 20 (the default), sessions to spare: each holder sends its byte
    # and then nothing; a telnet user logs in every 2 s from 5 s on.
    net = own_stack_net(make_node, [s for s in sources if not s.startswith("198.18.")],
                        "MAXSESSIONS 250\n")
    try:
        a = net.hosts[0]
        a.run("ip", "route", "add", "local", str(BLOCK), "dev", "lo", check=True)
        holders = Holders(a.ns, a.node_addr, net.telnet if port == "telnet" else port, sources,
                          byte, each=each)
        user = login(a, net.telnet)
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
