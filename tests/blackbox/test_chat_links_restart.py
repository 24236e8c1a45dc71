"""Chat neighbours over NET/ROM on AXUDP, the second one killed (SIGKILL)
and started again: whatever circuits the new run opens first, and however
the old link came about (the first server's, the second's, or two that
crossed), plain, "&" and RoundTable links form again at once, each server
lists the other's users, and every line typed after that arrives once at
the far end. The old run's circuits are still up at the first server when
the new run's request comes; the new run numbers its circuits afresh, so
the old numbers may match new circuits or not. A neighbour stopped
(SIGSTOP) until the first server gave up its circuit, then resumed: the
lines typed on either side while the link forms again arrive once."""

import re
import signal
import time

import pytest

from test_chat_links import join, lines_of, wait_linked
from test_chat_roundtable import (close_relays, learn_neighbours, ring, rt_user,  # noqa: F401
                                  start_node, wait_listing)
from telnet_client import TelnetClient

# How long a restarted neighbour's link may take to form (both ends listing
# each other): generous for a loaded machine, short of what a retry at the
# next minute, or NET/ROM giving up on the old circuit, would take.
RELINK_SECONDS = 40


def chat_user(node, call, name, channel):
    u = TelnetClient(node.chat)
    u.expect(rb"Please login")
    u.line("/U %s %s" % (call, name))
    u.expect(rb"\(End of list\)\r\n")
    if channel == 101:
        u.line("/J 101")
        u.expect(rb"Welcome to the RoundTable channel\r\n")
    else:
        join(u, channel)
    return u


def both_list(users, calls, channel, timeout):
    """Each user lists both calls in the channel (the RoundTable's /U, or
    /W for a shared channel)."""
    if channel == 101:
        for u in users:
            wait_listing(u, calls, timeout=timeout)
    else:
        wait_linked(users, [c.encode() for c in calls], channel=channel, timeout=timeout)


def lines_arrive_once(pairs, tag, channel):
    """Each speaker's line reaches its listener exactly once."""
    for speaker, listener, call in pairs:
        text = "%s from %s" % (tag, call)
        speaker.line(text)
        if channel == 101:
            listener.expect(rb"%s\r\n" % text.encode(), timeout=30)
        else:
            listener.expect(rb"%s:\w+>: %s\r\n" % (call.encode(), text.encode()), timeout=30)
        assert lines_of(listener, text.encode()) == 0, (tag, listener.buf)


def count(node, pattern):
    return len(re.findall(pattern, node.log_text()))


def circuit_first(b, a):
    """B's sysop connects to A's node over NET/ROM: B's first circuit of
    the new run, so the chat link that follows gets a later number."""
    before = count(a, r"New conn from Q1BBB")
    b.sysop.t.line("c Q1AAA")
    deadline = time.monotonic() + 30
    while count(a, r"New conn from Q1BBB") == before:
        assert time.monotonic() < deadline, a.log_text()[-3000:]
        time.sleep(0.1)


# (CHATLINKS prefix, how the old link came about, when B is killed, what the
# new run of B opens before its chat link). The old link: "a" opened by A
# (B joined once A's link had reached it), "b" opened by B, "crossed" both
# opened at once over a slow path (A's stays, the lower callsign's). B is
# killed once both list each other ("linked"), after lines crossed
# ("talked"), right after A's user typed a line ("typing"), or before A's
# link reached it ("answering": A's old link is a request still under
# way).
CASES = [
    ("", "crossed", "linked", None),
    ("", "crossed", "talked", "connect"),
    ("", "a", "talked", "connect"),
    ("", "b", "typing", "connect"),
    ("&", "crossed", "talked", None),
    ("&", "a", "linked", "connect"),
    ("+", "a", "talked", "connect"),
    ("+", "b", "typing", "connect"),
    ("+", "crossed", "linked", None),
    ("+", "a", "answering", "connect"),
]


@pytest.mark.parametrize("prefix,old,moment,first", CASES)
def test_neighbour_killed_and_started_again_links_at_once(make_node, prefix, old, moment, first):
    channel = 101 if prefix == "+" else 300
    a, b = ring(make_node, 2, delay=0.25 if old == "crossed" else None, prefix=prefix,
                clock_rate=None)
    if moment == "answering":
        # B is gone when A's user joins: A's request goes unanswered, and
        # is still waiting for its next try when B's new run links.
        b.sysop.close()
        b.stop(signal.SIGKILL)
        ann = chat_user(a, "Q2ANN", "ann", channel)
        a.wait_log(r"Req conn to Q1BBB")
        start_node(b)
        learn_neighbours(b, (a, b))
    else:
        if old == "crossed":
            ann = TelnetClient(a.chat)
            bob = TelnetClient(b.chat)
            for u, call in ((ann, "Q2ANN"), (bob, "Q2BOB")):
                u.expect(rb"Please login")
                u.line("/U %s %s" % (call, call[2:].lower()))
                u.expect(rb"\(End of list\)\r\n")
            for u in (ann, bob):
                u.line("/J %d" % channel)
        else:
            opener, other = (a, b) if old == "a" else (b, a)
            first_user = chat_user(opener, "Q2ANN" if old == "a" else "Q2BOB",
                                   "ann" if old == "a" else "bob", channel)
            other.wait_log(r"New conn from Q1%s" % ("AAA" if old == "a" else "BBB"), timeout=60)
            second = chat_user(other, "Q2BOB" if old == "a" else "Q2ANN",
                               "bob" if old == "a" else "ann", channel)
            ann, bob = (first_user, second) if old == "a" else (second, first_user)
        both_list((ann, bob), ("Q2ANN", "Q2BOB"), channel, timeout=90)
        if moment == "talked":
            lines_arrive_once(((ann, bob, "Q2ANN"), (bob, ann, "Q2BOB")), "before", channel)
        if moment == "typing":
            ann.line("in flight from Q2ANN")
        bob.close()
        b.sysop.close()
        b.stop(signal.SIGKILL)
        start_node(b)
        learn_neighbours(b, (a, b))
    if first == "connect":
        circuit_first(b, a)
    # A user of another call at the new run: she joins, and B's server opens
    # its link (or takes A's).
    cat = chat_user(b, "Q2CAT", "cat", channel)
    both_list((ann, cat), ("Q2ANN", "Q2CAT"), channel, timeout=RELINK_SECONDS)
    lines_arrive_once(((ann, cat, "Q2ANN"), (cat, ann, "Q2CAT")), "after", channel)
    lines_arrive_once(((cat, ann, "Q2CAT"), (ann, cat, "Q2ANN")), "again", channel)


# Short link and circuit timers: the first server gives up its circuit to a
# stopped neighbour within seconds.
QUICK_TIMERS = "L4TIMEOUT 5\nL4RETRIES 2\n"
QUICK_PORT = "\tFRACK 1000\n\tRETRIES 3\n"


@pytest.mark.parametrize("prefix", ["", "&"])
def test_lines_typed_as_a_stopped_neighbour_resumes_arrive_once(make_node, prefix):
    """B stops; A's user speaks, and A gives up their circuit, which no
    longer answers. As B resumes, its user speaks at once, on the old link
    (B does not know yet that A has dropped it), and then A's user again.
    Each server holds the lines its old link did not deliver and sends them
    on the link that forms again (plain and "&" links: RoundTable lines are
    not sent again)."""
    a, b = ring(make_node, 2, prefix=prefix, clock_rate=None, extra=QUICK_TIMERS,
                port_extra=QUICK_PORT)
    ann = chat_user(a, "Q2ANN", "ann", 300)
    bob = chat_user(b, "Q2BOB", "bob", 300)
    both_list((ann, bob), ("Q2ANN", "Q2BOB"), 300, timeout=90)
    lines_arrive_once(((ann, bob, "Q2ANN"), (bob, ann, "Q2BOB")), "before", 300)
    gone = count(a, r"SESS: \d+ Q1BBB@Q1BBB DU")
    b.proc.send_signal(signal.SIGSTOP)
    ann.line("stopped from Q2ANN")
    try:
        deadline = time.monotonic() + 120
        while count(a, r"SESS: \d+ Q1BBB@Q1BBB DU") == gone:
            assert time.monotonic() < deadline, a.log_text()[-3000:]
            time.sleep(0.2)
    finally:
        b.proc.send_signal(signal.SIGCONT)
    bob.line("resumed from Q2BOB")
    seen = ann.expect(rb"Q2BOB:\w+>: resumed from Q2BOB\r\n", timeout=RELINK_SECONDS)
    ann.line("resumed from Q2ANN")
    from_ann = rb"Q2ANN:\w+>: (?:stopped|resumed) from Q2ANN\r\n"
    got = bob.expect(rb"Q2ANN:\w+>: resumed from Q2ANN\r\n", timeout=RELINK_SECONDS)
    assert len(re.findall(from_ann, got)) + lines_of(bob, from_ann) == 2, got
    assert len(re.findall(rb"resumed from Q2BOB", seen)) + lines_of(ann, b"resumed from Q2BOB") == 1
    lines_arrive_once(((ann, bob, "Q2ANN"), (bob, ann, "Q2BOB")), "after", 300)
