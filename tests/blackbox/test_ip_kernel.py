"""The node's own IPv4 stack against the Linux kernel's, through TUN ports in
network namespaces: ping, errors the node returns, forwarding between two
kernels with fragmentation, and the stealth settings; tshark checks what
goes over the wire."""

import os
import re
import subprocess
import types

import pytest

from tunnet import PY, TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

# Run inside a namespace: one datagram of a protocol nobody speaks.
RAW_253 = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, 253)
s.sendto(b"nobody speaks this", (sys.argv[1], 0))
"""


@pytest.fixture
def net(make_node):
    n = TunNet(make_node, mtus=(1500, 256), extra_cfg="LOG 257\n")
    yield n
    n.close()


def test_the_kernel_pings_through_and_the_node_fragments_and_reports(net):
    a, b = net.hosts
    r = a.ping(a.node_addr, count=3)
    assert r.returncode == 0, r.stdout
    # The node answers with its default TTL of 127.
    assert re.findall(r"ttl=(\d+)", r.stdout) == ["127"] * 3
    # Reassembled from the kernel's fragments, answered in fragments.
    assert a.ping(a.node_addr, "-s", "4000").returncode == 0

    r = a.run("traceroute", "-n", "-q1", "-w2", b.addr)
    hops = re.findall(r"^\s*(\d+)\s+(\S+)", r.stdout, re.M)
    assert hops == [("1", a.node_addr), ("2", b.addr)], r.stdout

    # TTL 1 is not forwarded: time exceeded from the node.
    r = a.ping(b.addr, "-t", "1")
    assert "From %s icmp_seq=1 Time to live exceeded" % a.node_addr in r.stdout, r.stdout

    wire_b = Capture(b, ["ip.len", "ip.flags.mf", "ip.frag_offset", "ip.checksum.status"],
                     filt="src host %s and ip[6:2] & 0x3fff != 0" % a.addr)
    wire_a = Capture(a, ["icmp.type", "icmp.code", "icmp.mtu"], filt="icmp")
    try:
        # 400 bytes with DF into the MTU-256 port: fragmentation needed.
        r = a.ping(b.addr, "-M", "do", "-s", "372")
        assert "Frag needed" in r.stdout + r.stderr, r.stdout
        # Without DF the node cuts it; the kernel behind puts it together.
        r = a.ping(b.addr, "-M", "dont", "-s", "372")
        assert r.returncode == 0, r.stdout
        pieces = wire_b.lines(lambda got: len(got) >= 2)
        frags_a = wire_a.lines(lambda got: any(l[:2] == ["3", "4"] for l in got))
    finally:
        wire_b.close()
        wire_a.close()
    assert ["3", "4", "256"] in [l[:3] for l in frags_a], frags_a
    # The request's pieces into B: none above 256 bytes, offsets whole
    # units of 8, MF on all but the last, checksums good.
    assert len(pieces) >= 2, pieces
    assert all(int(l[0]) <= 256 for l in pieces), pieces
    # tshark gives offsets in units of 8 bytes: each piece starts where the
    # one before ended, and every piece but the last is whole units.
    payloads = [int(l[0]) - 20 for l in pieces]
    assert [int(l[2]) * 8 for l in pieces] == [sum(payloads[:i]) for i in range(len(pieces))], pieces
    assert all(n % 8 == 0 for n in payloads[:-1]), pieces
    assert [l[1] for l in pieces] == ["1"] * (len(pieces) - 1) + ["0"], pieces
    assert all(l[3] == "1" for l in pieces), pieces  # checksum good

    stats = net.stats()["ip"]
    assert stats["frames"]["fragmented"] >= 1
    assert stats["framesNotRouted"]["tooBig"] >= 1
    assert stats["framesNotRouted"]["ttlExpired"] >= 1


def test_refusals_and_stealth(net):
    a, _ = net.hosts
    sysop = net.sysop()
    try:
        # A closed UDP port draws port unreachable (nc's exit 1) ...
        assert a.run("nc", "-vzu", "-w1", a.node_addr, "5555").returncode == 1
        # ... a protocol nobody speaks, protocol unreachable.
        wire = Capture(a, ["icmp.type", "icmp.code"], filt="icmp")
        try:
            a.run(PY, "-c", RAW_253, a.node_addr, check=True)
            got = wire.lines(lambda l: ["3", "2"] in l)
        finally:
            wire.close()
        assert ["3", "2"] in got, got
        # A broadcast ping is never answered; its (forged) source is named.
        assert a.ping("10.44.0.255", "-b").returncode != 0
        net.wait_ids(r"SMURF attack, targetting 10\.44\.0\.1")
        # Stealth: no answer to ping (1), none for closed UDP ports (8).
        assert sysop.cmd("ip quiet 9") == "Stealth level = 9\n"
        assert a.ping(a.node_addr).returncode != 0
        assert a.run("nc", "-vzu", "-w1", a.node_addr, "5555").returncode == 0
        assert sysop.cmd("ip quiet 0") == "Stealth level = 0\n"
        assert a.ping(a.node_addr).returncode == 0
        # The default TTL takes 1..255: 0 would silence the node.
        assert "out of range" in sysop.cmd("ip ttl 0")
        assert sysop.cmd("ip ttl 64") == "IP TTL = 64\n"
        assert re.search(r"ttl=64", a.ping(a.node_addr).stdout)
    finally:
        sysop.close()


# Run inside a namespace: answers one UDP datagram on a port with the
# sender's address and port, and prints them.
UDP_ECHO_SENDER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[1])))
print("ready", flush=True)
s.settimeout(15)
data, peer = s.recvfrom(2048)
s.sendto(("%s:%d" % peer).encode(), peer)
print("%s:%d" % peer, flush=True)
"""


def test_nat_overload_takes_a_private_network_out_through_the_node(make_node):
    net = TunNet(make_node, mtus=(1500, 1500),
                 iproute="nat add overload 10.44.0.0 0.0.0.0 255.255.255.0\n")
    try:
        a, b = net.hosts
        server = subprocess.Popen(b.args(PY, "-c", UDP_ECHO_SENDER, "7000"), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            assert server.stdout.readline().strip() == "ready"
            r = a.run("nc", "-u", "-w2", b.addr, "7000", input_text="hello\n")
            seen = server.communicate(timeout=20)[0].strip()
        finally:
            if server.poll() is None:
                server.kill()
        # B saw the node's address and the first translated port, and its
        # answer came back to A's nc.
        assert seen == "%s:1025" % b.node_addr, seen
        assert r.stdout.strip() == seen, r.stdout
        listing = net.sysop().cmd("nat list")
        assert re.search(r"UDP   10\.44\.0\.1 +\d+  10\.45\.0\.2 +1025", listing), listing
    finally:
        net.close()


# Run inside a namespace: prints every datagram to a UDP port as the TUN
# device delivered it ("wire" and its hex), and answers each one that
# reaches the port's socket (the kernel checked its checksum) from the port
# with "re:" and its data; ends after count of each or 20 s.
UDP_WATCH_AND_ANSWER = r"""
import select, socket, sys, time
dev, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
wire = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
wire.bind((dev, 0x0800))
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("0.0.0.0", port))
print("ready", flush=True)
seen = answered = 0
deadline = time.monotonic() + 20
while (seen < count or answered < count) and time.monotonic() < deadline:
    ready = select.select([wire, u], [], [], 0.2)[0]
    if wire in ready:
        d, where = wire.recvfrom(65535)
        at = (d[0] & 15) * 4
        if where[2] != socket.PACKET_OUTGOING and d[9] == 17 and d[at + 2] << 8 | d[at + 3] == port:
            print("wire", d.hex(), flush=True)
            seen += 1
    if u in ready:
        data, peer = u.recvfrom(2048)
        u.sendto(b"re:" + data, peer)
        answered += 1
"""

# Run inside a namespace: binds a UDP socket to the source port of each
# datagram given (port:hex), writes the datagrams to the TUN device as they
# stand and prints what comes back to each socket (port, sender, data hex).
UDP_SEND_AND_HEAR = r"""
import select, socket, sys, time
dev, socks = sys.argv[1], {}
for arg in sys.argv[2:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", int(arg.split(":")[0])))
    socks[s] = arg.split(":")[0]
out = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
for arg in sys.argv[2:]:
    out.sendto(bytes.fromhex(arg.split(":")[1]), (dev, 0x0800))
deadline = time.monotonic() + 15
while socks and time.monotonic() < deadline:
    for s in select.select(list(socks), [], [], 0.2)[0]:
        data, peer = s.recvfrom(2048)
        print(socks.pop(s), "%s:%d" % peer, data.hex(), flush=True)
"""


def test_nat_translates_empty_and_unchecksummed_udp_datagrams_whole(make_node):
    # scapy builds the datagrams and checks what leaves the node: the new
    # address, a port of the node's and a checksum that verifies for them
    # (none stays none), for an empty datagram as for one with data; each
    # makes a NAT entry, through which the answer comes back.
    scapy = pytest.importorskip("scapy.all")
    net = TunNet(make_node, mtus=(1500, 1500), first_net=62,
                 iproute="nat add overload 10.62.0.0 10.63.0.2 255.255.255.0\n")
    try:
        a, b = net.hosts
        sent = {  # payload: (source port, checksum as sent; None computed)
            b"": (3000, None),
            b"x": (3001, None),
            b"no sum": (3002, 0),
        }
        datagrams = []
        for data, (sport, chksum) in sent.items():
            d = scapy.IP(src=a.addr, dst=b.addr) / scapy.UDP(sport=sport, dport=7100, chksum=chksum) / data
            datagrams.append("%d:%s" % (sport, bytes(d).hex()))
        watch = subprocess.Popen(b.args(PY, "-c", UDP_WATCH_AND_ANSWER, b.dev, "7100", str(len(sent))),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert watch.stdout.readline().strip() == "ready"
            heard = a.run(PY, "-c", UDP_SEND_AND_HEAR, a.dev, *datagrams, check=True).stdout
            seen = watch.communicate(timeout=30)[0]
        finally:
            if watch.poll() is None:
                watch.kill()
        wire = [scapy.IP(bytes.fromhex(line.split()[1])) for line in seen.splitlines()
                if line.startswith("wire ")]
        assert sorted(bytes(p[scapy.UDP].payload) for p in wire) == sorted(sent), seen
        for p in wire:
            data = bytes(p[scapy.UDP].payload)
            sport, chksum = sent[data]
            assert p.src == b.node_addr and p.dst == b.addr, p.summary()
            assert p[scapy.UDP].sport != sport and p[scapy.UDP].dport == 7100, p.summary()
            assert p[scapy.UDP].len == 8 + len(data), p.summary()
            if chksum == 0:
                assert p[scapy.UDP].chksum == 0, p.summary()
            else:
                again = p.copy()
                del again[scapy.UDP].chksum
                assert scapy.IP(bytes(again))[scapy.UDP].chksum == p[scapy.UDP].chksum, p.summary()
        # Each answer found its way back through the datagram's NAT entry.
        got = sorted(line.split(" ", 2) for line in heard.splitlines())
        want = sorted([str(sport), "%s:7100" % b.addr, (b"re:" + data).hex()]
                      for data, (sport, _) in sent.items())
        assert got == want, heard
        listing = net.sysop().cmd("nat list")
        for sport, _ in sent.values():
            assert re.search(r"UDP   10\.62\.0\.1 +%d  10\.63\.0\.2 +\d+" % sport, listing), listing
    finally:
        net.close()


def test_the_monitor_shows_what_the_kernel_sends_in_ipv4_and_ipv6(net):
    a, _ = net.hosts
    t = net.monitor()
    try:
        assert a.ping(a.node_addr).returncode == 0
        t.wait(rb"port 1 rcvd:\r\nIP:   10\.44\.0\.1 > 10\.44\.0\.2 Len=84 iplen=84 ttl=64 ptcl=1 id=\w{4}(?: DF)?\r\n"
               rb"ICMP: Len=64  Type=Echo Request  Code=0  Id=\d+  Seq=1\r\n")
        t.wait(rb"port 1 sent:\r\nIP:   10\.44\.0\.2 > 10\.44\.0\.1 Len=84 iplen=84 ttl=127 ptcl=1 id=\w{4}\r\n"
               rb"ICMP: Len=64  Type=Echo Reply  Code=0  Id=\d+  Seq=1\r\n")
        # The node does not speak IPv6; it shows it.
        a.run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=0" % a.dev)
        a.run("ip", "-6", "addr", "add", "2001:db8::1/64", "dev", a.dev, "nodad", check=True)
        a.ping("2001:db8::2", "-6")
        t.wait(rb"IPV6: 2001:db8::1 > 2001:db8::2 len=\d+ cls=0 flw=\d+ ttl=64 ptcl=ICMPv6\r\n"
               rb"ICM6: Len=\d+ typ=128 code=0 sum=\d+ \(calc \d+\) \[echo request\]\r\n")
    finally:
        t.close()


def test_the_monitor_decodes_tcp_and_udp_carried_in_ipv6(net):
    a, _ = net.hosts
    a.run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=0" % a.dev)
    a.run("ip", "-6", "addr", "add", "2001:db8::1/64", "dev", a.dev, "nodad", check=True)
    t = net.monitor()
    try:
        # The node speaks no IPv6: the kernel's SYN and datagram go unanswered.
        a.run("nc", "-6", "-z", "-w1", "2001:db8::2", "5555")
        t.wait(rb"IPV6: 2001:db8::1 > 2001:db8::2 len=\d+ cls=0 flw=\d+ ttl=64 ptcl=TCP\r\n"
               rb"TCP:  Src=[0-9A-F]{4} Dst=15B3 Seq=[0-9A-F]{8} Ack=00000000 Wnd=[0-9A-F]{4} Mss=05A0\r\n"
               rb" SYN sum=ok\r\n", timeout=15)
        a.run("nc", "-6", "-u", "-w1", "2001:db8::2", "5556", input_text="q1abc\n")
        t.wait(rb"IPV6: 2001:db8::1 > 2001:db8::2 len=54 cls=0 flw=\d+ ttl=64 ptcl=UDP\r\n"
               rb"UDP:  src=\d+, dst=5556, len=14\r\n", timeout=15)
    finally:
        t.close()


# Run inside a namespace: a sysop of the node running there pings ADDR and
# prints what the node says until the ping ends.
NS_PING = r"""
import sys
sys.path.insert(0, sys.argv[1])
from tunnet import Sysop
s = Sysop(int(sys.argv[2]), sys.argv[3])
s.line("ping " + sys.argv[4])
sys.stdout.write(s.expect(rb"\*\*\* Ping Failed[^\n]*\n", 30).decode("latin-1"))
s.close()
"""


def node_without_routes(make_node, ns):
    """A node running in namespace ns with no IP routes of its own (its
    pings go through the host's ICMP socket); its telnet port."""
    from qnnode import NetnsPair, free_ports
    from tunnet import FILES
    telnet, http = free_ports(2)
    cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nTELNETPORT %d\nHTTPPORT %d\n"
           "IPADDRESS 44.1.0.2\nINTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
           "PORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n" % (telnet, http))
    in_ns = NetnsPair.exec_args(ns, os.environ["QNWIN"])
    make_node(cfg, files=FILES, binary=in_ns[0], args=in_ns[1:]).start()
    return telnet


def test_a_failed_ping_without_a_route_of_the_nodes_says_so(make_node, netns_pair):
    from qnnode import NetnsPair
    # The node runs in namespace a, whose kernel routes everything to b;
    # b has no way to 203.0.113.0/24 and says so.
    ns = netns_pair
    NetnsPair.ip("-n", ns.a, "route", "add", "default", "via", ns.ADDR_B)
    NetnsPair.ip("-n", ns.b, "route", "add", "unreachable", "203.0.113.0/24")
    subprocess.run(NetnsPair.exec_args(ns.b, "sysctl", "-qw", "net.ipv4.ip_forward=1"), check=True)
    telnet = node_without_routes(make_node, ns.a)
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run(NetnsPair.exec_args(ns.a, PY, "-c", NS_PING, here, str(telnet), "Q1NOD", "203.0.113.9"),
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    # Not "gateway 192.0.2.2": that is the host's router, no gateway of the node.
    assert "*** Ping Failed - no route to 203.0.113.9 (192.0.2.2 reports Unreachable: Host)" in r.stdout, r.stdout



# Run inside a namespace: other programs of the host at work beside the
# node. Datagrams to closed ports of ADDR (its port unreachables come back),
# and pings of ADDR and of loopback.
NS_OTHERS = r"""
import socket, subprocess, sys
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for port in range(33434, 33454):
    u.sendto(b"q1abc", (sys.argv[1], port))
for to in (sys.argv[1], "127.0.0.1"):
    subprocess.run(["ping", "-n", "-c", "5", "-i", "0.2", to], check=True, capture_output=True)
"""


def icmp_received(stats):
    """The host stack's block of STATS ICMP: {label: count} of the rows shown."""
    host = stats.split("Windows Stack")[1]
    return {k.strip(): int(v) for k, v in re.findall(r"([A-Za-z][A-Za-z ]+):\s+(\d+)", host)}


def test_the_host_socket_takes_only_answers_to_the_nodes_own_pings(make_node, netns_pair):
    from qnnode import NetnsPair
    from test_ping import dialogue
    # The node in namespace a, without routes of its own: its pings go
    # through the host's ICMP socket. b routes to a target namespace t
    # behind it, so a trace route meets b's time-exceeded reports.
    ns = netns_pair
    t = NetnsPair.unique_name("qnT")
    NetnsPair.ip("netns", "add", t)
    try:
        NetnsPair.ip("link", "add", "bt", "netns", ns.b, "type", "veth", "peer", "name", "tb", "netns", t)
        for where, dev, addr in ((ns.b, "bt", "10.63.0.1/24"), (t, "tb", "10.63.0.2/24")):
            NetnsPair.ip("-n", where, "addr", "add", addr, "dev", dev)
            NetnsPair.ip("-n", where, "link", "set", dev, "up")
        NetnsPair.ip("-n", t, "link", "set", "lo", "up")
        NetnsPair.ip("-n", t, "route", "add", "default", "via", "10.63.0.1")
        NetnsPair.ip("-n", ns.a, "route", "add", "10.63.0.0/24", "via", ns.ADDR_B)
        NetnsPair.wait_lower_up(((ns.b, "bt"), (t, "tb")))
        subprocess.run(NetnsPair.exec_args(ns.b, "sysctl", "-qw", "net.ipv4.ip_forward=1",
                                           "net.ipv4.icmp_ratelimit=0"), check=True)
        telnet = node_without_routes(make_node, ns.a)
        subprocess.run(NetnsPair.exec_args(ns.a, PY, "-c", NS_OTHERS, ns.ADDR_B), check=True, timeout=60)
        v = types.SimpleNamespace(exec_args=lambda *cmd: NetnsPair.exec_args(ns.a, *cmd), telnet=telnet)
        quiet, ping, trace, after = dialogue(v, [
            ("stats icmp", r"Windows Stack[\s\S]*?Total Msgs Sent:[^\n]*\n"),
            ("ping 10.63.0.2", r"Echo reply from 10\.63\.0\.2: rtt \d+ msec\r\n"),
            ("tracert 10.63.0.2 4 2000", r"Trace complete\.\r\n"),
            ("stats icmp", r"Windows Stack[\s\S]*?Total Msgs Sent:[^\n]*\n"),
        ])
    finally:
        subprocess.run([NetnsPair.IP, "netns", "del", t], capture_output=True)
    # Twenty port unreachables and ten pings of others' passed the node by.
    assert icmp_received(quiet)["Total Msgs Rcvd"] == 0, quiet
    hops = [l for l in trace.split("\n") if re.match(r"^ ?\d ", l)]
    assert len(hops) == 2, trace
    for n, (line, addr) in enumerate(zip(hops, [ns.ADDR_B, "10.63.0.2"]), 1):
        assert re.match(r"^ %d( +(<55|\d+) ms){3}   \[%s\]$" % (n, re.escape(addr)), line), trace
    # What it did take: the echo replies and time-exceeded reports of its
    # own requests, and nothing else.
    got = icmp_received(after)
    assert got["Echo Replies Rcvd"] >= 4 and got["TTL Exceeded Rcvd"] == 3, after
    assert got["Total Msgs Rcvd"] == got["Echo Replies Rcvd"] + got["TTL Exceeded Rcvd"], after
