#!/usr/bin/python3
"""Bulk transfer over a connected AX.25 link: the node against gensio.

    /usr/bin/python3 bench/l2_bulk.py BUILD/src/qnwin [--bytes N] [--windows 1,4,7,32]
                                      [--trace] [--relay BUILD/bench/bench_l2_relay]

QNWIN_BEFORE in the environment names another qnwin (the build before a
change) measured both ways beside the node, taking turns with the rest.

Needs gensiot (Debian gensio-bin). Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release -DQN_BENCH=ON); a sanitizer build measures the
sanitizer. Everything runs on loopback in temporary directories.

For each window (the sending side's MAXFRAME / writewindow; modulo 8 up to
7, modulo 128 above: gensio's extended=1, the node's link by SABME) and each
direction, N bytes of text cross one link over AXUDP, through a relay:
  node -> gensio  a telnet user on the node CONNECTs to a gensio server and
                  types the text; the node's link sends it, gensio receives;
  gensio -> node  the gensio server sends the text to the node's link, which
                  acknowledges it and hands it to the telnet user;
and, in the same run, the same text between two gensio instances (client
sending to server) over the same relay. The relay between the two stacks
(bench_l2_relay, built with the benchmarks) forwards each datagram in a
few microseconds and logs it; the frames are counted from its log: I
frames of the sender, acknowledgements (RR, RNR, REJ) of the receiver, the
largest number of I frames in flight seen, and the I frames resent. (A
relay in Python took some fifty microseconds a datagram: a window of
frames waited in its queue, and it, not the stacks, decided the rate.) Throughput is timed from the first I frame to the moment
the end mark (the last measured byte) reached its reader.

The table gives bytes per second and I frames per acknowledgement for each
case, and the ratio of the node's figure to the gensio pair's: the median
of --repeat transfers, the gensio pair's and the node's two taking turns,
so that a busy moment of the machine does not fall on one case alone (a
transfer of a few dozen frames takes milliseconds, and the scheduler
decides single ones). Nothing is
asserted: loopback times vary from machine to machine, the ratios are what
to compare. On loopback the acknowledgement delay (T2 of the receiver, the
node's RESPTIME, gensio's t2, both set by --t2) rather than the wire decides
the rate: gensio sends its I frames with P when its window is full and gets
an RR at once, a sender without P waits for the receiver's T2 or its full
receive window. Without negotiation gensio keeps a modulo-8 window of 4 and
a modulo-128 window of 7 whatever writewindow/readwindow say; the "flight"
column shows the window a sender really used. "gensio->node" includes the node passing the text on to
its telnet user.

A transfer that stops before the end mark arrives is marked "(incomplete)";
with --trace the last frames each way of every stopped transfer are printed
(the node is the client in its transfers, gensio the server): who sent last,
what was acknowledged, whether a poll was out, which tells whose stall it
is. gensio 2.6.2 stops on its own, gensio to gensio, at window 4 with
--bytes 1000000 (after some 250 frames) and at window 1 after some 13 KB:
its sender sends three frames without P, the receiver's delayed RR
acknowledges them all, and nothing more comes, its window open and data
left. To the node it stops in the same way, at window 32 as well with
--bytes 1000000 (its frames after the one with P, then the node's RR for
them after its T2, then nothing).
"""

import argparse
import collections
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from qnnode import LOOPBACK, Node, free_port, free_ports, recv_until  # noqa: E402
from telnet_client import telnet_login  # noqa: E402

NODE, SINK, SOURCE, USER = "Q1NOD-1", "Q1SNK", "Q1SRC", "Q1USR"
END = b"#END#"
GENSIOT = shutil.which("gensiot")


def payload(size):
    """Printable lines of text ending with the end mark."""
    line = b"".join(bytes([0x30 + (i % 40)]) for i in range(78)) + b"\r"
    body = (line * (size // len(line) + 1))[:size - len(END) - 1]
    return body + END + b"\r"


# Sent after the measured text: a sender may hold a last part-filled frame
# back a while for more data, and that wait is no part of the link's rate.
TAIL = b"." * 511 + b"\r"


class Relay:
    """UDP between the connecting side (learned from its first datagram) and
    the accepting side at `server`: bench_l2_relay forwards the datagrams
    and logs them, and the frames going each way are counted from its log
    (collect)."""

    def __init__(self, server, modulo=8):
        self.modulo = modulo
        self.server = server
        self.proc = None
        self.port = None
        self.snapshot_at = None
        self.reset()

    def reset(self):
        self.first_i = None
        # Per direction ("up" client to server, "down" back): I frames, S
        # frames, I frames seen before (resent), last N(S)+1 and N(R).
        self.i = {"up": 0, "down": 0}
        self.s = {"up": 0, "down": 0}
        self.resent = {"up": 0, "down": 0}
        self.seen = {"up": set(), "down": set()}
        self.next_ns = {"up": 0, "down": 0}
        self.last_nr = {"up": 0, "down": 0}
        self.in_flight = {"up": 0, "down": 0}
        # The last frames each way, for --trace: (time, way, text).
        self.last = collections.deque(maxlen=16)

    def start(self):
        self.proc = subprocess.Popen([RELAY[0], str(self.server)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def count(self, way, data, when):
        back = "down" if way == "up" else "up"
        if len(data) < 17:
            return
        n = 14  # past the address fields: the last one has bit 0 set
        while n < len(data) and not data[n - 1] & 1 and n < 70:
            n += 7
        ctl = data[n] if n < len(data) - 2 else None
        if ctl is None:
            return
        wide = self.modulo == 128 and ctl & 3 != 3 and n + 1 < len(data) - 2
        mask = 127 if wide else 7
        nr = data[n + 1] >> 1 if wide else ctl >> 5
        pf = (data[n + 1] & 1 if wide else ctl & 0x10) if ctl & 3 != 3 else ctl & 0x10
        cr = "C" if data[6] & 0x80 else "R"
        if ctl & 1 == 0:
            text = "I ns=%d nr=%d" % ((ctl >> 1) & mask, nr)
        elif ctl & 3 == 1:
            text = "%s nr=%d" % ({0: "RR", 4: "RNR", 8: "REJ"}.get(ctl & 0x0c, "S?"), nr)
        else:
            text = "U %02x" % (ctl & 0xef)
        self.last.append((when, way, "%s %s%s" % (cr, text, " P/F" if pf else "")))
        if ctl & 1 == 0:  # I frame: N(S) and N(R)
            if self.first_i is None:
                self.first_i = when
            ns = (ctl >> 1) & mask
            self.i[way] += 1
            # The same N(S) and the same first data bytes: a resent frame.
            body = n + (3 if wide else 2)
            key = (ns, bytes(data[body:body + 8]))
            if key in self.seen[way]:
                self.resent[way] += 1
            self.seen[way].add(key)
            if len(self.seen[way]) > 256:
                self.seen[way].clear()
            self.next_ns[way] = (ns + 1) & mask
            flight = (self.next_ns[way] - self.last_nr[back]) & mask
            self.in_flight[way] = max(self.in_flight[way], flight)
        elif ctl & 3 == 1:  # S frame
            self.s[way] += 1
            self.last_nr[way] = nr & mask

    def snapshot(self):
        """The moment the measured text had arrived: the counts stop there
        (the tail that follows it is not measured)."""
        self.snapshot_at = time.monotonic()

    def collect(self):
        """The relay's log so far, counted afresh."""
        self.reset()
        self.at_end = None
        try:
            self.proc.stdin.write(b"log\n")
            self.proc.stdin.flush()
        except OSError:
            return
        for line in iter(self.proc.stdout.readline, b""):
            if line.strip() == b".":
                break
            when, way, data = line.split()
            when = float(when)
            if self.at_end is None and self.snapshot_at is not None and when > self.snapshot_at:
                self.at_end = {"i": dict(self.i), "s": dict(self.s),
                               "resent": dict(self.resent)}
            self.count("up" if way == b"u" else "down", bytes.fromhex(data.decode()), when)

    def stop(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()


class Reader(threading.Thread):
    """Collects what a process prints or a socket receives; notes when the
    end mark arrived."""

    def __init__(self, read, on_done=None):
        super().__init__(daemon=True)
        self.read = read
        self.on_done = on_done
        self.data = bytearray()
        self.done = None
        self.start()

    def run(self):
        while True:
            try:
                chunk = self.read()
            except OSError:
                return
            if not chunk:
                return
            # Only the new bytes (and the end of the old ones, where a mark
            # cut in two begins) are searched: searching all received text
            # after every chunk slows this thread, and with it the
            # transfer it measures, the more the longer the text.
            start = max(0, len(self.data) - len(END) + 1)
            self.data += chunk
            if self.done is None and self.data.find(END, start) >= 0:
                self.done = time.monotonic()
                if self.on_done:
                    self.on_done()

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.done is None and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.done is not None


# The receiver's acknowledgement delay (gensio's t2, the node's RESPTIME),
# the same for both stacks; set by --t2.
T2_MS = [100]


def modulo_of(window):
    return 128 if window > 7 else 8


def gensio_ax25(mycall, window, peer=None):
    wide = modulo_of(window) == 128
    opts = "laddr=%s,crc=yes,extended=%d,writewindow=%d,readwindow=%d,t2=%d" % (
        mycall, 1 if wide else 0, window, max(window, 7), T2_MS[0])
    if peer:
        opts += ',addr="0,%s,%s"' % (peer, mycall)
    return "ax25(%s)" % opts


def gensio_server(port, window):
    """gensiot accepting one link; its standard input and output are pipes
    (it polls both, and epoll takes no regular file)."""
    return subprocess.Popen([GENSIOT, "-a", "%s,udp,%s,%d" % (gensio_ax25(SINK, window), LOOPBACK, port)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def feed(proc, data):
    """Writes data to the process's standard input from a thread (the pipe
    holds less than a transfer)."""
    def write():
        try:
            proc.stdin.write(data)
            proc.stdin.flush()
        except OSError:
            pass
    threading.Thread(target=write, daemon=True).start()


def node_config(telnet, local, remote, window):
    return ("NODECALL %s\nNODEALIAS QNBNCH\nLOCATOR IO91WM\nLOG 0\nNUMCONSOLES 0\n"
            "HTTPPORT %d %d\nTELNETPORT %d %d\n"
            "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 400\nENDINTERFACE\n"
            "PORT 1\n\tID AXUDP bench\n\tINTERFACENUM 1\n\tIPLINK %s\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n"
            "\tMAXFRAME %d\n\tPACLEN 256\n\tFRACK 3000\n\tRESPTIME %d\nENDPORT\n"
            % (NODE, free_port(), free_port(), free_port(), telnet, LOOPBACK, local, remote, window, T2_MS[0]))


# Set by --trace: the frames at the end of each stopped transfer are printed.
TRACE = [False]
# The relay program (--relay): bench_l2_relay of the build.
RELAY = [None]


def result(relay, sender, nbytes, done):
    recv = "down" if sender == "up" else "up"
    relay.collect()
    if done is None and TRACE[0]:
        names = {"up": "client", "down": "server"}
        print("stopped: %d I frames %s; the last frames (ms before the end of the wait):"
              % (relay.i[sender], "client to server" if sender == "up" else "server to client"))
        end = time.monotonic()
        for t, way, text in relay.last:
            print("  %9.1f  %s sent  %s" % ((t - end) * 1000, names[way], text))
    secs = max(done - relay.first_i, 1e-6) if done and relay.first_i else None
    c = getattr(relay, "at_end", None) or {"i": relay.i, "s": relay.s, "resent": relay.resent}
    i, acks = c["i"][sender], c["s"][recv]
    return {"bps": nbytes / secs if secs else 0.0, "fpa": i / acks if acks else float(i),
            "iframes": i, "acks": acks, "resent": c["resent"][sender],
            "flight": relay.in_flight[sender], "ok": done is not None}


def run_node(qnwin, window, data, node_sends, timeout):
    """The node's link and a gensio server; returns the measures."""
    server_port, node_port = free_ports(2, socket.SOCK_DGRAM)
    relay = Relay(server_port, modulo_of(window))
    relay.start()
    telnet = free_port()
    node = Node(node_config(telnet, node_port, relay.port, window),
                files={"USERPASS.SYS": "%s secret\n" % USER}, binary=os.path.abspath(qnwin))
    server = gensio_server(server_port, window)
    user = None
    try:
        node.start()
        node.wait_listening(telnet)
        user = telnet_login(telnet, USER, "secret", until=rb"commands\r\n", timeout=10)
        time.sleep(0.3)  # the accepter is listening
        sink = Reader(lambda: server.stdout.read1(65536), relay.snapshot) if node_sends else None
        user.sendall(b"c 1 %s\r\n" % SINK.encode())
        recv_until(user, rb"Connected to " + SINK.encode(), timeout=15)
        if node_sends:
            user.sendall((data + TAIL).replace(b"\r", b"\r\n"))
        else:
            user.settimeout(None)
            sink = Reader(lambda: user.recv(65536), relay.snapshot)
            feed(server, data + TAIL)
        done = sink.done if sink.wait(timeout) else None
        return result(relay, "up" if node_sends else "down", len(data), done)
    finally:
        if user:
            user.close()
        server.kill()
        server.wait()
        node.kill()
        shutil.rmtree(node.dir, ignore_errors=True)
        relay.stop()


def run_gensio(window, data, timeout):
    """A gensio client sending to a gensio server over the same relay."""
    server_port, client_port = free_ports(2, socket.SOCK_DGRAM)
    relay = Relay(server_port, modulo_of(window))
    relay.start()
    server = gensio_server(server_port, window)
    client = None
    try:
        sink = Reader(lambda: server.stdout.read1(65536), relay.snapshot)
        time.sleep(0.3)
        client = subprocess.Popen(
            [GENSIOT, "%s,udp(laddr=\"ipv4,%s,%d\"),%s,%d"
             % (gensio_ax25(SOURCE, window, SINK), LOOPBACK, client_port, LOOPBACK, relay.port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        Reader(lambda: client.stdout.read1(65536))  # gensiot polls its stdout: a pipe
        feed(client, data + TAIL)
        done = sink.done if sink.wait(timeout) else None
        return result(relay, "up", len(data), done)
    finally:
        for p in (client, server):
            if p:
                p.kill()
                p.wait()
        relay.stop()


def median_of(runs):
    """The run with the median throughput of several (loopback timing is
    noisy); an incomplete run counts as the slowest."""
    runs = sorted(runs, key=lambda r: r["bps"])
    return runs[len(runs) // 2]


def alternated(times, cases):
    """Each case run `times` times, the cases taking turns (and turns at going
    first), so that a quiet or a busy moment of the machine falls on all of
    them alike: the median run of each case."""
    runs = [[] for _ in cases]
    for k in range(max(times, 1)):
        for j in range(len(cases)):
            c = (j + k) % len(cases)
            runs[c].append(cases[c]())
    return [median_of(r) for r in runs]


def row(label, window, r, ref):
    ratio_bps = r["bps"] / ref["bps"] if ref["bps"] else 0.0
    ratio_fpa = r["fpa"] / ref["fpa"] if ref["fpa"] else 0.0
    flag = "" if r["ok"] else "  (incomplete)"
    print("%-15s %3d %10.0f %8.2f %6d %6d %6d %6d %8.3f %8.2f%s"
          % (label, window, r["bps"], r["fpa"], r["iframes"], r["acks"], r["resent"], r["flight"],
             ratio_bps, ratio_fpa, flag))


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qnwin")
    # gensio 2.6.2 with writewindow=1 stops sending after some 13 KB (every
    # frame acknowledged, nothing more taken from its input): stay below.
    ap.add_argument("--bytes", type=int, default=12288)
    ap.add_argument("--windows", default="1,4,7,32")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--t2", type=int, default=100, help="receivers' acknowledgement delay, ms")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--trace", action="store_true", help="print the last frames of a stopped transfer")
    ap.add_argument("--relay", help="bench_l2_relay (default: the one beside the build's qnwin)")
    args = ap.parse_args()
    TRACE[0] = args.trace
    RELAY[0] = args.relay or os.path.join(os.path.dirname(os.path.abspath(args.qnwin)), "..", "bench",
                                          "bench_l2_relay")
    if not os.access(RELAY[0], os.X_OK):
        sys.exit("%s is missing: build the target bench_l2_relay, or name it with --relay" % RELAY[0])
    before = os.environ.get("QNWIN_BEFORE")
    if not GENSIOT:
        sys.exit("gensiot (Debian gensio-bin) is needed")
    T2_MS[0] = args.t2
    data = payload(args.bytes)
    print("%d bytes per transfer, AXUDP over loopback, modulo 8 (windows above 7: modulo 128),"
          " paclen 256, receiver T2 %d ms" % (len(data), args.t2))
    print("%-15s %3s %10s %8s %6s %6s %6s %6s %8s %8s"
          % ("sender", "win", "bytes/s", "I/ack", "I", "acks", "resent", "flight", "bps/ref", "fpa/ref"))
    for w in [int(x) for x in args.windows.split(",")]:
        cases = [lambda: run_gensio(w, data, args.timeout),
                 lambda: run_node(args.qnwin, w, data, True, args.timeout),
                 lambda: run_node(args.qnwin, w, data, False, args.timeout)]
        if before:
            cases += [lambda: run_node(before, w, data, True, args.timeout),
                      lambda: run_node(before, w, data, False, args.timeout)]
        runs = alternated(args.repeat, cases)
        ref = runs[0]
        row("gensio->gensio", w, ref, ref)
        row("node->gensio", w, runs[1], ref)
        row("gensio->node", w, runs[2], ref)
        if before:
            row("before->gensio", w, runs[3], ref)
            row("gensio->before", w, runs[4], ref)
    print("bytes/s and I/ack: median of %d runs, the cases taking turns; resent: I frames"
          " sent again;" % args.repeat)
    print("flight: most I frames unacknowledged seen; bps/ref, fpa/ref: the row's figure over"
          " gensio->gensio at that window")


if __name__ == "__main__":
    main()
