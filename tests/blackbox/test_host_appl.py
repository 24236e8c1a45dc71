"""APPL applications served by a TCP target (netcat listening): reached by
name from a telnet user, and by callsign or alias from an AX.25 station
(gensio over AXUDP); the program learns who calls from the first line and
the session relays both ways. An APPL with callsign, alias and quality is
advertised as a node. A station whose application closes at once is
disconnected, however the close falls against the node's connect."""

import re
import shutil
import socket
import subprocess
import threading
import time

import pytest

from gensio_peer import gensio  # noqa: F401
from kisstnc import frame
from netrom_nodes import AxudpPeer
from qnnode import LOOPBACK, PipedProcess, free_port, free_ports, recv_until
from telnet_client import TelnetClient

NC = shutil.which("nc")
GENSIOT = shutil.which("gensiot")
NODE = "Q1NOD"

needs_nc = pytest.mark.skipif(not NC, reason="needs nc (netcat-openbsd)")


class Listener(PipedProcess):
    """nc -l on loopback: what arrives is kept, stdin goes back."""

    def __init__(self, port):
        super().__init__([NC, "-l", "127.0.0.1", str(port)], stderr=subprocess.DEVNULL)

    def wait_for(self, text, timeout=15.0, nocase=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if (text.lower() in self.data.lower()) if nocase else (text in self.data):
                    return self.data
            time.sleep(0.05)
        raise AssertionError("nc: no %r in %r" % (text, self.data))

    def stop(self):
        self.kill()


@pytest.fixture
def listeners():
    made = []

    def start(port):
        deadline = time.monotonic() + 5
        listener = Listener(port)
        made.append(listener)
        # nc listens once it has bound; a connect before that is refused.
        while time.monotonic() < deadline:
            try:
                out = subprocess.run(["ss", "-ltn", "sport = :%d" % port], capture_output=True,
                                     text=True, timeout=5).stdout
            except (OSError, subprocess.TimeoutExpired):
                break
            if ":%d" % port in out:
                break
            time.sleep(0.05)
        return listener

    yield start
    for listener in made:
        listener.stop()


def appl_node(make_node, target, telnet=None):
    udp, peer = free_ports(2, socket.SOCK_DGRAM)
    config = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR FN31PR\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
              "LOG 32767\nHTTPPORT %d\n" % (NODE, free_port())
              + ("TELNETPORT %d\n" % telnet if telnet else "")
              + "APPL 1\n\tAPPLNAME BBS\n\tAPPLCALL Q1BBS\n\tAPPLALIAS MAIL\n\tAPPLQUAL 200\n"
                "\tAPPLTYPE TCP,%d\nENDAPPL\n" % target
              + "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
              + "PORT 1\n\tID AXUDP link\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                "\tUDPREMOTE %d\nENDPORT\n" % (udp, peer))
    node = make_node(config, files={"USERPASS.SYS": "Q1USR secret\n"}).start()
    node.udp, node.peer_udp = udp, peer
    return node


@needs_nc
def test_appl_by_name_from_telnet(make_node, listeners):
    target, telnet = free_ports(2)
    node = appl_node(make_node, target, telnet)
    program = listeners(target)
    user = TelnetClient(telnet)
    user.login("Q1USR", "secret", until=rb"Type \? for list of commands")
    user.line("bbs")
    program.wait_for(b"Q1USR\r", nocase=True)  # the login line: who is calling (as typed)
    program.send(b"Welcome to the BBS\r\n")
    user.expect(rb"Welcome to the BBS")
    user.line("list")
    program.wait_for(b"list\r")
    program.stop()  # the application ends: the user is back at the node
    user.expect(rb"Welcome back")
    user.line("nodes")
    user.expect(rb"MAIL:Q1BBS")  # advertised as a node of its own


@needs_nc
@pytest.mark.skipif(not GENSIOT, reason="needs gensiot (gensio-bin)")
@pytest.mark.parametrize("called", ["Q1BBS", "MAIL-5"])
def test_appl_by_callsign_or_alias_from_a_station(make_node, listeners, gensio, called):
    target = free_port()
    node = appl_node(make_node, target)
    program = listeners(target)
    station = gensio(["-e", "-1", 'ax25(laddr=Q1TST-2,addr="0,%s,Q1TST-2",crc=yes,extended=0),'
                      'udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d' % (called, node.peer_udp, node.udp)])
    program.wait_for(b"Q1TST-2\r", timeout=30)
    program.send(b"BBS ready\r")
    station.wait_for("BBS ready")
    station.send(b"read 1\r")
    program.wait_for(b"read 1\r")
    program.stop()
    assert station.proc.wait(30) is not None  # no node shell for the station: the link ends
    node.wait_log(r"SESS: \d+ Q1TST-2 CU APPL")


STATION = "Q1TST-2"


def disconnect_or_prompt(peer, timeout=20.0):
    """Pumps the station's link until the node disconnects it (DISC, which is
    answered with UA) or shows it the node's prompt; the frame that ended the
    wait (None: neither came) and the text the node sent."""
    text = bytearray()

    def watch(f):
        ctl, rest = f[4], f[5]
        if ctl & 0x01 == 0 and rest[:1] == b"\xf0":
            text.extend(rest[1:])
        return ctl & 0xEF == 0x43 or b"QNODE}" in text

    f = peer.pump(timeout, until=watch)
    if f and f[4] & 0xEF == 0x43:
        peer.send(frame("MAIL", STATION, 0x73, command=False))
    return f, bytes(text)


def assert_disconnected(f, text):
    assert b"QNODE}" not in text and b"Failure" not in text, text
    assert f and f[4] & 0xEF == 0x43, "no DISC from the node: %r" % text


def test_a_station_is_disconnected_whenever_the_application_closes_at_once(make_node):
    # The program reads who calls and closes at once: however its close
    # falls against the node's connect, the station is disconnected and
    # never lands in the node's shell.
    app = socket.socket()
    app.bind((LOOPBACK, 0))
    app.listen(8)
    node = appl_node(make_node, app.getsockname()[1])
    calls = []

    def serve():
        while True:
            try:
                conn, _ = app.accept()
            except OSError:
                return
            with conn:
                try:
                    calls.append(recv_until(conn, rb"\r", timeout=10))
                except AssertionError as e:
                    calls.append(str(e).encode())

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    peer = AxudpPeer(STATION, "MAIL", node.udp, node.peer_udp)
    try:
        for run in range(25):
            peer.connect()
            f, text = disconnect_or_prompt(peer)
            assert_disconnected(f, text)
            assert len(calls) == run + 1 and calls[-1].startswith(STATION.encode()), calls
    finally:
        peer.close()
        app.shutdown(socket.SHUT_RDWR)  # ends the server's accept
        app.close()
        server.join(5)


def sockets_in(state, port):
    """How many TCP sockets to the port are in the state (ss's name)."""
    out = subprocess.run(["ss", "-Htn", "state", state, "dport = :%d" % port],
                         capture_output=True, text=True, timeout=5).stdout
    return len(out.splitlines())


def wait_until(check, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


@pytest.mark.skipif(not shutil.which("ss"), reason="needs ss (iproute2)")
def test_a_close_that_comes_with_the_connect_disconnects_the_station(make_node):
    # The node learns that its connect to the application completed on a
    # pass of its own; the application's close is made to come with the
    # connect. Its queue is full, so the node's SYN waits for the kernel's
    # retry, which the application accepts and closes at once: the node
    # usually finds the connection made and closed together (a pass that
    # falls between the two shows only the connect), so it is done a few
    # times.
    app = socket.socket()
    app.bind((LOOPBACK, 0))
    app.listen(0)
    app.settimeout(30)
    target = app.getsockname()[1]
    node = appl_node(make_node, target)
    peer = AxudpPeer(STATION, "MAIL", node.udp, node.peer_udp)
    try:
        for _ in range(8):
            with socket.create_connection((LOOPBACK, target)):  # fills the queue
                peer.connect()
                wait_until(lambda: sockets_in("syn-sent", target) == 1, "the node does not connect")
            app.accept()[0].close()
            app.accept()[0].close()  # the node's, made by the retry
            assert_disconnected(*disconnect_or_prompt(peer))
    finally:
        peer.close()
        app.close()


def station_text(peer, until, timeout=20.0):
    """Pumps the station's link until the text the node sent matches the
    regex; that text (asserting it came, and that the node did not
    disconnect the station first)."""
    text = bytearray()
    ended = []

    def watch(f):
        ctl, rest = f[4], f[5]
        if ctl & 0x01 == 0 and rest[:1] == b"\xf0":
            text.extend(rest[1:])
        if ctl & 0xEF == 0x43:
            ended.append(f)
        return bool(ended) or re.search(until, bytes(text))

    peer.pump(timeout, until=watch)
    assert not ended, "the node disconnected the station: %r" % bytes(text)
    assert re.search(until, bytes(text)), "no %r in %r" % (until, bytes(text))
    return bytes(text)


def station_line(peer, line):
    ctl = (peer.vr << 5) | (peer.vs << 1)
    peer.vs = (peer.vs + 1) % 8
    peer.send(frame("MAIL", STATION, ctl, line.encode() + b"\r", pid=0xF0))


def test_a_station_whose_application_does_not_answer_is_told_and_meets_the_shell(make_node):
    # Nothing listens on the application's port: the connect fails, which
    # the station is told, and it is at the node's prompt as if it had
    # called the node.
    node = appl_node(make_node, free_port())
    peer = AxudpPeer(STATION, "MAIL", node.udp, node.peer_udp)
    try:
        peer.connect()
        station_text(peer, rb"Q1NOD:QNODE\} Failure with HOST00\r")
        station_line(peer, "USERS")
        station_text(peer, rb"Current sessions")
    finally:
        peer.close()
    node.wait_log(r"SESS: \d+ Q1TST-2 CF")


def test_a_user_whose_application_does_not_answer_stays_at_the_prompt(make_node):
    target, telnet = free_ports(2)
    appl_node(make_node, target, telnet)
    user = TelnetClient(telnet)
    user.login("Q1USR", "secret", until=rb"Type \? for list of commands")
    user.line("bbs")
    user.expect(rb"Failure with BBS\r\n", timeout=20)
    user.line("users")
    user.expect(rb"Current sessions")
