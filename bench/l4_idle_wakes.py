#!/usr/bin/python3
"""How often a node holding many idle NET/ROM circuits wakes, and what a few
busy circuits beside them get.

    /usr/bin/python3 bench/l4_idle_wakes.py BUILD/src/qnwin [--before OTHER/qnwin]
        [--circuits 0,64,65,255,500] [--busy 0,3] [--span 10]

Use release builds (-DCMAKE_BUILD_TYPE=Release); --before names a second
qnwin (the build before a change), measured in the same run, the two taking
turns at going first. Everything runs on loopback in temporary directories.

A scripted station (Q2PER) on one AXUDP link to the node (Q1AAA) announces
twenty nodes behind it in a NODES broadcast and opens, over one AX.25 link,
as many circuits to the node's shell as --circuits says, from those nodes in
turn and from a user of its own each: every one gets its session, connect
text and prompt, which the station acknowledges, and is then left idle. Its
--busy circuits more go to the node's echo service and carry a line every
50 ms each, both ways, for the whole span. Measured over the span: the
node's wake-ups (voluntary context switches of its process: each wait that
sleeps is one, and a few other sleeps are too) and CPU time per second;
with no busy circuits, in a second span as long, the main loop's waits
that returned (strace counting the epoll calls, when strace is there); and
for the busy circuits the lines echoed per circuit (fewest and most) and
the median and longest wait for an echo.
The node's MAXCIRCUITS is the count plus eight; a build that refuses it
(its range ends lower) is left out of that row. Nothing is asserted.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from kisstnc import addr  # noqa: E402
from netrom_nodes import FILES, AxudpPeer, Sysop, axudp_link, l3_frame, node_config, nodes_frame  # noqa: E402
from qnnode import Node, free_ports  # noqa: E402

NODE, PEER = "Q1AAA", "Q2PER"
ORIGINS = ["Q5N%02d" % i for i in range(20)]
ECHO_SERVICE = 7
LINE_EVERY = 0.05


def l4(cct, b2, b3, op, rest=b""):
    return bytes([cct & 0xFF, cct >> 8, b2, b3, op]) + rest


class Circuit:
    def __init__(self, number, origin, user, busy):
        self.number, self.origin, self.user, self.busy = number, origin, user, busy
        self.their = None  # the node's number, from its CONN ACK
        self.rx = 0        # next sequence expected from the node
        self.tx = 0        # next sequence to send
        self.received = b""
        self.sent_at = []  # send times of the lines not yet echoed
        self.waits = []  # how long each echo took


class Station(AxudpPeer):
    """The scripted station: opens the circuits and answers the node on
    all of them (INFO ACK for every INFO, the keep-alive question
    included; DISC ACK for DISC REQ)."""

    def __init__(self, *args):
        super().__init__(*args)
        self.circuits = {}
        self.by_their = {}

    def send_l4(self, frame, origin):
        self.send_l3(l3_frame(origin, NODE, 16, frame))

    def open(self, c):
        self.circuits[c.number] = c
        body = bytes([4]) + addr(c.user) + addr(c.origin)
        if c.busy:
            self.send_l4(l4(c.number, ECHO_SERVICE, 0, 8, body), c.origin)
        else:
            self.send_l4(l4(c.number, 0, 0, 1, body), c.origin)

    def serve(self, seconds):
        """Answers the node for that long."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(0.02)
            frames, self.l3 = self.l3, []
            for f in frames:
                self.take(f[15:])

    def take(self, p):
        if len(p) < 5:
            return
        op = p[4] & 0x0F
        c = self.circuits.get(p[0] | p[1] << 8)
        if not c:
            return
        if op == 2 and not p[4] & 0x80:
            c.their = p[2] | p[3] << 8
        elif op == 5:
            if p[2] == c.rx:
                c.rx = (c.rx + 1) & 0xFF
                c.received += p[5:]
                self.echoes(c)
            self.send_l4(l4(c.their or 0, 0, c.rx, 6), c.origin)
        elif op == 3:
            self.send_l4(l4(c.their or 0, 0, 0, 4), c.origin)

    def echoes(self, c):
        now = time.monotonic()
        while c.busy and c.sent_at and b"\r" in c.received:
            _, _, c.received = c.received.partition(b"\r")
            c.waits.append(now - c.sent_at.pop(0))

    def line(self, c, text):
        c.sent_at.append(time.monotonic())
        self.send_l4(l4(c.their, c.tx, c.rx, 5, text), c.origin)
        c.tx = (c.tx + 1) & 0xFF


def loop_waits(pid, seconds):
    """The main loop's waits that returned in that many seconds (strace
    counting the wait calls), or None without strace."""
    if not shutil.which("strace"):
        return None
    r = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-c", "-e",
                        "trace=epoll_wait,epoll_pwait,epoll_pwait2", "-p", str(pid)],
                       capture_output=True, text=True)
    calls = 0
    for line in r.stderr.splitlines():
        f = line.split()
        if f and f[-1].startswith("epoll_") and len(f) >= 5:
            calls += int(f[3])
    return calls


def wakes_and_cpu(pid):
    with open("/proc/%d/status" % pid) as f:
        w = sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
    with open("/proc/%d/schedstat" % pid) as f:
        cpu = int(f.read().split()[0]) / 1e9
    return w, cpu


def carry(peer, busy_circuits, span):
    """Answers the node for the span while the busy circuits send a line
    every LINE_EVERY each; the span's length."""
    t0 = time.monotonic()
    next_line = t0
    while time.monotonic() - t0 < span:
        if busy_circuits and time.monotonic() >= next_line:
            for c in busy_circuits:
                peer.line(c, b"line of a busy circuit\r")
            next_line += LINE_EVERY
        peer.serve(0.01 if busy_circuits else 0.2)
    return time.monotonic() - t0


def one_run(qnwin, idle, busy, span):
    """(wakes/s, loop waits/s or None, CPU ms/s, fewest echoes, most echoes,
    median and longest echo wait s), or None when the node refuses the
    configuration."""
    na, pa = free_ports(2, socket.SOCK_DGRAM)
    telnet, http = free_ports(2)
    extra = ("MAXCIRCUITS %d\nMAXSESSIONS %d\nLOG 0\nCTFLAGS 13\n" % (idle + busy + 8, idle + busy + 60))
    cfg = node_config(NODE, "AAA", telnet, http, [axudp_link(1, na, pa)], extra)
    node = Node(cfg, files=FILES, binary=qnwin)
    peer = None
    try:
        try:
            node.start()
            node.wait_listening(telnet)
        except AssertionError:
            return None
        sysop = Sysop(telnet, NODE, "AAA")
        peer = Station(PEER, NODE, na, pa)
        peer.ui_frame("NODES", nodes_frame("PER", [(o, "N" + o[3:], PEER, 200) for o in ORIGINS]))
        deadline = time.monotonic() + 20
        while "N19:%s" % ORIGINS[-1] not in sysop.cmd("n *"):
            if time.monotonic() > deadline:
                raise RuntimeError("the node did not learn the station's nodes")
            time.sleep(0.2)
        sysop.close()
        peer.connect()
        circuits = []
        for i in range(idle + busy):
            c = Circuit(i + 1, ORIGINS[i % len(ORIGINS)], "Q6U%03d" % i, i >= idle)
            circuits.append(c)
            peer.open(c)
            if i % 16 == 15:
                peer.serve(0.05)
        deadline = time.monotonic() + 60
        while any(c.their is None for c in circuits):
            if time.monotonic() > deadline:
                raise RuntimeError("%d circuits not accepted" % sum(c.their is None for c in circuits))
            peer.serve(0.2)
        peer.serve(3)  # connect texts and prompts acknowledged, the node settled
        pid = node.proc.pid
        busy_circuits = circuits[idle:]
        w0, c0 = wakes_and_cpu(pid)
        wall = carry(peer, busy_circuits, span)
        w1, c1 = wakes_and_cpu(pid)
        waits = None
        if not busy_circuits:
            # The loop's own count, in a span of its own: tracing costs CPU.
            t0 = time.monotonic()
            n = loop_waits(pid, span)
            waits = n / (time.monotonic() - t0) if n is not None else None
        peer.serve(1)
        echoed = [len(c.waits) for c in busy_circuits] or [0]
        echo_waits = [w for c in busy_circuits for w in c.waits] or [0.0]
        return ((w1 - w0) / wall, waits, 1000 * (c1 - c0) / wall, min(echoed), max(echoed),
                statistics.median(echo_waits), max(echo_waits))
    finally:
        if peer:
            peer.close()
        node.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("--before")
    ap.add_argument("--circuits", default="0,64,65,255,500")
    ap.add_argument("--busy", default="0,3")
    ap.add_argument("--span", type=float, default=10.0)
    args = ap.parse_args()
    builds = [("node", os.path.abspath(args.qnwin))]
    if args.before:
        builds.append(("before", os.path.abspath(args.before)))
    print("load average %.1f %.1f %.1f; spans of %.0f s, a line every %.0f ms per busy circuit"
          % (os.getloadavg() + (args.span, LINE_EVERY * 1000)))
    print("%-7s %5s %5s %9s %9s %9s %14s %19s" % ("build", "idle", "busy", "wakes/s", "waits/s",
                                                  "CPU ms/s", "echoes min-max", "echo ms median/max"))
    turn = 0
    for busy in [int(x) for x in args.busy.split(",")]:
        for idle in [int(x) for x in args.circuits.split(",")]:
            for k in range(len(builds)):
                name, path = builds[(k + turn) % len(builds)]
                r = one_run(path, idle, busy, args.span)
                if r is None:
                    print("%-7s %5d %5d   (refuses MAXCIRCUITS %d)" % (name, idle, busy, idle + busy + 8))
                    continue
                wakes, waits, cpu, low, high, median, longest = r
                echoes = "%d-%d" % (low, high) if busy else "-"
                times = "%.1f/%.0f" % (median * 1000, longest * 1000) if busy else "-"
                loop = "%.2f" % waits if waits is not None else "-"
                print("%-7s %5d %5d %9.2f %9s %9.2f %14s %19s" % (name, idle, busy, wakes, loop, cpu,
                                                                  echoes, times), flush=True)
            turn += 1


if __name__ == "__main__":
    main()
