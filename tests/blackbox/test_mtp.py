"""MTP's line protocol as a program speaks it after the node command MTP:
proposals refused for their time, a resent identifier and a bad line or
body check, bodies taken, an echo request answered, and users posting,
listing and reading only what is theirs."""

import re
import time

from qnnode import example_config, free_ports
from telnet_client import TelnetClient

CALL = "Q7QRN"
FILES = {"USERPASS.SYS": "Q1ABC userpass\nQ2XYZ otherpass\n"}


def crc16(data):
    """The HDLC frame check sequence (reflected 0x8408, start 0xFFFF,
    complemented)."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def mtp_node(make_node):
    telnet = free_ports(2)
    config = example_config(TELNETPORT="%d %d" % tuple(telnet), HTTPPORT="%d %d" % tuple(free_ports(2)),
                            NODECALL=CALL)
    node = make_node(config, files=FILES).start()
    node.telnet = telnet[1]
    return node


def mtp_user(node, call, password):
    c = TelnetClient(node.telnet)
    c.login(call, password)
    c.line("MTP")
    c.expect(rb"MTPv2 READY\r")
    return c


def answer(c, pattern, timeout=10.0):
    """What came up to the match of pattern, line ends as the node wrote
    them (telnet sends each CR as CR LF)."""
    got = c.expect(pattern, timeout)
    return got.decode("latin-1").replace("\r\n", "\r")


def rows_of(listing):
    """(number, size, from, to) of each row of a LIST answer."""
    rows = []
    for line in listing.replace("\n", "").split("\r"):
        m = re.match(r" *(\d+) +(\d+) +\S+ +\S+ +(\S+) +(\S+)$", line)
        if m:
            rows.append(m.groups())
    return rows


def mid(n):
    return "%08x%xQ1ABC" % (int(time.time()), n)


def test_proposals_checks_and_echo(make_node):
    node = mtp_node(make_node)
    c = mtp_user(node, "Q1ABC", "userpass")
    # An identifier of 1 gives a timestamp of 1970.
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=1")
    answer(c, rb"NO 1 TIME\r")
    first = mid(1)
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=5" % first)
    answer(c, ("OK %s\r" % first).encode())
    c.line("trace=250601/120030Z@Q1ABC")
    c.line("DATA")
    c.send(b"hello")
    answer(c, ("RCVD %s\r" % first).encode())
    # The same identifier again.
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=5" % first)
    answer(c, ("NO %s MID\r" % first).encode())
    # The line check, then the body check behind the body.
    second = mid(2)
    line = "MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=3" % second
    c.line(line + " crc=%x" % (crc16(line.encode()) ^ 1))
    answer(c, rb"NO - CRC\r")
    c.line(line + " crc=%x" % crc16(line.encode()))
    answer(c, ("OK %s\r" % second).encode())
    c.line("DATA")
    c.send(b"abc" + bytes([crc16(b"abc") & 0xFF ^ 0x55, crc16(b"abc") >> 8]))
    answer(c, ("FAIL %s FCS\r" % second).encode())
    third = mid(3)
    line = "MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=3" % third
    c.line(line + " crc=%x" % crc16(line.encode()))
    answer(c, ("OK %s\r" % third).encode())
    c.line("DATA")
    c.send(b"abc" + bytes([crc16(b"abc") & 0xFF, crc16(b"abc") >> 8]))
    answer(c, ("RCVD %s\r" % third).encode())
    # Unknown destinations and sizes.
    c.line("MSG to=prog@Q4NOWHERE from=Q1ABC@Q7QRN id=%s" % mid(4))
    answer(c, rb"NO \S+ ROUTE\r")
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=100001" % mid(5))
    answer(c, rb"NO \S+ SIZE\r")
    # An echo request comes back to its sender with ack = its seq and the
    # same body; with reception off it waits in the queue.
    echo = mid(6)
    c.line("MSG to=echo@Q7QRN from=Q1ABC@Q7QRN id=%s seq=5 size=4" % echo)
    answer(c, ("OK %s\r" % echo).encode())
    c.line("DATA")
    c.send(b"ping")
    answer(c, ("RCVD %s\r" % echo).encode())
    c.line("LIST")
    listing = answer(c, rb"\(End of list\)\r")
    rows = rows_of(listing)
    assert [(size, frm, to) for _, size, frm, to in rows] == [
        ("5", "Q1ABC@Q7QRN", "prog@Q7QRN"), ("3", "Q1ABC@Q7QRN", "prog@Q7QRN"),
        ("4", "echo@Q7QRN", "Q1ABC@Q7QRN")], listing
    c.line("GET %s" % rows[2][0])
    shown = answer(c, rb"ping\r")
    assert "Ack: 5\r" in shown and "From: echo@Q7QRN\r" in shown, shown
    c.line("BYE")
    answer(c, rb"Goodbye\r")


def test_posting_and_owners(make_node):
    node = mtp_node(make_node)
    c = mtp_user(node, "Q1ABC", "userpass")
    c.line("POST Q2XYZ@Q7QRN")
    answer(c, rb"Enter message, ending ctrl-Z or /EX \(/QQ to abort\)\r")
    c.line("line one")
    c.line("line two")
    c.line("/ex")
    first = int(re.search(r"\*\*\* Message (\d+) saved", answer(c, rb"saved\r")).group(1))
    c.line("P Q2XYZ@Q7QRN")
    answer(c, rb"/QQ to abort\)\r")
    c.line("hello\x1a")
    second = int(re.search(r"\*\*\* Message (\d+) saved", answer(c, rb"saved\r")).group(1))
    c.line("P Q3OTHER@Q7QRN")
    answer(c, rb"/QQ to abort\)\r")
    c.line("/qq")
    answer(c, rb"Operation aborted\r")
    c.line("G %d" % first)
    assert "\rline one\rline two\r" in answer(c, rb"line two\r")
    c.line("G %d" % second)
    assert "\rhello\r" in answer(c, rb"hello\r")
    c.line("P to=x=y")
    answer(c, rb"Unrecognised or bad argument 'x=y'\r")
    c.line("P nobody@Q4NOWHERE")
    answer(c, rb"No route to nobody@Q4NOWHERE\r")
    c.line("RECV on")
    answer(c, rb"recv is ON\r")

    # Another user sees only what is to or from its call; a message to a
    # user attached with reception on is handed over, not queued.
    other = mtp_user(node, "Q2XYZ", "otherpass")
    other.line("L")
    listing = answer(other, rb"\(End of list\)\r")
    assert [(frm, to) for _, _, frm, to in rows_of(listing)] == [("Q1ABC@Q7QRN", "Q2XYZ@Q7QRN")] * 2, listing
    other.line("P Q1ABC@Q7QRN")
    answer(other, rb"/QQ to abort\)\r")
    other.line("for you\x1a")
    answer(other, rb"saved\r")
    assert "\rfor you\r" in answer(c, rb"for you\r")
    c.line("L")
    listing = answer(c, rb"\(End of list\)\r")
    assert ("Q2XYZ@Q7QRN", "Q1ABC@Q7QRN") not in [(frm, to) for _, _, frm, to in rows_of(listing)], listing
    assert len(rows_of(listing)) == 2, listing
    other.line("D %d" % first)
    answer(other, rb"Msg %d deleted\r" % first)
    c.line("D %d" % first)
    answer(c, rb'"%d" not found\r' % first)
