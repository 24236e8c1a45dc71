"""AXIP (AX.25 in IP protocol 93): without CAP_NET_RAW the interface stays
idle with a clear error and the rest of the node runs on; with it, two nodes
in two network namespaces joined by a veth pair exchange frames, which
tshark decodes natively on the wire."""

import os
import shutil
import socket
import subprocess
import time

import pytest

from axlink import answer_to_connect, udp_socket
from qnnode import free_port, free_ports

SETPRIV = shutil.which("setpriv")
TSHARK = shutil.which("tshark")


def node_config(call, iplink, extra_ifaces=""):
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 32767\nHTTPPORT %d\nIDINTERVAL 1\n"
            "IDTEXT\nHello from %s\n***\n"
            "INTERFACE 1\n\tTYPE AXIP\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID AXIP link\n\tINTERFACENUM 1\n\tIPLINK %s\n\tIDPATH ID\nENDPORT\n%s"
            % (call, free_port(), call, iplink, extra_ifaces))


@pytest.mark.skipif(not SETPRIV or os.geteuid() != 0, reason="needs setpriv and root to drop the privilege")
def test_without_the_raw_socket_privilege_axip_is_idle_and_the_node_runs(make_node):
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    axudp = ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
             "PORT 2\n\tID AXUDP link\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n"
             "ENDPORT\n" % (node_port, peer_port))
    node = make_node(node_config("Q8ABC-1", "127.0.0.1", axudp), binary=SETPRIV,
                     args=["--bounding-set=-net_raw", "--inh-caps=-net_raw", os.environ["QNWIN"]])
    node.start()
    error = "Interface 1: Can't open AXIP socket (IP protocol 93 needs root or CAP_NET_RAW)"
    assert error in node.output
    assert error in node.read("LOG/BOOTLOG.TXT")
    # The AXUDP port beside it answers a connect request.
    peer = udp_socket(peer_port)
    try:
        answer_to_connect(peer, node_port, "Q8ABC-1", "Q1TST-2")
    finally:
        peer.close()
    assert node.stop() == 0


@pytest.fixture
def namespaces(netns_pair):
    return netns_pair


def captured(node):
    """(source, destination, control) of the frames in a node's AX.25 capture
    so far (none before the first frame)."""
    log = node.path("LOG")
    caps = [os.path.join(log, f) for f in os.listdir(log) if f.endswith("_3.pcap")] if os.path.isdir(log) else []
    if not caps:
        return []
    out = subprocess.run([TSHARK, "-r", caps[0], "-T", "fields", "-e", "_ws.col.Source", "-e",
                          "_ws.col.Destination", "-e", "ax25.ctl"], capture_output=True, text=True, timeout=60).stdout
    return [tuple(l.split("\t")) for l in out.splitlines() if l]


@pytest.mark.skipif(not TSHARK, reason="tshark is needed")
def test_two_nodes_in_two_namespaces_exchange_frames_over_axip(make_node, namespaces):
    qnwin = os.environ["QNWIN"]
    wire = subprocess.Popen(
        namespaces.exec_args(namespaces.b, TSHARK, "-l", "-i", "vb", "-f", "ip proto 93", "-a", "duration:25",
                             "-T", "fields", "-e", "ip.src", "-e", "_ws.col.Source", "-e", "_ws.col.Destination",
                             "-e", "ax25.ctl"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Frames go out only once tshark listens.
        seen = ""
        while "Capturing on" not in seen:
            line = wire.stderr.readline()
            assert line, seen
            seen += line
        # IDINTERVAL 1 at clock rate 30: each node's first ID beacon (a UI
        # frame to ID) leaves about a second after start, then every 2 s.
        in_a, in_b = namespaces.exec_args(namespaces.a, qnwin), namespaces.exec_args(namespaces.b, qnwin)
        a = make_node(node_config("Q8AAA-1", namespaces.ADDR_B), binary=in_a[0], args=in_a[1:],
                      clock_rate=30).start()
        b = make_node(node_config("Q8BBB-1", namespaces.ADDR_A), binary=in_b[0], args=in_b[1:],
                      clock_rate=30).start()
        deadline = time.monotonic() + 20
        while not (("Q8AAA-1", "ID", "0x03") in captured(b)
                   and ("Q8BBB-1", "ID", "0x03") in captured(a)):
            assert time.monotonic() < deadline, (captured(a), captured(b))
            time.sleep(0.5)
        assert a.stop() == 0
        assert b.stop() == 0
    finally:
        wire.terminate()
        out, err = wire.communicate(timeout=30)
    # On the wire between them: IP protocol 93 that tshark decodes as AX.25.
    lines = [tuple(l.split("\t")) for l in out.splitlines() if l]
    assert (namespaces.ADDR_A, "Q8AAA-1", "ID", "0x03") in lines, (out, err)
    assert (namespaces.ADDR_B, "Q8BBB-1", "ID", "0x03") in lines, (out, err)
