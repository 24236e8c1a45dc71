"""What a newcomer costs the node while strangers wait at its login prompt:
the node's CPU per accepted connection with 0, 100 and 500 silent telnet
connections from strangers' addresses waiting, and per connection while the
whole pool is full (one of those waiting gives way to it, as when the share
is full). The strangers are public addresses in a network
namespace of this run (a veth to the node's own namespace; a whole /16
answers there, so each connection has an address of its own), since the
node's own ground (loopback, its own addresses) is never held to the login
share. Each newcomer comes from an address not used before, reads the
login prompt (or finds itself refused) and closes. The node's idle CPU
over as long is taken off.

Run as root, with one or more node programs to compare in one run (the
first is the base of the ratios):
  python3 bench/login_share.py build-rel/src/qnwin [/tmp/qnwin-before]
Prints a table; asserts nothing."""

import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

from bench_node import free_port, loopback_config, stop  # noqa: E402 (sets the path)
from qnnode import NetnsPair, join_netns, netns_socket  # noqa: E402

WAITING = (0, 100, 500)
NEWCOMERS = 500
# A share of half the pool holds the 500 waiting; the rest of the pool is
# filled for the last case. The whole pool stays below the 1024 connections
# the host stack's table holds, so that a full pool is the node's.
MAXSESSIONS = 1010
BLOCK = "198.18.0.0/16"


def cpu_seconds(pid):
    """The node's CPU time (its one thread), to the nanosecond."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


class Sources:
    """Addresses of the block, each used once, over many /24s."""

    def __init__(self):
        self.n = 0

    def next(self):
        self.n += 1
        # Twenty addresses a /24 at most: no /24 reaches its part of the share.
        net, host = divmod(self.n, 20)
        return "198.18.%d.%d" % (net, 10 + host)


def connect(dest, port, source, want=b"Callsign: ", timeout=10.0):
    """A connection from source; whether the login prompt came (False: the
    node closed it first). The socket stays open when it came."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((dest, port))
    got = b""
    while want not in got:
        try:
            data = s.recv(4096)
        except (ConnectionResetError, socket.timeout):
            data = b""
        if not data:
            s.close()
            return None
        got += data
    return s


def newcomers(dest, port, sources, count, want_prompt):
    """count connections, each from a new address, closed once answered;
    the wall time taken and how many were answered with a prompt."""
    answered = 0
    t0 = time.monotonic()
    for _ in range(count):
        s = connect(dest, port, sources.next())
        if s:
            answered += 1
            s.close()
        # One at a time, so the node is never busy enough to slow the pace.
    return time.monotonic() - t0, answered


def start_node(qnwin, net, prefix, ports, maxsessions):
    """The node in the namespace's far end, in a fresh folder with the
    loopback configuration, these port lines and MAXSESSIONS: (folder,
    process)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(folder, "QUARNEL.CFG"), "w") as f:
        f.write(loopback_config(ports, more="MAXSESSIONS %d\n" % maxsessions))
    node = subprocess.Popen(NetnsPair.exec_args(net.b, os.path.abspath(qnwin)), cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return folder, node


def measure(qnwin, net):
    tport, eport = free_port(), free_port()
    folder, node = start_node(qnwin, net, "qnbench_share",
                              "TELNETPORT %d\nECHOPORT %d\n" % (tport, eport), MAXSESSIONS)
    dest = NetnsPair.ADDR_B
    sources = Sources()
    held = []
    rows = []
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                s = connect(dest, tport, NetnsPair.ADDR_A)
                if s:
                    s.close()
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise SystemExit("the node does not answer")
            time.sleep(0.1)
        for waiting in WAITING:
            while len(held) < waiting:
                s = connect(dest, tport, sources.next())
                assert s, "a waiting connection was refused"
                held.append(s)
            time.sleep(1)
            idle0 = cpu_seconds(node.pid)
            time.sleep(1)
            idle = cpu_seconds(node.pid) - idle0
            c0 = cpu_seconds(node.pid)
            took, answered = newcomers(dest, tport, sources, NEWCOMERS, True)
            cpu = cpu_seconds(node.pid) - c0 - idle * took
            rows.append(("accepted, %d waiting" % waiting, cpu / NEWCOMERS, answered))
        # The rest of the pool taken by the node's own ground (echo
        # connections from its loopback that have sent a byte): the pool is
        # full, and whoever else comes takes the place of one waiting.
        fill = []
        while len(fill) < MAXSESSIONS - len(held):
            s = netns_socket(net.b)
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", eport))
                s.sendall(b"x")
                if not s.recv(16):
                    raise OSError("closed")
            except OSError as e:
                s.close()
                print("pool full after %d more: %s" % (len(fill), e), file=sys.stderr)
                break
            fill.append(s)
        time.sleep(1)
        idle0 = cpu_seconds(node.pid)
        time.sleep(1)
        idle = cpu_seconds(node.pid) - idle0
        c0 = cpu_seconds(node.pid)
        took, answered = newcomers(dest, tport, sources, NEWCOMERS, False)
        cpu = cpu_seconds(node.pid) - c0 - idle * took
        rows.append(("pool full (%d waiting)" % len(held), cpu / NEWCOMERS, answered))
        for s in fill:
            s.close()
    finally:
        for s in held:
            s.close()
        stop([node])
        subprocess.run(["rm", "-rf", folder])
    return rows


def print_table(title, results):
    """One row for each case, one column for each program: the CPU per
    newcomer and how many got in."""
    print(title)
    print("%-36s" % "" + "".join("%22s" % os.path.basename(p)[-22:] for p, _ in results))
    for i, (what, _, _) in enumerate(results[0][1]):
        line = "%-36s" % what
        for _, rows in results:
            line += "%14.3f ms (%3d)" % (1000 * rows[i][1], rows[i][2])
        print(line)


def programs():
    """The node programs named on the command line (the Release build's by
    default), with as many files open as the system lets this run have."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return sys.argv[1:] or [os.path.join(os.path.dirname(__file__), "..", "build-rel", "src",
                                         "qnwin")]


def measure_each(measure, prefix):
    """measure(program, net) for each program, the node in net.b and this
    run in net.a, where every address of BLOCK answers."""
    net = NetnsPair(prefix)
    try:
        NetnsPair.ip("-n", net.a, "route", "add", "local", BLOCK, "dev", "lo")
        NetnsPair.ip("-n", net.b, "route", "add", BLOCK, "via", NetnsPair.ADDR_A, "dev", "vb")
        join_netns(net.a)
        return [(p, measure(p, net)) for p in programs()]
    finally:
        net.close()


def main():
    results = measure_each(measure, "qb")
    print_table("node CPU per newcomer (%d newcomers each, each from a new public address)"
                % NEWCOMERS, results)
    for p, rows in results:
        empty = rows[0][1]
        print("%s: 500 waiting / none %.2f; pool full / accepted with none %.2f"
              % (p, rows[2][1] / empty if empty > 0 else 0, rows[3][1] / empty if empty > 0 else 0))


if __name__ == "__main__":
    main()
