"""NET/ROM circuits between real nodes: two and three instances joined by
AXUDP on loopback; a user at one node connects to another by alias and by
callsign, works at its prompt and comes back; services reached by CONN REQX;
64 KB each way through a relay that loses, repeats and reorders INFO frames;
a circuit through a node whose own circuits have the same numbers; tshark's
view of the layer 4 fields."""

import re
import socket
import statistics
import subprocess
import time

import pytest

from netrom_nodes import (GNET_A, GNET_C, TSHARK, CircuitRelay, Sysop, axudp_link, chain_of_three, call_of,
                          captures, globalnet_chain, learn, start)
from qnnode import free_ports


def user(node):
    """Another sysop session at the node (its own telnet connection)."""
    return Sysop(node.telnet, node.call, node.alias)


def prompt(call, alias):
    return ("%s:%s} " % (call, alias)).encode()


class At(Sysop):
    """The same telnet session, at the prompt of another node."""

    def __init__(self, t, call, alias):  # noqa: super().__init__ would log in again
        self.t = t
        self.prompt = "\r\n%s:%s} " % (call, alias)


def connect(t, line, call, alias):
    """Types a CONNECT; the session at the far node's prompt."""
    t.line(line)
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    return At(t, call, alias)


@pytest.fixture
def two(make_node):
    ua, ub, ux, uy = free_ports(4, socket.SOCK_DGRAM)
    # A's second port leads nowhere: with two ports an AX.25 connect needs
    # a port number.
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub), axudp_link(2, ux, uy, peer="127.0.9.9")])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    learn(a, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    return a, b


def test_user_at_a_works_at_b_by_alias_and_callsign_and_returns(two):
    a, b = two
    t = a.sysop.t
    for target in ("bbb", "q1bbb"):
        far = connect(t, "c %s s" % target, "Q1BBB", "BBB")
        out = far.cmd("n *", timeout=30)
        assert "AAA:Q1AAA" in out and "BBBCHT:Q1BBB-7" in out, out
        t.line("bye")
        t.expect(rb"Goodbye\r\n", 30)
        t.expect(rb"Welcome back\r\n", 30)
        # Back at A: its own prompt answers.
        assert "AAACHT:Q1AAA-7" in a.sysop.cmd("n *", timeout=30)
    # Both ends closed the circuits.
    a.wait_log(r"NRL4: Deleting Q1BBB", timeout=30)
    b.wait_log(r"NRL4: Deleting Q1AAA", timeout=30)
    # A name no node table knows is left to AX.25, which wants a port.
    out = a.sysop.cmd("c q7unk")
    assert "Port number required" in out, out
    if TSHARK:
        a.stop()
        rows = l4_rows(a)
        ops = {r["op"] for r in rows}
        assert {1, 2, 3, 4, 5, 6} <= ops, ops
        req = [r for r in rows if r["op"] == 1][0]
        assert req["user"] == "Q1OPR" and req["node"] == "Q1AAA", req
        assert req["pwindow"] == 4
        info = [r for r in rows if r["op"] == 5]
        assert any(r["n_s"] > 0 for r in info)


def test_user_at_a_works_at_c_by_its_globalnet_address(make_node):
    """A - B - C: a CONNECT to C's GlobalNet address carries the circuit in
    GlobalNet datagrams that B forwards by its own routes; C takes it at its
    node shell as it takes one to its callsign, and the user comes back."""
    a, b, c = chain_of_three(lambda *args, **kw: start(make_node, *args, **kw))
    learn(a, b, r"BBB:Q1BBB ")
    learn(c, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    learn(b, c, r"CCC:Q1CCC ")
    globalnet_chain(a, b, c)
    t = a.sysop.t
    far = connect(t, "c %s s" % GNET_C, "Q1CCC", "CCC")
    # C's prompt answers; its table holds its own application node but not
    # C itself.
    out = far.cmd("n *", timeout=30)
    assert "CCCCHT:Q1CCC-7" in out and not re.search(r"\bCCC:Q1CCC\b", out), out
    # C knows the circuit by the address it came from; the user is A's.
    c.wait_log(r"NRL4: New conn from %s, " % re.escape(GNET_A), timeout=30)
    out = c.sysop.cmd("l4links")
    assert re.search(r"\bQ1OPR +Q1AAA ", out), out
    t.line("bye")
    t.expect(rb"Goodbye\r\n", 30)
    t.expect(rb"Welcome back\r\n", 30)
    assert "AAACHT:Q1AAA-7" in a.sysop.cmd("n *", timeout=30)
    # The far end closed its circuit too.
    deadline = time.monotonic() + 30
    while "Q1OPR" in c.sysop.cmd("l4links"):
        assert time.monotonic() < deadline, c.sysop.cmd("l4links")
        time.sleep(0.5)


def l4_rows(node):
    """The layer 4 fields tshark decodes in the node's captures."""
    fields = ["netrom.op", "netrom.my.cct.index", "netrom.your.cct.index", "netrom.n_s", "netrom.n_r",
              "netrom.pwindow", "netrom.user", "netrom.node", "netrom.flag.choke", "netrom.flag.nak",
              "netrom.flag.more", "data.data"]
    rows = []
    for cap in captures(node):
        cmd = [TSHARK, "-r", cap, "-Y", "netrom.op", "-T", "fields", "-E", "occurrence=f"]
        for f in fields:
            cmd += ["-e", f]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout
        for line in out.splitlines():
            v = line.split("\t")
            num = lambda s: int(s, 0) if s else None  # noqa: E731
            rows.append({"op": num(v[0]) & 0x0F if v[0] else None, "my": num(v[1]), "your": num(v[2]),
                         "n_s": num(v[3]), "n_r": num(v[4]), "pwindow": num(v[5]),
                         "user": call_of(v[6]) if v[6] else None, "node": call_of(v[7]) if v[7] else None,
                         "choke": v[8], "nak": v[9], "more": v[10]})
    return rows


def test_lines_at_the_far_prompt_are_answered_as_at_home(two):
    """At B's prompt over the circuit a line gets the answer it gets at A's
    own: an empty line the invalid-command text with nothing in it; a line
    of 80 characters or more nothing at all (the shell drops such lines, so
    two shells talking to each other stop at the first long line), and the
    line behind it runs."""
    a, _ = two
    t = a.sysop.t
    answers = (("", "(%s) Invalid command - enter ? for command list\r" % ""),
               ("q" * 83, ""), ("n " + "Q" * 81, ""))
    for line, answer in answers:
        assert a.sysop.cmd(line) == answer
    far = connect(t, "c bbb s", "Q1BBB", "BBB")
    for line, answer in answers:
        assert far.cmd(line, timeout=30) == answer
    assert "AAA:Q1AAA" in far.cmd("n *", timeout=30)
    # A client that ends its lines with a bare LF is understood there too.
    t.send(b"n *\n")
    t.expect(rb"AAA:Q1AAA", 30)


def link_rows(node):
    """(source, destination, control) of the I and S frames in the node's
    captures, in the order the node handled them, as tshark decodes them."""
    rows = []
    for cap in captures(node):
        out = subprocess.run([TSHARK, "-r", cap, "-Y", "ax25.ctl.ftype_i || ax25.ctl.ftype_s", "-T", "fields",
                              "-E", "occurrence=f", "-e", "ax25.src", "-e", "ax25.dst", "-e", "ax25.ctl",
                              "-e", "netrom.op"], capture_output=True, text=True, timeout=60).stdout
        for line in out.splitlines():
            src, dst, ctl, op = line.split("\t")
            rows.append((call_of(src), call_of(dst), int(ctl, 0), int(op, 0) & 0x0F if op else None))
    return rows


@pytest.mark.skipif(not TSHARK, reason="tshark is needed")
def test_window_1_circuit_answers_each_info_with_one_frame_that_acknowledges_both_layers(make_node):
    """Window 1 on the link and the circuit: each INFO fills the link's
    window, and the receiving node answers it with an INFO ACK at once. That
    I frame carries the link's acknowledgement too: no RR goes before it.
    The sender, whose last frame from the peer was such an I frame, sends
    its next INFO without P, since a poll would make the peer answer RR
    first: two frames an exchange instead of four."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    # A long T1: a frame sent without P waits an eighth of it for the
    # acknowledgement before the sender asks, so a loaded machine cannot
    # make it ask.
    port = "\tMAXFRAME 1\n\tPACLEN 256\n\tFRACK 16000\n"
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub, port)], extra="L4WINDOW 1\n")
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua, port)], extra="L4WINDOW 1\n")
    for i in range(80):
        assert b.sysop.cmd("n add Q7N%03d:N%03d Q1BBB 0 100" % (i, i)) == "Ok\r"
    learn(a, b, r"BBB:Q1BBB ")
    far = connect(user(a).t, "c bbb s", "Q1BBB", "BBB")
    assert "N079:Q7N079" in far.cmd("n *", timeout=30)
    a.stop()
    b.stop()

    def is_info(row):
        return row[0] == "Q1BBB" and row[2] & 1 == 0 and row[3] == 5

    # B's view: an INFO after an I frame from A goes without P.
    unasked, rows = 0, link_rows(b)
    for i, row in enumerate(rows):
        if not is_info(row):
            continue
        heard = [r for r in rows[:i] if r[0] == "Q1AAA"]
        if heard and heard[-1][2] & 1 == 0:
            assert not row[2] & 0x10, "B polled after an I frame of A: %r" % (row,)
        unasked += not row[2] & 0x10
    assert unasked >= 5, rows
    # A's view: each INFO without P is answered by an I frame whose N(R)
    # acknowledges it (no RR before it).
    rows = link_rows(a)
    for i, row in enumerate(rows):
        if not is_info(row) or row[2] & 0x10:
            continue
        answer = next((r for r in rows[i + 1:] if r[0] == "Q1AAA"), None)
        assert answer, "no answer to %r" % (row,)
        assert answer[2] & 1 == 0 and answer[2] >> 5 == ((row[2] >> 1) + 1) & 7, (row, answer)


def test_port_reaches_a_node_without_route_by_ax25(make_node):
    """A keeps B in its node table but never trusts the route (its
    observations start below OBSMIN): CONNECT without a port finds no route;
    with the port it is B's AX.25 station there, and the user works at B's
    prompt over an AX.25 link."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], "OBSINIT 5\nOBSMIN 6\n")
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    learn(a, b, r"BBB:Q1BBB ")
    assert a.sysop.cmd("c bbb") == "No route to BBB\r"
    t = a.sysop.t
    far = connect(t, "c 1 q1bbb s", "Q1BBB", "BBB")
    users = far.cmd("u", timeout=30)
    assert re.search(r"Cmd +L2 +\(Q1OPR-15\)", users), users
    t.line("bye")
    t.expect(rb"Welcome back\r\n", 30)
    assert "BBB:Q1BBB" in a.sysop.cmd("n *", timeout=30)


def test_services_by_number(two):
    a, _ = two
    t = a.sysop.t
    # Echo (7) returns what is typed; daytime (13) prints the date and
    # closes, which brings the user back (S); the shell (23) prompts.
    t.line("c bbb 7 s")
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    for text in ("hello echo", "second line"):
        t.line(text)
        t.expect(re.escape(text.encode()) + rb"\r\n", 30)
    t.sock.close()
    t2 = user(a).t
    t2.line("c bbb 13 s")
    t2.expect(rb"\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d{4}", 60)
    t2.line("")
    t2.expect(re.escape(prompt("Q1AAA", "AAA")), 60)
    far = connect(t2, "c bbb 23 s", "Q1BBB", "BBB")
    assert "AAA:Q1AAA" in far.cmd("n *", timeout=30)


@pytest.mark.parametrize("window", [3, 4])
def test_64k_each_way_through_a_lossy_relay(make_node, window):
    """The relay loses, repeats and reorders INFO frames inside AX.25 links
    that it keeps whole, so only the circuits can put the data right. Each
    way, INFO 255 is lost and 0 arrives first: with window 3 a receiver
    that keeps frames in slots of n modulo the window puts 0 into 255's
    slot. A lost frame at the end of a burst waits for the circuit's resend
    timer, cut to 10 s here."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    relay = CircuitRelay(ua, ub, table="ppppppphpppppppprpppppppdppppppd")
    try:
        extra = "L4WINDOW %d\nL4TIMEOUT 10\nL4RETRIES 8\n" % window
        port = "\tFRACK 1000\n\tMAXFRAME 7\n"
        a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, relay.port_for_a, port)], extra)
        b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, relay.port_for_b, port)], extra)
        learn(a, b, r"BBB:Q1BBB ")
        t = a.sysop.t
        t.line("c bbb 7")
        t.expect(rb"Connected to [^\r]*\r\n", 60)
        lines = [("%05d " % i + "abcdefghijklmnopqrstuvwxyz0123456789" * 2 + "\r\n").encode()
                 for i in range(820)]
        data = b"".join(lines)
        assert len(data) >= 64 * 1024
        # Typed a block at a time, as fast as the echo comes back.
        got = b""
        for i in range(0, len(lines), 40):
            t.send(b"".join(lines[i:i + 40]))
            got += t.expect(re.escape(lines[min(i + 39, len(lines) - 1)]), 120)
        got = got[got.index(b"00000 "):]  # behind the echo service's greeting
        assert got.replace(b"\r\n", b"\r") == data.replace(b"\r\n", b"\r")
        assert relay.counts["d"] > 0 and relay.counts["r"] > 0 and relay.counts["h"] > 0, relay.counts
        # The circuits went on: no reset, no retried-out end.
        for node in (a, b):
            assert not re.search(r"RSET|retried out", node.log_text()), node.log_text()[-2000:]
    finally:
        relay.close()
    if TSHARK:
        # A frame ahead of a gap was answered with a NAK for the missing one.
        b.stop()
        naks = [r for r in l4_rows(b) if r["op"] == 6 and r["nak"] in ("1", "True")]
        assert naks and all(r["n_r"] is not None for r in naks), naks[:3]


def test_circuit_through_a_node_whose_circuits_share_its_numbers(make_node):
    a, b, c = chain_of_three(lambda *args, **kw: start(make_node, *args, **kw))
    learn(b, c, r"CCC:Q1CCC ")
    learn(b, a, r"AAA:Q1AAA ")
    learn(a, b, r"CCC:Q1CCC ")
    learn(c, b, r"AAA:Q1AAA ")
    # B's own circuits first: numbers 1 (to A) and 2 (to C) at B; A and C
    # number their incoming circuits 1.
    b_to_a = connect(user(b).t, "c aaa s", "Q1AAA", "AAA")
    b_to_c = connect(user(b).t, "c ccc s", "Q1CCC", "CCC")
    # A's circuit to C is A's number 2 and C's number 2: every frame of it
    # that B relays carries a number of one of B's circuits.
    a_to_c = connect(a.sysop.t, "c ccc s", "Q1CCC", "CCC")
    # Each session's lines reach its own far node and its answers come
    # back to it alone (the far node names the line it did not know).
    for i in range(5):
        for far, tag in ((a_to_c, "ac"), (b_to_a, "ba"), (b_to_c, "bc")):
            line = "%s%d%s" % (tag, i, "x" * (10 * i))
            assert far.cmd(line, timeout=30) == "(%s) Invalid command - enter ? for command list\r" % line
    assert "Q1AAA" in a_to_c.cmd("n *", timeout=30)
    for log in (a.log_text(), b.log_text(), c.log_text()):
        assert "RSET" not in log
    for far in (a_to_c, b_to_a, b_to_c):
        far.t.line("bye")
        far.t.expect(rb"Goodbye\r\n", 30)
        # The circuit ends a moment after the far node's goodbye: a line
        # typed before that still goes to the far node.
        far.t.expect(rb"Welcome back\r\n", 30)
    assert "Nodes" in a.sysop.cmd("n", timeout=30)


def a_knows_b(make_node, b_extra):
    """Nodes A and B on one AXUDP link, B with further keywords; A has
    learned B."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], extra=b_extra)
    learn(a, b, r"BBB:Q1BBB ")
    return a, b


def test_ntty_reaches_the_ttylink_service_of_another_node(make_node):
    # B has a console to page its sysop at.
    a, b = a_knows_b(make_node, "NUMCONSOLES 1\n")
    t = a.sysop.t
    t.line("ntty bbb")
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    # The circuit names the caller: B asks no callsign.
    got = t.expect(rb"or 'Q' to quit\.\.\.\r\n", 30)
    assert got.startswith(b"\r\nTTYLINK at BBB:Q1BBB\r\nSysop has been paged."), got
    b.wait_log(r"SESS: \d+ Q1OPR@Q1AAA CU TTYL")
    t.line("q")
    t.expect(rb"Goodbye\r\n", 30)
    # Back at A's own prompt.
    t.expect(re.escape(prompt("Q1AAA", "AAA")), 30)
    b.wait_log(r"ttylink user requested QUIT")


def test_info_of_another_node_over_a_circuit(make_node):
    a, b = a_knows_b(make_node, "QTH On the hill\n")
    t = a.sysop.t
    t.line("i bbb")
    # B's own information service answers over the circuit, then closes it.
    got = t.expect(rb"Node-Callsign: Q1BBB\r\nNode-Alias: BBB\r\nQTH: On the hill\r\n", 60)
    assert b"Node-Callsign: Q1AAA" not in got, got
    t.expect(rb"Daylight-State: [^\r]*\r\n", 30)
    t.expect(re.escape(prompt("Q1AAA", "AAA")), 30)
    b.wait_log(r"NRL4: Deleting Q1AAA", timeout=30)


def test_one_node_cannot_take_every_session_with_its_circuits(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], extra="MAXSESSIONS 30\n")
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], extra="MAXSESSIONS 12\n")
    learn(a, b, r"BBB:Q1BBB ")
    users = []
    try:
        # Users at A, more than B has sessions, each connects to B.
        for _ in range(14):
            u = user(a)
            users.append(u)
            u.t.line("C BBB")
        # While the requests come in, B's own sysop keeps working there: how
        # long a command takes is the honest user's figure.
        times = []
        deadline = time.monotonic() + 60
        while True:
            log = b.log_text()
            accepted = len(re.findall(r"NRL4: New conn from Q1AAA", log))
            refused = len(re.findall(r"Can't create session - Sent CNAK", log))
            if accepted + refused >= 14:
                break
            assert time.monotonic() < deadline, (accepted, refused)
            t0 = time.monotonic()
            assert "QnWin multi-protocol router" in b.sysop.cmd("version")
            times.append(time.monotonic() - t0)
            time.sleep(0.2)
        assert 1 < accepted < 14 and refused > 0, (accepted, refused)
        # A user at B itself still logs in while the circuits are held.
        t0 = time.monotonic()
        Sysop(b.telnet, b.call, b.alias).close()
        login = time.monotonic() - t0
        print("\na user at B while one neighbour asks for 14 circuits: VERSION %s, login %.3f s"
              % ("median %.3f s, worst %.3f s (%d)" % (statistics.median(times), max(times), len(times))
                 if times else "(no command during the requests)", login))
    finally:
        for u in users:
            u.close()
