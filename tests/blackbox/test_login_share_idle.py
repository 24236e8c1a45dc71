"""Idle strangers' sessions of every kind that needs no password hold at
most the anonymous half of the pool, and the one-shot ones (echo, discard,
finger) give way to newcomers once idle, on the host's stack and the
node's own; and the log's growth under a flood of give-ways is
bounded."""

import os
import socket
import struct
import threading
import time

import pytest

from floods import LOG_LEVEL, USERS, HonestLogins, add_sources, log_bytes
from login_share_clients import Holders, fresh_sources, public_block, rate_of, share_node
from qnnode import example_config, free_port, join_netns
from test_login_squatters import Squatters
from tunnet import TunNet


def mqtt_connect():
    """An MQTT 3.1.1 CONNECT without a user, keep-alive 0."""
    body = (struct.pack("!H", 4) + b"MQTT" + bytes([4, 0x02]) + struct.pack("!H", 0) +
            struct.pack("!H", 4) + b"idle")
    return bytes([0x10, len(body)]) + body


def agw_frame(kind):
    """An AGWPE frame header without data."""
    return struct.pack("<B3xB1xB1x10s10sII", 0, ord(kind), 0, b"", b"", 0, 0)


# What an idle stranger sends once on each kind of connection, and the
# node's port keyword for it.
IDLE_KINDS = [
    ("ECHOPORT", b"x"),
    ("DISCARDPORT", b"x"),
    ("FINGERPORT", b"x"),
    ("MQTTPORT", mqtt_connect()),
    ("APRSPORT", b"user Q1IDL pass 123 vers idle 1\r\n"),
    ("CHATPORT", b"/U Q1IDL Ida\r\n"),
    ("AGWPORT", agw_frame("R")),
]


class IdleHolders(threading.Thread):
    """From each source, one connection to a kind's port (in turn) that
    sends its bytes once and then nothing, held until the node closes it;
    counts those the node closed. Then more from the spare sources until
    the node refuses one: the whole pool is taken. Once asked (refill), as
    many more as the node has closed since, so that it is taken again
    when the newcomers come."""

    def __init__(self, ns, dest, ports, sources, spare, kinds=IDLE_KINDS):
        super().__init__(daemon=True)
        self.ns, self.dest, self.ports, self.sources = ns, dest, ports, sources
        self.spare, self.kinds = list(spare), kinds
        self.socks, self.opened, self.closed_by_node, self.filled = [], 0, 0, 0
        self.halt, self.refill, self.full = threading.Event(), threading.Event(), threading.Event()

    def open(self, source, keyword, data):
        """The connection, or None when it failed or the node closed it."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.bind((source, 0))
            s.connect((self.dest, self.ports[keyword]))
            s.sendall(data)
            s.settimeout(0.3)  # a refused one is closed at once
            try:
                if s.recv(4096) == b"":
                    raise OSError("closed")
            except socket.timeout:
                pass
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        return s

    def run(self):
        join_netns(self.ns)
        for n, source in enumerate(self.sources):
            keyword, data = self.kinds[n % len(self.kinds)]
            s = self.open(source, keyword, data)
            if s:
                self.socks.append(s)
                self.opened += 1
        self.fill(len(self.spare))
        closed_when_full = None
        while not self.halt.wait(0.5):
            self.reap()
            if closed_when_full is None:
                closed_when_full = self.closed_by_node
            if self.refill.is_set() and not self.full.is_set():
                self.fill(self.closed_by_node - closed_when_full)
                self.full.set()
        for s in self.socks:
            s.close()

    def fill(self, most):
        """Up to `most` more, until the node refuses one."""
        for _ in range(most):
            if not self.spare:
                return
            s = self.open(self.spare.pop(0), *self.kinds[0])
            if not s:
                return
            self.socks.append(s)
            self.filled += 1

    def reap(self):
        for s in list(self.socks):
            try:
                if s.recv(4096) == b"":
                    raise OSError
            except BlockingIOError:
                pass
            except OSError:
                self.socks.remove(s)
                s.close()
                self.closed_by_node += 1

    def stop(self):
        self.halt.set()
        self.join(10)


# Long enough that every holder has been idle past the node's least idle
# time for a stranger's session that gives way.
IDLE_WAIT = 70


def newcomers_after_idle(ns, dest, port, sources):
    """Echo connections from sources that each send a byte, come once the
    holders have been idle a while: how many the node kept."""
    coming = Holders(ns, dest, port, sources, b"x", reopen=3600)
    coming.start()
    time.sleep(5)
    coming.stop()
    return coming.opened - coming.closed_by_node


@pytest.mark.parametrize("holders", [40, 60])
def test_idle_strangers_give_way_when_the_pool_is_full(node_net, make_node, holders):
    # MAXSESSIONS 40: `holders` addresses each hold one connection of some
    # kind that needs no password (echo, discard, finger after a byte, an
    # MQTT CONNECT without a user, an APRS login with a wrong passcode, a
    # chat "/U", an AGWPE "R" frame) and then say nothing: they hold at most
    # the anonymous half of the pool. Once they have been idle a while, echo
    # newcomers from other addresses come: the idle one-shot holders (echo,
    # discard, finger) give way to them. Honest telnet users log in
    # meanwhile, one a second.
    net = node_net
    public_block(net)
    honest = "203.0.113.2"
    add_sources(net, [honest])
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + tuple(k for k, _ in IDLE_KINDS)}
    config = dict(ports, MQTTPORT="%d %d" % (free_port(), ports["MQTTPORT"]))
    node = net.node(make_node, example_config(MAXSESSIONS=40, NUMCONSOLES=0, LOG=LOG_LEVEL,
                                              **config), files=USERS)
    node.start()
    node.wait_log(r"started ---")
    sources = fresh_sources(holders + 40)
    holding = IdleHolders(net.ns["pub"], net.NODE_PUB, ports, sources[:holders], [])
    holding.start()
    time.sleep(IDLE_WAIT)
    held = len(holding.socks)
    kept = newcomers_after_idle(net.ns["pub"], net.NODE_PUB, ports["ECHOPORT"], sources[holders:])
    users = [HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], honest, "Q1ABC",
                          "secret1", every=1)]
    try:
        for u in users:
            u.start()
        time.sleep(20)
    finally:
        for u in users:
            u.halt.set()
        for u in users:
            u.stop()
        holding.stop()
    gave_way = node.log_text().count("Gave way: idle")
    print("\n  %d idle holders: %d connected, %d held after %d s; %d closed by the node; %d echo "
          "newcomers kept, %d lines of giving way" % (
              holders, holding.opened, held, IDLE_WAIT, holding.closed_by_node, kept, gave_way))
    print("  " + users[0].summary())
    assert held <= 20, "the anonymous holders took more than half the pool"
    assert gave_way > 0 and kept >= gave_way, "no idle holder gave way"
    results = users[0].results
    assert sum(r is not None for r in results) >= 0.9 * len(results), users[0].summary()
    assert node.stop(timeout=30) == 0


def test_idle_strangers_on_the_own_stack_give_way_too(make_node):
    # The same through the node's own TCP/IP stack (a TUN port, the kernel
    # in a namespace behind it), whose echo port is the default one:
    # MAXSESSIONS 10, echo connections from ten addresses that sent a byte
    # each hold the anonymous half; once they have been idle a while, echo
    # newcomers from ten more take their places, and an honest telnet user
    # logs in through the own stack.
    if os.geteuid() != 0:
        pytest.skip("TUN devices and namespaces need root")
    holders = ["198.51.100.%d" % n for n in range(10, 30)]
    honest = "198.51.100.200"
    net = TunNet(make_node, head_cfg="LOG %s\nMAXSESSIONS 10\n" % LOG_LEVEL,
                 files=dict(USERS, **{"PASSWORD.SYS": "Q1ABC sysop1\n"}),
                 iproute="ip route add 198.51.100.0/24 * 1 d\n")
    try:
        a = net.hosts[0]
        for address in holders + [honest]:
            a.run("ip", "addr", "add", address + "/32", "dev", a.dev, check=True)
        holding = IdleHolders(a.ns, a.node_addr, {"ECHOPORT": 7}, holders[:10], [],
                              kinds=IDLE_KINDS[:1])
        holding.start()
        time.sleep(IDLE_WAIT)
        held = len(holding.socks)
        kept = newcomers_after_idle(a.ns, a.node_addr, 7, holders[10:])
        user = HonestLogins(a.ns, a.node_addr, net.telnet, honest, "Q1ABC", "secret1", every=1)
        try:
            user.start()
            time.sleep(10)
        finally:
            user.halt.set()
            user.stop()
            holding.stop()
        gave_way = net.node.log_text().count("Gave way: idle")
        print("\n  own stack: %d idle echo holders, %d held, %d newcomers kept, %d gave way; %s"
              % (holding.opened, held, kept, gave_way, user.summary()))
        assert held <= 5, "the anonymous holders took more than half the pool"
        assert gave_way > 0 and kept >= gave_way, "no idle holder gave way"
        assert rate_of([user])[0] >= 0.9, user.summary()
        assert net.node.stop(timeout=30) == 0
    finally:
        net.close()


def test_a_rotating_flood_of_give_ways_writes_little_log(node_net, make_node):
    # MAXSESSIONS 40: silent telnet connections from 200 new addresses a
    # second for 20 s, each held until the node closes it: nearly every one
    # gives way to the next. The log grows as other floods make it grow,
    # not by a line for each.
    net = node_net
    public_block(net)
    node, ports = share_node(net, make_node, 40)
    before = log_bytes(node)
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [ports["TELNETPORT"]],
                          fresh_sources(200 * 20), rate=200)
    start = time.monotonic()
    squatters.start()
    time.sleep(20)
    squatters.stop()
    took = time.monotonic() - start
    time.sleep(2)
    written = log_bytes(node) - before
    lines = node.log_text().count("Gave way")
    print("\n  %d connections, %d closed by the node in %.0f s: %d lines of giving way, log %d "
          "bytes (%.0f bytes/s)" % (squatters.opened, squatters.closed_by_node, took, lines,
                                    written, written / took))
    assert squatters.closed_by_node > 1000, squatters.closed_by_node
    assert lines < 150, lines
    assert written / took < 1000, written
    assert node.stop(timeout=30) == 0
