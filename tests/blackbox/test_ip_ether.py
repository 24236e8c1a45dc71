"""The node's own IP stack on Ethernet: the node opens one end of a veth
pair by packet capture, the kernel has the other. The kernel finds the node
by ARP and pings it; the node finds the kernel by ARP; each side's ARP
table shows the other's hardware address. A tunnel peer on the LAN reaches
the node's IP over UDP at the node's own address."""

import os
import re
import shutil
import socket
import subprocess
from types import SimpleNamespace

import pytest

from qnnode import free_port, free_ports
from test_ip_hostile import icmp_echo, ipv4
from tunnet import PY, Capture, ns_sysop
from vethnet import Veth

TSHARK = shutil.which("tshark")
ARPING = shutil.which("arping")
NODE_MAC = "02:00:5e:00:00:01"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK or not ARPING,
                                reason="needs root (namespaces), tshark and arping")


def start_lan(make_node, node_addr="10.60.0.2", extra_cfg="", routes=""):
    """The namespace with the node on v0 (port 1, 10.60.0.2) and the kernel
    on v1 (10.60.0.1); node_addr is the node's IPADDRESS."""
    try:
        v = Veth()
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespace or veth pair here: %s" % getattr(e, "stderr", e))
    try:
        v.ip = lambda *a: subprocess.run(v.exec_args(*a), capture_output=True, text=True, timeout=30)
        v.ip("ip", "addr", "add", "10.60.0.1/24", "dev", "v1")
        # The kernel's own checksums, not left to an offload a veth never does.
        v.ip("ethtool", "-K", "v1", "tx", "off")
        telnet, http = free_ports(2)
        cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nTELNETPORT %d\n"
               "HTTPPORT %d\nIPADDRESS %s\n"
               "INTERFACE 1\n\tTYPE EXTERNAL\n\tPROTOCOL ETHER\n\tCOM v0\n\tETHADDR %s\n\tMTU 1500\n"
               "ENDINTERFACE\nPORT 1\n\tID Ethernet\n\tINTERFACENUM 1\n\tIPADDRESS 10.60.0.2\n"
               "\tNETMASK 255.255.255.0\nENDPORT\n" % (telnet, http, node_addr, NODE_MAC.upper()))
        files = {"USERPASS.SYS": "Q8ABC userpass\n", "PASSWORD.SYS": "Q8ABC sysoppass\n",
                 "ACCESS.SYS": "127.0.0.0/8 7\n",
                 "IPROUTE.SYS": "ip route add 10.60.0.0/24 * 1 d\n" + routes}
        in_ns = v.exec_args(os.environ["QNWIN"])
        v.node = make_node(cfg + extra_cfg, files=files, binary=in_ns[0], args=in_ns[1:]).start()
        v.telnet = telnet
    except BaseException:
        v.close()
        raise
    return v


@pytest.fixture
def lan(make_node):
    v = start_lan(make_node)
    yield v
    v.close()


def test_the_kernel_and_the_node_find_each_other_by_arp(lan):
    r = lan.ip("ping", "-n", "-c3", "-W2", "10.60.0.2")
    assert r.returncode == 0, r.stdout
    neigh = lan.ip("ip", "neigh", "show", "10.60.0.2").stdout
    assert NODE_MAC in neigh.lower(), neigh
    assert lan.ip("arping", "-c1", "-w3", "-I", "v1", "10.60.0.2").returncode == 0
    kernel_mac = re.search(r"link/ether (\S+)", lan.ip("ip", "link", "show", "v1").stdout).group(1)
    listing, flushed = ns_sysop(lan.ns, lan.telnet, "Q1NOD", "arp list", "arp flush")
    assert re.search(r"10\.60\.0\.1 +Ethernet +\d+ +0  %s\n" % kernel_mac.upper(), listing), listing
    assert flushed == "1 entries deleted\n"
    # Now the node asks: its answer to the next ping waits for the kernel's
    # reply to its request.
    wire = Capture(SimpleNamespace(dev="v1", args=lan.exec_args),
                   ["eth.src", "arp.opcode", "arp.dst.proto_ipv4"], filt="arp")
    try:
        r = lan.ip("ping", "-n", "-c1", "-W5", "10.60.0.2")
        assert r.returncode == 0, r.stdout
        # A closed UDP port answers with port unreachable: the kernel's
        # checksums are good on this wire.
        assert lan.ip("nc", "-vzu", "-w1", "10.60.0.2", "5555").returncode == 1
        # tshark reads what its capture child wrote in batches: wait for
        # the line rather than stopping it under a busy machine's lag.
        want = [NODE_MAC, "1", "10.60.0.1"]
        requests = wire.lines(lambda got: want in got, timeout=25)
    finally:
        wire.close()
    assert want in requests, requests


# Run inside the namespace: sends one datagram (hex) in UDP from the
# kernel's address and port to the node's, prints the answer's sender and
# bytes.
UDP_ONE = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.60.0.1", int(sys.argv[1])))
s.settimeout(15)
s.sendto(bytes.fromhex(sys.argv[3]), ("10.60.0.2", int(sys.argv[2])))
data, peer = s.recvfrom(2048)
print(peer[0], peer[1], data.hex())
"""


def test_ip_inside_udp_with_a_peer_on_the_lan(make_node):
    # On a node with an Ethernet port the tunnel's peers reach it at its own
    # address on the LAN, not at the host's: the endpoint is on its own stack.
    node_port, peer_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    v = start_lan(make_node, node_addr="44.60.0.2", extra_cfg="IPUDPPORT %d\n" % node_port,
                  routes="ip route add 44.61.0.0/24 10.60.0.1 %d u\n" % peer_port)
    try:
        ping = ipv4("44.61.0.1", "44.60.0.2", 1, icmp_echo())
        r = v.ip(PY, "-c", UDP_ONE, str(peer_port), str(node_port), ping.hex())
    finally:
        v.close()
    assert r.returncode == 0, r.stderr
    sender, sport, answer = r.stdout.split()
    assert (sender, int(sport)) == ("10.60.0.2", node_port), r.stdout
    answer = bytes.fromhex(answer)
    # The echo reply, from the node's address to the pinging one, inside.
    assert (socket.inet_ntoa(answer[12:16]), socket.inet_ntoa(answer[16:20]), answer[9]) == \
        ("44.60.0.2", "44.61.0.1", 1), answer.hex()
    assert answer[20] == 0, answer.hex()
