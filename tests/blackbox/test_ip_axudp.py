"""IP over AX.25 between two nodes linked by AXUDP: kernel A behind node A,
kernel B behind node B, each node's TUN port in the kernel's namespace. The
nodes find each other's AX.25 address by ARP (hardware type AX.25, which
tshark decodes inside the AXUDP datagrams) and carry the kernels' datagrams
as UI frames (route mode 'd') or over a connected link (mode 'v')."""

import os
import re
import socket
import subprocess
import time

import pytest

from qnnode import free_ports
from tunnet import TSHARK, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

# tshark sees AX.25 inside AXUDP: the datagram less its two CRC bytes.
AXUDP_LUA = """
local ax25 = Dissector.get("ax25")
local axudp = Proto("axudp", "AX.25 over UDP")
function axudp.dissector(tvb, pinfo, tree)
  if tvb:len() > 2 then ax25:call(tvb(0, tvb:len() - 2):tvb(), pinfo, tree) end
end
DissectorTable.get("udp.port"):add(%d, axudp)
"""


def link_cfg(local, remote, addr):
    return ("INTERFACE 9\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
            "PORT 9\n\tID Link\n\tINTERFACENUM 9\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n"
            "\tIPADDRESS %s\n\tNETMASK 255.255.255.0\n\tQUALITY 200\nENDPORT\n" % (local, remote, addr))


@pytest.fixture
def two_nodes(make_node, tmp_path):
    pa, pb = free_ports(2, socket.SOCK_DGRAM)
    lua = tmp_path / "axudp.lua"
    lua.write_text(AXUDP_LUA % pa)
    a = TunNet(make_node, call="Q1NOA", first_net=44, extra_cfg=link_cfg(pa, pb, "44.1.0.1"),
               iproute="ip route add 10.45.0.0/24 44.1.0.2 9 d\n")
    try:
        b = TunNet(make_node, call="Q1NOB", first_net=45, extra_cfg=link_cfg(pb, pa, "44.1.0.2"),
                   iproute="ip route add 10.44.0.0/24 44.1.0.1 9 d\n")
    except BaseException:
        a.close()
        raise
    yield a, b, pa, str(lua)
    a.close()
    b.close()


def capture(port, lua, fields):
    """tshark on loopback for the AXUDP datagrams of port, one line a frame."""
    cmd = [TSHARK, "-l", "-n", "-i", "lo", "-f", "udp port %d" % port, "-X", "lua_script:" + lua,
           "-T", "fields", "-E", "occurrence=l"]
    for f in fields:
        cmd += ["-e", f]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = ""
    while "Capture started" not in seen:
        line = proc.stderr.readline()
        assert line, seen
        seen += line
    return proc


def call(field):
    """A callsign from tshark's AX.25 address bytes ("a2:62:...:61")."""
    if ":" not in field:
        return field
    b = bytes.fromhex(field.replace(":", ""))
    name = "".join(chr(c >> 1) for c in b[:6]).strip()
    ssid = (b[6] >> 1) & 15
    return "%s-%d" % (name, ssid) if ssid else name


def stop(proc):
    """What tshark saw: the inner fields (the last of each) with the AX.25
    addresses as callsigns."""
    proc.terminate()
    out = proc.communicate(timeout=20)[0]
    frames = [l.split("\t") for l in out.splitlines() if l.strip()]
    return [[call(f[0]), call(f[1])] + f[2:] for f in frames]


def test_two_nodes_route_ip_over_ax25_found_by_arp(two_nodes):
    a, b, port, lua = two_nodes
    ka, kb = a.hosts[0], b.hosts[0]
    wire = capture(port, lua, ["ax25.src", "ax25.dst", "ax25.pid", "arp.opcode", "arp.dst.proto_ipv4",
                               "ip.src", "ip.dst"])
    try:
        r = ka.ping(kb.addr, count=3, wait=5)
        assert r.returncode == 0, r.stdout
        r = ka.run("traceroute", "-n", "-q1", "-w3", kb.addr)
        hops = re.findall(r"^\s*\d+\s+(\S+)", r.stdout, re.M)
        assert hops == [ka.node_addr, "44.1.0.2", kb.addr], r.stdout
    finally:
        frames = stop(wire)
    # The ARP exchange of node A for node B's port address, AX.25 ARP in UI
    # frames (PID 0xcd), then datagrams in UI frames (PID 0xcc).
    arp = [f for f in frames if f[3]]
    assert ["Q1NOA", "QST", "0xcd", "1", "44.1.0.2"] == arp[0][:5], frames
    assert ["Q1NOB", "Q1NOA", "0xcd", "2"] == arp[1][:4], frames
    ip = [f for f in frames if f[2] == "0xcc"]
    assert any(f[5] == ka.addr and f[6] == kb.addr and f[:2] == ["Q1NOA", "Q1NOB"] for f in ip), frames
    # Each node knows the other in its ARP table.
    listing = a.sysop().cmd("arp list")
    assert re.search(r"44\.1\.0\.2 +AX25 +\d+ +0  Q1NOB\n", listing), listing


def test_the_same_route_over_a_connected_link(two_nodes):
    a, b, port, lua = two_nodes
    for net, other, gateway in ((a, "10.45.0.0", "44.1.0.2"), (b, "10.44.0.0", "44.1.0.1")):
        s = net.sysop()
        assert s.cmd("ip route drop %s 24" % other) == "Ok\n"
        assert s.cmd("ip route add %s/24 %s 9 v" % (other, gateway)) == "Ok\n"
    ka, kb = a.hosts[0], b.hosts[0]
    wire = capture(port, lua, ["ax25.src", "ax25.dst", "ax25.ctl", "ax25.pid", "ip.dst"])
    try:
        r = ka.ping(kb.addr, count=3, wait=10)
        assert r.returncode == 0, r.stdout
    finally:
        frames = stop(wire)
    # Datagrams ride in I frames (PID 0xcc) of a link the nodes set up.
    info = [f for f in frames if f[3] == "0xcc"]
    assert info and all(int(f[2], 16) & 1 == 0 for f in info), frames
    assert any(f[4] == kb.addr for f in info), frames


def test_the_same_route_over_net_rom(two_nodes):
    a, b, port, lua = two_nodes
    sa, sb = a.sysop(), b.sysop()
    # The nodes learn each other from NODES broadcasts.
    for s, other in ((sa, "Q1NOB"), (sb, "Q1NOA")):
        assert "Ok" in s.cmd("bcast 9")
    for s, other in ((sa, "Q1NOB"), (sb, "Q1NOA")):
        deadline = time.monotonic() + 20
        while other not in s.cmd("n *"):
            assert time.monotonic() < deadline, s.cmd("n *")
            time.sleep(0.2)
    # Mode 'n': the gateway's NET/ROM node from the ARP table.
    for s, other, gateway, call in ((sa, "10.45.0.0", "44.1.0.2", "Q1NOB"),
                                    (sb, "10.44.0.0", "44.1.0.1", "Q1NOA")):
        assert s.cmd("ip route drop %s 24" % other) == "Ok\n"
        assert s.cmd("ip route add %s/24 %s 0 n" % (other, gateway)) == "Ok\n"
        assert s.cmd("arp add %s netrom %s" % (gateway, call)) == "Ok\n"
    ka, kb = a.hosts[0], b.hosts[0]
    wire = capture(port, lua, ["ax25.pid", "netrom.dst", "ip.dst"])
    try:
        r = ka.ping(kb.addr, count=3, wait=10)
        assert r.returncode == 0, r.stdout
    finally:
        frames = stop(wire)
    # The datagrams went inside NET/ROM frames (PID 0xcf).
    assert any(f[0] == "0xcf" and f[2] == kb.addr for f in frames), frames
