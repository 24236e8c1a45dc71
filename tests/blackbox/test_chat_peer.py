"""The chat server against a scripted linked server (written from the line
formats, not from this node's code): syntax-B lines with their time field
in two time zones and both seasons, the summary's channels and personal
text, host lines, duplicates, lines of the node's own origin and fields
that are too long."""

import calendar
import re
import time

import pytest

from qnnode import LOOPBACK, example_config, free_port, tcp_connect
from telnet_client import TelnetClient

ALIAS = "QNDEMO"


class Peer:
    """A chat server linked to the node over TCP: it logs in with /U as a
    listed link and then speaks syntax-B and host lines."""

    def __init__(self, port, call="Q1PER", alias="OTHER"):
        self.sock = tcp_connect(port)
        self.alias = alias
        self.seq = 0x100
        self.buf = b""
        self.sock.sendall(("/U %s %s\r\n" % (call, alias)).encode())

    def send_raw(self, line):
        self.sock.sendall(line + b"\r\n")

    def b_line(self, kind, call, name, target, text=None, wire=None, origin=None, seq=None):
        """One syntax-B line; returns its bytes (to send again)."""
        self.seq += 1
        wire = int(time.time()) if wire is None else wire
        fields = "/%s %s %x %x %s %s %s" % (kind, origin or self.alias, seq or self.seq, wire, call,
                                            name, target)
        line = (fields + (" " + text if text else "")).encode("latin-1")
        self.send_raw(line)
        return line

    def wait(self, pattern, timeout=10.0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while not rx.search(self.buf):
            left = deadline - time.monotonic()
            assert left > 0, "no %r in %r" % (pattern, self.buf[-2000:])
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                continue
            assert chunk, "closed before %r" % pattern
            self.buf += chunk
        return rx.search(self.buf)


def node_with_peer(make_node, tz="UTC", clock_start=None, clock_rate=None):
    chat = free_port()
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=free_port(), CHATPORT=chat,
                                    CHATLINKS="%s:1 Q1PER" % LOOPBACK, NUMCONSOLES=0),
                     env={"TZ": tz}, clock_start=clock_start, clock_rate=clock_rate)
    node.start()
    node.wait_listening(chat)
    return node, chat


def stamped_user(port, call="Q1USR", channel=300):
    u = TelnetClient(port)
    u.expect(rb"Please login")
    u.line("/U %s" % call)
    u.expect(rb"Please register")
    u.line("/N user")
    u.expect(rb"\(End of list\)\r\n")
    u.line("/J %d" % channel)
    u.expect(rb"You are now logged to channel %d\r\n" % channel)
    return u


@pytest.mark.parametrize("tz,month,receive,sent", [
    ("UTC", 1, b"12:00", b"11:30"),
    ("Europe/Amsterdam", 1, b"13:00", b"12:30"),
    ("Europe/Amsterdam", 7, b"14:00", b"13:30"),
])
def test_the_time_field_is_the_senders_local_clock(make_node, tz, month, receive, sent):
    start = calendar.timegm((2026, month, 1, 12, 0, 5))
    node, chat = node_with_peer(make_node, tz=tz, clock_start=start)
    user = stamped_user(chat)
    peer = Peer(chat)
    # The peer's clock in this zone: the instant thirty minutes ago, read
    # on a local clock as seconds since 1970.
    offset = {"UTC": 0, "Europe/Amsterdam": 7200 if month == 7 else 3600}[tz]
    peer.b_line(">", "Q1RMT", "Ann", "12c", "half an hour ago", wire=start - 1800 + offset)
    got = user.expect(rb"half an hour ago\r\n")
    assert re.search(rb"\[300\] " + receive + rb" \{" + sent + rb"\} <Q1RMT@OTHER> \(Ann\):", got), got


def test_link_lines_from_a_scripted_server(make_node):
    node, chat = node_with_peer(make_node)
    user = stamped_user(chat)
    peer = Peer(chat)
    # The summary's example: channels 0x12c and 0x4d2, personal text Hi.
    peer.b_line("=", "Q1RMT", "Ann", "3c", " 12c 4d2 $Hi$")
    peer.b_line(">", "Q1RMT", "Ann", "12c", "first marker")
    user.expect(rb"first marker\r\n")
    user.line("/W")
    who = user.expect(rb"\(End of list\)\r\n")
    assert re.search(rb"   300  Q1RMT    @OTHER .* Ann .*\] Hi\r\n", who), who
    assert re.search(rb"  1234  Q1RMT    @OTHER ", who), who
    # A line seen twice (it came round two links) is shown once.
    twice = peer.b_line(">", "Q1RMT", "Ann", "12c", "only once")
    peer.send_raw(twice)
    # Lines of the node's own origin came round: dropped.
    peer.b_line(">", "Q1RMT", "Ann", "12c", "my own", origin=ALIAS)
    # A twenty-character call is cut to nine; the text to 160.
    peer.b_line(">", "Q1ABCDEFGHIJKLMNOPQR", "Bob", "12c", "x" * 200)
    peer.b_line(">", "Q1RMT", "Ann", "12c", "marker")
    got = user.expect(rb"marker\r\n")
    assert got.count(b"only once") == 1, got
    assert b"my own" not in got
    m = re.search(rb"<Q1ABCDEFG@OTHER> \(Bob\): (x+)\r\n", got)
    assert m and len(m.group(1)) == 160, got
    # Host lines: PING is answered; a host channel of -5 or -1 is nobody's.
    peer.send_raw(b"/\xff\x80PING")
    peer.wait(rb"/\xff\x80PONG -1")
    peer.send_raw(b"/\xff\x80USER Q1HST:Hal OTHER 1600000000 -1 -5 Hal")
    peer.send_raw(b"/\xff\x80CMSG Q1HST -5 into the void")
    peer.send_raw(b"/\xff\x80USER Q1HST:Hal OTHER 1600000000 -1 7 Hal")
    peer.b_line(">", "Q1RMT", "Ann", "12c", "second marker")
    user.expect(rb"second marker\r\n")
    user.line("/W")
    who = user.expect(rb"\(End of list\)\r\n")
    assert b"Q1HST    @htpp" in who and re.search(rb"    -7  Q1HST ", who), who
    assert not re.search(rb"\s5  Q1HST", who), who
    # A channel below 256 is each server's own: a line for it is dropped.
    peer.b_line(">", "Q1RMT", "Ann", "5", "into channel five")
    user.line("/J 5")
    user.line("/W")
    who = user.expect(rb"\(End of list\)\r\n")
    assert not re.search(rb"\s5  Q1RMT", who), who


def test_the_summary_carries_channels_and_personal_text(make_node):
    # Thirty node seconds a second: minute 3 comes after about six.
    node, chat = node_with_peer(make_node, clock_start=calendar.timegm((2026, 1, 1, 12, 0, 0)),
                                clock_rate=30)
    user = stamped_user(chat, channel=300)
    user.line("/J 1234")
    user.expect(rb"You are now logged to channel 1234\r\n")
    user.line("/LE 1000")
    user.line("/P Hi")
    user.expect(rb"Personal text: Hi\r\n")
    peer = Peer(chat)
    m = peer.wait(rb"/= %s \w+ \w+ Q1USR User \w+ ([^\r]*)\r" % ALIAS.encode(), timeout=30)
    assert m.group(1) == b" 12c 4d2 $Hi$", m.group(0)
    peer.wait(rb"/- %s \w+ \w+ users Q7QRN 1  Q1USR\r" % ALIAS.encode(), timeout=30)


def test_a_roundtable_peer_that_speaks_seconds_after_its_ok_is_kept(make_node):
    """A RoundTable peer links as the node starts, gets "OK" and says
    nothing for a few seconds: the node's first sweep of empty RoundTable
    links, which comes as it starts, leaves a link that young alone, and
    the user the peer then names is listed and hears of the node's."""
    chat = free_port()
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=free_port(), CHATPORT=chat,
                                    CHATLINKS="%s:1 +Q1PER" % LOOPBACK, NUMCONSOLES=0),
                     # A RoundTable peer is a node with an alias, known
                     # here from the start (the saved node table).
                     files={"QNNODES": "ROUTE ADD Q1NBR 1 200\nNODE ADD OTHER:Q1PER Q1NBR 1 150\n"})
    node.start()
    node.wait_listening(chat)
    peer = Peer(chat)
    peer.send_raw(b"*RTL")
    peer.wait(rb"OK\r")
    time.sleep(3)
    peer.send_raw(b"\x01JQ1PER Q2RMT rmt far_away")
    user = TelnetClient(chat)
    user.expect(rb"Please login")
    user.line("/U Q2LCL lcl")
    user.expect(rb"\(End of list\)\r\n")
    user.line("/J 101")
    user.expect(rb"Welcome to the RoundTable channel\r\n")
    user.line("/U")
    listed = user.expect(rb"(?:[^\r]*Idle for \d+ seconds\r\n){2}")
    assert b"Q2RMT" in listed and b"Q2LCL" in listed, listed
    # The node tells the peer of its own user on the link that stayed.
    peer.wait(rb"\x01JQ7QRN Q2LCL ")
