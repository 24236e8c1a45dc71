"""A circuit survives the loss of the neighbour it runs through: four nodes
in a diamond A - B - D / A - C - D, an echo from A to D, B killed in the
middle of it. Link supervision drops the dead neighbour's routes at once,
so the circuit moves to C within seconds instead of each new frame being
aimed at B until its link retries out. And the end of a link that a
restarted neighbour no longer knows is not taken for the neighbour's loss:
a ring A - B - C - D, A restarted again and again."""

import re
import socket
import time

from axlink import crc_ok
from kisstnc import addr_text, split
from netrom_nodes import LossyRelay, Sysop, axudp_link, start
from qnnode import free_ports

# Node clocks run in real time: the recovery is measured in seconds. A
# link polls a silent neighbour every second, so four unanswered polls take
# four seconds; the supervision step that notices them comes within ten.
# Each block of lines waits for its echo, so the longest wait after the
# kill is the time the circuit stood still.
BLOCK_LINES = 10
FRACK = "\tFRACK 1000\n"


def diamond(make_node):
    """A and D each linked to B and C; each end of a link has its own
    loopback address. C's links are worse, so both ends prefer B."""
    ab, ba, ac, ca, bd, db, cd, dc = free_ports(8, socket.SOCK_DGRAM)
    a_b, b_a, a_c, c_a = "127.0.3.1", "127.0.3.2", "127.0.4.1", "127.0.4.3"
    b_d, d_b, c_d, d_c = "127.0.5.2", "127.0.5.4", "127.0.6.3", "127.0.6.4"
    # B and C know a trip time for their neighbours, so they advertise the
    # nodes behind them from the start.
    routes = "ROUTES\nQ1AAA 1 200 0 0 0 5000 15 100\nQ1DDD 2 200 0 0 0 5000 15 100\n***\n"
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ab, ba, mine=a_b, peer=b_a, extra=FRACK),
                                          axudp_link(2, ac, ca, mine=a_c, peer=c_a, extra=FRACK, quality=150)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ba, ab, mine=b_a, peer=a_b, extra=FRACK),
                                          axudp_link(2, bd, db, mine=b_d, peer=d_b, extra=FRACK)], extra=routes)
    c = start(make_node, "Q1CCC", "CCC", [axudp_link(1, ca, ac, mine=c_a, peer=a_c, extra=FRACK, quality=150),
                                          axudp_link(2, cd, dc, mine=c_d, peer=d_c, extra=FRACK, quality=150)],
              extra=routes)
    d = start(make_node, "Q1DDD", "DDD", [axudp_link(1, db, bd, mine=d_b, peer=b_d, extra=FRACK),
                                          axudp_link(2, dc, cd, mine=d_c, peer=c_d, extra=FRACK, quality=150)])
    return a, b, c, d


def test_circuit_moves_to_the_other_side_when_its_neighbour_dies(make_node):
    a, b, c, d = diamond(make_node)
    # Every node broadcasts on both its ports until each end lists the
    # other behind both B and C.
    deadline = time.monotonic() + 60
    while True:
        for node in (a, b, c, d):
            node.sysop.cmd("bcast 1")
            node.sysop.cmd("bcast 2")
        views = [node.sysop.cmd("n %s" % far) for node, far in ((a, "ddd"), (d, "aaa"))]
        if all("Q1BBB" in v and "Q1CCC" in v for v in views):
            break
        assert time.monotonic() < deadline, views
        time.sleep(0.5)

    t = a.sysop.t
    t.line("c ddd 7")
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    lines = [("%05d " % i + "abcdefghijklmnopqrstuvwxyz0123456789" * 2 + "\r\n").encode() for i in range(260)]
    data = b"".join(lines)
    assert len(data) >= 20 * 1000
    got = b""
    killed = None
    stall = 0.0  # the longest wait for one block's echo after the kill
    for i in range(0, len(lines), BLOCK_LINES):
        if killed is None and len(got) >= 6000:
            b.kill()
            killed = True
        sent = time.monotonic()
        t.send(b"".join(lines[i:i + BLOCK_LINES]))
        got += t.expect(re.escape(lines[min(i + BLOCK_LINES, len(lines)) - 1]), 120)
        if killed:
            stall = max(stall, time.monotonic() - sent)
    got = got[got.index(b"00000 "):]  # behind the echo service's greeting
    assert got.replace(b"\r\n", b"\r") == data.replace(b"\r\n", b"\r")
    # Seconds, not the tens of seconds of a link retrying out or the
    # minutes of a circuit's resend timer.
    assert stall < 20, stall
    for node in (a, d):
        assert re.search(r"NRL3: LD Q1BBB", node.log_text()), node.log_text()[-2000:]


class LinkHold(LossyRelay):
    """The UDP between two AXUDP ports (as LossyRelay). While `closed`, only
    UI frames pass (NODES broadcasts and polls): a connected-mode link
    across it goes unanswered both ways, as it does while the node at the
    far end is down. Records the layer 3 frames that cross from the second
    node to the first, (origin, destination, opcode)."""

    def __init__(self, a, b):
        self.closed = False
        self.b_to_a = []
        super().__init__(a, b)

    def forward(self, s, data):
        out, to = self.dest[s]
        if not crc_ok(data):
            return
        _, _, _, _, ctl, rest = split(data[:-2])
        if s is self.sock_b and ctl & 0x01 == 0 and rest[:1] == b"\xcf" and len(rest) >= 21:
            l3 = rest[1:]
            self.b_to_a.append((addr_text(l3[0:7]), addr_text(l3[7:14]), l3[19] & 0x0F))
        if self.closed and ctl & 0xEF != 0x03:
            return
        out.sendto(data, to)


def ring_with_hold(make_node):
    """A - B - C - D - A, the link D - A through a LinkHold (its FRACK long
    enough that D's link to A takes half a minute to give up)."""
    ab, ba, bc, cb, cd, dc, da, ad = free_ports(8, socket.SOCK_DGRAM)
    hold = LinkHold(ad, da)
    slow = "\tFRACK 5000\n"
    a = start(make_node, "Q1AAA", "AAA", [
        axudp_link(1, ab, ba, mine="127.0.7.1", peer="127.0.7.2", extra=FRACK),
        axudp_link(2, ad, hold.port_for_a, extra=slow)])
    b = start(make_node, "Q1BBB", "BBB", [
        axudp_link(1, ba, ab, mine="127.0.7.2", peer="127.0.7.1", extra=FRACK),
        axudp_link(2, bc, cb, mine="127.0.8.2", peer="127.0.8.3", extra=FRACK)])
    c = start(make_node, "Q1CCC", "CCC", [
        axudp_link(1, cb, bc, mine="127.0.8.3", peer="127.0.8.2", extra=FRACK),
        axudp_link(2, cd, dc, mine="127.0.9.3", peer="127.0.9.4", extra=FRACK)])
    d = start(make_node, "Q1DDD", "DDD", [
        axudp_link(1, dc, cd, mine="127.0.9.4", peer="127.0.9.3", extra=FRACK),
        axudp_link(2, da, hold.port_for_b, extra=slow)])
    return a, b, c, d, hold


def route_line(node, call):
    """(state character, quality) of the neighbour's line in ROUTES."""
    m = re.search(r"(?m)^([ ~>x]) +\d+ %s +(\d+) " % call, node.sysop.cmd("r").replace("\r", "\n"))
    return (m.group(1), int(m.group(2))) if m else None


def nodes_heard(node, call):
    """When the node last heard a NODES broadcast of the neighbour on port
    2 (its route information)."""
    m = re.search(r"Nodes Bcast Rcvd: *([^\r]+)", node.sysop.cmd("r 2 %s" % call))
    return m.group(1) if m else None


def best_via(node, name):
    """(port, neighbour) of the best route (marked "<") in N <name>."""
    m = re.search(r"(?m)^[> ] +\d+ +\d+ +(\d+) (\S+) .*<$", node.sysop.cmd("n %s" % name).replace("\r", "\n"))
    return (int(m.group(1)), m.group(2)) if m else None


def test_a_restarted_neighbours_old_link_failing_leaves_the_direct_route(make_node):
    """A restarts while D's link to it is still up: the restarted A knows
    nothing of that link, D hears A's new NODES broadcast, and only then
    does D's old link give up (the hold keeps it unanswered until then, as
    it would be when D's polls fall in A's down time). The old link's end
    is no news of A: D keeps the direct route the broadcast gave, its
    circuits to A go the direct way, and a new link is opened."""
    a, b, c, d, hold = ring_with_hold(make_node)
    # D knows A both directly and the long way round, through C.
    deadline = time.monotonic() + 90
    while True:
        for node in (a, b, c, d):
            node.sysop.cmd("bcast 1")
            node.sysop.cmd("bcast 2")
        out = d.sysop.cmd("n aaa")
        if "Q1CCC" in out and best_via(d, "aaa") == (2, "Q1AAA"):
            break
        assert time.monotonic() < deadline, out
        time.sleep(0.5)
    for cycle in range(3):
        deadline = time.monotonic() + 60
        while route_line(d, "Q1AAA") != (">", 200) or best_via(d, "aaa") != (2, "Q1AAA"):
            assert time.monotonic() < deadline, (d.sysop.cmd("r"), d.sysop.cmd("n aaa"))
            time.sleep(0.5)
        aborts = d.log_text().count("Aborted link with Q1AAA")
        heard = len(hold.b_to_a)
        hold.closed = True
        a.sysop.close()
        a.proc.kill()
        a.proc.wait()
        a.start()
        a.wait_listening(a.telnet)
        a.sysop = Sysop(a.telnet, a.call, a.alias)
        # Something for the old link to carry (a record route, which D
        # sends over it), then A's broadcast a few seconds later: D's link
        # has waited for A since before it. The node's clock moves in steps
        # of its own second, which may lag the real one by about a second;
        # the two must not fall in the same second of it. D hears the
        # broadcast long before its link gives up.
        before = nodes_heard(d, "Q1AAA")
        assert "sent" in d.sysop.cmd("nrr aaa").lower()
        deadline = time.monotonic() + 10
        while ("Q1DDD", "Q1AAA", 0) not in hold.b_to_a[heard:]:
            assert time.monotonic() < deadline, (cycle, hold.b_to_a[heard:])
            time.sleep(0.1)
        time.sleep(3)
        a.sysop.cmd("bcast 2")
        deadline = time.monotonic() + 30
        while nodes_heard(d, "Q1AAA") == before:
            assert time.monotonic() < deadline, "cycle %d: D did not hear A's broadcast" % cycle
            time.sleep(0.2)
        assert d.log_text().count("Aborted link with Q1AAA") == aborts, \
            "cycle %d: D's old link gave up before it heard A's broadcast" % cycle
        deadline = time.monotonic() + 90
        while d.log_text().count("Aborted link with Q1AAA") == aborts:
            assert time.monotonic() < deadline, "cycle %d: D's old link never gave up" % cycle
            time.sleep(0.2)
        state = route_line(d, "Q1AAA")
        via = best_via(d, "aaa")
        hold.closed = False
        assert state and state[0] != "x" and state[1] == 200, (cycle, d.sysop.cmd("r"))
        assert via == (2, "Q1AAA"), (cycle, d.sysop.cmd("n aaa"))
        # A circuit from D to A goes over the direct link.
        user = Sysop(d.telnet, d.call, d.alias)
        user.t.line("c aaa")
        user.t.expect(rb"Connected to [^\r]*\r\n", 60)
        user.close()
        assert ("Q1DDD", "Q1AAA", 1) in hold.b_to_a[heard:], (cycle, hold.b_to_a[heard:])
