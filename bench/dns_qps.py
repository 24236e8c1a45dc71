#!/usr/bin/python3
"""The node's DNS server against dnsmasq serving the same names on the same
machine, in one run: answers per second and the 99th percentile of the
answer time, for names from the zone file and names from the cache.

    /usr/bin/python3 bench/dns_qps.py BUILD/src/qnwin [-n 20000] [-w 32] [-r 3]

Needs root (a namespace with a veth pair), dnsmasq and a release build of
qnwin (-DCMAKE_BUILD_TYPE=Release); a sanitizer build measures the
sanitizer.

The node has its Ethernet port on one end of the veth pair (10.60.0.2) and
its default configuration (a cache of ten records) with DOMAIN.SYS holding
a hundred zone names, more than its cache holds, so their answers come
from the zone file; dnsmasq on the other end (10.60.0.1) holds the same
names as host records and also serves the names the node learns by
forwarding (its cache names). A load client in the namespace keeps a
window of queries outstanding and counts the answers; nothing is asserted.
The zone file is dated a minute back, as a file the sysop wrote earlier
is: one written a moment ago is read again at each lookup for a second or
two, which is not what a running node sees. Each row is measured -r
times, node and dnsmasq alternating which goes first; the table gives the
median of each column and of the ratios, and each server's CPU time per
answer (which a busy machine disturbs less than the rates).
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from dnspeers import DNSMASQ, dnsmasq_args  # noqa: E402
from qnnode import Node, free_ports  # noqa: E402
from tunnet import PY  # noqa: E402
from vethnet import Veth  # noqa: E402

NAMES = 100

# Run inside the namespace: N queries for the names in turn, a window of W
# outstanding, from one socket; prints answers per second, p99 in ms, lost.
LOAD = r"""
import json, random, select, socket, struct, sys, time
server, n, window = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = sys.argv[4:]
def query(i, name):
    q = struct.pack(">HHHHHH", i & 0xFFFF, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    return q + b"\0\0\x01\0\x01"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setblocking(False)
sent_at, times, lost = {}, [], 0
i = 0
start = time.perf_counter()
while i < n or sent_at:
    while i < n and len(sent_at) < window:
        sent_at[i & 0xFFFF] = time.perf_counter()
        s.sendto(query(i, names[i % len(names)]), (server, 53))
        i += 1
    r, _, _ = select.select([s], [], [], 1.0)
    if not r:
        lost += len(sent_at)
        sent_at.clear()
        continue
    while True:
        try:
            data = s.recv(2048)
        except BlockingIOError:
            break
        t0 = sent_at.pop(struct.unpack(">H", data[:2])[0], None)
        if t0 is not None:
            times.append(time.perf_counter() - t0)
elapsed = time.perf_counter() - start
times.sort()
p99 = times[int(len(times) * 0.99) - 1] * 1000 if times else 0
print(json.dumps({"qps": len(times) / elapsed, "p99_ms": p99, "lost": lost}))
"""


# The server process of each address ("ip netns exec" execs it: the pid is its own).
PIDS = {}


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load(v, server, names, n, window):
    pid = PIDS.get(server)
    before = cpu_seconds(pid) if pid else 0
    r = subprocess.run(v.exec_args(PY, "-c", LOAD, server, str(n), str(window), *names),
                       capture_output=True, text=True, timeout=600)
    if r.returncode:
        raise SystemExit(r.stderr)
    out = json.loads(r.stdout)
    # CPU time per answer: what the machine's other load changes least.
    out["cpu_us"] = (cpu_seconds(pid) - before) * 1e6 / n if pid else 0
    return out


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def pairs(v, names, n, window, rounds):
    """The node and dnsmasq asked in turn, rounds times: the medians."""
    ours, theirs = [], []
    for i in range(rounds):
        order = (("10.60.0.2", ours), ("10.60.0.1", theirs))
        for server, into in order if i % 2 == 0 else reversed(order):
            into.append(load(v, server, names, n, window))
    ratios = [o["qps"] / t["qps"] if t["qps"] else 0 for o, t in zip(ours, theirs)]

    def med(rows):
        return {k: median([r[k] for r in rows]) for k in ("qps", "p99_ms", "lost", "cpu_us")}
    return med(ours), med(theirs), median(ratios), ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("-n", type=int, default=20000)
    ap.add_argument("-w", type=int, default=32)
    ap.add_argument("-r", "--rounds", type=int, default=3)
    args = ap.parse_args()
    zone = ["z%d.example.net" % i for i in range(NAMES)]
    # Fewer than the default cache holds (DCACHE 10): every answer comes from it.
    learned = ["c%d.example.org" % i for i in range(8)]
    v = Veth()
    masq = node = None
    try:
        def ns(*cmd):
            subprocess.run(v.exec_args(*cmd), check=True, capture_output=True)
        ns("ip", "addr", "add", "10.60.0.1/24", "dev", "v1")
        # A veth leaves UDP checksums to an offload that never fills them:
        # the node would drop every query as corrupt.
        ns("ethtool", "-K", "v1", "tx", "off")
        records = ["--host-record=%s,44.1.%d.%d" % (nm, i // 250, i % 250 + 1) for i, nm in enumerate(zone + learned)]
        masq = subprocess.Popen(v.exec_args(*dnsmasq_args("10.60.0.1", "--local-ttl=3600", *records)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        telnet, http = free_ports(2)
        cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nTELNETPORT %d\nHTTPPORT %d\n"
               "IPADDRESS 10.60.0.2\nDNS 10.60.0.1\n"
               "INTERFACE 1\n\tTYPE EXTERNAL\n\tPROTOCOL ETHER\n\tCOM v0\n\tETHADDR 02:00:5E:00:00:01\n\tMTU 1500\n"
               "ENDINTERFACE\nPORT 1\n\tID Ethernet\n\tINTERFACENUM 1\n\tIPADDRESS 10.60.0.2\n"
               "\tNETMASK 255.255.255.0\nENDPORT\n" % (telnet, http))
        zone_file = "".join("%s IN A 44.1.%d.%d\n" % (nm + ".", i // 250, i % 250 + 1) for i, nm in enumerate(zone))
        in_ns = v.exec_args(os.path.abspath(args.qnwin))
        node = Node(cfg, files={"DOMAIN.SYS": zone_file}, binary=in_ns[0], args=in_ns[1:])
        # Its records never expire: the date only tells how long the file has been still.
        then = time.time() - 60
        os.utime(node.path("DOMAIN.SYS"), (then, then))
        node.start()
        PIDS["10.60.0.2"], PIDS["10.60.0.1"] = node.proc.pid, masq.pid
        time.sleep(1)
        rows = []
        # A hundred zone names through a cache of ten: each answer comes from DOMAIN.SYS.
        rows.append(("zone file",) + pairs(v, zone, args.n, args.w, args.rounds))
        # The node learns the cache names once, by forwarding, then answers from its cache.
        load(v, "10.60.0.2", learned, len(learned), 1)
        rows.append(("cache",) + pairs(v, learned, args.n, args.w, args.rounds))
        print("median of %d rounds" % args.rounds)
        print("%-10s %12s %12s %7s %10s %10s %9s %9s  %s" % (
            "names", "node q/s", "dnsmasq q/s", "ratio", "node p99", "dm p99", "node cpu", "dm cpu", "ratios"))
        for label, ours, theirs, ratio, ratios in rows:
            print("%-10s %12.0f %12.0f %7.2f %8.2fms %8.2fms %7.1fus %7.1fus  %s" % (
                label, ours["qps"], theirs["qps"], ratio, ours["p99_ms"], theirs["p99_ms"],
                ours["cpu_us"], theirs["cpu_us"], " ".join("%.2f" % r for r in ratios)))
            if ours["lost"] or theirs["lost"]:
                print("  lost (median): node %d, dnsmasq %d" % (ours["lost"], theirs["lost"]))
    finally:
        if node:
            node.kill()
        if masq:
            masq.kill()
            masq.wait()
        v.close()


if __name__ == "__main__":
    if not DNSMASQ:
        raise SystemExit("needs dnsmasq")
    main()
