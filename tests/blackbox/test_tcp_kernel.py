"""The node's own TCP against the Linux kernel's, through a TUN port in a
network namespace: a telnet login, bulk data through the echo service and
into discard, refused ports and scans, and connections the node's shell
makes out on both stacks; tshark checks the segments on the wire."""

import os
import re
import socket
import subprocess
import time
import urllib.request

import pytest

from qnnode import free_ports, recv_until
from tcpclient import ns_client
from tunnet import PY, TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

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


def test_ftp_over_the_own_tcp_moves_files_whole(make_node, tmp_path):
    """A download from a restart and an upload on the node's own TCP,
    control and data connections alike: the node copies the file through
    its stack (it has no socket to hand the file to)."""
    ftp = free_ports(1)[0]
    # Q8ABC a user, not a sysop: the transfers stay in the user's own area.
    net = TunNet(make_node, mtus=(1500,), extra_cfg="FTPPORT %d\n" % ftp,
                 files={"USERPASS.SYS": "Q8ABC Zr7kw2pQ\n", "PASSWORD.SYS": "Q8SYS Lm3vX9tQ2w\n"})
    try:
        (a,) = net.hosts
        blob = bytes((i * 13 + i // 509) & 0xFF for i in range(600 * 1024))
        for sub in ("pub", "up"):
            os.makedirs(net.node.path("FTP/q8abc/" + sub))
        net.node.write("FTP/q8abc/pub/bin.dat", blob)
        base = "ftp://%s:%d/" % (a.node_addr, ftp)

        def curl(*args):
            r = a.run("curl", "-s", "-S", "--max-time", "60", "-u", "Q8ABC:Zr7kw2pQ", *args, timeout=90)
            assert r.returncode == 0, r.stderr
            return r.stdout

        part = tmp_path / "part.dat"
        part.write_bytes(blob[:123457])
        curl(base + "pub/bin.dat", "-C", "-", "-o", str(part))
        assert part.read_bytes() == blob
        up = tmp_path / "up.dat"
        up.write_bytes(blob[::-1])
        curl("-T", str(up), base + "up/")
        with open(net.node.path("FTP/q8abc/up/up.dat"), "rb") as f:
            assert f.read() == blob[::-1]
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
    # The node has no SOCKS proxy: the port one would be on is as closed.
    r = a.run("nc", "-z", "-w2", a.node_addr, "1080")
    assert r.returncode == 1, r.stdout + r.stderr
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


# Run inside the namespace: one SYN built by scapy from SRC to DST:PORT,
# written to the TUN device as it stands (SRC is no address of the kernel's,
# so the kernel itself answers nothing the node sends back).
SCAPY_SYN = r"""
import socket, sys
from scapy.all import IP, TCP
dev, src, dst, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
syn = IP(src=src, dst=dst) / TCP(sport=40000, dport=port, flags="S", seq=1000)
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
s.sendto(bytes(syn), (dev, 0x0800))
"""


def test_a_syn_to_a_honeypot_port_is_reset_and_bans_its_sender(make_node):
    net = TunNet(make_node, mtus=(1500,), extra_cfg="LOG 8449\n", iproute="ip ban port add tcp 4440 4450\n")
    try:
        (a,) = net.hosts
        intruder = "10.44.0.120"
        wire = Capture(a, ["tcp.flags.str", "icmp.type"],
                       filt="src host %s and (tcp or icmp)" % a.node_addr)
        try:
            a.run(PY, "-c", SCAPY_SYN, a.dev, intruder, a.node_addr, "4445", check=True)
            net.wait_ids(r"10\.44\.0\.120 -> 10\.44\.0\.2:4445 TCP honeypot hit - IP banned!")
            # A ping behind it: everything the node sent about the SYN is
            # on the wire before the echo reply.
            assert a.ping(a.node_addr).returncode == 0
            got = wire.lines(lambda l: any(x[1:] == ["0"] for x in l))
        finally:
            wire.close()
        # One answer to the SYN: a reset; no SYN-ACK after it.
        tcp = [l[0] for l in got if l[0]]
        assert len(tcp) == 1 and "R" in tcp[0] and "S" not in tcp[0], got
        sysop = net.sysop()
        try:
            bans = sysop.cmd("ip ban list")
            assert re.search(r"^  10\.44\.0\.120 +255\.255\.255\.255 +Auto +1 ", bans, re.M), bans
            ports = sysop.cmd("ip ban port list")
            assert re.search(r"^  4440 +4450 +\d\d/\d\d \d\d:\d\d +1 +TCP$", ports, re.M), ports
        finally:
            sysop.close()
        assert net.stats("ids")["intrusionDetectionSystem"]["honeypotHits"] == 1
    finally:
        net.close()


def test_a_kernel_connection_in_tcp_status_stats_and_its_circuit_page(net):
    (a,) = net.hosts
    # nc holds a connection to the echo service while its input stays open.
    holder = subprocess.Popen(a.args("nc", a.node_addr, "7"), stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sysop = net.sysop()
    try:
        deadline = time.monotonic() + 20
        while True:
            status = sysop.cmd("tcp status")
            m = re.search(r"^ *(\d+)  10\.44\.0\.1 \d+ +10\.44\.0\.2 7 +4 ", status, re.M)
            if m:
                break
            assert time.monotonic() < deadline, status
            time.sleep(0.1)
        # The sysop's own connection is one of the host stack's.
        host = re.search(r"^ *(1\d{3})  127\.0\.0\.1 \d+ +127\.0\.0\.1 %d +2 " % net.telnet, status, re.M)
        assert host, status
        stats = sysop.cmd("tcp stats")
        own, _, kernel = stats.partition("TCP Stats (Windows Stack):")
        assert "TCP Stats (QnWin Stack):" in own, stats
        for part in (own, kernel):
            assert re.search(r"Connects In: +[1-9]", part), stats
            assert re.search(r"Current Circuits: +[1-9]", part), stats

        def circuit_page(handle):
            with urllib.request.urlopen("http://127.0.0.1:%d/links?type=tcp&id=%s" % (net.http, handle),
                                        timeout=10) as r:
                page = r.read().decode("latin-1")
            assert "TCP Circuit Details" in page, page
            return page
        page = circuit_page(m.group(1))
        assert re.search(r"Remote Address:</td>\s*<td>10\.44\.0\.1 \d+</td>", page), page
        assert re.search(r"State:</td>\s*<td>Established</td>", page), page
        page = circuit_page(host.group(1))
        assert re.search(r"Direction:</td>\s*<td>incoming</td>", page), page
        assert re.search(r"Data Bytes Rcvd:</td>\s*<td>[1-9]\d*</td>", page), page
        assert re.search(r"Data Bytes Sent:</td>\s*<td>[1-9]\d*</td>", page), page
    finally:
        sysop.close()
        holder.kill()
        holder.wait(10)


def _wait_listening(host, port):
    """Until a listener of the host's namespace takes the TCP port."""
    deadline = time.monotonic() + 10
    while ":%d " % port not in host.run("ss", "-ltn").stdout:
        assert time.monotonic() < deadline, "nothing listens on %d" % port
        time.sleep(0.05)


def _telnet_out(net, target, peer_io, close_far):
    """A sysop's TELNET to target ("host port"): a line each way through
    peer_io (send, receive) once the shell says it is connected; then
    close_far() ends the far side, which ends the sysop's session too."""
    sysop = net.sysop()
    try:
        sysop.sock.sendall(b"telnet %s\r\n" % target.encode())
        send, receive = peer_io
        recv_until(sysop.sock, rb"Connected to [^\r]*\r", 20)
        sysop.sock.sendall(b"hello from the shell\r\n")
        assert b"hello from the shell" in receive(b"hello from the shell")
        send(b"hello from the far end\n")
        recv_until(sysop.sock, rb"hello from the far end", 20)
        close_far()
        sysop.sock.settimeout(20)
        while sysop.sock.recv(4096):
            pass
    finally:
        sysop.close()


def test_the_shell_telnets_out_over_both_stacks(net):
    (a,) = net.hosts
    # The node's own stack: nc listening in the namespace sees the node's
    # address on its TUN port.
    nc = subprocess.Popen(a.args("nc", "-n", "-v", "-l", a.addr, "5023"), stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _wait_listening(a, 5023)

        def nc_send(b):
            nc.stdin.write(b)
            nc.stdin.flush()

        def nc_receive(want):
            got = b""
            while want not in got:
                chunk = os.read(nc.stdout.fileno(), 4096)
                assert chunk, got
                got += chunk
            return got

        def nc_close():
            nc.kill()
            nc.wait(10)

        _telnet_out(net, "%s 5023" % a.addr, (nc_send, nc_receive), nc_close)
        assert "Connection received on %s " % a.node_addr in nc.stderr.read().decode()
    finally:
        if nc.poll() is None:
            nc.kill()
            nc.wait(10)
    # The host's stack: a listener of this test on the loopback.
    lst = socket.create_server(("127.0.0.1", 0))
    conns = []
    try:
        lst.settimeout(20)

        def host_receive(want):
            if not conns:
                conns.append(lst.accept())
                assert conns[0][1][0] == "127.0.0.1", conns[0][1]
            return recv_until(conns[0][0], re.escape(want), 20)

        _telnet_out(net, "127.0.0.1 %d" % lst.getsockname()[1],
                    (lambda b: conns[0][0].sendall(b), host_receive), lambda: conns[0][0].close())
    finally:
        lst.close()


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
        _wait_listening(a, 37)
        sysop = net.sysop()
        try:
            sysop.cmd("tsync %s" % a.addr)
        finally:
            sysop.close()
        net.node.wait_log(r"Time server says 1651813890")
    finally:
        server.kill()
        server.wait(10)
