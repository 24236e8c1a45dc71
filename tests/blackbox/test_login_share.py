"""Who gives way when the login share is full, seen from honest users beside
an attacker, all from public addresses in a network namespace: slow users
(they answer "Callsign:" after 5-15 s and "Password:" 5 s later) under
churn of silent connections from addresses used once; a co-user at the
victim's own address holding three silent logins and opening again at
once whatever is closed; co-tenants of the victim's /24. Each case prints
the honest success rate and latency beside the attacker's figures (pytest
-s shows them) and asserts the rate."""

import ipaddress
import random
import threading
import time

import pytest

from floods import LOG_LEVEL, USERS, HonestLogins, add_sources, telnet_user
from qnnode import NetnsPair, example_config, free_port
from telnet_client import TelnetClient
from test_login_squatters import Squatters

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


def run_beside(attacker, users, seconds=FLOOD_SECONDS):
    """The attacker runs; the users log in meanwhile; figures printed."""
    attacker.start()
    time.sleep(3)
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
    # closes. The address's other users log in meanwhile: slow ones every
    # 4 s, fast ones every 2 s.
    net = node_net
    victim = "198.51.100.7"
    add_sources(net, [victim])
    node, ports = share_node(net, make_node, 20)
    port = ports["TELNETPORT"]
    attacker = Squatters(net.ns["pub"], net.NODE_PUB, [port], [victim], each=3)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40),
             HonestLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1", every=2)]
    run_beside(attacker, users)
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

