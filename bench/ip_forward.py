#!/usr/bin/python3
"""IP forwarding through the node between two kernels, against a bare
TUN-to-TUN relay between the same two namespaces, in one run.

    /usr/bin/python3 bench/ip_forward.py BUILD/src/qnwin BUILD/bench/bench_tun_relay [-t 5]

Needs root (namespaces, TUN), iperf3 and ping. Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a sanitizer build measures the
sanitizer.

Namespace A (10.44.0.1) and namespace B (10.45.0.1) each have a TUN device
whose other side is first the relay, then the node with one TUN port per
namespace and its default configuration. iperf3 sends UDP from A to B as
fast as it can (64 and 1400 bytes a datagram) and B counts what arrives;
ping measures the round trip A-B. The table gives datagrams per second and
the round trip, and the node's share of the relay's; nothing is asserted.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from qnnode import NetnsPair, Node, free_ports  # noqa: E402
from tunnet import Host, unique_dev  # noqa: E402

IP = NetnsPair.IP


def setup_ns(devs):
    """Two namespaces, each with one of the devices (made by the relay or
    the node in the root namespace) as its way to the other."""
    hosts = []
    for i, dev in enumerate(devs):
        ns = NetnsPair.unique_name("qnB")
        NetnsPair.ip("netns", "add", ns)
        h = Host(ns, dev, "10.%d.0.1" % (44 + i), "10.%d.0.2" % (44 + i))
        hosts.append(h)
        NetnsPair.ip("-n", ns, "link", "set", "lo", "up")
        NetnsPair.ip("link", "set", dev, "netns", ns)
        NetnsPair.ip("-n", ns, "addr", "add", "%s/24" % h.addr, "dev", dev)
        NetnsPair.ip("-n", ns, "link", "set", dev, "up")
        NetnsPair.ip("-n", ns, "route", "add", "10.%d.0.0/24" % (45 - i), "dev", dev)
        h.run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % dev)
    return hosts


def drop_ns(hosts):
    for h in hosts:
        subprocess.run([IP, "netns", "del", h.ns], capture_output=True, timeout=20)


def measure(hosts, seconds):
    a, b = hosts
    # One server for both runs, used once it listens (a busy machine can
    # take seconds to start it).
    server = subprocess.Popen(b.args("iperf3", "-s", "-B", b.addr), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    rates = {}
    try:
        deadline = time.monotonic() + 30
        while ":5201 " not in b.run("ss", "-Hltn").stdout:
            if server.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("iperf3's server did not start")
            time.sleep(0.05)
        for size in (64, 1400):
            r = a.run("iperf3", "-c", b.addr, "-u", "-b", "0", "-l", str(size), "-t", str(seconds),
                      "--json", timeout=seconds + 60)
            out = json.loads(r.stdout)
            if "error" in out:
                raise SystemExit("iperf3: %s" % out["error"])
            end = out["end"]["sum"]
            received = end["packets"] - end["lost_packets"]
            rates[size] = received / end["seconds"]
    finally:
        server.kill()
        server.wait(10)
    r = a.ping(b.addr, "-i", "0.01", "-q", count=300, wait=2)
    m = re.search(r"= [\d.]+/([\d.]+)/", r.stdout)
    rates["rtt"] = float(m.group(1)) if m else float("nan")
    return rates


@contextlib.contextmanager
def relay_hosts(relay):
    """The two namespaces of setup_ns joined by the relay program through
    its two devices; all of it gone on leaving."""
    devs = [unique_dev("ra"), unique_dev("rb")]
    proc = subprocess.Popen([relay] + devs, stdout=subprocess.PIPE, text=True)
    hosts = []
    try:
        if proc.stdout.readline().strip() != "ready":
            raise SystemExit("the relay did not start")
        hosts = setup_ns(devs)
        yield hosts
    finally:
        proc.kill()
        proc.wait(10)
        drop_ns(hosts)


def with_relay(relay, seconds):
    with relay_hosts(relay) as hosts:
        return measure(hosts, seconds)


def with_node(qnwin, seconds):
    devs = [unique_dev("na"), unique_dev("nb")]
    # The listeners take free ports: the defaults may be another node's on
    # a shared machine, and they play no part in forwarding.
    cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nIPADDRESS 10.44.0.2\n"
           "TELNETPORT %d\nHTTPPORT %d\n" % tuple(free_ports(2)))
    routes = ""
    for i, dev in enumerate(devs):
        cfg += ("INTERFACE %d\n\tTYPE TUN\n\tPROTOCOL IP\n\tCOM %s\n\tMTU 1500\nENDINTERFACE\n"
                "PORT %d\n\tID Tun%d\n\tINTERFACENUM %d\n\tIPADDRESS 10.%d.0.2\n"
                "\tNETMASK 255.255.255.0\nENDPORT\n" % (i + 1, dev, i + 1, i, i + 1, 44 + i))
        routes += "ip route add 10.%d.0.0/24 * %d d\n" % (44 + i, i + 1)
    node = Node(cfg, files={"IPROUTE.SYS": routes}, binary=os.path.abspath(qnwin))
    hosts = []
    try:
        node.start()
        hosts = setup_ns(devs)
        return measure(hosts, seconds)
    finally:
        node.kill()
        drop_ns(hosts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("relay")
    ap.add_argument("-t", type=int, default=5, help="seconds of each iperf3 run")
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("iperf3"):
        raise SystemExit("needs root and iperf3")
    os.environ.setdefault("TMPDIR", tempfile.gettempdir())
    relay = with_relay(os.path.abspath(args.relay), args.t)
    node = with_node(args.qnwin, args.t)
    print("UDP A -> B through one hop (iperf3 -u -b 0, %d s), datagrams received per second" % args.t)
    print("%-18s %12s %12s %8s" % ("", "node", "relay", "ratio"))
    for size in (64, 1400):
        print("%-18s %12.0f %12.0f %8.2f" % ("%d-byte datagrams" % size, node[size], relay[size],
                                             node[size] / relay[size]))
    print("%-18s %12.3f %12.3f %8.2f" % ("ping RTT (ms)", node["rtt"], relay["rtt"],
                                         node["rtt"] / relay["rtt"]))


if __name__ == "__main__":
    main()
