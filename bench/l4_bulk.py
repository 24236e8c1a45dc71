#!/usr/bin/python3
"""Bulk transfer over a NET/ROM circuit between two nodes, against an AX.25
connected-mode transfer between the same two nodes over the same link.

    /usr/bin/python3 bench/l4_bulk.py BUILD/src/qnwin [--windows 1,4,7] [--rounds 30]

Use a release build of qnwin (-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a
sanitizer build measures the sanitizer. Everything runs on loopback in
temporary directories.

Nodes A (Q1AAA) and B (Q1BBB) are joined by one AXUDP link through a relay
that counts frames. B's node table holds a few hundred entries, so that its
"N *" answers with several kilobytes. A telnet user at A reaches B's shell
twice in each run: first over an AX.25 link straight to B's call ("C 1
Q1BBB S", modulo 8, MAXFRAME of the ports set to the window measured),
before A has heard B's NODES broadcast (C opens a circuit to a node the
table knows); then, once it has, over a circuit ("C BBB S", L4WINDOW of
both nodes set to the same window). The user types "N *" as many times as
--rounds says and waits for the last answer. Measured: bytes per second
the user received, from the first byte of the answer to the last, and the data
frames B sent per acknowledgement A sent (INFO per INFO ACK for the
circuit, I frames per RR/RNR/REJ for the link; an acknowledgement carried
in a data frame is not counted). Nothing is asserted; the ratio of circuit
to link is what to compare. The session relay at A holds a part-filled
buffer up to 18 ticks: the typed commands fill no frame and wait there,
so the clock starts at the first byte of the answer and stops at the last,
as a user's bulk transfer sees it. Each port's RESPTIME (the receiver's
acknowledgement delay) is 100 ms: with its default the link measures
mostly that delay.
"""

import argparse
import os
import re
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from netrom_nodes import FILES, LossyRelay, Sysop, axudp_link, node_config  # noqa: E402
from qnnode import Node, free_ports  # noqa: E402


class Counter:
    """Frames B sends towards A and acknowledgements A sends back, split
    by layer: the relay's observer."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.l2_data = self.l2_acks = 0
        self.l4_data = self.l4_acks = 0

    def __call__(self, way, data):
        frame = data[:-2]  # the AXUDP CRC
        n = 13
        while n < len(frame) and not frame[n] & 1:
            n += 7
        n += 1
        if n >= len(frame):
            return
        ctl = frame[n]
        if ctl & 1 == 0:  # I frame
            pid, info = frame[n + 1], frame[n + 2:]
            if pid == 0xCF and len(info) >= 20:
                l4 = info[15:]
                op = l4[4] & 0x0F
                if op == 5 and way == "ba":
                    self.l4_data += 1
                elif op == 6 and way == "ab":
                    self.l4_acks += 1
            elif pid == 0xF0 and way == "ba":
                self.l2_data += 1
        elif ctl & 3 == 1 and way == "ab" and (ctl & 0x0C) != 0x0C:  # RR, RNR, REJ
            self.l2_acks += 1


def start(call, alias, udp_local, udp_remote, window, extra=""):
    telnet, http = free_ports(2)
    # A receiver acknowledges after RESPTIME unless it has data to send;
    # the circuit's acknowledgements ride on the node-to-node link's data,
    # the link's RR waits: the same short delay for both, as a fast link
    # would have.
    port = "\tMAXFRAME %d\n\tFRACK 3000\n\tRESPTIME 100\n\tPACLEN 256\n" % window
    cfg = node_config(call, alias, telnet, http, [axudp_link(1, udp_local, udp_remote, port)],
                      "L4WINDOW %d\nMAXNODES 1000\nLOG 0\n" % window + extra)
    node = Node(cfg, files=FILES)
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, call, alias)
    return node


def transfer(user, connect, far_prompt, rounds, counter, layer):
    """Connects, runs N * `rounds` times; (bytes, seconds, data, acks)."""
    t = user.t
    t.line(connect)
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    t.line("")
    t.expect(re.escape(far_prompt), 60)
    t.expect(rb"Invalid command[^\r]*\r\n", 30)
    counter.reset()
    for _ in range(rounds):
        t.line("n *")
    t.line("zzend")
    # The typed lines fill no frame, so A holds them for more (about a
    # second) before they leave: that wait is the user's typing, not the
    # transfer. The transfer is timed as a user sees bulk arrive, from the
    # first byte of the answer to the last.
    t.wait(rb"[\s\S]", 60)
    start_time = time.monotonic()
    first = len(t.buf)
    got = t.expect(rb"\(zzend\) Invalid command[^\r]*\r\n", 300)
    seconds = time.monotonic() - start_time
    if layer == "l4":
        figures = (counter.l4_data, counter.l4_acks)
    else:
        figures = (counter.l2_data, counter.l2_acks)
    t.line("bye")
    t.expect(rb"Welcome back\r\n", 60)
    return (len(got) - first, seconds) + figures


def run(window, rounds, entries):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    counter = Counter()
    relay = LossyRelay(ua, ub, observe=counter)
    nodes = []
    try:
        a = start("Q1AAA", "AAA", ua, relay.port_for_a, window)
        nodes.append(a)
        b = start("Q1BBB", "BBB", ub, relay.port_for_b, window)
        nodes.append(b)
        for i in range(entries):
            b.sysop.cmd("n add Q7N%03d:N%03d Q1BBB 0 100" % (i, i))
        b.sysop.cmd("n add Q1BBB-7:BBBCHT Q1BBB 0 150")
        a.sysop.cmd("n add Q1AAA-7:AAACHT Q1AAA 0 150")
        user = Sysop(a.sysop.t.sock.getpeername()[1], "Q1AAA", "AAA")
        prompt = b"\r\nQ1BBB:BBB} "
        l2 = transfer(user, "c 1 q1bbb s", prompt, rounds, counter, "l2")
        deadline = time.monotonic() + 60
        while "BBB:Q1BBB" not in a.sysop.cmd("n *"):
            if time.monotonic() > deadline:
                raise RuntimeError("A never learned B")
            b.sysop.cmd("bcast 1")
            time.sleep(0.5)
        l4 = transfer(user, "c bbb s", prompt, rounds, counter, "l4")
        return l4, l2
    finally:
        relay.close()
        for n in nodes:
            n.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("--windows", default="1,4,7")
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--entries", type=int, default=300)
    args = ap.parse_args()
    os.environ["QNWIN"] = os.path.abspath(args.qnwin)
    print("%-6s %-8s %9s %9s %10s %8s" % ("window", "layer", "bytes", "seconds", "bytes/s", "frm/ack"))
    for w in [int(x) for x in args.windows.split(",")]:
        l4, l2 = run(w, args.rounds, args.entries)
        for name, (nbytes, secs, data, acks) in (("circuit", l4), ("ax25", l2)):
            rate = nbytes / secs if secs > 0 else 0
            per_ack = data / acks if acks else float("nan")
            print("%-6d %-8s %9d %9.2f %10.0f %8.2f" % (w, name, nbytes, secs, rate, per_ack))
        print("%-6d ratio    circuit/ax25 bytes/s %.2f" % (w, (l4[0] / l4[1]) / (l2[0] / l2[1])))


if __name__ == "__main__":
    main()
