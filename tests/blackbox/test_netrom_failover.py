"""A circuit survives the loss of the neighbour it runs through: four nodes
in a diamond A - B - D / A - C - D, an echo from A to D, B killed in the
middle of it. Link supervision drops the dead neighbour's routes at once,
so the circuit moves to C within seconds instead of each new frame being
aimed at B until its link retries out."""

import re
import socket
import time

from netrom_nodes import axudp_link, start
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
