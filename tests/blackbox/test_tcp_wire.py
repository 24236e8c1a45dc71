"""The node's own TCP under a hostile or unreliable wire, against the Linux
kernel's through a TUN port in a network namespace: a flood of forged SYNs
that must age out of the SYN cache while a real user still gets in, and
bulk data that must come through whole while the link loses and reorders
segments; tshark checks what the wire carried. And the monitor's reading
of datagrams scapy builds, against tshark's."""

import os
import re
import subprocess
import time

import pytest

from tcpclient import ns_client
from tunnet import PY, TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

# Passwords that are no shipped examples: logins from beyond loopback are
# refused while an example is in use.
PASSWORDS = ("Zr7kw2pQ", "Lm3vX9tQ2w")
OWN_PASSWORDS = {"USERPASS.SYS": "Q8ABC %s\n" % PASSWORDS[0], "PASSWORD.SYS": "Q8ABC %s\n" % PASSWORDS[1]}

# Run inside the namespace: N SYNs built by scapy from forged addresses of
# the link (nobody answers for them) to HOST PORT, written to the TUN device
# as they stand, in bursts the device's queue takes.
SYN_FLOOD = r"""
import random, socket, sys, time
from scapy.all import IP, TCP
dev, host, port, n, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
rnd = random.Random(11)
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
seen = set()
sent = 0
while sent < n:
    src = "%s.%d" % (host.rsplit(".", 1)[0], rnd.randint(first, last))
    sport = rnd.randint(1024, 65535)
    if (src, sport) in seen:
        continue
    seen.add((src, sport))
    syn = IP(src=src, dst=host) / TCP(sport=sport, dport=port, flags="S", seq=rnd.getrandbits(32),
                                      window=64240, options=[("MSS", 1460)])
    s.sendto(bytes(syn), (dev, 0x0800))
    sent += 1
    if sent % 200 == 0:
        time.sleep(0.05)
print("SENT %d" % sent)
"""


def _cache_status(sysop):
    text = sysop.cmd("tcp cache status")
    counts = {m.group(2): int(m.group(1)) for m in re.finditer(r"^ *(\d+) (.+)$", text, re.M)}
    m = re.search(r"Slots currently active: (\d+), Peak occupancy: (\d+)", text)
    assert m, text
    return counts, int(m.group(1)), int(m.group(2)), text


def test_forged_syns_fill_the_cache_and_age_out_while_a_real_user_logs_in(make_node):
    # Neither private nor the amateur network: the SYNs of this link are not
    # trusted and go through the cache.
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS, extra_cfg="LOG 8449\n", top=192,
                 first_net=0)
    try:
        (a,) = net.hosts
        assert a.addr == "192.0.0.1"
        a.run("ip", "link", "set", a.dev, "txqueuelen", "5000", check=True)
        r = a.run(PY, "-c", SYN_FLOOD, a.dev, a.node_addr, str(net.telnet), "2000", "3", "254",
                  timeout=120)
        assert r.stdout.strip() == "SENT 2000", r.stdout + r.stderr
        sysop = net.sysop(*PASSWORDS)
        try:
            # The first thousand take every slot; each after them takes
            # the place of the one waiting longest.
            deadline = time.monotonic() + 30
            while True:
                counts, active, peak, text = _cache_status(sysop)
                if counts["Qualifying SYNs rcvd"] >= 2000:
                    break
                assert time.monotonic() < deadline, text
                time.sleep(0.2)
            assert counts["Qualifying SYNs rcvd"] == 2000, text
            assert peak == 1000 and counts["SYNs cached"] == 2000, text
            assert counts["Dropped - cache full"] == 1000, text
            net.wait_ids(r"192\.0\.0\.\d+ -> 192\.0\.0\.2:%d SYN dropped - Cache full!" % net.telnet)

            # A real user: its SYN takes the place of a forged one.
            out = ns_client(a, "login", a.node_addr, net.telnet, timeout=120)
            assert "multi-protocol router" in out, out
            net.wait_ids(r"192\.0\.0\.\d+ -> 192\.0\.0\.2:%d TCP SYN \(fake IP\?\)" % net.telnet,
                         timeout=30)
            deadline = time.monotonic() + 30
            while True:
                counts, active, peak, text = _cache_status(sysop)
                if active == 0:
                    break
                assert time.monotonic() < deadline, text
                time.sleep(0.2)
            assert counts["Successful connections"] == 1, text
            # The last thousand but the one whose place the user took.
            assert counts["Dropped - cache full"] == 1001, text
            assert counts["Timeouts - valid MSS"] == 999, text
            # No forged handshake left a connection behind.
            status = sysop.cmd("tcp status")
            assert not re.search(r"^ *\d+  192\.0\.0\.(?!1 )", status, re.M), status
        finally:
            sysop.close()
    finally:
        net.close()



def test_a_burst_of_syns_from_private_addresses_locks_nobody_out(make_node):
    # Forged addresses of the link's private network: nobody answers the
    # node's SYN-ACKs to them, which it would retry for the better part of
    # a minute, each from a connection record of its own.
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS, extra_cfg="LOG 8449\n")
    try:
        (a,) = net.hosts
        assert a.addr == "10.44.0.1"
        # Every SYN answered (SYN-ACK, or a reset when no record was left).
        wire = Capture(a, ["ip.dst"], filt="tcp and src host %s and not dst host %s"
                       % (a.node_addr, a.addr))
        try:
            r = a.run(PY, "-c", SYN_FLOOD, a.dev, a.node_addr, str(net.telnet), "40", "3", "254",
                      timeout=120)
            assert r.stdout.strip() == "SENT 40", r.stdout + r.stderr
            answered = wire.lines(lambda l: len(l) >= 40)
        finally:
            wire.close()
        assert len(answered) >= 40, answered
        # A real user from the link's own address, while they are retried.
        t0 = time.monotonic()
        out = ns_client(a, "login", a.node_addr, net.telnet, timeout=120)
        print("\na login + VERSION over the node's own TCP after 40 forged private SYNs: %.3f s"
              % (time.monotonic() - t0))
        assert "multi-protocol router" in out, out
    finally:
        net.close()

def _lossy_and_reordering(a, port):
    """Segments of the connection to port are dropped one in twenty each
    way, on the kernel's side, before any capture sees them; two in ten of
    the rest are held back behind the ones after them, each way: toward the
    node by a slow class of the TUN device's queue, toward the kernel by a
    like class on an ifb device its input is redirected through (the node
    numbers its datagrams, so the IP id picks two in sixteen). The slow
    class lets one segment through at once and holds the next ~10 ms, so
    segments go in pairs: the second of a pair always waits, however slowly
    the sender sends, and what the sender sends meanwhile overtakes it."""
    ifb = "ifb" + a.dev[-6:]
    rules = ("add table inet wire\n"
             "add chain inet wire out { type filter hook output priority 0; }\n"
             "add chain inet wire in { type filter hook input priority 0; }\n"
             "add rule inet wire out oifname \"%(dev)s\" tcp dport %(port)d numgen random mod 100 < 5 drop\n"
             "add rule inet wire out oifname \"%(dev)s\" tcp dport %(port)d numgen inc mod 10 < 2 "
             "meta priority set 1:20\n"
             "add rule inet wire in iifname \"%(dev)s\" tcp sport %(port)d numgen random mod 100 < 5 drop\n"
             % {"dev": a.dev, "port": port})
    r = a.run("nft", "-f", "-", input_text=rules)
    assert r.returncode == 0, r.stderr
    for cmd in (
            # Toward the node: a burst smaller than a segment, so after one
            # the class owes ~10 ms and the next waits that long.
            "qdisc add dev %(dev)s root handle 1: htb default 10",
            "class add dev %(dev)s parent 1: classid 1:10 htb rate 1gbit",
            "class add dev %(dev)s parent 1: classid 1:20 htb rate 1mbit burst 200 cburst 200",
            # Toward the kernel, through the ifb.
            "qdisc add dev %(ifb)s root handle 1: htb default 10",
            "class add dev %(ifb)s parent 1: classid 1:10 htb rate 1gbit",
            "class add dev %(ifb)s parent 1: classid 1:20 htb rate 1mbit burst 200 cburst 200",
            "filter add dev %(ifb)s parent 1: protocol ip prio 1 u32 match u16 0 0x000e at 4 flowid 1:20",
            "qdisc add dev %(dev)s handle ffff: ingress",
            "filter add dev %(dev)s parent ffff: protocol ip prio 1 u32 match u32 0 0 "
            "action mirred egress redirect dev %(ifb)s"):
        if cmd.startswith("qdisc add dev %(ifb)s"):
            a.run("ip", "link", "add", ifb, "type", "ifb", check=True)
            a.run("ip", "link", "set", ifb, "up", check=True)
        r = a.run("tc", *(cmd % {"dev": a.dev, "ifb": ifb}).split())
        assert r.returncode == 0, cmd + ": " + r.stderr


def test_four_megabytes_through_echo_whole_over_a_lossy_reordering_link(make_node):
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS)
    try:
        (a,) = net.hosts
        _lossy_and_reordering(a, 7)
        # What the kernel sends, as it leaves the queue toward the node.
        wire = Capture(a, ["ip.id", "tcp.seq_raw", "tcp.len"],
                       filt="tcp and dst host %s and dst port 7" % a.node_addr, seconds=600)
        try:
            out = ns_client(a, "echo", a.node_addr, 7, 4 << 20, timeout=540)
            got = wire.lines(lambda l: len(l) > 1000, timeout=5)
        finally:
            wire.close()
        assert out.startswith("OK"), out
        overtaken, resent = _reordered_and_resent(got)
        assert overtaken, "no segment arrived out of order"
        assert resent, "no segment was resent"
    finally:
        net.close()


def _reordered_and_resent(lines):
    """From the captured (IP id, sequence, length) of one sender's segments:
    how many arrived after one the sender sent later, and how many data
    segments carried data the sender had sent before. The kernel numbers a
    connection's datagrams one by one, so the IP id gives the order of
    sending whatever order the wire delivered them in; tshark's own
    out-of-order and retransmission flags guess from timing and cannot tell
    a held-back segment from a resent one."""
    segs = []
    for l in lines:
        if len(l) < 3 or not l[0] or not l[1]:
            continue
        segs.append((int(l[0], 0), int(l[1]), int(l[2] or 0)))
    if not segs:
        return 0, 0
    # Unwrap both counters from the first segment seen.
    id0, seq0 = segs[0][0], segs[0][1]
    sent = []
    last = 0
    for ipid, seq, n in segs:
        d = (ipid - id0 - last) % 65536
        last += d - 65536 if d >= 32768 else d
        sent.append((last, (seq - seq0 + (1 << 31)) % (1 << 32) - (1 << 31), n))
    overtaken = 0
    latest = sent[0][0]
    for order, _, _ in sent[1:]:
        if order < latest:
            overtaken += 1
        latest = max(latest, order)
    resent = 0
    top = None
    for _, seq, n in sorted(sent):
        if n == 0:
            continue
        if top is not None and seq + n <= top:
            resent += 1
        top = seq + n if top is None else max(top, seq + n)
    return overtaken, resent


# Run inside the namespace: a NetBIOS datagram (scapy's own layer), a
# MikroTik neighbour announcement and an SSDP notice from SRC to DST,
# written to the TUN device.
UDP_SAMPLES = r"""
import socket, struct, sys
from scapy.all import IP, UDP, Raw
from scapy.layers.netbios import NBTDatagram
dev, src, dst = sys.argv[1:4]
def tlv(t, v):
    return struct.pack(">HH", t, len(v)) + v
mndp = struct.pack(">HH", 0, 77) + tlv(5, b"Q1ABC") + tlv(10, struct.pack("<I", 3600)) + tlv(16, b"ether1")
ssdp = b"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n\r\n"
ip = IP(src=src, dst=dst)
pkts = [ip / UDP(sport=138, dport=138) / NBTDatagram(Type=0x11, ID=0x1234, SourceIP=src, SourcePort=138,
                                                     SourceName="Q1ABC", DestinationName="QNODE"),
        ip / UDP(sport=5678, dport=5678) / Raw(mndp),
        ip / UDP(sport=1900, dport=1900) / Raw(ssdp)]
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
for p in pkts:
    s.sendto(bytes(p), (dev, 0x0800))
"""


def test_the_monitor_reads_netbios_mndp_and_ssdp_datagrams_as_tshark_does(make_node):
    net = TunNet(make_node, mtus=(1500,))
    try:
        (a,) = net.hosts
        wire = Capture(a, ["nbdgm.dgram_id", "nbdgm.source_name", "nbdgm.destination_name",
                           "mndp.header.seqno", "mndp.identity", "mndp.uptime", "mndp.interfacename",
                           "http.request.method"],
                       filt="udp and dst host %s" % a.node_addr)
        t = None
        try:
            t = net.monitor()
            a.run(PY, "-c", UDP_SAMPLES, a.dev, a.addr, a.node_addr, check=True)
            t.wait(rb"NBDS: Direct group datagram Id=1234 \[First\] B-mode\r\n"
                   rb" +Src=10\.44\.0\.1:138 Len=\d+ Offset=0\r\n"
                   rb" +SrcName=Q1ABC<00>  DstName=QNODE<00>\r\n", timeout=15)
            # An hour of uptime, in hexadecimal.
            t.wait(rb"MNDP: Seq=77 Identity=Q1ABC Uptime=e10 Interface=ether1\r\n", timeout=15)
            t.wait(rb"SSDP: NOTIFY \* HTTP/1\.1\r\n +HOST: 239\.255\.255\.250:1900\r\n", timeout=15)
            got = wire.lines(lambda l: len(l) >= 3, timeout=30)
        finally:
            if t:
                t.close()
            wire.close()
        # tshark reads the same names, numbers and method.
        rows = [r + [""] * (8 - len(r)) for r in got]
        assert ["0x1234", "Q1ABC<00>", "QNODE<00>", "", "", "", "", ""] in rows, got
        assert ["", "", "", "77", "Q1ABC", "3600.000000000", "ether1", ""] in rows, got
        assert ["", "", "", "", "", "", "", "NOTIFY"] in rows, got
    finally:
        net.close()


# Run inside the namespace: a telnet connection to HOST PORT from the
# kernel; once the prompt came, prints its port and reads the kernel's
# first sequence number (from the capture) on standard input; then writes
# resets in its name, forged as somebody who knows the ports would: one
# carrying data from just before the number the node expects, and one
# inside the window but not at that number, after which the connection
# must go on; then one at that very number, which ends it.
FORGED_RESETS = r"""
import socket, sys, time
from scapy.all import IP, TCP
dev, src, host, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
c = socket.create_connection((host, port), timeout=10)
got = b""
while b"Callsign" not in got:
    got += c.recv(1024)
sport = c.getsockname()[1]
print(sport, flush=True)
isn = int(sys.stdin.readline())
raw = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
def reset(seq, data=b""):
    raw.sendto(bytes(IP(src=src, dst=host) / TCP(sport=sport, dport=port, flags="R", seq=seq) / data),
               (dev, 0x0800))
reset((isn + 1 - 3) % (1 << 32), b"x" * 50)
reset((isn + 1 + 1000) % (1 << 32))
time.sleep(0.5)
c.sendall(b"Q1ABC\r\n")
got = b""
try:
    while b"assword" not in got:
        chunk = c.recv(1024)
        if not chunk:
            break
        got += chunk
    print("AFTER-INSIDE", b"assword" in got, flush=True)
except OSError as e:
    print("AFTER-INSIDE", "error", e, flush=True)
reset((isn + 1 + 7) % (1 << 32))
time.sleep(0.5)
try:
    c.sendall(b"x\r\n")
    time.sleep(0.5)
    print("AFTER-EXACT", repr(c.recv(1024)), flush=True)
except OSError as e:
    print("AFTER-EXACT", "reset", type(e).__name__, flush=True)
"""


def test_a_forged_reset_ends_a_connection_only_at_the_expected_sequence(make_node):
    # Somebody who knows the ports but not where the connection stands
    # can no longer end it with a reset anywhere in the window; the node
    # asks the kernel with an acknowledgement, which the kernel, whose
    # connection is alive, does not answer with a reset. A reset at the
    # very number expected still ends it: the kernel's next data is reset.
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS)
    try:
        (a,) = net.hosts
        wire = Capture(a, ["tcp.srcport", "tcp.seq_raw", "tcp.flags.syn", "tcp.flags.ack",
                           "tcp.flags.reset", "tcp.ack_raw"],
                       filt="tcp and host %s and port %d" % (a.node_addr, net.telnet))
        client = subprocess.Popen(a.args(PY, "-c", FORGED_RESETS, a.dev, a.addr, a.node_addr,
                                         str(net.telnet)),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            sport = client.stdout.readline().strip()
            assert sport.isdigit(), sport
            syns = wire.lines(lambda got: any(l[0] == sport and l[2] == "1" and l[3] == "0"
                                              for l in got))
            isn = next(int(l[1]) for l in syns if l[0] == sport and l[2] == "1" and l[3] == "0")
            out, _ = client.communicate("%d\n" % isn, timeout=60)
        finally:
            if client.poll() is None:
                client.kill()
        lines = dict(l.split(" ", 1) for l in out.splitlines() if " " in l)
        assert lines.get("AFTER-INSIDE") == "True", out
        assert lines.get("AFTER-EXACT", "").startswith("reset"), out
        # The node asked: an acknowledgement of all it had, no reset of its own.
        got = wire.lines(lambda g: any(l[0] == str(net.telnet) and l[4] == "1" for l in g),
                         timeout=10)
        asked = [l for l in got if l[0] == str(net.telnet) and l[3] == "1" and l[4] == "0" and
                 int(l[5]) == (isn + 1) % (1 << 32)]
        assert asked, got
        wire.close()
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()
