"""Connection floods from a network namespace, the honest users who try to
get in meanwhile, and a node for them to meet at: shared by the security
tests."""

import os
import random
import re
import select
import socket
import statistics
import struct
import threading
import time

from qnnode import NetnsPair, example_config, example_file, free_port, join_netns
from telnet_client import TelnetClient

VERSION = rb"QnWin multi-protocol router"

FLOOD_SECONDS = 20
# The usual rate of an address (net/accept_rate.h).
ACCEPT_BURST, ACCEPT_PER_S = 400, 100
# Bytes of log a flood may cost in all: the goal is below 1 kB a second;
# this is far above what the budgets allow, and far below a line for each
# connection.
LOG_BOUND = 60000
USERS = {"USERPASS.SYS": "Q1ABC secret1\n"}
# The example's own LOG setting.
LOG_LEVEL = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)


def telnet_user(sock, call, password, timeout=30):
    """Logs in as call on a fresh telnet connection and asks VERSION;
    the socket is closed at the end."""
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = sock, b"", False
    try:
        c.expect(rb"Callsign: ", timeout=timeout)
        c.line(call)
        c.expect(rb"Password[^:]*: ", timeout=timeout)
        c.line(password)
        c.expect(rb"Type \? for (the )?list of commands", timeout=timeout)
        c.line("version")
        c.expect(VERSION, timeout=timeout)
    finally:
        c.sock.close()


def honest_telnet_user(net, where, port, call, password, source=None, timeout=30):
    """Seconds from connecting to the answer of VERSION after logging in."""
    t0 = time.monotonic()
    telnet_user(net.connect(where, port, timeout=timeout, source=source), call, password, timeout)
    return time.monotonic() - t0


class ConnectFlood(threading.Thread):
    """Connections from the network namespace ns to dest:port opened and
    reset at once, as fast as a few threads can (or at about `rate` a
    second in all), until stopped; counts them. With sources, each thread
    binds its connections to those addresses in turn."""

    def __init__(self, ns, dest, port, threads=8, sources=(), rate=None):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.threads = ns, dest, port, threads
        self.sources = list(sources)
        self.gap = threads / rate if rate else 0.0
        self.made = 0
        self.lock = threading.Lock()
        self.halt = threading.Event()

    def one_thread(self, first):
        # The thread joins the namespace once: a socket of its own each
        # time is then as cheap as anywhere.
        join_netns(self.ns)
        turn = first
        due = time.monotonic()
        while not self.halt.is_set():
            if self.gap:
                due += self.gap
                late = due - time.monotonic()
                if late > 0:
                    time.sleep(late)
                else:
                    due -= late  # behind: no catching up in a burst
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.settimeout(2)
                if self.sources:
                    s.bind((self.sources[turn % len(self.sources)], 0))
                    turn += 1
                s.connect((self.dest, self.port))
                s.close()
                with self.lock:
                    self.made += 1
            except OSError:
                pass

    def first(self, i):
        """Where thread i starts in the sources."""
        return i * 17

    def run(self):
        workers = [threading.Thread(target=self.one_thread, args=(self.first(i),), daemon=True)
                   for i in range(self.threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    def stop(self):
        self.halt.set()
        self.join(10)


def add_sources(net, addresses):
    """More addresses for the public side: those of its /24 as they stand,
    others as single addresses that the node reaches through the public
    neighbour (a route for each /24 of them in the node's namespace)."""
    routed = set()
    for a in addresses:
        if a.startswith("198.51.100."):
            NetnsPair.ip("-n", net.ns["pub"], "addr", "add", a + "/24", "dev", "vpc")
            continue
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", a + "/32", "dev", "vpc")
        net24 = a.rsplit(".", 1)[0] + ".0/24"
        if net24 not in routed:
            NetnsPair.ip("-n", net.ns["node"], "route", "add", net24, "via", net.PUB, "dev", "vpn")
            routed.add(net24)


class HonestLogins(threading.Thread):
    """A telnet login from `source` in the network namespace ns to
    dest:port every `every` seconds while running, each in a thread of its
    own so that a slow one does not hold up the next; `results` gets its
    seconds, or None when it failed."""

    def __init__(self, ns, dest, port, source, call, password, every=0.7, timeout=10):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.source = ns, dest, port, source
        self.call, self.password, self.every, self.timeout = call, password, every, timeout
        self.results = []
        self.lock = threading.Lock()
        self.halt = threading.Event()
        self.tries = []

    def next_source(self):
        """The address the next login comes from."""
        return self.source

    def one(self):
        t0 = time.monotonic()
        try:
            join_netns(self.ns)
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(self.timeout)
            s.bind((self.next_source(), 0))
            s.connect((self.dest, self.port))
            self.login(s)
            took = time.monotonic() - t0
        except (OSError, AssertionError):
            took = None
        with self.lock:
            self.results.append(took)

    def login(self, sock):
        """Logs in on the connection and closes it; raises when it fails."""
        telnet_user(sock, self.call, self.password, self.timeout)

    def run(self):
        while not self.halt.wait(self.every):
            t = threading.Thread(target=self.one, daemon=True)
            t.start()
            self.tries.append(t)

    def stop(self):
        self.halt.set()
        self.join(5)
        for t in self.tries:
            t.join(self.timeout + 5)

    def summary(self):
        done = [r for r in self.results if r is not None]
        text = "%s: %d/%d logins" % (self.source, len(done), len(self.results))
        if done:
            text += ", median %.3f s, worst %.3f s" % (statistics.median(done), max(done))
        return text


def log_bytes(node):
    """Bytes of every file in the node's LOG folder."""
    folder = os.path.join(node.dir, "LOG")
    total = 0
    for name in os.listdir(folder) if os.path.isdir(folder) else ():
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def flood_node(net, make_node, *services):
    """The example node with its own LOG setting, the telnet user Q1ABC
    and a free port for TELNETPORT and each service keyword, started; the
    node and its ports by keyword."""
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + services}
    node = net.node(make_node, example_config(LOG=LOG_LEVEL, NUMCONSOLES=0, **ports), files=USERS)
    node.start()
    node.wait_log(r"started ---")
    return node, ports


def flood_with_honest_users(node, flood, users, what, outrun=False):
    """Runs the flood for FLOOD_SECONDS with the honest users' logins
    (HonestLogins) beside it; with outrun, also until it has opened more
    connections than a single address's rate gives in the time. Prints
    the figures and the log's growth; the bytes of log written meanwhile."""
    before = log_bytes(node)
    start = time.monotonic()
    flood.start()
    for u in users:
        u.start()
    try:
        while True:
            time.sleep(0.5)
            took = time.monotonic() - start
            if took < FLOOD_SECONDS:
                continue
            if not outrun or flood.made > ACCEPT_BURST + ACCEPT_PER_S * took:
                break
            assert took < 120, "the flood never outran an address's rate (%d)" % flood.made
    finally:
        for u in users:
            u.halt.set()
        flood.stop()
        for u in users:
            u.stop()
    took = time.monotonic() - start
    written = log_bytes(node) - before
    print("\n%s: %d connections in %.1f s; log %d bytes (%.0f bytes/s)"
          % (what, flood.made, took, written, written / took))
    for u in users:
        print("  " + u.summary())
    return written


def flood_pub(net, node, ports, service, sources, rate, honest, what):
    """A flood from the public side on the service's port, honest logins
    from each honest address on telnet meanwhile; the log's growth is
    bounded, and the honest users get in once it is over."""
    flood = ConnectFlood(net.ns["pub"], net.NODE_PUB, ports[service], sources=sources, rate=rate)
    users = [HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], a, "Q1ABC", "secret1")
             for a in honest]
    written = flood_with_honest_users(node, flood, users, what, outrun=len(sources) == 1)
    assert written < LOG_BOUND, node.log_text()[-3000:]
    for a in honest:
        honest_telnet_user(net, "pub", ports["TELNETPORT"], "Q1ABC", "secret1", source=a)
    return flood


class ConnectBursts(ConnectFlood):
    """Bursts of `burst` connections from `source` in the network namespace
    ns to dest:port, opened at once and reset once all are up, every
    `every` seconds until stopped; counts them."""

    def __init__(self, ns, dest, port, source, burst=20, every=1.5):
        super().__init__(ns, dest, port, threads=1, sources=[source])
        self.burst, self.every = burst, every

    def run(self):
        join_netns(self.ns)
        due = time.monotonic()
        while not self.halt.wait(max(0.0, due - time.monotonic())):
            due += self.every
            socks = []
            for _ in range(self.burst):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.setblocking(False)
                s.bind((self.sources[0], 0))
                s.connect_ex((self.dest, self.port))
                socks.append(s)
            _, up, _ = select.select([], socks, [], 2)
            for s in socks:
                if s in up and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    self.made += 1
                s.close()


def inet_checksum(data):
    """The Internet checksum of data (RFC 1071)."""
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class ForgedSyns(threading.Thread):
    """SYNs with an MSS option from the network namespace ns to dest:port,
    `rate` a second, each from the next of `sources` (addresses nobody in
    ns owns, so that nobody answers the node) and a port and sequence
    number of its own, until stopped; counts them."""

    def __init__(self, ns, dest, port, sources, rate):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.sources, self.rate = ns, dest, port, sources, rate
        self.sent = 0
        self.halt = threading.Event()

    def syn(self, source, sport, seq):
        src, dst = socket.inet_aton(source), socket.inet_aton(self.dest)
        tcp = bytearray(struct.pack("!HHIIBBHHHBBH", sport, self.port, seq, 0, 6 << 4, 0x02,
                                    64240, 0, 0, 2, 4, 1460))
        pseudo = src + dst + struct.pack("!BBH", 0, socket.IPPROTO_TCP, len(tcp))
        tcp[16:18] = struct.pack("!H", inet_checksum(pseudo + bytes(tcp)))
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0, 64, socket.IPPROTO_TCP, 0,
                         src, dst)
        return ip + bytes(tcp)

    def run(self):
        join_netns(self.ns)
        rnd = random.Random(5)
        with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as s:
            due = time.monotonic()
            while not self.halt.wait(max(0.0, due - time.monotonic())):
                due += 1.0 / self.rate
                source = self.sources[self.sent % len(self.sources)]
                s.sendto(self.syn(source, rnd.randrange(1024, 65536), rnd.getrandbits(32)),
                         (self.dest, 0))
                self.sent += 1

    def stop(self):
        self.halt.set()
        self.join(10)
