"""The SNMP agent against net-snmp's command-line tools (version 1, numeric
OIDs, no MIB files): the system group with and without ".0", long
communities and several varbinds, a walk of the whole tree, the interface
counters against the node's own port statistics, Sets from a trusted and
from a public address, and tshark's reading of what went over the wire."""

import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from axlink import udp_socket, with_crc
from qnnode import NetnsPair, example_config, free_port, free_ports
from telnet_client import TelnetClient

SNMPGET = shutil.which("snmpget")
TSHARK = shutil.which("tshark")
pytestmark = pytest.mark.skipif(not SNMPGET, reason="net-snmp's tools (package snmp) not installed")

CALL = "Q7QRN"
SYSOP_PW = "Wq4kTz8mRp"
FILES = {"PASSWORD.SYS": "Q7QRN %s\n" % SYSOP_PW, "USERPASS.SYS": "Q7QRN demo\n"}
SYS_NAME = "1.3.6.1.2.1.1.5"
SYS_LOCATION = "1.3.6.1.2.1.1.6.0"
IF_IN_OCTETS = "1.3.6.1.2.1.2.2.1.10"
PORT_TABLE = "1.3.6.1.2.1.10.298.1.1"
LISTENERS = "1.3.6.1.2.1.6.20.1"


def snmp(tool, port, *args, host="127.0.0.1", ns=None, community="public"):
    cmd = ["snmp" + tool, "-v1", "-c", community, "-On", "-r0", "-t2", "%s:%d" % (host, port), *args]
    if ns:
        cmd = NetnsPair.exec_args(ns, *cmd)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60)


def wait_answering(port, **kw):
    deadline = time.monotonic() + 15
    while True:
        r = snmp("get", port, SYS_NAME + ".0", **kw)
        if r.returncode == 0:
            return
        assert time.monotonic() < deadline, r.stderr


def snmp_node(make_node, extra="", binary=None, args=None, **keywords):
    port = free_port(socket.SOCK_DGRAM)
    kw = {"SNMPPORT": str(port), "TELNETPORT": "%d %d" % tuple(free_ports(2)),
          "HTTPPORT": "%d %d" % tuple(free_ports(2)), "NODECALL": CALL}
    kw.update(keywords)
    more = {"binary": binary, "args": args} if binary else {}
    node = make_node(example_config(**kw) + extra, files=FILES, **more).start()
    node.snmp = port
    node.telnet = int(kw["TELNETPORT"].split()[1])
    return node


def value_of(result):
    """The value text of snmpget's one line ".oid = TYPE: value"."""
    assert result.returncode == 0, result.stderr
    return result.stdout.strip().split(" = ", 1)[1]


def test_system_group_long_communities_and_errors(make_node):
    node = snmp_node(make_node)
    wait_answering(node.snmp)
    # The host name (alias:call when none is configured), with and without
    # the instance.
    for name in (SYS_NAME, SYS_NAME + ".0"):
        assert value_of(snmp("get", node.snmp, name)) == 'STRING: "QNDEMO:Q7QRN"'
    r = snmp("getnext", node.snmp, "1.3.6.1.2.1.1")
    assert r.stdout.startswith('.1.3.6.1.2.1.1.1 = STRING: "QnWin 32-bit multi-protocol router, v504p'), r.stdout
    assert snmp("getnext", node.snmp, "1.3.6.1.2.1.1.1").stdout.startswith(".1.3.6.1.2.1.1.2 = OID: ")
    # Any community, one past the short length form among them, and two
    # varbinds in one request.
    r = snmp("get", node.snmp, SYS_NAME + ".0", "1.3.6.1.2.1.1.7.0", community="c" * 140)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ['.1.3.6.1.2.1.1.5.0 = STRING: "QNDEMO:Q7QRN"',
                                     ".1.3.6.1.2.1.1.7.0 = INTEGER: 72"]
    assert snmp("get", node.snmp, "1.3.6.1.2.1.1.7.0", community="").returncode == 0
    # An unknown object, and a version the agent does not speak.
    r = snmp("get", node.snmp, "1.3.6.1.2.1.1.99.0")
    assert r.returncode == 2 and "noSuchName" in r.stdout + r.stderr, (r.stdout, r.stderr)
    r = subprocess.run(["snmpget", "-v2c", "-c", "public", "-On", "-r0", "-t1", "127.0.0.1:%d" % node.snmp,
                        SYS_NAME + ".0"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 1 and "Timeout" in r.stderr, (r.stdout, r.stderr)
    # The agent counted what it saw: bad version 1, noSuchName 1.
    assert value_of(snmp("get", node.snmp, "1.3.6.1.2.1.11.3")) == "Counter32: 1"
    assert value_of(snmp("get", node.snmp, "1.3.6.1.2.1.11.21")) == "Counter32: 1"


def test_a_walk_of_the_whole_tree(make_node):
    node = snmp_node(make_node)
    wait_answering(node.snmp)
    r = snmp("walk", node.snmp, "1.3.6.1")
    assert r.returncode == 0, r.stderr
    assert "not increasing" not in r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) > 200
    # The interface row of port 1, the port's AX.25 and NET/ROM rows and the
    # agent's own counters are all reached.
    for wanted in (".1.3.6.1.2.1.2.2.1.1.1 = INTEGER: 1", '.1.3.6.1.2.1.2.2.1.2.1 = STRING: "Loopback test port"',
                   ".1.3.6.1.2.1.10.298.1.1.1.1 = INTEGER: 1", ".1.3.6.1.3.298.2.1.1.1 = INTEGER: 1",
                   '.1.3.6.1.3.298.1.1.1 = STRING: "Q7QRN"'):
        assert wanted in lines, wanted
    assert any(l.startswith(".1.3.6.1.2.1.11.1 = Counter32: ") for l in lines)


def axudp_node(make_node):
    """A node with an AXUDP port 2 (.axudp, its UDP port) and the peer's
    socket; answering SNMP."""
    peer = udp_socket()
    node_port = free_port(socket.SOCK_DGRAM)
    extra = ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
             "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
             "\tUDPREMOTE %d\nENDPORT\n" % (node_port, peer.getsockname()[1]))
    node = snmp_node(make_node, extra=extra)
    node.axudp = node_port
    wait_answering(node.snmp)
    return node, peer


def send_ui(node, peer, text):
    """A UI frame Q1ABC -> Q2XYZ, PID F0, over the node's AXUDP port."""
    def call(c, last):
        return bytes(b << 1 for b in c.ljust(6).encode()) + bytes([0x60 | (1 if last else 0)])
    frame = call("Q2XYZ", False) + call("Q1ABC", True) + b"\x03\xf0" + text
    peer.sendto(with_crc(frame), ("127.0.0.1", node.axudp))


def test_interface_octets_are_the_port_statistics(make_node):
    node, peer = axudp_node(make_node)
    for text in (b"one", b"a longer second frame"):
        send_ui(node, peer, text)
    c = TelnetClient(node.telnet)
    c.login(CALL, "demo")
    deadline = time.monotonic() + 10
    while True:
        stats = c.command("S PORT 2", b"\r\n%s:QNDEMO} " % CALL.encode())
        m = re.search(r"\r\nBytes Rcvd +(\d+) ", stats)
        assert m, stats
        if int(m.group(1)) > 0:
            break
        assert time.monotonic() < deadline, stats
        time.sleep(0.2)
    c.close()
    assert value_of(snmp("get", node.snmp, IF_IN_OCTETS + ".2")) == "Counter32: %s" % m.group(1)
    assert value_of(snmp("get", node.snmp, "1.3.6.1.2.1.2.2.1.3.2")) == "INTEGER: 298"


AX25_STATS = "1.3.6.1.2.1.10.298.4"


def test_ax25_counters_are_current_without_a_stats_command(make_node):
    """Ten UI frames over AXUDP are counted as received (column 1) and heard
    (column 15) by the next snmpget, with no STATS typed before it, and the
    STATS AX25 report gives the same total. (The example's loopback port
    may hear the node's own frames: the counts are taken from a baseline.)"""
    node, peer = axudp_node(make_node)

    def counts():
        got = [value_of(snmp("get", node.snmp, "%s.%d" % (AX25_STATS, col))) for col in (1, 15)]
        assert all(g.startswith("Counter32: ") for g in got), got
        return [int(g.split()[1]) for g in got]
    before = counts()

    for i in range(10):
        send_ui(node, peer, b"frame %d" % i)
    wanted = [before[0] + 10, before[1] + 10]
    deadline = time.monotonic() + 15
    while True:
        got = counts()
        if got == wanted or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert got == wanted, before
    c = TelnetClient(node.telnet)
    c.login(CALL, "demo")
    report = c.command("S AX25", b"\r\n%s:QNDEMO} " % CALL.encode())
    c.close()
    assert re.search(r"RX Total Frames +%d\b" % wanted[0], report), report


def test_sets_from_loopback_within_the_keyword_ranges(make_node):
    node = snmp_node(make_node)
    wait_answering(node.snmp)
    txdelay, maxframe = PORT_TABLE + ".3.1", PORT_TABLE + ".13.1"
    r = snmp("set", node.snmp, txdelay, "i", "300")
    assert r.returncode == 0 and "INTEGER: 300" in r.stdout, (r.stdout, r.stderr)
    assert value_of(snmp("get", node.snmp, txdelay)) == "INTEGER: 300"
    before = value_of(snmp("get", node.snmp, maxframe))
    r = snmp("set", node.snmp, maxframe, "i", "300")
    assert r.returncode == 2 and "badValue" in r.stdout + r.stderr, (r.stdout, r.stderr)
    assert value_of(snmp("get", node.snmp, maxframe)) == before
    assert snmp("set", node.snmp, PORT_TABLE + ".27.1", "i", "5").returncode == 2
    assert snmp("set", node.snmp, SYS_LOCATION, "s", "lab").returncode == 0
    assert value_of(snmp("get", node.snmp, SYS_LOCATION)) == 'STRING: "lab"'
    r = snmp("set", node.snmp, "1.3.6.1.2.1.1.3.0", "t", "5")
    assert r.returncode == 2 and "noSuchName" in r.stdout + r.stderr


def test_listener_rows_read_back_by_the_names_a_walk_gives(make_node):
    node = snmp_node(make_node, IPADDRESS="192.0.2.7")
    wait_answering(node.snmp)
    r = snmp("walk", node.snmp, LISTENERS)
    assert r.returncode == 0 and "not increasing" not in r.stderr, r.stderr
    walked = [line.split(" = ", 1) for line in r.stdout.splitlines()]
    ports = [oid.rsplit(".", 1)[1] for oid, _ in walked if oid.startswith(".%s.3." % LISTENERS)]
    assert len(ports) > 1 and len(walked) == 4 * len(ports), r.stdout
    # Own-stack services answer on every address the node owns: the rows
    # are named 0.0.0.0, and a Get of each walked name gives what the walk
    # gave (several names a request).
    row = re.compile(r"\.%s\.[1-4]\.1\.0\.0\.0\.0\.\d+$" % re.escape(LISTENERS))
    assert all(row.match(oid) for oid, _ in walked), r.stdout
    for at in range(0, len(walked), 8):
        chunk = walked[at:at + 8]
        got = snmp("get", node.snmp, *[oid[1:] for oid, _ in chunk])
        assert got.returncode == 0, got.stderr
        assert [line.split(" = ", 1) for line in got.stdout.splitlines()] == chunk
    port = ports[0]
    assert dict(walked)[".%s.2.1.0.0.0.0.%s" % (LISTENERS, port)] == "IpAddress: 0.0.0.0"
    # The node's own address names the same rows; another address none.
    assert value_of(snmp("get", node.snmp, "%s.3.1.192.0.2.7.%s" % (LISTENERS, port))) == "INTEGER: " + port
    r = snmp("get", node.snmp, "%s.3.1.192.0.2.8.%s" % (LISTENERS, port))
    assert r.returncode == 2 and "noSuchName" in r.stdout + r.stderr, (r.stdout, r.stderr)


@pytest.fixture
def public_snmp(make_node):
    """The node in namespace a; net-snmp in namespace b comes from a public
    address."""
    if not NetnsPair.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    try:
        net = NetnsPair("qnsn")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    node = None
    try:
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        node = snmp_node(make_node, binary=cmd[0], args=cmd[1:])
        node.net = net
        wait_answering(node.snmp, host=net.ADDR_A, ns=net.b)
        yield node
    finally:
        if node is not None:
            node.kill()
        net.close()


def test_a_public_address_reads_but_may_not_set(public_snmp):
    node, net = public_snmp, public_snmp.net
    txdelay = PORT_TABLE + ".3.1"
    capture = None
    if TSHARK:
        pcap = os.path.join(node.dir, "snmp.pcap")
        capture = subprocess.Popen(net.exec_args(net.b, TSHARK, "-i", "vb", "-f", "udp port %d" % node.snmp,
                                                 "-w", pcap), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        seen = ""
        while "Capturing on" not in seen:
            line = capture.stderr.readline()
            assert line, seen
            seen += line
    try:
        remote = {"host": net.ADDR_A, "ns": net.b}
        before = value_of(snmp("get", node.snmp, txdelay, **remote))
        r = snmp("set", node.snmp, txdelay, "i", "300", **remote)
        assert r.returncode == 2 and "noSuchName" in r.stdout + r.stderr, (r.stdout, r.stderr)
        assert value_of(snmp("get", node.snmp, txdelay, **remote)) == before
        # Bad community uses count the refused Set.
        assert value_of(snmp("get", node.snmp, "1.3.6.1.2.1.11.5", **remote)) == "Counter32: 1"
        r = snmp("walk", node.snmp, "1.3.6.1.2.1", community="x" * 140, **remote)
        assert r.returncode == 0 and len(r.stdout.splitlines()) > 100, r.stderr
    finally:
        if capture:
            time.sleep(1)  # the last replies reach the capture file
            capture.terminate()
            capture.communicate(timeout=30)
    if capture:
        def count(display_filter):
            out = subprocess.run([TSHARK, "-r", pcap, "-d", "udp.port==%d,snmp" % node.snmp, "-Y", display_filter],
                                 capture_output=True, text=True, timeout=120).stdout
            return len(out.splitlines())
        assert count("snmp.get_response_element") > 100
        assert count("_ws.malformed || _ws.expert.severity >= error") == 0
