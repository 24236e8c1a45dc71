#!/usr/bin/python3
"""The node's own TCP against the Linux kernel's, in one run: bulk data
each way and connection setups per second, the node in namespace A's TUN
link against a kernel in namespace B reached through a bare TUN-to-TUN
relay (the same MTU, the same clients, the same measure).

    /usr/bin/python3 bench/tcp_bulk.py BUILD/src/qnwin BUILD/bench/bench_tun_relay [-m 8]

Needs root (namespaces, TUN). Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a sanitizer build measures the
sanitizer.

Namespace A (10.44.0.1) is the client's side in both runs. The far end is
first the kernel of namespace B (10.45.0.1) behind the relay, with a
discard, an echo and a sink server of this script, then the node (its
default configuration, one TUN port) with its discard and echo services.
Measured, each with -m megabytes of text lines:
  into discard   A sends and closes; the time until the far end's close;
  through echo   A sends and reads the echo back; until the last byte;
  far end sends  a sink in A counts what arrives, first to last byte: the
                 kernel of B writing to it, or the node's shell relaying
                 a loopback telnet user's text to it with TELNET;
  setups/s       connect, read the greeting, close, one after another.
The table gives each figure for both and the ratio node/kernel (1.0: as
fast as the kernel; for the setups the same). Nothing is asserted.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from ip_forward import drop_ns, relay_hosts, setup_ns  # noqa: E402
from qnnode import Node, free_ports  # noqa: E402
from tunnet import FILES, PY, Sysop, unique_dev  # noqa: E402

# The kernel's far end in namespace B: discard on 9 and echo on 7, each
# greeting like the node's services so the clients treat both alike.
SERVERS = r"""
import socket, sys, threading
host = sys.argv[1]
def serve(port, echo):
    # The clients make one connection at a time: each is served here, with
    # no thread of its own to wait for.
    l = socket.create_server((host, port), backlog=64)
    while True:
        c, _ = l.accept()
        c.sendall(b"finish\r\n\r\n")
        while True:
            b = c.recv(65536)
            if not b:
                break
            if echo:
                c.sendall(b)
        c.close()
for port, echo in ((9, False), (7, True)):
    threading.Thread(target=serve, args=(port, echo), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
"""

# Run in namespace A: one measurement, printed as a number.
#   discard HOST N / echo HOST N: seconds; setups HOST SECONDS: per second.
CLIENT = r"""
import random, socket, sys, threading, time
sys.path.insert(0, sys.argv[1])
from qnnode import recv_until
mode, host = sys.argv[2], sys.argv[3]
def connect(port):
    s = socket.create_connection((host, port), timeout=60)
    recv_until(s, rb"finish\r\n\r\n", 20)
    s.settimeout(120)
    return s
if mode == "setups":
    seconds = float(sys.argv[4])
    n = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        connect(9).close()
        n += 1
    print(n / (time.monotonic() - start))
    sys.exit(0)
data = open(sys.argv[4], "rb").read()
s = connect(9 if mode == "discard" else 7)
start = time.monotonic()
def send():
    view = memoryview(data)
    while view:
        view = view[s.send(view[:65536]):]
    s.shutdown(socket.SHUT_WR)
t = threading.Thread(target=send)
t.start()
got = 0
while True:
    b = s.recv(65536)
    if not b:
        break
    got += len(b)
t.join()
if mode == "echo" and got != len(data):
    sys.exit("echo gave %d of %d" % (got, len(data)))
print(time.monotonic() - start)
"""

# Run in namespace A: takes one connection on HOST PORT and prints the
# bytes received and the seconds from the first to the last of them.
SINK = r"""
import socket, sys, time
l = socket.create_server((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
c, _ = l.accept()
c.settimeout(120)
got, first, last = 0, None, None
while True:
    b = c.recv(65536)
    if not b:
        break
    now = time.monotonic()
    first = first or now
    last = now
    got += len(b)
print(got, last - first)
"""

# Run in namespace B: sends the file to HOST PORT.
SEND = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=60)
s.sendall(open(sys.argv[3], "rb").read())
s.close()
"""


def text_file(megabytes):
    """Text lines (no telnet command bytes) of the given size."""
    rnd = random.Random(7)
    letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,"
    lines, size = [], 0
    while size < megabytes << 20:
        line = bytes(rnd.choice(letters) for _ in range(70)) + b"\r\n"
        lines.append(line)
        size += len(line)
    f = tempfile.NamedTemporaryFile(prefix="qnbench", delete=False)
    f.write(b"".join(lines))
    f.close()
    return f.name


def client(a, *args):
    r = a.run(PY, "-c", CLIENT, os.path.join(HERE, "..", "tests", "blackbox"), *map(str, args),
              timeout=600)
    if r.returncode != 0:
        raise SystemExit("client %s: %s" % (args[0], r.stdout + r.stderr))
    return float(r.stdout)


def start_sink(a, port=5001):
    sink = subprocess.Popen(a.args(PY, "-c", SINK, a.addr, str(port)), stdout=subprocess.PIPE,
                            text=True)
    if sink.stdout.readline().strip() != "ready":
        raise SystemExit("the sink did not start")
    return sink


def sink_result(sink):
    out = sink.communicate(timeout=600)[0].split()
    return int(out[0]) / float(out[1])


def measure(a, target, path, size, seconds, far_sends):
    rates = {
        "discard": size / client(a, "discard", target, path),
        "echo": size / client(a, "echo", target, path),
        "setups": client(a, "setups", target, seconds),
    }
    sink = start_sink(a)
    try:
        far_sends()
        rates["sends"] = sink_result(sink)
    finally:
        sink.kill()
        sink.wait(10)
    return rates


def with_kernel(relay, path, size, seconds):
    with relay_hosts(relay) as ((a, b), _relay_pid):
        servers = subprocess.Popen(b.args(PY, "-c", SERVERS, b.addr), stdout=subprocess.PIPE,
                                   text=True)
        try:
            if servers.stdout.readline().strip() != "ready":
                raise SystemExit("the kernel's servers did not start")
            return measure(a, b.addr, path, size, seconds,
                           lambda: b.run(PY, "-c", SEND, a.addr, "5001", path, timeout=600, check=True))
        finally:
            servers.kill()
            servers.wait(10)


def with_node(qnwin, path, size, seconds):
    dev = unique_dev("na")
    telnet, http = free_ports(2)
    cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nIPADDRESS 10.44.0.2\n"
           "TELNETPORT %d\nHTTPPORT %d\n"
           "INTERFACE 1\n\tTYPE TUN\n\tPROTOCOL IP\n\tCOM %s\n\tMTU 1500\nENDINTERFACE\n"
           "PORT 1\n\tID Tun0\n\tINTERFACENUM 1\n\tIPADDRESS 10.44.0.2\n"
           "\tNETMASK 255.255.255.0\nENDPORT\n" % (telnet, http, dev))
    # Namespace A's address is trusted: a stranger's address is held to a
    # burst of connections and then a pace far below what the setups try,
    # and the figure is of the stack, not of that limit.
    files = dict(FILES, **{"IPROUTE.SYS": "ip route add 10.44.0.0/24 * 1 d\n",
                           "ACCESS.SYS": FILES["ACCESS.SYS"] + "10.44.0.1/32 8\n"})
    node = Node(cfg, files=files, binary=os.path.abspath(qnwin))
    hosts = []
    try:
        node.start()
        hosts = setup_ns([dev])
        (a,) = hosts

        def node_sends():
            # The shell's TELNET relays what a loopback user types to the sink.
            sysop = Sysop(telnet)
            try:
                sysop.sock.sendall(b"telnet %s 5001\r\n" % a.addr.encode())
                sysop.expect(rb"Connected to [^\r]*\r", 20)
                with open(path, "rb") as f:
                    sysop.sock.sendall(f.read())
                # The node ends the relay once its user has gone and the
                # relayed text is out.
            finally:
                sysop.close()

        return measure(a, a.node_addr, path, size, seconds, node_sends)
    finally:
        node.kill()
        drop_ns(hosts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("relay")
    ap.add_argument("-m", type=int, default=8, help="megabytes each bulk transfer moves")
    ap.add_argument("-t", type=float, default=5, help="seconds of connection setups")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("needs root")
    path = text_file(args.m)
    try:
        size = os.path.getsize(path)
        kernel = with_kernel(os.path.abspath(args.relay), path, size, args.t)
        node = with_node(args.qnwin, path, size, args.t)
    finally:
        os.unlink(path)
    print("TCP between namespace A and the node, against the kernel behind a TUN relay (%d MB)" % args.m)
    print("%-26s %12s %12s %8s" % ("", "node", "kernel", "ratio"))
    for key, label in (("discard", "into discard (MB/s)"), ("echo", "through echo (MB/s)"),
                       ("sends", "far end sends (MB/s)")):
        print("%-26s %12.2f %12.2f %8.2f" % (label, node[key] / 1e6, kernel[key] / 1e6,
                                             node[key] / kernel[key]))
    print("%-26s %12.0f %12.0f %8.2f" % ("connection setups/s", node["setups"], kernel["setups"],
                                         node["setups"] / kernel["setups"]))


if __name__ == "__main__":
    main()
