"""A full pool is a full share: when logins and strangers' silent
connections take the whole pool, a newcomer makes a stranger's silent
connection give way as when the share is full, be it a telnet user from a
regular's address or from a first-time one, or a web terminal opened for
a user who logged in on the web. From public addresses in a network
namespace; figures printed (pytest -s)."""

import base64
import socket
import threading
import time

from floods import LOG_LEVEL, HonestLogins, add_sources
from login_share_clients import (Holders, closed_by_node, fresh_sources, public_block, rate_of,
                                 run_beside)
from qnnode import example_config, free_port, join_netns
from telnet_client import TelnetClient
from test_login_squatters import Squatters

READERS = {"USERPASS.SYS": "Q1ABC secret1\nQ1ABD secret2\nQ1ABE secret3\n",
           "PASSWORD.SYS": "Q1SYS sysop1\n"}


class FirstTimeLogins(HonestLogins):
    """HonestLogins each from an address never used before."""

    def __init__(self, *args, sources, **kwargs):
        super().__init__(*args, **kwargs)
        self.sources, self.lock_sources = iter(sources), threading.Lock()

    def next_source(self):
        with self.lock_sources:
            return next(self.sources)


def full_node(net, make_node, maxsessions, *services):
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + services}
    node = net.node(make_node, example_config(MAXSESSIONS=maxsessions, NUMCONSOLES=0,
                                              LOG=LOG_LEVEL, **ports), files=READERS)
    node.start()
    node.wait_log(r"started ---")
    return node, ports


def reader(net, port, source, call, password):
    """A telnet user from source logged in with a password, who then reads
    in silence: the connection."""
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = net.connect("pub", port, timeout=30, source=source), b"", False
    c.login(call, password, until=rb"Type \? for (the )?list of commands")
    return c.sock


def test_logins_and_silent_strangers_filling_the_pool_make_room(node_net, make_node):
    # MAXSESSIONS 20: eleven users logged in with passwords stay, silent;
    # nine telnet connections from other /24s take the rest, each opened
    # again at once when the node closes it. A user logs in every 2 s from
    # a regular's address (one of the eleven's), another each time from an
    # address never seen before.
    net = node_net
    public_block(net)
    readers = ["203.0.113.%d" % n for n in range(10, 21)]
    add_sources(net, readers)
    node, ports = full_node(net, make_node, 20)
    telnet = ports["TELNETPORT"]
    held = [reader(net, telnet, source, *(("Q1ABD", "secret2") if n % 2 else ("Q1ABE", "secret3")))
            for n, source in enumerate(readers)]
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [telnet],
                          ["198.18.%d.9" % (200 + n) for n in range(9)], each=1)
    users = [HonestLogins(net.ns["pub"], net.NODE_PUB, telnet, readers[0], "Q1ABC", "secret1",
                          every=2),
             FirstTimeLogins(net.ns["pub"], net.NODE_PUB, telnet, "first-time", "Q1ABC", "secret1",
                             every=2, sources=fresh_sources(100))]
    run_beside(squatters, users, seconds=40, lead=5)
    assert not any(closed_by_node(s, 0.2) for s in held), "a logged-in reader was closed"
    for u in users:
        assert rate_of([u])[0] >= 0.9, u.summary()
    assert squatters.closed_by_node > 10, "the silent connections never had to give way"
    assert node.stop(timeout=30) == 0


def web_terminal(ns, dest, port, source, call, password):
    """The web terminal's page for a user who logs in on the web, from
    source: the page."""
    join_netns(ns)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(20)
    s.bind((source, 0))
    s.connect((dest, port))
    token = base64.b64encode(("%s:%s" % (call, password)).encode()).decode()
    s.sendall(("GET /terminal HTTP/1.1\r\nHost: node\r\nAuthorization: Basic %s\r\n"
               "Connection: close\r\n\r\n" % token).encode())
    page = b""
    try:
        while True:
            data = s.recv(65536)
            if not data:
                break
            page += data
    except OSError:
        pass
    s.close()
    return page


def test_a_web_terminal_gets_a_place_while_strangers_hold_the_pool(node_net, make_node):
    # MAXSESSIONS 8: four echo connections from other /24s that sent a byte
    # and then nothing, and twenty silent telnet connections from other
    # /24s, each opened again at once when the node closes it. A sysop who
    # logs in on the web from a public address opens the web terminal, from
    # three addresses in turn.
    net = node_net
    public_block(net)
    sysop = ["203.0.113.%d" % n for n in range(30, 33)]
    add_sources(net, sysop)
    node, ports = full_node(net, make_node, 8, "ECHOPORT")
    idle = Holders(net.ns["pub"], net.NODE_PUB, ports["ECHOPORT"],
                   ["198.18.%d.7" % (100 + n) for n in range(4)], b"x")
    idle.start()
    time.sleep(2)
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [ports["TELNETPORT"]],
                          ["198.18.%d.9" % (200 + n) for n in range(20)], each=1)
    squatters.start()
    time.sleep(5)
    pages = []
    try:
        for source in sysop:
            box = []
            t = threading.Thread(target=lambda: box.append(web_terminal(
                net.ns["pub"], net.NODE_PUB, ports["HTTPPORT"], source, "Q1SYS", "sysop1")))
            t.start()
            t.join(30)
            pages.append(box[0] if box else b"")
            time.sleep(1)
    finally:
        squatters.stop()
        idle.stop()
    got = sum(b"var sess = " in p for p in pages)
    print("\n  web terminal %d of %d; squatters %d opened, %d closed by the node; echo holders %d "
          "closed" % (got, len(pages), squatters.opened, squatters.closed_by_node,
                      idle.closed_by_node))
    for p in pages:
        assert b"var sess = " in p, p[-500:]
    assert idle.opened == 4 and squatters.opened >= 4
    assert node.stop(timeout=30) == 0
