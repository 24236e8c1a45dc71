#!/usr/bin/python3
"""Syntax-B lines through a chat server: does the number of remote users it
knows slow down what it passes on?

    /usr/bin/python3 bench/chat_links.py BUILD/src/qnwin [--lines N]

Use a release build of qnwin (-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a
sanitizer build measures the sanitizer. Everything runs on loopback in
temporary directories.

Two nodes A and B are linked over TCP (B listed at A with its address).
A scripted server P is linked to A the same way and speaks syntax-B lines.
A user on B sits in channel 300. P first introduces 10 remote users in
channel 300, then sends N message lines in that channel; A passes each to
B, B to its user. The rate is timed from P's first line to the last line
reaching the user. Then P introduces 990 more users (1,000 known at A and
at B) and sends N lines again. Every handled line changes what A and B know
of remote users (their last-seen times), so a server that wrote its whole
remote-user file for each line would slow down with the number of users;
the ratio of the two rates, in one run, is what to compare (near 1 is the
aim). Nothing is asserted.
"""

import argparse
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from qnnode import LOOPBACK, Node, free_port, tcp_connect  # noqa: E402
from telnet_client import TelnetClient  # noqa: E402


def config(call, alias, chat, links):
    return ("NODECALL %s\nNODEALIAS %s\nLOCATOR IO91WM\nLOG 0\nNUMCONSOLES 0\nMAXSESSIONS 50\n"
            "TELNETPORT %d\nHTTPPORT %d\nCHATPORT %d\nCHATLINKS %s\n"
            "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID loop\n\tINTERFACENUM 1\nENDPORT\n" % (call, alias, free_port(), free_port(), chat,
                                                               links))


class Peer:
    def __init__(self, port):
        self.sock = tcp_connect(port, timeout=30)
        self.sock.sendall(b"/U Q1PER OTHER\r\n")
        self.seq = 1

    def line(self, kind, call, target, text):
        self.seq += 1
        return ("/%s OTHER %x %x %s Name %s %s\r\n" % (kind, self.seq & 0xFFFF, int(time.time()), call,
                                                         target, text)).encode()

    def send(self, lines):
        self.sock.sendall(b"".join(lines))


def rate(peer, user, count, tag):
    start = time.monotonic()
    batch = []
    for i in range(count):
        batch.append(peer.line(">", "Q2U0000", "12c", "%s %d" % (tag, i)))
        if len(batch) == 50:
            peer.send(batch)
            batch = []
    peer.send(batch)
    user.expect((r"%s %d\r\n" % (tag, count - 1)).encode(), timeout=600)
    return count / (time.monotonic() - start)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qnwin")
    p.add_argument("--lines", type=int, default=2000)
    args = p.parse_args()
    pa, pb = free_port(), free_port()
    a = Node(config("Q1NDA", "NODEA", pa, "%s:%d Q1NDB,%s:1 Q1PER" % (LOOPBACK, pb, LOOPBACK)),
             binary=args.qnwin).start()
    b = Node(config("Q1NDB", "NODEB", pb, "%s:%d Q1NDA" % (LOOPBACK, pa)), binary=args.qnwin).start()
    try:
        a.wait_listening(pa)
        b.wait_listening(pb)
        user = TelnetClient(pb)
        user.expect(rb"Please login")
        user.line("/U Q1USR user")
        user.expect(rb"\(End of list\)\r\n")
        user.line("/J 300")
        user.expect(rb"logged to channel 300\r\n")
        peer = Peer(pa)
        results = []
        known = 0
        for users in (10, 1000):
            peer.send([peer.line("+", "Q2U%04d" % k, "12c", "") for k in range(known, users)])
            known = users
            user.buf = b""
            peer.send([peer.line(">", "Q2U0000", "12c", "ready %d" % users)])
            user.expect(b"ready %d\r\n" % users, timeout=600)
            results.append(rate(peer, user, args.lines, "run%d" % users))
        print("remote users   lines/s")
        for users, r in zip((10, 1000), results):
            print("%12d   %7.0f" % (users, r))
        print("ratio 1000/10: %.2f" % (results[1] / results[0]))
    finally:
        a.kill()
        b.kill()


if __name__ == "__main__":
    main()
