"""The blog, the wall and SMS between two nodes over NET/ROM: A and B learn
each other over AXUDP; a user at A reads, likes and answers an article of
B's blog and writes on B's wall through circuits to those services of B, and
A's sysop sends B's sysop a short message, which A's forwarding process
delivers to B's SMS server and whose read receipt comes back."""

import re
import socket
import struct
import time

from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_ports
from telnet_client import TelnetClient

RECORD = 176
RECEIVED, READ, RECEIPT_SENT, DELIVERED = 0x01, 0x02, 0x04, 0x08


def start(make_node, call, alias, links):
    telnet, http = free_ports(2)
    files = dict(FILES, **{"USERPASS.SYS": FILES["USERPASS.SYS"] + "Q2USR userpass\n"})
    node = make_node(node_config(call, alias, telnet, http, links, "WALLFLAGS 1\nBLOGFLAGS 1\n"),
                     files=files)
    node.telnet = telnet
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, call, alias)
    # Something to broadcast: a NODES frame without entries is not sent.
    assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (call, alias, call)) == "Ok\r"
    return node


def learn(node, other, pattern, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not re.search(pattern, node.sysop.cmd("n *")):
        assert time.monotonic() < deadline, "no %r" % pattern
        other.sysop.cmd("bcast 1")
        time.sleep(0.5)


def records(node, name):
    """The (stamp, read time, flags, text) records of a thread file."""
    try:
        data = open(node.path("SMS/%s.SMS" % name), "rb").read()
    except FileNotFoundError:
        return []
    assert len(data) % RECORD == 0, len(data)
    out = []
    for off in range(0, len(data), RECORD):
        stamp, read, flags = struct.unpack_from("<III", data, off)
        out.append((stamp, read, flags, data[off + 12:off + RECORD].split(b"\0")[0].decode()))
    return out


def wait_records(node, name, check, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        got = records(node, name)
        if check(got):
            return got
        assert time.monotonic() < deadline, got
        time.sleep(0.2)


def two_nodes(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    learn(a, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    return a, b


def test_wall_and_sms_between_two_nodes(make_node):
    a, b = two_nodes(make_node)

    # The wall of B, reached from A over a circuit: the post is B's, in the
    # caller's name, and the user is back at A afterwards.
    t = a.sysop.t
    t.line("wall bbb")
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    t.expect(rb"Displayed: messages 0 - 0 \(of 0\)\r\n", 30)
    t.line("w")
    t.line("written on the wall from afar")
    t.expect(rb"Q1OPR: written on the wall from afar\r\n", 30)
    t.expect(rb"Displayed: messages 1 - 1 \(of 1\)\r\n", 30)
    t.line("q")
    t.expect(rb"Leaving wall", 30)
    t.expect(rb"Welcome back\r\n", 30)
    bt = b.sysop.t
    bt.line("wall")
    bt.expect(rb"Q1OPR: written on the wall from afar\r\n", 30)
    bt.line("q")
    bt.expect(rb"Leaving wall", 30)

    # A message from A's sysop to B's: stored at A as sent, delivered to
    # B's thread of A as received and unread, then marked delivered at A.
    t.line("sms Q1BBB@Q1BBB hello from the other node")
    t.expect(rb"Message queued\r", 30)
    got = wait_records(b, "Q1AAA", lambda r: len(r) == 1)
    stamp, read, flags, text = got[0]
    assert (read, flags & (RECEIVED | READ), text) == (0, RECEIVED, "hello from the other node"), got
    sent = wait_records(a, "Q1BBB", lambda r: r and r[0][2] & DELIVERED)
    assert sent[0][0] == stamp and not sent[0][2] & RECEIVED, sent

    # B's sysop sees it as new and reads it; the read receipt carries B's
    # read time back into A's record.
    bt.line("sms")
    listing = bt.expect(rb"E\)xit SMS\r\n", 30)
    assert b"1 new messages in these threads:" in listing, listing
    assert re.search(rb"Q1AAA +1 +1 .*hello from the other node", listing), listing
    bt.line("w q1aaa")
    shown = bt.expect(rb"T\)hreads,  E\)xit SMS\r\n", 30)
    assert b"From: Q1AAA" in shown and b"Text: hello from the other node" in shown, shown
    bt.line("e")
    bt.expect(rb"Welcome back\r\n", 30)
    read_at_b = wait_records(b, "Q1AAA", lambda r: r[0][2] & RECEIPT_SENT)
    assert read_at_b[0][1] and read_at_b[0][2] & READ, read_at_b
    back = wait_records(a, "Q1BBB", lambda r: r[0][1] != 0)
    assert back[0][1] == read_at_b[0][1], (back, read_at_b)


def test_a_user_reads_likes_and_answers_the_blog_of_another_node(make_node):
    a, b = two_nodes(make_node)
    # B's sysop writes an article at home.
    bt = b.sysop.t
    bt.line("blog")
    bt.expect(rb"Welcome to Q1BBB's blog \(0 articles\)\r\n", 30)
    bt.expect(rb"\[C\]reate  \[D\]elete >\r\n", 30)
    bt.line("c")
    bt.expect(rb"Enter subject", 30)
    bt.line("Antenna day")
    bt.expect(rb"/QQ to abort\)\r\n", 30)
    bt.line("Bring a mast.")
    bt.line("/EX")
    bt.expect(rb"\[C\]reate  \[D\]elete >\r\n", 30)
    bt.line("q")
    bt.expect(rb"Welcome back\r\n", 30)

    # A user of A, an ordinary user there, reaches it over a circuit.
    u = TelnetClient(a.telnet).login("Q2USR", "userpass")
    u.line("blog bbb")
    u.expect(rb"Connected to [^\r]*\r\n", 60)
    u.expect(rb"Welcome to Q1BBB's blog \(1 articles\)\r\n", 30)
    prompt = u.expect(rb"\[Q\]uit[^\r]*>\r\n", 30)
    assert b"[C]reate" not in prompt, prompt
    u.line("1")
    shown = u.expect(rb"\[Q\]uit[^\r]*>\r\n", 30)
    assert b"Antenna day" in shown and b"by Q1OPR" in shown and b"Bring a mast." in shown, shown
    u.line("k")
    u.expect(rb"Liked - Thank you!\r\n", 30)
    u.line("y")
    u.expect(rb"/QQ to abort\)\r\n", 30)
    u.line("I will bring guy ropes.")
    u.line("/EX")
    u.expect(rb"\[Q\]uit[^\r]*>\r\n", 30)
    # Writing articles is for B's sysops only.
    u.line("c")
    u.expect(rb"Command needs SYSOP status\r\n", 30)
    u.line("q")
    u.expect(rb"Goodbye\r\n", 30)
    u.expect(rb"Welcome back\r\n", 30)

    # At B the article counts the view, the like and the reply, all in the
    # name the circuit carried.
    bt.line("blog")
    bt.expect(rb"\[C\]reate  \[D\]elete >\r\n", 30)
    bt.line("1")
    shown = bt.expect(rb"\[C\]reate  \[D\]elete >\r\n", 30)
    assert b" Views: 1" in shown and b" Likes: 1" in shown, shown
    assert re.search(rb"There are 1 replies, most recent [^\r]* by Q2USR\r", shown), shown
    bt.line("v")
    reply = bt.expect(rb"No more replies\r", 30)
    assert b"Re: Antenna day" in reply and b"I will bring guy ropes." in reply, reply
