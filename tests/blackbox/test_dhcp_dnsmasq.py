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

from qnnode import free_ports
from tunnet import ns_sysop
from vethnet import Veth

DNSMASQ = shutil.which("dnsmasq") or ("/usr/sbin/dnsmasq" if os.path.exists("/usr/sbin/dnsmasq") else None)
NODE_MAC = "02:00:5e:00:00:07"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not DNSMASQ, reason="needs root (namespaces) and dnsmasq")


@pytest.fixture
def lan(make_node, tmp_path):
    try:
        v = Veth()
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespace or veth pair here: %s" % getattr(e, "stderr", e))
    v.run = lambda *a: subprocess.run(v.exec_args(*a), capture_output=True, text=True, timeout=30)
    v.dnsmasq = None
    try:
        v.run("ip", "addr", "add", "10.61.0.1/24", "dev", "v1")
        # The kernel's own UDP checksums, not left to an offload a veth never does.
        v.run("ethtool", "-K", "v1", "tx", "off")
        v.log = tmp_path / "dnsmasq.log"
        # Leases of two minutes (dnsmasq's shortest): renewal after one.
        v.dnsmasq = subprocess.Popen(v.exec_args(
            DNSMASQ, "--no-daemon", "--port=0", "--interface=v1", "--bind-interfaces", "--no-ping",
            "--dhcp-range=10.61.0.50,10.61.0.59,255.255.255.0,2m", "--dhcp-option=3,10.61.0.1",
            "--dhcp-option=6,10.61.0.53", "--dhcp-leasefile=%s" % (tmp_path / "leases"),
            "--pid-file=%s" % (tmp_path / "pid"), "--log-dhcp", "--log-facility=%s" % v.log),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        telnet, http = free_ports(2)
        cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nLOG 512\nTELNETPORT %d\nHTTPPORT %d\n"
               "INTERFACE 1\n\tTYPE EXTERNAL\n\tPROTOCOL ETHER\n\tCOM v0\n\tETHADDR %s\n\tMTU 1500\n"
               "ENDINTERFACE\nPORT 1\n\tID Ethernet\n\tINTERFACENUM 1\n\tDHCP 1\n\tNETMASK 255.255.255.0\n"
               "ENDPORT\n" % (telnet, http, NODE_MAC.upper()))
        files = {"USERPASS.SYS": "Q8ABC userpass\n", "PASSWORD.SYS": "Q8ABC sysoppass\n",
                 "ACCESS.SYS": "127.0.0.0/8 7\n"}
        in_ns = v.exec_args(os.environ["QNWIN"])
        # Ten node seconds to one real one: the renewal comes in about six.
        v.node = make_node(cfg, files=files, binary=in_ns[0], args=in_ns[1:], clock_rate=10).start()
        v.telnet = telnet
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
