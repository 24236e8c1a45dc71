#!/usr/bin/python3
"""Typed lines through a link: a telnet user on node A connected over AXUDP
to node B's shell, against a telnet user on B itself.

    /usr/bin/python3 bench/link_lines.py BUILD/src/qnwin [--lines 20] [--rounds 5]

QNWIN_BEFORE in the environment names another qnwin (the build before a
change), measured in the same run, the two taking turns at going first.
Use release builds (-DCMAKE_BUILD_TYPE=Release). Everything runs on
loopback in temporary directories.

Each round starts the two nodes and a UDP relay between them that keeps
every I frame A sends. The user on A connects to B (C 1 Q8BBB-1); then
lines are typed one at a time, each sent whole (as a telnet client that
sends lines does) and answered by B's shell before the next goes:
alternately one through the link and one by a second user logged in to B
directly. A line's time is from sending it to the moment its answer was
read. The figures: the median time through the link and directly (B's own
answer time), their difference (what the link and A add), and the I
frames A sent per line typed (1.0: a frame a line). Nothing is asserted.
"""

import argparse
import os
import re
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from axlink import Relay  # noqa: E402
from qnnode import LOOPBACK, Node, free_port, free_ports  # noqa: E402
from telnet_client import INVALID, TelnetClient  # noqa: E402

IFACE = "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"


def config(call, telnet, local, remote):
    return ("NODECALL %s\nNODEALIAS %s\nLOCATOR IO91WM\nLOG 0\nNODESINTERVAL 0\nHTTPPORT %d\n"
            "TELNETPORT %d\n%sPORT 1\n\tID Link\n\tINTERFACENUM 1\n\tIPLINK %s\n\tUDPLOCAL %d\n"
            "\tUDPREMOTE %d\nENDPORT\n"
            % (call, call[:5].replace("-", ""), free_port(), telnet, IFACE, LOOPBACK, local, remote))


def typed(user, text):
    """Seconds from sending a line to reading B's answer to it."""
    start = time.monotonic()
    user.line(text)
    user.expect(re.escape((INVALID % text).encode()), timeout=30)
    return time.monotonic() - start


def one_round(qnwin, lines):
    a_link, b_link = free_ports(2, socket.SOCK_DGRAM)
    a_telnet, b_telnet = free_port(), free_port()
    relay = Relay(b_link, 0)
    users = {"USERPASS.SYS": "Q1USR secret\n"}
    a = Node(config("Q8AAA-1", a_telnet, a_link, relay.port), files=users, binary=qnwin)
    b = Node(config("Q8BBB-1", b_telnet, b_link, relay.port), files=users, binary=qnwin)
    relay.start()
    try:
        a.start()
        b.start()
        a.wait_listening(a_telnet)
        b.wait_listening(b_telnet)
        far = TelnetClient(a_telnet).login("Q1USR", "secret", until=rb"commands\r\n")
        far.line("C 1 Q8BBB-1")
        far.expect(rb"Connected to Q8BBB-1", timeout=30)
        near = TelnetClient(b_telnet).login("Q1USR", "secret", until=rb"commands\r\n")
        typed(far, "zzwarm")
        typed(near, "zzwarm")
        before = len(relay.iframes["up"])
        link, direct = [], []
        for i in range(lines):
            link.append(typed(far, "zzline%d" % i))
            direct.append(typed(near, "zzline%d" % i))
        frames = len(relay.iframes["up"]) - before
        far.close()
        near.close()
        return statistics.median(link), statistics.median(direct), frames / lines
    finally:
        for n in (a, b):
            n.kill()
        relay.stop()


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qnwin")
    ap.add_argument("--lines", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    builds = [("node", os.path.abspath(args.qnwin))]
    if os.environ.get("QNWIN_BEFORE"):
        builds.append(("before", os.path.abspath(os.environ["QNWIN_BEFORE"])))
    results = {name: [] for name, _ in builds}
    print("%d lines a round, each answered before the next; AXUDP over loopback; load %s"
          % (args.lines, " ".join("%.1f" % x for x in os.getloadavg())))
    print("%-7s %5s %12s %12s %12s %10s" % ("build", "round", "link ms", "direct ms", "added ms",
                                            "I/line"))
    for r in range(args.rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        for name, path in order:
            link, direct, fpl = one_round(path, args.lines)
            results[name].append((link, direct, fpl))
            print("%-7s %5d %12.1f %12.1f %12.1f %10.2f"
                  % (name, r + 1, link * 1000, direct * 1000, (link - direct) * 1000, fpl))
    print("medians of the rounds (each round's figure the median of its lines):")
    for name, _ in builds:
        rows = results[name]
        link = statistics.median(x[0] for x in rows)
        direct = statistics.median(x[1] for x in rows)
        added = statistics.median(x[0] - x[1] for x in rows)
        fpl = statistics.median(x[2] for x in rows)
        print("%-7s link %.1f ms, direct %.1f ms, added by the link %.1f ms, %.2f I frames a line"
              % (name, link * 1000, direct * 1000, added * 1000, fpl))
    print("load average at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
