"""The node's own TCP/IP stack under the floods its host-stack listeners
already stand: silent connections that would hold every record of its
connection table, squatters that reopen what the node closes, and one
/24 opening connections as fast as it can. The attackers and an honest
user live in a namespace behind a TUN port with public addresses; the
honest user's figures are printed beside the attacker's (pytest -s shows
them). What is asserted is what the node could not give before: the
honest user gets in while the attack holds, and the flood's refusals
are logged."""

import os
import socket
import threading
import time

import pytest

from floods import (LOG_BOUND, LOG_LEVEL, USERS, ConnectFlood, ForgedSyns, HonestLogins,
                    flood_with_honest_users)
from login_share_clients import BLOCK, SlowLogins, fresh_sources, rate_of, run_beside
from test_login_squatters import Squatters, hold_with_honest_users, one_try
from qnnode import join_netns
from tunnet import TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="TUN devices and namespaces need root")

HONEST = "203.0.113.2"


def own_stack_net(make_node, sources, cfg=""):
    """A node whose TUN host owns the attackers' addresses and the honest
    one's, all public, reached through the node's own stack."""
    net = TunNet(make_node, head_cfg="LOG %s\n%s" % (LOG_LEVEL, cfg),
                 # No example password: only loopback would log in.
                 files=dict(USERS, **{"PASSWORD.SYS": "Q1ABC sysop1\n"}),
                 iproute="ip route add 198.51.100.0/24 * 1 d\nip route add 203.0.113.0/24 * 1 d\n"
                         "ip route add %s * 1 d\n" % BLOCK)
    try:
        a = net.hosts[0]
        for address in sorted(set(sources)) + [HONEST]:
            a.run("ip", "addr", "add", address + "/32", "dev", a.dev, check=True)
    except BaseException:
        net.close()
        raise
    return net


def browser(ns, dest, port, source, n=6, timeout=10):
    """A browser's n connections opened at once from source, a request on
    each as soon as it is made: what became of each ("HTTP/1." for an
    answer, else the error)."""
    join_netns(ns)
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.bind((source, 0))
        socks.append(s)
        try:
            s.connect((dest, port))
        except OSError as e:
            s.close()
            socks[-1] = repr(e)
    return [s if isinstance(s, str) else ask_page(s) for s in socks]


def ask_page(s):
    """A request on connected socket s, which is then closed: "HTTP/1." for
    an answer, else the error."""
    try:
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        return s.recv(16)[:7].decode("latin-1")
    except OSError as e:
        return repr(e)
    finally:
        s.close()


def login(a, port):
    return HonestLogins(a.ns, a.node_addr, port, HONEST, "Q1ABC", "secret1", every=2)


# (what, squatting addresses, how many each holds, the port they hold)
SILENT = [
    ("20 addresses at the telnet port", ["198.51.100.%d" % n for n in range(10, 30)], 1, "telnet"),
    ("20 addresses at the web port", ["198.51.100.%d" % n for n in range(10, 30)], 1, "http"),
    ("one address at the echo port", ["198.51.100.10"], 20, "echo"),
]


@pytest.mark.parametrize("what,sources,each,port", SILENT, ids=[s[0] for s in SILENT])
def test_silent_connections_do_not_fill_the_own_stacks_table(make_node, what, sources, each, port):
    # MAXTCP 20 (the default), sessions to spare: the squatters hold the
    # whole connection table with connections that never send a byte, and
    # open again at once whatever the node closes or resets.
    net = own_stack_net(make_node, sources, "MAXSESSIONS 250\n")
    try:
        a = net.hosts[0]
        ports = {"telnet": net.telnet, "http": net.http, "echo": 7}
        squatters = Squatters(a.ns, a.node_addr, [ports[port]], sources, each=each)
        user = login(a, net.telnet)
        pages = []

        def pages_meanwhile():
            time.sleep(8)
            pages.extend(browser(a.ns, a.node_addr, net.http, HONEST))

        t = threading.Thread(target=pages_meanwhile, daemon=True)
        t.start()
        last = hold_with_honest_users(squatters, [user], "%s of the own stack" % what)
        t.join(30)
        print("  a browser's 6 connections meanwhile: %s" % pages)
        assert squatters.opened >= 20, squatters.opened
        done = [r for r in user.results if r is not None]
        assert len(done) * 4 >= len(user.results) * 3 and last[0] is not None, user.summary()
        assert pages == ["HTTP/1."] * 6, pages
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


def test_churn_from_fresh_addresses_leaves_a_regulars_slow_logins_alone(make_node):
    # MAXTCP 20 (the default): silent telnet connections, each from an
    # address of its own in a /24 of its own, three a second, held until
    # the node resets them; the table turns over within a few seconds. Two
    # slow users at one address, a regular of the node, answer "Callsign:"
    # after 10-15 s meanwhile. Their address holds two connections, every
    # attacker's one.
    rate = 3
    net = own_stack_net(make_node, [], "MAXSESSIONS 250\n")
    try:
        a = net.hosts[0]
        a.run("ip", "route", "add", "local", str(BLOCK), "dev", "lo", check=True)
        assert one_try(login(a, net.telnet)) is not None, "the regular's first login"
        squatters = Squatters(a.ns, a.node_addr, [net.telnet], fresh_sources(rate * 130),
                              rate=rate)
        users = [SlowLogins(a.ns, a.node_addr, net.telnet, HONEST, "Q1ABC", "secret1",
                            timeout=40, seed=n, think=(10, 15)) for n in range(2)]
        run_beside(squatters, users)
        done, text = rate_of(users)
        print("  slow logins of the two users at one address: %s" % text)
        assert done >= 0.9, text
        assert squatters.opened > rate * 60, squatters.opened
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


def test_squatters_reopening_what_the_node_closes_leave_the_own_stack_room(make_node):
    # MAXTCP 250, MAXSESSIONS 20: four addresses hold three silent logins
    # each and open again at once what the share closes; every closed one
    # would wait out TIME-WAIT in the table.
    sources = ["198.51.100.%d" % n for n in range(10, 14)]
    net = own_stack_net(make_node, sources, "MAXTCP 250\n")
    try:
        a = net.hosts[0]
        squatters = Squatters(a.ns, a.node_addr, [net.telnet], sources, each=3)
        user = login(a, net.telnet)
        last = hold_with_honest_users(squatters, [user], "four reopening squatters on the own stack",
                                      seconds=30)
        assert squatters.closed_by_node > 250, squatters.closed_by_node
        done = [r for r in user.results if r is not None]
        assert len(done) * 10 >= len(user.results) * 9 and last[0] is not None, user.summary()
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


def test_a_flood_from_one_24_is_held_to_the_busy_pace_on_the_own_stack(make_node):
    # 20 addresses of one /24 open and reset connections as fast as eight
    # threads can; an honest address of another /24 logs in meanwhile.
    flooders = ["198.51.100.%d" % n for n in range(10, 30)]
    net = own_stack_net(make_node, flooders)
    try:
        a = net.hosts[0]
        flood = ConnectFlood(a.ns, a.node_addr, net.telnet, sources=flooders)
        user = HonestLogins(a.ns, a.node_addr, net.telnet, HONEST, "Q1ABC", "secret1")
        written = flood_with_honest_users(net.node, flood, [user], "20 addresses of one /24 on the "
                                          "own stack")
        # The flood's refusals are reported as the host stack's are.
        net.node.wait_log(r"\d+ connections from 198\.51\.100\.[\d/]+ refused", timeout=30)
        assert written < LOG_BOUND, net.node.log_text()[-3000:]
        done = [r for r in user.results if r is not None]
        assert len(done) * 10 >= len(user.results) * 9, user.summary()
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


def pages(ns, dest, port, bursts, n, every):
    """Bursts of n connections at once from HONEST, each asking a page,
    `every` seconds apart, each burst in a thread of its own: what became
    of each connection (browser())."""
    got, lock, threads = [], threading.Lock(), []

    def one():
        answers = browser(ns, dest, port, HONEST, n=n)
        with lock:
            got.extend(answers)

    for _ in range(bursts):
        threads.append(threading.Thread(target=one, daemon=True))
        threads[-1].start()
        time.sleep(every)
    for t in threads:
        t.join(30)
    return got


# (what, forged SYNs a second, the honest client's bursts: how many, of
# how many connections, how many seconds apart)
FORGED = [
    ("one forged SYN every 1.2 s beside a browser", 1 / 1.2, (7, 12, 3.0)),
    ("300 forged SYNs a second beside an address at 3 connections a second", 300, (39, 1, 1 / 3)),
]


@pytest.mark.parametrize("what,rate,honest", FORGED, ids=[f[0] for f in FORGED])
def test_forged_syns_do_not_set_the_pace_for_clients_that_complete_their_handshakes(
        make_node, what, rate, honest):
    # SYNs from addresses nobody answers for (the TUN host owns none of
    # them), public, so that they go through the SYN cache and age out
    # there; an honest client at the web port meanwhile, each of its
    # connections asking a page. Sessions to spare.
    net = own_stack_net(make_node, [], "MAXSESSIONS 250\n")
    try:
        a = net.hosts[0]
        forged = ForgedSyns(a.ns, a.node_addr, net.http,
                            ["198.51.100.%d" % n for n in range(10, 250)], rate)
        forged.start()
        # A slow trickle first fills the cache as far as it goes (its
        # slots live ten seconds).
        time.sleep(12 if rate < 10 else 3)
        try:
            got = pages(a.ns, a.node_addr, net.http, *honest)
        finally:
            forged.stop()
        answered = got.count("HTTP/1.")
        print("\n  %s: %d forged SYNs; %d of %d pages; the others: %s"
              % (what, forged.sent, answered, len(got),
                 sorted(set(g for g in got if g != "HTTP/1."))))
        assert forged.sent >= rate * 10, forged.sent
        assert answered >= 0.95 * len(got), got
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()
