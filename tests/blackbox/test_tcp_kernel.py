"""The node's own TCP against the Linux kernel's, through a TUN port in a
network namespace: a telnet login, bulk data through the echo service and
into discard, refused ports and scans, and connections the node's shell
makes out on both stacks; tshark checks the segments on the wire."""

import os
import socket
import subprocess
import time

import pytest

from tunnet import PY, TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

HERE = os.path.dirname(os.path.abspath(__file__))

# Run inside the namespace: one client of the node's own stack.
#   login HOST PORT: logs in and runs VERSION; prints the answer.
#   echo HOST PORT N: N bytes of text lines through the echo service while
#     reading the echo; prints OK or what differs.
#   discard HOST PORT N: N bytes into discard, then the close; prints what
#     came back after the banner.
NS_CLIENT = r"""
import random, socket, sys, threading
sys.path.insert(0, sys.argv[1])
from qnnode import recv_until
mode, host, port = sys.argv[2], sys.argv[3], int(sys.argv[4])
s = socket.create_connection((host, port), timeout=60)
if mode == "login":
    recv_until(s, rb"Callsign: ", 20)
    s.sendall(b"Q8ABC\r\n")
    recv_until(s, rb"assword: ", 20)
    s.sendall(b"Zr7kw2pQ\r\n")
    recv_until(s, rb"LA for languages\r\n", 20)
    s.sendall(b"VERSION\r\n")
    sys.stdout.write(recv_until(s, rb"router", 20).decode("latin-1"))
    s.close()
    sys.exit(0)
n = int(sys.argv[5])
recv_until(s, rb"finish\r\n\r\n", 20)
rnd = random.Random(7)
letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,"
lines = []
size = 0
while size < n:
    line = bytes(rnd.choice(letters) for _ in range(rnd.randint(1, 200))) + b"\r\n"
    lines.append(line)
    size += len(line)
data = b"".join(lines)
# Each call may wait a minute: sendall's limit would be the whole transfer's,
# and recv_until left its own short one behind.
s.settimeout(60)
failed = []
def send():
    try:
        view = memoryview(data)
        while view:
            view = view[s.send(view[:65536]):]
        s.shutdown(socket.SHUT_WR)
    except OSError as e:
        failed.append(e)
t = threading.Thread(target=send)
t.start()
got = bytearray()
while True:
    b = s.recv(65536)
    if not b:
        break
    got += b
t.join()
if failed:
    print("SEND FAILED %r after %d back" % (failed[0], len(got)))
    sys.exit(0)
if mode == "echo":
    if bytes(got) == data:
        print("OK %d" % len(data))
    else:
        i = next((k for k in range(min(len(got), len(data))) if got[k] != data[k]), min(len(got), len(data)))
        print("DIFFER at %d of %d (got %d)" % (i, len(data), len(got)))
else:
    print("BACK %d" % len(got))
"""


def ns_client(host, *args, timeout=240):
    r = host.run(PY, "-c", NS_CLIENT, HERE, *[str(a) for a in args], timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


@pytest.fixture
def net(make_node):
    # Logs on (1) with intrusion events (0x100) and the system's lines (0x2000).
    n = TunNet(make_node, mtus=(1500,), extra_cfg="LOG 8449\n")
    yield n
    n.close()


# Passwords that are no shipped examples: logins from beyond loopback are
# refused while an example is in use.
OWN_PASSWORDS = {"USERPASS.SYS": "Q8ABC Zr7kw2pQ\n", "PASSWORD.SYS": "Q8ABC Lm3vX9tQ2w\n"}


def test_the_kernel_logs_in_and_moves_data_through_echo(make_node):
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS)
    try:
        _login_and_echo(net)
    finally:
        net.close()


def test_discard_takes_a_megabyte_and_closes_after_the_kernel(make_node):
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS)
    try:
        (a,) = net.hosts
        assert ns_client(a, "discard", a.node_addr, 9, 1 << 20).strip() == "BACK 0"
    finally:
        net.close()


def test_echo_comes_through_whole_when_one_segment_in_twenty_is_lost(make_node):
    net = TunNet(make_node, mtus=(1500,), files=OWN_PASSWORDS)
    try:
        (a,) = net.hosts
        # Dropped on the kernel's side each way, acknowledgements too.
        rules = ("add table inet lossy\n"
                 "add chain inet lossy out { type filter hook output priority 0; }\n"
                 "add chain inet lossy in { type filter hook input priority 0; }\n"
                 "add rule inet lossy out oifname \"%s\" tcp dport 7 numgen random mod 100 < 5 drop\n"
                 "add rule inet lossy in iifname \"%s\" tcp sport 7 numgen random mod 100 < 5 drop\n"
                 % (a.dev, a.dev))
        r = a.run("nft", "-f", "-", input_text=rules)
        assert r.returncode == 0, r.stderr
        out = ns_client(a, "echo", a.node_addr, 7, 512 << 10)
        assert out.startswith("OK"), out
    finally:
        net.close()


def _login_and_echo(net):
    (a,) = net.hosts
    wire = Capture(a, ["tcp.flags.syn", "tcp.flags.ack", "tcp.options.mss_val",
                       "tcp.analysis.retransmission", "tcp.checksum.status"],
                   filt="tcp and src host %s" % a.node_addr, seconds=200)
    try:
        out = ns_client(a, "login", a.node_addr, net.telnet)
        assert "multi-protocol router" in out, out
        # Four megabytes through echo, whole and in order.
        assert ns_client(a, "echo", a.node_addr, 7, 4 << 20).startswith("OK"), "echo"
        got = wire.lines(lambda l: len(l) > 1000, timeout=5)
    finally:
        wire.close()
    # The node's SYN-ACKs offer the route's MTU less 40 and nothing else.
    synacks = [l for l in got if l[0] == "1" and l[1] == "1"]
    assert synacks and all(l[2] == "1460" for l in synacks), synacks[:3]
    # A clean link: nothing sent twice.
    assert not [l for l in got if len(l) > 3 and l[3]], [l for l in got if l[3]][:3]


def test_closed_ports_are_refused_and_scans_reported(net):
    (a,) = net.hosts
    r = a.run("nc", "-z", "-w2", a.node_addr, "5555")
    assert r.returncode == 1, r.stdout + r.stderr
    net.wait_ids(r"10\.44\.0\.1 -> 10\.44\.0\.2:5555 TCP SYN - refused")
    # A segment without flags: reset, and named a NULL scan.
    wire = Capture(a, ["tcp.flags.reset"], filt="tcp and src host %s" % a.node_addr)
    try:
        seg = bytes.fromhex("c0010050" "00000007" "00000000" "5000" "2000" "0000" "0000")
        a.inject(_ip_tcp(a.addr, a.node_addr, seg))
        got = wire.lines(lambda l: ["1"] in l, timeout=15)
    finally:
        wire.close()
    assert ["1"] in got, got
    net.wait_ids(r"10\.44\.0\.1 -> 10\.44\.0\.2:80 TCP NULL Scan")
    # Quiet: no reset for a closed port, so nc waits out its time.
    sysop = net.sysop()
    try:
        assert sysop.cmd("ip quiet 4") == "Stealth level = 4\n"
        r = a.run("nc", "-z", "-w2", a.node_addr, "5556")
        assert r.returncode == 1 and "refused" not in (r.stdout + r.stderr).lower(), r.stderr
    finally:
        sysop.cmd("ip quiet 0")
        sysop.close()


def _cksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(int.from_bytes(b[i:i + 2], "big") for i in range(0, len(b), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def _ip_tcp(src, dst, seg):
    """An IPv4 datagram carrying the TCP segment, both checksums right."""
    s = socket.inet_aton(src)
    d = socket.inet_aton(dst)
    seg = bytearray(seg)
    seg[16:18] = b"\0\0"
    pseudo = s + d + bytes([0, 6]) + len(seg).to_bytes(2, "big")
    seg[16:18] = _cksum(pseudo + bytes(seg)).to_bytes(2, "big")
    hdr = bytearray(b"\x45\x00" + (20 + len(seg)).to_bytes(2, "big") + b"\x12\x34\x00\x00\x40\x06\x00\x00" + s + d)
    hdr[10:12] = _cksum(bytes(hdr)).to_bytes(2, "big")
    return bytes(hdr) + bytes(seg)


def test_tsync_asks_a_time_server_in_the_namespace(net):
    (a,) = net.hosts
    # 0xE61F2C80 seconds since 1900: the Unix time 1651813888, and two
    # seconds for the way.
    server = subprocess.Popen(a.args("sh", "-c", r"printf '\346\037\054\200' | nc -l -N %s 37" % a.addr),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while ":37 " not in a.run("ss", "-ltn").stdout:
            assert time.monotonic() < deadline, "nc does not listen"
            time.sleep(0.05)
        sysop = net.sysop()
        try:
            sysop.cmd("tsync %s" % a.addr)
        finally:
            sysop.close()
        net.node.wait_log(r"Time server says 1651813890")
    finally:
        server.kill()
        server.wait(10)
