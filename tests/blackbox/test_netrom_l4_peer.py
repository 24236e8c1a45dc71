"""Layer 4 frames from a scripted station behind an AX.25 link: connect
requests of every length and to every kind of service, repeated requests,
resets, both ends closing at once, frames in transit that carry the node's
own circuit numbers, and a connect text longer than a frame; tshark's view
of opcodes 7 and 8 and of a refusal."""

import re
import socket
import time

import pytest

from kisstnc import addr
from netrom_nodes import AxudpPeer, FILES, Sysop, axudp_link, captured_netrom, l3_frame, node_config, nodes_frame
from qnnode import free_ports

NODE, PEER = "Q1AAA", "Q2PER"
# Longer than a frame; its last line is what the telnet login waits for.
CTEXT = "".join("Connect text line %02d %s\n" % (i, "=" * 40) for i in range(10)) + \
    "Type ? for the list of commands.\n"


def l4(cct, b2, b3, op, rest=b""):
    return bytes([cct & 0xFF, cct >> 8, b2, b3, op]) + rest


def conn_req(cct, window=4, user="Q2USR", node=PEER, service=None, extra=b""):
    body = bytes([window]) + addr(user) + addr(node) + extra
    if service is None:
        return l4(cct, 0, 0, 1, body)
    return l4(cct, service & 0xFF, service >> 8, 8, body)


class Station(AxudpPeer):
    """The scripted station: layer 4 frames to the node, what comes back."""

    def send_l4(self, frame, dest=NODE, origin=PEER):
        self.send_l3(l3_frame(origin, dest, 16, frame))

    def answers(self, match, timeout=10.0, count=1):
        """Layer 4 parts of the frames from the node that `match` takes,
        waiting until there are `count` of them."""
        deadline = time.monotonic() + timeout
        while True:
            got = [f[15:] for f in self.l3 if len(f) >= 20 and match(f[15:])]
            if len(got) >= count or time.monotonic() > deadline:
                return got
            self.pump(0.2)

    def infos(self, theirs):
        """The node's INFO frames for the circuit, each sequence once."""
        seen = {}
        for f in self.kept + self.l3:
            p = f[15:]
            if len(p) >= 5 and op_of(p) == 5 and p[0] | p[1] << 8 == theirs:
                seen.setdefault(p[2], p[5:])
        return [seen[k] for k in sorted(seen)]

    def text(self, theirs, ours, pattern, timeout=10.0):
        """The data of the node's INFO frames for the circuit, in order, once
        it matches the regex; what arrives is acknowledged."""
        deadline = time.monotonic() + timeout
        acked = 0
        while True:
            frames = self.infos(theirs)
            if len(frames) > acked:
                acked = len(frames)
                self.send_l4(l4(ours, 0, acked & 0xFF, 6))
            data = b"".join(frames)
            if re.search(pattern, data) or time.monotonic() > deadline:
                return data
            self.pump(0.2)

    kept = []

    def take(self):
        """Starts a new list of answers (INFO frames stay for infos())."""
        self.kept = self.kept + self.l3
        self.l3 = []


def start_station(make_node, link_extra, extra, ctext=None):
    """The node (with its sysop) and the station that has taught it the
    node behind it; the station's AX.25 link is not yet made."""
    na, pa = free_ports(2, socket.SOCK_DGRAM)
    telnet, http = free_ports(2)
    cfg = node_config(NODE, "AAA", telnet, http,
                      [axudp_link(1, na, pa, link_extra, "127.0.3.1", "127.0.3.2")], extra)
    if ctext:
        cfg = cfg.replace("CTEXT\nType ? for the list of commands.\n***\n", "CTEXT\n%s***\n" % ctext)
    node = make_node(cfg, files=FILES)
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, NODE, "AAA")
    peer = Station(PEER, NODE, na, pa, "127.0.3.2", "127.0.3.1")
    peer.ui_frame("NODES", nodes_frame("PER", [("Q5DST", "DST", "Q2OTH", 200)]))
    deadline = time.monotonic() + 20
    while "DST:Q5DST" not in node.sysop.cmd("n *"):
        assert time.monotonic() < deadline, "the node did not learn the station's nodes"
        time.sleep(0.2)
    return node, peer


@pytest.fixture
def station(make_node):
    node, peer = start_station(make_node, "\tPACLEN 120\n", "CTFLAGS 13\n", CTEXT)
    peer.connect()
    yield node, peer
    peer.close()


def op_of(f):
    return f[4] & 0x0F


def test_connect_requests_services_and_refusals(station):
    node, peer = station
    # (request, what the node answers: "ack" with the first INFO's text,
    # or "nak")
    table = [
        (conn_req(0x0101), "ack", rb"Connect text line 00"),
        (conn_req(0x0102, extra=b"\x01"), "ack", rb"Connect text line 00"),
        (conn_req(0x0103, extra=b"\x78\x00"), "ack", rb"Connect text line 00"),
        (conn_req(0x0104, service=7), "ack", rb"Echo"),
        (conn_req(0x0105, service=13), "ack", rb"\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d{4}"),
        (conn_req(0x0106, service=23), "ack", rb"Connect text line 00"),
        (conn_req(0x0107, service=99), "nak", None),
        (conn_req(0x0108, service=3), "nak", None),
    ]
    ours = {}
    for req, answer, text in table:
        theirs = req[0] | req[1] << 8
        peer.take()
        peer.send_l4(req)
        acks = peer.answers(lambda f: op_of(f) == 2 and f[0] | f[1] << 8 == theirs)
        assert len(acks) == 1, (req, peer.l3)
        ack = acks[0]
        if answer == "nak":
            assert ack == l4(theirs, 0, 0, 0x82, b"\x00"), ack  # refused: bytes 2-3 zero, window 0
            continue
        assert ack[4] == 2 and ack[5] == 4, ack
        ours[theirs] = ack[2] | ack[3] << 8
        if text:
            data = peer.text(theirs, ours[theirs], text)
            assert re.search(text, data), (req, data)
    # The connect text comes whole, in frames of the circuit's packet
    # length (PACLEN 120 less the two headers): several, none longer.
    text = peer.text(0x0106, ours[0x0106], rb"Type \? for")
    sizes = [len(f) for f in peer.infos(0x0106)]
    assert text.replace(b"\r", b"\n").decode() == CTEXT, text
    assert len(sizes) >= 6 and max(sizes) <= 100, sizes
    # The shell answers; echo and daytime started without the text.
    peer.take()
    peer.send_l4(l4(ours[0x0106], 0, len(sizes), 5, b"n *\r"))
    assert b"DST:Q5DST" in peer.text(0x0106, ours[0x0106], rb"DST:Q5DST")
    # Echo returns what it gets.
    peer.take()
    peer.send_l4(l4(ours[0x0104], 0, 0, 5, b"ping 1\r"))
    assert b"ping 1\r" in peer.text(0x0104, ours[0x0104], rb"ping 1\r")
    # A repeated request: CONN ACK again with the same number, no second
    # circuit, no second connect text.
    peer.take()
    peer.send_l4(conn_req(0x0101))
    again = peer.answers(lambda f: op_of(f) == 2 and f[0] == 0x01 and f[1] == 0x01)
    assert again and again[0][2] | again[0][3] << 8 == ours[0x0101], again
    peer.pump(1.0)
    assert not [f for f in peer.l3 if f[15:16] == b"\x01" and op_of(f[15:]) == 5 and f[15 + 1] == 0x01]
    # INFO for a circuit the node does not have: RSET naming it.
    peer.take()
    peer.send_l4(l4(0x4321, 0, 0, 5, b"stray"))
    rset = peer.answers(lambda f: op_of(f) == 7)
    assert rset and rset[0] == l4(0, 0x21, 0x43, 7), rset
    node.stop()
    frames = captured_netrom(node)
    ops = [(f[0:7], f[15 + 4]) for f in frames if len(f) >= 20]
    assert (addr(PEER), 8) in ops and (addr(NODE), 7) in ops and (addr(NODE), 0x82) in ops, ops


def test_reset_transit_numbers_and_both_ends_closing(station):
    node, peer = station
    ours = {}
    for theirs in (0x0201, 0x0202):
        peer.take()
        peer.send_l4(conn_req(theirs))
        ack = peer.answers(lambda f: op_of(f) == 2 and f[0] | f[1] << 8 == theirs)
        assert ack, peer.l3
        ours[theirs] = ack[0][2] | ack[0][3] << 8
        peer.text(theirs, ours[theirs], rb"Type \? for")
    # A frame for another node that carries our circuit's number passes
    # through untouched; the circuit then takes its own first frame.
    peer.take()
    stray = l4(ours[0x0201], 0, 0, 5, b"not yours\r")
    peer.send_l4(stray, dest="Q5DST")
    relayed = peer.answers(lambda f: f == stray)
    assert relayed, peer.l3
    acked = len(peer.infos(0x0201))
    peer.send_l4(l4(ours[0x0201], 0, acked, 5, b"n *\r"))
    assert b"DST:Q5DST" in peer.text(0x0201, ours[0x0201], rb"DST:Q5DST")
    # RSET naming the circuit (the number the node's frames carry) ends it.
    peer.send_l4(l4(0, 0x01, 0x02, 7))
    node.wait_log(r"Event 0: L4 RSET 513 < Q2PER")
    node.wait_log(r"NRL4: Deleting Q2PER, theircct=513")
    # Both ends closing: the node's DISC REQ after its last output, and the
    # station's own DISC REQ instead of an answer. The node answers with
    # DISC ACK and is done at once.
    acked = len(peer.infos(0x0202))
    peer.take()
    peer.send_l4(l4(ours[0x0202], 0, acked, 5, b"bye\r"))
    peer.text(0x0202, ours[0x0202], rb"Goodbye")
    disc = peer.answers(lambda f: op_of(f) == 3 and f[0] | f[1] << 8 == 0x0202)
    assert disc, peer.l3
    peer.send_l4(l4(ours[0x0202], 0, 0, 3))
    dack = peer.answers(lambda f: op_of(f) == 4 and f[0] | f[1] << 8 == 0x0202)
    assert dack, peer.l3
    node.wait_log(r"NRL4: Deleting Q2PER, theircct=514", timeout=5)


@pytest.fixture
def quick_station(make_node):
    """The station beside a node whose keep-alive and L4 timeout are a few
    seconds, with one resend; the station answers at layer 2 on its own."""
    node, peer = start_station(make_node, "", "L4T3 3\nL4TIMEOUT 2\nL4RETRIES 1\n")
    peer.answer_in_background()
    yield node, peer
    peer.close()


def test_a_circuit_opened_here_that_carries_nothing_is_asked_and_dropped_when_silent(quick_station):
    """The station accepts the node's connect and then says nothing on the
    circuit, as a far node that died at once: the node asks it whether it
    still has the circuit after the keep-alive time, once more after the
    L4 timeout, and then ends the circuit: its user is back at the node."""
    node, peer = quick_station
    user = node.sysop.t
    user.line("c per s")
    deadline = time.monotonic() + 10
    while True:
        reqs = [f[15:] for f in list(peer.l3) if len(f) >= 35 and op_of(f[15:]) == 1]
        if reqs:
            break
        assert time.monotonic() < deadline, "no CONN REQ"
        time.sleep(0.05)
    ours = reqs[0][0] | reqs[0][1] << 8
    peer.send_l4(l4(ours, 0x34, 0x12, 2, b"\x04"))  # CONN ACK: their number 0x1234
    user.expect(rb"Connected to [^\r]*PER", 10)
    accepted = time.monotonic()
    user.expect(rb"Welcome back\r", 20)
    failed = time.monotonic() - accepted
    questions = [f[15:] for f in list(peer.l3)
                 if len(f) == 20 and f[15:] == l4(0x1234, 255, 0, 5)]
    assert len(questions) == 2, [f[15:].hex() for f in peer.l3]
    # L4T3, then two waits of the L4 timeout (the question and its resend).
    assert 5.0 < failed < 12.0, failed
    node.wait_log(r"Q2PER retried out, ourCct=%d" % ours)
