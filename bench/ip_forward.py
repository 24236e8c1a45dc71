#!/usr/bin/python3
"""IP forwarding through the node between two kernels, against a bare
TUN-to-TUN relay between the same two namespaces, in one run.

    /usr/bin/python3 bench/ip_forward.py BUILD/src/qnwin BUILD/bench/bench_tun_relay
                                         [-t 5] [-r 3] [--callgrind N]

Needs root (namespaces, TUN), iperf3 and ping. Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a sanitizer build measures the
sanitizer.

Namespace A (10.44.0.1) and namespace B (10.45.0.1) each have a TUN device
whose other side is the relay, the node with one TUN port per namespace and
its default configuration ("node"), or the same node translating A's
network to its own address towards B with an overload NAT entry ("node+NAT",
the way a client behind the node reaches a server). iperf3 sends UDP from A
to B as fast as it can (64 and 1400 bytes a datagram) and B counts what
arrives; then a TCP download, B sending to A (iperf3 -R); ping measures the
round trip A-B. Each of the three takes its turn -r times, the order turning
round each time; the table gives the median of each figure and the median
of the node's share of the relay's in the same round. The forwarder's CPU
time (user and system, from /proc) per datagram received is what a busy
machine disturbs least; the relay's is the cost of the TUN reads and writes
alone. (The tick-sampled split between user and system time says little
here: the relay, which does nothing but read and write, shows microseconds
of user time a datagram. --callgrind counts the node's own work.) Nothing
is asserted.

--callgrind N runs the node (plain and with NAT) under valgrind's callgrind
instead and sends N datagrams of 1400 bytes at a pace it keeps up with: the
instructions per datagram from the TUN read to the write (repeatable on a
loaded machine) and the functions that cost the most beside them.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from qnnode import NetnsPair, Node, free_ports  # noqa: E402
from tunnet import PY, Host, unique_dev  # noqa: E402

IP = NetnsPair.IP
SIZES = (64, 1400)
KINDS = ("relay", "node", "node+NAT")
NAT_LINE = "nat add overload 10.44.0.0 0.0.0.0 255.255.255.0\n"

# Run in B: counts UDP datagrams on a port until none came for 3 s.
COUNT = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("0.0.0.0", int(sys.argv[1])))
print("ready", flush=True)
n = 0
s.settimeout(60)
try:
    while True:
        s.recv(65536)
        n += 1
        s.settimeout(3)
except socket.timeout:
    pass
print(n, flush=True)
"""

# Run in A: N datagrams of SIZE bytes to DEST:PORT, RATE a second.
PACED = r"""
import socket, sys, time
dest, port, n, size, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
data = b"q" * size
start = time.monotonic()
for i in range(n):
    s.sendto(data, (dest, port))
    if i % 16 == 15:
        wait = start + (i + 1) / rate - time.monotonic()
        if wait > 0:
            time.sleep(wait)
"""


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


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def iperf(a, b, seconds, *opts):
    r = a.run("iperf3", "-c", b.addr, "-t", str(seconds), "--json", *opts, timeout=seconds + 60)
    out = json.loads(r.stdout)
    if "error" in out:
        raise SystemExit("iperf3: %s" % out["error"])
    return out["end"]


def measure(hosts, seconds, pid):
    """Datagrams a second and the forwarder's CPU time for each, the TCP
    download's megabytes a second and the round trip."""
    a, b = hosts
    # One server for every run, used once it listens (a busy machine can
    # take seconds to start it).
    server = subprocess.Popen(b.args("iperf3", "-s", "-B", b.addr), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    got = {}
    try:
        deadline = time.monotonic() + 30
        while ":5201 " not in b.run("ss", "-Hltn").stdout:
            if server.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("iperf3's server did not start")
            time.sleep(0.05)
        for size in SIZES:
            before = cpu_seconds(pid)
            end = iperf(a, b, seconds, "-u", "-b", "0", "-l", str(size))["sum"]
            received = end["packets"] - end["lost_packets"]
            got[size] = received / end["seconds"]
            got["cpu%d" % size] = (cpu_seconds(pid) - before) * 1e6 / max(received, 1)
        end = iperf(a, b, seconds, "-R")
        got["tcp"] = end["sum_received"]["bytes"] / end["sum_received"]["seconds"] / 1e6
    finally:
        server.kill()
        server.wait(10)
    r = a.ping(b.addr, "-i", "0.01", "-q", count=300, wait=2)
    m = re.search(r"= [\d.]+/([\d.]+)/", r.stdout)
    got["rtt"] = float(m.group(1)) if m else float("nan")
    return got


@contextlib.contextmanager
def relay_hosts(relay):
    """The two namespaces of setup_ns joined by the relay program through
    its two devices; all of it gone on leaving. Yields (hosts, pid)."""
    devs = [unique_dev("ra"), unique_dev("rb")]
    proc = subprocess.Popen([relay] + devs, stdout=subprocess.PIPE, text=True)
    hosts = []
    try:
        if proc.stdout.readline().strip() != "ready":
            raise SystemExit("the relay did not start")
        hosts = setup_ns(devs)
        yield hosts, proc.pid
    finally:
        proc.kill()
        proc.wait(10)
        drop_ns(hosts)


def node_files(devs, nat):
    """QUARNEL.CFG and IPROUTE.SYS of a node with a TUN port per device."""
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
    return cfg, {"IPROUTE.SYS": routes + (NAT_LINE if nat else "")}


@contextlib.contextmanager
def node_hosts(qnwin, nat, wrap=()):
    """The node (under the wrap command when given) joining the two
    namespaces; yields (hosts, node)."""
    devs = [unique_dev("na"), unique_dev("nb")]
    cfg, files = node_files(devs, nat)
    binary = wrap[0] if wrap else os.path.abspath(qnwin)
    args = list(wrap[1:]) + [os.path.abspath(qnwin)] if wrap else []
    node = Node(cfg, files=files, binary=binary, args=args)
    hosts = []
    try:
        node.start(timeout=300 if wrap else 20)
        hosts = setup_ns(devs)
        yield hosts, node
    finally:
        if wrap and node.proc and node.proc.poll() is None:
            # callgrind writes its profile on a clean end.
            node.proc.send_signal(signal.SIGTERM)
            try:
                node.proc.wait(120)
            except subprocess.TimeoutExpired:
                pass
        node.kill()
        drop_ns(hosts)


def run_one(kind, args):
    if kind == "relay":
        with relay_hosts(os.path.abspath(args.relay)) as (hosts, pid):
            return measure(hosts, args.t, pid)
    with node_hosts(args.qnwin, kind == "node+NAT") as (hosts, node):
        return measure(hosts, args.t, node.proc.pid)


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def rounds(args):
    rows = {k: [] for k in KINDS}
    for i in range(args.rounds):
        order = KINDS[i % len(KINDS):] + KINDS[:i % len(KINDS)]
        for kind in order:
            rows[kind].append(run_one(kind, args))
            print("round %d %-9s %s" % (i + 1, kind, " ".join(
                "%s=%.4g" % (k, v) for k, v in sorted(rows[kind][-1].items(), key=str))),
                file=sys.stderr, flush=True)
    figures = [("%d-byte datagrams/s" % s, s) for s in SIZES]
    figures += [("CPU us/datagram %d" % s, "cpu%d" % s) for s in SIZES]
    figures += [("TCP download MB/s", "tcp"), ("ping RTT (ms)", "rtt")]
    print("Forwarding A <-> B, %d rounds of %d s runs: medians, and the medians of the "
          "shares of the relay's in each round" % (args.rounds, args.t))
    print("%-24s %10s %10s %10s %8s %8s" % ("", "relay", "node", "node+NAT", "node/r", "NAT/r"))
    for label, key in figures:
        med = [median([r[key] for r in rows[k]]) for k in KINDS]
        shares = [median([n[key] / r[key] if r[key] else float("nan")
                          for n, r in zip(rows[k], rows["relay"])]) for k in KINDS[1:]]
        print("%-24s %10.4g %10.4g %10.4g %8.2f %8.2f" % (label, *med, *shares))


def callgrind(args):
    if not shutil.which("valgrind") or not shutil.which("callgrind_annotate"):
        raise SystemExit("needs valgrind")
    out_dir = tempfile.mkdtemp(prefix="qnfwd-cg-")
    for nat in (False, True):
        out = os.path.join(out_dir, "nat" if nat else "plain")
        wrap = ("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out)
        with node_hosts(args.qnwin, nat, wrap) as (hosts, node):
            a, b = hosts
            counter = subprocess.Popen(b.args(PY, "-c", COUNT, "9000"), stdout=subprocess.PIPE,
                                       text=True)
            if counter.stdout.readline().strip() != "ready":
                raise SystemExit("the counter did not start")
            a.run(PY, "-c", PACED, b.addr, "9000", str(args.callgrind), "1400", "2000",
                  timeout=args.callgrind / 100 + 120)
            received = int(counter.stdout.readline())
            counter.wait(10)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True,
                              text=True).stdout
        m = re.search(r"^\s*([\d,]+) .*tun_poll", text, re.M)
        per = int(m.group(1).replace(",", "")) / max(received, 1) if m else float("nan")
        print("%s: %d of %d datagrams forwarded, %.0f instructions each from TUN read to write"
              % ("node+NAT" if nat else "node", received, args.callgrind, per))
        own = subprocess.run(["callgrind_annotate", out], capture_output=True, text=True).stdout
        rows = [l for l in own.splitlines() if re.match(r"^\s*[\d,]+ \(", l)][1:9]
        for line in rows:
            n = int(line.split()[0].replace(",", ""))
            name = re.sub(r"\s*\[.*\]$", "", line.split(")", 1)[1].strip())
            print("    %8.0f  %s" % (n / max(received, 1), name[:100]))
    shutil.rmtree(out_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("relay")
    ap.add_argument("-t", type=int, default=5, help="seconds of each iperf3 run")
    ap.add_argument("-r", "--rounds", type=int, default=3)
    ap.add_argument("--callgrind", type=int, default=0, metavar="N",
                    help="count instructions per datagram over N datagrams instead")
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("iperf3"):
        raise SystemExit("needs root and iperf3")
    os.environ.setdefault("TMPDIR", tempfile.gettempdir())
    if args.callgrind:
        callgrind(args)
    else:
        rounds(args)


if __name__ == "__main__":
    main()
