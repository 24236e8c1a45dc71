"""IP tunnels between two nodes on one machine: kernel A behind node A,
kernel B behind node B, and the nodes joined only by a tunnel across the
host's loopback: whole datagrams inside UDP (route mode 'u') or inside IPIP
(protocol 94, mode 'i', through the host's raw sockets). tshark on the
loopback sees the kernels' datagrams inside the tunnel. Tunnels carry the
amateur network 44/8 only, so the kernels have addresses there."""

import os
import socket
from types import SimpleNamespace

import pytest

from qnnode import free_ports
from tunnet import TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN, raw sockets) and tshark")


# The host's own loopback, where the two nodes meet, as a host for Capture.
LOOPBACK = SimpleNamespace(dev="lo", args=lambda *cmd: list(cmd))


def node_pair(make_node, cfg, routes):
    """Node A for 44.60.0.0/24, node B for 44.61.0.0/24; cfg and routes
    are (text for A, text for B)."""
    a = TunNet(make_node, call="Q1NOA", top=44, first_net=60, extra_cfg=cfg[0], iproute=routes[0])
    try:
        b = TunNet(make_node, call="Q1NOB", top=44, first_net=61, extra_cfg=cfg[1], iproute=routes[1])
    except BaseException:
        a.close()
        raise
    return a, b


def ping_through(a, b, wire):
    ka, kb = a.hosts[0], b.hosts[0]
    try:
        r = ka.ping(kb.addr, count=3, wait=5)
        frames = wire.lines(lambda got: len(got) >= 6)
    finally:
        wire.close()
        a.close()
        b.close()
    assert r.returncode == 0, r.stdout
    # Each request crossed once and each reply once: a node that read its
    # own send back and routed it again would show duplicates.
    assert "DUP!" not in r.stdout, r.stdout
    return ka, kb, frames


def test_ip_inside_udp(make_node):
    pa, pb = free_ports(2, socket.SOCK_DGRAM)
    a, b = node_pair(make_node, ("IPUDPPORT %d\n" % pa, "IPUDPPORT %d\n" % pb),
                     ("ip route add 44.61.0.0/24 127.0.0.1 %d u\n" % pb,
                      "ip route add 44.60.0.0/24 127.0.0.1 %d u\n" % pa))
    wire = Capture(LOOPBACK, ["udp.srcport", "udp.dstport", "ip.src", "ip.dst", "icmp.type"],
                   filt="udp port %d or udp port %d" % (pa, pb), occurrence="l",
                   decode=("udp.port==%d,ip" % pa, "udp.port==%d,ip" % pb))
    ka, kb, frames = ping_through(a, b, wire)
    # Requests from A's tunnel port to B's, answers back, the kernels'
    # addresses inside.
    assert [str(pa), str(pb), ka.addr, kb.addr, "8"] in frames, frames
    assert [str(pb), str(pa), kb.addr, ka.addr, "0"] in frames, frames


def test_ipip_through_the_hosts_raw_sockets(make_node):
    # Both nodes read every IPIP datagram on the host: each must drop its
    # own sends that come back to it.
    routes = "ip route add 127.0.0.0/8 * 0 k\nip route add 44.%d.0.0/24 127.0.0.1 0 i\n"
    a, b = node_pair(make_node, ("IPIP 1\n", "IPIP 1\n"), (routes % 61, routes % 60))
    wire = Capture(LOOPBACK, ["ip.proto", "ip.src", "ip.dst", "icmp.type"], filt="ip proto 94",
                   occurrence="l", decode=("ip.proto==94,ip",))
    ka, kb, frames = ping_through(a, b, wire)
    assert ["1", ka.addr, kb.addr, "8"] in frames, frames
    assert ["1", kb.addr, ka.addr, "0"] in frames, frames
