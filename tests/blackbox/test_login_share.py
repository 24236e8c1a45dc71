"""Who gives way when the login share is full, seen from honest users beside
an attacker, all from public addresses in a network namespace: slow users
(they answer "Callsign:" after 5-15 s and "Password:" 5 s later) under
churn of silent connections from addresses used once; a co-user at the
victim's own address holding three silent logins and opening again at
once whatever is closed; co-tenants of the victim's /24; idle strangers'
sessions of every kind filling the whole pool. Each case prints the
honest success rate and latency beside the attacker's figures (pytest -s
shows them) and asserts the rate; the log's growth under a flood of
give-ways is bounded too."""

import ipaddress
import os
import random
import socket
import struct
import threading
import time

import pytest

from floods import LOG_LEVEL, USERS, HonestLogins, add_sources, log_bytes, telnet_user
from qnnode import NetnsPair, example_config, free_port, join_netns
from telnet_client import TelnetClient
from test_login_squatters import Squatters
from tunnet import TunNet

BLOCK = ipaddress.ip_network("198.18.0.0/16")
FLOOD_SECONDS = 100


class SlowLogins(HonestLogins):
    """HonestLogins of a person who takes about 20 s: the callsign after 5 to
    15 s at the prompt, the password 5 s after its prompt; one login after
    another, a second apart."""

    def __init__(self, *args, seed=1, **kwargs):
        super().__init__(*args, **kwargs)
        self.rng = random.Random(seed)
        self.lock_rng = threading.Lock()

    def login(self, sock):
        with self.lock_rng:
            think = self.rng.uniform(5, 15)
        c = TelnetClient.__new__(TelnetClient)
        c.sock, c.buf, c.strip_ansi = sock, b"", False
        try:
            c.expect(rb"Callsign: ", timeout=self.timeout)
            time.sleep(think)
            c.line(self.call)
            c.expect(rb"Password[^:]*: ", timeout=self.timeout)
            time.sleep(5)
            c.line(self.password)
            c.expect(rb"Type \? for (the )?list of commands", timeout=self.timeout)
        finally:
            sock.close()

    def run(self):
        while not self.halt.is_set():
            self.one()
            self.halt.wait(1)

    def stop(self):
        self.halt.set()
        self.join(self.timeout * 3)

    def rate(self):
        return sum(r is not None for r in self.results) / max(1, len(self.results))


def public_block(net):
    """Every address of BLOCK answers in the public namespace, and the node
    reaches them through it."""
    NetnsPair.ip("-n", net.ns["pub"], "route", "add", "local", str(BLOCK), "dev", "lo")
    NetnsPair.ip("-n", net.ns["node"], "route", "add", str(BLOCK), "via", net.PUB, "dev", "vpn")


def fresh_sources(count):
    """Addresses of BLOCK each used once, one after another in other /24s."""
    return ["198.18.%d.%d" % (i % 256, 1 + i // 256) for i in range(count)]


def share_node(net, make_node, maxsessions, *services):
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + services}
    node = net.node(make_node, example_config(MAXSESSIONS=maxsessions, NUMCONSOLES=0,
                                              LOG=LOG_LEVEL, **ports), files=USERS)
    node.start()
    node.wait_log(r"started ---")
    return node, ports


def regular_user(net, port, source):
    """The honest user has logged in from its address before: a regular."""
    s = net.connect("pub", port, timeout=30, source=source)
    telnet_user(s, "Q1ABC", "secret1")


def rate_of(users):
    """The share of the users' logins that succeeded, and the text."""
    results = [r for u in users for r in u.results]
    done = sum(r is not None for r in results)
    return done / max(1, len(results)), "%d/%d" % (done, len(results))


def run_beside(attacker, users, seconds=FLOOD_SECONDS, lead=3):
    """The attacker runs, from `lead` seconds before the users log in;
    figures printed."""
    attacker.start()
    time.sleep(lead)
    for u in users:
        u.start()
    try:
        time.sleep(seconds)
    finally:
        for u in users:
            u.halt.set()
        for u in users:
            u.stop()
        attacker.stop()
    print("\n  attacker: %d connections opened, %d closed by the node"
          % (attacker.opened, attacker.closed_by_node))
    for u in users:
        print("  %s %s" % (type(u).__name__, u.summary()))


# (what, MAXSESSIONS, silent connections a second, slow users at the
# honest address). The highest rate is what the node lets in while busy
# (net/accept_rate.h: 100 a second in all).
CHURN = [
    ("20 sessions, 1 a second, two users", 20, 1, 2),
    ("20 sessions, 100 a second, one user", 20, 100, 1),
    ("250 sessions, 20 a second, two users", 250, 20, 2),
]


@pytest.mark.parametrize("what,maxsessions,rate,slow", CHURN, ids=[c[0] for c in CHURN])
def test_churn_from_fresh_addresses_never_reaches_a_slow_regular(node_net, make_node, what,
                                                                 maxsessions, rate, slow):
    # Silent telnet connections, each from an address of its own in a new
    # /24, held until the node closes them. Regular users of 203.0.113.2
    # log in slowly meanwhile, a new login every 4 s, and a fast one each
    # second. A first-ever user (every login from an address never seen)
    # is shown beside them, not asserted: it looks like the attacker.
    net = node_net
    public_block(net)
    honest, stranger = "203.0.113.2", "192.0.2.%d"
    add_sources(net, [honest] + [stranger % n for n in range(10, 60)])
    node, ports = share_node(net, make_node, maxsessions)
    regular_user(net, ports["TELNETPORT"], honest)
    port = ports["TELNETPORT"]
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [port],
                          fresh_sources(rate * (FLOOD_SECONDS + 20)), rate=rate)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, honest, "Q1ABC", "secret1",
                        timeout=40, seed=n) for n in range(slow)]
    users.append(HonestLogins(net.ns["pub"], net.NODE_PUB, port, honest, "Q1ABC", "secret1",
                              every=1))
    first_timer = FirstTimers(net.ns["pub"], net.NODE_PUB, port, stranger, "Q1ABC", "secret1",
                              timeout=40)
    run_beside(squatters, users + [first_timer])
    print("  first-ever logins (not asserted): %.0f %%" % (100 * first_timer.rate()))
    rate, text = rate_of(users[:slow])
    print("  slow logins of the regulars: %s" % text)
    assert rate >= 0.9, text
    assert rate_of(users[slow:])[0] >= 0.9, users[-1].summary()
    assert squatters.opened > rate * FLOOD_SECONDS // 2, squatters.opened
    assert node.stop(timeout=30) == 0


class FirstTimers(SlowLogins):
    """SlowLogins, each from an address never seen before."""

    def __init__(self, ns, dest, port, pattern, *args, **kwargs):
        super().__init__(ns, dest, port, pattern % 10, *args, **kwargs)
        self.pattern, self.next = pattern, 10

    def one(self):
        with self.lock_rng:
            self.source = self.pattern % self.next
            self.next += 1
        super().one()


class Cotenants(Squatters):
    """Squatters that open one connection at a time from the next of a
    few addresses in turn, at `rate` a second among them."""

    def __init__(self, ns, dest, ports, sources, rate, seconds):
        turns = [sources[i % len(sources)] for i in range(int(rate * seconds) + 10)]
        super().__init__(ns, dest, ports, turns, rate=rate)


def test_a_co_user_at_the_victims_address_keeps_nobody_out(node_net, make_node):
    # MAXSESSIONS 20. An attacker at the victim's own (NAT) address holds
    # three silent telnet connections and opens again at once each the node
    # closes. The address's other users log in meanwhile: a slow one after
    # another, fast ones every 2 s. (For their first 20 s the attacker's
    # three keep further logins from the address out: it has held them a
    # while when the users come.)
    net = node_net
    victim = "198.51.100.7"
    add_sources(net, [victim])
    node, ports = share_node(net, make_node, 20)
    port = ports["TELNETPORT"]
    attacker = Squatters(net.ns["pub"], net.NODE_PUB, [port], [victim], each=3)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40),
             HonestLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1", every=2)]
    run_beside(attacker, users, lead=25)
    for u in users:
        assert rate_of([u])[0] >= 0.9, u.summary()
    assert attacker.opened >= 3
    assert node.stop(timeout=30) == 0


def test_co_tenants_of_the_victims_slash24_keep_nobody_out(node_net, make_node):
    # MAXSESSIONS 20 (five logins a /24). Sixteen addresses of the victim's
    # /24 open one silent telnet connection a second among them, each held
    # until the node closes it. A regular user of that /24 logs in slowly.
    net = node_net
    victim = "198.51.100.7"
    tenants = ["198.51.100.%d" % n for n in range(10, 26)]
    add_sources(net, [victim] + tenants)
    node, ports = share_node(net, make_node, 20)
    port = ports["TELNETPORT"]
    regular_user(net, port, victim)
    attacker = Cotenants(net.ns["pub"], net.NODE_PUB, [port], tenants, 1, FLOOD_SECONDS + 10)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40)]
    run_beside(attacker, users)
    assert rate_of(users)[0] >= 0.9, users[0].summary()
    assert attacker.closed_by_node > 10, "the co-tenants never had to give way"
    assert node.stop(timeout=30) == 0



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


@pytest.mark.parametrize("holders", [40, 60])
def test_idle_strangers_give_way_when_the_pool_is_full(node_net, make_node, holders):
    # MAXSESSIONS 40: `holders` addresses each hold one connection of some
    # kind that needs no password (echo, discard, finger after a byte, an
    # MQTT CONNECT without a user, an APRS login with a wrong passcode, a
    # chat "/U", an AGWPE "R" frame) and then say nothing. Once they have
    # been idle a while, honest telnet users log in, one a second.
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
    holding = IdleHolders(net.ns["pub"], net.NODE_PUB, ports, sources[:holders], sources[holders:])
    holding.start()
    time.sleep(IDLE_WAIT)
    held = len(holding.socks)
    # Whatever the node closed meanwhile is taken again by others: the
    # newcomers find the whole pool taken.
    holding.refill.set()
    assert holding.full.wait(120)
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
    print("\n  %d idle holders: %d connected, %d more until the pool was full, %d held after %d "
          "s; %d closed by the node, %d lines of giving way" % (
              holders, holding.opened, holding.filled, held, IDLE_WAIT, holding.closed_by_node,
              gave_way))
    print("  " + users[0].summary())
    assert held >= 30, "the holders did not fill the pool"
    assert gave_way > 0, "the pool was never full"
    results = users[0].results
    assert sum(r is not None for r in results) >= 0.9 * len(results), users[0].summary()
    assert node.stop(timeout=30) == 0



def test_idle_strangers_on_the_own_stack_give_way_too(make_node):
    # The same through the node's own TCP/IP stack (a TUN port, the kernel
    # in a namespace behind it), whose echo port is the default one:
    # MAXSESSIONS 10 taken by echo connections from ten addresses that sent
    # a byte each; an honest telnet login through the own stack once they
    # have been idle a while.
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
        holding = IdleHolders(a.ns, a.node_addr, {"ECHOPORT": 7}, holders[:10], holders[10:],
                              kinds=IDLE_KINDS[:1])
        holding.start()
        time.sleep(IDLE_WAIT)
        holding.refill.set()
        assert holding.full.wait(120)
        user = HonestLogins(a.ns, a.node_addr, net.telnet, honest, "Q1ABC", "secret1", every=1)
        try:
            user.start()
            time.sleep(10)
        finally:
            user.halt.set()
            user.stop()
            holding.stop()
        gave_way = net.node.log_text().count("Gave way: idle")
        print("\n  own stack: %d idle echo holders, %d more until full, %d gave way; %s"
              % (holding.opened, holding.filled, gave_way, user.summary()))
        assert gave_way > 0, "the pool was never full"
        assert holding.opened >= 8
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
