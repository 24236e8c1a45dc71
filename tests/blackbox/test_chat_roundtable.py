"""The RoundTable channel over NET/ROM: nodes in a ring (three make a
triangle), each hearing its neighbours over AXUDP, with RoundTable links
between their chat servers. The links form no loop (a node known through
one link is not linked again), every user's line reaches each other user
once, keepalive (K) lines stay on their own link, and servers that stop and
start again leave the others agreeing on who is there. Two servers that open
links to each other in the same moment keep one of them."""

import re
import socket
import time

import pytest

from netrom_nodes import FILES, DelayRelay, Sysop, axudp_link, node_config
from qnnode import free_port, free_ports
from telnet_client import TelnetClient

CALLS = ("Q1AAA", "Q1BBB", "Q1CCC", "Q1DDD", "Q1EEE")
ALIASES = ("AAA", "BBB", "CCC", "DDD", "EEE")


# The relays of the running test, closed when it ends.
RELAYS = []


@pytest.fixture(autouse=True)
def close_relays():
    yield
    while RELAYS:
        RELAYS.pop().close()


def ring(make_node, size, delay=None, prefix="+", clock_rate=10, alter=None, extra="",
         port_extra=""):
    """`size` nodes in a ring, each linked over AXUDP to the one before and
    the one after it (three make a triangle, two a pair), with RoundTable
    links to both (or links of another kind: the CHATLINKS prefix); each
    learns its neighbours from their NODES broadcasts. Their clocks are in
    step, as on machines with synchronised clocks, so their minute ticks
    fall in the same second; clock_rate=None runs them at the real pace.
    With a delay, every link runs through a DelayRelay that slows it by
    that many seconds (and alters what it carries by `alter`). `extra`
    goes into each node's configuration, `port_extra` into each port's."""
    pairs = sorted({tuple(sorted((i, (i + 1) % size))) for i in range(size)})
    ports = {pair: free_ports(2, socket.SOCK_DGRAM) for pair in pairs}
    addr = {pair: ("127.0.%d.%d" % (30 + k, pair[0] + 1), "127.0.%d.%d" % (30 + k, pair[1] + 1))
            for k, pair in enumerate(pairs)}
    # Where each end sends: the other end, or its side of the relay.
    remote = {pair: ports[pair][::-1] for pair in pairs}
    if delay:
        for pair in pairs:
            r = DelayRelay(addr[pair][0], ports[pair][0], addr[pair][1], ports[pair][1], delay,
                           alter=alter)
            remote[pair] = (r.port_for_a, r.port_for_b)
            RELAYS.append(r)
    origin = int(time.time())
    nodes = []
    for i in range(size):
        neighbours = sorted({(i - 1) % size, (i + 1) % size})
        links = []
        for n, other in enumerate(neighbours):
            pair = tuple(sorted((i, other)))
            first = pair[0] == i
            local, to = (ports[pair][0], remote[pair][0]) if first else (ports[pair][1],
                                                                           remote[pair][1])
            mine, peer = addr[pair] if first else addr[pair][::-1]
            links.append(axudp_link(n + 1, local, to, extra=port_extra, mine=mine, peer=peer))
        chat = free_port()
        telnet, http = free_ports(2)
        others = ",".join(prefix + CALLS[k] for k in neighbours)
        # LOGINTIME: the sysop's login takes its real time on a busy
        # machine, whatever the clock's rate.
        lines = "CHATPORT %d\nCHATLINKS %s\nCHATLOG 256\nLOGINTIME 3600\n%s" % (chat, others, extra)
        node = make_node(node_config(CALLS[i], ALIASES[i], telnet, http, links, lines), files=FILES,
                         clock_rate=clock_rate, clock_origin=origin if clock_rate else None)
        node.chat, node.telnet, node.index, node.neighbours = chat, telnet, i, neighbours
        start_node(node)
        nodes.append(node)
    for node in nodes:
        learn_neighbours(node, nodes)
    return nodes


def start_node(node):
    """Starts (or starts again) a ring node, with a sysop at its prompt."""
    node.start(wait_for=None)
    node.wait_listening(node.telnet)
    node.sysop = Sysop(node.telnet, CALLS[node.index], ALIASES[node.index])
    # Something to broadcast: a NODES frame without entries is not sent.
    assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (CALLS[node.index], ALIASES[node.index],
                                                         CALLS[node.index])) == "Ok\r"


def learn_neighbours(node, nodes):
    """Broadcasts from the node's neighbours until it lists both, and from
    the node until they list it."""
    for k in node.neighbours:
        for listener, speaker in ((node, nodes[k]), (nodes[k], node)):
            deadline = time.monotonic() + 30
            while not re.search(r"%s:%s " % (ALIASES[speaker.index], CALLS[speaker.index]),
                                listener.sysop.cmd("n *")):
                assert time.monotonic() < deadline
                for port in (1, 2):
                    speaker.sysop.cmd("bcast %d" % port)
                time.sleep(0.3)


def triangle(make_node):
    return ring(make_node, 3)


def rt_user(node, call, name):
    u = TelnetClient(node.chat)
    u.expect(rb"Please login")
    u.line("/U %s %s" % (call, name))
    u.expect(rb"\(End of list\)\r\n")
    u.line("/J 101")
    u.expect(rb"Welcome to the RoundTable channel\r\n")
    return u


def test_roundtable_triangle(make_node):
    a, b, c = triangle(make_node)
    ann = rt_user(a, "Q2ANN", "ann")
    # A links to B and C; each of them learns the other through A.
    for node, other in ((b, "Q1CCC CCC"), (c, "Q1BBB BBB")):
        node.wait_log(r"<Q1AAA +\*RTL", timeout=60)
        node.wait_log(r"<Q1AAA +NQ1AAA %s" % other, timeout=60)
    bob = rt_user(b, "Q2BOB", "bob")
    cat = rt_user(c, "Q2CAT", "cat")
    users = (ann, bob, cat)
    for u in users:
        deadline = time.monotonic() + 30
        while True:
            u.line("/U")
            m = u.expect(rb"(\d+) station\(s\) connected:\r\n", timeout=30)
            if m.endswith(b"3 station(s) connected:\r\n"):
                break
            assert time.monotonic() < deadline
            time.sleep(0.5)
        lines_after = u.expect(rb"(?:[^\r]*Idle for \d+ seconds\r\n){3}")
        assert b"Q2ANN" in lines_after and b"Q2BOB" in lines_after and b"Q2CAT" in lines_after
    for i, speaker in enumerate(users):
        speaker.line("roundtable line %d" % i)
        for k, listener in enumerate(users):
            if k != i:
                listener.expect(rb"roundtable line %d\r\n" % i, timeout=30)
    time.sleep(2)
    for k, listener in enumerate(users):
        for i in range(3):
            assert len(re.findall(rb"roundtable line %d\r\n" % i, listener.buf)) == 0, listener.buf
    # B and C are linked through A only: neither opened a link of its own.
    for u in (bob, cat):
        u.line("/LI")
        links = u.expect(rb"\(End of list\)\r\n")
        assert links.count(b" L4 ") == 1, links
    # Keepalives: C hears A's, never B's (which A does not pass on).
    c.wait_log(r"<Q1AAA +KQ1AAA Q1CCC QNChat", timeout=60)
    b.wait_log(r"<Q1AAA +KQ1AAA Q1BBB QNChat", timeout=60)
    time.sleep(1)
    assert not re.search(r"<Q1AAA +KQ1BBB", c.log_text())


def join_at_once(nodes, calls):
    """A user of each call logged in at each node, then all of them joining
    the RoundTable in one moment; the users."""
    users = []
    for node, call in zip(nodes, calls):
        u = TelnetClient(node.chat)
        u.expect(rb"Please login")
        u.line("/U %s %s" % (call, call[2:].lower()))
        u.expect(rb"\(End of list\)\r\n")
        users.append(u)
    for u in users:
        u.line("/J 101")
    for u in users:
        u.expect(rb"Welcome to the RoundTable channel\r\n")
    return users


def wait_stations(user, count, timeout):
    """Asks /U until the RoundTable lists `count` stations; false when it
    does not within the timeout."""
    deadline = time.monotonic() + timeout
    want = b"%d station(s) connected:\r\n" % count
    while time.monotonic() < deadline:
        user.line("/U")
        if user.expect(rb"(\d+) station\(s\) connected:\r\n", timeout=30).endswith(want):
            return True
        time.sleep(0.5)
    return False


def test_roundtable_triangle_started_at_once(make_node):
    """All three servers open their RoundTable links in the same moment,
    so links cross and some are refused or dropped as loops. Whatever the
    order, every server comes to know the other two and every user's line
    reaches both others: a link that drops clears only what was learnt
    through it, and a path still held elsewhere is announced again."""
    for start in range(6):
        nodes = triangle(make_node)
        users = join_at_once(nodes, ("Q2ANN", "Q2BOB", "Q2CAT"))
        # Links are opened again once a minute (six seconds at rate 10).
        for u in users:
            assert wait_stations(u, 3, 90), (start, u.buf[-600:])
        for i, speaker in enumerate(users):
            speaker.line("at once %d line %d" % (start, i))
            for k, listener in enumerate(users):
                if k != i:
                    listener.expect(rb"at once %d line %d\r\n" % (start, i), timeout=30)
        for node in nodes:
            node.kill()


def links_listed(user):
    """How many link sessions (over NET/ROM) the user's /LI lists."""
    user.line("/LI")
    return user.expect(rb"\(End of list\)\r\n").count(b" L4 ")


def test_roundtable_pair_opening_at_once_keeps_one_link(make_node):
    """Two servers whose users join the RoundTable in the same moment open
    their links to each other at once, over a path slow enough that the
    two handshakes cross, and their clocks are in step, so retries on the
    minute would cross again. Exactly one of the two links stays, and it
    stays."""
    a, b = ring(make_node, 2, delay=0.25)
    users = join_at_once((a, b), ("Q2ANN", "Q2BOB"))
    # B started seconds after A, yet both log the joins, typed in one
    # moment, at the same second (give or take the one the log stamps).
    stamps = []
    for node in (a, b):
        h, m, s = node.wait_log(r"(?m)^(\d\d)(\d\d)(\d\d) .*<Q2\w+ +/J 101").groups()
        stamps.append(int(h) * 3600 + int(m) * 60 + int(s))
    assert abs(stamps[0] - stamps[1]) % 86400 in (0, 1, 86399), stamps
    for u in users:
        wait_listing(u, ("Q2ANN", "Q2BOB"), timeout=90)
    ring_agrees(dict(zip(("Q2ANN", "Q2BOB"), users)), "joined")
    # Four more minute ticks (six seconds each at rate 10): neither server
    # drops or refuses a link again, and one link joins them.
    dropped = r"Dropped outgoing link|Refused incoming RTL"
    before = [len(re.findall(dropped, n.log_text())) for n in (a, b)]
    time.sleep(25)
    assert [len(re.findall(dropped, n.log_text())) for n in (a, b)] == before
    ring_agrees(dict(zip(("Q2ANN", "Q2BOB"), users)), "still")
    assert [links_listed(u) for u in users] == [1, 1]


def wait_listing(user, calls, timeout=60):
    """Asks /U until the RoundTable lists exactly these users."""
    deadline = time.monotonic() + timeout
    want = sorted(c.encode() for c in calls)
    while True:
        user.line("/U")
        head = user.expect(rb"(\d+) station\(s\) connected:\r\n", timeout=30)
        count = int(re.search(rb"(\d+) station", head[-40:]).group(1))
        rows = user.expect(rb"(?:[^\r]*Idle for \d+ seconds\r\n){%d}" % count) if count else b""
        listed = sorted(re.findall(rb"^(Q\w+) +at ", rows, re.M))
        if listed == want:
            return
        assert time.monotonic() < deadline, (want, rows)
        time.sleep(0.5)


def ring_agrees(users, tag):
    """Every user lists every user, and each one's line reaches all others."""
    for u in users.values():
        wait_listing(u, users.keys())
    for call, speaker in users.items():
        speaker.line("%s from %s" % (tag, call))
        for other, listener in users.items():
            if other != call:
                listener.expect(rb"%s from %s\r\n" % (tag.encode(), call.encode()), timeout=30)
