"""Chat servers of two nodes joined by syntax-B links over NET/ROM on
AXUDP: links of kind "&" opened at once keep one, a server whose own link
got no answer takes its neighbour's working one, and a neighbour killed and
started again links both ways. Every line is counted at each end: each
arrives exactly once."""

import re
import signal

from axlink import crc_ok, with_crc
from test_chat_links import join, lines_of, wait_linked
from test_chat_roundtable import close_relays, learn_neighbours, ring, start_node  # noqa: F401
from telnet_client import TelnetClient


def chat_user(node, call, name):
    c = TelnetClient(node.chat)
    c.expect(rb"Please login")
    c.line("/U %s %s" % (call, name))
    c.expect(rb"\(End of list\)\r\n")
    return c


def link_rows(user):
    """The rows of /LINKS for links over NET/ROM."""
    user.line("/LI")
    table = user.expect(rb"\(End of list\)\r\n")
    return re.findall(rb"^Q1\w+ +L4 .*$", table, re.M)


def lines_cross_once(ann, bob, tag, timeout=20.0, calls=(b"Q2ANN", b"Q2BOB")):
    """A line of each user reaches the other, once."""
    for speaker, listener, call in ((ann, bob, calls[0]), (bob, ann, calls[1])):
        text = "%s from %s" % (tag, call.decode())
        speaker.line(text)
        listener.expect(rb"%s:\w+>: %s\r\n" % (call, text.encode()), timeout=timeout)
        assert lines_of(listener, text.encode()) == 0, listener.buf


def test_ampersand_links_opened_at_once_keep_one(make_node):
    # Each server opens its "&" link as its user joins; the users join in
    # one moment over a slow path, so the links cross.
    a, b = ring(make_node, 2, delay=0.25, prefix="&")
    ann, bob = chat_user(a, "Q2ANN", "ann"), chat_user(b, "Q2BOB", "bob")
    for u in (ann, bob):
        u.line("/J 300")
    for u in (ann, bob):
        u.expect(rb"You are now logged to channel 300\r\n")
    wait_linked((ann, bob), (b"Q2ANN", b"Q2BOB"), timeout=60)
    for i in range(3):
        lines_cross_once(ann, bob, "line %d" % i)
    for u in (ann, bob):
        rows = link_rows(u)
        assert len(rows) == 1, rows
        # Sent, unsent, received and lost: a line said on the link that gave
        # way may count as lost on the one left, but no more lines than
        # were said, and never a count below zero (shown as a huge one).
        lost = int(rows[0].split()[9])
        assert lost <= 10, rows


def drop_requests_from_a(way, data):
    """Loses every NET/ROM connect request A sends B without a word back,
    leaving the AX.25 link whole: the request becomes an INFO ACK, which B
    drops unanswered (it has no such circuit)."""
    if way != "ab" or not crc_ok(data):
        return data
    ax25 = bytearray(data[:-2])
    n = 0
    while n + 7 <= len(ax25) and not ax25[n + 6] & 1:
        n += 7
    n += 7
    # An I frame (modulo 8) with PID 0xCF, a layer 3 header and a layer 4
    # header whose opcode is CONN REQ or CONN REQX.
    if n + 2 + 20 > len(ax25) or ax25[n] & 1 or ax25[n + 1] != 0xCF:
        return data
    l3 = n + 2
    if ax25[l3 + 15 + 4] & 0x0F not in (1, 8):
        return data
    ax25[l3 + 15 + 4] = 6
    return with_crc(bytes(ax25))


def test_own_link_without_answer_yields_to_the_neighbours(make_node):
    # A's link to B is never answered (B never hears its request); B's
    # link to A, opened later, works. A has the lower callsign, so it
    # would keep its own link if the two had crossed.
    a, b = ring(make_node, 2, delay=0.01, prefix="", clock_rate=None, alter=drop_requests_from_a)
    ann = chat_user(a, "Q2ANN", "ann")
    join(ann, 300)
    a.wait_log(r"Req conn to Q1BBB")
    bob = chat_user(b, "Q2BOB", "bob")
    join(bob, 300)
    wait_linked((ann, bob), (b"Q2ANN", b"Q2BOB"), timeout=30)
    lines_cross_once(ann, bob, "unanswered")


def test_neighbour_killed_and_started_again_links_both_ways(make_node):
    a, b = ring(make_node, 2, prefix="", clock_rate=None)
    ann = chat_user(a, "Q2ANN", "ann")
    join(ann, 300)
    # Bob comes once A's link has reached B, so that B opens none of its
    # own: A's is the only circuit, the one B numbered 1 before it was
    # killed and numbers 1 again after.
    b.wait_log(r"New conn from Q1AAA")
    bob = chat_user(b, "Q2BOB", "bob")
    join(bob, 300)
    wait_linked((ann, bob), (b"Q2ANN", b"Q2BOB"), timeout=30)
    lines_cross_once(ann, bob, "before")
    bob.close()
    b.sysop.close()
    b.stop(signal.SIGKILL)
    start_node(b)
    learn_neighbours(b, (a, b))
    # A user of another call: A lists her once B's new link has reached it.
    cat = chat_user(b, "Q2CAT", "cat")
    join(cat, 300)
    wait_linked((ann,), (b"Q2CAT",), timeout=60)
    lines_cross_once(ann, cat, "after", timeout=30, calls=(b"Q2ANN", b"Q2CAT"))
