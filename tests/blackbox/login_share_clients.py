"""Clients and a node for the login share's black-box tests: slow honest
users beside an attacker, all from public addresses in a network namespace;
each case prints the honest success rate and latency beside the attacker's
figures (pytest -s shows them)."""

import ipaddress
import random
import threading
import time


from floods import LOG_LEVEL, USERS, HonestLogins, telnet_user
from qnnode import NetnsPair, example_config, free_port
from telnet_client import TelnetClient

BLOCK = ipaddress.ip_network("198.18.0.0/16")
FLOOD_SECONDS = 100


class SlowLogins(HonestLogins):
    """HonestLogins of a person who takes about 20 s: the callsign after 5 to
    15 s at the prompt (or as long as `think` gives), the password 5 s after
    its prompt; one login after another, a second apart."""

    def __init__(self, *args, seed=1, think=(5, 15), **kwargs):
        super().__init__(*args, **kwargs)
        self.rng = random.Random(seed)
        self.lock_rng = threading.Lock()
        self.think = think

    def login(self, sock):
        with self.lock_rng:
            think = self.rng.uniform(*self.think)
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
