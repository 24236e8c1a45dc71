"""NET/ROM layer 3 between real nodes: two and three instances joined by
AXUDP on loopback learn each other from NODES broadcasts and route through
each other; scripted AXUDP stations send tables of layer 3 frames and polls;
tshark decodes what the node captured."""

import calendar
import re
import socket
import time

import pytest

from netrom_nodes import (FILES, TSHARK, AxudpPeer, Sysop, axudp_link, chain_of_three, decode_nodes, l3_frame, l4_info, netrom_fields,
                          node_config, nodes_frame, nodes_names)
from qnnode import free_ports

NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))


def start(make_node, call, alias, links, rate=None, extra=""):
    telnet, http = free_ports(2)
    # The sysop's login must not run out of node time on a busy machine: at
    # rate 60 the default minute to log in is one real second.
    extra = "LOGINTIME 3600\n" + extra
    node = make_node(node_config(call, alias, telnet, http, links, extra), files=FILES,
                     clock_rate=rate, clock_start=NOON)
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, call, alias)
    return node


def wait_cmd(node, line, pattern, timeout=30.0):
    """Runs the command until its output matches the regex; the output."""
    deadline = time.monotonic() + timeout
    while True:
        out = node.sysop.cmd(line)
        if re.search(pattern, out):
            return out
        if time.monotonic() > deadline:
            raise AssertionError("no %r in the output of %r:\n%s" % (pattern, line, out))
        time.sleep(0.2)


def log_seconds(stamp):
    """Seconds since noon of a log line's hhmmss."""
    h, m, s = int(stamp[:2]), int(stamp[2:4]), int(stamp[4:6])
    return (h - 12) * 3600 + m * 60 + s


def test_two_nodes_learn_each_other_and_a_poll_brings_a_broadcast(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    # A slow clock: B's start on a busy machine must not use up A's first
    # cycle before B's poll arrives.
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], rate=3)
    assert a.sysop.cmd("n add Q1AAA-7:AAACHT Q1AAA 0 150") == "Ok\r"
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], rate=3)
    assert b.sysop.cmd("n add Q1BBB-7:BBBCHT Q1BBB 0 150") == "Ok\r"
    # B's start-up poll makes A broadcast within 540 ticks (29.7 s), before
    # A's scheduler could (its first cycle ends at uptime 71 s).
    poll = a.wait_log(r"(\d{6}) 6 NRL3: NP 1 < Q1BBB", timeout=40)
    bcast = a.wait_log(r"(\d{6}) 6 NRL3: NB > 1", timeout=40)
    gap = log_seconds(bcast.group(1)) - log_seconds(poll.group(1))
    assert 0 <= gap <= 30, (poll.group(0), bcast.group(0))
    assert log_seconds(bcast.group(1)) < 71
    assert "Ok" in b.sysop.cmd("bcast 1")
    wait_cmd(b, "n *", r"AAA:Q1AAA ")
    out = wait_cmd(a, "n *", r"BBB:Q1BBB ")
    assert "BBBCHT:Q1BBB-7" in out
    # The neighbour is a route on the port; its nodes are not advertised on
    # until a trip time is known for it.
    assert re.search(r"   1 Q1BBB     200   2  N ", a.sysop.cmd("r"))
    assert "BBB:Q1BBB" not in a.sysop.cmd("n")  # plain N: only open routes
    if TSHARK:
        a.stop()
        names = nodes_names(a)
        assert "AAA" in names and "BBB" in names, names  # sent and heard


def test_third_node_appears_via_the_middle_one_and_packets_are_relayed(make_node):
    a, b, c = chain_of_three(lambda *args, **kw: start(make_node, *args, **kw))
    for node, call in ((a, "Q1AAA"), (b, "Q1BBB"), (c, "Q1CCC")):
        assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (call, call[2:], call)) == "Ok\r"
    assert "Ok" in c.sysop.cmd("bcast 1")
    wait_cmd(b, "n *", r"CCC:Q1CCC ")
    assert "Ok" in b.sysop.cmd("bcast 1")
    out = wait_cmd(a, "n * +", r"CCC:Q1CCC +\d+ +\d+ +1  Q1BBB ")
    assert re.search(r"CCCCHT:Q1CCC-7 +\d+ +\d+ +1  Q1BBB ", out), out
    # A record-route request from A to C travels A -> B -> C over AX.25
    # links the routers open themselves.
    assert a.sysop.cmd("nrr ccc") == "Request sent\r"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and "Q1AAA" not in c.sysop.cmd("n *"):
        time.sleep(0.2)
    assert re.search(r"AAA:Q1AAA|:Q1AAA ", c.sysop.cmd("n *")), "C never heard A's packet"
    if TSHARK:
        b.stop()
        rows = netrom_fields(b)
        assert ("Q1AAA", "Q1AAA", "Q1CCC", 25, 0) in rows, rows  # routed by A, received at B
        assert ("Q1BBB", "Q1AAA", "Q1CCC", 24, 0) in rows, rows  # relayed by B with TTL - 1


def test_two_bare_nodes_learn_each_other_within_one_broadcast_interval(make_node):
    # Neither node has an entry to advertise, so every broadcast is the
    # empty 7-byte frame; it alone must make its sender known. At rate 60
    # the default interval of 60 minutes is a minute of real time.
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], rate=60)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], rate=60)
    wait_cmd(a, "n *", r"BBB:Q1BBB ", timeout=60)
    wait_cmd(b, "n *", r"AAA:Q1AAA ", timeout=60)
    # ">": supervision has opened the link to it.
    assert re.search(r"[> ]  1 Q1AAA     200 ", b.sysop.cmd("r"))


@pytest.fixture
def scripted(make_node):
    """Node A (Q1AAA) with port 1 to the scripted station Q2PER and port 2
    (QUALITY 0) to Q2ZRO."""
    na, pa, nz, pz = free_ports(4, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, na, pa, mine="127.0.3.1", peer="127.0.3.2"),
                                          axudp_link(2, nz, pz, "\tQUALITY 0\n", "127.0.4.1", "127.0.4.2")],
              rate=10)
    peer = AxudpPeer("Q2PER", "Q1AAA", na, pa, "127.0.3.2", "127.0.3.1")
    zero = AxudpPeer("Q2ZRO", "Q1AAA", nz, pz, "127.0.4.2", "127.0.4.1")
    yield a, peer, zero
    peer.close()
    zero.close()


def test_relay_table_from_a_scripted_station(scripted):
    a, peer, zero = scripted
    peer.ui_frame("NODES", nodes_frame("PER", [("Q5DST", "DST", "Q2OTH", 200)]))
    wait_cmd(a, "n *", r"DST:Q5DST ")
    peer.connect()
    zero.connect()
    table = [
        # (frame, relayed TTL or None)
        (l3_frame("Q6ORG", "Q5DST", 2, l4_info(1, 1, b"ttl2")), 1),
        (l3_frame("Q6ORG", "Q5DST", 1, l4_info(1, 1, b"ttl1")), None),
        (l3_frame("Q6ORG", "Q5DST", 0, l4_info(1, 1, b"ttl0")), None),
        (l3_frame("Q1AAA", "Q1AAA", 5, l4_info(1, 1, b"loop")), None),
        (l3_frame("Q6ORG", "KEEPLI-3", 5, l4_info(1, 1, b"kpli")), None),
        (l3_frame("Q6ORG", "Q5DST", 5, b"HELLO text"), 4),
    ]
    for f, _ in table:
        peer.send_l3(f)
        peer.pump(0.3)
    zero.send_l3(l3_frame("Q6ZZZ", "Q5DST", 5, l4_info(1, 1, b"zero")))
    zero.pump(0.3)
    peer.pump(3.0)
    relayed = {bytes(f[15:]): f[14] for f in peer.l3}
    for f, ttl in table:
        if ttl is None:
            assert f[15:] not in relayed, f
        else:
            assert relayed.get(f[15:]) == ttl, (f, relayed)
    assert l4_info(1, 1, b"zero") not in relayed
    a.wait_log(r"Event 1: Route Q1AAA loop!")
    a.wait_log(r"Invalid netrom from Q2PER")
    out = a.sysop.cmd("n *")
    assert "Q6ORG" in out and "Q6ZZZ" not in out, out
    # The node's statistics count what layer 3 did with them.
    stats = a.sysop.cmd("stats l3")

    def count(label):
        m = re.search(r"%s +(\d+)" % re.escape(label), stats)
        return int(m.group(1)) if m else 0
    assert count("Brdcast Pkts Heard:") >= 1, stats
    assert count("In Pkts Relayed:") == 2, stats  # TTL 2 and the text frame
    assert count("In Pkts Ignored:") >= 4, stats  # TTL 1 and 0, the loop, the QUALITY 0 port
    assert count("In Pkts Faulty:") >= 1, stats  # the text frame
    assert count("Incoming Packets:") >= 7, stats
    assert count("Nodes Table Peak:") >= 3, stats


def test_twenty_five_entries_go_as_three_frames_then_the_broadcast_ends(scripted):
    a, peer, _ = scripted
    for i in range(25):
        assert a.sysop.cmd("n add Q3L%02d:L%02d Q1AAA 0 120" % (i, i)) == "Ok\r"
    peer.ui_frame("NODES", b"\xfePER   ")  # a node poll: answered within 540 ticks
    peer.pump(8.0)
    frames = [decode_nodes(info) for dest, info in peer.ui if dest == "NODES" and info[:1] == b"\xff"]
    assert [len(entries) for _, entries in frames] == [10, 10, 5], frames
    assert all(alias == "AAA" for alias, _ in frames)
    entries = [e for _, es in frames for e in es]
    assert sorted(e[0] for e in entries) == ["Q3L%02d" % i for i in range(25)]
    assert all(e[2] == "Q1AAA" and e[3] == 120 for e in entries), entries


def test_an_unsupervised_neighbours_idle_link_goes_by_its_idle_time(make_node):
    """A neighbour whose route has maxtt 65535 (no supervision) with IDLETIME
    45: after the neighbour's last frame the node sends nothing of its own
    over the link (no L3RTT, no NCMP router request that would start the
    idle time again) until it drops the link with DISC."""
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    extra = "IDLETIME 45\nROUTES\nQ2NBR 1 200 0 0 0 65535 15 0\n***\n"
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, node_port, peer_port)], rate=10, extra=extra)
    peer = AxudpPeer("Q2NBR", "Q1AAA", node_port, peer_port)
    try:
        peer.connect()
        peer.send_l3(l3_frame("Q2NBR", "Q1AAA", 5, b"\x00\x00\x00\x00\x07used"))
        # The node's next I frame or its DISC, whichever comes first.
        first = peer.pump(60, until=lambda f: f[4] & 0x01 == 0 or f[4] & 0xEF == 0x43)
        assert first is not None, "the idle link was never dropped"
        assert first[4] & 0xEF == 0x43, "an I frame came first: %r" % (first[5],)
    finally:
        peer.close()
