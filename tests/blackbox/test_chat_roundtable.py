"""The RoundTable channel over NET/ROM: three nodes that each hear the other
two over AXUDP, with RoundTable links between their chat servers. The links
form no loop (a node known through one link is not linked again), every
user's line reaches each other user once, and keepalive (K) lines stay on
their own link."""

import re
import socket
import time

from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_port, free_ports
from telnet_client import TelnetClient

CALLS = ("Q1AAA", "Q1BBB", "Q1CCC")
ALIASES = ("AAA", "BBB", "CCC")


def triangle(make_node):
    """Nodes A, B and C, each linked to both others; each learns the
    others from their NODES broadcasts."""
    ports = {pair: free_ports(2, socket.SOCK_DGRAM) for pair in ("ab", "ac", "bc")}
    addr = {"ab": ("127.0.3.1", "127.0.3.2"), "ac": ("127.0.4.1", "127.0.4.3"),
            "bc": ("127.0.5.2", "127.0.5.3")}
    nodes = []
    for i, me in enumerate("abc"):
        links = []
        for n, other in enumerate(o for o in "abc" if o != me):
            pair = "".join(sorted(me + other))
            first = pair[0] == me
            local, remote = ports[pair] if first else ports[pair][::-1]
            mine, peer = addr[pair] if first else addr[pair][::-1]
            links.append(axudp_link(n + 1, local, remote, mine=mine, peer=peer))
        chat = free_port()
        telnet, http = free_ports(2)
        others = ",".join("+" + CALLS[k] for k in range(3) if k != i)
        # LOGINTIME: the sysop's login takes its real time on a busy
        # machine, whatever the clock's rate.
        extra = "CHATPORT %d\nCHATLINKS %s\nCHATLOG 256\nLOGINTIME 3600\n" % (chat, others)
        node = make_node(node_config(CALLS[i], ALIASES[i], telnet, http, links, extra), files=FILES,
                         clock_rate=10)
        node.start()
        node.wait_listening(telnet)
        node.chat = chat
        node.sysop = Sysop(telnet, CALLS[i], ALIASES[i])
        # Something to broadcast: a NODES frame without entries is not sent.
        assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (CALLS[i], ALIASES[i], CALLS[i])) == "Ok\r"
        nodes.append(node)
    for node in nodes:
        for other, alias in zip(nodes, ALIASES):
            if other is node:
                continue
            deadline = time.monotonic() + 30
            while not re.search(r"%s:%s " % (alias, other.sysop.prompt.split(":")[0].strip()),
                                node.sysop.cmd("n *")):
                assert time.monotonic() < deadline
                for port in (1, 2):
                    other.sysop.cmd("bcast %d" % port)
                time.sleep(0.3)
    return nodes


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
        users = []
        for node, call in zip(nodes, ("Q2ANN", "Q2BOB", "Q2CAT")):
            u = TelnetClient(node.chat)
            u.expect(rb"Please login")
            u.line("/U %s %s" % (call, call[2:].lower()))
            u.expect(rb"\(End of list\)\r\n")
            users.append(u)
        for u in users:
            u.line("/J 101")
        for u in users:
            u.expect(rb"Welcome to the RoundTable channel\r\n")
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
