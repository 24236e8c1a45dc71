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

from qnnode import free_ports, reserve
from tunnet import TSHARK, Capture, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN, raw sockets) and tshark")


# The host's own loopback, where the two nodes meet, as a host for Capture.
LOOPBACK = SimpleNamespace(dev="lo", args=lambda *cmd: list(cmd))


def free_nets():
    """Two networks 44.n.0.0/24 and 44.n+1.0.0/24 that no other test run on
    this host holds: a node reading the host's IPIP datagrams also reads
    those of another run, and would hand them to its own kernel if the
    addresses were the same."""
    for n in range(16, 250, 2):
        if reserve("net44.%d" % n):
            return n, n + 1
    raise RuntimeError("no free pair of 44/8 networks")


def node_pair(make_node, cfg, routes):
    """Node A for the first network of free_nets(), node B for the second;
    cfg and routes are (text for A, text for B), where {net} in a route
    stands for the other node's network."""
    na, nb = free_nets()
    a = TunNet(make_node, call="Q1NOA", top=44, first_net=na, extra_cfg=cfg[0],
               iproute=routes[0].format(net=nb))
    try:
        b = TunNet(make_node, call="Q1NOB", top=44, first_net=nb, extra_cfg=cfg[1],
                   iproute=routes[1].format(net=na))
    except BaseException:
        a.close()
        raise
    return a, b


def ping_through(a, b, wire, rows):
    """Pings from A's kernel to B's; rows(ka, kb) are the capture lines the
    pings must show (lines of other test runs may come among them)."""
    ka, kb = a.hosts[0], b.hosts[0]
    want = rows(ka, kb)
    try:
        r = ka.ping(kb.addr, count=3, wait=5)
        frames = wire.lines(lambda got: all(w in got for w in want))
    finally:
        wire.close()
        a.close()
        b.close()
    assert r.returncode == 0, r.stdout
    # Each request crossed once and each reply once: a node that read its
    # own send back and routed it again would show duplicates.
    assert "DUP!" not in r.stdout, r.stdout
    for w in want:
        assert w in frames, (w, frames)


def test_ip_inside_udp(make_node):
    pa, pb = free_ports(2, socket.SOCK_DGRAM)
    route = "ip route add 44.{net}.0.0/24 127.0.0.1 %d u\n"
    a, b = node_pair(make_node, ("IPUDPPORT %d\n" % pa, "IPUDPPORT %d\n" % pb), (route % pb, route % pa))
    wire = Capture(LOOPBACK, ["udp.srcport", "udp.dstport", "ip.src", "ip.dst", "icmp.type"],
                   filt="udp port %d or udp port %d" % (pa, pb), occurrence="l",
                   decode=("udp.port==%d,ip" % pa, "udp.port==%d,ip" % pb))
    # Requests from A's tunnel port to B's, answers back, the kernels'
    # addresses inside.
    ping_through(a, b, wire, lambda ka, kb: [[str(pa), str(pb), ka.addr, kb.addr, "8"],
                                             [str(pb), str(pa), kb.addr, ka.addr, "0"]])


def test_ipip_through_the_hosts_raw_sockets(make_node):
    # Both nodes read every IPIP datagram on the host: each must drop its
    # own sends that come back to it.
    routes = "ip route add 127.0.0.0/8 * 0 k\nip route add 44.{net}.0.0/24 127.0.0.1 0 i\n"
    a, b = node_pair(make_node, ("IPIP 1\n", "IPIP 1\n"), (routes, routes))
    wire = Capture(LOOPBACK, ["ip.proto", "ip.src", "ip.dst", "icmp.type"], filt="ip proto 94",
                   occurrence="l", decode=("ip.proto==94,ip",))
    ping_through(a, b, wire, lambda ka, kb: [["1", ka.addr, kb.addr, "8"], ["1", kb.addr, ka.addr, "0"]])
