"""The node command shell over telnet: users of each level run the general
commands and see the exact texts of the node's command language;
abbreviations resolve in table order, aliases expand, sysop commands are
refused below sysop level, SHELL and "!" run through /bin/sh without stalling
the node and are stopped at their time limit, BOOTCMDS.SYS runs with
command-file access, and a terminal program's control lines work."""

import calendar
import os
import re
import time

import pytest

from qnnode import example_config, free_ports
from telnet_client import TelnetClient, debian_telnet

NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))
# Texts as the node writes them; a telnet user gets each CR as CR LF.
PROMPT = "\r\nQ7QRN:QNDEMO} "
INVALID = "(%s) Invalid command - enter ? for command list\r"
SYSOP_ONLY = "Command needs SYSOP status\r"

FILES = {
    "USERPASS.SYS": "Q8ABC userpass\nQ4GST userpass\n",
    "PASSWORD.SYS": "Q8ABC sysoppass\n",
    # Loopback clients need a valid callsign and a password; guests allowed.
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}


def crlf(text):
    return text.replace("\r", "\r\n")


class Telnet(TelnetClient):
    """A scripted telnet user at the node prompt."""

    def __init__(self, port, call, password):
        super().__init__(port)
        self.login(call, password)

    def send(self, line):
        self.line(line)

    def cmd(self, line, timeout=5.0, raw=False):
        """What the node prints for one line, behind its prompt (raw: the
        prompt need not be there)."""
        prompt = PROMPT.encode()
        text = self.command(line, prompt, timeout)
        if not raw:
            assert self.prompted, text
        return text

    def close(self):
        self.sock.close()


@pytest.fixture
def node(make_node):
    port, http = free_ports(2)
    cfg = example_config(TELNETPORT=port, HTTPPORT=http, NUMCONSOLES=0, COMMAND="HC ?")
    n = make_node(cfg, files=dict(FILES, **{"BOOTCMDS.SYS": "pcap on\nmotd 5 from boot\n"}),
                  clock_start=NOON)
    n.start()
    n.wait_listening(port)
    n.telnet_port = port
    return n


def login(node, level):
    """A session of the level: "guest", "user" or "sysop"."""
    if level == "guest":
        return Telnet(node.telnet_port, "Q4GST", "guest")
    t = Telnet(node.telnet_port, "Q8ABC", "userpass")
    if level == "sysop":
        assert t.cmd("@ sysoppass") == "Ok\r\n"
    return t


BASIC = ("Basic commands:\r\r <C>onnect <B>ye <I>nfo <M>heard <N>odes <P>orts <R>outes <U>sers "
         "<V>ersion\r\r  HC      \r\rUse \"? *\" for full list\rUse \"? **\" for detailed list\r"
         "\rUse \"? <cmd>\" for specific help on <cmd>\r")
CONNECT_SYNTAX = "Syntax: C [port] <call> [V(ia) digi[,digi...]] [svc] [S[tay]]\r"
VERSION = ("QnWin multi-protocol router, 32-bit version 504p (13/12/25)\r"
           "Quarnel packet-radio network node for Linux\r")

# (line, what a guest sees, a user, a sysop); None: the same as the column before.
CASES = [
    ("?", BASIC, None, None),
    ("? c", "Syntax for [c] not found\r", CONNECT_SYNTAX, None),
    ("HC c", "Syntax for [c] not found\r", CONNECT_SYNTAX, None),  # alias + rest of line
    ("? motd", "Syntax for [motd] not found\r", None, "Syntax: MOT[d] < @ | days> [text]\r"),
    ("v", VERSION, None, None),
    ("VERSION -h", "version: Show software version\r", None, None),
    ("date", "Local date is 1/6/25\r", None,
     "Local date is 1/6/25\rUse \"DATE dd/mm/yy\" to change it\r"),
    ("ti", "Local time is 12:00\rUse \"TIME <nodecall>\" to query the time at another node\r",
     None, "Local time is 12:00\rUse \"TIME hh:mm\" to change it\r"),
    # The "@" answer from a loopback (trusted) address gives level 3, the
    # level that may try to set the clock.
    ("time 12:30", SYSOP_ONLY, None, "Facility disabled\r"),
    ("", INVALID % "", None, None),
    ("xyzzy 1", INVALID % "xyzzy 1", None, None),
    ("t", SYSOP_ONLY, "Syntax: T[elnet] <host> [port]\r", None),  # "t" is TELNET
    ("c", SYSOP_ONLY, CONNECT_SYNTAX, None),             # "c" is CONNECT
    ("kill 99", SYSOP_ONLY, None, "Session 99 not found\r"),
    ("motd", SYSOP_ONLY, None, "MOTD: (0 days left)\r[]\r"),  # not run from BOOTCMDS.SYS
    ("pcap", SYSOP_ONLY, None, "Packet capture is ON\r"),     # run from BOOTCMDS.SYS
    ("cmd add q version", SYSOP_ONLY, None, "Ok\r"),
    ("shell true", SYSOP_ONLY, None, ""),
    ("!true", INVALID % "!true", None, INVALID % "!true"),  # see below for the sysop
    ("ansi", "ANSI colour is OFF\r", None, None),
    ("watch 1", "Watching port(s): 1\r", None, None),
    ("listen 1", "Not a radio port!\r", None, None),     # a loopback interface
]


def test_each_level_sees_the_command_language(node):
    sessions = {level: login(node, level) for level in ("guest", "user", "sysop")}
    failures = []
    for line, *columns in CASES:
        expected = None
        for level, column in zip(("guest", "user", "sysop"), columns):
            expected = column if column is not None else expected
            if level == "sysop" and line.startswith("!"):
                continue
            got = sessions[level].cmd(line)
            if got != crlf(expected):
                failures.append((level, line, got, crlf(expected)))
    assert not failures, "\n".join(repr(f) for f in failures)
    sysop = sessions["sysop"]
    # A sysop's "!" line goes to the operating system: no prompt, no reply.
    assert sysop.cmd("!true", raw=True) == ""
    # The alias added by CMD comes before the table: "q" runs VERSION, not
    # QUIT, until it is dropped. BYE and QUIT: the goodbye text, then the
    # node closes the connection.
    assert sysop.cmd("q") == crlf(VERSION)
    assert "  HC        q       \r\n" in sysop.cmd("?")
    assert sysop.cmd("cmd drop q") == "Ok\r\n"
    for t, line in ((sysop, "q"), (sessions["user"], "b")):
        t.send(line)
        data = t.expect(rb"Goodbye\r\n")
        assert data == (PROMPT + "Goodbye\r\n").encode()
        t.sock.settimeout(5)
        assert t.sock.recv(100) == b""
    for t in sessions.values():
        t.close()


def test_debian_telnet_client_runs_commands(node):
    """The Debian telnet client negotiates options; the shell still answers."""
    if not os.path.exists("/usr/bin/telnet"):
        pytest.skip("no telnet client")
    # Lines as typed at a terminal: the client sends its own line ends.
    out = debian_telnet(node.telnet_port, ((b"Q8ABC", b"Callsign: "), (b"userpass", b"Password"),
                                           (b"v", b"Type ? for the list of commands."),
                                           (b"bye", b"Quarnel packet-radio")))
    text = out.decode("latin-1")
    assert "Q7QRN:QNDEMO} QnWin multi-protocol router, 32-bit version 504p (13/12/25)" in text
    assert "Q7QRN:QNDEMO} Goodbye" in text
    assert "Connection closed by foreign host." in text


def child_running(marker):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    return True
        except OSError:
            pass
    return False


def test_shell_runs_in_a_child_and_is_stopped_at_its_time_limit(make_node):
    port, http = free_ports(2)
    cfg = example_config(TELNETPORT=port, HTTPPORT=http, NUMCONSOLES=0)
    # Ten times the real clock: the 30-second limit passes in about 3 s.
    n = make_node(cfg, files=FILES, clock_rate=10).start()
    n.wait_listening(port)
    n.telnet_port = port
    sysop = login(n, "sysop")
    other = login(n, "user")
    sysop.send("shell echo hello; echo there >&2")
    sysop.expect(re.escape(PROMPT.encode()) + rb"hello\r\nthere\r\n")
    sysop.send("!printf 'a\\nb'")
    assert sysop.expect(rb"a\r\nb") == b"a\r\nb"
    # A command that outlives the limit: the node keeps answering the other
    # sessions meanwhile, while the sysop's own next line waits for the
    # command's end. The command line is this run's own (other runs of
    # this test on the machine have their own), so the children found
    # below are ours.
    sleep = "sleep 61.%07d" % os.getpid()
    sysop.send("!%s; echo never" % sleep)
    sysop.send("v")
    assert other.cmd("v") == crlf(VERSION)
    # The child is forked and runs the shell a moment after the line.
    deadline = time.monotonic() + 10
    while not child_running(sleep):
        assert time.monotonic() < deadline, "no child runs the command"
        time.sleep(0.05)
    assert other.cmd("v") == crlf(VERSION)
    started = time.monotonic()
    data = sysop.expect(rb"Operation aborted\r\n", timeout=15)
    assert data == b"Operation aborted\r\n", data
    sysop.expect(re.escape(crlf(VERSION).encode()))
    assert time.monotonic() - started < 10
    deadline = time.monotonic() + 10
    while child_running(sleep):
        assert time.monotonic() < deadline, "the command outlived its abort"
        time.sleep(0.05)
    assert sysop.cmd("v") == crlf(VERSION)
    sysop.close()
    other.close()


def test_terminal_program_control_lines(node):
    t = login(node, "user")
    t.send("BPQTERMTCP")
    # Watch port 1 and ask for the port list (word 7 = 1); no prompt, no CR LF
    # or telnet doubling of the 0xFF bytes any more.
    t.send("\\\\\\\\1 0 0 0 0 0 0 1")
    data = t.expect(rb"\|1 \(1\) Loopback test port\|")
    assert data == b"\xff\xff1|1 (1) Loopback test port|"
    t.close()


def test_a_64k_line_without_line_end_logs_a_few_events_and_a_count(node):
    t = login(node, "user")
    t.sock.sendall(b"x" * 65536)
    t.send("")
    # Still a working shell afterwards.
    assert VERSION.replace("\r", "\r\n") in t.cmd("v")
    t.close()
    assert node.stop() == 0
    log = node.log_text()
    events = re.findall(r"q8abc attempted buffer overflow in Teln session(.*)\n", log)
    # Each 256 characters are an attempt: the first few a line each, the
    # rest summed up in one line.
    assert len(events) > 2 and events[:-1] == [""] * (len(events) - 1), log
    assert re.fullmatch(r" \.\.\. repeated (\d+) times", events[-1]), events
    assert len(events) - 1 + int(events[-1].split()[2]) == 65536 // 256, events
