"""What a newcomer costs the node when its own TCP stack's connection table
is full of strangers' silent connections and one of them must give way:
MAXTCP 250 and 999, the table filled with connections to the echo port
from addresses used once that send nothing; newcomers from fresh
addresses connect and stay silent, each pushing one out. Beside it, the
CPU per newcomer with the table nearly empty. The clients live in a
namespace behind the node's TUN port.

Run as root, with one or more node programs to compare in one run:
  python3 bench/own_stack_table.py build-rel/src/qnwin [/tmp/qnwin-before]
Prints a table; asserts nothing."""

import os
import socket
import time

import bench_node  # noqa: E402,F401 (sets the path)
from login_share import BLOCK, Sources, cpu_seconds, print_table, programs  # noqa: E402
from login_share_idle import idle_cpu, newcomers  # noqa: E402
from qnnode import Node, join_netns  # noqa: E402
from tunnet import TunNet  # noqa: E402

TABLES = (250, 999)
NEWCOMERS = 300
RATE = 100


def silent(dest, port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.bind((source, 0))
        s.connect((dest, port))
    except OSError:
        s.close()
        return None
    return s


def measure(qnwin, maxtcp):
    os.environ["QNWIN"] = os.path.abspath(qnwin)
    net = TunNet(Node, head_cfg="LOG 0\nMAXTCP %d\nMAXSESSIONS 2400\n" % maxtcp,
                 files={"PASSWORD.SYS": "Q1ABC sysop1\n"},
                 iproute="ip route add %s * 1 d\n" % BLOCK)
    held, rows = [], []
    try:
        a = net.hosts[0]
        a.run("ip", "route", "add", "local", BLOCK, "dev", "lo", check=True)
        join_netns(a.ns)
        pid = net.node.proc.pid
        sources = Sources()
        time.sleep(2)
        c0, idle = cpu_seconds(pid), idle_cpu(pid)
        c0 = cpu_seconds(pid)
        took, got = newcomers(lambda s: silent(a.node_addr, 7, s), sources, held,
                              NEWCOMERS, RATE)
        rows.append(("newcomer, table nearly empty", (cpu_seconds(pid) - c0 - idle * took)
                     / NEWCOMERS, got))
        for s in held:
            s.close()
        held.clear()
        time.sleep(5)
        while len(held) < maxtcp:
            s = silent(a.node_addr, 7, sources.next())
            if not s:
                break
            held.append(s)
        time.sleep(3)
        idle = idle_cpu(pid)
        c0 = cpu_seconds(pid)
        took, got = newcomers(lambda s: silent(a.node_addr, 7, s), sources, held,
                              NEWCOMERS, RATE)
        rows.append(("newcomer, MAXTCP %d full" % maxtcp, (cpu_seconds(pid) - c0 - idle * took)
                     / NEWCOMERS, got))
    finally:
        for s in held:
            s.close()
        net.node.kill()
        net.close()
    return rows


def main():
    results = [(p, [r for m in TABLES for r in measure(p, m)]) for p in programs()]
    print_table("node CPU per silent newcomer on the own stack (%d at %d a second)"
                % (NEWCOMERS, RATE), results)


if __name__ == "__main__":
    main()
