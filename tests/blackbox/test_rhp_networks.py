"""RHP handles on the node's networks, against peers of the test's own: NDP
datagrams between two nodes joined by AXUDP, inet datagram, custom and
semiraw handles on the node's IP stack against the kernel's (a TUN device in
a namespace, datagrams built by scapy), raw IPv4 datagrams routed out to
the kernel whatever port their handle has, a trace handle watching a gensio
station's connect and the node's answer, and a raw frame sent through a
handle as tshark sees it on the wire."""

import os
import select
import shutil
import socket
import struct
import subprocess

import pytest

from axlink import udp_socket
from gensio_peer import gensio  # noqa: F401
from netrom_nodes import axudp_link, learn, start
from qnnode import free_port, free_ports
from rhp_client import RhpClient
from test_ip_axudp import AXUDP_LUA, call, capture, stop
from test_ip_hostile import ipv4, udp
from test_rhp import rhp_node, station_calling
from tunnet import PY, TSHARK, TunNet

GENSIOT = shutil.which("gensiot")
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root (namespaces, TUN)")


def test_an_ndp_datagram_crosses_two_nodes_both_ways(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    ra, rb = free_ports(2)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], extra="RHPPORT %d\n" % ra)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], extra="RHPPORT %d\n" % rb)
    learn(a, b, r"BBB:Q1BBB")
    learn(b, a, r"AAA:Q1AAA")
    ca, cb = RhpClient(ra), RhpClient(rb)
    # B's program takes NDP port 5000 of its node; A's sends from port 6000.
    r = cb.request({"type": "open", "pfam": "netrom", "mode": "dgram", "local": "Q1BBB@Q1BBB:5000"})
    assert r["errCode"] == 0, r
    hb = r["handle"]
    # And a trace of the NET/ROM packets B receives.
    trace = cb.request({"type": "open", "pfam": "netrom", "mode": "trace", "port": 0, "flags": 1})["handle"]
    ha = ca.request({"type": "socket", "pfam": "netrom", "mode": "dgram"})["handle"]
    assert ca.request({"type": "bind", "handle": ha, "local": "Q1AAA@Q1AAA:6000"})["errCode"] == 0
    # Another port of B's node is nobody's: nothing arrives for it.
    for port, text in ((5001, "astray"), (5000, "hello B\r")):
        r = ca.request({"type": "sendto", "handle": ha, "remote": "Q1BBB@Q1BBB:%d" % port, "data": text})
        assert r == {"type": "sendtoReply", "handle": ha, "errCode": 0, "errText": "Ok"}
    got = cb.notice("recv", hb, timeout=30)
    assert "seqno" not in got and got["action"] == "rcvd" and got["port"] == "1", got
    assert (got["remote"], got["local"], got["srcPort"], got["dstPort"], got["data"]) == (
        "Q1AAA@Q1AAA", "Q1BBB@Q1BBB", 6000, 5000, "hello B\r")
    seen = cb.wait(lambda m: m.get("handle") == trace and m.get("l3src") == "Q1AAA"
                   and m.get("data", "").endswith("hello B\r"), timeout=10)
    assert (seen["action"], seen["l3type"], seen["l3dst"]) == ("rcvd", "NetRom", "Q1BBB"), seen
    assert cb.request({"type": "close", "handle": trace})["errCode"] == 0
    # The answer goes back to the port it came from.
    r = cb.request({"type": "sendto", "handle": hb, "remote": "Q1AAA@Q1AAA:6000", "data": "hello A"})
    assert r["errCode"] == 0, r
    got = ca.notice("recv", ha, timeout=30)
    assert (got["remote"], got["srcPort"], got["dstPort"], got["data"]) == (
        "Q1BBB@Q1BBB", 5000, 6000, "hello A")
    assert [m for m in cb.quiet() if m.get("handle") != trace] == []
    # More than an NDP datagram carries is refused, and nothing is sent.
    r = ca.request({"type": "sendto", "handle": ha, "remote": "Q1BBB@Q1BBB:5000", "data": "x" * 233})
    assert r["errCode"] == 1, r
    # Closed, the handle gets nothing more.
    assert cb.request({"type": "close", "handle": hb})["errCode"] == 0
    ca.request({"type": "sendto", "handle": ha, "remote": "Q1BBB@Q1BBB:5000", "data": "late"})
    assert cb.quiet(2.0) == []


# Run inside the namespace: one UDP datagram with chosen header fields
# built by scapy, written to the TUN device; then a UDP socket on port 7000
# sends to the node's datagram handle and prints what comes back to it (the
# handle's answer and the custom handle's datagram) with their TTL and TOS.
KERNEL_SIDE = r"""
import socket, sys
from scapy.all import IP, UDP
dev, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
p = IP(src=src, dst=dst, ttl=33, tos=0x28, id=4242, flags="DF") / UDP(sport=40001, dport=5000) / b"from scapy"
raw = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
raw.sendto(bytes(p), (dev, 0x0800))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, 12, 1)  # IP_RECVTTL
s.setsockopt(socket.IPPROTO_IP, 13, 1)  # IP_RECVTOS
s.bind((src, 7000))
s.settimeout(20)
s.sendto(b"to the handle", (dst, 5001))
for _ in range(2):
    data, anc, _, peer = s.recvmsg(2048, 256)
    ttl = tos = -1
    for level, kind, value in anc:
        if kind == 2:
            ttl = value[0]
        elif kind == 1:
            tos = value[0]
    print("%s:%d %d %d %s" % (peer[0], peer[1], ttl, tos, data.hex()), flush=True)
"""


@needs_root
def test_inet_handles_meet_the_kernels_datagrams(make_node):
    rhp = free_port()
    net = TunNet(make_node, head_cfg="RHPPORT %d\n" % rhp)
    try:
        (k,) = net.hosts
        c = RhpClient(rhp)
        custom = c.request({"type": "open", "pfam": "inet", "mode": "custom", "ptcl": 17,
                            "local": k.node_addr})
        assert custom["errCode"] == 0, custom
        custom = custom["handle"]
        dgram = c.request({"type": "open", "pfam": "inet", "mode": "dgram", "local": "%s:5001" % k.node_addr})
        assert dgram["errCode"] == 0, dgram
        dgram = dgram["handle"]
        # A second listener of the same protocol and address is refused.
        assert c.request({"type": "open", "pfam": "inet", "mode": "semiraw", "ptcl": 17,
                          "local": k.node_addr}) == {"type": "openReply", "errCode": 9,
                                                     "errText": "Duplicate socket"}
        kernel = subprocess.Popen(k.args(PY, "-c", KERNEL_SIDE, k.dev, k.addr, k.node_addr),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # scapy's datagram, with the header fields it was given: the UDP
            # header and payload as data.
            got = c.notice("recv", custom, timeout=20)
            assert (got["ttl"], got["tos"], got["frmid"], got["flags"]) == (33, 0x28, 4242, 1), got
            assert (got["remote"], got["local"]) == ("%s:0" % k.addr, "%s:0" % k.node_addr), got
            udp = got["data"].encode("latin-1")
            assert struct.unpack(">HHH", udp[:6]) == (40001, 5000, 8 + len(b"from scapy"))
            assert udp[8:] == b"from scapy"
            # The kernel's own socket: the custom handle takes every UDP
            # datagram for the address before UDP does, so the datagram
            # handle hears of it only once the custom one is gone.
            got = c.notice("recv", custom, timeout=20)
            assert got["data"].encode("latin-1")[8:] == b"to the handle", got
            assert c.request({"type": "close", "handle": custom})["errCode"] == 0
            # The answers: through the datagram handle, and a UDP datagram
            # written whole by a custom handle with its own TTL and TOS.
            r = c.request({"type": "sendto", "handle": dgram, "remote": "%s:7000" % k.addr, "data": "answer"})
            assert r["errCode"] == 0, r
            sender = c.request({"type": "open", "pfam": "inet", "mode": "custom", "ptcl": 17, "flags": 128,
                                "local": "%s" % k.node_addr, "remote": k.addr})["handle"]
            udp = struct.pack(">HHHH", 6000, 7000, 8 + 6, 0) + b"custom"
            r = c.request({"type": "send", "handle": sender, "data": udp.decode("latin-1"), "ttl": 17, "tos": 16})
            assert r["errCode"] == 0, r
            out, err = kernel.communicate(timeout=30)
        finally:
            if kernel.poll() is None:
                kernel.kill()
                kernel.wait()
        # By the sender's port: (TTL, TOS, payload).
        got = {}
        for line in out.split("\n"):
            if line:
                peer, ttl, tos, data = line.split()
                got[peer] = (int(ttl), int(tos), bytes.fromhex(data))
        assert set(got) == {"%s:5001" % k.node_addr, "%s:6000" % k.node_addr}, (out, err)
        assert got["%s:5001" % k.node_addr][2] == b"answer"
        assert got["%s:6000" % k.node_addr] == (17, 16, b"custom")
        # With the custom handle gone the datagram handle hears the kernel.
        subprocess.run(k.args(PY, "-c", "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM);"
                              "s.bind(('%s', 7001)); s.sendto(b'again', ('%s', 5001))" % (k.addr, k.node_addr)),
                       check=True, timeout=30)
        got = c.notice("recv", dgram, timeout=20)
        assert (got["remote"], got["local"], got["data"]) == ("%s:7001" % k.addr, "%s:5001" % k.node_addr, "again")
    finally:
        net.close()


# Run inside the namespace: a UDP socket on the kernel's address and the
# port given prints what it gets, one line a datagram, until the count of
# datagrams or the time is up.
RECEIVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
s.settimeout(20)
try:
    for _ in range(int(sys.argv[3])):
        data, peer = s.recvfrom(2048)
        print("%s %s" % (peer[0], data.decode("latin-1")), flush=True)
except socket.timeout:
    pass
"""


@needs_root
def test_a_raw_datagram_is_routed_the_same_whatever_port_its_handle_has(make_node):
    rhp = free_port()
    net = TunNet(make_node, head_cfg="RHPPORT %d\n" % rhp, first_net=77)
    try:
        (k,) = net.hosts
        receiver = subprocess.Popen(k.args(PY, "-c", RECEIVER, k.addr, "7100", "2"), stdout=subprocess.PIPE,
                                    text=True)
        try:
            assert receiver.stdout.readline() == "ready\n"
            c = RhpClient(rhp)
            # A raw handle of the TUN port that also watches what the port
            # receives, and one without a port.
            on_port = c.request({"type": "open", "pfam": "inet", "mode": "raw", "port": 1, "flags": 1})
            no_port = c.request({"type": "open", "pfam": "inet", "mode": "raw", "port": 0, "flags": 0})
            assert on_port["errCode"] == no_port["errCode"] == 0, (on_port, no_port)
            for h, text in ((on_port["handle"], b"via port 1"), (no_port["handle"], b"no port")):
                d = ipv4("10.77.0.3", k.addr, 17, udp("10.77.0.3", k.addr, 7200, 7100, text))
                r = c.request({"type": "send", "handle": h, "data": d.decode("latin-1")})
                assert r["errCode"] == 0, r
            out, _ = receiver.communicate(timeout=30)
        finally:
            if receiver.poll() is None:
                receiver.kill()
                receiver.wait()
        # Both reach Linux, and the port's tap reports no reception of either.
        assert sorted(out.split("\n")[:2]) == ["10.77.0.3 no port", "10.77.0.3 via port 1"], out
        told = [m for m in c.quiet(1.0) if m.get("handle") == on_port["handle"]]
        assert [m for m in told if "via port 1" in m.get("data", "")] == [], told
    finally:
        net.close()


@pytest.mark.skipif(not GENSIOT, reason="needs gensiot (gensio-bin)")
def test_a_trace_handle_sees_a_stations_connect_and_the_nodes_answer(make_node, gensio):
    node = rhp_node(make_node)
    c = RhpClient(node.rhp)
    gone = RhpClient(node.rhp)
    # Received and sent frames, and those other than I and UI too.
    trace = c.request({"type": "open", "pfam": "ax25", "mode": "trace", "port": 1, "flags": 7})["handle"]
    # A client that goes away takes its tap with it.
    assert gone.request({"type": "open", "pfam": "ax25", "mode": "trace", "port": 0, "flags": 3})["errCode"] == 0
    gone.close()
    station = station_calling(gensio, node, "Q1TST-2", "Q1NOD")
    sabm = c.wait(lambda m: m.get("handle") == trace and m.get("frametype") == "C", timeout=20)
    assert (sabm["action"], sabm["srce"], sabm["dest"], sabm["cr"], sabm["pf"]) == (
        "rcvd", "Q1TST-2", "Q1NOD", "C", "P"), sabm
    ua = c.wait(lambda m: m.get("handle") == trace and m.get("frametype") == "UA", timeout=20)
    assert (ua["action"], ua["srce"], ua["dest"], ua["cr"], ua["pf"]) == ("sent", "Q1NOD", "Q1TST-2", "R", "F"), ua
    station.send(b"VERSION\r")
    sent = c.wait(lambda m: m.get("handle") == trace and m.get("frametype") == "I" and m["action"] == "rcvd",
                  timeout=20)
    assert (sent["tseq"], sent["pid"], sent["ptcl"], sent["data"]) == (0, 240, "DATA", "VERSION\r"), sent
    answer = c.wait(lambda m: m.get("handle") == trace and "504p" in m.get("data", ""), timeout=20)
    assert (answer["action"], answer["frametype"], answer["srce"]) == ("sent", "I", "Q1NOD"), answer
    station.wait_for("504p", timeout=20)
    # Closed, the handle sees nothing more.
    assert c.request({"type": "close", "handle": trace})["errCode"] == 0
    c.quiet(0.5)
    start = len(station.text())
    station.send(b"VERSION\r")
    station.wait_for("504p", timeout=20, start=start)
    assert [m for m in c.quiet(1.0) if m.get("type") == "recv"] == []
    node.wait_log(r"RHP: \d+ Connection closed")


@needs_root
@pytest.mark.skipif(not TSHARK, reason="needs tshark")
def test_a_raw_frame_sent_through_a_handle_is_on_the_wire(make_node, tmp_path):
    node = rhp_node(make_node)
    lua = tmp_path / "axudp.lua"
    lua.write_text(AXUDP_LUA % node.peer_udp)
    peer = udp_socket(node.peer_udp)
    c = RhpClient(node.rhp)
    raw = c.request({"type": "open", "pfam": "ax25", "mode": "raw", "port": 1, "flags": 2})
    assert raw["errCode"] == 0, raw
    raw = raw["handle"]
    # A UI frame Q1RAW-3 > Q1DST with PID 0xF0, encoded by the test.
    from kisstnc import frame
    encoded = frame("Q1DST", "Q1RAW-3", 0x03, b"raw text", pid=0xF0)
    wire = capture(node.peer_udp, str(lua), ["ax25.src", "ax25.dst", "ax25.ctl", "ax25.pid"])
    try:
        r = c.request({"type": "send", "handle": raw, "data": encoded.decode("latin-1")})
        assert r == {"type": "sendReply", "handle": raw, "errCode": 0, "errText": "Ok"}
        # The raw tap of sent frames sees it whole.
        seen = c.notice("recv", raw)
        assert (seen["action"], seen["data"].encode("latin-1")) == ("sent", encoded), seen
        peer.settimeout(10)
        data, _ = peer.recvfrom(2048)
        assert data[:-2] == encoded
        # Bytes that are no AX.25 frame are not sent.
        r = c.request({"type": "send", "handle": raw, "data": "\x01"})
        assert r["errCode"] == 12, r
        # tshark decodes the frame from the wire as the test encoded it.
        line = wire_line(wire, 20)
    finally:
        stop(wire)
    assert [call(f) for f in line[:2]] + line[2:] == ["Q1RAW-3", "Q1DST", "0x03", "0xf0"], line


def wire_line(proc, timeout):
    """The first line tshark prints within the time, split into its fields."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    assert ready, "tshark printed nothing"
    return proc.stdout.readline().rstrip("\n").split("\t")
