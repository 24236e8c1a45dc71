"""Hostile bytes at the node's own IP stack: malformed datagrams and fragment
attacks injected as they stand into a TUN port (an AF_PACKET socket takes
what the kernel would never build), honeypot datagrams forged from an
address the node must not ban, and IP over UDP from a stranger. The node
counts and reports them, answers none, and keeps serving."""

import os
import random
import re
import socket
import subprocess
import threading
import time

import pytest

from qnnode import free_port
from tunnet import PY, TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")


def cksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def a4(text):
    return socket.inet_aton(text)


def ipv4(src, dst, proto, payload, ident=1, frag=0, ttl=64, total=None, version=4, ihl=5,
         bad_sum=False):
    hl = ihl * 4
    length = total if total is not None else 20 + len(payload)
    h = bytearray(bytes([version << 4 | ihl, 0]) + length.to_bytes(2, "big") + ident.to_bytes(2, "big") +
                  frag.to_bytes(2, "big") + bytes([ttl, proto, 0, 0]) + a4(src) + a4(dst))
    h += bytes(max(0, hl - 20))
    s = cksum(bytes(h[:max(hl, 20)]))
    h[10:12] = (s ^ (0x1234 if bad_sum else 0)).to_bytes(2, "big")
    return bytes(h) + payload


def icmp_echo(data=b"ping"):
    m = bytearray(bytes([8, 0, 0, 0, 0, 7, 0, 1]) + data)
    m[2:4] = cksum(bytes(m)).to_bytes(2, "big")
    return bytes(m)


def udp(src, dst, sport, dport, data):
    u = bytearray(sport.to_bytes(2, "big") + dport.to_bytes(2, "big") + (8 + len(data)).to_bytes(2, "big") +
                  b"\0\0" + data)
    s = cksum(a4(src) + a4(dst) + bytes([0, 17]) + len(u).to_bytes(2, "big") + bytes(u)) or 0xFFFF
    u[6:8] = s.to_bytes(2, "big")
    return bytes(u)


A, NODE = "10.44.0.1", "10.44.0.2"


@pytest.fixture
def net(make_node):
    n = TunNet(make_node, extra_cfg="LOG 257\nDNS 10.44.0.53\nIPUDPPORT %d\n" % free_port(socket.SOCK_DGRAM),
               iproute="ip ban port add udp 7777\nip route add 44.50.0.0/16 127.0.0.1 0 u\n"
               # Forged senders the node would answer through the TUN host.
               "ip route add 10.128.0.0/9 10.44.0.1 1 d\n")
    yield n
    n.close()


def test_malformed_datagrams_are_counted_and_never_answered(net):
    a = net.hosts[0]
    echo = icmp_echo()
    table = [
        ("badHeader", ipv4(A, NODE, 1, echo, ihl=4)),
        ("badHeader", ipv4(A, NODE, 1, echo, total=12)),
        ("badHeader", ipv4(A, NODE, 1, echo, total=400)),
        ("badChecksum", ipv4(A, NODE, 1, echo, bad_sum=True)),
        ("badVersion", ipv4(A, NODE, 1, echo, version=5)),
        ("badHeader", bytes([0x60]) + bytes(20)),
    ]
    before = net.stats()["ip"]["frameErrors"]
    wire = Capture(a, ["ip.src", "icmp.type"], filt="src host %s" % NODE)
    try:
        a.inject(*[d for _, d in table])
        # A good ping behind them is still answered, and is the only answer.
        a.inject(ipv4(A, NODE, 1, echo, ident=99))
        got = wire.lines(lambda l: len(l) >= 1)
    finally:
        wire.close()
    assert got == [[NODE, "0"]], got
    after = net.stats()["ip"]["frameErrors"]
    for name in ("badHeader", "badChecksum", "badVersion"):
        expected = sum(1 for n, _ in table if n == name)
        assert after[name] - before[name] == expected, (name, before, after)


def test_fragment_attacks_are_reported_and_nothing_is_delivered(net):
    a = net.hosts[0]
    echo = icmp_echo(b"x" * 120)
    attacks = [
        # A first piece of 64 bytes.
        ("Tiny Fragment", [ipv4(A, NODE, 1, echo[:64], ident=11, frag=0x2000),
                           ipv4(A, NODE, 1, echo[64:], ident=11, frag=8)]),
        # A piece that starts inside the first (offset 72 of 80).
        ("Overlapping Fragment", [ipv4(A, NODE, 1, echo[:80], ident=12, frag=0x2000),
                                  ipv4(A, NODE, 1, echo[72:], ident=12, frag=9)]),
        # A last piece reaching beyond 65535 bytes, the gap before it filled.
        ("Fragment Overrun", [ipv4(A, NODE, 1, echo[:80], ident=13, frag=0x2000)] +
         [ipv4(A, NODE, 1, bytes(min(1480, 65520 - at)), ident=13, frag=0x2000 | at // 8)
          for at in range(80, 65520, 1480)] +
         [ipv4(A, NODE, 1, bytes(200), ident=13, frag=8190)]),
    ]
    wire = Capture(a, ["icmp.type"], filt="icmp and src host %s" % NODE)
    try:
        for name, pieces in attacks:
            a.inject(*pieces)
            net.wait_ids(r"%s Attack from 10\.44\.0\.1" % name)
        a.inject(ipv4(A, NODE, 1, icmp_echo(), ident=14))
        got = wire.lines(lambda l: len(l) >= 1)
    finally:
        wire.close()
    assert got == [["0"]], got  # only the good ping was answered
    # A flood of first pieces that never complete costs the node nothing it
    # keeps: it goes on answering.
    a.inject(*[ipv4(A, NODE, 1, bytes(1480), ident=i, frag=0x2000) for i in range(1000, 4000)])
    assert a.ping(NODE).returncode == 0


def test_forged_datagrams_ban_no_one_the_node_needs(net):
    a = net.hosts[0]
    sysop = net.sysop()
    try:
        # A honeypot datagram forged from the name server bans nothing ...
        ns = "10.44.0.53"
        a.inject(ipv4(ns, NODE, 17, udp(ns, NODE, 5353, 7777, b"x")))
        # ... one from a stranger bans the stranger.
        stranger = "10.44.0.9"
        a.inject(ipv4(stranger, NODE, 17, udp(stranger, NODE, 5353, 7777, b"x")))
        net.wait_ids(r"10\.44\.0\.9 -> 10\.44\.0\.2:7777 UDP honeypot - IP banned!")
        listing = sysop.cmd("ip ban list")
        assert "10.44.0.9" in listing and "Auto" in listing, listing
        assert ns not in listing, listing
        # IP over UDP from a stranger is refused; only a tunnel's gateway
        # may send it.
        port = int(sysop.cmd("ip config").split("UDP: ")[1].split()[0])
        inner = ipv4("44.50.0.1", "44.1.0.2", 1, icmp_echo())
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.2", 0))
            s.sendto(inner, ("127.0.0.1", port))
        net.wait_ids(r"127\.0\.0\.2 sent IP over UDP but is no tunnel peer")
    finally:
        sysop.close()


def test_unsolicited_udp_is_reported_per_datagram_with_where_it_went(net):
    a = net.hosts[0]
    # Three closed ports: three events, each naming its port.
    prober = "10.44.0.31"
    a.inject(*[ipv4(prober, NODE, 17, udp(prober, NODE, 4000, port, b"x"), ident=port)
               for port in (6001, 6002, 6003)])
    for port in (6001, 6002, 6003):
        net.wait_ids(r"10\.44\.0\.31 -> 10\.44\.0\.2:%d Unsolicited UDP - refused" % port)
    # Ten closed ports: a scan, named with the port that made it one.
    scanner = "10.44.0.32"
    a.inject(*[ipv4(scanner, NODE, 17, udp(scanner, NODE, 4000, port, b"x"), ident=port)
               for port in range(6101, 6111)])
    net.wait_ids(r"10\.44\.0\.32 -> 10\.44\.0\.2:6110 UDP scan - IP banned!")
    # The honeypot, likewise.
    a.inject(ipv4(prober, NODE, 17, udp(prober, NODE, 4000, 7777, b"x"), ident=99))
    net.wait_ids(r"10\.44\.0\.31 -> 10\.44\.0\.2:7777 UDP honeypot - IP banned!")



def tcp_syn(src, dst, sport, dport, seq):
    """A bare SYN: no options, so no MSS."""
    t = bytearray(sport.to_bytes(2, "big") + dport.to_bytes(2, "big") + seq.to_bytes(4, "big") + bytes(4) +
                  bytes([5 << 4, 0x02]) + (8192).to_bytes(2, "big") + bytes(4))
    s = cksum(a4(src) + a4(dst) + bytes([0, 6]) + len(t).to_bytes(2, "big") + bytes(t))
    t[16:18] = s.to_bytes(2, "big")
    return bytes(t)


# Run inside the namespace: seconds from connecting to the node's telnet
# port until its first prompt, once a second until standard input ends.
HONEST_TELNET = r"""
import select, socket, sys, time
times = []
while not select.select([sys.stdin], [], [], 1.0)[0]:
    t0 = time.monotonic()
    with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30) as s:
        got = b""
        while b"Callsign" not in got:
            chunk = s.recv(1024)
            if not chunk:
                break
            got += chunk
    times.append(time.monotonic() - t0)
print(" ".join("%.3f" % t for t in times))
"""


def test_forged_syns_from_many_sources_leave_the_ids_log_bounded(net):
    a = net.hosts[0]
    rng = random.Random(7)
    syns = []
    for i in range(20000):
        src = "10.%d.%d.%d" % (rng.randrange(128, 256), rng.randrange(256), rng.randrange(1, 255))
        syns.append(ipv4(src, NODE, 6, tcp_syn(src, NODE, rng.randrange(1024, 65535), net.telnet,
                                               rng.randrange(1 << 32)), ident=i & 0xFFFF))
    honest = subprocess.Popen(a.args(PY, "-c", HONEST_TELNET, NODE, str(net.telnet)), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        for start in range(0, len(syns), 2000):
            a.inject(*syns[start:start + 2000])
    finally:
        out, _ = honest.communicate("", timeout=60)
    times = [float(t) for t in out.split()]
    print("\nthe telnet prompt over the node's own TCP during 20,000 forged SYNs: %s"
          % (", ".join("%.3f s" % t for t in times) or "never asked"))
    events = net.stats("ids")["intrusionDetectionSystem"]["events"]
    logged = net.ids_log()
    print("%d events wrote %d bytes (%d lines) to the IDS log"
          % (events, len(logged), logged.count("\n")))
    assert events > 2000, "the flood did not reach the node"
    assert logged.count("SYN ignored - no MSS!") > 0
    assert len(logged) < 40000, logged[-2000:]
    # What was held back is summed up in the IDS log once its minute is
    # over, or when the node stops.
    assert net.node.stop(timeout=30) == 0
    assert re.search(r"SYN ignored - no MSS! \.\.\. repeated \d+ times from all sources", net.ids_log())


def test_unsolicited_udp_to_one_port_is_reported_per_datagram_and_a_flood_summed_up(make_node):
    # Debug logging: the intrusion events go to the day's log as well.
    net = TunNet(make_node, extra_cfg="LOG 16641\n")
    try:
        a = net.hosts[0]
        prober = "10.44.0.41"
        line = "10.44.0.41 -> 10.44.0.2:6201 Unsolicited UDP - refused"
        probe = [ipv4(prober, NODE, 17, udp(prober, NODE, 4000, 6201, b"x%d" % i), ident=i) for i in range(2003)]
        # Three datagrams to one closed port within a minute: three events.
        a.inject(*probe[:3])
        deadline = time.monotonic() + 10
        while net.ids_log().count(line + "\n") < 3:
            assert time.monotonic() < deadline, net.ids_log()
            time.sleep(0.05)
        # A flood of them: the first few lines of the minute, the rest
        # summed up, in the IDS log and in the day's log alike.
        flood = threading.Thread(target=a.inject, args=probe[3:])
        flood.start()
        ping = a.ping(NODE, count=5, wait=5)
        flood.join(60)
        print("\nping from the TUN host's own address during the flood: %s"
              % (", ".join(re.findall(r"time=([\d.]+ ms)", ping.stdout)) or "no answer"))
        shown = net.ids_log().count(line + "\n")
        assert net.node.stop(timeout=30) == 0
        ids, day = net.ids_log(), net.node.log_text()
        m = re.search(re.escape(line) + r" \.\.\. repeated (\d+) times\n", ids)
        assert m, ids[-2000:]
        assert m.group(0) in day, day[-2000:]
        print("%d lines and a summary of %s more in the IDS log" % (shown, m.group(1)))
        assert shown < 20, ids[-2000:]
    finally:
        net.close()
