"""Chat servers of separate nodes joined by links over TCP: users of linked
servers talk in a shared channel and see every line once, also when three
servers link in a triangle; a client that names a linked server's callsign
from another address stays an ordinary user; the four-hourly summary keeps
the users a server knows of another."""

import re
import time

from qnnode import LOOPBACK, example_config, free_port, tcp_connect
from telnet_client import TelnetClient


def chat_config(call, alias, chat, links, **keywords):
    return example_config(NODECALL=call, NODEALIAS=alias, TELNETPORT=free_port(),
                          HTTPPORT=free_port(), CHATPORT=chat, CHATLINKS=links, NUMCONSOLES=0,
                          **keywords)


def servers(make_node, count, clock_rate=None, **keywords):
    """count chat servers, each listing every other one with its TCP
    address; (node, chat port) pairs."""
    calls = ["Q1ND%s" % c for c in "ABC"[:count]]
    ports = [free_port() for _ in range(count)]
    made = []
    for i in range(count):
        links = ",".join("%s:%d %s" % (LOOPBACK, ports[k], calls[k]) for k in range(count) if k != i)
        node = make_node(chat_config(calls[i], "NODE" + "ABC"[i], ports[i], links, **keywords),
                         clock_rate=clock_rate, clock_start=1767268800 if clock_rate else None)
        node.start()
        node.wait_listening(ports[i])
        made.append((node, ports[i]))
    return made


def chat_user(port, call, name, source=None):
    c = TelnetClient(port, source=source)
    c.expect(rb'Please login using "/U callsign name"\r\n')
    c.line("/U %s %s" % (call, name))
    c.expect(rb"You are now logged to channel 1000\r\n")
    c.expect(rb"\(End of list\)\r\n")
    return c


def join(c, channel):
    c.line("/J %d" % channel)
    c.expect(rb"You are now logged to channel %d\r\n" % channel)


def wait_linked(users, calls, channel=300, timeout=30.0):
    """Asks /W of each user until it lists every call in the channel: the
    servers' links are up and have told each other of their users, so a
    line said now reaches every server."""
    for u in users:
        deadline = time.monotonic() + timeout
        while True:
            u.line("/W")
            who = u.expect(rb"\(End of list\)\r\n")
            if all(re.search(rb"%d  %s +@" % (channel, c), who) for c in calls):
                break
            assert time.monotonic() < deadline, who
            time.sleep(0.2)


def lines_of(c, pattern, quiet=1.0):
    """Everything that arrives until nothing has come for `quiet` seconds;
    how often the regex matches it."""
    deadline = time.monotonic() + quiet
    while time.monotonic() < deadline:
        before = len(c.buf)
        try:
            c.wait(rb"(?!x)x", timeout=0.2)
        except AssertionError:
            pass
        if len(c.buf) != before:
            deadline = time.monotonic() + quiet
    found = len(re.findall(pattern, c.buf))
    c.buf = b""
    return found


def test_users_of_two_linked_servers_see_each_line_once(make_node):
    (a, pa), (b, pb) = servers(make_node, 2)
    ann = chat_user(pa, "Q1ANN", "ann")
    join(ann, 300)
    bob = chat_user(pb, "Q1BOB", "bob")
    join(bob, 300)
    wait_linked((ann, bob), (b"Q1ANN", b"Q1BOB"))
    ann.line("hello from a")
    bob.expect(rb"<300:Q1ANN:Ann>: hello from a\r\n|<Q1ANN:Ann>: hello from a\r\n")
    assert lines_of(bob, rb"hello from a") == 0
    bob.line("hello from b")
    ann.expect(rb"Q1BOB:Bob>: hello from b\r\n")
    assert lines_of(ann, rb"hello from b") == 0
    # B knows Ann as a user of A's server.
    bob.line("/W")
    who = bob.expect(rb"\(End of list\)\r\n")
    assert re.search(rb"300  Q1ANN    @NODEA", who), who


def test_servers_whose_users_log_in_at_once_keep_one_link(make_node):
    # Each server opens its link as its first user logs in; at once, the
    # two links cross. One must be left: lines cross both ways, once.
    (a, pa), (b, pb) = servers(make_node, 2)
    ann, bob = TelnetClient(pa), TelnetClient(pb)
    for c in (ann, bob):
        c.expect(rb'Please login using "/U callsign name"\r\n')
    for c, line in ((ann, "/U Q1ANN ann"), (bob, "/U Q1BOB bob")):
        c.line(line)
    for c in (ann, bob):
        c.expect(rb"You are now logged to channel 1000\r\n")
    wait_linked((ann, bob), (b"Q1ANN", b"Q1BOB"), channel=1000)
    ann.line("hello from a")
    bob.expect(rb"Q1ANN:Ann>: hello from a\r\n")
    bob.line("hello from b")
    ann.expect(rb"Q1BOB:Bob>: hello from b\r\n")
    assert lines_of(ann, rb"hello from b") == 0
    assert lines_of(bob, rb"hello from a") == 0
    for c in (ann, bob):
        c.line("/LI")
        links = c.expect(rb"\(End of list\)\r\n")
        assert links.count(b"TCP") == 1, links


def test_a_linked_servers_call_from_another_address_stays_a_user(make_node):
    (a, pa), (b, pb) = servers(make_node, 2)
    ann = chat_user(pa, "Q1ANN", "ann")
    join(ann, 300)
    bob = chat_user(pb, "Q1BOB", "bob")
    join(bob, 300)
    wait_linked((ann, bob), (b"Q1ANN", b"Q1BOB"))
    # Q1NDB is listed at A with the address 127.0.0.1; this comes from .3.
    forger = TelnetClient(pa, source="127.0.0.3")
    forger.expect(rb"Please login")
    forger.line("/U Q1NDB")
    forger.expect(rb'Please register using "/N yourname"\r\n')
    forger.line("/> NODEB 1 1 Q1FAK Fake 12c forged line")
    ann.line("/LI")
    links = ann.expect(rb"\(End of list\)\r\n")
    assert links.count(b"TCP") == 1, links
    bob.line("still here")
    ann.expect(rb"Q1BOB:Bob>: still here\r\n")
    assert lines_of(ann, rb"forged line") == 0


def test_three_servers_in_a_triangle_deliver_each_line_once(make_node):
    (a, pa), (b, pb), (c, pc) = servers(make_node, 3)
    users = []
    for port, call, name in ((pa, "Q1ANN", "ann"), (pb, "Q1BOB", "bob"), (pc, "Q1CAT", "cat")):
        u = chat_user(port, call, name)
        join(u, 300)
        users.append(u)
    wait_linked(users, (b"Q1ANN", b"Q1BOB", b"Q1CAT"))
    for u in users:
        lines_of(u, rb"x", quiet=0.5)
    for i, speaker in enumerate(users):
        speaker.line("line %d" % i)
        for k, listener in enumerate(users):
            if k != i:
                listener.expect(rb"line %d\r\n" % i)
    for k, listener in enumerate(users):
        for i in range(3):
            if i != k:
                assert lines_of(listener, rb"line %d\r\n" % i, quiet=0.3) == 0


def test_thirty_users_survive_the_summary(make_node):
    # Twenty node seconds in one real second: the summary of minute 3
    # comes after about nine seconds.
    (a, pa), (b, pb) = servers(make_node, 2, clock_rate=20, MAXSESSIONS=50, CHATLOG=256)
    bob = chat_user(pb, "Q1BOB", "bob")
    join(bob, 300)
    many = []
    for i in range(30):
        u = chat_user(pa, "Q2U%s%s" % ("ABCDEFGHIJ"[i // 10], "ABCDEFGHIJ"[i % 10]), "user")
        join(u, 300)
        many.append(u)

    def remote_users():
        bob.line("/W")
        who = bob.expect(rb"\(End of list\)\r\n")
        return len(re.findall(rb"300  Q2U\w\w\s+@NODEA", who))

    deadline = time.monotonic() + 20
    while remote_users() < 30:
        assert time.monotonic() < deadline
        time.sleep(0.3)
    # A's summary names thirty users, more than its list has room for.
    b.wait_log(r"<Q1NDA +/- NODEA \w+ \w+ users Q1NDA 30 ", timeout=30)
    assert remote_users() == 30
    for u in many:
        u.close()
