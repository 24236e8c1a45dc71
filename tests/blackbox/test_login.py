"""Logins over telnet, remote sysop login (RLOG) and the telnet proxy: the
option negotiation on the wire (with the Debian telnet client and with raw
option bytes), the login dialogue with user passwords and guests, banned
names from a "public" address in a network namespace, the sysop "@"
challenge answered from PASSWORD.SYS (and the downlink-name attack refused),
RLOG trust, and outgoing TELNET to a TCP server the test runs."""

import calendar
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from qnnode import example_config, free_ports, tcp_connect
from telnet_client import TelnetClient

IAC, DONT, DO, WONT, WILL, SB, SE, AYT = 255, 254, 253, 252, 251, 250, 240, 246
ECHO = 1
SYSOP_PW = "Xq7mKp2Lw9Zr"
FILES = {
    "userpass.sys": "; users\nQ8ABC userpass\nQ0SHT shortpw\n",
    "Password.Sys": "Q8ABC %s\nQ0SHT abcd\n" % SYSOP_PW,
    # 127.0.0.2 may come in as a guest; every other address needs a password.
    "ACCESS.SYS": "127.0.0.2 7\n",
    "TELPROXY.ACL": "permit 127.0.0.0/8 127.0.0.1 *\n",
}
WELCOME = b"Type ? for the list of commands.\r\n"
PROMPT = b"Q7QRN:QNDEMO} "


class Client(TelnetClient):
    """A scripted connection that reads up to what it expects."""

    def rest_until_closed(self, timeout=5.0):
        """Everything until the node closes; fails when it does not."""
        deadline = time.monotonic() + timeout
        data, self.buf = self.buf, b""
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return data
            if not chunk:
                return data
            data += chunk
        raise AssertionError("still open; got %r" % data)

    def command(self, text, timeout=5.0):
        """What the node prints for one line, up to its next prompt."""
        return super().command(text, b"\r\n" + PROMPT, timeout)


def login(port, call="Q8ABC", password="userpass", source=None, strip_ansi=False):
    """The login dialogue up to the password; the node's answer is left to read."""
    return Client(port, source, strip_ansi).login(call, password, until=None)


def challenge_answer(text, password):
    """The characters of the first row of positions the node printed."""
    for row in text.split("\r\n"):
        numbers = row.split()
        if len(numbers) == 5 and all(n.isdigit() for n in numbers):
            return "".join(password[int(n)] for n in numbers)
    raise AssertionError("no challenge rows in %r" % text)


def login_node(make_node, keywords=None, files=None, **kwargs):
    """A node with the login files (or `files`), fresh telnet, RLOG, proxy
    and web ports and any further `keywords` (not started); `ports` names
    them."""
    telnet, rlogin, proxy, http = free_ports(4)
    cfg = example_config(TELNETPORT=telnet, RLOGINPORT=rlogin, TELPROXYPORT=proxy,
                         HTTPPORT=http, NUMCONSOLES=0, **(keywords or {}))
    n = make_node(cfg, files=files or FILES, **kwargs)
    n.ports = {"telnet": telnet, "rlogin": rlogin, "proxy": proxy, "http": http}
    return n


@pytest.fixture
def node(make_node):
    for attempt in range(3):
        n = login_node(make_node)
        try:
            n.start()
            break
        except AssertionError:
            # A free port may be taken by some client before the node binds it.
            if attempt == 2 or "Address already in use" not in n.output:
                raise
    n.wait_listening(n.ports["telnet"])
    return n


class Server:
    """A TCP server on loopback that records what it receives and can greet."""

    def __init__(self, greeting=b""):
        self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(4)
        self.port = self.srv.getsockname()[1]
        self.greeting = greeting
        self.received = b""
        self.conn = None
        self.accepted = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.srv.settimeout(10)
        try:
            self.conn, _ = self.srv.accept()
        except OSError:
            return
        self.accepted.set()
        self.conn.sendall(self.greeting)
        self.conn.settimeout(0.2)
        while True:
            try:
                chunk = self.conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            self.received += chunk

    def wait_for(self, data, timeout=5.0):
        deadline = time.monotonic() + timeout
        while data not in self.received:
            if time.monotonic() > deadline:
                raise AssertionError("server got %r, not %r" % (self.received, data))
            time.sleep(0.02)

    def close(self):
        if self.conn:
            self.conn.close()
        self.srv.close()
        self.thread.join(2)


# ---------------------------------------------------------------- options


def option_requests(data):
    """(command, option) of every WILL/WONT/DO/DONT in a byte string."""
    return [(data[i + 1], data[i + 2]) for i in range(len(data) - 2)
            if data[i] == IAC and data[i + 1] in (WILL, WONT, DO, DONT)]


def test_raw_option_bytes_get_refusals_and_data_passes(node):
    c = Client(node.ports["telnet"])
    banner = c.expect(rb"Callsign: ")
    assert banner == b"\r\nQuarnel v504p\r\n\r\nCallsign: "
    assert IAC not in banner  # the node opens no negotiation of its own
    c.send(bytes([IAC, DO, 1, IAC, WILL, 3, IAC, WONT, 1, IAC, DONT, 1,
                  IAC, SB, 24, 1, IAC, SE, IAC, AYT]))
    assert c.expect(rb"\[Quarnel here\]\r\n") == \
        bytes([IAC, WONT, 1, IAC, DONT, 3]) + b"\r\n[Quarnel here]\r\n"
    # Negotiation inside the typed callsign leaves the callsign whole.
    c.send(b"Q8A" + bytes([IAC, DO, 24]) + b"BC\r\n")
    # The node offers to echo (so that a client hides the password) before
    # the prompt; this client does not answer, which changes nothing.
    assert c.expect(rb"Password: ") == bytes([IAC, WONT, 24, IAC, WILL, ECHO]) + b"\r\nPassword: "
    c.line("userpass")
    c.expect(re.escape(WELCOME))
    out = c.command("version")
    assert "QnWin multi-protocol router" in out
    c.close()


def test_a_flood_of_one_option_request_draws_one_answer(node):
    c = Client(node.ports["telnet"])
    c.expect(rb"Callsign: ")
    c.send(bytes([IAC, DO, 24]) * (1024 * 1024 // 3))
    c.line("Q8ABC")
    got = c.expect(rb"Password: ", timeout=30)
    # One refusal, then the node's own ECHO offer before the prompt.
    assert option_requests(got) == [(WONT, 24), (WILL, ECHO)], got[:64]
    c.line("userpass")
    c.expect(re.escape(WELCOME))
    assert "QnWin multi-protocol router" in c.command("version")
    c.close()


def pump_relay(listener, target_port, log, stop):
    """Relays one connection to the node, recording both directions."""
    listener.settimeout(10)
    client, _ = listener.accept()
    upstream = tcp_connect(target_port)
    ends = {client: upstream, upstream: client}
    while not stop.is_set() and ends:
        ready, _, _ = select.select(list(ends), [], [], 0.1)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                ends.pop(ends.pop(s), None)
                continue
            log.append((s is client, data))
            ends[s].sendall(data)
    client.close()
    upstream.close()


def read_pty(fd, pattern, sink, timeout=8.0):
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while not rx.search(sink[0]):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no %r on the terminal: %r" % (pattern, sink[0]))
        r, _, _ = select.select([fd], [], [], min(left, 0.2))
        if r:
            try:
                sink[0] += os.read(fd, 4096)
            except OSError:
                raise AssertionError("terminal closed before %r: %r" % (pattern, sink[0]))


@pytest.mark.skipif(not os.path.exists("/usr/bin/telnet"), reason="no telnet client")
def test_debian_telnet_negotiates_and_logs_in(node):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    log, stop = [], threading.Event()
    relay = threading.Thread(target=pump_relay,
                             args=(listener, node.ports["telnet"], log, stop), daemon=True)
    relay.start()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/usr/bin/telnet", ["telnet"])
    screen = [b""]
    try:
        read_pty(fd, rb"telnet> ", screen)
        # "-port": the client starts its option negotiation as on port 23.
        os.write(fd, b"open 127.0.0.1 -%d\r" % listener.getsockname()[1])
        read_pty(fd, rb"Callsign: ", screen)
        os.write(fd, b"Q8ABC\r")
        read_pty(fd, rb"Password: ", screen)
        os.write(fd, b"userpass\r")
        read_pty(fd, re.escape(WELCOME), screen)
        os.write(fd, b"version\r")
        read_pty(fd, rb"QnWin multi-protocol router", screen)
        os.write(fd, b"bye\r")
        read_pty(fd, rb"Connection closed by foreign host", screen)
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
        stop.set()
        relay.join(5)
        listener.close()
    sent = b"".join(d for from_client, d in log if from_client)
    answers = b"".join(d for from_client, d in log if not from_client)
    asked = [r for r in option_requests(sent) if r[0] in (WILL, DO) and r[1] != ECHO]
    assert len(asked) >= 3, sent  # the client offered its options
    # Every offer refused, each once, in order; the node's own ECHO is offered
    # for the password and withdrawn after it, and the client agreed both times.
    expected = [(DONT if cmd == WILL else WONT, opt) for cmd, opt in asked]
    assert [r for r in option_requests(answers) if r[1] != ECHO] == expected
    assert [r for r in option_requests(answers) if r[1] == ECHO] == [(WILL, ECHO), (WONT, ECHO)]
    assert [r for r in option_requests(sent) if r[1] == ECHO] == [(DO, ECHO), (DONT, ECHO)]
    text = screen[0].decode("latin-1")
    assert "Quarnel v504p" in text and "Welcome to the Quarnel demonstration node." in text
    assert "userpass" not in text, text  # the password was not shown
    assert "version" in text.split("Welcome")[1], text  # echoed again afterwards
    assert "QnWin multi-protocol router" in text and "Goodbye" in text


# ---------------------------------------------------------------- dialogue


@pytest.mark.parametrize("source,lines,seen,logged_in", [
    # A user with the USERPASS.SYS password, in another letter case.
    ("127.0.0.1", ["q8abc", "USERPASS"], [b"Password: ", WELCOME], True),
    # The sysop's PASSWORD.SYS password is no user password.
    ("127.0.0.1", ["Q8ABC", SYSOP_PW], [b"Password: ", b"\r\nBad password!\r\n"], False),
    ("127.0.0.1", ["Q8ABC", "wrong"], [b"\r\nBad password!\r\n"], False),
    # Guests are allowed from 127.0.0.2 (ACCESS.SYS value 7).
    ("127.0.0.2", ["Q4XYZ", "GUEST"], [b"Password (or \"guest\"): ", WELCOME], True),
    ("127.0.0.2", ["Q8ABC", "userpass"], [b"Password (or \"guest\"): ", WELCOME], True),
    # Not a callsign: closed without a word.
    ("127.0.0.1", ["x"], [], False),
    ("127.0.0.1", ["hello"], [], False),
])
def test_login_dialogue(node, source, lines, seen, logged_in):
    c = Client(node.ports["telnet"], source=source)
    c.expect(rb"Callsign: ")
    for line in lines:
        c.line(line)
    for text in seen:
        c.expect(re.escape(text))
    if logged_in:
        assert "QnWin multi-protocol router" in c.command("v")
        c.line("bye")
    assert b"Bad password" not in c.rest_until_closed()
    c.close()


def test_guest_typing_a_sysop_command(node):
    g = login(node.ports["telnet"], "Q4XYZ", "guest", source="127.0.0.2")
    g.expect(re.escape(WELCOME))
    assert g.command("motd 1 x") == "Command needs SYSOP status\r\n"
    g.close()


def test_sysop_challenge_from_password_sys(node):
    srv = Server(greeting=bytes([IAC, DO, 1]) + b"far end here\r\n")
    try:
        c = login(node.ports["telnet"])
        c.expect(re.escape(WELCOME))
        # Below sysop level no TELNET to a private address.
        assert c.command("telnet 127.0.0.1 %d" % srv.port) == "TELNET: Permission denied\r\n"
        rows = c.command("@")
        answer = challenge_answer(rows, SYSOP_PW)
        assert c.command("@ " + answer.lower()) == "Ok\r\n"
        assert c.command("@") == "Ok\r\n"  # sysop now: no challenge
        # Now the downlink to the local server opens.
        c.line("telnet 127.0.0.1 %d" % srv.port)
        assert bytes([IAC]) not in c.expect(rb"far end here\r\n")
        assert srv.accepted.is_set()
        c.line("hello server")
        srv.wait_for(b"hello server\r\n")
        # The downlink speaks telnet too: the far end's request is refused.
        assert srv.received.startswith(bytes([IAC, WONT, 1])), srv.received
        c.close()
    finally:
        srv.close()


def test_downlink_name_is_no_challenge_answer(node):
    c = login(node.ports["telnet"])
    c.expect(re.escape(WELCOME))
    challenge_answer(c.command("@"), SYSOP_PW)  # a challenge is out
    # A CONNECT leaves its target's name in the session; it is no answer.
    c.line("c 1 ABCDE")
    c.line("@ ABCDE")
    out = c.expect(rb"Invalid password\r\n", timeout=10)
    assert b"Ok\r\n" not in out.split(b"@ ABCDE")[-1]
    assert c.command("@ ABCDE") == "Invalid password\r\n"
    # The third failure ends the session.
    c.line("@ ABCDE")
    assert c.rest_until_closed().endswith(b"Invalid password\r\n")
    c.close()
    node.wait_log(r"q8abc failed '@' password challenge 3 times")


def test_short_sysop_password_gets_no_challenge(node):
    c = login(node.ports["telnet"], "Q0SHT", "shortpw")
    c.expect(re.escape(WELCOME))
    assert c.command("@") == "\r\nError!\r\n"
    assert c.command("@ ABCD") == "Ok\r\n"  # the whole password still serves
    assert c.command("@") == "Ok\r\n"
    c.close()


def test_rlog_from_loopback_is_sysop_and_needs_the_sysop_password(node):
    c = login(node.ports["rlogin"], "Q8ABC", SYSOP_PW.lower(), strip_ansi=True)
    c.expect(PROMPT + rb"Ok\r\n")
    assert c.command("@") == "Ok\r\n"
    c.close()
    bad = login(node.ports["rlogin"], "Q8ABC", "userpass")
    assert b"\r\nBad password!\r\n" in bad.rest_until_closed()
    bad.close()


def test_telnet_proxy_login_and_permitted_destination(node):
    srv = Server(greeting=b"proxied\r\n")
    try:
        c = login(node.ports["proxy"])
        c.expect(rb"Use: Tel\[net\] <ipaddr> \[port\]\r\nReady\r\n>")
        c.line("telnet 127.0.0.1 %d" % srv.port)
        c.expect(rb"proxied\r\n")
        c.close()
    finally:
        srv.close()
    # A destination TELPROXY.ACL does not permit ends the session.
    c = login(node.ports["proxy"])
    c.expect(rb"Ready\r\n>")
    c.line("telnet 127.0.0.3 23")
    assert b"Permission denied" in c.rest_until_closed()
    c.close()


# ------------------------------------------------------- public addresses

# A scripted client run inside a namespace: connects to host:port, trying
# again for `retry` seconds while nothing listens or the link is not yet
# there, then for each [expect, send] reads until the regex expect (None: no
# wait) and sends the line. What it read per step (ending with the match),
# whether and how the node closed, how long the first answer to the last
# line sent took ("answer_after", seconds), and any connect error come back
# as JSON. A fifth argument is the source address to connect from.
NS_CLIENT = r"""
import errno, json, re, socket, sys, time
host, port, script, retry = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]), float(sys.argv[4])
source = (sys.argv[5], 0) if len(sys.argv) > 5 else None
out = {"steps": [], "closed": False}
deadline = time.time() + retry
while True:
    try:
        s = socket.create_connection((host, port), timeout=5, source_address=source)
        break
    except OSError as e:
        again = e.errno in (errno.ECONNREFUSED, errno.EHOSTUNREACH, errno.ENETUNREACH)
        if not again or time.time() > deadline:
            print(json.dumps({"error": str(e)})); sys.exit(0)
        time.sleep(0.05)
buf = b""
for expect, send in script:
    deadline = time.time() + 5
    rx = re.compile((expect or "").encode("latin-1"))
    while expect is not None and not rx.search(buf):
        s.settimeout(max(0.01, deadline - time.time()))
        try:
            chunk = s.recv(4096)
        except (socket.timeout, ConnectionResetError):
            chunk = b""
        if not chunk:
            break
        buf += chunk
    # A step ends with its match; what came after it belongs to the next.
    m = rx.search(buf) if expect is not None else None
    end = m.end() if m else len(buf)
    out["steps"].append(buf[:end].decode("latin-1"))
    buf = buf[end:]
    if send is not None:
        s.sendall(send.encode("latin-1") + b"\r\n")
        sent_at = time.time()
s.settimeout(3)
try:
    while True:
        chunk = s.recv(4096)
        if not chunk:
            out["closed"] = True
            break
        if not buf and script and script[-1][1] is not None:
            out["answer_after"] = time.time() - sent_at
        buf += chunk
except (socket.timeout, ConnectionResetError) as e:
    out["closed"] = isinstance(e, ConnectionResetError)
out["rest"] = buf.decode("latin-1")
print(json.dumps(out))
"""


class PublicNode:
    """The node in namespace `a` of a NetnsPair; a client in `b` comes from
    192.0.2.2, an address outside 127/8 and the private ranges, while one in
    `a` itself still comes over loopback."""

    def __init__(self, make_node, net, **node_args):
        self.net = net
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        self.node = login_node(make_node, binary=cmd[0], args=cmd[1:], **node_args)
        try:
            self.node.start()
            # Nothing else listens in a fresh namespace; wait for the telnet port.
            r = self.client(net.a, "127.0.0.1", "telnet", [], retry=10)
            assert "error" not in r, (r, self.node.output)
        except BaseException:
            self.node.kill()
            raise

    def client(self, ns, host, service, script, retry=5, source=None):
        """Runs the scripted client in namespace ns against one of the
        node's ports: [(expect, send)]."""
        cmd = self.net.exec_args(ns, sys.executable, "-c", NS_CLIENT, host,
                                 str(self.node.ports[service]), json.dumps(script), str(retry),
                                 *([source] if source else []))
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)

    def public(self, service, script):
        """The scripted client from the public address."""
        return self.client(self.net.b, self.net.ADDR_A, service, script)


@pytest.fixture
def public_node(make_node, netns_pair):
    node = PublicNode(make_node, netns_pair)
    yield node
    # The node first, so that no process keeps a namespace alive.
    node.node.kill()


def test_public_address_rlog_and_banned_name(public_node):
    node = public_node.node
    # RLOG from outside the LAN: the PASSWORD.SYS password gives sysop level.
    r = public_node.public("rlogin", [
        ("Callsign: ", "Q8ABC"), ("Password: ", SYSOP_PW), (r"Ok\r\n", "@"),
        (r"Ok\r\n", "bye")])
    assert "error" not in r, r
    assert r["steps"][3].endswith("Ok\r\n"), r  # "@" at sysop level: just Ok
    # A name scanners type: closed without a reply, the address banned.
    r = public_node.public("telnet", [("Callsign: ", "Admin")])
    assert r["closed"] and r["rest"] == "", r
    r = public_node.public("telnet", [(None, None)])
    assert "error" in r or (r["closed"] and r["rest"] == ""), r
    node.wait_log(r"entered malicious callsign \"admin\" for Teln login")
    node.wait_log(r"Rejected TCP conn from banned IP: %s" % re.escape(public_node.net.ADDR_B))
    # Loopback users are not affected.
    r = public_node.client(public_node.net.a, "127.0.0.1", "telnet", [
        ("Callsign: ", "Q8ABC"), ("Password[^:]*: ", "userpass"),
        (re.escape(WELCOME.decode()), "bye")])
    assert "error" not in r and r["steps"][2].endswith(WELCOME.decode()), r
    assert r["closed"], r


NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))


def test_failed_logins_are_delayed_then_the_address_is_refused_but_a_trusted_one_never(
        make_node, netns_pair):
    net = netns_pair
    trusted = "192.0.2.3"
    net.ip("-n", net.b, "addr", "add", trusted + "/24", "dev", "vb")
    files = dict(FILES, **{"ACCESS.SYS": FILES["ACCESS.SYS"] + trusted + " 11\n"})
    # Node seconds pass 60 times faster: the delays cost little real time.
    pub = PublicNode(make_node, net, keywords={"LOGINTIME": 600}, files=files, clock_rate=60,
                     clock_start=NOON)
    wrong = [("Callsign: ", "Q8ABC"), ("Password[^:]*: ", "wrong")]
    waited = []
    for source in (net.ADDR_B, trusted):
        for n in range(1, 11):  # LOGINFAILS is 10 by default
            r = pub.client(net.b, net.ADDR_A, "telnet", wrong, source=source)
            assert "error" not in r and r["closed"] and "Bad password!" in r["rest"], (source, n, r)
            waited.append(r["answer_after"])
        if source == net.ADDR_B:
            # The public address is refused now, while its hour (a real
            # minute) lasts: before the trusted one's failures, which take
            # long on a loaded machine.
            pub.node.wait_log(r"192\.0\.2\.2 failed 10 logins within an hour - IP banned for an hour")
            r = pub.client(net.b, net.ADDR_A, "telnet", [(None, None)], source=net.ADDR_B)
            assert "error" in r or (r["closed"] and r["rest"] == ""), r
    node = pub.node
    # The trusted one still gets in.
    r = pub.client(net.b, net.ADDR_A, "telnet", [("Callsign: ", "Q8ABC"),
                                                   ("Password[^:]*: ", "userpass"),
                                                   (re.escape(WELCOME.decode()), "bye")],
                   source=trusted)
    assert "error" not in r and r["steps"][2].endswith(WELCOME.decode()), r
    node.stop()
    log = node.log_text()
    assert "192.0.2.3 failed" not in log
    # From the fourth failure on, the answer was held: 2 s of node time, then
    # twice as long each time up to 30 s; the first three were not. (The
    # good password at the end waited too: right and wrong answers come
    # alike.)
    delays = [int(d) for d in re.findall(r"SESS: \d+ q8abc Login answer delayed (\d+) s", log)]
    expected = [0, 0, 0, 2, 4, 8, 16, 30, 30, 30]
    assert delays == [d for d in expected if d] * 2 + [30], log
    # Each held answer came no sooner than its delay at 60 node seconds to
    # one real second. The node counts the delay in 55 ms ticks (rounded,
    # from the tick count of the pass): up to two ticks may be missing, and
    # on a busy machine the pass's tick count may be some real milliseconds
    # old, which the scaled clock makes into a good part of a node second.
    for got, delay in zip(waited, expected * 2):
        assert got >= (delay - 0.11) / 60.0 - 0.01, (waited, expected)


@pytest.mark.skipif(not shutil.which("curl"), reason="curl is the web client")
def test_wrong_web_passwords_count_towards_the_ban_of_the_address(make_node, netns_pair):
    net = netns_pair
    # Node seconds pass 60 times faster: the held answers cost little time.
    pub = PublicNode(make_node, net, clock_rate=60, clock_start=NOON)
    url = "http://%s:%d/" % (net.ADDR_A, pub.node.ports["http"])

    def curl(credentials):
        cmd = net.exec_args(net.b, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                            "-m", "10", "-u", credentials, url)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout

    assert curl("Q8ABC:userpass") == "200"
    for _ in range(10):  # LOGINFAILS is 10 by default
        curl("Q8ABC:wrong")
    pub.node.wait_log(r"192\.0\.2\.2 failed 10 logins within an hour - IP banned for an hour")
    # Neither the web server nor telnet takes the address now.
    assert curl("Q8ABC:userpass") != "200"
    r = pub.client(net.b, net.ADDR_A, "telnet", [(None, None)])
    assert "error" in r or (r["closed"] and r["rest"] == ""), r
    # From the fourth wrong password on, each answer waited as telnet's do.
    delays = [int(d) for d in re.findall(r"HTTP: \d+ Login answer delayed (\d+) s",
                                         pub.node.log_text())]
    assert delays == [2, 4, 8, 16, 30, 30, 30], delays


# Opens n connections to host:port from inside a namespace, one after the
# other, each read until the login prompt or its end; prints per connection
# whether it got "Callsign: " (a JSON list), then holds them and prints, once
# the node has closed each, the seconds it was held.
SQUATTER = r"""
import json, socket, sys, time
host, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held, prompted = [], []
start = time.time()
for _ in range(n):
    s = socket.create_connection((host, port), timeout=5)
    data = b""
    s.settimeout(3)
    try:
        while b"Callsign: " not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    prompted.append(b"Callsign: " in data)
    if prompted[-1]:
        held.append(s)
    else:
        s.close()
print(json.dumps(prompted), flush=True)
times = []
for s in held:
    s.settimeout(120)
    try:
        while s.recv(4096):
            pass
    except (socket.timeout, ConnectionResetError):
        pass
    times.append(time.time() - start)
print(json.dumps(times), flush=True)
"""


def test_a_squatter_does_not_stop_a_real_user_and_is_cut_at_the_login_time(make_node, netns_pair):
    net = netns_pair
    # LOGINTIME 60 (the default) of node time is six real seconds here, the
    # 900 s idle limit ninety.
    pub = PublicNode(make_node, net, clock_rate=10)
    squatter = subprocess.Popen(
        net.exec_args(net.b, sys.executable, "-c", SQUATTER, net.ADDR_A,
                      str(pub.node.ports["telnet"]), "20"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        prompted = json.loads(squatter.stdout.readline() or "null")
        assert prompted is not None, squatter.stderr.read()
        # Three at the prompt from one address; the next one waits for one
        # of them to go and, while they are young, is refused. (The later
        # ones get in as the three, silent 20 s, give way to them in turn.)
        assert prompted[:4] == [True, True, True, False], prompted
        # While they are held, a user from the node's own ground logs in.
        r = pub.client(net.a, "127.0.0.1", "telnet", [
            ("Callsign: ", "Q8ABC"), ("Password[^:]*: ", "userpass"),
            (re.escape(WELCOME.decode()), "bye")])
        assert "error" not in r and r["steps"][2].endswith(WELCOME.decode()), r
        held = json.loads(squatter.stdout.readline() or "null")
    finally:
        squatter.kill()
        squatter.wait()
    # Each held one was closed by the node, at LOGINTIME rather than at the
    # 900 s idle limit (45 real seconds at this rate).
    assert held is not None and len(held) == prompted.count(True), held
    assert all(t < 60 for t in held), held
    pub.node.wait_log(r"192\.0\.2\.2 refused: too many sessions logging in")
    pub.node.wait_log(r"SESS: \d+ \S+ TO")
