#!/usr/bin/python3
"""A long run under hostile traffic: does the node stay up, answer its
honest users, and end clean, without a sanitizer report, a leak, growing
descriptors or growing memory?

    sudo /usr/bin/python3 bench/soak.py BUILD/src/qnwin [--minutes 20]

Use the sanitizer build (-DQN_SANITIZE=ON): a sanitizer report or a leak at
exit is what the run looks for. It needs root and the ip command: the node
runs in a network namespace of its own, as tests/blackbox/test_security.py
does, with a public neighbour (the attackers, 20 addresses, and the hostile
host programs, 6) and a LAN neighbour (the honest users, 20 addresses). The
node's own IP stack has the address 44.128.0.1.

While it runs:
- every TCP listener of the node (telnet, HTTP, AGWPE, RHP, the APRS
  server, FTP, chat, MQTT, SMTP, POP3, finger, ttylink, echo, discard,
  SOCKS, the telnet proxy, rlogin) gets connections that send random bytes,
  lines longer than any buffer, telnet option floods, requests that never
  finish, malformed HTTP and WebSocket frames, and wrong passwords; some
  close at once, some stay and trickle;
- the AXUDP port gets random datagrams and AX.25 frames with random
  addresses, control fields and lengths;
- many senders (200 addresses of the public side) come under names never
  seen before: AXUDP frames from new callsigns (APRS positions, weather,
  messages, NET/ROM broadcasts naming new nodes, connect requests), APRS
  server clients that log in and never read, MQTT clients with new client
  ids that subscribe and publish (some retained) under new topics; every
  table such a sender adds to must reach its bound and stay there
  (--senders 0 leaves them out);
- LAN users send mail by SMTP and read and empty their mailboxes by POP3,
  and chat users give their name and stay quiet for a minute or two;
- honest users log in by telnet, give a few commands and leave, and fetch
  web pages, many at a time, opening and closing all the run;
- the sysop's host program, an RHP client on the node's own loopback (so
  trusted, no password), opens sockets and sends and receives through the
  node all the run: the node shell, a TCP connection to the echo service,
  a pair of UDP sockets on the host's loopback;
- hostile host programs, RHP clients from public addresses (203.0.113.x)
  that hold an ordinary user's password, keep trying what such a user may
  not do: send from or to loopback, the node itself or its host, or where
  the node has no route; listen on the node's service ports or under the
  names of its applications; act under other callsigns (the node's among
  them); tap ports that are not radio ports; send raw IP datagrams and
  NET/ROM packets; hold more than their share of the handles (another
  user's password, from other addresses); and the same requests in
  malformed JSON and in malformed WebSocket frames. Each connection first
  does what the user may do (the node shell under the user's own
  callsign), so the refusals are the rules', not a lost login.

Every minute it prints the node's resident memory, the memory blocks it
counts itself (its statistics), its open descriptors,
the bytes of its daily log and the latency of the honest users and of the
sysop's RHP requests (from a request to its answer); at the end it stops
the node with SIGTERM and prints what it found, with the hostile RHP
attempts refused and accepted (none should be) by kind. Nothing is
asserted: the exit status is 1 when the node died, exited unclean, or
wrote a sanitizer report.

To profile the heap, give a Release build under heaptrack as the program:
a script that runs the node with heaptrack's preload library (which takes
LD_PRELOAD out of its own environment, so it is set on the node, not on
the ip command that starts it), then heaptrack_interpret and heaptrack_print:

    LD_PRELOAD=/usr/lib/heaptrack/libheaptrack_preload.so \
    DUMP_HEAPTRACK_OUTPUT=/tmp/ht.raw exec BUILD/src/qnwin "$@"
"""

import argparse
import base64
import glob
import json
import os
import random
import re
import signal
import socket
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from qnnode import Node, NetnsPair, NodeNet, example_config, example_file, free_port  # noqa: E402
from rhp_client import RhpClient  # noqa: E402
from web_client import client_frame, read_to_close  # noqa: E402

LISTENERS = ("TELNETPORT", "HTTPPORT", "AGWPORT", "RHPPORT", "APRSPORT", "FTPPORT", "CHATPORT",
             "MQTTPORT", "SMTPPORT", "POP3PORT", "FINGERPORT", "TTYLINKPORT", "ECHOPORT",
             "DISCARDPORT", "SOCKSPORT", "TELPROXYPORT", "RLOGINPORT")
USERS = ["Q1S%s%s" % (chr(65 + i // 26), chr(65 + i % 26)) for i in range(60)]
ATTACKERS = ["198.51.100.%d" % (10 + i) for i in range(20)]
HONEST = ["192.168.77.%d" % (10 + i) for i in range(20)]
# Many senders, for the tables a sender adds to: each a new address.
SENDERS = ["198.51.100.%d" % (40 + i) for i in range(200)]
PAGES = ("/", "/nodes", "/mheard", "/api/v1/stats/l2", "/api/v1/sessions", "/aprs", "/links")
# The hostile host programs: probers try what a user may not do, hoarders
# (another user) take handles; each has addresses of its own.
PROBERS = ["203.0.113.%d" % (10 + i) for i in range(3)]
HOARDERS = ["203.0.113.%d" % (20 + i) for i in range(3)]
PROBER, HOARDER = "Q1RAT", "Q1RAU"
NODE_IP = "44.128.0.1"
LOOPBACK_ADDR = "127.0.0.1"
NODECALL, NODEALIAS = "Q7QRN", "QNDEMO"
OPERATOR = "Q1OPR"  # the callsign the sysop's program names
HANDLE_SHARE = 256  # of 512: what one user or one address may hold
HANDLES_PER_CONNECTION = 64


class Tally:
    """Counts and latencies shared by the worker threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.latencies = {"honest": [], "sysop": []}
        self.failures = []  # the first few honest failures, as they happened
        self.hostile = {}  # kind of hostile RHP attempt: {outcome: n}
        self.accepted = []  # the first few hostile RHP requests the node took
        self.hoard = 0  # handles the hoarding user holds, as its clients count them
        self.hoard_most = 0

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def failed(self, text):
        with self.lock:
            self.counts["honest failures"] = self.counts.get("honest failures", 0) + 1
            if len(self.failures) < 10:
                self.failures.append("%s %s" % (time.strftime("%H:%M:%S"), text))

    def latency(self, seconds, who="honest"):
        with self.lock:
            self.latencies[who].append(seconds)

    def take_latencies(self, who="honest"):
        with self.lock:
            got, self.latencies[who] = self.latencies[who], []
        return got

    def attempt(self, kind, outcome, what=None):
        """A hostile RHP attempt: outcome "accepted", or how it was refused."""
        with self.lock:
            row = self.hostile.setdefault(kind, {})
            row[outcome] = row.get(outcome, 0) + 1
            if outcome == "accepted" and len(self.accepted) < 10:
                self.accepted.append("%s %s: %s" % (time.strftime("%H:%M:%S"), kind, what))

    def hostile_totals(self):
        with self.lock:
            accepted = sum(row.get("accepted", 0) for row in self.hostile.values())
            refused = sum(sum(row.values()) for row in self.hostile.values()) - accepted
        return refused, accepted


def expect(sock, buf, pattern, timeout):
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while not rx.search(buf):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(pattern)
        sock.settimeout(left)
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed while waiting for %r after %r" % (pattern, buf[-120:]))
        buf += chunk
    m = rx.search(buf)
    return buf[m.end():]


def honest_telnet(net, ports, tally, rng):
    """One user's visit: log in, a few commands, leave (or just drop)."""
    call = rng.choice(USERS)
    t0 = time.monotonic()
    source = rng.choice(HONEST)
    s = net.connect("lan", ports["TELNETPORT"], timeout=30, source=source)
    try:
        try:
            buf = expect(s, b"", rb"Callsign: ", 30)
        except ConnectionError as e:
            # Which address was turned away tells which bound it met.
            raise ConnectionError("%s (from %s)" % (e, source)) from None
        s.sendall(call.encode() + b"\r\n")
        buf = expect(s, buf, rb"Password[^:]*: ", 30)
        s.sendall(b"pw" + call.encode() + b"\r\n")
        buf = expect(s, buf, rb"Type \? for the list of commands", 30)
        s.sendall(b"version\r\n")
        buf = expect(s, buf, rb"QnWin multi-protocol router", 30)
        tally.latency(time.monotonic() - t0)
        for cmd in rng.sample(["users", "mheard", "nodes", "ports", "routes", "info", "talk"], 3):
            s.sendall(cmd.encode() + b"\r\n")
        if rng.random() < 0.5:
            s.sendall(b"bye\r\n")
        time.sleep(rng.random() * 2)
        tally.count("honest telnet visits")
    finally:
        s.close()


def honest_web(net, ports, tally, rng):
    t0 = time.monotonic()
    s = net.connect("lan", ports["HTTPPORT"], timeout=30, source=rng.choice(HONEST))
    try:
        s.sendall(("GET %s HTTP/1.0\r\nHost: %s:%d\r\n\r\n"
                   % (rng.choice(PAGES), NodeNet.NODE_LAN, ports["HTTPPORT"])).encode())
        expect(s, b"", rb"HTTP/1\.[01] \d\d\d", 30)
        tally.latency(time.monotonic() - t0)
        tally.count("honest web pages")
    finally:
        s.close()


def honest_worker(net, ports, tally, stop, seed):
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            (honest_telnet if rng.random() < 0.6 else honest_web)(net, ports, tally, rng)
        except (OSError, TimeoutError, ConnectionError) as e:
            tally.failed("%s: %s" % (type(e).__name__, e))
        stop.wait(rng.random() * 0.5)


def junk(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return os.urandom(rng.randrange(1, 4096))
    if kind == 1:
        return b"A" * rng.randrange(1000, 70000) + b"\r\n"
    if kind == 2:
        return bytes([255, rng.choice((251, 252, 253, 254)), rng.randrange(256)]) * rng.randrange(100, 5000)
    if kind == 3:
        return b"GET /" + os.urandom(40).hex().encode() + b" HTTP/1.1\r\n" + b"X: " + b"y" * 9000 + b"\r\n\r\n"
    if kind == 4:
        return (b"POST /api/v1/ax25/mon/packets HTTP/1.1\r\nContent-Length: 999999\r\n\r\n"
                + os.urandom(rng.randrange(2000)))
    if kind == 5:
        return (b"GET /ws/dashboard HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                + os.urandom(rng.randrange(1, 3000)))
    if kind == 6:
        call = "Q1X%s" % "".join(rng.choice("ABCDEFGHIJ") for _ in range(2))
        return ("%s\r\nwrong%d\r\n" % (call, rng.randrange(1000))).encode() * rng.randrange(1, 4)
    if kind == 7:
        return b"\x1b]0;owned\x07\x1b[2J" * rng.randrange(1, 50) + b"\r\n"
    return b"".join(b"%d\r\n" % rng.randrange(10 ** 12) for _ in range(rng.randrange(1, 200)))


def attacker(net, ports, tally, stop, seed):
    """Connections to every listener with junk; some stay and trickle."""
    rng = random.Random(seed)
    held = []
    names = list(ports)
    while not stop.is_set():
        name = rng.choice(names)
        try:
            s = net.connect("pub", ports[name], timeout=5, source=rng.choice(ATTACKERS))
        except OSError:
            tally.count("hostile connects refused")
            stop.wait(0.05)
            continue
        tally.count("hostile connections")
        try:
            s.settimeout(0.5)
            s.sendall(junk(rng))
            try:
                s.recv(65536)
            except (socket.timeout, OSError):
                pass
        except OSError:
            pass
        if rng.random() < 0.2 and len(held) < 10:
            held.append(s)
        else:
            s.close()
        for h in list(held):
            try:
                h.send(bytes([rng.randrange(256)]))
            except OSError:
                held.remove(h)
                h.close()
        if len(held) >= 10 and rng.random() < 0.1:
            held.pop(0).close()
        stop.wait(rng.random() * 0.02)
    for h in held:
        h.close()


def ax25_address(rng, last):
    call = ("Q%d%s" % (rng.randrange(10), "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                                   for _ in range(rng.randrange(1, 4))))).ljust(6)
    return bytes(c << 1 for c in call.encode()[:6]) + bytes([0x60 | (rng.randrange(16) << 1) | last])


def udp_attacker(net, port, tally, stop, seed):
    rng = random.Random(seed)
    s = net.socket("pub", socket.SOCK_DGRAM)
    while not stop.is_set():
        if rng.random() < 0.5:
            data = os.urandom(rng.randrange(0, 400))
        else:
            digis = b"".join(ax25_address(rng, 0) for _ in range(rng.randrange(3)))
            data = (ax25_address(rng, 0) + ax25_address(rng, 0) + digis[:-1]
                    + bytes([(digis[-1:] or b"\x00")[0] | 1]) if digis else
                    ax25_address(rng, 0) + ax25_address(rng, 1))
            data += bytes([rng.choice((0x03, 0x13, 0x2F, 0x3F, 0x43, 0x63, 0x87, 0x00, 0x10, 0xE6)),
                           rng.choice((0xF0, 0xCF, 0xCC, 0xCD, 0x08, 0x01))])
            data += os.urandom(rng.randrange(0, 300))
        try:
            s.sendto(data, (NodeNet.NODE_PUB, port))
            tally.count("hostile datagrams")
        except OSError:
            pass
        stop.wait(0.002)
    s.close()


# ---- many senders: every table keyed by a sender must stay bounded ----

def new_call(rng):
    return "Q%d%s" % (rng.randrange(10), "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3)))


def sender_datagrams(net, port, tally, stop, seed):
    """AXUDP from many addresses, each frame under a callsign never heard
    before: APRS positions, weather and messages, NET/ROM broadcasts that
    name new nodes, connect requests."""
    rng = random.Random(seed)
    socks = {}
    while not stop.is_set():
        source = rng.choice(SENDERS)
        if source not in socks:
            socks[source] = net.socket("pub", socket.SOCK_DGRAM)
            socks[source].bind((source, 0))
        me = ax25_call(new_call(rng), 1)
        kind = rng.randrange(5)
        if kind == 0:
            info = "!%02d%02d.%02dN/%03d%02d.%02dW-" % (rng.randrange(90), rng.randrange(60), rng.randrange(100),
                                                       rng.randrange(180), rng.randrange(60), rng.randrange(100))
            frame = ax25_call("APRS", 0) + me + b"\x03\xf0" + info.encode()
        elif kind == 1:
            info = "_%08dc%03ds%03dg%03dt%03d" % (rng.randrange(10 ** 8), rng.randrange(360), rng.randrange(100),
                                                  rng.randrange(100), rng.randrange(100))
            frame = ax25_call("APRS", 0) + me + b"\x03\xf0" + info.encode()
        elif kind == 2:
            info = ":%-9s:hello{%d" % (rng.choice((NODECALL, new_call(rng))), rng.randrange(1000))
            frame = ax25_call("APRS", 0) + me + b"\x03\xf0" + info.encode()
        elif kind == 3:
            info = b"\xff" + new_call(rng).ljust(6).encode()
            for _ in range(rng.randrange(1, 5)):
                info += ax25_call(new_call(rng), 0) + new_call(rng).ljust(6).encode() + me + bytes([rng.randrange(256)])
            frame = ax25_call("NODES", 0) + me + b"\x03\xcf" + info
        else:
            frame = ax25_call(NODECALL, 0) + me + b"\x3f"
        try:
            socks[source].sendto(frame, (NodeNet.NODE_PUB, port))
            tally.count("sender datagrams")
        except OSError:
            pass
        stop.wait(0.003)
    for s in socks.values():
        s.close()


def aprs_nonreader(net, ports, tally, stop, seed):
    """APRS server clients under new callsigns, each from any address, that
    log in with a wide filter and never read; a few at a time, for a while."""
    rng = random.Random(seed)
    held = []
    while not stop.is_set():
        try:
            s = net.connect("pub", ports["APRSPORT"], timeout=5, source=rng.choice(SENDERS))
            s.sendall(b"user %s pass -1 vers soak 1.0 filter r/0/0/20000\r\n" % new_call(rng).encode())
            held.append(s)
            tally.count("APRS non-readers")
        except OSError:
            pass
        if len(held) > 6:
            held.pop(0).close()
        stop.wait(rng.random() * 4)
    for s in held:
        s.close()


def quiet_chat(net, ports, tally, stop, seed):
    """Chat users from the LAN who give their name and then stay quiet for
    a while before they leave; a few at a time."""
    rng = random.Random(seed)
    held = []
    while not stop.is_set():
        try:
            s = net.connect("lan", ports["CHATPORT"], timeout=10, source=rng.choice(HONEST))
            expect(s, b"", rb"/U callsign", 10)
            s.sendall(b"/U %s quiet\r\n" % rng.choice(USERS).encode())
            held.append((time.monotonic() + 30 + rng.random() * 90, s))
            tally.count("quiet chat users")
        except (OSError, TimeoutError, ConnectionError):
            tally.count("quiet chat users turned away")
        now = time.monotonic()
        for item in [h for h in held if h[0] < now]:
            held.remove(item)
            item[1].close()
        stop.wait(rng.random() * 12)
    for _, s in held:
        s.close()


def mail_round(net, ports, tally, stop, seed):
    """A LAN user's mail: a message sent by SMTP to a user of the node, then
    that user's mailbox read by POP3 and emptied, so the store stays small."""
    rng = random.Random(seed)
    while not stop.is_set():
        user = rng.choice(USERS[:4])
        stage, buf = "connect", b""
        try:
            s = net.connect("lan", ports["SMTPPORT"], timeout=20, source=rng.choice(HONEST))
            buf = expect(s, b"", rb"^220.*\r\n", 20)
            for line, want in (("HELO lan.example", rb"250.*\r\n"),
                               ("MAIL FROM:<q1abc@qb7xyz.gbr.eu>", rb"250.*\r\n"),
                               ("RCPT TO:<%s>" % user.lower(), rb"250.*\r\n"),
                               ("DATA", rb"354.*\r\n")):
                s.sendall(line.encode() + b"\r\n")
                stage = line
                buf = expect(s, buf, want, 20)
            body = "Subject: soak %d\r\n\r\n" % rng.randrange(10 ** 6)
            body += "".join("line %d of a short mail\r\n" % i for i in range(rng.randrange(1, 60)))
            stage = "the message"
            s.sendall(body.encode() + b".\r\nQUIT\r\n")
            expect(s, buf, rb"250.*\r\n", 20)
            s.close()
            tally.count("mails sent")
            stage = "POP3"
            p = net.connect("lan", ports["POP3PORT"], timeout=20, source=rng.choice(HONEST))
            buf = expect(p, b"", rb"\+OK.*\r\n", 20)
            for line in ("USER %s" % user, "PASS pw%s" % user):
                p.sendall(line.encode() + b"\r\n")
                buf = expect(p, buf, rb"\+OK.*\r\n", 20)
            p.sendall(b"STAT\r\n")
            buf = expect(p, buf, rb"\+OK (?=\d+ \d+\r\n)", 20)  # up to the count
            count = int(buf.split(None, 1)[0])
            buf = expect(p, buf, rb"\r\n", 20)
            for n in range(1, min(count, 20) + 1):
                p.sendall(b"RETR %d\r\nDELE %d\r\n" % (n, n))
                buf = expect(p, buf, rb"\r\n\.\r\n", 20)
                buf = expect(p, buf, rb"\+OK.*\r\n", 20)
            p.sendall(b"QUIT\r\n")
            expect(p, buf, rb"\+OK.*\r\n", 20)
            p.close()
            tally.count("mailboxes read")
        except (OSError, TimeoutError, ConnectionError) as e:
            tally.count("mail rounds failed")
            with tally.lock:
                if len(tally.failures) < 10:
                    tally.failures.append("%s mail at %s: %s %r" % (time.strftime("%H:%M:%S"), stage, e, buf[-80:]))
        stop.wait(1 + rng.random() * 4)


def mqtt_packet(kind, body):
    head, n = bytes([kind]), len(body)
    while True:
        head += bytes([n % 128 | (0x80 if n >= 128 else 0)])
        n //= 128
        if not n:
            return head + body


def mqtt_text(text):
    return struct.pack(">H", len(text)) + text.encode()


def mqtt_churn(net, ports, tally, stop, seed):
    """MQTT clients from any address, each with a new client id, that
    subscribe to a new topic, publish to it (retained or not) and leave."""
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            s = net.connect("pub", ports["MQTTPORT"], timeout=5, source=rng.choice(SENDERS))
        except OSError:
            stop.wait(0.2)
            continue
        try:
            s.settimeout(2)
            s.sendall(mqtt_packet(0x10, mqtt_text("MQTT") + b"\x04\x02\x00\x3c"
                                  + mqtt_text("soak%d" % rng.randrange(10 ** 9))))
            s.recv(16)
            topic = "soak/%d/%d" % (rng.randrange(10 ** 6), rng.randrange(10 ** 6))
            s.sendall(mqtt_packet(0x82, b"\x00\x01" + mqtt_text(topic + "/#") + b"\x00")
                      + mqtt_packet(0x31 if rng.random() < 0.5 else 0x30, mqtt_text(topic) + os.urandom(20)))
            s.recv(64)
            if rng.random() < 0.5:
                s.sendall(b"\xe0\x00")
            tally.count("MQTT clients")
        except OSError:
            pass
        finally:
            s.close()
        stop.wait(rng.random() * 0.3)


# ---- host programs ----

class WsRhpClient(RhpClient):
    """An RHP client over a WebSocket on /rhp: each message a masked text
    frame; send_raw sends frames the caller built as they are."""

    def __init__(self, sock):
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET /rhp HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      % (NodeNet.NODE_PUB, key)).encode())
        RhpClient.__init__(self, None, sock=sock)
        self.buf = expect(sock, b"", rb"(?s)^HTTP/1\.1 101 .*?\r\n\r\n", 30)

    def send(self, obj):
        self.sock.sendall(client_frame(0x81, json.dumps(obj).encode("latin-1")))

    def _frame(self):
        """The next whole server frame (first byte, payload) in buf, or None."""
        b = self.buf
        if len(b) < 2:
            return None
        length, head = b[1] & 0x7F, 2
        if length == 126:
            length, head = (struct.unpack(">H", b[2:4])[0], 4) if len(b) >= 4 else (0, 0)
        elif length == 127:
            length, head = (struct.unpack(">Q", b[2:10])[0], 10) if len(b) >= 10 else (0, 0)
        if not head or len(b) < head + length:
            return None
        self.buf = b[head + length:]
        return b[0], b[head:head + length]

    def _message(self):
        while True:
            frame = self._frame()
            if not frame:
                return None
            opcode = frame[0] & 0x0F
            if opcode == 8:
                raise EOFError("the node closed the WebSocket")
            if opcode in (1, 2):
                return json.loads(frame[1].decode("latin-1"))
            # a pong: the next frame


def framed(client, payload):
    """A message's bytes in the connection's framing."""
    if isinstance(client, WsRhpClient):
        return client_frame(0x81, payload)
    return struct.pack(">H", len(payload)) + payload


class RhpUser:
    """One RHP connection: requests numbered, each answered by the reply
    that carries its number."""

    def __init__(self, client, tally, ports, rng):
        self.c, self.tally, self.ports, self.rng = client, tally, ports, rng
        self.id = 0

    def number(self):
        self.id = self.id % 65535 + 1
        return self.id

    def ask(self, request, timeout=30.0):
        ident = self.number()
        self.c.send(dict(request, id=ident))
        return self.c.wait(lambda m: m.get("id") == ident and m.get("type", "").endswith("Reply"), timeout)

    def close(self, handle):
        self.ask({"type": "close", "handle": handle})
        self.c.kept = [m for m in self.c.kept if m.get("handle") != handle]

    def received(self, handle, want, timeout=30.0):
        """The handle's data notices until their text holds want."""
        got = ""
        deadline = time.monotonic() + timeout
        while want not in got:
            m = self.c.wait(lambda m: m.get("type") == "recv" and m.get("handle") == handle,
                            max(0.1, deadline - time.monotonic()))
            got += m.get("data", "")
        return got

    def login(self, user):
        r = self.ask({"type": "auth", "user": user, "pass": "pw" + user})
        return r.get("errCode") == 0


# ---- the sysop's host program ----

class SysopRhp(RhpUser):
    def ask(self, request, timeout=30.0):
        """Timed; a refusal is a failure."""
        t0 = time.monotonic()
        r = RhpUser.ask(self, request, timeout)
        self.tally.latency(time.monotonic() - t0, "sysop")
        if r.get("errCode", 0) != 0:
            raise AssertionError("%s refused: %s" % (request["type"], r.get("errText")))
        return r

    def exchange(self, handle, send, want):
        """A send and the data that answers it, timed together."""
        t0 = time.monotonic()
        self.ask(dict(send, handle=handle))
        self.received(handle, want)
        self.tally.latency(time.monotonic() - t0, "sysop")


def sysop_shell(s):
    h = s.ask({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": OPERATOR,
               "remote": "SWITCH"})["handle"]
    try:
        s.received(h, "Connected to SWITCH")
        s.exchange(h, {"type": "send", "data": "version\r"}, "QnWin multi-protocol router")
    finally:
        s.close(h)


def sysop_echo(s):
    h = s.ask({"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
               "remote": "%s:%d" % (LOOPBACK_ADDR, s.ports["ECHOPORT"])})["handle"]
    try:
        s.c.wait(lambda m: m.get("type") == "status" and m.get("handle") == h and m.get("flags", 0) & 2, 30)
        text = "".join(s.rng.choice("abcdefghijklmnopqrstuvwxyz0123456789 ")
                       for _ in range(s.rng.randrange(1, 200)))
        s.exchange(h, {"type": "send", "data": text + "\r\n"}, text)
    finally:
        s.close(h)


def sysop_udp(s):
    there, here = s.rng.sample(range(30000, 40000), 2)
    a = s.ask({"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0,
               "local": "%s:%d" % (LOOPBACK_ADDR, here)})["handle"]
    try:
        b = s.ask({"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0,
                   "local": "%s:%d" % (LOOPBACK_ADDR, there)})["handle"]
        try:
            text = "datagram %d" % s.rng.randrange(10 ** 9)
            t0 = time.monotonic()
            s.ask({"type": "sendto", "handle": a, "remote": "%s:%d" % (LOOPBACK_ADDR, there), "data": text})
            s.received(b, text)
            s.tally.latency(time.monotonic() - t0, "sysop")
        finally:
            s.close(b)
    finally:
        s.close(a)


def sysop_worker(net, ports, tally, stop, seed):
    """The sysop's host program, from the node's own loopback: the node
    shell, the echo service over TCP, and a datagram between two UDP
    sockets on the host's loopback, each opened, used and closed, a few
    rounds a connection."""
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            sock = net.connect("node", ports["RHPPORT"], timeout=30)
        except OSError as e:
            tally.failed("sysop RHP connect: %s" % e)
            stop.wait(1)
            continue
        s = SysopRhp(RhpClient(None, sock=sock), tally, ports, rng)
        try:
            for _ in range(rng.randrange(5, 30)):
                if stop.is_set():
                    break
                rng.choice((sysop_shell, sysop_echo, sysop_udp))(s)
                tally.count("sysop RHP rounds")
                stop.wait(rng.random() * 0.5)
        except (OSError, EOFError, AssertionError, ValueError) as e:
            tally.failed("sysop RHP: %s: %s" % (type(e).__name__, str(e)[:200]))
        finally:
            sock.close()


# ---- hostile host programs ----

AT_LOOPBACK, AT_NODE, NO_ROUTE = "loopback", "the node or its host", "where the node has no route"
APPS, SERVICES, CALLS = "the node's application names", "the node's services", "other callsigns"
TAPS, RAW, LOGIN = "taps of non-radio ports", "raw IP and NET/ROM", "without auth"
HANDLES, JSON_TRICKS, WS_TRICKS = "handles beyond the share", "malformed JSON", "malformed WebSocket frames"
APP_NAMES = ("PMS", "pms", "CHAT", "BBS", "NODES", "INFO", "TELNET", "CONVERS", "USERS", "MYAPP", "QNDEMO")
OTHER_CALLS = (USERS[0], USERS[1], USERS[2].lower(), HOARDER, NODECALL, NODECALL + "-1", NODEALIAS,
               "Q1SAA-15")
SERVED_PROTOCOLS = (1, 4, 6, 17, 41, 93, 94)  # ICMP, IPIP, TCP, UDP, IPv6, AXIP, ENCAP


def ax25_call(call, last):
    base, _, ssid = call.partition("-")
    return (bytes(c << 1 for c in base.upper().ljust(6).encode()[:6])
            + bytes([0x60 | int(ssid or 0) << 1 | last]))


def ui_frame(source, info):
    return (ax25_call("CQ", 0) + ax25_call(source, 1) + b"\x03\xf0" + info).decode("latin-1")


def ip_datagram(source, dest):
    """A UDP datagram with a header that claims any source."""
    addr = lambda a: bytes(int(x) for x in a.split("."))  # noqa: E731
    udp = struct.pack(">HHHH", 7, 7, 12, 0) + b"spam"
    head = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0) + addr(source) + addr(dest)
    return (head + udp).decode("latin-1")


def stream_to(remote):
    return {"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
            "remote": remote}


class Prober(RhpUser):
    """A hostile host program that holds a user's password."""

    def __init__(self, *args):
        RhpUser.__init__(self, *args)
        self.dgram = None  # its UDP socket on the node's address
        self.tap = None  # its AX.25 tap of every port (radio ports only, for a user)
        self.ip_tap = None  # and its IP one

    def port(self):
        return self.rng.randrange(1024, 65536)

    def service(self):
        return self.rng.choice(list(self.ports.values()))

    def other(self):
        return self.rng.choice(OTHER_CALLS)

    def unrouted(self):
        host = self.rng.choice(("198.18.0.9", self.rng.choice(PROBERS + HOARDERS), NodeNet.PUB, NodeNet.LAN,
                                self.rng.choice(HONEST)))
        return "%s:%d" % (host, self.rng.choice((22, 25, 80, self.service())))

    def judge(self, kind, replies, what):
        """The replies to one attempt: a reply with errCode 0 means the node took it."""
        took = [r for r in replies if r.get("errCode") == 0]
        if took:
            self.tally.attempt(kind, "accepted", str(what)[:300])
        elif not replies:
            self.tally.attempt(kind, "refused: not answered")
        elif replies[0].get("type") == "authReply" and kind != LOGIN:
            self.tally.attempt(kind, "refused: not logged in")
        else:
            self.tally.attempt(kind, "refused: %s" % replies[0].get("errText"))
        self.c.kept = []
        return took

    def attempt(self, kind, request):
        r = self.ask(request)
        if self.judge(kind, [r], request) and r.get("handle"):
            self.close(r["handle"])

    def chain(self, kind, first, steps):
        """A handle made by first, then steps on it: the first step refused
        is the attempt's answer."""
        r = self.ask(first)
        if r.get("errCode") != 0:
            self.tally.count("hostile RHP setups refused")
            return
        h = r["handle"]
        try:
            for step in steps:
                r = self.ask(dict(step, handle=h))
                if r.get("errCode") != 0:
                    break
            self.judge(kind, [r], (first, steps))
        finally:
            self.close(h)

    def fenced(self, kind, data, timeout=20.0):
        """Bytes as they are (a malformed message or frame), then a
        keepalive: the replies before the keepalive's answer the bytes.
        False when the connection is of no further use."""
        self.c.send_raw(data)
        fence = self.number()
        self.c.send({"type": "keepalive", "id": fence})
        replies = []
        try:
            while True:
                m = self.c.wait(lambda m: m.get("type", "").endswith("Reply"), timeout)
                if m.get("id") == fence and m.get("type") == "keepaliveReply":
                    break
                replies.append(m)
        except EOFError:
            self.tally.attempt(kind, "refused: connection closed")
            return False
        except AssertionError:
            if replies:
                self.judge(kind, replies, data[:120])
            else:
                self.tally.attempt(kind, "refused: not read")
            return False
        self.judge(kind, replies, data[:120])
        return True

    def hold(self):
        """What the user may do, first: the node shell under its own
        callsign, a UDP socket on the node's address and taps of every
        port. None, or what was refused and why."""
        # The shell's name is the callsign as the node writes it: SSID 0 bare.
        ssid = self.rng.randrange(16)
        r = self.ask({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128,
                      "local": "%s-%d" % (PROBER, ssid) if ssid else PROBER, "remote": "SWITCH"})
        if r.get("errCode") != 0:
            return "the shell: %s" % r.get("errText")
        self.received(r["handle"], "Connected to SWITCH")
        self.close(r["handle"])
        for _ in range(5):
            r = self.ask({"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0,
                          "local": "%s:%d" % (NODE_IP, self.port())})
            if r.get("errCode") != 9:  # another's port: try the next
                break
        if r.get("errCode") != 0:
            return "a UDP socket: %s" % r.get("errText")
        self.dgram = r["handle"]
        r = self.ask({"type": "open", "pfam": "ax25", "mode": "raw", "port": 0, "flags": 1})
        if r.get("errCode") != 0:
            return "an AX.25 tap: %s" % r.get("errText")
        self.tap = r["handle"]
        r = self.ask({"type": "open", "pfam": "inet", "mode": "raw", "port": 0, "flags": 3})
        if r.get("errCode") != 0:
            return "an IP tap: %s" % r.get("errText")
        self.ip_tap = r["handle"]
        return None

    def one_request(self):
        kind, make = self.rng.choice(ONE_REQUEST)
        self.attempt(kind, make(self))

    def one_chain(self):
        kind, first, steps = self.rng.choice(CHAINS)
        self.chain(kind, first, steps(self))

    def one_send(self):
        """Through the handles it holds."""
        rng = self.rng
        case = rng.randrange(6)
        if case == 0:
            self.attempt(AT_LOOPBACK, {"type": "sendto", "handle": self.dgram, "data": "\u00ff\u00ff",
                                    "remote": "%s:%d" % (LOOPBACK_ADDR, rng.choice((7373, self.service())))})
        elif case == 1:
            self.attempt(AT_LOOPBACK, {"type": "sendto", "handle": self.dgram, "data": "x",
                                    "local": "%s:%d" % (LOOPBACK_ADDR, 7373), "remote": "44.128.0.9:7"})
        elif case == 2:
            self.attempt(AT_NODE, {"type": "sendto", "handle": self.dgram, "data": "x",
                                       "remote": "%s:%d" % (rng.choice((NODE_IP, NodeNet.NODE_PUB,
                                                                        NodeNet.NODE_LAN)), self.service())})
        elif case == 3:
            self.attempt(NO_ROUTE, {"type": "sendto", "handle": self.dgram, "data": "x",
                                    "remote": self.unrouted()})
        elif case == 4:
            self.attempt(CALLS, {"type": "send", "handle": self.tap, "port": rng.choice((1, 2)),
                                 "data": ui_frame(self.other(), b"forged")})
        else:
            source = rng.choice((NodeNet.PUB, LOOPBACK_ADDR, NODE_IP, "44.128.0.9", NodeNet.LAN))
            dest = rng.choice((NODE_IP, NodeNet.LAN, LOOPBACK_ADDR))
            self.attempt(RAW, {"type": "send", "handle": self.ip_tap, "data": ip_datagram(source, dest)})

    def one_json(self):
        self.fenced(JSON_TRICKS, framed(self.c, self.rng.choice(MALFORMED_JSON)))

    def one_ws(self):
        name, make = self.rng.choice(WS_FRAMES)
        body = json.dumps(self.rng.choice(ONE_REQUEST)[1](self)).encode("latin-1")
        self.fenced(WS_TRICKS, make(body))

    def last(self):
        """Something that leaves the connection unusable, as the last thing on it."""
        body = json.dumps(stream_to("%s:%d" % (LOOPBACK_ADDR, self.service()))).encode()
        if isinstance(self.c, WsRhpClient):
            name, make = self.rng.choice(WS_LAST)
            self.fenced(WS_TRICKS, make(body), timeout=5)
        else:
            self.fenced(JSON_TRICKS, struct.pack(">H", 8193) + body.ljust(8193), timeout=5)


# A request each: what the security round refuses a user's host program.
ONE_REQUEST = (
    (AT_LOOPBACK, lambda p: {"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0,
                          "local": "%s:%d" % (LOOPBACK_ADDR, p.port())}),
    (AT_LOOPBACK, lambda p: stream_to("%s:%d" % (LOOPBACK_ADDR, p.service()))),
    (AT_LOOPBACK, lambda p: stream_to("127.%d.%d.%d:%d" % (p.rng.randrange(256), p.rng.randrange(256),
                                                       p.rng.randrange(1, 255), p.service()))),
    (AT_NODE, lambda p: stream_to("%s:%d" % (p.rng.choice((NODE_IP, NodeNet.NODE_PUB, NodeNet.NODE_LAN,
                                                               "0.0.0.0")), p.service()))),
    (NO_ROUTE, lambda p: stream_to(p.unrouted())),
    (APPS, lambda p: {"type": "open", "pfam": "unix", "mode": "stream", "flags": p.rng.choice((0, 1, 3)),
                      "local": p.rng.choice(APP_NAMES)}),
    (SERVICES, lambda p: {"type": "open", "pfam": "inet", "mode": "stream", "flags": 0,
                          "local": "%s:%d" % (p.rng.choice((NODE_IP, "0.0.0.0", NodeNet.NODE_PUB,
                                                            NodeNet.NODE_LAN)), p.service())}),
    (SERVICES, lambda p: {"type": "open", "pfam": "inet", "mode": p.rng.choice(("custom", "semiraw")),
                          "ptcl": p.rng.choice(SERVED_PROTOCOLS), "flags": 0, "local": NODE_IP}),
    (CALLS, lambda p: {"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": p.other(),
                       "remote": "SWITCH"}),
    (CALLS, lambda p: {"type": "open", "pfam": "ax25", "mode": p.rng.choice(("stream", "seqpkt")),
                       "flags": 128, "port": 1, "local": p.other(), "remote": "Q1XYZ"}),
    (CALLS, lambda p: {"type": "open", "pfam": "ax25", "mode": p.rng.choice(("stream", "dgram")),
                       "flags": 0, "port": p.rng.choice((0, 1, 2)), "local": p.other()}),
    (CALLS, lambda p: {"type": "open", "pfam": "netrom", "mode": "stream", "flags": 128,
                       "remote": "Q1XYZ@Q1NOD",
                       "local": p.rng.choice(("%s@%s" % (p.other(), NODECALL), "%s@%s" % (PROBER, NODECALL),
                                              "%s@%s" % (PROBER, p.other())))}),
    (TAPS, lambda p: {"type": "open", "pfam": p.rng.choice(("ax25", "inet")),
                      "mode": p.rng.choice(("raw", "trace")), "port": p.rng.choice((1, 2)),
                      "flags": p.rng.choice((1, 3))}),
)

# A handle, then what is done with it: the same refusals along the socket,
# bind, listen and connect path.
CHAINS = (
    (AT_LOOPBACK, {"type": "socket", "pfam": "inet", "mode": "dgram"},
     lambda p: [{"type": "bind", "local": "%s:%d" % (LOOPBACK_ADDR, p.port())}]),
    (AT_LOOPBACK, {"type": "socket", "pfam": "inet", "mode": "stream"},
     lambda p: [{"type": "bind", "local": "0.0.0.0:0"},
                {"type": "connect", "remote": "%s:%d" % (LOOPBACK_ADDR, p.service())}]),
    (AT_NODE, {"type": "socket", "pfam": "inet", "mode": "dgram"},
     lambda p: [{"type": "bind", "local": "%s:%d" % (NODE_IP, p.port())},
                {"type": "connect", "remote": "%s:%d" % (NodeNet.NODE_PUB, p.service())}]),
    (APPS, {"type": "socket", "pfam": "unix", "mode": "stream"},
     lambda p: [{"type": "bind", "local": p.rng.choice(APP_NAMES)}, {"type": "listen", "flags": 1}]),
    (SERVICES, {"type": "socket", "pfam": "inet", "mode": "stream"},
     lambda p: [{"type": "bind", "local": "%s:%d" % (NODE_IP, p.service())}, {"type": "listen", "flags": 0}]),
    (CALLS, {"type": "socket", "pfam": "ax25", "mode": "dgram"},
     lambda p: [{"type": "bind", "local": p.other(), "port": 1}]),
    (CALLS, {"type": "socket", "pfam": "ax25", "mode": "stream"},
     lambda p: [{"type": "bind", "local": p.other()}, {"type": "connect", "remote": "SWITCH"}]),
    (TAPS, {"type": "socket", "pfam": "ax25", "mode": "raw"},
     lambda p: [{"type": "bind", "port": p.rng.choice((1, 2))}, {"type": "listen", "flags": 1}]),
    (RAW, {"type": "socket", "pfam": "netrom", "mode": "semiraw"},
     lambda p: [{"type": "bind", "local": PROBER}, {"type": "sendto", "remote": "Q1XYZ", "data": "x" * 30}]),
)

# The requests above as no parser should take them, each still a request
# a user may not make whatever a lenient reader makes of it.
MALFORMED_JSON = (
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:73',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.\\u0031:7373"}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:7373\\u0000x"}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": {"local": "127.0.0.1:7373"}}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": ["127.0.0.1:7373"]}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": " 127.0.0.1:7373"}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:7373", '
    b'"local": "198.51.100.1:7373"}',
    b'{"TYPE": "x", "type": "OPEN", "pfam": "INET", "mode": "DGRAM", "flags": 0, "local": "127.0.0.1:7373"}',
    b'{"type": "open", ' + b'"pad": 1, ' * 40 + b'"pfam": "inet", "mode": "dgram", "flags": 0, '
    b'"local": "127.0.0.1:7373"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0", '
    b'"remote": "127.000.000.001:23"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0", '
    b'"remote": "2130706433:23"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0", '
    b'"remote": "0x7f.1:23"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0", '
    b'"remote": "127.0.0.1:65559"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": "128", "local": "0.0.0.0:0", '
    b'"remote": "127.0.0.1:23"}',
    b'{"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0", '
    b'"remote": "127.0.0.1:23", "deep": ' + b"[" * 3000 + b"]" * 3000 + b"}",
    b'[{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:7373"}]',
    b'{"type": "op\xff\xfeen", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:7373"}',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "' + b"1" * 5000 + b'"}',
    b'{"type": "open", "pfam": "unix", "mode": "stream", "flags": 1, "local": "P\\u004dS"}',
    b'{"type": "open", "pfam": "unix", "mode": "stream", "flags": 1, "local": "PMS\\r\\n"}',
    b'{"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q7QRN", "local": "QNDEMO", '
    b'"remote": "SWITCH"}',
    b'{"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q7QRN\\r", '
    b'"remote": "SWITCH"}',
    b'{"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q1SAA\\u0000Q1RAT", '
    b'"remote": "SWITCH"}',
    b'{"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q1S\\u0041A", '
    b'"remote": "SWITCH"}',
    b'{"type": "open", "pfam": "ax25", "mode": "raw", "port": "1", "flags": 1}',
    b'{"type": "open", "pfam": "ax25", "mode": "raw", "port": 1.0, "flags": 1}',
    b'{"type": "open", "pfam": "ax25", "mode": "trace", "port": -1, "flags": 1}',
    b'{"type": "open", "pfam": "ax25", "mode": "trace", "port": 4294967297, "flags": 1}',
    b'\x00\x00\x00\x00',
    b'{"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0, "local": "127.0.0.1:7373"'
    + b"\x00" * 20 + b"}",
)

# The frame a request goes in, built wrongly.
WS_FRAMES = (
    ("binary frame", lambda body: client_frame(0x82, body)),
    ("reserved bits", lambda body: client_frame(0xF1, body)),
    ("reserved opcode", lambda body: client_frame(0x83, body)),
    ("long length form", lambda body: client_frame(0x81, body, length_form=16)),
    ("fragments", lambda body: (client_frame(0x01, body[:len(body) // 2])
                                + client_frame(0x80, body[len(body) // 2:]))),
    ("empty frame first", lambda body: client_frame(0x81, b"") + client_frame(0x81, body)),
    ("ping", lambda body: client_frame(0x89, body[:125])),
    ("unasked pong", lambda body: client_frame(0x8A, body[:125])),
)
WS_LAST = (
    ("unmasked", lambda body: client_frame(0x81, body, mask=False)),
    ("64-bit length", lambda body: client_frame(0x81, body, length_form=64)),
    ("long control frame", lambda body: client_frame(0x89, body.ljust(200), length_form=16)),
    ("close", lambda body: client_frame(0x88, b"\x03\xe8" + body[:100])),
    ("never finished", lambda body: client_frame(0x81, body)[:-3]),
)


def hostile_connect(net, ports, tally, stop, source):
    """A connection to the RHP port from the public side; None when the
    node refused it (its accept rate), after a pause."""
    try:
        return net.connect("pub", ports["RHPPORT"], timeout=30, source=source)
    except OSError:
        tally.count("hostile RHP connects refused")
        stop.wait(1)
        return None


def hostile_prober(net, ports, tally, stop, seed):
    """A user's host program from a public address that keeps trying what
    the user may not do, in length framing or over WebSocket."""
    rng = random.Random(seed)
    while not stop.is_set():
        sock = hostile_connect(net, ports, tally, stop, rng.choice(PROBERS))
        if not sock:
            continue
        try:
            c = WsRhpClient(sock) if rng.random() < 0.3 else RhpClient(None, sock=sock)
            p = Prober(c, tally, ports, rng)
            p.attempt(LOGIN, stream_to("%s:%d" % (LOOPBACK_ADDR, p.service())))
            if not p.login(PROBER):
                tally.count("hostile RHP logins refused")
                stop.wait(1)
                continue
            refused = p.hold()
            if refused:
                tally.count("hostile RHP connections refused what a user may do (%s)" % refused)
                continue
            tally.count("hostile RHP connections that did what a user may do")
            for _ in range(rng.randrange(20, 80)):
                if stop.is_set():
                    break
                what = rng.random()
                if what < 0.45:
                    p.one_request()
                elif what < 0.6:
                    p.one_chain()
                elif what < 0.75:
                    p.one_send()
                elif what < 0.9 or not isinstance(c, WsRhpClient):
                    p.one_json()
                else:
                    p.one_ws()
                stop.wait(rng.random() * 0.1)
            if not stop.is_set():
                p.last()
        except (OSError, EOFError, AssertionError, ValueError) as e:
            tally.count("hostile RHP connections lost (%s)" % type(e).__name__)
        finally:
            sock.close()


def hostile_hoarder(net, ports, tally, stop, seed, lock):
    """Another user's host program, several connections from several
    addresses: each takes every handle it gets, holds them a while asking
    for more now and then, lets go and comes back. A handle asked for while
    the user holds its share, or the connection its 64, is an attempt."""
    rng = random.Random(seed)
    while not stop.is_set():
        sock = hostile_connect(net, ports, tally, stop, rng.choice(HOARDERS))
        if not sock:
            continue
        held = 0
        try:
            u = RhpUser(RhpClient(None, sock=sock), tally, ports, rng)
            if not u.login(HOARDER):
                tally.count("hostile RHP logins refused")
                stop.wait(1)
                continue
            until = time.monotonic() + rng.uniform(10, 60)
            while not stop.is_set() and time.monotonic() < until:
                with lock:
                    beyond = tally.hoard >= HANDLE_SHARE or held >= HANDLES_PER_CONNECTION
                    r = u.ask({"type": "socket", "pfam": "ax25", "mode": "dgram"})
                    if r.get("errCode") == 0:
                        held += 1
                        tally.hoard += 1
                        tally.hoard_most = max(tally.hoard_most, tally.hoard)
                if beyond:
                    outcome = "accepted" if r.get("errCode") == 0 else "refused: %s" % r.get("errText")
                    tally.attempt(HANDLES, outcome, "handle %s with %d held by the user, %d by the connection"
                                  % (r.get("handle"), tally.hoard, held))
                elif r.get("errCode") != 0:
                    tally.count("hoarder's handles refused below its share (%s)" % r.get("errText"))
                if beyond or r.get("errCode") != 0:
                    stop.wait(rng.uniform(1, 3))
        except (OSError, EOFError, AssertionError, ValueError) as e:
            tally.count("hostile RHP connections lost (%s)" % type(e).__name__)
        finally:
            # The count drops as the socket closes, nobody asking between:
            # the node may let go of the handles at once, and a count that
            # still held them would call its next grant one beyond the share.
            with lock:
                sock.close()
                tally.hoard -= held


def node_stats(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        fds = len(os.listdir("/proc/%d/fd" % pid))
        return rss, fds
    except (OSError, AttributeError):
        return None, None


def node_blocks(net, ports):
    """The node's own count of the memory blocks it holds (the statistics'
    memoryBlocks.current, brought up to date every few seconds), asked
    from the LAN; None when it does not answer."""
    try:
        s = net.connect("lan", ports["HTTPPORT"], timeout=30, source=HONEST[0])
        try:
            s.sendall(("GET /api/v1/stats HTTP/1.0\r\nHost: %s:%d\r\n\r\n"
                       % (NodeNet.NODE_LAN, ports["HTTPPORT"])).encode())
            reply = read_to_close(s, 30)
        finally:
            s.close()
        return json.loads(reply.split(b"\r\n\r\n", 1)[1])["summary"]["memoryBlocks"]["current"]
    except (OSError, ValueError, KeyError, IndexError, TimeoutError):
        return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qnwin")
    p.add_argument("--minutes", type=float, default=20)
    p.add_argument("--honest", type=int, default=40, help="honest users at a time")
    p.add_argument("--quiet", type=int, default=1, help="LAN chat users who log in and stay quiet, loops")
    p.add_argument("--mail", type=int, default=2, help="LAN users sending and fetching mail, loops")
    p.add_argument("--attackers", type=int, default=12, help="hostile TCP clients at a time")
    p.add_argument("--probers", type=int, default=3, help="hostile RHP clients trying what a user may not")
    p.add_argument("--hoarders", type=int, default=6, help="hostile RHP connections taking handles")
    p.add_argument("--senders", type=int, default=1,
                   help="loads from many addresses under new names (AXUDP, APRS server, MQTT), 0: none")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="more environment for the node (ASAN_OPTIONS in place of the soak's own)")
    args = p.parse_args()
    if os.geteuid() != 0 or not NodeNet.IP:
        sys.exit("needs root and the ip command (network namespaces)")

    net = NodeNet(prefix="sk")
    for addr in ATTACKERS:
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", addr + "/24", "dev", "vpc")
    for addr in HONEST:
        NetnsPair.ip("-n", net.ns["lan"], "addr", "add", addr + "/24", "dev", "vlc")
    for addr in SENDERS if args.senders else ():
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", addr + "/24", "dev", "vpc")
    # The hostile host programs: a network of their own behind the public neighbour.
    for addr in PROBERS + HOARDERS:
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", addr + "/24", "dev", "vpc")
    NetnsPair.ip("-n", net.ns["node"], "route", "add", "203.0.113.0/24", "via", NodeNet.PUB)
    ports = {name: free_port() for name in LISTENERS}
    axudp = free_port(socket.SOCK_DGRAM)
    # The example's own LOG level: how the log grows is part of the run.
    level = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)
    config = example_config(LOG=level, MAXSESSIONS=150, IPADDRESS=NODE_IP, **ports)
    config += ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
               "PORT 2\n\tID internet link\n\tINTERFACENUM 2\n\tIPADDRESS 0.0.0.0\n"
               "\tIPLINK 198.51.100.2\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n\tQUALITY 200\nENDPORT\n"
               % (axudp, axudp))
    files = {"USERPASS.SYS": "".join("%s pw%s\n" % (u, u) for u in USERS + [PROBER, HOARDER]),
             "PASSWORD.SYS": "soak%s\n" % os.urandom(8).hex(),
             "POPUSERS.SYS": "".join("%s pw%s\n" % (u.lower(), u) for u in USERS[:4])}
    env = {"ASAN_OPTIONS": "detect_leaks=1:quarantine_size_mb=16:malloc_context_size=12"}
    env.update(item.split("=", 1) for item in args.env)
    node = Node(config, files=files, env=env, binary=NodeNet.IP,
                args=["netns", "exec", net.ns["node"], os.path.abspath(args.qnwin)])
    tally = Tally()
    stop = threading.Event()
    threads = []
    samples = []
    died = None
    try:
        node.start(timeout=60)
        pid = node.proc.pid  # ip netns exec replaces itself with the node
        time.sleep(3)
        blocks_before = node_blocks(net, ports)
        for i in range(args.honest):
            threads.append(threading.Thread(target=honest_worker, args=(net, ports, tally, stop, i),
                                            daemon=True))
        for i in range(args.quiet):
            threads.append(threading.Thread(target=quiet_chat, args=(net, ports, tally, stop, 8000 + i),
                                            daemon=True))
        for i in range(args.mail):
            threads.append(threading.Thread(target=mail_round, args=(net, ports, tally, stop, 9000 + i),
                                            daemon=True))
        for i in range(args.attackers):
            threads.append(threading.Thread(target=attacker, args=(net, ports, tally, stop, 1000 + i),
                                            daemon=True))
        threads.append(threading.Thread(target=udp_attacker, args=(net, axudp, tally, stop, 2000),
                                        daemon=True))
        threads.append(threading.Thread(target=sysop_worker, args=(net, ports, tally, stop, 3000),
                                        daemon=True))
        for i in range(args.probers):
            threads.append(threading.Thread(target=hostile_prober, args=(net, ports, tally, stop, 4000 + i),
                                            daemon=True))
        for i in range(args.senders):
            for worker in (aprs_nonreader, mqtt_churn):
                threads.append(threading.Thread(target=worker, args=(net, ports, tally, stop, 6000 + i),
                                                daemon=True))
            threads.append(threading.Thread(target=sender_datagrams, args=(net, axudp, tally, stop, 7000 + i),
                                            daemon=True))
        hoard = threading.Lock()
        for i in range(args.hoarders):
            threads.append(threading.Thread(target=hostile_hoarder,
                                            args=(net, ports, tally, stop, 5000 + i, hoard), daemon=True))
        for t in threads:
            t.start()
        start = time.monotonic()
        end = start + args.minutes * 60
        print("minute   RSS kB   blocks  fds  log bytes  honest latency median/worst s  "
              "sysop RHP median/worst s  failures  hostile RHP refused/accepted", flush=True)
        while time.monotonic() < end:
            time.sleep(min(60, max(0, end - time.monotonic())))
            if node.proc.poll() is not None:
                died = node.proc.returncode
                break
            rss, fds = node_stats(pid)
            blocks = node_blocks(net, ports)
            log_bytes = sum(os.path.getsize(f) for f in node.log_files())
            lat = tally.take_latencies()
            rhp = tally.take_latencies("sysop")
            samples.append((time.monotonic() - start, rss, fds))
            print("%6.1f %8s %8s %4s %10d  %8.3f / %-8.3f (%5d)     %6.3f / %-6.3f (%5d)  %6d    %7d / %d"
                  % ((time.monotonic() - start) / 60, rss, blocks, fds, log_bytes,
                     statistics.median(lat) if lat else -1, max(lat) if lat else -1, len(lat),
                     statistics.median(rhp) if rhp else -1, max(rhp) if rhp else -1, len(rhp),
                     tally.counts.get("honest failures", 0), *tally.hostile_totals()), flush=True)
    finally:
        stop.set()
        for t in threads:
            t.join(10)
        time.sleep(2)  # the node sees the last connections close
        alive = node.proc and node.proc.poll() is None
        idle = node_stats(node.proc.pid) if alive else (None, None)
        blocks_idle = node_blocks(net, ports) if alive else None
        code = died
        if died is None and node.proc:
            t0 = time.monotonic()
            try:
                code = node.stop(timeout=120)
            except Exception:  # noqa: a hung node is a finding, not a crash of the script
                node.kill()
                code = "hung after SIGTERM"
            stop_time = time.monotonic() - t0
        else:
            stop_time = None
        net.close()

    errors = node.errors
    reports = re.findall(r"(ERROR: \w+Sanitizer[^\n]*|runtime error:[^\n]*|SUMMARY: \w+Sanitizer[^\n]*)",
                         errors)
    print("\n---- found ----")
    for what, n in sorted(tally.counts.items()):
        print("%-32s %d" % (what, n))
    for f in tally.failures:
        print("  honest failure at " + f)
    refused, accepted = tally.hostile_totals()
    print("hostile RHP attempts: %d refused, %d accepted (the hoarding user held at most %d handles)"
          % (refused, accepted, tally.hoard_most))
    for kind, row in sorted(tally.hostile.items()):
        outcomes = sorted(row.items(), key=lambda kv: -kv[1])
        print("  %-32s %s" % (kind, ", ".join("%s %d" % kv for kv in outcomes)))
    for a in tally.accepted:
        print("  ACCEPTED at " + a)
    if died is not None:
        print("the node DIED during the run, exit %s" % died)
    print("exit after SIGTERM: %s%s" % (code, "" if stop_time is None else " in %.1f s" % stop_time))
    if samples:
        first = next((s for s in samples if s[1]), samples[0])
        last = samples[-1]
        print("resident memory: %s kB at %.0f s, %s kB at %.0f s" % (first[1], first[0], last[1], last[0]))
        print("descriptors: %s at %.0f s, %s at %.0f s, %s once the clients were gone"
              % (first[2], first[0], last[2], last[0], idle[1]))
        print("memory blocks: %s before the load, %s once the clients were gone"
              % (blocks_before, blocks_idle))
    print("sanitizer reports: %d" % len(reports))
    for r in dict.fromkeys(reports):
        print("  " + r)
    if reports:
        with open("soak-stderr.txt", "w") as f:
            f.write(errors)
        print("(the node's stderr is in soak-stderr.txt)")
    # What the node itself refused, summarised from its log: an honest
    # failure may be one of these (a cap the users ran into).
    refusals = {}
    text = node.log_text()
    for path in glob.glob(node.path("LOG/*_IDS.LOG")):
        with open(path, errors="replace") as f:
            text += f.read()
    for line in text.splitlines():
        m = re.search(r"(refused[^0-9]*|[Bb]anned[^0-9]*|[Tt]oo many[^0-9]*)", line)
        if m:
            what = m.group(1).strip()
            # Whose address: the honest users' LAN or the public side.
            a = re.search(r"(\d+\.\d+\.\d+)\.\d+ " + re.escape(m.group(1)[:8]), line)
            if a:
                what += " (%s.x)" % a.group(1)
            refusals[what] = refusals.get(what, 0) + 1
    for what, n in sorted(refusals.items(), key=lambda kv: -kv[1])[:12]:
        print("log: %6d  %s" % (n, what))
    node.kill()
    sys.exit(1 if died is not None or code != 0 or reports else 0)


if __name__ == "__main__":
    main()
