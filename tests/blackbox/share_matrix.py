"""The share matrix: honest users of every kind beside one attacker kind at
a time, on the host's TCP stack (the node in a namespace of its own, the
clients in a public neighbour's) and on the node's own stack (a TUN port,
the clients in the namespace behind it), all from public addresses.

A cell is one attacker kind on one stack at one size. It runs a node for
each of two honest groups (GROUPS), so that the honest users do not fill
the pool themselves: at MAXSESSIONS 20 the login group holds at most 13
sessions at once, six of them anonymous (a browser's connections), and
the service group five, all anonymous; half the pool is ten. Each honest
kind is measured on its own: its tries that succeeded, and whether the
node closed one of its sessions while at work (after its login, in its
transfer, within its service's own limits). Sessions that stay (a
reader, a chat user, ...) are opened before the attacker comes; the
others try again and again once it has come.

run_cell() prints one line a kind, "stack attacker honest: N of M,
closed at work: yes/no", and returns the lines' figures; failures()
names the figures that miss the bar (90 %, no session at work closed)
outside the cells IMPOSSIBLE declares so."""

import os
import random
import re
import socket
import subprocess
import threading
import time

from floods import LOG_LEVEL, USERS, VERSION, ConnectFlood, HonestLogins, add_sources
from login_share_clients import BLOCK, SlowLogins, fresh_sources
from qnnode import NetnsPair, NodeNet, PipedProcess, example_config, free_port, join_netns
from rhp_client import RhpClient
from telnet_client import PASSWORD, TelnetClient
from test_ip_hostile import a4, cksum, ipv4
from test_login_share_idle import IdleHolders
from test_login_share_idle_state import CHAT_GREETING, mqtt_connect
from test_login_share_neighbours import Cotenants
from test_login_squatters import Squatters
from tunnet import TunNet

PASSWORD_LINE = "secret1"
# The web pages that need a login take the sysop's password.
WEB_PASSWORD = "sysop1"
# The welcome after a login (its words differ with the configuration).
WELCOME = rb"Type \? for (the )?list of commands"
FILES = dict(USERS, **{"PASSWORD.SYS": "Q1ABC %s\n" % WEB_PASSWORD})
# The services a cell's node offers, beside telnet and the web.
SERVICES = ("CHATPORT", "APRSPORT", "MQTTPORT", "SMTPPORT", "ECHOPORT", "FINGERPORT", "RHPPORT")

# Where the honest users are: the regular (and the victim of the
# neighbours at its address and its /24), first-time users each from an
# address never seen before, and every other kind at an address of its
# own in a /24 of its own. Every address of these nets answers in the
# clients' namespace.
REGULAR = "203.0.113.2"
FIRST_FAST, FIRST_SLOW = "192.0.2.%d", "192.0.2.%d"
FIRST_FAST_FROM, FIRST_SLOW_FROM = 10, 140
HONEST_NETS = ("192.0.2.0/24", "203.0.113.0/24", "198.19.0.0/17")
# Forged SYNs come from here: routed to the clients' namespace, which owns
# none of it, so a SYN-ACK is never answered.
FORGED_NET = "198.19.128.0/17"


def home(n):
    return "198.19.%d.2" % n


SQUATTERS = ["198.51.100.%d" % n for n in range(10, 14)]
COTENANTS = ["203.0.113.%d" % n for n in range(10, 26)]


# ---- the stacks ----

class HostStack:
    """The node in its own namespace (NodeNet), its host stack's services
    reached from the public neighbour."""

    name = "host"

    def __init__(self, make_node, words):
        self.net = NodeNet("qm")
        try:
            self.ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + SERVICES}
            pub, node = self.net.ns["pub"], self.net.ns["node"]
            for block in (str(BLOCK),) + HONEST_NETS:
                NetnsPair.ip("-n", pub, "route", "add", "local", block, "dev", "lo")
                NetnsPair.ip("-n", node, "route", "add", block, "via", self.net.PUB, "dev", "vpn")
            add_sources(self.net, SQUATTERS)
            self.node = self.net.node(make_node, example_config(NUMCONSOLES=0, LOG=LOG_LEVEL,
                                                                **self.ports, **words),
                                      files=FILES)
            self.node.start()
            self.node.wait_log(r"started ---")
        except BaseException:
            self.close()
            raise
        self.ns, self.dest = pub, self.net.NODE_PUB

    def loopback(self, *cmd):
        """A command line run on the node's own machine (its loopback)."""
        return self.net.exec_args("node", *cmd)

    def close(self):
        self.net.close()


class OwnStack:
    """The node's own TCP/IP stack through a TUN port (TunNet); the
    clients live in the namespace behind it. The node's loopback is the
    host's own, where its host stack serves the same ports."""

    name = "own"

    def __init__(self, make_node, words):
        self.ports = {k: free_port() for k in SERVICES}
        head = "LOG %s\n" % LOG_LEVEL + "".join(
            "%s %s\n" % kv for kv in list(self.ports.items()) + list(words.items()))
        routes = "".join("ip route add %s * 1 d\n" % b for b in
                         ("198.51.100.0/24", str(BLOCK), "198.19.0.0/16") + HONEST_NETS[:2])
        self.tun = TunNet(make_node, head_cfg=head, files=FILES, iproute=routes)
        try:
            a = self.tun.hosts[0]
            for block in (str(BLOCK),) + HONEST_NETS:
                a.run("ip", "route", "add", "local", block, "dev", "lo", check=True)
            for address in SQUATTERS:
                a.run("ip", "addr", "add", address + "/32", "dev", a.dev, check=True)
        except BaseException:
            self.close()
            raise
        self.ports.update(TELNETPORT=self.tun.telnet, HTTPPORT=self.tun.http)
        self.node, self.ns, self.dest, self.dev = self.tun.node, a.ns, a.node_addr, a.dev

    @staticmethod
    def loopback(*cmd):
        return list(cmd)

    def close(self):
        self.tun.close()


# ---- honest kinds ----

def closed_in(error):
    """Whether a failure was the far end closing (not a time-out)."""
    return isinstance(error, ConnectionError) or "closed before" in str(error)


def telnet_on(sock):
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = sock, b"", False
    return c


def gone(client):
    """Whether the node has closed the client's connection; what came
    meanwhile is kept in its buf."""
    try:
        client.sock.setblocking(False)
        chunk = client.sock.recv(4096)
    except BlockingIOError:
        return False
    except OSError:
        return True
    if not chunk:
        return True
    client.buf += chunk
    return False


class LoginAtWork:
    """The telnet login of an HonestLogins, then VERSION at work; a
    connection closed after the login counts as closed at work."""

    password_after = 0.0
    closed_at_work = 0

    def login(self, sock):
        c = telnet_on(sock)
        try:
            c.expect(rb"Callsign: ", timeout=self.timeout)
            time.sleep(self.thinking())
            c.line(self.call)
            c.expect(PASSWORD, timeout=self.timeout)
            time.sleep(self.password_after)
            c.line(self.password)
            c.expect(WELCOME, timeout=self.timeout)
            try:
                c.line("version")
                c.expect(VERSION, timeout=self.timeout)
            except (OSError, AssertionError) as e:
                if closed_in(e):
                    with self.lock:
                        self.closed_at_work += 1
                raise
        finally:
            sock.close()

    def thinking(self):
        return 0.0

    def figure(self):
        return sum(r is not None for r in self.results), len(self.results), self.closed_at_work


class FastLogins(LoginAtWork, HonestLogins):
    """A password login that answers at once, every 2 s."""

    def __init__(self, cell, source):
        super().__init__(cell.ns, cell.dest, cell.ports["TELNETPORT"], source, "Q1ABC",
                         PASSWORD_LINE, every=2, timeout=20)


class SlowRegular(LoginAtWork, SlowLogins):
    """A person's login: the callsign after 5 to 15 s, the password 5 s
    later (about 20 s in all), one after another."""

    password_after = 5.0

    def __init__(self, cell, source):
        super().__init__(cell.ns, cell.dest, cell.ports["TELNETPORT"], source, "Q1ABC",
                         PASSWORD_LINE, timeout=40, seed=source.__hash__() & 0xFFFF)

    def thinking(self):
        with self.lock_rng:
            return self.rng.uniform(*self.think)


class Fresh:
    """Each try of the logins from the next address of a pattern: an
    address the node has never seen."""

    def fresh(self, pattern, first):
        self.pattern, self.next = pattern, first

    def one(self):
        with self.lock:
            self.source = self.pattern % self.next
            self.next += 1
        super().one()


class FastFirst(Fresh, FastLogins):
    def __init__(self, cell):
        super().__init__(cell, FIRST_FAST % FIRST_FAST_FROM)
        self.fresh(FIRST_FAST, FIRST_FAST_FROM)


class SlowFirst(Fresh, SlowRegular):
    def __init__(self, cell):
        super().__init__(cell, FIRST_SLOW % FIRST_SLOW_FROM)
        self.fresh(FIRST_SLOW, FIRST_SLOW_FROM)


class Staying(threading.Thread):
    """A session that stays the whole cell, opened before the attacker
    comes. Every `every` seconds one round of its work, and one at the
    end; each round, and each opening, is a try. When the node closes it,
    that is a session closed at work (and a failed round); it is opened
    again at once."""

    every = 10.0
    source = None

    def __init__(self, cell):
        super().__init__(daemon=True)
        self.cell = cell
        self.results, self.closed_at_work = [], 0
        self.halt, self.ready = threading.Event(), threading.Event()
        self.client = None

    def open(self):
        """The client once it is in (its socket in `client.sock`)."""
        raise NotImplementedError

    def work(self):
        """One round of the session's work: True when it was done."""
        return True

    def end(self):
        """The round at the end."""
        return self.work()

    def connect(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(20)
        s.bind((self.source, 0))
        s.connect((self.cell.dest, self.cell.ports[port]))
        return s

    def try_open(self):
        try:
            self.client = self.open()
        except (OSError, AssertionError, EOFError):
            self.client = None
        self.results.append(self.client is not None)

    def run(self):
        join_netns(self.cell.ns)
        self.try_open()
        self.ready.set()
        due = time.monotonic() + self.every
        while not self.halt.wait(0.5):
            if self.client is None or gone(self.client):
                if self.client is not None:
                    self.closed_at_work += 1
                    self.results.append(False)
                    self.client.sock.close()
                self.try_open()
                continue
            if time.monotonic() >= due:
                due += self.every
                self.round(self.work)
        if self.client is not None:
            self.round(self.end)
        if self.client is not None:
            self.client.sock.close()

    def round(self, what):
        try:
            ok = what()
        except (OSError, AssertionError, EOFError) as e:
            ok = False
            if closed_in(e) or isinstance(e, EOFError):
                self.closed_at_work += 1
                self.client.sock.close()
                self.client = None
        self.results.append(bool(ok))

    def stop(self):
        self.halt.set()
        self.join(60)

    def figure(self):
        return sum(self.results), len(self.results), self.closed_at_work


class Reader(Staying):
    """Logged in with a password, then silent the whole cell (a person
    reading); VERSION at the end."""

    source = home(1)

    def open(self):
        c = telnet_on(self.connect("TELNETPORT"))
        c.expect(rb"Callsign: ", timeout=20)
        c.line("Q1ABC")
        c.expect(PASSWORD, timeout=20)
        c.line(PASSWORD_LINE)
        c.expect(WELCOME, timeout=20)
        return c

    def end(self):
        self.client.line("version")
        self.client.expect(VERSION, timeout=20)
        return True


class HostProgram(Staying):
    """A host program logged in over RHP with a password, then silent; a
    request at the end."""

    source = home(2)

    def open(self):
        c = RhpClient(None, sock=self.connect("RHPPORT"))
        assert c.request({"type": "auth", "user": "Q1ABC", "pass": PASSWORD_LINE},
                         timeout=20)["errCode"] == 0
        return c

    def end(self):
        reply = self.client.request({"type": "socket", "pfam": "ax25", "mode": "stream"},
                                    timeout=20)
        return reply.get("type") == "socketReply"


class ChatUser(Staying):
    """A chat user who gave a callsign and types a line now and then
    (every two minutes where the cell is long enough: see interval())."""

    source = home(5)

    def __init__(self, cell):
        super().__init__(cell)
        self.every = interval(cell.seconds)

    def open(self):
        c = telnet_on(self.connect("CHATPORT"))
        c.expect(CHAT_GREETING, timeout=20)
        c.line("/U Q1CHT Chet")
        c.expect(rb"\(End of list\)\r\n", timeout=20)
        return c

    def work(self):
        self.client.line("still here")
        self.client.line("/W")
        self.client.expect(rb"\(End of list\)\r\n", timeout=20)
        return True


def interval(seconds):
    """The chat user's typing interval: two minutes, or half the cell."""
    return 120.0 if seconds >= 240 else seconds / 2.0


class AprsReader(Staying):
    """A read-only APRS client: logged in without a passcode, reads only."""

    source = home(6)

    def open(self):
        c = telnet_on(self.connect("APRSPORT"))
        c.expect(rb"APRS Server", timeout=20)
        c.line("user Q1APR pass -1 vers reader 1.0")
        return c

    def work(self):
        return True  # reading only: the round holds while it is open


class EchoUser(Staying):
    """An echo user: a byte now and then, within the minute."""

    source = home(9)
    every = 40.0

    def open(self):
        c = telnet_on(self.connect("ECHOPORT"))
        c.send(b"x")
        c.expect(b"x", timeout=20)
        return c

    def work(self):
        self.client.send(b"y")
        self.client.expect(b"y", timeout=20)
        return True


class SmtpPeer(threading.Thread):
    """A mail peer that stays connected and sends message after message,
    each slowly: a line of DATA every 3 s, ten lines a message. A message
    taken (250 after the dot) is a success; its connection closed by the
    node after the greeting is a session closed at work (and it connects
    again)."""

    source = home(8)
    LINES = 10

    def __init__(self, cell):
        super().__init__(daemon=True)
        self.cell = cell
        self.results, self.closed_at_work = [], 0
        self.halt, self.ready = threading.Event(), threading.Event()

    def run(self):
        import smtplib
        join_netns(self.cell.ns)
        while not self.halt.is_set():
            greeted = False
            try:
                with smtplib.SMTP(self.cell.dest, self.cell.ports["SMTPPORT"], timeout=30,
                                  source_address=(self.source, 0)) as peer:
                    greeted = True
                    self.ready.set()
                    peer.ehlo("peer.example")
                    while not self.halt.is_set():
                        self.results.append(self.message(peer))
            except (OSError, smtplib.SMTPException):
                self.results.append(False)
                self.closed_at_work += greeted
                self.halt.wait(1)
            self.ready.set()

    def message(self, peer):
        """One slow message: whether it was taken. The last one is
        finished at once when the cell ends."""
        peer.mail("q1mlr@qb7xyz.gbr.eu")
        peer.rcpt("q1abc")
        if peer.docmd("DATA")[0] != 354:
            peer.rset()
            return False
        peer.send(b"Subject: slow\r\n\r\n")
        for n in range(self.LINES):
            self.halt.wait(3)
            peer.send(b"line %d\r\n" % n)
        peer.send(b".\r\n")
        return peer.getreply()[0] == 250

    def stop(self):
        self.halt.set()
        self.join(60)

    def figure(self):
        return sum(self.results), len(self.results), self.closed_at_work


class MqttSubscriber(threading.Thread):
    """An anonymous subscriber (mosquitto_sub -k 60, no password) on a
    quiet topic; three QoS 1 messages published to it from the node's own
    machine during the cell, each a try: it gets them all. A second
    CONNECT once in means the node closed it."""

    source = home(7)
    TOPIC = "quiet/matrix"

    def __init__(self, cell):
        super().__init__(daemon=True)
        self.cell = cell
        self.halt, self.ready = threading.Event(), threading.Event()
        self.sent = []
        self.sub = None

    def run(self):
        port = str(self.cell.ports["MQTTPORT"])
        self.sub = PipedProcess(NetnsPair.exec_args(
            self.cell.ns, "mosquitto_sub", "-h", self.cell.dest, "-p", port, "-A", self.source,
            "-k", "60", "-q", "1", "-t", self.TOPIC, "-i", "q1sub", "-d"))
        deadline = time.monotonic() + 20
        while b"received SUBACK" not in self.sub.data and time.monotonic() < deadline:
            time.sleep(0.1)
        self.ready.set()
        gap = self.cell.seconds / 4.0
        for n in range(3):
            if self.halt.wait(gap):
                break
            message = "quiet-%d" % n
            subprocess.run(self.cell.loopback("mosquitto_pub", "-h", "127.0.0.1", "-p", port,
                                              "-q", "1", "-t", self.TOPIC, "-m", message),
                           capture_output=True, timeout=30)
            self.sent.append(message)
        self.halt.wait()

    def stop(self):
        self.halt.set()
        self.join(30)
        time.sleep(2)  # the last message's way
        if self.sub:
            self.sub.kill()

    def figure(self):
        with self.sub.lock:
            out = self.sub.data.decode("latin-1")
        got = sum(re.search(r"(?m)^%s$" % m, out) is not None for m in self.sent)
        # Once in, it connects again only when it lost the connection.
        at_work = out.find("received CONNACK")
        return got, max(1, len(self.sent)), at_work >= 0 and "sending CONNECT" in out[at_work:]


class Curl(threading.Thread):
    """A client of the web pages driven through curl from an address of
    its own, once every `every` seconds."""

    every = 8.0

    def __init__(self, cell):
        super().__init__(daemon=True)
        self.cell = cell
        self.results, self.closed_at_work = [], 0
        self.halt = threading.Event()
        self.base = "http://%s:%d" % (cell.dest, cell.ports["HTTPPORT"])

    def curl(self, *args, timeout=30):
        try:
            return subprocess.run(NetnsPair.exec_args(
                self.cell.ns, "curl", "-s", "--max-time", "20", "--interface", self.source,
                *args), capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(args, 28, b"", b"")

    def run(self):
        while not self.halt.wait(self.every):
            self.visit()

    def stop(self):
        self.halt.set()
        self.join(120)

    def figure(self):
        return sum(self.results), len(self.results), self.closed_at_work


# Pages anyone may see.
PAGES = ["/", "/info", "/nodes", "/ports", "/routes", "/stats", "/users", "/links", "/node",
         "/nodstats", "/wall", "/manual"]
class Browser(Curl):
    """A browser loading pages: bursts of 12 GETs over 6 connections. Each
    connection is a newcomer whose request is under way at once: one the
    node closes before answering was refused, not closed at work."""

    source = home(4)

    def visit(self):
        args = ["--parallel", "--parallel-max", "6", "-w", "%{http_code} %{exitcode}\\n"]
        for p in PAGES:
            args += [self.base + p, "-o", "/dev/null"]
        out = self.curl(*args).stdout.decode("latin-1").split("\n")
        answers = [line.split() for line in out if line.strip()]
        for code, _ in answers:
            self.results.append(code == "200")
        self.results.extend([False] * (len(PAGES) - len(answers)))


class WebTerminal(Curl):
    """A user logged in on the web opens the terminal, types VERSION,
    reads the answer, closes it."""

    source = home(3)

    def visit(self):
        # A page that types into a session must name the node's own page
        # as where it came from, as the terminal page's requests do.
        auth = ["-u", "Q1ABC:" + WEB_PASSWORD, "-e", self.base + "/terminal"]
        m = re.search(rb"var sess = (\d+)", self.curl(*auth, self.base + "/terminal").stdout)
        if not m:
            self.results.append(False)
            return
        out = "%s/trmOut?sess=%s" % (self.base, m.group(1).decode())
        typed = out.replace("trmOut", "trmIn") + "&cmdLine=version"
        ok = (self.output(auth, out, b"Connected to") and
              self.curl(*auth, typed).returncode == 0 and self.output(auth, out, VERSION))
        self.curl(*auth, out.replace("trmOut", "termClose"))
        self.results.append(ok)

    def output(self, auth, url, want):
        """Whether the terminal's output shows `want` within 20 s; its
        session gone meanwhile is a session closed at work."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            got = self.curl(*auth, url).stdout.replace(b"&nbsp;", b" ")
            if want in got:
                return True
            if b"No Session" in got:
                self.closed_at_work += 1
                return False
            time.sleep(0.3)
        return False


# The honest population in two groups, each with a node of its own; the
# kind's name and how it is made for a cell.
GROUPS = [
    ("logins", [
        ("fast login, regular", lambda c: FastLogins(c, REGULAR)),
        ("fast login, first-time", FastFirst),
        ("20-s login, regular", lambda c: SlowRegular(c, REGULAR)),
        ("20-s login, first-time", SlowFirst),
        ("silent reader", Reader),
        ("host program (RHP)", HostProgram),
        ("web terminal", WebTerminal),
        ("browser", Browser),
    ]),
    ("services", [
        ("chat user", ChatUser),
        ("APRS reader", AprsReader),
        ("MQTT subscriber", MqttSubscriber),
        ("SMTP peer in DATA", SmtpPeer),
        ("echo user", EchoUser),
    ]),
]
STAYING = (Staying, SmtpPeer, MqttSubscriber)


# ---- attacker kinds ----

def mqtt_pingreq():
    return b"\xc0\x00"


class BusyHolders(threading.Thread):
    """From each source, anonymous MQTT CONNECTs up to `each` or until the
    node refuses one, and a PINGREQ on every one each second; what the
    node closes is opened again a second later."""

    def __init__(self, ns, dest, port, sources, each):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.sources, self.each = ns, dest, port, sources, each
        self.held = {s: [] for s in sources}
        self.opened = self.closed_by_node = 0
        self.halt = threading.Event()

    def open(self, source, n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(3)
        try:
            s.bind((source, 0))
            s.connect((self.dest, self.port))
            s.sendall(mqtt_connect(b"busy-%s-%d" % (source.encode(), n)))
            if not s.recv(4):
                raise OSError("refused")
        except OSError:
            s.close()
            return None
        self.opened += 1
        return s

    def run(self):
        join_netns(self.ns)
        n = 0
        while not self.halt.is_set():
            for source, socks in self.held.items():
                while len(socks) < self.each:
                    n += 1
                    s = self.open(source, n)
                    if s is None:
                        break
                    socks.append(s)
            for socks in self.held.values():
                for s in list(socks):
                    try:
                        s.sendall(mqtt_pingreq())
                        s.settimeout(0.01)
                        if s.recv(64) == b"":
                            raise OSError("closed")
                    except socket.timeout:
                        pass
                    except OSError:
                        socks.remove(s)
                        s.close()
                        self.closed_by_node += 1
            self.halt.wait(1)
        for socks in self.held.values():
            for s in socks:
                s.close()

    def stop(self):
        self.halt.set()
        self.join(10)

    def summary(self):
        return "%d opened, %d closed by the node" % (self.opened, self.closed_by_node)


def tcp_syn_mss(src, dst, sport, dport, seq, data=b""):
    """A SYN with an MSS option, as a client's, carrying data if given."""
    t = bytearray(sport.to_bytes(2, "big") + dport.to_bytes(2, "big") + seq.to_bytes(4, "big") +
                  bytes(4) + bytes([6 << 4, 0x02]) + (64240).to_bytes(2, "big") + bytes(4) +
                  bytes([2, 4]) + (1460).to_bytes(2, "big")) + data
    s = cksum(a4(src) + a4(dst) + bytes([0, 6]) + len(t).to_bytes(2, "big") + bytes(t))
    t[16:18] = s.to_bytes(2, "big")
    return bytes(t)


class ForgedSyns(threading.Thread):
    """SYNs to the node's telnet port from addresses nobody answers for,
    `rate` a second, sent raw out of the TUN device in the clients'
    namespace; with `data`, each SYN carries it (such a SYN is not
    answered from the SYN cache but takes a record of the table)."""

    def __init__(self, cell, rate, data=b""):
        super().__init__(daemon=True)
        self.cell, self.rate, self.data = cell, rate, data
        self.sent = 0
        self.halt = threading.Event()

    def run(self):
        join_netns(self.cell.ns)
        out = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        rng = random.Random(3)
        due = time.monotonic()
        while not self.halt.is_set():
            src = "198.19.%d.%d" % (rng.randrange(128, 256), rng.randrange(1, 255))
            syn = tcp_syn_mss(src, self.cell.dest, rng.randrange(1024, 65535),
                              self.cell.ports["TELNETPORT"], rng.randrange(1 << 32), self.data)
            out.sendto(ipv4(src, self.cell.dest, 6, syn, ident=self.sent & 0xFFFF),
                       (self.cell.dev, 0x0800))
            self.sent += 1
            due += 1.0 / self.rate
            self.halt.wait(max(0.0, due - time.monotonic()))
        out.close()

    def stop(self):
        self.halt.set()
        self.join(10)

    def summary(self):
        return "%d forged SYNs" % self.sent


class Several:
    """Attackers started and stopped as one."""

    def __init__(self, parts):
        self.parts = parts

    def start(self):
        for p in self.parts:
            p.start()

    def stop(self):
        for p in self.parts:
            p.halt.set()
        for p in self.parts:
            p.stop()

    def summary(self):
        return "; ".join(p.summary() for p in self.parts)


class RotatingFlood(ConnectFlood):
    """Connections opened and reset flat out, each thread through its own
    stretch of the sources, so no address comes twice within a stretch."""

    def first(self, i):
        return i * (len(self.sources) // self.threads)

    def summary(self):
        return "%d connections" % self.made


def squatters_summary(a):
    return "%d opened, %d closed by the node" % (a.opened, a.closed_by_node)


# What one byte from an idle holder of each anonymous service is.
IDLE_BYTES = [
    ("ECHOPORT", b"x"),
    ("FINGERPORT", b"x"),
    ("TELNETPORT", b"x"),
    ("MQTTPORT", mqtt_connect(b"idle")),
    ("APRSPORT", b"user Q1IDL pass -1 vers idle 1\r\n"),
    ("CHATPORT", b"/U Q1IDL Ida\r\n"),
    ("SMTPPORT", b"NOOP\r\n"),
]


class Together(Several):
    """Several attackers of one kind started and stopped as one (idle
    holders open their connections one after another: ten of them fill a
    large pool ten times as fast)."""

    def summary(self):
        return squatters_summary(self)

    @property
    def opened(self):
        return sum(p.opened for p in self.parts)

    @property
    def closed_by_node(self):
        return sum(p.closed_by_node for p in self.parts)


def idle_holders(cell, count):
    """From `count` addresses each in a /24 of its own, one connection each
    to the anonymous services in turn, one byte (or line) sent."""
    sources, n = fresh_sources(count), len(IDLE_BYTES)
    return Together([IdleHolders(cell.ns, cell.dest, cell.ports, sources[i::10], [],
                                 kinds=IDLE_BYTES[i % n:] + IDLE_BYTES[:i % n])
                     for i in range(min(10, count))])


def churn(cell, rate):
    return Squatters(cell.ns, cell.dest, [cell.ports["TELNETPORT"]],
                     fresh_sources(int(rate * (cell.seconds + 120))), rate=rate)


def young_loop(port, nets, rate):
    """Silent connections opened so fast that each is still just come (under
    half a second old, as a browser's burst is) when the next comes: from
    four addresses of each /24 198.18.n.0 of nets in turn, to one port."""
    pool = ["198.18.%d.%d" % (n, h) for h in range(2, 6) for n in nets]
    return lambda c: Squatters(c.ns, c.dest, [c.ports[port]],
                               [pool[i % len(pool)] for i in range(int(rate * (c.seconds + 120)))],
                               rate=rate)


class Attacker:
    """An attacker kind: its name, the node's words at this size (the same
    on both stacks; MAXTCP stays at its default 20), how long it runs
    before the honest users come, and how it is made for a cell (None:
    not on this stack, with the reason)."""

    def __init__(self, name, words, make, lead=5, stacks=("host", "own"), note=""):
        self.name, self.words, self.make, self.lead = name, words, make, lead
        self.stacks, self.note = stacks, note


POOL20, POOL250 = {"MAXSESSIONS": 20}, {"MAXSESSIONS": 250}

ATTACKERS = [
    Attacker("none", POOL20, lambda c: None),
    Attacker("churn 1/s", POOL20, lambda c: churn(c, 1)),
    Attacker("churn 100/s", POOL20, lambda c: churn(c, 100)),
    Attacker("squatters 4x3", POOL20, lambda c: Squatters(
        c.ns, c.dest, [c.ports["TELNETPORT"]], SQUATTERS, each=3)),
    # A byte keeps a door typing for the 20 s a person takes over a prompt:
    # holders idle less long are people thinking, for all the node can
    # tell. These have sat longer when the users come.
    Attacker("idle holders x20", POOL20, lambda c: idle_holders(c, 20), lead=25),
    Attacker("idle holders x250", POOL250, lambda c: idle_holders(c, 250), lead=20),
    Attacker("busy MQTT 3 addresses", POOL20, lambda c: BusyHolders(
        c.ns, c.dest, c.ports["MQTTPORT"], ["198.18.201.%d" % n for n in (2, 3, 4)], 8)),
    Attacker("busy MQTT 5 addresses", POOL250, lambda c: BusyHolders(
        c.ns, c.dest, c.ports["MQTTPORT"], ["198.18.202.%d" % n for n in range(2, 7)], 250)),
    # Three fresh connections of the co-user keep the address's further
    # logins out for their first 20 s by design: the users come after.
    Attacker("co-user at the address", POOL20, lambda c: Squatters(
        c.ns, c.dest, [c.ports["TELNETPORT"]], [REGULAR], each=3), lead=25),
    Attacker("/24 co-tenants", POOL20, lambda c: Cotenants(
        c.ns, c.dest, [c.ports["TELNETPORT"]], COTENANTS, 1, c.seconds + 120)),
    Attacker("forged SYN every 1.2 s", POOL20, lambda c: ForgedSyns(c, 1 / 1.2),
             stacks=("own",), note="the host stack has the kernel's SYN cookies"),
    Attacker("forged SYNs 300/s", POOL20, lambda c: ForgedSyns(c, 300), stacks=("own",),
             note="the host stack has the kernel's SYN cookies"),
    # Half-open connections of forged SYNs that carry a byte take half the
    # table; anonymous MQTT sessions kept busy from two /24s the other half.
    Attacker("forged SYNs with data, busy MQTT 2 nets", POOL20, lambda c: Several([
        ForgedSyns(c, 2, data=b"x"),
        BusyHolders(c.ns, c.dest, c.ports["MQTTPORT"], ["198.18.201.2", "198.18.202.2"], 8)]),
        lead=10, stacks=("own",), note="the host stack has the kernel's SYN cookies"),
    Attacker("rotating flood", POOL20, lambda c: RotatingFlood(
        c.ns, c.dest, c.ports["TELNETPORT"], sources=fresh_sources(65000))),
    Attacker("young echo loop /24 40/s", POOL20, young_loop("ECHOPORT", (77,), 40)),
    Attacker("young web loop /24 40/s", POOL20, young_loop("HTTPPORT", (77,), 40)),
    Attacker("young echo loop 2x/24 60/s", POOL20, young_loop("ECHOPORT", (77, 78), 60)),
    Attacker("young echo loop /24 40/s 250", POOL250, young_loop("ECHOPORT", (77,), 40)),
]
ATTACKER = {a.name: a for a in ATTACKERS}

ANONYMOUS_HALF_AT_WORK = ("anonymous newcomers while the anonymous half is held by "
                          "anonymous sessions at work")
FASTER_THAN_THE_SHARE = ("a first-time login under churn faster than the share can hold it "
                         "(it survives MAXSESSIONS / 2 / rate seconds of silence)")
# The cells nobody can win, with the reason: (attacker, honest kind). A
# first-time login that answers at once has sent its callsign before
# churn at the busy pace reaches it: that one is not among them.
IMPOSSIBLE = {
    ("churn 100/s", "20-s login, first-time"): FASTER_THAN_THE_SHARE,
    ("churn 1/s", "20-s login, first-time"): FASTER_THAN_THE_SHARE,
    ("rotating flood", "20-s login, first-time"): FASTER_THAN_THE_SHARE,
    ("idle holders x20", "browser"): ANONYMOUS_HALF_AT_WORK,
    ("idle holders x250", "browser"): ANONYMOUS_HALF_AT_WORK,
    ("busy MQTT 3 addresses", "browser"): ANONYMOUS_HALF_AT_WORK,
    ("busy MQTT 5 addresses", "browser"): ANONYMOUS_HALF_AT_WORK,
    ("forged SYNs with data, busy MQTT 2 nets", "browser"): ANONYMOUS_HALF_AT_WORK,
}
# Cells that can be won but are not yet, with what is known of them: they
# are printed as open and do not fail the CTest rows (a session at work
# closed still does). Each is a fault still to mend, not a limit.
OPEN = {}

BAR = 0.9


# ---- the cell ----

class Cell:
    """What the clients of a cell need: the clients' namespace, the node's
    address and ports there, the node's loopback and the cell's length."""

    def __init__(self, stack, seconds):
        self.stack, self.seconds = stack, seconds
        self.ns, self.dest, self.ports = stack.ns, stack.dest, stack.ports
        self.loopback = stack.loopback
        self.dev = getattr(stack, "dev", None)


def regular_login(cell, source):
    """source has logged in with a password before: a regular's address."""
    user = FastLogins(cell, source)
    t = threading.Thread(target=user.one, daemon=True)
    t.start()
    t.join(30)
    return bool(user.results) and user.results[0] is not None


def run_group(make_node, stack_kind, attacker, group, seconds):
    """One node run: the group's honest kinds beside the attacker; their
    figures [(kind, done, tries, closed at work)] and the attacker's."""
    name, kinds = group
    stack = (HostStack if stack_kind == "host" else OwnStack)(make_node, attacker.words)
    try:
        cell = Cell(stack, seconds)
        if name == "logins":
            assert regular_login(cell, REGULAR), "the regular's first login failed"
        honest = [(what, make(cell)) for what, make in kinds]
        staying = [h for _, h in honest if isinstance(h, STAYING)]
        for h in staying:
            h.start()
        for h in staying:
            h.ready.wait(30)
        attack = attacker.make(cell)
        if attack:
            attack.start()
        time.sleep(attacker.lead)
        coming = [h for _, h in honest if not isinstance(h, STAYING)]
        try:
            for h in coming:
                h.start()
            time.sleep(seconds)
        finally:
            for _, h in honest:
                h.halt.set()
            for _, h in honest:
                h.stop()
            if attack:
                attack.stop()
        shown = (attack.summary() if hasattr(attack, "summary") else
                 squatters_summary(attack) if attack else "")
        figures = [(what,) + tuple(h.figure()) for what, h in honest]
        assert stack.node.stop(timeout=30) == 0, stack.node.errors[-3000:]
        return figures, shown
    finally:
        stack.close()


def run_cell(make_node, stack_kind, attacker_name, seconds, out=print, groups=GROUPS):
    """Every honest kind (of the groups) beside one attacker kind on one
    stack: printed a line each; [(stack, attacker, kind, done, tries,
    closed)]."""
    attacker = ATTACKER[attacker_name]
    if stack_kind not in attacker.stacks:
        out("%s %s: not run (%s)" % (stack_kind, attacker_name, attacker.note))
        return []
    rows = []
    for group in groups:
        figures, shown = run_group(make_node, stack_kind, attacker, group, seconds)
        for what, done, tries, closed in figures:
            row = (stack_kind, attacker_name, what, done, tries, closed)
            rows.append(row)
            out(line(row))
        if shown:
            out("  %s %s, %s group: the attacker %s"
                % (stack_kind, attacker_name, group[0], shown))
    if any(kind == "chat user" for _, _, kind, _, _, _ in rows):
        out("  the chat user typed every %.0f s" % interval(seconds))
    return rows


def line(row):
    stack, attacker, what, done, tries, closed = row
    text = "%s %s %s: %d of %d, closed at work: %s" % (stack, attacker, what, done, tries,
                                                      "yes" if closed else "no")
    reason = IMPOSSIBLE.get((attacker, what))
    if reason:
        text += "  [declared impossible: %s]" % reason
    elif (attacker, what) in OPEN and not closed and tries and done < BAR * tries:
        text += "  [open: %s]" % OPEN[(attacker, what)]
    elif failed(row):
        text += "  [FAILS]"
    return text


def failed(row):
    """Whether a row misses the bar: below 90 %, no try at all, or a
    session at work closed (that one counts in the impossible cells too)."""
    _, attacker, what, done, tries, closed = row
    if closed:
        return True
    if (attacker, what) in IMPOSSIBLE or (tries and (attacker, what) in OPEN):
        return False
    return tries == 0 or done < BAR * tries


def failures(rows):
    return [line(r) for r in rows if failed(r)]


def cell_seconds(default):
    """The cell's length: QN_MATRIX_SECONDS overrides the default."""
    return float(os.environ.get("QN_MATRIX_SECONDS", default))


# ---- for the CTest rows ----

def rows(*cells):
    """pytest's parametrisation of (stack, attacker) cells."""
    import pytest
    return pytest.mark.parametrize("stack,attacker", cells, ids=["%s %s" % c for c in cells])


def check_cell(make_node, stack, attacker, seconds=40):
    """Runs the cell (QN_MATRIX_SECONDS long if set) and fails it on any
    line that misses the bar."""
    import pytest
    if os.geteuid() != 0:
        pytest.skip("namespaces and TUN devices need root")
    got = run_cell(make_node, stack, attacker, cell_seconds(seconds))
    assert got, "no line: the cell was not run"
    assert not failures(got), "\n".join(failures(got))
