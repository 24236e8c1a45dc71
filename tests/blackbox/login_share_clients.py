"""Clients and a node for the login share's black-box tests: slow honest
users beside an attacker, all from public addresses in a network namespace;
each case prints the honest success rate and latency beside the attacker's
figures (pytest -s shows them)."""

import ipaddress
import random
import re
import shutil
import socket
import subprocess
import threading
import time


from floods import LOG_LEVEL, USERS, HonestLogins, add_sources, telnet_user
from qnnode import NetnsPair, example_config, free_port, join_netns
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


# Keywords that give the port on the node's own stack first, then the
# host's.
TWO_PORTS = ("MQTTPORT", "SMTPPORT", "POP3PORT")


def share_node(net, make_node, maxsessions, *services):
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + services}
    config = {k: "%d %d" % (free_port(), p) if k in TWO_PORTS else p for k, p in ports.items()}
    node = net.node(make_node, example_config(MAXSESSIONS=maxsessions, NUMCONSOLES=0,
                                              LOG=LOG_LEVEL, **config), files=USERS)
    node.start()
    node.wait_log(r"started ---")
    return node, ports


def closed_by_node(sock, timeout=3.0):
    """Whether the node closes the connection within timeout seconds (what
    comes meanwhile is read)."""
    sock.settimeout(timeout)
    try:
        while True:
            if sock.recv(4096) == b"":
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def regular_user(net, port, source):
    """The honest user has logged in from its address before: a regular."""
    s = net.connect("pub", port, timeout=30, source=source)
    telnet_user(s, "Q1ABC", "secret1")


VICTIM = "198.51.100.7"


def telnet_node(net, make_node, neighbours=()):
    """A node of MAXSESSIONS 20 for the victim and its neighbours (addresses
    of its /24): the node and its telnet port."""
    add_sources(net, [VICTIM] + list(neighbours))
    node, ports = share_node(net, make_node, 20)
    return node, ports["TELNETPORT"]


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


class Closed(Exception):
    """The node closed the connection."""


class AtWork(threading.Thread):
    """An honest user from `source` who stays connected to the port and does
    its work every `every` seconds (a subclass says what: begin once, work
    each time, end at the stop); `closed` once the node closed the
    connection, `failed` the works that got no answer."""

    def __init__(self, net, port, source, every, name):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.source = net.ns["pub"], net.NODE_PUB, port, source
        self.every, self.name = every, name
        self.closed = self.begun = False
        self.works = self.failed = 0
        self.halt = threading.Event()
        self.sock, self.buf = None, b""

    def read_until(self, pattern, timeout=20):
        """Reads until the regex matches what came; takes it. Raises Closed."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.buf)
            if m:
                self.buf = self.buf[m.end():]
                return
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (pattern, self.buf[-200:]))
            self.read(0.5)

    def read(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return
        except OSError:
            data = b""
        if not data:
            raise Closed()
        self.buf = self.buf[-65536:] + data

    def begin(self):
        pass

    def work(self):
        pass

    def end(self):
        pass

    def run(self):
        join_netns(self.ns)
        try:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.bind((self.source, 0))
            self.sock.settimeout(10)
            self.sock.connect((self.dest, self.port))
            self.begin()
            self.begun = True
            due = time.monotonic() + self.every
            while not self.halt.is_set():
                self.read(max(0.05, min(0.5, due - time.monotonic())))
                if time.monotonic() >= due:
                    due += self.every
                    self.works += 1
                    try:
                        self.work()
                    except AssertionError:
                        self.failed += 1
            self.end()
        except (Closed, OSError):
            self.closed = True
        except AssertionError:
            self.failed += 1
        finally:
            if self.sock:
                self.sock.close()

    def stop(self):
        self.halt.set()
        self.join(30)

    def summary(self):
        return "%s: %s, %d works, %d without an answer%s" % (
            self.name, "in" if self.begun else "never in", self.works, self.failed,
            ", CLOSED by the node" if self.closed else "")


class Chatter(AtWork):
    """A chat user who gave a callsign and asks who is there now and then."""

    def __init__(self, net, port, source, every, call):
        super().__init__(net, port, source, every, "chat %s every %d s" % (call, every))
        self.call = call

    def begin(self):
        self.read_until(rb'Please login using "/U callsign name"')
        self.sock.sendall(b"/U %s Ann\r\n" % self.call.encode())
        self.read_until(rb"You are now logged to channel")

    def work(self):
        self.sock.sendall(b"/W\r\n")
        self.read_until(rb"\(End of list\)")


class AprsReader(AtWork):
    """An APRS client logged in without a passcode that only reads."""

    def __init__(self, net, port, source):
        super().__init__(net, port, source, 3600, "read-only APRS")

    def begin(self):
        self.sock.sendall(b"user Q1APR pass -1 vers reader 1\r\n")


class MailPeer(AtWork):
    """An SMTP peer in the middle of DATA, a line every `every` seconds; its
    mail taken (`taken`) at the end."""

    def __init__(self, net, port, source, every=3):
        super().__init__(net, port, source, every, "SMTP peer mid-DATA")
        self.taken = False

    def say(self, line, answer):
        self.sock.sendall(line + b"\r\n")
        self.read_until(answer)

    def begin(self):
        self.read_until(rb"^220 .*\r\n")
        self.say(b"HELO peer.example", rb"250 .*\r\n")
        self.say(b"MAIL FROM:<q1mal@q1bbs>", rb"250 .*\r\n")
        self.say(b"RCPT TO:<q1abc>", rb"250 .*\r\n")
        self.say(b"DATA", rb"354 .*\r\n")

    def work(self):
        self.sock.sendall(b"a line of the mail\r\n")

    def end(self):
        self.say(b".", rb"250 .*\r\n")
        self.taken = True


class EchoUser(AtWork):
    """An echo user who sends a byte at once and then within each minute,
    and reads each back."""

    def __init__(self, net, port, source, every=20):
        super().__init__(net, port, source, every, "echo every %d s" % every)

    def begin(self):
        self.work()

    def work(self):
        self.sock.sendall(b"x")
        self.read_until(rb"x", timeout=5)


class Holders(threading.Thread):
    """From each of `sources`, `each` connections to the port that send
    `first` once and then `again` every `every` seconds (none: nothing),
    opened again `reopen` seconds after the node closes one; counts them."""

    def __init__(self, ns, dest, port, sources, first, again=None, every=1.0, each=1,
                 reopen=0.0):
        super().__init__(daemon=True)
        self.ns, self.dest, self.port, self.sources = ns, dest, port, sources
        self.first, self.again, self.every, self.each, self.reopen = first, again, every, each, reopen
        self.opened = self.closed_by_node = 0
        self.halt = threading.Event()

    def open_one(self, source, n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(2)
            s.bind((source, 0))
            s.connect((self.dest, self.port))
            s.sendall(self.first(n) if callable(self.first) else self.first)
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        self.opened += 1
        return s

    def run(self):
        join_netns(self.ns)
        held = {}  # (source, slot) -> socket, or the time to open it again
        for source in self.sources:
            for slot in range(self.each):
                held[(source, slot)] = 0.0
        due = time.monotonic() + self.every
        n = 0
        while not self.halt.is_set():
            now = time.monotonic()
            for key, s in list(held.items()):
                if isinstance(s, float):
                    if now >= s:
                        n += 1
                        held[key] = self.open_one(key[0], n) or now + 1.0
                    continue
                try:
                    if s.recv(4096) == b"":
                        raise OSError
                except BlockingIOError:
                    continue
                except OSError:
                    s.close()
                    self.closed_by_node += 1
                    held[key] = now + self.reopen
            if self.again is not None and now >= due:
                due += self.every
                for s in held.values():
                    if not isinstance(s, float):
                        try:
                            s.send(self.again)
                        except OSError:
                            pass
            self.halt.wait(0.05)
        for s in held.values():
            if not isinstance(s, float):
                s.close()

    def stop(self):
        self.halt.set()
        self.join(10)


class MqttSubscriber(threading.Thread):
    """mosquitto_sub from `source`: anonymous, keep-alive 60 s, QoS 1 on a
    quiet topic. `connects` counts its CONNECTs (more than one: the node cut
    it and it came again), `got` the messages that came."""

    SUB = shutil.which("mosquitto_sub")
    PUB = shutil.which("mosquitto_pub")

    def __init__(self, net, port, source, topic="quiet/news"):
        super().__init__(daemon=True)
        self.net, self.port, self.topic = net, port, topic
        self.connects, self.got = 0, []
        self.proc = subprocess.Popen(
            net.exec_args("pub", self.SUB, "-h", net.NODE_PUB, "-p", str(port), "-A", source,
                          "-k", "60", "-q", "1", "-t", topic, "-i", "q1sub", "-d"),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def run(self):
        for line in self.proc.stdout:
            if b"sending CONNECT" in line:
                self.connects += 1
            elif line.startswith(b"news "):
                self.got.append(line.strip())

    def publish(self, text):
        """A QoS 1 message to the topic from the node's own machine."""
        subprocess.run(self.net.exec_args("node", self.PUB, "-h", "127.0.0.1", "-p",
                                          str(self.port), "-q", "1", "-t", self.topic, "-m", text),
                       timeout=30, check=True)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.join(10)

    def summary(self):
        return "MQTT subscriber: %d CONNECTs, %d messages" % (self.connects, len(self.got))
