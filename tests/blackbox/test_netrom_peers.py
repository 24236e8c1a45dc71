"""PEERS through a neighbour of another kind: A - M - B - C, where M is a
scripted INP3 node that relays layer 3 but speaks no NCMP and is not of this
software. A node probes the nodes it hears of through such a neighbour with
an NCMP router request, and the first node of this software on the way
answers it: B for itself and for C. So A and B list each other as peers,
with the hops the replies counted, and A does not list C, whose router is
B.

(A node sends no probes through a neighbour of this same software, so
nodes of ours alone list no peers: hence the scripted middle.)"""

import re
import socket
import struct
import threading
import time

from kisstnc import addr, addr_text
from netrom_nodes import AxudpPeer, axudp_link, start
from qnnode import free_ports

MIDDLE = "Q5MID"
# Node time runs five times faster: the probe timer (about 29 s) comes
# every six real seconds. A node probes each far node once a day, so no
# request may be lost: the links' FRACK of 10 node seconds (two real ones)
# leaves the scripted middle node, answering from a thread, ample time on a
# loaded machine before unanswered polls fail its route.
RATE = 5
FRACK = "\tFRACK 10000\n"
# The middle node as a configured neighbour: maxtt 5000 (INP3 on), 15 hops,
# a link trip time of 100 ms, so what it reports is taken from the start.
ROUTES = "ROUTES\n%s 1 200 0 0 0 5000 15 10\n***\nLOGINTIME 3600\n" % MIDDLE


def rif_entry(call, alias, hops, trip_time):
    """An INP3 routing entry: callsign, hop byte, trip time (10 ms units),
    the alias option {length, type 0, text}, the end byte 0."""
    return (addr(call) + bytes([hops]) + struct.pack(">H", trip_time)
            + bytes([len(alias) + 2, 0]) + alias.encode() + b"\x00")


class Middle:
    """M: one scripted AXUDP station per side. It tells each side of the
    nodes on the other side in an INP3 routing frame (again every second,
    as a link reset would need) and relays layer 3 frames between the sides
    with their TTL counted down; frames to M itself (L3RTT probes, NCMP)
    go unanswered, as a node without those protocols would leave them."""

    def __init__(self, sides):
        # sides: [(peer, the RIF entries that side is told)]
        self.sides = sides
        self.relayed = []  # (origin, destination, TTL as received, NCMP type or None)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        for peer, _ in self.sides:
            peer.connect()
        self.thread.start()

    def run(self):
        told = 0.0
        while not self.stop.is_set():
            try:
                if time.monotonic() - told > 1.0:
                    told = time.monotonic()
                    for peer, entries in self.sides:
                        peer.send_l3(b"\xff" + b"".join(entries))
                for i, (peer, _) in enumerate(self.sides):
                    peer.pump(0.05)
                    frames, peer.l3 = peer.l3, []
                    for f in frames:
                        self.relay(f, self.sides[1 - i][0])
            except OSError:
                return

    def relay(self, f, onward):
        if len(f) < 20 or f[0] == 0xFF:
            return
        origin, dest, ttl = addr_text(f[0:7]), addr_text(f[7:14]), f[14]
        # NCMP: a protocol extension (opcode 0) of family 0x0F, protocol 0.
        ncmp = f[17] & 0x0F if f[15:17] == b"\x0f\x00" and f[19] == 0 else None
        self.relayed.append((origin, dest, ttl, ncmp))
        if dest not in (MIDDLE, "L3RTT") and ttl > 1:
            onward.send_l3(f[:14] + bytes([ttl - 1]) + f[15:])

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for peer, _ in self.sides:
            peer.close()


def peers(node):
    """{callsign: (RTT, hops)} of the node's PEERS list."""
    out = node.sysop.cmd("peers")
    assert out.startswith("Peers:\r\r  Nodecall   RTT  Hop  Last-cnfrmd"), out
    assert out.endswith("(End of list)\r"), out
    rows = [re.match(r"  (\S+) +(\d+) +(\d+)  \d\d/\d\d \d\d:\d\d  ", line)
            for line in out.split("\r")[3:-2]]
    assert all(rows), out
    return {m[1]: (int(m[2]), int(m[3])) for m in rows}


def ncmp_routers(node):
    """{node: the callsign of its NCMP router} as the node saves its table."""
    assert node.sysop.cmd("savenodes").endswith("Ok\r")
    return dict(re.findall(r"^QNODE ADD \w+:(\S+) [^\n]*?\$N(\S+)", node.read("QNNODES"), re.M))


def test_peers_behind_a_neighbour_of_another_kind(make_node):
    am, ma, bm, mb, bc, cb = free_ports(6, socket.SOCK_DGRAM)
    a1, m1, m2, b1, b2, c2 = "127.0.7.1", "127.0.7.5", "127.0.8.5", "127.0.8.2", "127.0.9.2", "127.0.9.3"

    def node_at_rate(config, files):
        return make_node(config, files=files, clock_rate=RATE)

    a = start(node_at_rate, "Q1AAA", "AAA", [axudp_link(1, am, ma, mine=a1, peer=m1, extra=FRACK)],
              extra=ROUTES)
    # B also knows a trip time to C, its neighbour of the same software.
    b = start(node_at_rate, "Q1BBB", "BBB", [axudp_link(1, bm, mb, mine=b1, peer=m2, extra=FRACK),
                                             axudp_link(2, bc, cb, mine=b2, peer=c2, extra=FRACK)],
              extra=ROUTES.replace("***", "Q1CCC 2 200 0 0 0 5000 15 10\n***"))
    start(node_at_rate, "Q1CCC", "CCC", [axudp_link(1, cb, bc, mine=c2, peer=b2, extra=FRACK)])
    middle = Middle([(AxudpPeer(MIDDLE, "Q1AAA", am, ma, host=m1, node_host=a1),
                      [rif_entry("Q1BBB", "BBB", 2, 10), rif_entry("Q1CCC", "CCC", 3, 20)]),
                     (AxudpPeer(MIDDLE, "Q1BBB", bm, mb, host=m2, node_host=b1),
                      [rif_entry("Q1AAA", "AAA", 2, 10)])])
    try:
        middle.start()
        # A probes B and C, B probes A. B answers for C as well as for
        # itself: the request about C stops at the first node of this
        # software on the way.
        deadline = time.monotonic() + 90
        while True:
            routers, pb = ncmp_routers(a), peers(b)
            if routers.get("Q1BBB") == routers.get("Q1CCC") == "Q1BBB" and "Q1AAA" in pb:
                break
            assert time.monotonic() < deadline, (routers, pb, middle.relayed)
            time.sleep(0.5)
        assert ("Q1AAA", "Q1CCC", 3, 0) in middle.relayed, middle.relayed
        assert not [r for r in middle.relayed if r[0] == "Q1CCC" and r[3] == 1], middle.relayed
        # Each lists the other, two hops away as the replies count them; C,
        # whose router is B, is no peer of A's, nor is M, which answered
        # nothing.
        pa = peers(a)
        assert set(pa) == {"Q1BBB"}, pa
        assert pa["Q1BBB"][1] == 2 and pb["Q1AAA"][1] == 2, (pa, pb)
        assert MIDDLE not in pb, pb
    finally:
        middle.close()
