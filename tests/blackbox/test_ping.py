"""PING and TRACERT from a sysop's session on a node whose Ethernet port is
one end of a veth pair in a namespace: the kernel there answers the echo
requests, and behind it a chain of namespaces with forwarding on sends the
real time-exceeded reports a trace route reads hop by hop."""

import json
import os
import re
import subprocess
from types import SimpleNamespace

import pytest

from qnnode import NetnsPair
from test_ip_ether import ARPING, TSHARK, start_lan
from tunnet import PY, Capture

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK or not ARPING,
                                reason="needs root (namespaces), tshark and arping")

# Run inside the namespace: a sysop's telnet session that sends each line
# (None: nothing) and reads up to its regex; prints what each step read.
DIALOGUE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
from tunnet import Sysop
s = Sysop(int(sys.argv[2]), "Q1NOD")
out = []
for send, expect in json.loads(sys.argv[3]):
    if send is not None:
        s.sock.sendall(send.encode() + b"\r\n")
    out.append(s.expect(expect.encode(), 40).decode("latin-1").replace("\r\n", "\n"))
print(json.dumps(out))
"""


def dialogue(v, steps):
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run(v.exec_args(PY, "-c", DIALOGUE, here, str(v.telnet), json.dumps(steps)),
                       capture_output=True, text=True, timeout=180)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_ping_the_kernel_once_and_repeating(make_node):
    v = start_lan(make_node)
    try:
        wire = Capture(SimpleNamespace(dev="v1", args=v.exec_args), ["icmp.type", "icmp.ident"],
                       filt="icmp")
        try:
            once, repeating, aborted = dialogue(v, [
                ("ping 10.60.0.1", r"Echo reply from 10\.60\.0\.1: rtt \d+ msec\r\n"),
                ("ping 10.60.0.1 56 1", r"10\.60\.0\.1 +1\.00 +3 +3 +100% +\d+\.\d\d +\d+\.\d\d\r\n"),
                ("", r"Operation aborted\r\n"),
            ])
            requests = wire.lines(lambda got: sum(1 for g in got if g[0] == "8") >= 4, timeout=30)
        finally:
            wire.close()
    finally:
        v.close()
    assert once.endswith("} hit <RETURN> to quit...\n\nPinging 10.60.0.1 with 0 bytes of data:\n"
                         "Echo reply from 10.60.0.1: rtt %s msec\n" % re.search(r"rtt (\d+)", once).group(1)), once
    assert repeating.count("Target          Interval   Sent   Rcvd     %     Rtt     Ave\n") == 1, repeating
    assert re.search(r"^10\.60\.0\.1 +1\.00 +1 +1 +100% ", repeating, re.M), repeating
    # Every request carries the session's number as its identifier.
    idents = {int(g[1], 0) for g in requests if g[0] == "8"}
    assert len(idents) == 1 and 0 < idents.pop() < 32768, requests


def test_ping_errors_and_limits(make_node):
    v = start_lan(make_node)
    try:
        got = dialogue(v, [
            ("ping 10.60.0.1 1473", r"Invalid data length \(max 1472\)\r\n"),
            ("ping 10.60.0.1 10 100001", r"Invalid interval \(min:1 max:100,000 secs\)\r\n"),
            ("ping no-such-host.invalid", r"Host \"no-such-host\.invalid\" unknown\r\n"),
        ])
    finally:
        v.close()
    assert "Pinging" not in got[0] and "Pinging" not in got[1], got


def namespace(name):
    subprocess.run([NetnsPair.IP, "netns", "add", name], check=True, capture_output=True)


def in_ns(ns, *cmd):
    r = subprocess.run([NetnsPair.IP, "netns", "exec", ns] + list(cmd), capture_output=True, text=True)
    assert r.returncode == 0, (cmd, r.stderr)


def test_trace_route_through_two_kernel_routers(make_node):
    # node 10.60.0.2 -- 10.60.0.1 [R1] 10.61.0.1 -- 10.61.0.2 [R2] 10.62.0.1 -- 10.62.0.2 [target]
    v = start_lan(make_node, routes="ip route add 10.62.0.0/24 10.60.0.1 1 d\n"
                                    "ip route add 10.61.0.0/24 10.60.0.1 1 d\n")
    r2, target = NetnsPair.unique_name("qnR"), NetnsPair.unique_name("qnT")
    made = []
    try:
        for ns in (r2, target):
            namespace(ns)
            made.append(ns)
        ip = NetnsPair.IP
        in_ns(v.ns, ip, "link", "add", "r1", "type", "veth", "peer", "name", "r2a", "netns", r2)
        in_ns(r2, ip, "link", "add", "r2b", "type", "veth", "peer", "name", "tt", "netns", target)
        plan = [
            (v.ns, [["ip", "addr", "add", "10.61.0.1/24", "dev", "r1"], ["ip", "link", "set", "r1", "up"],
                    ["ip", "route", "add", "10.62.0.0/24", "via", "10.61.0.2"]]),
            (r2, [["ip", "addr", "add", "10.61.0.2/24", "dev", "r2a"], ["ip", "link", "set", "r2a", "up"],
                  ["ip", "addr", "add", "10.62.0.1/24", "dev", "r2b"], ["ip", "link", "set", "r2b", "up"],
                  ["ip", "link", "set", "lo", "up"], ["ip", "route", "add", "default", "via", "10.61.0.1"]]),
            (target, [["ip", "addr", "add", "10.62.0.2/24", "dev", "tt"], ["ip", "link", "set", "tt", "up"],
                      ["ip", "link", "set", "lo", "up"], ["ip", "route", "add", "default", "via", "10.62.0.1"]]),
        ]
        for ns, cmds in plan:
            for c in cmds:
                in_ns(ns, *([ip] + c[1:]))
        for ns in (v.ns, r2, target):
            # Routers forward, and every report is sent (no rate limit on a test's few).
            in_ns(ns, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0")
        trace, = dialogue(v, [("tracert 10.62.0.2 5 2000", r"Trace complete\.\r\n")])
    finally:
        v.close()
        for ns in made:
            subprocess.run([NetnsPair.IP, "netns", "del", ns], capture_output=True)
    lines = trace.split("\n")
    assert "} Tracing route to 10.62.0.2 [10.62.0.2], max. 5 hops\n" in trace, trace
    hops = [l for l in lines if re.match(r"^ ?\d ", l)]
    want = ["10.60.0.1", "10.61.0.2", "10.62.0.2"]
    assert len(hops) == 3, trace
    for n, (line, addr) in enumerate(zip(hops, want), 1):
        assert re.match(r"^ %d( +(<55|\d+) ms){3}   \[%s\]$" % (n, re.escape(addr)), line), trace
