"""The node's DHCP client against dnsmasq: the node's Ethernet port (one end
of a veth pair in a namespace) takes its address, default gateway and name
server from dnsmasq on the other end, renews its lease on the scaled clock,
and keeps the address in DHCP.BIN. The monitor's DHCP, NetBIOS name and
multicast DNS lines agree with tshark's reading of the same datagrams."""

import os
import re
import shutil
import struct
import subprocess
import sys
import time

import pytest

from tunnet import ns_monitor, ns_sysop
from vethnet import kernel_lan, lan_node

DNSMASQ = shutil.which("dnsmasq") or ("/usr/sbin/dnsmasq" if os.path.exists("/usr/sbin/dnsmasq") else None)
NODE_MAC = "02:00:5e:00:00:07"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not DNSMASQ, reason="needs root (namespaces) and dnsmasq")


@pytest.fixture
def lan(make_node, tmp_path):
    v = kernel_lan("10.61.0.1/24")
    v.dnsmasq = None
    try:
        v.log = tmp_path / "dnsmasq.log"
        # Leases of two minutes (dnsmasq's shortest): renewal after one.
        v.dnsmasq = subprocess.Popen(v.exec_args(
            DNSMASQ, "--no-daemon", "--port=0", "--interface=v1", "--bind-interfaces", "--no-ping",
            "--dhcp-range=10.61.0.50,10.61.0.59,255.255.255.0,2m", "--dhcp-option=3,10.61.0.1",
            "--dhcp-option=6,10.61.0.53", "--dhcp-leasefile=%s" % (tmp_path / "leases"),
            "--pid-file=%s" % (tmp_path / "pid"), "--log-dhcp", "--log-facility=%s" % v.log),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ten node seconds to one real one: the renewal comes in about six.
        lan_node(make_node, v, NODE_MAC, "\tDHCP 1\n\tNETMASK 255.255.255.0\n", clock_rate=10)
    except BaseException:
        if v.dnsmasq:
            v.dnsmasq.kill()
        v.close()
        raise
    yield v
    v.dnsmasq.terminate()
    v.dnsmasq.wait(10)
    v.close()


def wait_for(what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = what()
        if got:
            return got
        time.sleep(0.2)
    return what()


def dnsmasq_log(lan):
    return lan.log.read_text() if lan.log.exists() else ""


def test_the_port_takes_a_lease_from_dnsmasq_and_renews_it(lan):
    acks = lambda: re.findall(r"DHCPACK\(v1\) (10\.61\.0\.\d+) " + NODE_MAC, dnsmasq_log(lan))
    got = wait_for(acks)
    assert got, dnsmasq_log(lan)
    leased = got[0]
    # The kernel reaches the node at its new address.
    r = lan.run("ping", "-n", "-c2", "-W3", leased)
    assert r.returncode == 0, r.stdout
    shown, routes = ns_sysop(lan.ns, lan.telnet, "Q1NOD", "dhcp 1", "ip route list")
    assert "IP address:    %s\n" % leased in shown, shown
    assert "DHCP server:   10.61.0.1\n" in shown, shown
    assert "Gateway IP:    10.61.0.1\n" in shown, shown
    assert "DNS address:   10.61.0.53\n" in shown, shown
    assert "Current state: BOUND\n" in shown, shown
    assert re.search(r"10\.61\.0\.1\b", routes), routes
    # DHCP.BIN: port 1 and the address, both little-endian.
    with open(lan.node.path("DHCP.BIN"), "rb") as f:
        port, addr = struct.unpack("<II", f.read(8))
    assert port == 1 and addr == struct.unpack(">I", bytes(int(x) for x in leased.split(".")))[0]
    # Renewal at half the lease: a REQUEST straight to the server, acked.
    renewed = wait_for(lambda: len(acks()) >= 2, timeout=40)
    assert renewed, dnsmasq_log(lan)
    assert len(re.findall(r"DHCPDISCOVER\(v1\)", dnsmasq_log(lan))) == 1, dnsmasq_log(lan)


# A DHCP message on the monitor: its fixed part and its options.
MON_DHCP = re.compile(r"DHCP: op=\w+, .*?xid=0x([0-9a-f]+), .*?\r      ciaddr=([\d.]+), yiaddr=([\d.]+), "
                      r"siaddr=[\d.]+\r      giaddr=[\d.]+, chaddr=0x([0-9A-F]+), magic=0x63825363\r     ([^\r]*)\r")
MSGTYPES = {"dhcpdiscover": "1", "dhcpoffer": "2", "dhcprequest": "3", "dhcpack": "5"}


@pytest.mark.skipif(not shutil.which("tshark"), reason="tshark is needed")
def test_the_monitor_decodes_dhcp_nbns_and_mdns_as_tshark_does(lan):
    from types import SimpleNamespace

    from tunnet import Capture
    from vethnet import NsMonitor
    acks = lambda: re.findall(r"DHCPACK\(v1\)", dnsmasq_log(lan))
    assert wait_for(acks), dnsmasq_log(lan)
    wire = Capture(SimpleNamespace(dev="v1", args=lan.exec_args),
                   ["dhcp.id", "dhcp.option.dhcp", "dhcp.ip.client", "dhcp.ip.your",
                    "dhcp.option.ip_address_lease_time", "dhcp.option.dhcp_server_id", "dhcp.option.router",
                    "nbns.id", "dns.id", "dns.qry.name", "nbns.name"],
                   filt="udp and (port 67 or port 68 or port 137 or port 5353)")
    try:
        mon = NsMonitor(lan, "msgtype=dhcpack", "NBNS: ", "MDNS: ")
        # A NetBIOS name query broadcast and a multicast DNS question from the kernel.
        sent = lan.run(sys.executable, "-c", NAME_QUERIES)
        assert sent.returncode == 0, sent.stderr
        text = mon.text()
        rows = wire.lines(lambda got: sum(1 for r in got if r[1] == "5") >= 1 and len(got) >= 4, timeout=30)
    finally:
        wire.close()
    rows = [r + [""] * (11 - len(r)) for r in rows]

    shown = MON_DHCP.findall(text)
    assert [s for s in shown if "msgtype=dhcpack" in s[4]], text
    for xid, ciaddr, yiaddr, chaddr, options in shown:
        opts = dict(o.split("=", 1) for o in options.split())
        assert chaddr == NODE_MAC.replace(":", "").upper()
        match = [r for r in rows if r[0] and int(r[0], 16) == int(xid, 16) and r[1] == MSGTYPES[opts["msgtype"]]]
        assert match, (xid, opts, rows)
        r = match[0]
        assert (r[2], r[3]) == (ciaddr, yiaddr), (r, ciaddr, yiaddr)
        assert r[4] == opts.get("leasetime", ""), (r, opts)
        assert r[5] == opts.get("servid", ""), (r, opts)
        assert r[6] == opts.get("gateway", ""), (r, opts)

    nbns = re.search(r"NBNS: Request Id=([0-9a-f]{4}) .*?\r      QD: class=IN type=NBIOS name=([^\r]*)\r", text)
    assert nbns, text
    assert [r for r in rows if r[7] and int(r[7], 16) == int(nbns.group(1), 16) and r[10].startswith("Q1ABC<")], rows
    assert nbns.group(2).startswith("Q1ABC"), nbns.group(2)
    mdns = re.search(r"MDNS: Request Id=([0-9a-f]{4}) .*?\r      QD: class=IN type=A name=([^\r]*)\r", text)
    assert mdns, text
    assert [r for r in rows if r[8] and int(r[8], 16) == int(mdns.group(1), 16) and r[9] + "." == mdns.group(2) == "q1abc.local."], rows


# Run in the namespace: a NetBIOS name query for Q1ABC<00> to the LAN's
# broadcast address and a multicast DNS question for q1abc.local.
NAME_QUERIES = r"""
import socket, struct
def nb(name):
    raw = name.ljust(15).encode() + b"\x00"
    enc = b"".join(bytes([0x41 + (c >> 4), 0x41 + (c & 15)]) for c in raw)
    return bytes([32]) + enc + b"\x00"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(struct.pack(">HHHHHH", 0x4242, 0x0110, 1, 0, 0, 0) + nb("Q1ABC") + struct.pack(">HH", 0x20, 1),
         ("10.61.0.255", 137))
m = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
m.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.61.0.1"))
q = b"\x05q1abc\x05local\x00" + struct.pack(">HH", 1, 1)
m.sendto(struct.pack(">HHHHHH", 0x0777, 0, 1, 0, 0, 0) + q, ("224.0.0.251", 5353))
"""


def test_the_monitor_reads_dnsmasqs_acknowledgement(lan):
    # dnsmasq's acknowledgement of the lease, as the node's monitor reads it.
    shown = ns_monitor(lan.ns, lan.telnet, "Q1NOD", r"DHCP: op=REPLY.*msgtype=dhcpack[^\r]*\r\n")
    acks = [m for m in re.finditer(
        r"DHCP: op=REPLY, htype=1, hlen=6, hops=0, xid=0x[0-9a-f]+, secs=\d+, flags=\d+\r?\n"
        r" +ciaddr=[\d.]+, yiaddr=(10\.61\.0\.5\d), siaddr=[\d.]+\r?\n"
        r" +giaddr=0\.0\.0\.0, chaddr=0x02005E000007, magic=0x63825363\r?\n"
        r" +(.*)\r?\n", shown) if "msgtype=dhcpack" in m.group(2)]
    assert acks, shown
    options = acks[0].group(2)
    for shown in ("servid=10.61.0.1", "gateway=10.61.0.1", "dns=10.61.0.53",
                  "leasetime=120"):
        assert shown in options, options
