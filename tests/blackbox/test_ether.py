"""AX.25 over Ethernet through packet capture: the node's external interface
on one end of a veth pair in a network namespace the test makes, tshark on
the other end decoding what the node sends (EtherType 0x08FF), and frames
injected there through a raw AF_PACKET socket reaching the node - among
them hostile ones (bad length fields, runts, oversize frames), which are
dropped and counted while the interface keeps working. The host's own
interfaces are never touched."""

import os
import shutil
import subprocess
import threading
import time

import pytest

from kisstnc import frame
from qnnode import NetnsPair, free_port
from vethnet import Veth

IP = NetnsPair.IP
TSHARK = shutil.which("tshark")

NODE_MAC = "02:00:5e:00:00:01"
PEER_MAC = "02:00:5e:00:00:02"

def mac(text):
    return bytes.fromhex(text.replace(":", ""))


def bpq(ax25, field=None, dst="ff:ff:ff:ff:ff:ff", src=PEER_MAC, pad=True):
    """An Ethernet frame of type 0x08FF carrying an AX.25 frame behind its
    length field (the AX.25 length + 5 unless given, low byte first)."""
    n = len(ax25) + 5 if field is None else field
    f = mac(dst) + mac(src) + b"\x08\xff" + bytes([n & 0xFF, n >> 8]) + ax25
    return f.ljust(60, b"\0") if pad else f


@pytest.fixture
def veth():
    if not IP or os.geteuid() != 0:
        pytest.skip("needs ip and root to make a network namespace with a veth pair")
    try:
        v = Veth()
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespace or veth pair here: %s" % getattr(e, "stderr", e))
    yield v
    v.close()


def node_config(extra=""):
    return ("NODECALL Q1ETH-1\nNODEALIAS ETHNOD\nLOCATOR IO91WM\nLOG 32767\nHTTPPORT %d\n%s"
            "INTERFACE 1\n\tTYPE EXTERNAL\n\tPROTOCOL ETHER\n\tCOM v0\n\tETHADDR %s\n\tMTU 1500\nENDINTERFACE\n"
            "PORT 1\n\tID Ethernet\n\tINTERFACENUM 1\nENDPORT\n" % (free_port(), extra, NODE_MAC.upper()))


class Wire:
    """tshark on v1: one tuple (eth.src, eth.dst, AX.25 source, destination,
    ax25.ctl, bpq.len) per 0x08FF frame seen."""

    def __init__(self, veth, seconds):
        self.proc = subprocess.Popen(
            veth.exec_args(TSHARK, "-l", "-n", "-i", "v1", "-f", "ether proto 0x08ff", "-a",
                           "duration:%d" % seconds, "-T", "fields", "-e", "eth.src", "-e", "eth.dst",
                           "-e", "_ws.col.Source", "-e", "_ws.col.Destination", "-e", "ax25.ctl", "-e", "bpq.len"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        seen = ""
        while "Capturing on" not in seen:
            line = self.proc.stderr.readline()
            assert line, seen
            seen += line
        self.reader = threading.Thread(target=self._pump, daemon=True)
        self.reader.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.append(tuple(line.rstrip("\n").split("\t")))

    def read(self):
        return list(self.lines)

    def wait_for(self, wanted, timeout=15):
        deadline = time.monotonic() + timeout
        while wanted not in [l[:5] for l in self.read()]:
            assert time.monotonic() < deadline, (wanted, self.lines)
            time.sleep(0.1)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.reader.join(5)


def test_a_capture_adapter_that_cannot_be_opened_stops_the_start_with_the_library_reason(make_node):
    # A name no adapter has: nothing of the host is opened.
    node = make_node(node_config().replace("COM v0", "COM qnNoSuchDev9")).start(wait_for=None)
    assert node.wait_exit(timeout=30) != 0
    out = node.output
    assert "\nError opening EXTERN interface\n" in out
    assert "Pcap: " in out
    assert "Error initialising EXTERNAL interface" in out


LOOP_ETHER = ("INTERFACE 2\n\tTYPE LOOPBACK\n\tPROTOCOL ETHER\n\tMTU 1500\nENDINTERFACE\n"
              "PORT 2\n\tID Loop\n\tINTERFACENUM 2\n\tFEC 1\nENDPORT\n")


@pytest.mark.parametrize("change,reason", [
    (lambda c: c.replace("\tETHADDR %s\n" % NODE_MAC.upper(), ""), "Missing ETHADDR"),
    (lambda c: c.replace("\tCOM v0\n", ""), "Missing COM"),
    # Only KISS input decodes FEC: an ether port with it could hear nothing.
    (lambda c: c.split("INTERFACE 1")[0] + LOOP_ETHER, "FEC needs a KISS interface"),
])
def test_configurations_the_ether_driver_refuses(make_node, change, reason):
    node = make_node(change(node_config())).start(wait_for=None)
    assert node.wait_exit(timeout=30) != 0
    assert "- %s \n" % reason in node.output, node.output


@pytest.mark.skipif(not TSHARK, reason="tshark is needed to decode the wire")
def test_frames_on_a_veth_pair_both_ways_with_hostile_frames_dropped(make_node, veth):
    wire = Wire(veth, 40)
    try:
        # IDINTERVAL 1 at clock rate 30: the first ID beacon (a UI frame to
        # ID, broadcast) leaves about a second after start.
        in_ns = veth.exec_args(os.environ["QNWIN"])
        node = make_node(node_config("IDINTERVAL 1\nIDTEXT\nHello over Ethernet\n***\n"),
                         binary=in_ns[0], args=in_ns[1:], clock_rate=30).start()
        wire.wait_for((NODE_MAC, "ff:ff:ff:ff:ff:ff", "Q1ETH-1", "ID", "0x03"))
        beacon = [l for l in wire.read() if l[2:4] == ("Q1ETH-1", "ID")][0]
        assert beacon[5] == str(int(beacon[5])) and int(beacon[5]) > 5  # length field decoded by tshark

        sabm = frame("Q1ETH-1", "Q1TST-2", 0x3F)
        disc = frame("Q1ETH-1", "Q1TST-2", 0x53)
        hostile = [
            bpq(sabm, field=0),                       # length field below 5
            bpq(sabm, field=4),
            bpq(sabm, field=len(sabm) + 5 + 50),      # past the end of the frame
            bpq(sabm, field=0xFFFF),
            bpq(b"", field=None, pad=False)[:15],     # no room for the length field
            mac("ff:ff:ff:ff:ff:ff") + mac(PEER_MAC) + b"\x08\xff",  # header only
            bpq(sabm, dst="02:00:5e:00:00:77"),       # unicast to another station
            bpq(sabm, src=NODE_MAC),                  # our own MAC: not ours to take
        ] + [bpq(sabm + bytes(2000))] * 12           # oversize captures, more than 10 in a row
        veth.inject(*hostile)
        # None of them was answered; the interface still works: a connect
        # request is answered with UA, then a disconnect.
        veth.inject(bpq(sabm))
        wire.wait_for((NODE_MAC, "ff:ff:ff:ff:ff:ff", "Q1ETH-1", "Q1TST-2", "0x73"))
        veth.inject(bpq(disc, dst=NODE_MAC))
        deadline = time.monotonic() + 10
        while len([l for l in wire.read() if l[2:5] == ("Q1ETH-1", "Q1TST-2", "0x73")]) < 2:
            assert time.monotonic() < deadline, wire.lines
            time.sleep(0.1)
        # One UA for each good request: none of the hostile copies of the
        # connect request got through.
        time.sleep(0.5)
        answers = [l for l in wire.read() if l[2:5] == ("Q1ETH-1", "Q1TST-2", "0x73")]
        assert len(answers) == 2, wire.lines
        node.wait_log(r"Interface 1: captured frames too long")
        assert node.stop() == 0
    finally:
        wire.close()
