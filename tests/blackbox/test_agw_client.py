"""The agw interface: the node as a client of an AGWPE packet engine. With
direwolf's AGW port as the engine, frames go both ways over the air (audio
from gen_packets and a Bell 202 modulator into direwolf; what the node
sends shows in direwolf's log). A scripted engine checks the login, the
raw-frame request, the engine-port to node-port mapping and the headers
the client refuses."""

import os
import re
import shutil
import subprocess
import time

import pytest

from agwpe import FakeEngine, agw_frame
from kisstnc import frame, split
from netrom_nodes import FILES, Sysop
from qnnode import free_port
from test_radio_direwolf import Direwolf, bell202

NODECALL, NODEALIAS = "Q1QRN", "QNODE"
HAVE_DIREWOLF = all(shutil.which(p) for p in ("direwolf", "gen_packets"))


def config(engine_port, telnet, iface_extra="", ports=(("A", ""),)):
    text = ("NODECALL %s\nNODEALIAS %s\nLOCATOR FN31PR\nLOG 32767\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
            "HTTPPORT %d %d\nTELNETPORT %d %d\nIDINTERVAL 0\n"
            % (NODECALL, NODEALIAS, free_port(), free_port(), free_port(), telnet)
            + "INTERFACE 1\n\tTYPE AGW\n\tIOADDR 127.0.0.1\n\tINTNUM %d\n\tMTU 256\n%sENDINTERFACE\n"
            % (engine_port, iface_extra))
    for n, (channel, extra) in enumerate(ports, 1):
        text += ("PORT %d\n\tID Engine port %s\n\tINTERFACENUM 1\n\tCHANNEL %s\n\tMHEARD 10\n%sENDPORT\n"
                 % (n, channel, channel, extra))
    return text + "CTEXT\nType ? for the list of commands.\n***\n"


class DirewolfAgw(Direwolf):
    """direwolf with its AGW port for the node; audio in through the FIFO."""

    def start(self):
        self.agw_port = free_port()
        while self.agw_port > 49151:  # direwolf takes no higher port
            self.agw_port = free_port()
        with open(os.path.join(self.dir, "dw.conf"), "w") as f:
            f.write("ADEVICE stdin null\nACHANNELS 1\nCHANNEL 0\nMYCALL Q1DW\nMODEM 1200\n"
                    "AGWPORT %d\nKISSPORT 0\n" % self.agw_port)
        os.mkfifo(self.fifo)
        self.fifo_fd = os.open(self.fifo, os.O_RDWR)
        self.procs.append(subprocess.Popen(
            ["direwolf", "-c", os.path.join(self.dir, "dw.conf"), "-t", "0"],
            stdin=self.fifo_fd, stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, cwd=self.dir))
        self.wait_log(r"Ready to accept AGW client application")
        time.sleep(2)  # direwolf delivers nothing in its first seconds
        return self


@pytest.mark.skipif(not HAVE_DIREWOLF, reason="direwolf and gen_packets are needed")
def test_frames_go_both_ways_through_direwolfs_agw_port(make_node):
    dw = DirewolfAgw()
    try:
        dw.start()
        telnet = free_port()
        node = make_node(config(dw.agw_port, telnet), files=FILES).start()
        node.wait_log(r"AGWC: Iface 1 Connected to AGWPE")
        sysop = Sysop(telnet, NODECALL, NODEALIAS)
        sysop.cmd("mport 1")
        sysop.cmd("mon on")
        # Heard on the air: direwolf hands the frames up as "K" frames.
        dw.play_monitor_lines(["Q1ABC-7>APRS,WIDE2-1:>hello through AGW"])
        sysop.t.wait(rb"Q1ABC-7>APRS")
        deadline = time.monotonic() + 10
        while "Q1ABC-7" not in sysop.cmd("mheard 1"):
            assert time.monotonic() < deadline, sysop.cmd("mheard 1")
            time.sleep(0.2)
        # A TEST command to the node is answered: the answer goes out as a
        # "K" frame and direwolf transmits it.
        dw.play(bell202(frame(NODECALL, "Q1ABC", 0xF3, b"ping agw")))
        dw.wait_log(re.escape("Q1QRN>Q1ABC:(TEST res, f=1)ping agw"))
        assert node.stop() == 0
    finally:
        dw.stop()


def test_engine_ports_map_to_node_channels_and_login_comes_first(make_node):
    engine = FakeEngine()
    try:
        node = make_node(config(engine.port, free_port(), iface_extra="\tCONFIG s3cret\n",
                                ports=(("A", ""), ("B", ""))), files=FILES).start()
        engine.accept()
        # With a password: the login with the node's call, then "k".
        (h, data), = engine.frames(1)
        assert h["kind"] == "P" and len(data) == 510
        assert data[:255].rstrip(b"\0") == NODECALL.encode() and data[255:].rstrip(b"\0") == b"s3cret"
        assert engine.frames(1)[0][0]["kind"] == "k"
        node.wait_log(r"AGWC: Iface 1 Connected to AGWPE")
        # Engine port 1 is the node port with CHANNEL B: a TEST command
        # there is answered on engine port 1, from port 2's call.
        test = frame(NODECALL, "Q1ABC", 0xF3, b"via B")
        engine.send_raw(agw_frame("K", port=1, data=bytes([0x10]) + test))
        (h, data), _ = engine.wait(lambda h, d: h["kind"] == "K")
        assert h["port"] == 1 and data[0] == 0x10 and h["len"] == len(data)
        assert split(data[1:])[:2] == ("Q1ABC", NODECALL) and data.endswith(b"via B")
        # An engine port without a node port, a "K" frame with no data, and
        # other kinds are dropped; the connection stays.
        engine.send_raw(agw_frame("K", port=5, data=bytes([0x50]) + frame(NODECALL, "Q1ABC", 0xF3, b"p5")))
        engine.send_raw(agw_frame("K", port=0))
        engine.send_raw(agw_frame("X", port=0, call_from="Q1ABC"))
        engine.send_raw(agw_frame("K", port=0, data=bytes([0]) + frame(NODECALL, "Q1ABC", 0xF3, b"p0")))
        (h, data), before = engine.wait(lambda h, d: h["kind"] == "K")
        assert data.endswith(b"p0") and h["port"] == 0 and not before
        # A header announcing more than 3000 bytes ends the connection; the
        # node connects again.
        engine.send_raw(agw_frame("K", port=0, length=3001))
        assert engine.closed()
        node.wait_log(r"AGWC: Iface 1 Frame data length 3001 too long, closing")
        engine.accept()
        assert engine.frames(1)[0][0]["kind"] == "P"
        engine.send_raw(agw_frame("K", port=0, length=0xFFFFFFFF))
        assert engine.closed()
        node.wait_log(r"Frame data length 4294967295 too long")
    finally:
        engine.close()


def test_without_a_password_the_raw_request_comes_first(make_node):
    engine = FakeEngine()
    try:
        make_node(config(engine.port, free_port()), files=FILES).start()
        engine.accept()
        (h, data), = engine.frames(1)
        assert (h["kind"], h["len"]) == ("k", 0)
    finally:
        engine.close()
