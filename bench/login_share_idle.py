"""What a newcomer costs the node when the whole session pool is held by
idle strangers and one of them must give way to it: MAXSESSIONS 1000,
every record an echo connection from an address of its own that sent one
byte and then nothing for over a minute; newcomers from fresh addresses
come at about 200 a second, each sends a byte to the echo port and stays,
so each pushes one idle session out. Beside it, the CPU per newcomer with
the pool nearly empty, as the base of the ratio.

Run as root, with one or more node programs to compare in one run:
  python3 bench/login_share_idle.py build-rel/src/qnwin [/tmp/qnwin-before]
Prints a table; asserts nothing. Takes about two minutes a program."""

import os
import socket
import subprocess
import sys
import time

from bench_node import free_port, stop  # noqa: E402 (sets the path)
from login_share import Sources, cpu_seconds, measure_each, print_table, start_node  # noqa: E402
from qnnode import NetnsPair  # noqa: E402

MAXSESSIONS = 1000
NEWCOMERS = 400
RATE = 200
IDLE_S = 61


def echo_holder(dest, port, source):
    """An echo connection that sent a byte and was answered; None when the
    node refused it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.bind((source, 0))
        s.connect((dest, port))
        s.sendall(b"x")
        if not s.recv(64):
            raise OSError("closed")
    except OSError:
        s.close()
        return None
    return s


def newcomers(opener, sources, held, count=NEWCOMERS, rate=RATE):
    """count connections opened (opener(source): the socket or None) at
    about rate a second, each from the next source, kept in held; the
    wall time and how many got in."""
    got = 0
    t0 = time.monotonic()
    for i in range(count):
        late = t0 + i / rate - time.monotonic()
        if late > 0:
            time.sleep(late)
        s = opener(sources.next())
        if s:
            got += 1
            held.append(s)
    return time.monotonic() - t0, got


def idle_cpu(pid):
    idle0 = cpu_seconds(pid)
    time.sleep(1)
    return cpu_seconds(pid) - idle0


def measure(qnwin, net):
    eport = free_port()
    folder, node = start_node(qnwin, net, "qnbench_idle", "ECHOPORT %d\n" % eport, MAXSESSIONS)
    dest = NetnsPair.ADDR_B
    sources = Sources()
    held = []
    rows = []
    try:
        deadline = time.monotonic() + 20
        while True:
            s = echo_holder(dest, eport, sources.next())
            if s:
                held.append(s)
                break
            if time.monotonic() > deadline:
                raise SystemExit("the node does not answer")
            time.sleep(0.1)
        time.sleep(1)
        idle = idle_cpu(node.pid)
        c0 = cpu_seconds(node.pid)
        took, got = newcomers(lambda a: echo_holder(dest, eport, a), sources, held)
        rows.append(("newcomer, pool nearly empty", (cpu_seconds(node.pid) - c0 - idle * took)
                     / NEWCOMERS, got))
        for s in held:
            s.close()
        held.clear()
        time.sleep(2)
        while len(held) < MAXSESSIONS:
            s = echo_holder(dest, eport, sources.next())
            if not s:
                break
            held.append(s)
        print("%s: %d idle holders" % (os.path.basename(qnwin), len(held)), file=sys.stderr)
        time.sleep(IDLE_S)
        idle = idle_cpu(node.pid)
        c0 = cpu_seconds(node.pid)
        took, got = newcomers(lambda a: echo_holder(dest, eport, a), sources, held)
        rows.append(("newcomer, %d idle give way" % len(held[:MAXSESSIONS]),
                     (cpu_seconds(node.pid) - c0 - idle * took) / NEWCOMERS, got))
    finally:
        for s in held:
            s.close()
        stop([node])
        subprocess.run(["rm", "-rf", folder])
    return rows


def main():
    results = measure_each(measure, "qi")
    print_table("node CPU per newcomer (%d newcomers at %d a second, each from a new address)"
                % (NEWCOMERS, RATE), results)


if __name__ == "__main__":
    main()
