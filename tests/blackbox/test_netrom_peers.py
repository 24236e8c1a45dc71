"""PEERS through a neighbour of another kind: A - M - C, where M is a
scripted INP3 node that relays layer 3 but speaks no NCMP and is not of this
software. A node probes the nodes it hears of through such a neighbour with
an NCMP router request; the far node answers for itself, so each end lists
the other as a peer of its own, with the hops the reply counted.

(A node sends no probes through a neighbour of this same software, so
three nodes of ours in a line list no peers: hence the scripted middle.)"""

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
    node on the other side in an INP3 routing frame (again every second, as
    a link reset would need) and relays layer 3 frames between the sides
    with their TTL counted down; frames to anyone else (L3RTT probes, NCMP
    addressed to M) go unanswered, as a node without those protocols would
    leave them."""

    def __init__(self, sides):
        # sides: [(peer, far call, far alias)]
        self.sides = sides
        self.relayed = []  # (origin, destination, TTL as received, NCMP type or None)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        for peer, _, _ in self.sides:
            peer.connect()
        self.thread.start()

    def run(self):
        told = 0.0
        while not self.stop.is_set():
            try:
                if time.monotonic() - told > 1.0:
                    told = time.monotonic()
                    for peer, far, alias in self.sides:
                        peer.send_l3(b"\xff" + rif_entry(far, alias, 2, 10))
                for i, (peer, _, _) in enumerate(self.sides):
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
        if dest == onward.node_call and ttl > 1:
            onward.send_l3(f[:14] + bytes([ttl - 1]) + f[15:])

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for peer, _, _ in self.sides:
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


def test_peers_behind_a_neighbour_of_another_kind(make_node):
    am, ma, cm, mc = free_ports(4, socket.SOCK_DGRAM)
    a1, m1, m2, c2 = "127.0.7.1", "127.0.7.5", "127.0.8.5", "127.0.8.3"

    def node_at_rate(config, files):
        return make_node(config, files=files, clock_rate=RATE)

    a = start(node_at_rate, "Q1AAA", "AAA", [axudp_link(1, am, ma, mine=a1, peer=m1, extra=FRACK)],
              extra=ROUTES)
    c = start(node_at_rate, "Q1CCC", "CCC", [axudp_link(1, cm, mc, mine=c2, peer=m2, extra=FRACK)],
              extra=ROUTES)
    middle = Middle([(AxudpPeer(MIDDLE, "Q1AAA", am, ma, host=m1, node_host=a1), "Q1CCC", "CCC"),
                     (AxudpPeer(MIDDLE, "Q1CCC", cm, mc, host=m2, node_host=c2), "Q1AAA", "AAA")])
    try:
        middle.start()
        deadline = time.monotonic() + 90
        while True:
            pa, pc = peers(a), peers(c)
            if "Q1CCC" in pa and "Q1AAA" in pc:
                break
            assert time.monotonic() < deadline, (pa, pc, middle.relayed)
            time.sleep(0.5)
        # Two hops each way as the replies count them; M, which answered
        # nothing, is no peer.
        assert pa["Q1CCC"][1] == 2 and pc["Q1AAA"][1] == 2, (pa, pc)
        assert MIDDLE not in pa and MIDDLE not in pc
        # What M carried: router requests (type 0) with the probe's TTL 3
        # and router replies (type 1) each way.
        kinds = {(o, d, t) for o, d, _, t in middle.relayed}
        for origin, dest in (("Q1AAA", "Q1CCC"), ("Q1CCC", "Q1AAA")):
            assert (origin, dest, 3, 0) in middle.relayed, middle.relayed
            assert (dest, origin, 1) in kinds, middle.relayed
    finally:
        middle.close()
