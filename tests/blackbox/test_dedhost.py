"""WA8DED host mode on a serial line (a socat pty pair): a scripted host
program checks the host-mode frames byte by byte, and sees a station that
gensio connects to the interface's APPL over AXUDP arrive on channel 1 and
talk both ways; picocom in tmux drives the terminal mode."""

import os
import select
import shutil
import socket
import time
import tty

import pytest

from gensio_peer import gensio  # noqa: F401
from qnnode import free_port, free_ports
from test_connect import pty_pair
from test_console import TMUX, Terminal

GENSIOT = shutil.which("gensiot")
PICOCOM = shutil.which("picocom")
NODE = "Q1NOD"
BANNER = b"QnWin v504p (13/12/25) WA8DED Hostmode Emulation"

pytestmark = pytest.mark.skipif(not shutil.which("socat"), reason="needs socat")


def ded_config(tty_path, udp, peer):
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR FN31PR\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
            "LOG 32767\nHTTPPORT %d\n" % (NODE, free_port())
            + "APPL 1\n\tAPPLCALL Q1APP\n\tAPPLNAME BBS\nENDAPPL\n"
            + "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
            + "PORT 1\n\tID AXUDP link\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
              "\tUDPREMOTE %d\nENDPORT\n" % (udp, peer)
            + "INTERFACE 2\n\tTYPE ASYNC\n\tPROTOCOL DEDHOST\n\tCOM %s\n\tSPEED 9600\n\tMTU 256\n"
              "\tAPPLNUM 1\n\tCHANNELS 4\nENDINTERFACE\n" % tty_path)


class HostProgram:
    """The program's end of the line: bytes out, bytes back within a time."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.buf = b""

    def write(self, data):
        os.write(self.fd, data)

    def _fill(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if ready:
            self.buf += os.read(self.fd, 4096)
        return bool(ready)

    def read(self, n=None, timeout=5.0, quiet=0.3):
        """n bytes, or (n None) whatever arrives until the line is quiet."""
        deadline = time.monotonic() + timeout
        while n is None or len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if not self._fill(min(quiet, left) if n is None else left) and n is None and self.buf:
                break
        n = len(self.buf) if n is None else min(n, len(self.buf))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def frame(self, channel, command, body):
        self.write(bytes([channel, command, len(body) - 1]) + body)

    def reply(self, channel, command, body, timeout=5.0):
        """One host-mode exchange: the node's whole answer."""
        self.frame(channel, command, body)
        return self.answer(timeout)

    def answer(self, timeout=5.0):
        head = self.read(2, timeout)
        assert len(head) == 2, head
        if head[1] == 0:
            return head
        if head[1] in (6, 7):
            n = self.read(1, timeout)
            return head + n + self.read(n[0] + 1, timeout)
        rest = b""
        while not rest.endswith(b"\0"):
            more = self.read(1, timeout)
            assert more, head + rest
            rest += more
        return head + rest

    def poll_until(self, channel, text, timeout=20.0):
        """G on the channel until a message holding text comes back."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.reply(channel, 1, b"G")
            if text in got:
                return got
            time.sleep(0.2)
        raise AssertionError("no %r on channel %d" % (text, channel))

    def close(self):
        os.close(self.fd)


@pytest.fixture
def line(tmp_path):
    socat, (node_end, program_end) = pty_pair(tmp_path)
    yield node_end, program_end
    socat.kill()
    socat.wait()


def start(make_node, line):
    node_end, program_end = line
    udp, peer = free_ports(2, socket.SOCK_DGRAM)
    node = make_node(ded_config(node_end, udp, peer)).start()
    node.udp, node.peer_udp = udp, peer
    program = HostProgram(program_end)
    return node, program


def test_host_mode_frames_byte_by_byte(make_node, line):
    node, program = start(make_node, line)
    program.write(b"\x1bJHOST1\r")
    # The echo (read by count: a loaded machine may pause within it); the
    # switch itself says nothing.
    assert program.read(10) == b"* JHOST1\r\n"
    cases = [
        ((0, 1, b"V"), b"\x00\x01" + BANNER + b"\x00"),
        ((9, 1, b"L"), b"\x00\x02INVALID CHANNEL\x00"),
        ((1, 1, b"G"), b"\x01\x00"),
        ((1, 1, b"L"), b"\x01\x010 0 0 0 0 0\x00"),
        ((0, 1, b"L"), b"\x00\x010 0\x00"),
        ((1, 1, b"I"), b"\x01\x01Q1APP\x00"),
        ((2, 1, b"JHOST2"), b"\x02\x02INVALID PARAMETER\x00"),
        ((2, 1, b"@B"), b"\x02\x01500\x00"),
        ((2, 1, b"Y"), b"\x02\x010 (0)\x00"),
        ((2, 1, b"D"), b"\x02\x02CHANNEL NOT CONNECTED\x00"),
        ((0, 1, b"C Q7BCN VIA Q1DIG"), b"\x00\x00"),
    ]
    for (channel, command, body), answer in cases:
        assert program.reply(channel, command, body) == answer, body
    program.close()


@pytest.mark.skipif(not GENSIOT, reason="needs gensiot (gensio-bin)")
def test_a_station_reaches_the_program_on_a_channel(make_node, line, gensio):
    node, program = start(make_node, line)
    program.write(b"\x1bJHOST1\r")
    assert program.read(10) == b"* JHOST1\r\n"
    station = gensio(["-e", "-1", 'ax25(laddr=Q1TST-2,addr="0,Q1APP,Q1TST-2",crc=yes,extended=0),'
                      'udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d' % (node.peer_udp, node.udp)])
    assert program.poll_until(1, b"CONNECTED") == b"\x01\x03(1) CONNECTED to Q1TST-2\x00"
    station.send(b"hello program\r")
    assert program.poll_until(1, b"hello") == b"\x01\x07\x0dhello program\r"
    assert program.reply(1, 0, b"hello station\r") == b"\x01\x00"
    station.wait_for("hello station")
    assert program.reply(1, 1, b"D") == b"\x01\x00"
    assert program.poll_until(1, b"DISCONNECTED") == b"\x01\x03(1) DISCONNECTED fm Q1TST-2\x00"
    assert station.proc.wait(30) is not None  # the node let the link go
    program.close()


@pytest.mark.skipif(not (PICOCOM and TMUX), reason="needs picocom and tmux")
def test_terminal_mode_in_picocom(make_node, line):
    node_end, program_end = line
    udp, peer = free_ports(2, socket.SOCK_DGRAM)
    make_node(ded_config(node_end, udp, peer)).start()
    term = Picocom(program_end)
    try:
        term.wait(r"Terminal ready")
        term.keys("Escape")
        term.type("V")
        term.keys("Enter")
        term.wait(r"\* V\s+QnWin v504p \(13/12/25\) WA8DED Hostmode Emulation")
        term.keys("Escape")
        term.type("L")
        term.keys("Enter")
        term.wait(r"\+\(0\) CQ[\s\S]*\(4\)")
        term.keys("Escape")
        term.type("I Q1PRG")
        term.keys("Enter")
        term.keys("Escape")
        term.type("I")
        term.keys("Enter")
        term.wait(r"\* I\s+Q1PRG")
    finally:
        term.close()


class Picocom(Terminal):
    """picocom on a serial device in a tmux pane of its own server."""

    def __init__(self, device, cols=80, rows=25):  # noqa: super().__init__ starts a node
        self.sock = "qnpc%d_%s" % (os.getpid(), os.urandom(3).hex())
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-s", "qn",
                  "%s -b 9600 %s" % (PICOCOM, device))
