"""The TNC2 emulator on a serial line (a socat pty pair) driven from
picocom in tmux: abbreviated commands, converse-mode lines going out as UI
frames on an AXUDP port, monitored frames, a Connect to a gensio station
with data both ways, and the settings kept in TNC<n>.SYS."""

import os
import shutil
import socket

import pytest

from axlink import crc_ok, udp_socket, with_crc
from gensio_peer import gensio  # noqa: F401
from kisstnc import frame, split
from qnnode import LOOPBACK, free_port, free_ports
from test_connect import pty_pair
from test_dedhost import Picocom

GENSIOT = shutil.which("gensiot")
NODE = "Q1NOD"

pytestmark = pytest.mark.skipif(
    not (shutil.which("socat") and shutil.which("picocom") and shutil.which("tmux")),
    reason="needs socat, picocom and tmux")


@pytest.fixture
def tnc(make_node, tmp_path):
    """The node with a TNC2 line and an AXUDP port; picocom on the line."""
    socat, (node_end, term_end) = pty_pair(tmp_path)
    udp, peer = free_ports(2, socket.SOCK_DGRAM)
    config = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR FN31PR\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
              "LOG 32767\nHTTPPORT %d\n" % (NODE, free_port())
              + "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
              + "PORT 1\n\tID AXUDP link\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                "\tUDPREMOTE %d\nENDPORT\n" % (udp, peer)
              + "INTERFACE 2\n\tTYPE ASYNC\n\tPROTOCOL TNC2\n\tCOM %s\n\tSPEED 9600\n\tMTU 256\n"
                "ENDINTERFACE\n" % node_end)
    node = make_node(config).start()
    node.udp, node.peer_udp = udp, peer
    term = Picocom(term_end)
    term.wait(r"Terminal ready")
    yield node, term
    term.close()
    socat.kill()
    socat.wait()


def command(term, text, answer):
    term.type(text)
    term.keys("Enter")
    return term.wait(answer)


def test_commands_converse_and_monitor(tnc):
    node, term = tnc
    command(term, "disp", r"AUTOLF is ON[\s\S]*PORT is 0\s+UNPROTO is CQ")
    command(term, "my q1tnc", r"MYCALL is Q1TNC")
    command(term, "p 1", r"PORT is 1")  # "p" is Port, before PORTS
    command(term, "ports", r"Ports:\s+1 AXUDP link")
    command(term, "u Q7BCN v Q1DIG", r"UNPROTO Q7BCN VIA Q1DIG")
    command(term, "mco", r"MCON is OFF")
    command(term, "ech xyz", r"ECHO is OFF")
    command(term, "e on", r"ECHO is ON")
    command(term, "zz", r"EH\?")
    peer = udp_socket(node.peer_udp)
    peer.settimeout(10)
    term.type("k")
    term.keys("Enter")
    term.type("hello all")
    term.keys("Enter")
    data, _ = peer.recvfrom(2048)
    assert crc_ok(data)
    dst, src, _, _, control, rest = split(data[:-2])
    assert (dst, src, control, rest) == ("Q7BCN", "Q1TNC", 0x03, b"\xf0hello all\r")
    term.keys("C-c")
    term.wait(r"cmd:")
    # Monitoring the port: a UI frame from a station shows as one line.
    command(term, "m on", r"MONITOR is ON")
    peer.sendto(with_crc(frame("ID", "Q1TST-4", 0x03, b"beacon text", pid=0xF0)), (LOOPBACK, node.udp))
    term.wait(r"Q1TST-4>ID:beacon text")
    assert node.stop() == 0
    with open(node.path("TNC2.SYS"), "rb") as f:
        saved = f.read()
    assert len(saved) == 76 and saved[18] == 3 and saved[26] == 1  # unproto with one digipeater


@pytest.mark.skipif(not GENSIOT, reason="needs gensiot (gensio-bin)")
def test_connect_to_a_station(tnc, gensio):
    node, term = tnc
    station = gensio(["-a", "ax25(laddr=Q1TST-3,crc=yes),udp,127.0.0.1,%d" % node.peer_udp])
    command(term, "my Q1TNC", r"MYCALL is Q1TNC")
    command(term, "port 1", r"PORT is 1")
    term.type("c Q1TST-3")
    term.keys("Enter")
    term.wait(r"\*\*\* CONNECTED to Q1TST-3", timeout=30)
    term.type("a line for the station")  # converse mode: sent on the link
    term.keys("Enter")
    station.wait_for("a line for the station")
    station.send(b"hello tnc\r")
    term.wait(r"hello tnc")
    term.keys("C-c")
    term.wait(r"cmd:")
    command(term, "c Q2XYZ", r"Link state is: CONNECTED to Q1TST-3")
    term.type("d")
    term.keys("Enter")
    term.wait(r"\*\*\* DISCONNECTED", timeout=30)
    assert station.proc.wait(30) is not None
