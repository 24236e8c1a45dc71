"""Connections that never log in, held open from public addresses: at the
telnet login prompt, at the chat port before "/U", from a few addresses
that open again what the node closes and from thousands of addresses used
once. Honest users log in meanwhile from the squatters' /24 and from
others. Their success and latency are printed (pytest -s shows them),
never asserted; what is asserted is that they get in at all while the
squatters hold their connections, and that a chat connection that never
gives a name is closed at the login time."""

import ipaddress
import selectors
import socket
import threading
import time

import pytest

from floods import LOG_LEVEL, USERS, HonestLogins, add_sources, flood_node
from qnnode import NetnsPair, example_config, free_port, join_netns
from telnet_client import TelnetClient

HOLD_SECONDS = 20
# Silent connections from addresses used once, how many a second, for how
# many seconds the honest users try meanwhile, and the share of their
# logins that must succeed (None: only the last tries are asserted). The
# faster flood must be taken as fast as it comes: connections left in the
# kernel's queue wait in front of the honest users, where neither the
# share nor the accept rate sees them.
SILENT_FLOODS = [(1200, 60, HOLD_SECONDS, None), (3000, 200, 60, 0.9)]
CHAT_GREETING = rb'Please login using "/U callsign name"'


class Squatters(threading.Thread):
    """From the network namespace ns, connections to dest at the ports in
    turn, held without a word; each new one from the next of `sources`.
    With `each`, every source keeps that many open and opens again at once
    what the node closes; without, `rate` new ones a second, each from its
    own source, held until the node closes them. With `say`, each sends
    those bytes as it comes; with `pause`, no two are opened closer than
    that many seconds (a reopen loop that is no flood)."""

    def __init__(self, ns, dest, ports, sources, each=None, rate=None, say=b"", pause=0.0):
        super().__init__(daemon=True)
        self.ns, self.dest, self.ports, self.sources = ns, dest, ports, sources
        self.each, self.rate, self.say, self.pause = each, rate, say, pause
        self.last_open = 0.0
        self.opened = self.closed_by_node = 0
        self.halt = threading.Event()
        self.sel = selectors.DefaultSelector()
        self.held = {}

    def open_one(self, source, port):
        """True when the connection was made."""
        wait = self.last_open + self.pause - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self.last_open = time.monotonic()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(2)
            s.bind((source, 0))
            s.connect((self.dest, port))
            if self.say:
                s.sendall(self.say)
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ, source)
        self.held[source] = self.held.get(source, 0) + 1
        self.opened += 1
        return True

    def reap(self, timeout):
        """Takes what came; closes those the node closed."""
        for key, _ in self.sel.select(timeout):
            try:
                data = key.fileobj.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                self.sel.unregister(key.fileobj)
                key.fileobj.close()
                self.held[key.data] -= 1
                self.closed_by_node += 1

    def run(self):
        join_netns(self.ns)
        turn, due = 0, time.monotonic()
        while not self.halt.is_set():
            if self.each:
                for source in self.sources:
                    while self.held.get(source, 0) < self.each and not self.halt.is_set():
                        if not self.open_one(source, self.ports[turn % len(self.ports)]):
                            break
                        turn += 1
                self.reap(0.01)
            elif turn < len(self.sources):
                if time.monotonic() >= due:
                    self.open_one(self.sources[turn], self.ports[turn % len(self.ports)])
                    turn += 1
                    due += 1.0 / self.rate
                self.reap(max(0.0, due - time.monotonic()))
            else:
                self.reap(0.1)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()

    def stop(self):
        self.halt.set()
        self.join(10)


class HonestChatters(HonestLogins):
    """HonestLogins for the chat port: "/U" and the welcome."""

    def login(self, sock):
        c = TelnetClient.__new__(TelnetClient)
        c.sock, c.buf, c.strip_ansi = sock, b"", False
        try:
            c.expect(CHAT_GREETING, timeout=self.timeout)
            c.line("/U %s Ann" % self.call)
            c.expect(rb"You are now logged to channel", timeout=self.timeout)
        finally:
            sock.close()


def one_try(user):
    """One more login of an honest user (HonestLogins), in a thread of its
    own (it joins the namespace): its seconds, or None."""
    t = threading.Thread(target=user.one, daemon=True)
    t.start()
    t.join(user.timeout + 5)
    return user.results[-1] if user.results else None


def hold_with_honest_users(squatters, users, what, seconds=HOLD_SECONDS):
    """The squatters take their hold; the honest users try meanwhile, and
    once more each at the end while the squatters still hold; the results
    of those last tries. Prints the figures."""
    squatters.start()
    time.sleep(2)
    for u in users:
        u.start()
    try:
        time.sleep(seconds)
        for u in users:
            u.halt.set()
        for u in users:
            u.stop()
        last = [one_try(u) for u in users]
    finally:
        for u in users:
            u.halt.set()
        squatters.stop()
    print("\n%s: %d connections opened, %d closed by the node"
          % (what, squatters.opened, squatters.closed_by_node))
    for u in users:
        print("  " + u.summary())
    return last


# (what, squatting addresses, honest addresses: in a squatter's /24 and
# outside)
HOLDERS = [
    ("four addresses of one /24", ["198.51.100.%d" % n for n in range(10, 14)],
     ["198.51.100.200", "203.0.113.2"]),
    ("forty addresses in forty /24s", ["198.18.%d.2" % n for n in range(40)],
     ["198.18.7.3", "203.0.113.2"]),
]


@pytest.mark.parametrize("what,sources,honest", HOLDERS, ids=[h[0] for h in HOLDERS])
def test_squatters_at_the_login_prompt_keep_nobody_out(node_net, make_node, what, sources,
                                                       honest):
    # MAXSESSIONS 20, LOGINTIME 60: each address holds three at the prompt
    # and opens again at once whatever the node closes.
    net = node_net
    add_sources(net, sources + honest)
    node, ports = flood_node(net, make_node)
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [ports["TELNETPORT"]], sources, each=3)
    users = [HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], a, "Q1ABC",
                          "secret1", every=5) for a in honest]
    last = hold_with_honest_users(squatters, users, what)
    assert squatters.opened >= 3 * len(sources), squatters.opened
    assert None not in last, [u.summary() for u in users]
    assert node.stop(timeout=30) == 0


@pytest.mark.parametrize("count,rate,seconds,floor", SILENT_FLOODS,
                         ids=["%d at %d a second" % (f[0], f[1]) for f in SILENT_FLOODS])
def test_silent_connections_from_addresses_used_once_keep_nobody_out(node_net, make_node, count,
                                                                     rate, seconds, floor):
    # MAXSESSIONS 250: `count` connections, each from an address of its own, on the telnet and the chat port in turn, each
    # held until the node closes it. The addresses answer in the public
    # namespace as a whole range, so no address has to be made for each.
    net = node_net
    block = ipaddress.ip_network("198.18.0.0/20")
    NetnsPair.ip("-n", net.ns["pub"], "route", "add", "local", str(block), "dev", "lo")
    NetnsPair.ip("-n", net.ns["node"], "route", "add", str(block), "via", net.PUB, "dev", "vpn")
    sources = [str(a) for a in list(block.hosts())[:count]]
    honest = ["203.0.113.2", "198.51.100.3"]
    add_sources(net, honest)
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT", "CHATPORT")}
    node = net.node(make_node, example_config(MAXSESSIONS=250, NUMCONSOLES=0, LOG=LOG_LEVEL, **ports),
                    files=USERS)
    node.start()
    node.wait_log(r"started ---")
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [ports["TELNETPORT"], ports["CHATPORT"]],
                          sources, rate=rate)
    users = []
    for n, a in enumerate(honest):
        users.append(HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], a, "Q1ABC",
                                  "secret1", every=1))
        users.append(HonestChatters(net.ns["pub"], net.NODE_PUB, ports["CHATPORT"], a,
                                    "Q1CH" + "AB"[n], None, every=1))
    last = hold_with_honest_users(squatters, users,
                                  "%d new addresses at %d a second" % (count, rate), seconds)
    assert squatters.opened > count * 3 // 4, squatters.opened
    # Every one of them gets in at the end, when the pool would long be full.
    assert None not in last, [u.summary() for u in users]
    for u in users if floor else ():
        done = [r for r in u.results if r is not None]
        assert len(done) >= floor * len(u.results), u.summary()
    assert node.stop(timeout=30) == 0


# Services a stranger may reach without a login, and one that has a login
# dialogue of its own: a silent connection holds a session on any of them.
SILENT_PORTS = ["ECHOPORT", "DISCARDPORT", "FINGERPORT", "TTYLINKPORT", "APRSPORT", "AGWPORT",
                "RHPPORT", "HTTPPORT", "FTPPORT"]


def browser_burst(ns, dest, port, source, n=6, timeout=10):
    """A browser's n connections opened at once from source, a request on
    each as soon as it is made: how many were answered."""
    join_netns(ns)
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect((dest, port))
        socks.append(s)
    answered = 0
    for s in socks:
        try:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            answered += s.recv(16).startswith(b"HTTP/1.")
        except OSError:
            pass
        s.close()
    return answered


@pytest.mark.parametrize("service", SILENT_PORTS)
def test_silent_connections_to_any_service_keep_nobody_out(node_net, make_node, service):
    # MAXSESSIONS 40: 150 connections to the service, 30 a second, each
    # from an address of its own and never a byte sent, held until the
    # node closes them. An honest telnet login comes after them, and a
    # browser's six connections at once to the web server.
    net = node_net
    block = ipaddress.ip_network("198.18.0.0/20")
    NetnsPair.ip("-n", net.ns["pub"], "route", "add", "local", str(block), "dev", "lo")
    NetnsPair.ip("-n", net.ns["node"], "route", "add", str(block), "via", net.PUB, "dev", "vpn")
    sources = [str(a) for a in list(block.hosts())[::27][:150]]  # over the /20's sixteen /24s
    honest = "203.0.113.2"
    add_sources(net, [honest])
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT", service)}
    node = net.node(make_node, example_config(MAXSESSIONS=40, NUMCONSOLES=0, LOG=LOG_LEVEL, **ports),
                    files=USERS)
    node.start()
    node.wait_log(r"started ---")
    squatters = Squatters(net.ns["pub"], net.NODE_PUB, [ports[service]], sources, rate=30)
    squatters.start()
    try:
        time.sleep(8)
        login = one_try(HonestLogins(net.ns["pub"], net.NODE_PUB, ports["TELNETPORT"], honest,
                                     "Q1ABC", "secret1"))
        pages = []
        t = threading.Thread(target=lambda: pages.append(
            browser_burst(net.ns["pub"], net.NODE_PUB, ports["HTTPPORT"], honest)), daemon=True)
        t.start()
        t.join(30)
    finally:
        squatters.stop()
    print("\n%s: %d silent connections opened, %d closed by the node; honest login %s, "
          "a browser's 6 connections answered %s" % (service, squatters.opened, squatters.closed_by_node,
                                                     login, pages))
    assert squatters.opened > 100, squatters.opened
    assert login is not None
    assert pages == [6]
    assert node.stop(timeout=30) == 0


def test_a_chat_connection_that_never_gives_a_name_is_closed_at_the_login_time(make_node):
    chat, telnet = free_port(), free_port()
    node = make_node(example_config(TELNETPORT=telnet, CHATPORT=chat, NUMCONSOLES=0,
                                    LOGINTIME=2), files=USERS)
    node.start()
    node.wait_listening(chat)
    silent, named = TelnetClient(chat), TelnetClient(chat)
    for c in (silent, named):
        c.expect(CHAT_GREETING)
    named.line("/U Q1ABC Ann")
    named.expect(rb"You are now logged to channel")
    # The silent one is closed; the named one is still served afterwards.
    silent.sock.settimeout(30)
    while silent.sock.recv(4096):
        pass
    time.sleep(1)
    named.line("/W")
    named.expect(rb"Q1ABC")
    assert node.stop(timeout=30) == 0
