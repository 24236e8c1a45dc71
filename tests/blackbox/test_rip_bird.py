"""RIP against BIRD: bird2 in a namespace announces static routes by RIPv2
on a veth; the node on the other end, learning, puts them in its route
table with bird as the gateway. The node's own RIP-98 announcements to bird
are checked byte by byte (tshark calls RIP-98 malformed); the monitor's
RIP lines agree with tshark's reading of bird's datagrams."""

import os
import re
import shutil
import subprocess
import time
from types import SimpleNamespace

import pytest

from tunnet import Capture, ns_monitor, ns_sysop
from vethnet import kernel_lan, lan_node

BIRD = shutil.which("bird") or ("/usr/sbin/bird" if os.path.exists("/usr/sbin/bird") else None)
TSHARK = shutil.which("tshark")

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not BIRD, reason="needs root (namespaces) and bird2")

BIRD_CONF = """
router id 10.62.0.1;
protocol device { }
protocol static {
    ipv4;
    route 10.200.0.0/16 blackhole;
    route 10.201.7.0/24 blackhole;
}
protocol rip {
    ipv4 { import none; export all; };
    interface "v1" { version 2; mode broadcast; update time 5; };
}
"""


@pytest.fixture
def lan(make_node, tmp_path):
    v = kernel_lan("10.62.0.1/24")
    v.bird = None
    try:
        conf = tmp_path / "bird.conf"
        conf.write_text(BIRD_CONF)
        v.bird = subprocess.Popen(v.exec_args(BIRD, "-f", "-c", str(conf), "-s", str(tmp_path / "bird.ctl"),
                                              "-P", str(tmp_path / "bird.pid")),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        routes = ("ip route add 10.62.0.0/24 * 1 d\nip route add 10.150.0.0/16 * 1 d 3\n"
                  "rip learn on\nrip add 10.62.0.1 3\n")
        lan_node(make_node, v, "02:00:5E:00:00:08", "\tIPADDRESS 10.62.0.2\n\tNETMASK 255.255.255.0\n",
                 top="IPADDRESS 10.62.0.2\n", files={"IPROUTE.SYS": routes})
    except BaseException:
        if v.bird:
            v.bird.kill()
        v.close()
        raise
    yield v
    v.bird.terminate()
    v.bird.wait(10)
    v.close()


def test_routes_from_bird_land_with_bird_as_gateway_and_the_node_announces_its_own(lan):
    wire = None
    if TSHARK:
        # As plain data: tshark's RIP dissector calls RIP-98 malformed.
        wire = Capture(SimpleNamespace(dev="v1", args=lan.exec_args), ["ip.src", "data.data"],
                       filt="udp port 520 and src host 10.62.0.2", decode=("udp.port==520,data",))
    try:
        deadline = time.monotonic() + 40
        routes = ""
        while time.monotonic() < deadline:
            routes = ns_sysop(lan.ns, lan.telnet, "Q1NOD", "ip route list")[0]
            if "10.200.0.0" in routes and "10.201.7.0" in routes:
                break
            time.sleep(1)
        # Learned one hop further than bird's metric, bird as the gateway.
        assert re.search(r"10\.200\.0\.0 +16 +10\.62\.0\.1 +1 +d +2 ", routes), routes
        assert re.search(r"10\.201\.7\.0 +24 +10\.62\.0\.1 +1 +d +2 ", routes), routes
        if wire:
            # The node's announcement to bird (every 3 s): its routes of
            # network 10 in 6-byte entries, the learned ones one hop further.
            # A triggered update between two carries only the routes that
            # changed, so wait for a full one: it holds the static route.
            static = (bytes([10, 150, 0, 0]), 16)

            def payloads(rows):
                return [bytes.fromhex(r[1].replace(":", "")) for r in rows if len(r) > 1 and r[1]]

            def entries(p):
                return {(p[i:i + 4], p[i + 4]): p[i + 5] for i in range(4, len(p), 6)}

            got = wire.lines(lambda rows: any(static in entries(p) for p in payloads(rows)), timeout=30)
            sent = payloads(got)
            assert sent, got
            for p in sent:
                assert p[:4] == bytes([2, 98, 0, 0]) and (len(p) - 4) % 6 == 0, p.hex()
            full = [entries(p) for p in sent if static in entries(p)]
            assert full, [p.hex() for p in sent]
            assert full[-1][static] == 3, full[-1]
    finally:
        if wire:
            wire.close()
    status = ns_sysop(lan.ns, lan.telnet, "Q1NOD", "rip status")[0]
    assert "Learn mode:\tON" in status, status


@pytest.mark.skipif(not TSHARK, reason="tshark is needed")
def test_the_monitor_shows_rip_as_tshark_reads_it(lan):
    from vethnet import NsMonitor
    wire = Capture(SimpleNamespace(dev="v1", args=lan.exec_args),
                   ["ip.src", "rip.version", "rip.ip", "rip.netmask", "rip.next_hop", "rip.metric"],
                   filt="udp port 520", occurrence="a")
    try:
        # bird announces every 5 s, the node every 3 s: a few of each.
        text = NsMonitor(lan, "RIP: type=2 vers=2\r", "RIP: type=2 vers=98\r", count=2).text()
        rows = wire.lines(lambda got: any(r[1] == "2" for r in got if len(r) > 1), timeout=30)
    finally:
        wire.close()
    wired = set()
    for r in rows:
        if len(r) == 6 and r[0] == "10.62.0.1" and r[1] == "2":
            wired |= set(zip(*(f.split(",") for f in r[2:])))
    shown = set(re.findall(r"     tgt=([\d.]+) +msk=([\d.]+) +via=([\d.]+) +metric=(\d+)\r", text))
    assert shown, text
    assert shown <= wired and ("10.200.0.0", "255.255.0.0", "0.0.0.0", "1") in shown, (shown, wired)
    # The node's own RIP-98 announcement: the static route with its metric.
    assert "RIP: type=2 vers=98\r" in text, text
    assert "     tgt=10.150.0.0       bits=16  metric=3\r" in text, text


def test_the_monitor_reads_birds_announcement_and_the_nodes_own(lan):
    # Both announcements, in whatever order they come.
    want = r"(?s)\A(?=.*tgt=10\.150\.0\.0 +bits=16)(?=.*tgt=10\.201\.7\.0 +msk)"
    shown = ns_monitor(lan.ns, lan.telnet, "Q1NOD", want)
    # bird's RIPv2 routes, the next hop left to the receiver.
    for net, mask in (("10.200.0.0", "255.255.0.0"), ("10.201.7.0", "255.255.255.0")):
        assert re.search(r"RIP: type=2 vers=2\r\n(?: +tgt=[^\r]*\r\n)* +tgt=%s +msk=%s +via=0\.0\.0\.0 "
                         r"+metric=1\r\n" % (re.escape(net), re.escape(mask)), shown), shown
    # The node's compact entries: its static route of network 10.
    assert re.search(r"RIP: type=2 vers=98\r\n(?: +tgt=[^\r]*\r\n)* +tgt=10\.150\.0\.0 +bits=16 +"
                     r"metric=3\r\n", shown), shown
