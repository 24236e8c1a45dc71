#!/usr/bin/python3
"""Echo through the node: a telnet user connected through the node over an
AXUDP link to a gensio echo server, against gensio's own client talking to
the same server.

    /usr/bin/python3 bench/relay_echo.py BUILD/src/qnwin [--lines 80] [--windows 1,32]

Needs gensiot (Debian gensio-bin). Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON). Everything runs on loopback in
temporary directories.

The server is gensiot accepting one AX.25 link over UDP whose output this
benchmark feeds straight back to its input: an echo. The node runs the
example configuration (examples/node) with an AXUDP port (window and
modulo as measured) added. A telnet user CONNECTs to the server through it
and sends the lines at once (N lines of 78 characters, the last one a
mark); the time is from sending to the moment the mark came back. Behind
the mark follows a tail of filler so that no sender holds the last
part-filled frame back for more text (that designed wait is not what is
measured). The reference is gensio's client sending the same text to the
same server over the same relay. A first line through and back before
the measured text makes sure the link is up and idle. Each figure is the median of --repeat
runs; the table gives milliseconds and the ratio reference/node (1.0: as
fast as gensio's client). Nothing is asserted.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

import l2_bulk  # noqa: E402
from l2_bulk import GENSIOT, SINK, SOURCE, Reader, Relay, gensio_ax25, modulo_of  # noqa: E402
from qnnode import LOOPBACK, Node, free_port, free_ports, recv_until  # noqa: E402
from telnet_client import telnet_login  # noqa: E402

MARK = b"#ECHOED#"
TAIL = b"." * 511 + b"\r"


def lines_of(count):
    line = b"".join(bytes([0x30 + (i % 40)]) for i in range(78)) + b"\r"
    return line * (count - 1) + MARK + b"\r"


def echo_server(port, window):
    """gensiot accepting one link, its output fed back to its input."""
    p = subprocess.Popen([GENSIOT, "-a", "%s,udp,%s,%d" % (gensio_ax25(SINK, window), LOOPBACK, port)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def loop():
        try:
            while True:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    return
                p.stdin.write(chunk)
                p.stdin.flush()
        except (OSError, ValueError):
            return
    threading.Thread(target=loop, daemon=True).start()
    return p


def example_config(telnet, http, udp_local, udp_remote, window):
    """The example node with its listeners on free ports and an AXUDP port."""
    with open(os.path.join(HERE, "..", "examples", "node", "QUARNEL.CFG")) as f:
        text = f.read()
    text = re.sub(r"(?m)^HTTPPORT (\d+) \d+$", r"HTTPPORT \g<1> %d" % http, text)
    text = re.sub(r"(?m)^TELNETPORT (\d+) \d+$", r"TELNETPORT \g<1> %d" % telnet, text)
    return text + ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 400\nENDINTERFACE\n"
                   "PORT 2\n\tID AXUDP echo\n\tINTERFACENUM 2\n\tIPLINK %s\n\tUDPLOCAL %d\n"
                   "\tUDPREMOTE %d\n\tMAXFRAME %d\n\tPACLEN 256\n\tFRACK 3000\n\tRESPTIME %d\n"
                   "ENDPORT\n" % (LOOPBACK, udp_local, udp_remote, window, l2_bulk.T2_MS[0]))


def example_files():
    """The example node's files (its folders too), but its configuration."""
    d = os.path.join(HERE, "..", "examples", "node")
    out = {}
    for folder, _, names in os.walk(d):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), d)
            if rel != "QUARNEL.CFG":
                with open(os.path.join(folder, name), "rb") as f:
                    out[rel] = f.read()
    out["USERPASS.SYS"] = "Q1USR secret\n"
    return out


def warm_up(send, reader, timeout):
    """A first line through the link and back: the link is up (gensio's
    client connects when it starts) and every part-filled frame has left
    before the measured text goes."""
    send(b"warm up\r" + TAIL)
    deadline = time.monotonic() + timeout
    while b"warm up" not in reader.data:
        if time.monotonic() > deadline:
            raise RuntimeError("nothing came back through the link")
        time.sleep(0.01)
    time.sleep(1.5)


def run_node(qnwin, window, data, timeout):
    server_port, node_port = free_ports(2, socket.SOCK_DGRAM)
    relay = Relay(server_port, modulo_of(window))
    relay.start()
    telnet, http = free_port(), free_port()
    node = Node(example_config(telnet, http, node_port, relay.port, window), files=example_files(),
                binary=os.path.abspath(qnwin))
    server = echo_server(server_port, window)
    user = None
    try:
        node.start()
        node.wait_listening(telnet)
        user = telnet_login(telnet, "Q1USR", "secret", timeout=10)
        time.sleep(0.3)  # the server listens
        user.sendall(b"c 2 %s\r\n" % SINK.encode())
        recv_until(user, rb"Connected to " + SINK.encode() + rb"[^\n]*\n", timeout=15)
        user.settimeout(None)
        reader = Reader(lambda: user.recv(65536))
        warm_up(lambda b: user.sendall(b.replace(b"\r", b"\r\n")), reader, timeout)
        sent = time.monotonic()
        user.sendall((data + TAIL).replace(b"\r", b"\r\n"))
        return (reader.done - sent) if reader.wait(timeout) else None
    finally:
        if user:
            user.close()
        server.kill()
        server.wait()
        node.kill()
        shutil.rmtree(node.dir, ignore_errors=True)
        relay.stop()


def run_gensio(window, data, timeout):
    server_port, client_port = free_ports(2, socket.SOCK_DGRAM)
    relay = Relay(server_port, modulo_of(window))
    relay.start()
    server = echo_server(server_port, window)
    client = None
    try:
        time.sleep(0.3)
        client = subprocess.Popen(
            [GENSIOT, "%s,udp(laddr=\"ipv4,%s,%d\"),%s,%d"
             % (gensio_ax25(SOURCE, window, SINK), LOOPBACK, client_port, LOOPBACK, relay.port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        reader = Reader(lambda: client.stdout.read1(65536))

        def send(b):
            client.stdin.write(b)
            client.stdin.flush()
        warm_up(send, reader, timeout)
        sent = time.monotonic()
        client.stdin.write(data + TAIL)
        client.stdin.flush()
        return (reader.done - sent) if reader.wait(timeout) else None
    finally:
        for p in (client, server):
            if p:
                p.kill()
                p.wait()
        relay.stop()


def median(times, run):
    got = sorted((run() for _ in range(max(times, 1))), key=lambda t: float("inf") if t is None else t)
    return got[len(got) // 2]


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qnwin")
    ap.add_argument("--lines", type=int, default=80)
    ap.add_argument("--windows", default="1,32")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--t2", type=int, default=100, help="receivers' acknowledgement delay, ms")
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args()
    if not GENSIOT:
        sys.exit("gensiot (Debian gensio-bin) is needed")
    l2_bulk.END = MARK  # the readers stop at the echoed mark
    l2_bulk.T2_MS[0] = args.t2
    data = lines_of(args.lines)
    print("%d lines (%d bytes) echoed over AXUDP on loopback, paclen 256, T2 %d ms"
          % (args.lines, len(data), args.t2))
    print("%-6s %12s %12s %8s" % ("window", "node ms", "gensio ms", "ratio"))
    for w in [int(x) for x in args.windows.split(",")]:
        ref = median(args.repeat, lambda: run_gensio(w, data, args.timeout))
        mine = median(args.repeat, lambda: run_node(args.qnwin, w, data, args.timeout))
        if ref is None or mine is None:
            print("%-6d %12s %12s %8s" % (w, "%.1f" % (mine * 1000) if mine else "-",
                                         "%.1f" % (ref * 1000) if ref else "-", "-"))
            continue
        print("%-6d %12.1f %12.1f %8.2f" % (w, mine * 1000, ref * 1000, ref / mine))
    print("ratio: gensio's time over the node's (1.0: the node's user is served as fast)")


if __name__ == "__main__":
    main()
