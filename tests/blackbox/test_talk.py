"""TALK between two telnet sessions, and the ttylink service: the caller's
callsign, the sysop paged at the console (answered with Y in a real
terminal, or not at all), the one-line message for the sysop and its
160-character limit."""

import re
import time

import pytest

from qnnode import example_config, free_port, tcp_connect
from telnet_client import TelnetClient
from test_console import TMUX, terminal  # noqa: F401  (the fixture)

PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {"USERPASS.SYS": "Q8RTN secret\nQ9XYZ other\n", "PASSWORD.SYS": "Q8RTN sysoppass\n"}


def talk_node(make_node, **keywords):
    telnet = free_port()
    keywords.setdefault("NUMCONSOLES", 0)
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(), **keywords),
                     files=FILES)
    node.start()
    node.wait_listening(telnet)
    return node, telnet


def session_number(client, call):
    """The number of call's session in the USERS listing."""
    out = client.command("USERS", PROMPT)
    lines = [l for l in out.split("\r\n") if l.endswith("(%s)" % call)]
    assert lines, out
    return int(lines[0].split()[0])


def test_talk_joins_two_sessions_until_one_types_slash_x(make_node):
    _, telnet = talk_node(make_node)
    sysop = TelnetClient(telnet).login("Q8RTN", "secret")
    user = TelnetClient(telnet).login("Q9XYZ", "other")
    assert sysop.command("@ sysoppass", PROMPT) == "Ok\r\n"
    number = session_number(sysop, "q9xyz")
    own = session_number(sysop, "q8rtn")
    assert sysop.command("TALK %d" % own, PROMPT) == "User is busy\r\n"
    assert sysop.command("TALK 30000", PROMPT) == "Session 30000 not found\r\n"
    sysop.line("TALK %d" % number)
    sysop.expect(rb"Talking to q9xyz \(/X to quit\)\r\n")
    user.expect(rb"\*\*\* q8rtn has come online to talk \*\*\*\r\n")
    user.line("hello from the user")
    sysop.expect(rb">hello from the user\r\n")
    # What one user types reaches the other's terminal shown, not obeyed:
    # no window title set, no screen cleared, no bell.
    user.send(b"\x1b]0;owned\x07\x1b[2Jtitle\r\n")
    sysop.expect(rb">\^\[\]0;owned\^G\^\[\[2Jtitle\r\n")
    sysop.line("and back")
    user.expect(rb">and back\r\n")
    user.line("/x")
    sysop.expect(rb"\*\*\* The other end terminated the chat\r\n")
    user.expect(rb"\*\*\* Talk session terminated\r\n")
    # Both are back at the node.
    assert "Current sessions" in sysop.command("USERS", PROMPT)
    assert "Current sessions" in user.command("USERS", PROMPT)


class TtylinkCaller(TelnetClient):
    def greet(self, call="Q9XYZ"):
        self.expect(rb"TTYLINK at QNDEMO:Q7QRN\r\n")
        self.expect(rb"Callsign: ")
        self.line(call)
        return self


def read_to_close(client, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        client.sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = client.sock.recv(4096)
        except OSError:
            continue
        if not chunk:
            return client.buf
        client.buf += chunk
    raise AssertionError("still open; got %r" % client.buf)


def test_ttylink_without_a_console_says_so(make_node):
    ttyl = free_port()
    node, _ = talk_node(make_node, TTYLINKPORT=ttyl)
    caller = TtylinkCaller(ttyl).greet()
    assert b"### broken - report me ###" in read_to_close(caller)


def test_ttylink_message_step_limit_abort_and_quit(make_node):
    ttyl = free_port()
    node, _ = talk_node(make_node, TTYLINKPORT=ttyl, NUMCONSOLES=1)
    caller = TtylinkCaller(ttyl).greet()
    caller.expect(rb"Sysop has been paged\. Meanwhile please continue\r\n")
    caller.expect(rb"Type 'M' at any time to leave a short message, or 'Q' to quit\.\.\.\r\n")
    caller.line("M")
    caller.expect(rb"\(up to 160 chars\),\r\nor enter a blank line to quit\r\n")
    # The announced limit holds: 161 characters are refused, not cut.
    caller.line("x" * 161)
    caller.expect(rb"Message too long \(up to 160 chars\)\r\n")
    caller.line("y" * 160)
    # The message waits for the sysop in the mailbox.
    caller.expect(rb"Message sent\r\n")
    assert read_to_close(caller).endswith(b"Goodbye\r\n")
    with open(node.path("PMS/00001"), "rb") as f:
        header, subject, body = f.read().split(b"\n", 2)
    assert header.split()[1] == b"PN" and header.split()[4] == b"SYSOP"
    assert subject.startswith(b"TTYLink msg from ")
    assert b"\n" + b"y" * 160 + b"\n" in body

    caller = TtylinkCaller(ttyl).greet()
    caller.expect(rb"or 'Q' to quit\.\.\.\r\n")
    caller.line("m")
    caller.expect(rb"blank line to quit\r\n")
    caller.line("")
    assert read_to_close(caller).endswith(b"Operation aborted\r\nGoodbye\r\n")

    caller = TtylinkCaller(ttyl).greet()
    caller.expect(rb"or 'Q' to quit\.\.\.\r\n")
    caller.line("q")
    assert read_to_close(caller).endswith(b"Goodbye\r\n")
    node.wait_log(r"ttylink user requested QUIT")


def test_ttylink_unanswered_for_90_seconds_asks_for_a_message(make_node):
    ttyl = free_port()
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=free_port(),
                                    TTYLINKPORT=ttyl, NUMCONSOLES=1), files=FILES, clock_rate=60)
    node.start()
    node.wait_listening(ttyl)
    caller = TtylinkCaller(ttyl).greet()
    caller.expect(rb"or 'Q' to quit\.\.\.\r\n")
    # 90 node seconds pass in a second and a half.
    caller.expect(rb"No reply from sysop\r\n", timeout=20)
    caller.expect(rb"blank line to quit\r\n")


def test_sysop_answers_ttylink_at_the_console_and_talks(terminal):  # noqa: F811
    ttyl = free_port()
    telnet = free_port()
    t = terminal((example_config(TELNETPORT=telnet, HTTPPORT=free_port(), TTYLINKPORT=ttyl),
                  telnet))
    t.wait(r"Quarnel Status")
    caller = TtylinkCaller(ttyl).greet()
    caller.expect(rb"or 'Q' to quit\.\.\.\r\n")
    t.wait(r"Message from TTYLink")
    t.wait(r"Session \d+ \(q9xyz\) calling")
    t.keys("y")
    # The console types TALK for the sysop and joins the caller.
    caller.expect(rb"\*\*\* \w+ has come online to talk \*\*\*\r\n")
    t.wait(r"Talking to q9xyz")
    caller.line("can you hear me")
    t.wait(r">can you hear me")
    t.type("loud and clear")
    t.keys("Enter")
    caller.expect(rb">loud and clear\r\n")
