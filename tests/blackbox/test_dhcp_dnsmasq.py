"""The node's DHCP client against dnsmasq: the node's Ethernet port (one end
of a veth pair in a namespace) takes its address, default gateway and name
server from dnsmasq on the other end, renews its lease on the scaled clock,
and keeps the address in DHCP.BIN."""

import os
import re
import shutil
import struct
import subprocess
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
