"""NDP datagrams from a scripted station behind an AX.25 link: daytime
requests answered to the asking port with a checksum the station verifies,
a daytime port that does not answer another daytime port, and a datagram
whose checksum fails."""

import re
import socket
import time

import pytest

from netrom_nodes import (TSHARK, AxudpPeer, FILES, Sysop, axudp_link, l3_frame, netrom_fields, node_config,
                          nodes_frame)
from qnnode import free_ports
from kisstnc import addr, addr_text

NODE, PEER = "Q1AAA", "Q2PER"


def checksum(origin, dest, dgram):
    """16-bit one's complement sum over both callsigns (7-byte address
    fields) and the datagram."""
    data = origin + dest + dgram
    if len(data) % 2:
        data += b"\x00"
    total = sum((data[i] << 8) | data[i + 1] for i in range(0, len(data), 2))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def datagram(src, dst, data=b"", summed=True):
    """From the station to the node."""
    d = bytearray(b"\x0f\x13\x00\x00\x00" + src.to_bytes(2, "big") + dst.to_bytes(2, "big") + data)
    if summed:
        d[2:4] = checksum(addr(PEER), addr(NODE), bytes(d)).to_bytes(2, "big")
    return bytes(d)


@pytest.fixture
def station(make_node):
    na, pa = free_ports(2, socket.SOCK_DGRAM)
    telnet, http = free_ports(2)
    node = make_node(node_config(NODE, "AAA", telnet, http,
                                 [axudp_link(1, na, pa, "", "127.0.3.1", "127.0.3.2")]),
                     files=FILES)
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, NODE, "AAA")
    peer = AxudpPeer(PEER, NODE, na, pa, "127.0.3.2", "127.0.3.1")
    peer.ui_frame("NODES", nodes_frame("PER", []))
    deadline = time.monotonic() + 20
    while "PER:Q2PER" not in node.sysop.cmd("n *"):
        assert time.monotonic() < deadline, "the node did not learn the station"
        time.sleep(0.2)
    peer.connect()
    yield node, peer
    peer.close()


def ndp_answers(peer, timeout):
    """The NDP datagrams the node sent to the station within the time."""
    peer.pump(timeout)
    return [(f[:7], f[7:14], f[15:]) for f in peer.l3 if len(f) >= 24 and f[15:17] == b"\x0f\x13"]


def test_daytime_answers_the_asking_port_only(station):
    node, peer = station
    # Daytime to daytime: no answer (two such ports would answer each
    # other for ever); a bad checksum: dropped.
    peer.send_l3(l3_frame(PEER, NODE, 16, datagram(13, 13)))
    bad = bytearray(datagram(1025, 13))
    bad[3] ^= 0x01
    peer.send_l3(l3_frame(PEER, NODE, 16, bytes(bad)))
    peer.send_l3(l3_frame(PEER, NODE, 16, datagram(1024, 13)))
    peer.send_l3(l3_frame(PEER, NODE, 16, datagram(1026, 13, summed=False)))
    deadline = time.monotonic() + 10
    got = []
    while len(got) < 2 and time.monotonic() < deadline:
        got = ndp_answers(peer, 0.5)
    peer.pump(1.0)
    got = ndp_answers(peer, 0)
    assert sorted(int.from_bytes(d[7:9], "big") for _, _, d in got) == [1024, 1026], got
    for origin, dest, d in got:
        assert (addr_text(origin), addr_text(dest)) == (NODE, PEER)
        assert int.from_bytes(d[5:7], "big") == 13
        # The station's own sum over what came, checksum included, is 0.
        zeroed = d[:2] + b"\x00\x00" + d[4:]
        assert int.from_bytes(d[2:4], "big") == (checksum(origin, dest, zeroed) or 0xFFFF)
        assert re.fullmatch(rb"\r\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\r", d[9:]), d[9:]
    if TSHARK:
        # tshark reads the answers' layer 3 headers as the station did: from
        # the node to the station with the default TTL and opcode 0 (a
        # protocol extension: family and protocol stand where circuit fields
        # would).
        node.stop()
        rows = [r for r in netrom_fields(node) if r[0] == NODE and r[1:3] == (NODE, PEER)]
        assert len(rows) == len(got) and all(r[3:] == (25, 0) for r in rows), rows
