"""Attacks on the node as a stranger would make them: from a public address
(198.51.100.2), from a private LAN address (192.168.77.2) and from the node's
own loopback, each in a network namespace of the test's (qnnode.NodeNet).
Every test here reproduces a way a stranger could stop the node, transmit in
someone else's name or reach the sysop's shell, and shows it refused.

Denial-of-service cases measure how long an honest user from another
address waits for an answer while the attack runs, and print the figure
(pytest -s shows it); they assert only that the user is served."""

import base64
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import threading
import time

import pytest

import guide
from axlink import udp_socket, with_crc
from floods import VERSION, ConnectFlood, honest_telnet_user
from kisstnc import KissTnc, frame
from pms_files import message_files
from qnnode import (LOOPBACK, NetnsPair, NodeNet, example_config, example_file, free_port,
                    free_ports, open_pty, recv_until, tcp_connect)
from rhp_client import RhpClient
from telnet_client import TelnetClient
from web_client import raw_request, read_to_close

def http(net, where, port, request, timeout=5.0):
    """One request from `where`; the whole answer."""
    s = net.connect(where, port, timeout)
    try:
        s.sendall(request if isinstance(request, bytes) else request.encode("latin-1"))
        return read_to_close(s, timeout)
    finally:
        s.close()


def get(net, where, port, path, headers=()):
    host = "%s:%d" % (net.node_address(where), port)
    lines = ["GET %s HTTP/1.0" % path, "Host: " + host] + list(headers)
    return http(net, where, port, "\r\n".join(lines) + "\r\n\r\n")


def post_json(net, where, port, path, body, headers=()):
    host = "%s:%d" % (net.node_address(where), port)
    lines = ["POST %s HTTP/1.0" % path, "Host: " + host, "Content-Type: application/json",
             "Content-Length: %d" % len(body)] + list(headers)
    return http(net, where, port, "\r\n".join(lines) + "\r\n\r\n" + body)


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


# ---- the main loop with more ready descriptors than one batch ----

def test_a_hundred_connections_ready_at_once_are_all_answered_and_sigterm_still_stops_the_node(
        make_node):
    telnet = free_port()
    users = ["Q1A%s%s" % (chr(65 + i // 26), chr(65 + i % 26)) for i in range(100)]
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(), MAXSESSIONS=150,
                                    LOG=0),
                     files={"USERPASS.SYS": "".join("%s pw%s\n" % (u, u) for u in users + ["Q1HON"])})
    node.start()
    node.wait_listening(telnet)
    clients = []
    try:
        for i, user in enumerate(users):
            c = TelnetClient(telnet, source="127.0.1.%d" % (i + 1))
            c.login(user, "pw" + user)
            clients.append(c)
        # Stopped, every client's line arrives; on waking the node finds
        # all hundred connections ready at once.
        node.proc.send_signal(signal.SIGSTOP)
        try:
            for c in clients:
                c.line("version")
            time.sleep(0.5)
        finally:
            node.proc.send_signal(signal.SIGCONT)
        # A user from another address logs in while the node works through
        # the hundred; how long that takes is the honest user's figure.
        t0 = time.monotonic()
        honest = TelnetClient(telnet, source="127.0.2.1")
        try:
            for prompt, answer in ((rb"Callsign: ", "Q1HON"), (rb"Password[^:]*: ", "pwQ1HON"),
                                   (rb"Type \? for the list of commands", "version")):
                honest.expect(prompt, timeout=30)
                honest.line(answer)
            honest.expect(VERSION, timeout=30)
        finally:
            honest.sock.close()
        waited = time.monotonic() - t0
        for c in clients:
            c.expect(VERSION, timeout=20)
        print("\na user's login + VERSION while 100 connections are ready at once: %.3f s"
              % waited)
        assert node.stop(timeout=20) == 0
    finally:
        for c in clients:
            c.sock.close()


# ---- anonymous web clients transmit or connect out ----

@pytest.fixture
def radio_node(node_net, make_node):
    """A node in the namespace whose loopback port sends what it is given
    back in, so a frame it transmits shows in its heard list and log."""
    http_port = free_port()
    node = node_net.node(make_node, example_config(HTTPPORT=http_port, TELNETPORT=free_port(),
                                                   LOG=0))
    node.start()
    node.http = http_port
    return node


def bytes_sent(net, port):
    """What the node's ports have sent in all, as its statistics say (read
    from loopback), once two readings a moment apart agree."""

    def reading():
        reply = get(net, "node", port, "/api/v1/stats/l2")
        stats = json.loads(reply.split(b"\r\n\r\n", 1)[1])
        return sum(int(p["bytesSent"]) for p in stats["ports"])

    last = reading()
    for _ in range(50):
        time.sleep(0.2)
        now = reading()
        if now == last:
            return now
        last = now
    raise AssertionError("the node's ports never went quiet")


@pytest.mark.parametrize("where", ["pub", "lan"])
def test_anonymous_web_clients_neither_transmit_nor_connect_out(node_net, radio_node, where):
    net, port = node_net, radio_node.http
    # A listener on a public address a stranger would have the node
    # connect to: nothing may ever arrive there.
    target = net.socket("pub")
    target.bind((net.PUB, 0))
    target.listen(4)
    target.settimeout(0.5)
    target_port = target.getsockname()[1]
    before = bytes_sent(net, port)

    frame = '{"port":1,"from":"Q1EVL","to":"Q1ABC","type":"UI","pid":240,"data":"forged"}'
    reply = post_json(net, where, port, "/api/v1/ax25/mon/packets", frame)
    assert reply.startswith(b"HTTP/1.0 403"), reply[:200]
    for cmd in ("send+1+Q1ABC+forged", "c+1+Q1ABC", "axtest+1+Q1ABC",
                "telnet+%s+%d" % (net.PUB, target_port), "nrr+Q1ABC"):
        reply = get(net, where, port, "/exec?cmd=" + cmd)
        assert reply.startswith(b"HTTP/1.0 200"), reply[:200]
    with pytest.raises(socket.timeout):
        target.accept()
    target.close()
    assert bytes_sent(net, port) == before, "a frame went out for an anonymous client"
    # Public reading stays open.
    for path in ("/nodes", "/api/v1/ax25/mheard", "/exec?cmd=mheard+1"):
        assert get(net, where, port, path).startswith(b"HTTP/1.0 200"), path


# ---- the listen backlog ----

def test_connections_made_while_the_node_is_busy_all_wait_for_it(make_node):
    telnet = free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(), LOG=0))
    node.start()
    node.wait_listening(telnet)
    # Stopped, the node accepts nothing: the system completes each
    # connection and keeps it queued only while the listen queue has room.
    # A short queue drops the rest of the burst, whose clients then wait
    # seconds for their next try.
    clients = []
    node.proc.send_signal(signal.SIGSTOP)
    try:
        for i in range(15):
            clients.append(tcp_connect(telnet, source="127.0.2.%d" % (i + 1), timeout=2.0))
    finally:
        node.proc.send_signal(signal.SIGCONT)
        for c in clients:
            c.close()
    assert len(clients) == 15


# ---- forged datagrams ----

def forged_udp(source, dest, port, payload):
    """An IPv4/UDP datagram with any source address, for a raw socket."""
    udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0) + payload
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                       socket.inet_aton(source), socket.inet_aton(dest))
    return head + udp


def test_forged_junk_datagrams_ban_nobody(node_net, make_node):
    net = node_net
    axudp, telnet, web = free_port(socket.SOCK_DGRAM), free_port(), free_port()
    # The node's namespace takes datagrams whatever their source.
    subprocess.run(net.exec_args("node", "sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0",
                                 "net.ipv4.conf.vpn.rp_filter=0"), check=True)
    config = example_config(TELNETPORT=telnet, HTTPPORT=web) + (
        "INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
        "PORT 2\n\tID AXUDP link\n\tINTERFACENUM 2\n\tIPLINK 198.51.100.9\n\tUDPLOCAL %d\n"
        "\tUDPREMOTE %d\nENDPORT\n" % (axudp, axudp))
    node = net.node(make_node, config)
    node.start()
    # From the Internet side, junk that names the LAN user as its sender.
    raw = net.socket("pub", socket.SOCK_RAW, socket.IPPROTO_RAW)
    for _ in range(30):
        raw.sendto(forged_udp(net.LAN, net.NODE_PUB, axudp, b"junk" * 8), (net.NODE_PUB, 0))
    raw.close()
    node.wait_log(r"192\.168\.77\.2 sent 32 bytes of non-AXUDP")
    # The LAN user is served as before, by telnet and by the web.
    s = net.connect("lan", telnet)
    recv_until(s, rb"Callsign: ")
    s.close()
    assert get(net, "lan", web, "/nodes").startswith(b"HTTP/1.0 200")
    assert "Banned" not in node.log_text()


# ---- one client's endless input ----

class Flood(threading.Thread):
    """Sends `chunk` over and over on a connection from `where` and never
    reads, until stopped; counts what it got out."""

    def __init__(self, net, where, port, chunk):
        super().__init__(daemon=True)
        self.sock = net.connect(where, port)
        self.chunk = chunk
        self.sent = 0
        self.halt = threading.Event()

    def run(self):
        self.sock.settimeout(0.2)
        while not self.halt.is_set():
            try:
                self.sent += self.sock.send(self.chunk)
            except socket.timeout:
                continue
            except OSError:
                break

    def stop(self):
        self.halt.set()
        self.join(5)
        self.sock.close()


def test_a_telnet_option_flood_slows_only_the_flooder(node_net, make_node):
    net = node_net
    telnet = free_port()
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=free_port(), LOG=0),
                    files={"USERPASS.SYS": "Q1ABC secret1\n"})
    node.start()
    flood = Flood(net, "pub", telnet, bytes([255, 253, 1]) * 20000)
    flood.start()
    try:
        deadline = time.monotonic() + 20
        while flood.sent < 2000000:
            assert time.monotonic() < deadline and flood.is_alive(), "the flood never got going"
            time.sleep(0.05)
        times = [honest_telnet_user(net, "lan", telnet, "Q1ABC", "secret1") for _ in range(5)]
        sent = flood.sent
        # Nothing but negotiation for seconds: the node drops the flooder.
        flood.join(30)
        dropped = not flood.is_alive()
    finally:
        flood.stop()
    print("\nlogin and VERSION during an option flood (%.1f MB sent): median %.3f s, worst %.3f s"
          % (sent / 1e6, statistics.median(times), max(times)))
    assert dropped, "the flooder is still connected"


# ---- the example's passwords ----

def test_the_example_passwords_work_from_loopback_only(node_net, make_node):
    net = node_net
    telnet, web = free_port(), free_port()
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=web),
                    files={n: example_file(n) for n in ("USERPASS.SYS", "PASSWORD.SYS")})
    node.start()
    # The user is told why, whatever password was typed (the answer tells
    # nothing about the password).
    for where, password in (("pub", "demo"), ("lan", "wrong")):
        c = TelnetClient.__new__(TelnetClient)
        c.sock, c.buf, c.strip_ansi = net.connect(where, telnet), b"", False
        c.login("Q7QRN", password, until=None)
        told = c.expect(rb"This node takes logins from its own machine only until its example "
                        rb"passwords are changed\r", timeout=10)
        assert b"Bad password" not in told, told
        c.sock.close()
        reply = get(net, where, web, "/terminal", headers=[basic("Q7QRN", "sysoppass")])
        assert reply.startswith(b"HTTP/1.0 401"), reply[:100]
    node.wait_log(r"Login from 198\.51\.100\.2 refused: USERPASS\.SYS or PASSWORD\.SYS still "
                  r"holds an example password")
    # This machine's own user still gets in, and becomes the sysop.
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = net.connect("node", telnet), b"", False
    c.login("Q7QRN", "demo")
    c.line("@ sysoppass")
    c.expect(rb"Ok\r")
    c.sock.close()


def test_the_first_run_replaces_the_example_passwords(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.environ.get("QN_SOURCE_DIR", os.path.join(here, "..", ".."))
    run = tmp_path / "run"
    shutil.copytree(os.path.join(src, "examples", "node"), run)
    out = subprocess.run(["bash", os.path.join(src, "tools", "first-run-passwords.sh"), str(run)],
                         capture_output=True, text=True, check=True).stdout
    user = re.search(r"user\s+Q7QRN\s+password (\S+)", out).group(1)
    sysop = re.search(r"sysop\s+Q7QRN\s+password (\S+)", out).group(1)
    assert len({user, sysop, "demo", "sysoppass"}) == 4 and len(user) >= 12
    assert "Q7QRN %s\n" % user in (run / "USERPASS.SYS").read_text()
    assert "Q7QRN %s\n" % sysop in (run / "PASSWORD.SYS").read_text()
    for name in ("USERPASS.SYS", "PASSWORD.SYS"):
        text = (run / name).read_text()
        assert "demo" not in text and "sysoppass" not in text, text


def mode_of(path):
    return os.stat(path).st_mode & 0o777


def test_files_of_passwords_and_the_log_are_for_the_nodes_own_user(make_node, tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.environ.get("QN_SOURCE_DIR", os.path.join(here, "..", ".."))
    run = tmp_path / "run"
    shutil.copytree(os.path.join(src, "examples", "node"), run)
    (run / "POPUSERS.SYS").write_text("q7qrn popsecret\n")
    subprocess.run(["bash", os.path.join(src, "tools", "first-run-passwords.sh"), str(run)],
                   capture_output=True, check=True)
    modes = {name: mode_of(run / name) for name in ("USERPASS.SYS", "PASSWORD.SYS", "POPUSERS.SYS",
                                                     "LOG")}
    assert modes == {"USERPASS.SYS": 0o600, "PASSWORD.SYS": 0o600, "POPUSERS.SYS": 0o600,
                     "LOG": 0o700}, {k: oct(v) for k, v in modes.items()}
    # The node makes its log folder, and rewrites USERPASS.SYS (a file the
    # sysop made readable to all) and keeps its backup for its user only;
    # one it makes where there was none is the same.
    web = free_port()
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=web),
                     files={"USERPASS.SYS": "Q1ABC secret1\n", "PASSWORD.SYS": "Q1ABC sysop12\n"})
    os.chmod(node.path("USERPASS.SYS"), 0o644)
    node.start()
    node.wait_listening(web)

    def set_password(call):
        body = json.dumps({"callsign": call, "password": "fresh1"})
        reply = raw_request(web, ("POST /api/v1/config/userpass HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n"
                                  "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                                  % (web, len(body), body)).encode())
        assert reply.startswith(b"HTTP/1.0 200"), reply[:200]

    set_password("Q1NEW")
    assert "Q1NEW fresh1" in node.read("USERPASS.SYS")
    modes = {name: mode_of(node.path(name)) for name in ("USERPASS.SYS", "USERPASS.BAK", "LOG")}
    os.remove(node.path("USERPASS.SYS"))
    set_password("Q1NEW")
    modes["new USERPASS.SYS"] = mode_of(node.path("USERPASS.SYS"))
    assert modes == {"USERPASS.SYS": 0o600, "LOG": 0o700, "USERPASS.BAK": 0o600,
                     "new USERPASS.SYS": 0o600}, {k: oct(v) for k, v in modes.items()}


def test_secrets_others_could_read_are_narrowed_when_the_node_starts(make_node):
    telnet = free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port()),
                     files={"USERPASS.SYS": "Q1ABC secret1\n", "PASSWORD.SYS": "Q1ABC sysop12\n",
                            "popusers.sys": "q1abc popsecret\n", "FTPCLI.SYS": "q1h host q1abc pw\n",
                            "LOG/000101.log": "00:00:00 an old day\n"})
    # Copied or written with wider modes before the node ever ran; the
    # owner's own rights (read only, for FTPCLI.SYS) are not the node's to
    # widen.
    wide = {"USERPASS.SYS": 0o644, "PASSWORD.SYS": 0o666, "popusers.sys": 0o640,
            "FTPCLI.SYS": 0o444, "LOG": 0o755}
    for name, mode in wide.items():
        os.chmod(node.path(name), mode)
    node.start()
    modes = {name: mode_of(node.path(name)) for name in wide}
    assert modes == {"USERPASS.SYS": 0o600, "PASSWORD.SYS": 0o600, "popusers.sys": 0o600,
                     "FTPCLI.SYS": 0o400, "LOG": 0o700}, {k: oct(v) for k, v in modes.items()}
    node.wait_log(r"PASSWORD\.SYS was readable by other users: now by the node's own only")
    # The node still reads them: the user logs in and becomes the sysop.
    c = TelnetClient(telnet)
    c.login("Q1ABC", "secret1")
    c.line("@ sysop12")
    c.expect(rb"Ok\r")
    c.close()


def test_a_first_run_that_stops_half_way_leaves_no_password_readable(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.environ.get("QN_SOURCE_DIR", os.path.join(here, "..", ".."))
    run = tmp_path / "run"
    shutil.copytree(os.path.join(src, "examples", "node"), run)
    # The second password file is missing: the script stops after giving
    # the first its new password.
    os.remove(run / "PASSWORD.SYS")
    r = subprocess.run(["bash", os.path.join(src, "tools", "first-run-passwords.sh"), str(run)],
                       capture_output=True, text=True)
    assert r.returncode != 0, r.stdout
    assert "demo" not in (run / "USERPASS.SYS").read_text()
    assert mode_of(run / "USERPASS.SYS") == 0o600, oct(mode_of(run / "USERPASS.SYS"))


def test_a_password_in_the_command_page_query_stays_out_of_the_log(make_node):
    web = free_port()
    secret = "Sys4kq8z"
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=web),
                     files={"USERPASS.SYS": "Q1ABC secret1\n", "PASSWORD.SYS": "Q1ABC %s\n" % secret})
    node.start()
    node.wait_listening(web)

    def curl(query):
        r = subprocess.run(["curl", "-s", "-m", "20", "http://127.0.0.1:%d/exec?%s" % (web, query)],
                           capture_output=True, check=True)
        return r.stdout.decode("latin-1")

    # The page's variables in either order, "@" plain or encoded: each
    # runs "@ <password>" in the shell, which answers it.
    for query in ("cmd=@&arg1=" + secret, "arg1=%s&cmd=@" % secret, "arg1=%s&cmd=%%40" % secret):
        assert "Invalid password" in curl(query), query
    # An ordinary command keeps its query in the log.
    assert "QnWin" in curl("cmd=version")
    for line in (r"GET /exec\?cmd=%40\*\*\*\*&arg1=\*\*\*\* ",
                 r"GET /exec\?arg1=\*\*\*\*&cmd=%40\*\*\*\* ",
                 r"GET /exec\?cmd=version "):
        node.wait_log(line, timeout=10)
    leaked = [l for l in node.log_text().splitlines() if secret.lower() in l.lower()]
    assert not leaked, leaked


# ---- who is trusted by address ----

SYSOP_FILES = {"USERPASS.SYS": "Q1ABC secret1\n", "PASSWORD.SYS": "Q1ABC sysop12\n"}


def web_node(net, make_node, files=None, **keywords):
    web = free_port()
    keywords.setdefault("TELNETPORT", free_port())
    node = net.node(make_node, example_config(HTTPPORT=web, **keywords),
                    files=dict(SYSOP_FILES, **(files or {})))
    node.start()
    node.http = web
    return node


def paclen(net, web):
    """Port 1's PACLEN, asked as the sysop from the node's own page."""
    reply = get(net, "node", web, "/exec?cmd=paclen+1",
                headers=["Referer: http://127.0.0.1:%d/" % web])
    m = re.search(rb"Port 1 paclen = (\d+)", reply)
    assert m, reply
    return int(m.group(1))


def test_a_lan_address_is_trusted_only_when_access_sys_says_so(node_net, make_node):
    net = node_net
    node = web_node(net, make_node)
    own = ["Referer: http://%s:%d/" % (net.NODE_LAN, node.http)]
    assert get(net, "lan", node.http, "/terminal").startswith(b"HTTP/1.0 401")
    body = '{"Q1ABC": "changed"}'
    reply = post_json(net, "lan", node.http, "/api/v1/config/userpass", body)
    assert reply.split(b" ", 2)[1] in (b"401", b"403"), reply[:100]
    assert node.read("USERPASS.SYS") == SYSOP_FILES["USERPASS.SYS"]
    before = paclen(net, node.http)
    get(net, "lan", node.http, "/exec?cmd=paclen+1+%d" % (before - 1), headers=own)
    assert paclen(net, node.http) == before
    # The sysop trusts the LAN as the guide says, the line put in for this
    # LAN: its pages work without a password.
    node.stop()
    access = guide.block("security.md", "ACCESS.SYS").replace("192.168.1.0/24", "192.168.77.0/24")
    node = web_node(net, make_node, files={"ACCESS.SYS": access})
    own = ["Referer: http://%s:%d/" % (net.NODE_LAN, node.http)]
    assert get(net, "lan", node.http, "/terminal").startswith(b"HTTP/1.0 200")
    get(net, "lan", node.http, "/exec?cmd=paclen+1+%d" % (before - 1), headers=own)
    assert paclen(net, node.http) == before - 1
    assert get(net, "pub", node.http, "/terminal").startswith(b"HTTP/1.0 401")


def test_loopback_trust_needs_the_nodes_own_name_and_page(node_net, make_node):
    net = node_net
    node = web_node(net, make_node)
    web = node.http

    def loopback(path, *headers):
        lines = ["GET %s HTTP/1.0" % path] + list(headers)
        return http(net, "node", web, "\r\n".join(lines) + "\r\n\r\n")

    own_host = "Host: 127.0.0.1:%d" % web
    assert loopback("/terminal", own_host).startswith(b"HTTP/1.0 200")
    assert loopback("/terminal", "Host: localhost:%d" % web).startswith(b"HTTP/1.0 200")
    # A stranger's name that resolves here for the moment (DNS rebinding).
    assert loopback("/terminal", "Host: rebind.example:%d" % web).startswith(b"HTTP/1.0 401")
    # An image on another site's page, which hides where it is: no Origin,
    # no Referer. It must not change a setting.
    before = paclen(net, web)
    loopback("/exec?cmd=paclen+1+%d" % (before - 7), own_host)
    loopback("/exec?cmd=paclen+1+%d" % (before - 7), own_host, "Referer: http://evil.example/")
    assert paclen(net, web) == before
    loopback("/exec?cmd=paclen+1+%d" % (before - 7), own_host,
             "Referer: http://127.0.0.1:%d/" % web)
    assert paclen(net, web) == before - 7
    # Pages of other sites may read what is public, nothing else.
    origin = "Origin: http://evil.example"
    reply = loopback("/api/v1/stats", own_host, origin)
    assert b"Access-Control-Allow-Origin: *" in reply
    for path, extra in (("/api/v1/config", []), ("/api/v1/stats", [basic("Q1ABC", "sysop12")])):
        reply = loopback(path, own_host, origin, *extra)
        assert b"Access-Control-Allow-Origin" not in reply, (path, reply[:300])


# ---- one source holding every session ----

class Trickle(threading.Thread):
    """Slow requests from `where`: each connection sends one byte of a
    request head every `every` seconds and never finishes it."""

    def __init__(self, net, where, port, count, every=1.0):
        super().__init__(daemon=True)
        self.socks = []
        for _ in range(count):
            try:
                self.socks.append(net.connect(where, port))
            except OSError:
                break  # refused: that is the point
        self.every = every
        self.halt = threading.Event()
        self.closed = 0

    def run(self):
        while not self.halt.wait(self.every):
            for s in list(self.socks):
                try:
                    s.send(b"G")
                except OSError:
                    self.socks.remove(s)
                    s.close()
                    self.closed += 1

    def stop(self):
        self.halt.set()
        self.join(5)
        for s in self.socks:
            s.close()


def test_one_address_cannot_hold_every_session(node_net, make_node):
    net = node_net
    telnet, web = free_port(), free_port()
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=web, MAXSESSIONS=20,
                                              LOG=0),
                    files={"USERPASS.SYS": "Q1ABC secret1\nQ1XYZ secret2\n"})
    node.start()
    # Web connections from one public address that never finish a request,
    # as many as the node has sessions and more.
    trickle = Trickle(net, "pub", web, 25)
    trickle.start()
    try:
        times = []
        for _ in range(3):
            times.append(honest_telnet_user(net, "lan", telnet, "Q1XYZ", "secret2"))
            t0 = time.monotonic()
            assert get(net, "lan", web, "/nodes").startswith(b"HTTP/1.0 200")
            times.append(time.monotonic() - t0)
        print("\nan honest user's login + VERSION and page while one address trickles 25 "
              "requests: median %.3f s, worst %.3f s" % (statistics.median(times), max(times)))
        # The requests that never finish are ended in their time (10 s).
        deadline = time.monotonic() + 30
        while trickle.socks and time.monotonic() < deadline:
            time.sleep(0.2)
        assert not trickle.socks, "%d unfinished requests still held" % len(trickle.socks)
    finally:
        trickle.stop()


def test_one_account_cannot_hold_every_session(node_net, make_node):
    net = node_net
    telnet = free_port()
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=free_port(),
                                              MAXSESSIONS=20, LOG=0),
                    files={"USERPASS.SYS": "Q1ABC secret1\nQ1XYZ secret2\n"})
    node.start()
    # From many addresses, so that only the account is the same.
    for i in range(20):
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", "198.51.100.%d/24" % (10 + i), "dev", "vpc")
    held = []
    try:
        for i in range(20):
            c = TelnetClient.__new__(TelnetClient)
            try:
                c.sock, c.buf, c.strip_ansi = (
                    net.connect("pub", telnet, source="198.51.100.%d" % (10 + i)), b"", False)
                c.login("Q1ABC", "secret1", until=None)
                m = c.wait(rb"Type \? for the list of commands|Permission denied", timeout=10)
            except (OSError, AssertionError):
                break
            held.append(c)
            if b"denied" in m.group(0):
                break
        logged_in = [c for c in held if b"Type ?" in c.buf]
        assert 1 < len(logged_in) < 20, len(logged_in)
        assert b"Permission denied" in held[-1].buf
        # Another user still gets in, while the account holds its sessions.
        times = [honest_telnet_user(net, "lan", telnet, "Q1XYZ", "secret2") for _ in range(3)]
        print("\nan honest user's login + VERSION while one account holds %d sessions: "
              "median %.3f s, worst %.3f s" % (len(logged_in), statistics.median(times), max(times)))
    finally:
        for c in held:
            c.sock.close()


def test_users_who_send_many_lines_and_leave_free_their_sessions(node_net, make_node):
    net = node_net
    telnet = free_port()
    accounts = ["Q1AA" + chr(ord("A") + i) for i in range(10)]
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=free_port(),
                                              MAXSESSIONS=10),
                    files={"USERPASS.SYS": "".join("%s secret%d\n" % (a, i)
                                                   for i, a in enumerate(accounts))
                           + "Q1XYZ honest\n"})
    node.start()
    for i in range(len(accounts)):
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", "198.51.100.%d/24" % (10 + i), "dev", "vpc")
    # As many users as the node has sessions, each from an address and an
    # account of its own: logged in, twenty lines in one write, and gone
    # without reading what the node answers.
    for i, call in enumerate(accounts):
        c = TelnetClient.__new__(TelnetClient)
        c.sock, c.buf, c.strip_ansi = (
            net.connect("pub", telnet, source="198.51.100.%d" % (10 + i), timeout=10), b"", False)
        c.login(call, "secret%d" % i)
        c.send(b"version\r\n" * 20)
        c.sock.close()
    # Each session ends as its connection goes ("DU"), whatever lines it
    # had still to answer.
    deadline = time.monotonic() + 30
    ended = []
    while len(ended) < len(accounts) and time.monotonic() < deadline:
        ended = re.findall(r"(?i)SESS: \d+ Q1AA\w DU", node.log_text())
        time.sleep(0.2)
    assert len(ended) == len(accounts), node.log_text()
    # A later user gets a session, from loopback and from the Internet.
    for where in ("node", "pub"):
        took = honest_telnet_user(net, where, telnet, "Q1XYZ", "honest")
        print("\nan honest user's login + VERSION from %s after the leavers: %.3f s" % (where, took))


def smtp_dialogue(net, where, port, timeout=30):
    """An honest client's mail for a local user from `where`: the server's
    last answer, and the seconds from connecting to it."""
    t0 = time.monotonic()
    s = net.connect(where, port, timeout=timeout)
    try:
        recv_until(s, rb"^220 .*\r\n", timeout)
        for line, answer in (("HELO client.example", rb"250 .*\r\n"),
                             ("MAIL FROM:<q1abc@q1xyz.example>", rb"250 .*\r\n"),
                             ("RCPT TO:<q1usr>", rb"250 .*\r\n"), ("DATA", rb"354 .*\r\n"),
                             ("Subject: hello\r\n\r\nserved\r\n.", rb"250 .*\r\n")):
            s.sendall(line.encode() + b"\r\n")
            got = recv_until(s, answer, timeout)
        s.sendall(b"QUIT\r\n")
        return got, time.monotonic() - t0
    finally:
        s.close()


def test_one_address_cannot_hold_every_mail_server_slot(node_net, make_node):
    net = node_net
    smtp = free_port()
    node = net.node(make_node, example_config(TELNETPORT=free_port(), HTTPPORT=free_port(),
                                              PMSCALL="Q1PMS", LOG=0,
                                              SMTPPORT="%d %d" % (free_port(), smtp)),
                    files={"USERPASS.SYS": "Q1USR secret1\n"})
    node.start()
    # Slow clients from one public address, a byte every two seconds: as
    # many as the server has slots (MaxUsers 5) and many more.
    slow = Trickle(net, "pub", smtp, 60, every=2.0)
    slow.start()
    try:
        deadline = time.monotonic() + 30
        while len(slow.socks) > 5:
            assert time.monotonic() < deadline, "%d slow clients held" % len(slow.socks)
            time.sleep(0.2)
        held = len(slow.socks)
        times = []
        for _ in range(3):
            got, seconds = smtp_dialogue(net, "lan", smtp)
            assert b"250" in got, got
            times.append(seconds)
        print("\nan honest client's mail while one address holds %d slow connections: "
              "median %.3f s, worst %.3f s" % (held, statistics.median(times), max(times)))
        assert len(slow.socks) <= 2, "%d slow clients held" % len(slow.socks)
    finally:
        slow.stop()


# ---- who is connected from where ----

def ws_open(net, where, port, path="/ws/dashboard"):
    """A WebSocket from `where`: the socket once the upgrade is answered."""
    key = base64.b64encode(os.urandom(16)).decode()
    s = net.connect(where, port)
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
               % (path, net.node_address(where), port, key)).encode())
    recv_until(s, rb"\r\n\r\n")
    return s


def test_strangers_do_not_see_who_is_connected_from_where(node_net, make_node):
    net = node_net
    node = web_node(net, make_node)
    web = node.http
    dashboard = ws_open(net, "pub", web)
    # Someone on the LAN is connected while a stranger asks.
    lan = net.connect("lan", web)
    try:
        for where in ("pub", "lan"):
            reply = get(net, where, web, "/api/v1/sessions")
            assert reply.startswith(b"HTTP/1.0 200"), reply[:100]
            body = reply.split(b"\r\n\r\n", 1)[1]
            users = [s["user"] for s in json.loads(body)["sessions"]]
            assert users and not any(u.startswith(("198.51.", "192.168.")) for u in users), users
            filtered = get(net, where, web, "/api/v1/sessions?user=192.168.*")
            assert b"192.168" not in filtered.split(b"\r\n\r\n", 1)[1]
        # The events the dashboard got name no address either.
        events = read_to_close(dashboard, timeout=1.0)
        assert b"SessionBegins" in events, events
        assert b"198.51." not in events and b"192.168." not in events, events
        # The sysop sees them.
        reply = get(net, "node", web, "/api/v1/sessions")
        assert b"192.168.77.2:" in reply, reply
    finally:
        lan.close()
        dashboard.close()


# ---- the proxy ----

def test_the_proxy_leads_nobody_to_the_node_itself(node_net, make_node):
    net = node_net
    telnet = free_port()
    node = web_node(net, make_node, files={"HTTP.ACL": "permit * * *\n"}, TELNETPORT=telnet)
    web = node.http
    # An outside service the rules let the proxy reach.
    outside = net.socket("lan")
    outside.bind((net.LAN, 0))
    outside.listen(1)
    s = net.connect("pub", web)
    s.sendall(b"CONNECT %s:%d HTTP/1.0\r\n\r\n" % (net.LAN.encode(), outside.getsockname()[1]))
    assert recv_until(s, rb"\r\n\r\n").startswith(b"HTTP/1.0 200 Connection established")
    s.close()
    outside.close()
    for target in ("127.0.0.1:%d" % telnet, "%s:%d" % (net.NODE_PUB, web),
                   "%s:%d" % (net.NODE_LAN, telnet)):
        reply = http(net, "pub", web, "CONNECT %s HTTP/1.0\r\n\r\n" % target)
        assert reply.startswith(b"HTTP/1.0 403"), (target, reply[:100])
        reply = http(net, "pub", web, "GET http://%s/terminal HTTP/1.0\r\n\r\n" % target)
        assert reply.startswith(b"HTTP/1.0 403"), (target, reply[:100])


def test_the_proxy_looks_up_no_name_for_a_client_it_refuses(node_net, make_node):
    net = node_net
    node = web_node(net, make_node, files={"HTTP.ACL": "permit 192.168.77.0/24 * *\n"})
    reply = http(net, "pub", node.http, "GET http://nothing-here.invalid/ HTTP/1.0\r\n\r\n",
                 timeout=30)
    assert reply.startswith(b"HTTP/1.0 403"), reply[:100]


# ---- files rewritten on a full disk ----

def test_a_full_disk_leaves_the_heard_list_as_it_was(make_node, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    # Three AXUDP ports whose peers are the test, each keeping 50 stations.
    peers = [udp_socket(host="127.0.0.%d" % (21 + i)) for i in range(3)]
    ports = [free_port(socket.SOCK_DGRAM) for _ in range(3)]
    web = free_port()
    config = example_config(TELNETPORT=free_port(), HTTPPORT=web, LOG=0)
    for n, port in enumerate(ports, start=2):
        config += ("INTERFACE %d\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
                   "PORT %d\n\tID AXUDP %d\n\tINTERFACENUM %d\n\tIPLINK 127.0.0.%d\n"
                   "\tUDPLOCAL %d\n\tUDPREMOTE %d\nENDPORT\n"
                   % (n, n, n, n, 19 + n, port, peers[n - 2].getsockname()[1]))
    old = "2 Q1OLD 0 1 3dfd2400 3dfd2400 - 0 0\n"
    node = make_node(config, files={"MHEARD.SYS": old,
                                    "BOOTCMDS.SYS": "MHSIZE 2 50\nMHSIZE 3 50\nMHSIZE 4 50\n"})
    # The node works on a small disk of its own.
    disk = tmp_path / "disk"
    disk.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(disk)], check=True)
    try:
        for name in ("QUARNEL.CFG", "MHEARD.SYS", "BOOTCMDS.SYS"):
            (disk / name).write_text(node.read(name))
        node.dir = str(disk)
        node.start()
        # 150 stations heard: a longer list than the one it started with.
        for i in range(150):
            call = "Q1%s%s" % (chr(65 + i // 26), chr(65 + i % 26))
            peers[i % 3].sendto(with_crc(frame("ID", call, 0x03, b"heard", pid=0xF0)),
                                (LOOPBACK, ports[i % 3]))
        deadline = time.monotonic() + 20
        for n in (2, 3, 4):
            while raw_request(web, b"GET /api/v1/ax25/mheard/%d HTTP/1.0\r\n\r\n" % n).count(
                    b'"callsign"') < 50:
                assert time.monotonic() < deadline, "the stations were not all heard"
                time.sleep(0.1)
        # The disk fills up; then the node stops and saves its list.
        filler = disk / "filler"
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        assert node.stop() == 0
        assert (disk / "MHEARD.SYS").read_text() == old
    finally:
        for peer in peers:
            peer.close()
        node.kill()
        subprocess.run(["umount", "-l", str(disk)])


# ---- the log ----

def test_a_fast_web_client_does_not_flood_the_log(node_net, make_node):
    net = node_net
    web = free_port()
    # The example's own LOG setting.
    level = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)
    node = net.node(make_node, example_config(HTTPPORT=web, TELNETPORT=free_port(), LOG=level))
    node.start()
    node.wait_log(r"started ---")
    before = len(node.log_text())
    start = time.monotonic()
    for _ in range(300):
        assert get(net, "pub", web, "/nodes").startswith(b"HTTP/1.0 200")
    minutes = int((time.monotonic() - start) // 60) + 1
    written = node.log_text()[before:]
    lines = [l for l in written.splitlines() if "198.51.100.2" in l]
    print("\n300 requests from one client in %d minute(s) wrote %d log lines (%d bytes)"
          % (minutes, len(lines), len(written)))
    # Each minute: the first 20 request lines, the line counting the rest,
    # and the session lines with theirs.
    assert len(lines) <= 25 * minutes, "\n".join(lines[:40])


def flood_target(net, make_node):
    """The example node with its own LOG setting and a telnet user Q1ABC,
    started; the node and its telnet port."""
    telnet = free_port()
    level = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)
    node = net.node(make_node, example_config(TELNETPORT=telnet, HTTPPORT=free_port(), LOG=level),
                    files={"USERPASS.SYS": "Q1ABC secret1\n"})
    node.start()
    node.wait_log(r"started ---")
    return node, telnet


def honest_user_during(net, flood, telnet, count, seconds, what):
    """Runs the flood until it made count connections (within seconds),
    times three logins of the LAN's telnet user meanwhile, stops it and
    prints the figures."""
    flood.start()
    try:
        deadline = time.monotonic() + seconds
        while flood.made < count:
            assert time.monotonic() < deadline, "the flood never got going (%d)" % flood.made
            time.sleep(0.05)
        times = [honest_telnet_user(net, "lan", telnet, "Q1ABC", "secret1") for _ in range(3)]
    finally:
        flood.stop()
    print("\nlogin and VERSION during %s (%d connections): median %.3f s, worst %.3f s"
          % (what, flood.made, statistics.median(times), max(times)))


def test_a_connection_flood_is_refused_and_summed_up_in_the_log(node_net, make_node):
    net = node_net
    node, telnet = flood_target(net, make_node)
    honest_user_during(net, ConnectFlood(net.ns["pub"], net.NODE_PUB, telnet), telnet, 3000, 20, "a connection flood")
    m = node.wait_log(r"(\d+) connections from 198\.51\.100\.2 refused", timeout=30)
    # What happens after the flood is logged as before.
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = net.connect("lan", telnet), b"", False
    c.login("Q1ABC", "secret1")
    c.sock.close()
    deadline = time.monotonic() + 20
    while len(re.findall(r"192\.168\.77\.2:\d+ CU Teln", node.log_text())) < 4:
        assert time.monotonic() < deadline, node.log_text()[-2000:]
        time.sleep(0.1)
    lines = [l for l in node.log_text().splitlines() if "198.51.100.2" in l]
    print("%d log lines name the flooding address (%d bytes)"
          % (len(lines), sum(len(l) + 1 for l in lines)))
    assert int(m.group(1)) > 0
    # Within the minute: the first few session lines, and sums.
    assert len(lines) < 60, "\n".join(lines[:80])


def test_a_connection_flood_from_a_whole_subnet_is_bounded_as_a_group(node_net, make_node):
    """Connections opened and reset from 130 addresses of one /24 in turn.
    Each address is held to its own rate only, but the subnet's log lines
    are held to a budget as a group, with lines that sum up the rest."""
    net = node_net
    sources = ["198.51.100.%d" % n for n in range(10, 140)]
    for a in sources:
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", a + "/24", "dev", "vpc")
    node, telnet = flood_target(net, make_node)
    before = sum(os.path.getsize(p) for p in node.log_files())
    flood = ConnectFlood(net.ns["pub"], net.NODE_PUB, telnet, sources=sources)
    honest_user_during(net, flood, telnet, 6000, 60, "a flood from 130 addresses")
    written = sum(os.path.getsize(p) for p in node.log_files()) - before
    print("%d connections wrote %d bytes of log" % (flood.made, written))
    assert written < 200000, node.log_text()[-3000:]
    # The lines held back are summed up when their minute is over (or the
    # node stops).
    assert node.stop(timeout=30) == 0
    text = node.log_text()
    lines = [l for l in text.splitlines() if "198.51.100." in l]
    assert re.search(r"\.\.\. repeated \d+ times from 198\.51\.100\.0/24", text), "\n".join(lines[-60:])


# ---- a node without a configuration ----

def test_a_node_without_configuration_takes_it_from_this_machine_only(node_net, make_node):
    net = node_net
    node = net.node(make_node, None)
    node.start()
    port = int(node.wait_output(r"Listening http://[\d.]+:(\d+)/api/v1/config").group(1))
    for where in ("pub", "lan"):
        with pytest.raises(OSError):
            get(net, where, port, "/api/v1/config/state")
    t0 = time.monotonic()
    reply = get(net, "node", port, "/api/v1/config/state")
    print("\nthe configuration state from this machine: %.3f s" % (time.monotonic() - t0))
    assert reply.startswith(b"HTTP/1.0 200") and b'"configured":false' in reply.replace(b" ", b""), \
        reply


# ---- secrets in the log ----

def test_passwords_users_type_never_reach_the_log(make_node):
    telnet, web, ftp, pop3, rhp = (free_port() for _ in range(5))
    user, sysop, pop = "Usr7kq2x", "Sys9mzq4w", "Pop3xk8w"
    # A wrong password is often the right one mistyped.
    near = user[:-1] + "y"
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=web, FTPPORT=ftp,
                                    POP3PORT="%d %d" % (free_port(), pop3), RHPPORT=rhp),
                     files={"USERPASS.SYS": "Q1ABC %s\n" % user,
                            "PASSWORD.SYS": "Q1ABC %s\n" % sysop,
                            "POPUSERS.SYS": "q1abc %s\n" % pop})
    node.start()
    for port in (telnet, web, ftp, pop3, rhp):
        node.wait_listening(port)
    # Telnet: a mistyped login, a right one, then "@" wrong and right.
    c = TelnetClient(telnet)
    c.login("Q1ABC", near, until=rb"Bad password!")
    c.close()
    c = TelnetClient(telnet)
    c.login("Q1ABC", user)
    c.line("@ " + near)
    c.expect(rb"Invalid password")
    c.line("@ " + sysop)
    c.expect(rb"Ok\r")
    # The FTP client's USER with a password, typed by the sysop.
    c.line("ftp")
    c.line("user Q1ABC " + sysop)
    c.line("bye")
    c.close()
    # The web terminal's input and /exec carry a command line in the query.
    for path in ("/trmIn?sess=1&cmdLine=%40%20" + sysop, "/exec?cmd=%40+" + sysop):
        raw_request(web, ("GET %s HTTP/1.0\r\n\r\n" % path).encode())
    raw_request(web, ("GET /terminal HTTP/1.0\r\n%s\r\n\r\n" % basic("Q1ABC", near)).encode())
    # FTP and POP3: PASS wrong, then right.
    for port, ready, name, right in ((ftp, rb"^220 ", "Q1ABC", user), (pop3, rb"^\+OK", "q1abc", pop)):
        # (The right one may be refused too: this address has failed before.)
        for password, answer in ((near, rb"(?m)^(530|-ERR)"), (right, rb"(?m)^(\d{3}|[-+])")):
            s = tcp_connect(port)
            recv_until(s, ready)
            s.sendall(("USER %s\r\n" % name).encode())
            recv_until(s, rb"(?m)^(331|\+OK)")
            s.sendall(("PASS %s\r\n" % password).encode())
            recv_until(s, answer)
            s.close()
    # RHP: auth wrong, then right.
    r = RhpClient(rhp)
    for password in (near, user):
        r.send({"type": "auth", "id": 1, "user": "Q1ABC", "pass": password})
        r.reply("auth")
    r.sock.close()

    # Where the secrets were written: each line is there, without them.
    for line in (r"Sysop login accepted", r"Sysop login refused", r"U  @ \*\*\*\*",
                 r"entered an incorrect password for Teln session",
                 r"used an invalid password for FTP login as 'q1abc'",
                 r"U  user Q1ABC \*\*\*\*", r"GET /trmIn\?sess=1&cmdLine=%40\*\*\*\* ",
                 r"GET /exec\?cmd=%40\*\*\*\* ", r'Rcvd: .*"pass": "\*\*\*\*"'):
        node.wait_log(line, timeout=10)
    text = node.log_text()
    for secret in (user, sysop, pop, near):
        leaked = [l for l in text.splitlines() if secret.lower() in l.lower()]
        assert not leaked, leaked


def test_passwords_that_log_nobody_in_stay_out_of_the_log_too(node_net, make_node):
    """A sysop who mistypes the command page's query, a mail client that
    tries AUTH, a user whose PASS is followed by a tab: the password is
    hidden however it came."""
    net = node_net
    web, smtp, telnet = free_ports(3)
    user, sysop = "Usr5qz8k", "Sys6wm3r"
    b64 = lambda text: base64.b64encode(text.encode()).decode()
    plain = b64("\0q1abc\0" + user)
    node = net_node(net, make_node, {"USERPASS.SYS": "Q1ABC %s\n" % user,
                                     "PASSWORD.SYS": "Q1ABC %s\n" % sysop},
                    HTTPPORT=web, TELNETPORT=telnet, SMTPPORT="%d %d" % (free_port(), smtp))
    # The command page: capitals it does not read, PASSWORD typed as a command.
    for path in ("/exec?CMD=@&ARG1=" + sysop, "/exec?cmd=PASSWORD&arg1=" + sysop):
        get(net, "pub", web, path)
    # SMTP: AUTH PLAIN with its answer, AUTH LOGIN with the name and the
    # password on lines of their own, then a command the server knows.
    s = net.connect("pub", smtp, timeout=10)
    assert smtp_say(s, None).startswith("220 ")
    assert smtp_say(s, "EHLO client.example").startswith("250 ")
    for line in ("AUTH PLAIN " + plain, "AUTH LOGIN", b64("q1abc"), b64(user), "NOOP"):
        smtp_say(s, line)
    s.close()
    # NFTP: the sysop logs in with a tab between PASS and the password.
    t0 = time.monotonic()
    c = ns_client(net, "pub", telnet).login("Q1ABC", user)
    c.line("nftp Q7QRN")
    c.expect(rb"220 Q7QRN NFTP ready[^\r]*\r\n", 10)
    c.line("USER Q1ABC")
    c.expect(rb"331 [^\r]*\r\n", 10)
    c.line("PASS\t" + sysop)
    c.expect(rb"230 Logged in[^\r]*\r\n", 10)
    print("\nthe NFTP login took %.3f s" % (time.monotonic() - t0))
    c.close()
    for line in (r"GET /exec\?CMD=%40\*\*\*\*&ARG1=\*\*\*\* ",
                 r"GET /exec\?cmd=\*\*\*\*&arg1=\*\*\*\* ",
                 r"R AUTH PLAIN \*\*\*\*", r"(?m)R AUTH LOGIN$", r"R NOOP", r"U  PASS \*\*\*\*"):
        node.wait_log(line, timeout=10)
    text = node.log_text()
    assert len(re.findall(r"\] R \*\*\*\*$", text, re.M)) == 2, text
    for secret in (user, sysop, b64(user), plain):
        leaked = [l for l in text.splitlines() if secret.lower() in l.lower()]
        assert not leaked, leaked


def test_a_password_typed_with_a_command_is_in_no_file_the_node_wrote(make_node):
    """PASSWORD in any case and "@" glued to its password, typed at the
    node's prompt: every line that records the command shows it without the
    password, and no file the node wrote (its log, its saved state) holds
    one once the node has stopped."""
    telnet, web = free_ports(2)
    user = "Usr4kd9q"
    typed = (("PASSWORD Eq7execPw", r"U  PASSWORD \*\*\*\*$"),
             ("password Lw3caseQz", r"U  password \*\*\*\*$"),
             ("  PassWord\tTb2tabQx", r"U  PassWord \*\*\*\*$"),
             ("@Sy8gluedW", r"U  @ \*\*\*\*$"))
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=web, NUMCONSOLES=0),
                     files={"USERPASS.SYS": "Q1ABC %s\n" % user})
    node.start()
    c = TelnetClient(telnet).login("Q1ABC", user)
    for line, _ in typed:
        c.line(line)
    c.line("BYE")
    for _, logged in typed:
        node.wait_log("(?m)" + logged, timeout=10)
    node.stop()
    secrets = [line.split()[-1].lstrip("@").lower().encode() for line, _ in typed]
    leaked = []
    for folder, _, names in os.walk(node.dir):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read().lower()
            leaked += [(name, secret) for secret in secrets if secret in data]
    assert not leaked, leaked


# ---- the chat ----

def ns_client(net, where, port, timeout=10.0):
    """A TelnetClient on a connection from `where`."""
    c = TelnetClient.__new__(TelnetClient)
    c.sock, c.buf, c.strip_ansi = net.connect(where, port, timeout=timeout), b"", False
    return c


def chat_login(net, where, port, call, name):
    """A user of the chat port from `where`, logged in and in channel 1000."""
    c = ns_client(net, where, port)
    c.expect(rb'Please login using "/U callsign name"\r\n', 10)
    c.line("/U %s %s" % (call, name))
    c.expect(rb"You are now logged to channel 1000\r\n", 10)
    c.expect(rb"\(End of list\)\r\n", 10)
    return c


def net_node(net, make_node, files=None, **keywords):
    """A started node in the namespace: the example with the keywords given
    (telnet and web on free ports, no console)."""
    for word in ("TELNETPORT", "HTTPPORT"):
        keywords.setdefault(word, free_port())
    keywords.setdefault("NUMCONSOLES", 0)
    node = net.node(make_node, example_config(**keywords), files=files)
    node.start()
    return node


def test_a_chat_users_escape_sequences_reach_nobodys_terminal(node_net, make_node):
    net = node_net
    chat = free_port()
    net_node(net, make_node, CHATPORT=chat, LOG=0)
    honest = chat_login(net, "lan", chat, "Q1HON", "Ann")
    evil = chat_login(net, "pub", chat, "Q5EVL", "Evil")
    # A window title, a cleared screen and a bell, as a line and as a
    # private message.
    t0 = time.monotonic()
    evil.send(b"hello\x1b]0;pwned\x07 and \x1b[2Jbye\r\n")
    got = honest.expect(rb"<Q5EVL:Evil>:[^\r]*\r\n", 10)
    print("\nan honest chat user got the line in %.3f s" % (time.monotonic() - t0))
    assert got.endswith(b"<Q5EVL:Evil>: hello^[]0;pwned^G and ^[[2Jbye\r\n"), got
    evil.send(b"/MSG Q1HON psst\x1b]2;owned\x07\r\n")
    got += honest.expect(rb"psst[^\r]*\r\n", 10)
    # What the chat keeps shows the same as what it delivered.
    honest.line("/R")
    got += honest.expect(rb"\(End of list\)\r\n", 10)
    assert b"hello^[]0;pwned^G and ^[[2J" in got.split(b"Recent Messages:")[1], got
    assert b"\x1b" not in got and b"\x07" not in got, got


def test_8_bit_controls_reach_nobodys_terminal_but_accented_letters_do(node_net, make_node):
    """0x9B is a whole CSI on a terminal that reads 8-bit controls: shown
    as ESC "[" is, in the chat and in the APRS decoding monitor, while
    letters in Latin-1 and UTF-8 (whose bytes may fall in 0x80..0x9F) pass."""
    net = node_net
    chat, telnet = free_ports(2)
    master, pty = open_pty()
    cfg = example_config(CHATPORT=chat, TELNETPORT=telnet, HTTPPORT=free_port(), NUMCONSOLES=0)
    cfg = cfg.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % pty)
    net.node(make_node, cfg, files={"USERPASS.SYS": "Q8ABC userpass\n"}).start()
    honest = chat_login(net, "lan", chat, "Q1HON", "Ann")
    t0 = time.monotonic()
    evil = chat_login(net, "pub", chat, "Q5EVL", "Ev\x9bil")
    print("\nan honest chat user's login took %.3f s" % (time.monotonic() - t0))
    accented = "caf\u00e9 \u011b\u0159 \u041b".encode() + b" L1:\xe9\xe0"
    evil.send(b"hello \x9b2J " + accented + b" \xc2\x9b" + b"0m\r\n")
    # What the honest user got, the news of Q5EVL's coming included.
    seen = honest.expect(rb"<Q5EVL:[^>]*>:[^\r]*\r\n", 10)
    assert b"\x9b" not in seen.replace(b"\xc4\x9b", b"").replace(b"\xd0\x9b", b""), seen
    assert b"<Q5EVL:Ev^[[il>: hello ^[[2J " + accented + b" ^[[0m\r\n" in seen, seen
    # The same from the air, to a user of the APRS decoding monitor.
    monitor = ns_client(net, "pub", telnet).login("Q8ABC", "userpass")
    monitor.line("aprs")
    monitor.expect(rb"Use B\[ye\] to exit", 10)
    tnc = KissTnc(master)
    tnc.send(b"\0" + frame("APRS", "Q1SND", 0x03, b":Q8ABC    :hello \x9b2J " + accented + b"{8",
                           pid=0xF0))
    shown = monitor.expect(rb"\[Message to Q8ABC\] [^\r]*\r", 15)
    assert b"hello ^[[2J " + accented + b"{8" in shown, shown
    for c in (honest, evil, monitor):
        c.close()


def test_a_chat_flood_is_metered_and_what_the_chat_keeps_stays_bounded(node_net, make_node):
    net = node_net
    # A message file left far over its bound by a flood before this
    # version: a restart cuts it back to its newest records.
    now = int(time.time())
    old = "".join("1000 %x %x Q5EVL QNDEMO Evil flood line %06d %s\n"
                  % (now - 60, now - 60, i, "x" * 180) for i in range(15000))
    chat = free_port()
    node = net_node(net, make_node, {"CHAT/CHATMSGS.TXT": old}, CHATPORT=chat, LOG=0)
    honest = chat_login(net, "lan", chat, "Q1HON", "Ann")
    evil = chat_login(net, "pub", chat, "Q5EVL", "Evil")
    kept = node.read("CHAT/CHATMSGS.TXT")
    assert len(kept) <= 2 * 1024 * 1024 and kept.endswith("line 014999 %s\n" % ("x" * 180))
    assert kept.startswith("1000 "), kept[:100]
    flood = Flood(net, "pub", chat, b"/U Q5EVL Evil\r\n" + b"flood line\r\n" * 2000)
    flood.start()
    seen = b""
    try:
        start = time.monotonic()
        while flood.sent < 300000:
            assert time.monotonic() < start + 30 and flood.is_alive(), "the flood never got going"
            time.sleep(0.05)
        times = []
        for i in range(5):
            t0 = time.monotonic()
            honest.line("honest line %d" % i)
            seen += honest.expect(rb"<Q1HON:Ann>: honest line %d\r\n" % i, 20)
            times.append(time.monotonic() - t0)
        evil.send(b"\r\n".join(b"typed %d" % i for i in range(40)) + b"\r\n")
        evil.expect(rb"\*\*\* Too many lines: more than 5 a second are dropped\r\n", 10)
        time.sleep(1)
        sent = flood.sent
    finally:
        flood.stop()
    elapsed = time.monotonic() - start
    print("\nan honest chat line came back during a flood of %.1f MB in: median %.3f s, worst %.3f s"
          % (sent / 1e6, statistics.median(times), max(times)))
    honest.line("/W")
    seen += honest.expect(rb"\(End of list\)\r\n", 10)
    flooded = seen.count(b"<Q5EVL:Evil>: flood line") + seen.count(b"<Q5EVL:Evil>: typed")
    # Two sessions of the flooder, each a burst of 20 and 5 lines a second.
    assert 0 < flooded <= 2 * (20 + 5 * (int(elapsed) + 2)), (flooded, elapsed)
    assert b"Too many lines" not in seen


# ---- mail ----

def smtp_say(sock, line, timeout=10.0):
    """One SMTP command line; the reply line (one-line replies only)."""
    if line is not None:
        sock.sendall(line.encode("latin-1") + b"\r\n")
    return recv_until(sock, rb"\r\n", timeout).decode("latin-1").strip()


def smtp_mail(net, where, port, sender, rcpt, subject):
    """A whole SMTP dialogue from `where`: the replies to MAIL and to the
    end of the text (None when MAIL was refused)."""
    s = net.connect(where, port, timeout=10)
    try:
        assert smtp_say(s, None).startswith("220 ")
        assert smtp_say(s, "HELO client.example").startswith("250 ")
        mail = smtp_say(s, "MAIL FROM:<%s>" % sender)
        if not mail.startswith("250"):
            return mail, None
        assert smtp_say(s, "RCPT TO:<%s>" % rcpt) == "250 Ok"
        assert smtp_say(s, "DATA").startswith("354 ")
        end = smtp_say(s, "Subject: %s\r\n\r\nhello\r\n." % subject)
        smtp_say(s, "QUIT")
        return mail, end
    finally:
        s.close()


def test_a_stranger_cannot_send_mail_in_a_local_users_name(node_net, make_node):
    net = node_net
    smtp = free_port()
    node = net_node(net, make_node, {"USERPASS.SYS": "Q1SYS secret1\nQ2USR secret2\n"},
                    SMTPPORT="%d %d" % (free_port(), smtp), HOSTNAME="q7nod.example")
    for sender in ("q1sys@q7nod", "Q1SYS@q9xyz.example", "q2usr", "q3abc@q7nod.example",
                   "q3abc@q7qrn.example"):
        mail, _ = smtp_mail(net, "pub", smtp, sender, "q2usr", "forged")
        assert mail == "550 <%s> address unknown" % sender, (sender, mail)
    # Someone else's address still gets through, its true origin kept; the
    # node's own ground may send as its users.
    t0 = time.monotonic()
    assert smtp_mail(net, "pub", smtp, "q3abc@q9xyz.example", "q2usr", "foreign")[1] == \
        "250 Message delivered"
    print("\na stranger's honest mail took %.3f s" % (time.monotonic() - t0))
    assert smtp_mail(net, "node", smtp, "q1sys@q7nod", "q2usr", "own")[1] == "250 Message delivered"
    stored = {subject: (header, body) for header, subject, body in message_files(node).values()}
    assert sorted(stored) == ["foreign", "own"], stored
    assert stored["foreign"][0][2] == "Q3ABC" and stored["own"][0][2] == "Q1SYS", stored
    assert "from client.example ([198.51.100.2]) by" in stored["foreign"][1], stored
    assert "([127.0.0.1])" in stored["own"][1], stored


def pop3_login(net, where, port, user, password, source=None):
    """The answer to PASS on a new connection from `where` (from its address
    `source` when given), and how long it took."""
    s = net.connect(where, port, timeout=60, source=source)
    try:
        assert smtp_say(s, None).startswith("+OK")
        assert smtp_say(s, "USER %s" % user).startswith("+OK")
        t0 = time.monotonic()
        answer = smtp_say(s, "PASS %s" % password, timeout=60)
        return answer, time.monotonic() - t0
    finally:
        s.close()


def test_mail_reader_password_guesses_wait_like_telnet_logins(node_net, make_node):
    net = node_net
    pop3 = free_port()
    node = net_node(net, make_node, {"POPUSERS.SYS": "q1usr popsecret\nq2hon honest\n"},
                    POP3PORT="%d %d" % (free_port(), pop3))
    # Three guesses are answered at once, the fourth waits.
    for _ in range(4):
        assert pop3_login(net, "pub", pop3, "q1usr", "guess")[0] == "-ERR Access denied"
    node.wait_log(r"\d+ Login answer delayed 2 s")
    # Someone else at another address is not held up.
    answer, took = pop3_login(net, "lan", pop3, "q2hon", "honest")
    assert answer == "+OK Login successful", answer
    print("\nan honest mail reader's login during the guessing took %.3f s" % took)
    # The guessed account is held from any address.
    assert pop3_login(net, "node", pop3, "q1usr", "guess")[0] == "-ERR Access denied"
    node.wait_log(r"\d+ Login answer delayed 4 s")


def pop3_guesses(net, port, plan):
    """Wrong passwords from "pub", all addresses at once: plan maps each
    source address to the user names it tries, one after the other. The
    answers, in the order they came."""
    answers = []

    def guess(address, users):
        for user in users:
            answers.append(pop3_login(net, "pub", port, user, "guess", source=address)[0])

    threads = [threading.Thread(target=guess, args=item) for item in plan.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    return answers


def pop3_delays(node, address):
    """The waits (s) the node put on PASS for the sessions from address."""
    log = node.log_text()
    delayed = dict(re.findall(r"POP3: (\d+) Login answer delayed (\d+) s", log))
    sessions = re.findall(r"SESS: (\d+) %s:\d+ CU" % re.escape(address), log)
    return sessions, [delayed.get(n) for n in sessions]


def guessed_pop3_node(net, make_node, near, far=()):
    """A started node in the namespace whose POP3 port has the account
    q1usr, and the guessers' addresses on the public side: near ones in the
    neighbour's /24, far ones on 203.0.113.0/24 routed through it. The
    node's clock runs 20 times faster: the waits of 2 to 30 s the guesses
    earn pass in a twentieth of the time. The pool has room for the 24
    guessers not logged in at once, so that none of them gives way to
    another. The node and its POP3 port."""
    pop3 = free_port()
    node = net.node(make_node, example_config(TELNETPORT=free_port(), HTTPPORT=free_port(),
                                              NUMCONSOLES=0, MAXSESSIONS=100,
                                              POP3PORT="%d %d" % (free_port(), pop3)),
                    files={"POPUSERS.SYS": "q1usr popsecret\n"}, clock_rate=20)
    node.start()
    if far:
        NetnsPair.ip("-n", net.ns["node"], "route", "add", "203.0.113.0/24", "via", NodeNet.PUB)
    for addresses, prefix in ((near, "/24"), (far, "/32")):
        for address in addresses:
            NetnsPair.ip("-n", net.ns["pub"], "addr", "add", address + prefix, "dev", "vpc")
    return node, pop3


def test_guesses_at_a_mail_account_slow_the_guessers_not_its_owner(node_net, make_node):
    net = node_net
    guessers = ["198.51.100.%d" % (10 + i) for i in range(9)]
    node, pop3 = guessed_pop3_node(net, make_node, guessers)
    # The owner reads the mail from home, as on every day.
    assert pop3_login(net, "lan", pop3, "q1usr", "popsecret")[0] == "+OK Login successful"
    # Eight addresses guess three times each, all at once.
    answers = pop3_guesses(net, pop3, {a: ["q1usr"] * 3 for a in guessers[:8]})
    assert answers == ["-ERR Access denied"] * 24, answers
    # The owner comes back: answered without the account's wait.
    answer, took = pop3_login(net, "lan", pop3, "q1usr", "popsecret")
    assert answer == "+OK Login successful", answer
    print("\nthe owner's login after 24 guesses at the account took %.3f s" % took)
    # Another stranger's guess still waits the whole 30 s.
    assert pop3_login(net, "pub", pop3, "q1usr", "guess", source=guessers[8])[0] == \
        "-ERR Access denied"
    owner, waits = pop3_delays(node, NodeNet.LAN)
    assert len(owner) == 2 and waits[1] is None, (owner, waits)
    assert pop3_delays(node, guessers[8])[1] == ["30"]


def test_guesses_at_names_that_are_no_accounts_keep_an_accounts_wait(node_net, make_node):
    net = node_net
    # Guessers from a public /24 of the node's neighbour and from another
    # network routed through it.
    near = ["198.51.100.%d" % (10 + i) for i in range(10)]
    far = ["203.0.113.%d" % (10 + i) for i in range(24)]
    node, pop3 = guessed_pop3_node(net, make_node, near, far)
    # 24 guesses at the account: a stranger's next guess waits the longest.
    answers = pop3_guesses(net, pop3, {a: ["q1usr"] * 3 for a in near[:8]})
    assert answers == ["-ERR Access denied"] * 24, answers
    assert pop3_login(net, "pub", pop3, "q1usr", "guess", source=near[8])[0] == "-ERR Access denied"
    assert pop3_delays(node, near[8])[1] == ["30"]
    # 70 guesses at names nobody has, three or fewer from each address, so
    # that no address is held up by its own failures.
    names = ["q5x%03d" % i for i in range(70)]
    plan = {a: names[i::len(far)] for i, a in enumerate(far)}
    answers = pop3_guesses(net, pop3, plan)
    assert answers == ["-ERR Access denied"] * 70, answers
    # The account has kept its count: the next stranger still waits.
    answer, took = pop3_login(net, "pub", pop3, "q1usr", "guess", source=near[9])
    assert answer == "-ERR Access denied", answer
    print("\na guess at the account after 70 guesses at other names took %.3f s "
          "(the node's clock runs 20 times fast)" % took)
    assert pop3_delays(node, near[9])[1] == ["30"]


# ---- file uploads ----

def in_namespace(net, where, fn):
    """Runs fn() in a thread that joined namespace `where` (so every socket
    it makes is there); the thread and a dict that gets "value" or "error"."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    result = {}

    def run():
        fd = os.open("/var/run/netns/" + net.ns[where], os.O_RDONLY)
        try:
            if libc.setns(fd, NodeNet.CLONE_NEWNET) != 0:
                result["error"] = OSError(ctypes.get_errno(), "setns")
                return
        finally:
            os.close(fd)
        try:
            result["value"] = fn()
        except BaseException as e:  # handed to the test
            result["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, result


class Zeros:
    """A file of `size` zero bytes for ftplib to read."""

    def __init__(self, size):
        self.left = size

    def read(self, n):
        n = min(n, self.left)
        self.left -= n
        return b"\0" * n


def ftp_upload(host, port, user, password, name, size, cwd=None):
    """The server's last reply to an upload of `size` bytes."""
    import ftplib
    f = ftplib.FTP()
    f.connect(host, port, timeout=60)
    try:
        f.login(user, password)
        if cwd:
            f.cwd(cwd)
        try:
            return f.storbinary("STOR " + name, Zeros(size), blocksize=65536)
        except ftplib.Error as e:
            return str(e)
        except OSError:
            # The server ended the data connection: its reason follows.
            try:
                return f.getresp()
            except ftplib.Error as e:
                return str(e)
    finally:
        f.close()


def test_uploads_keep_to_the_quota_and_the_disk_reserve(node_net, make_node, tmp_path):
    net = node_net
    ftp, telnet = free_port(), free_port()
    node = net.node(make_node, example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=free_port(),
                                              NUMCONSOLES=0, LOG=0, FTPQUOTA=1024,
                                              DISKRESERVE=4),
                    files={"USERPASS.SYS": "Q8ABC userpass\nQ1HON honest1\n",
                           "PASSWORD.SYS": "Q8SYS sysop12\n"})
    # The transfer area is a small disk of its own.
    area = node.path("FTP")
    os.makedirs(area)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", area], check=True)
    try:
        node.start()
        host = net.NODE_PUB

        def upload(*args, **kw):
            t, result = in_namespace(net, "pub", lambda: ftp_upload(host, ftp, *args, **kw))
            t.join(120)
            assert "error" not in result, result
            return result["value"]

        # A user: a file within the quota, then one that would pass it.
        assert upload("Q8ABC", "userpass", "small.dat", 600 * 1024).startswith("226")
        assert upload("Q8ABC", "userpass", "big.dat", 3 * 1024 * 1024) == \
            "552 Exceeded storage allocation"
        assert sorted(os.listdir(os.path.join(area, "Q8ABC"))) == ["small.dat"]
        # The sysop has no quota, but the disk keeps its reserve: 9 MB would
        # fit, yet leave less than 4 MB free.
        assert upload("Q8SYS", "sysop12", "fill.dat", 9 * 1024 * 1024, cwd=area) == \
            "552 Insufficient disk space"
        assert os.listdir(area) == ["Q8ABC"], os.listdir(area)
        # A long upload elsewhere holds nobody up: an honest user logs in.
        t, result = in_namespace(net, "pub", lambda: ftp_upload(
            host, ftp, "Q8SYS", "sysop12", "long.dat", 300 * 1024 * 1024))
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(node.path("long.dat")) and not any(
                    ".qntmp" in n for n in os.listdir(node.dir)):
                assert time.monotonic() < deadline and t.is_alive(), result
                time.sleep(0.05)
            times = [honest_telnet_user(net, "lan", telnet, "Q1HON", "honest1") for _ in range(3)]
            busy = t.is_alive()
        finally:
            t.join(120)
        print("\nan honest login during a 300 MB upload%s: median %.3f s, worst %.3f s"
              % ("" if busy else " (over before the logins were)", statistics.median(times),
                 max(times)))
        assert result.get("value", "").startswith("226"), result
    finally:
        node.kill()
        subprocess.run(["umount", "-l", area])
        for name in ("long.dat",):
            if os.path.exists(node.path(name)):
                os.remove(node.path(name))
