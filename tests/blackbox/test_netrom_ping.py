"""Echo requests and route traces over NET/ROM (NCMP) and GlobalNet (GCMP)
through three nodes in a line, A - B - C: the far node answers, the middle
one reports the spent TTL, and tshark reads the layer 3 headers of what A
sent and got."""

import re
import socket
import struct
import subprocess

from netrom_nodes import GNET_A as GA, GNET_B as GB, GNET_C as GC
from netrom_nodes import TSHARK, call_of, captures, chain_of_three, globalnet_chain, learn, start


def run_to_end(sysop, line, end, timeout=30.0):
    """The output of a ping or trace up to the text that ends it."""
    sysop.t.line(line)
    return sysop.t.expect(end, timeout).decode("latin-1")


def test_ping_and_trace_over_netrom_and_globalnet(make_node):
    a, b, c = chain_of_three(lambda *args, **kw: start(make_node, *args, **kw))
    # B learns both ends, A learns C through B, and C learns A through B.
    learn(b, c, r"CCC:Q1CCC ")
    learn(b, a, r"AAA:Q1AAA ")
    learn(a, b, r"CCC:Q1CCC ")
    learn(c, b, r"AAA:Q1AAA ")

    # NCMP: C answers from two hops away; A's node table learns the hops.
    out = run_to_end(a.sysop, "nping ccc", rb"hop\(s\)\r\n")
    assert "Pinging CCC:Q1CCC with 0 bytes of data:" in out, out
    assert re.search(r"Echo reply from CCC:Q1CCC: rtt \d+ msec, 2 hop\(s\)", out), out
    # The trace: B reports the TTL spent at hop 1, C answers at hop 2.
    out = run_to_end(a.sysop, "ntracert ccc 5 3000", rb"Trace complete\.\r\n", timeout=60)
    assert "Tracing route to ccc [CCC:Q1CCC], max. 5 hops" in out, out
    assert re.search(r"\n 1 +(<?\d+ ms +){3}\s*\[BBB:Q1BBB\]\r", out), out
    assert re.search(r"\n 2 +(<?\d+ ms +){3}\s*\[CCC:Q1CCC\]\r", out), out
    assert "\n 3 " not in out, out
    # Unknown to the table: no request goes out.
    assert a.sysop.cmd("nping nosuch") == 'Host "nosuch" unknown\r'

    globalnet_chain(a, b, c)
    out = run_to_end(a.sysop, "gping %s 10" % GC, rb"hop\(s\)\r\n")
    assert re.search(r"Echo reply from %s: rtt \d+ msec, 2 hop\(s\)" % re.escape(GC), out), out
    # TTL 1 is spent at B, whose GCMP report names it at hop 1.
    out = run_to_end(a.sysop, "gtracert %s 5 3000" % GC, rb"Trace complete\.\r\n", timeout=60)
    assert re.search(r"\n 1 +(<?\d+ ms +){3}\s*\[%s\]\r" % re.escape(GB), out), out
    assert re.search(r"\n 2 +(<?\d+ ms +){3}\s*\[%s\]\r" % re.escape(GC), out), out
    out = run_to_end(a.sysop, "gping %s 219" % GC, rb"\)\r\n")
    assert "Invalid data length (max 218)" in out, out

    if TSHARK:
        check_layer3_headers(a)


def pcap_infos(path):
    """The information field behind PID 0xCF of each frame of an AX.25
    capture (link type 3), by frame number from 1; None for other frames."""
    with open(path, "rb") as f:
        data = f.read()
    endian = "<" if data[:4] == b"\xd4\xc3\xb2\xa1" else ">"
    infos, pos = [None], 24
    while pos + 16 <= len(data):
        incl = struct.unpack(endian + "I", data[pos + 8:pos + 12])[0]
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        end = next((i for i in range(6, len(frame), 7) if frame[i] & 1), None)
        info = None
        # Control, PID: modulo-8 I frames (bit 0 clear) and UI frames.
        if end is not None and end + 2 < len(frame):
            ctl = frame[end + 1]
            if (ctl & 1 == 0 or ctl & 0xEF == 0x03) and frame[end + 2] == 0xCF:
                info = frame[end + 3:]
        infos.append(info)
    return infos


def layer3_frames(node):
    """(ax25 source, netrom src, netrom dst, ttl, payload behind the layer 3
    header) of the layer 3 frames in the node's capture: the header as
    tshark reads it, the payload from the frame's bytes."""
    rows = []
    for cap in captures(node):
        infos = pcap_infos(cap)
        out = subprocess.run([TSHARK, "-r", cap, "-Y", "netrom.ttl", "-T", "fields", "-e", "frame.number",
                              "-e", "ax25.src", "-e", "netrom.src", "-e", "netrom.dst", "-e", "netrom.ttl"],
                             capture_output=True, text=True, timeout=60).stdout
        for line in out.splitlines():
            number, src, nsrc, ndst, ttl = line.split("\t")
            info = infos[int(number)]
            assert info is not None and len(info) >= 15, (number, info)
            rows.append((call_of(src), call_of(nsrc), call_of(ndst), int(ttl, 16), info[15:]))
    return rows


def check_layer3_headers(a):
    a.stop()
    rows = layer3_frames(a)
    ncmp = [(r[:4], r[4][2] & 0x0F, r[4][3]) for r in rows if r[4][:2] == b"\x0f\x00"]
    # NCMP (family 0x0F, protocol 0; then version and type, code): A's echo
    # request leaves with the default TTL and reaches C through B, C's reply
    # comes through B with one less, B's "TTL exceeded" report of the trace's
    # first hop is its own.
    assert (("Q1AAA", "Q1AAA", "Q1CCC", 25), 2, 25) in ncmp, ncmp
    assert (("Q1BBB", "Q1CCC", "Q1AAA", 24), 3, 24) in ncmp, ncmp
    assert (("Q1AAA", "Q1AAA", "Q1CCC", 1), 2, 1) in ncmp, ncmp
    assert [r for r in ncmp if r[0][:3] == ("Q1BBB", "Q1BBB", "Q1AAA") and r[1:] == (5, 5)], ncmp
    # GlobalNet (family 0x0F, protocol 3): the datagram rides a layer 3
    # frame to the gateway B; its own header holds destination, source, TTL
    # and protocol (GCMP 0, whose first byte is the type).
    gnet = [(r[:4], socket.inet_ntoa(r[4][5:9]), socket.inet_ntoa(r[4][9:13]), r[4][13], r[4][16])
            for r in rows if r[4][:2] == b"\x0f\x03" and len(r[4]) > 16 and r[4][14:16] == b"\x00\x00"]
    assert (("Q1AAA", "Q1AAA", "Q1BBB", 25), GC, GA, 25, 0) in gnet, gnet
    assert (("Q1AAA", "Q1AAA", "Q1BBB", 25), GC, GA, 1, 0) in gnet, gnet
    # Every node on the way sends the datagram on in a frame of its own.
    assert [g for g in gnet if g[0][:3] == ("Q1BBB", "Q1BBB", "Q1AAA") and g[1:3] == (GA, GC) and g[4] == 1], gnet
    assert [g for g in gnet if g[0][:3] == ("Q1BBB", "Q1BBB", "Q1AAA") and g[1:3] == (GA, GB) and g[4] == 3], gnet
