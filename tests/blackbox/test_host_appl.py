"""APPL applications served by a TCP target (netcat listening): reached by
name from a telnet user, and by callsign or alias from an AX.25 station
(gensio over AXUDP); the program learns who calls from the first line and
the session relays both ways. An APPL with callsign, alias and quality is
advertised as a node."""

import shutil
import socket
import subprocess
import time

import pytest

from gensio_peer import gensio  # noqa: F401
from qnnode import PipedProcess, free_port, free_ports
from telnet_client import TelnetClient

NC = shutil.which("nc")
GENSIOT = shutil.which("gensiot")
NODE = "Q1NOD"

pytestmark = pytest.mark.skipif(not NC, reason="needs nc (netcat-openbsd)")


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
