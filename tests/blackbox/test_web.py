"""The web server with curl, raw sockets and WebSocket clients: the wire
format of replies, what may not be read (files outside the root, protected
pages from a public address), bans, the REST resources, WebSocket frames
(python3-websockets, npm ws and frames written byte by byte), the STATS
command and its file, and the forward proxy with lighttpd behind it."""

import asyncio
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

import pytest

from axlink import answer_to_connect, udp_socket
from qnnode import NetnsPair, example_config, free_port, free_ports
from telnet_client import TelnetClient
from web_client import RawWebSocket, body_of, client_frame, raw_request, status_line

CURL = shutil.which("curl")
NODE_JS = shutil.which("node")
LIGHTTPD = shutil.which("lighttpd") or ("/usr/sbin/lighttpd" if os.path.exists("/usr/sbin/lighttpd") else None)
HERE = os.path.dirname(os.path.abspath(__file__))
SYSOP_PW = "Wq4kTz8mRp"
FILES = {
    "PASSWORD.SYS": "Q1ABC %s\n" % SYSOP_PW,
    "USERPASS.SYS": "Q8USR userpw\n",
    "HTTP/hello.txt": "hello from the root\n",
}


def web_node(make_node, files=None, axudp=None, **keywords):
    """A started node with host HTTP and telnet ports; .http and .telnet."""
    http, telnet = free_ports(2)
    kw = {"HTTPPORT": "%d %d" % (free_port(), http), "TELNETPORT": "%d %d" % (free_port(), telnet),
          "NODECALL": "Q7QRN"}
    kw.update(keywords)
    config = example_config(**kw)
    if axudp:
        node_port, peer_port = axudp
        config += ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
                   "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                   "\tUDPREMOTE %d\nENDPORT\n" % (node_port, peer_port))
    all_files = dict(FILES)
    all_files.update(files or {})
    node = make_node(config, files=all_files).start()
    node.http, node.telnet = http, telnet
    node.wait_listening(http)
    return node


def get(node, path, extra=b""):
    return raw_request(node.http, b"GET " + path + b" HTTP/1.0\r\n" + extra + b"\r\n")


# ---- the wire ----

WIRE = [
    # (request, check of the reply)
    (b"GET /api/v1/state\r\n", lambda r: b"HTTP/" not in r and b'"configured": true' in r),
    (b"GET /api/v1/state HTTP/1.1\r\nHost: x\r\n\r\n",
     lambda r: r.startswith(b"HTTP/1.0 200 OK\r\n") and b"Content-Length: " in r),
    (b"GET /stats HTTP/1.0\r\n\r\n", lambda r: r.startswith(b"HTTP/1.0 200 OK") and b"Content-Length" not in r),
    (b"HEAD / HTTP/1.0\r\n\r\n", lambda r: r.startswith(b"HTTP/1.0 501 Not Implemented")),
    (b"GET /Admin?x=1 HTTP/1.0\r\n\r\n", lambda r: b"Admin Pages - Much to be done!" in r),
    (b"POST /api/v1/stats HTTP/1.0\r\ncontent-length: 5\r\nContent-Type: application/json\r\n\r\n{}",
     lambda r: r.startswith(b"HTTP/1.0 400 Bad Request")),
    (b"GET /stats HTTP/1.0\r\nX-Long: " + b"a" * 592 + b"\r\n\r\n", lambda r: r == b""),
    (b"GET /nosuch.htm HTTP/1.0\r\n\r\n", lambda r: b"HTTP error 404 - Not Found" in r),
    (b"DELETE /api/v1/nosuch HTTP/1.0\r\n\r\n",
     lambda r: r.startswith(b"HTTP/1.0 404 Not Found") and r.endswith(b"Content-Length: 0\r\n\r\n")),
    (b"GET / HTTP/1.0\r\n\r\n", lambda r: b"Information Summary" in r and r.startswith(b"HTTP/1.0 200")),
    (b"GET /robots.txt HTTP/1.0\r\n\r\n", lambda r: r.endswith(b"User-agent: *\nDisallow: /node/\n")),
    (b"GET /hello.txt HTTP/1.1\r\n\r\n",
     lambda r: b"Content-Type: text/plain" in r and r.endswith(b"hello from the root\n")),
]


def test_wire_table(make_node):
    node = web_node(make_node)
    for request, check in WIRE:
        reply = raw_request(node.http, request)
        assert check(reply), (request[:60], reply[:400])
    if CURL:
        r = subprocess.run([CURL, "-s", "-i", "http://127.0.0.1:%d/stats" % node.http],
                           capture_output=True, timeout=20)
        assert r.stdout.startswith(b"HTTP/1.0 200 OK"), r.stdout[:200]


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def test_nothing_outside_the_root_and_no_memory_for_a_huge_length(make_node):
    node = web_node(make_node)
    secret = b"NODECALL"
    for path in [b"/%2e%2e/QUARNEL.CFG", b"/%2E%2E%2fQUARNEL.CFG", b"/..%5cQUARNEL.CFG",
                 b"/x%00.htm", b"/manual?section=1&topic=%2e%2e/x", b"/../QUARNEL.CFG"]:
        reply = get(node, path)
        assert secret not in reply and b"200" not in status_line(reply), (path, reply[:200])
    node.wait_log(r"Attempted Directory hack")
    before = rss_kb(node.proc.pid)
    for _ in range(20):
        reply = raw_request(node.http, b"POST /api/v1/stats HTTP/1.0\r\nContent-Type: application/json\r\n"
                                       b"Content-Length: 2000000000\r\n\r\n")
        assert status_line(reply) == b"HTTP/1.0 413 Payload Too Large"
    assert rss_kb(node.proc.pid) - before < 10000


def test_ban_file_anycase_and_plain(make_node):
    node = web_node(make_node, files={"HTTPBAN.SYS": "ANYCASE  wp-login\nsecret.php\n"})
    assert status_line(get(node, b"/SECRET.PHP")) == b"HTTP/1.0 404 Not Found"
    assert get(node, b"/WP-LOGIN.php") == b""
    node.wait_log(r"HB 127\.0\.0\.1")


# ---- REST ----

def test_rest_resources(make_node):
    node = web_node(make_node)
    r = raw_request(node.http, b"OPTIONS /api/v1/stats HTTP/1.0\r\n\r\n")
    assert b"Allow: OPTIONS, GET, POST\r\n" in r and b"Access-Control" not in r
    r = raw_request(node.http, b"OPTIONS /api/v1/stats HTTP/1.0\r\nOrigin: http://q.example\r\n"
                               b"Access-Control-Request-Headers: content-type\r\n\r\n")
    assert b"Access-Control-Allow-Origin: *\r\n" in r
    assert b"Access-Control-Allow-Methods: POST, OPTIONS, GET\r\n" in r
    assert b"Access-Control-Allow-Headers: content-type\r\n" in r
    json_post = b"POST /api/v1/stats HTTP/1.0\r\nContent-Type: application/json"
    assert status_line(raw_request(node.http, json_post + b"; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}")) \
        == b"HTTP/1.0 415 Unsupported Media Type"
    assert status_line(raw_request(node.http, json_post + b"\r\n\r\n")) == b"HTTP/1.0 400 Bad Request"
    summary = json.loads(body_of(get(node, b"/api/v1/stats")))
    assert list(summary) == ["summary", "links"]
    assert [l["rel"] for l in summary["links"]][:3] == ["summary", "IDS", "HTTP"]
    assert len(summary["links"]) == 16
    everything = json.loads(body_of(get(node, b"/api/v1/stats/all")))
    assert list(everything) == ["summary", "http", "mqtt", "tcp", "ip", "netromL4", "nodes", "netromL3",
                                "axip", "axtcp", "axudp", "ax25", "intrusionDetectionSystem", "ports", "links"]
    assert everything["http"]["requests"] >= 6
    assert status_line(get(node, b"/api/v1/stats/IP")) == b"HTTP/1.0 404 Not Found"


def test_unconfigured_node_serves_only_state(make_node):
    node = make_node(None).start()
    port = int(node.wait_output(r"Listening http://127\.0\.0\.1:(\d+)/api/v1/config").group(1))
    node.http = port
    assert status_line(get(node, b"/api/v1/stats")) == b"HTTP/1.0 404 Not Found"
    state = json.loads(body_of(get(node, b"/api/v1/state")))
    assert state["configured"] is False and "not found" in state["errmsg"]


# ---- a public client ----

@pytest.fixture
def public_web(make_node):
    """The node in namespace a; curl from namespace b comes from a public address."""
    if not NetnsPair.IP or os.geteuid() != 0 or not CURL:
        pytest.skip("network namespaces need root, the ip command and curl")
    try:
        net = NetnsPair("qnwb")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    node = None
    try:
        http, telnet = free_ports(2)
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        config = example_config(HTTPPORT="%d %d" % (free_port(), http),
                                TELNETPORT="%d %d" % (free_port(), telnet), NODECALL="Q7QRN")
        node = make_node(config, files=FILES, binary=cmd[0], args=cmd[1:]).start()
        node.http, node.net = http, net

        def curl(*args):
            r = subprocess.run(net.exec_args(net.b, CURL, "-s", "-i", "--max-time", "10", *args),
                               capture_output=True, timeout=30)
            return r.stdout

        node.curl = curl
        deadline = time.monotonic() + 10
        while not curl("http://%s:%d/info" % (net.ADDR_A, http)) and time.monotonic() < deadline:
            time.sleep(0.1)
        yield node
    finally:
        if node is not None:
            node.kill()
        net.close()


def test_public_client_needs_credentials(public_web):
    url = "http://%s:%d" % (public_web.net.ADDR_A, public_web.http)
    r = public_web.curl(url + "/terminal")
    head = r.split(b"\r\n\r\n")[0].split(b"\r\n")
    assert head[0] == b"HTTP/1.0 401 OK"
    assert head[1] == b"Server: QnWin/504p" and head[2].startswith(b"Date: ")
    assert head[3:] == [b"Cache-Control: private", b"Content-Type: Unauthorized",
                        b'WWW-Authenticate: Basic realm="Quarnel"']
    assert public_web.curl("-u", "Q1ABC:" + SYSOP_PW, url + "/terminal").startswith(b"HTTP/1.0 200 OK")
    assert public_web.curl("-u", "Q1ABC:wrong", url + "/terminal").startswith(b"HTTP/1.0 401")
    r = public_web.curl(url + "/stats?mode=299")
    assert b"Statistics Summary" in r and b"stats?mode=299" not in r
    assert public_web.curl(url + "/log-stream").startswith(b"HTTP/1.0 401")
    assert public_web.curl(url + "/api/v1/config").startswith(b"HTTP/1.0 401")


# ---- WebSocket ----

def link_up(axudp):
    """An AX.25 connect request over AXUDP: the node's link comes up."""
    node_port, peer_port = axudp
    peer = udp_socket(peer_port)
    try:
        answer_to_connect(peer, node_port, "Q7QRN", "Q3XYZ-4")
    finally:
        peer.close()


def test_websocket_python_client(make_node):
    websockets = pytest.importorskip("websockets")
    axudp = free_ports(2, socket.SOCK_DGRAM)
    node = web_node(make_node, axudp=axudp)

    async def talk():
        async with websockets.connect("ws://127.0.0.1:%d/ws/dashboard" % node.http) as ws:
            pong = await ws.ping(b"hi")
            await asyncio.wait_for(pong, 5)
            link_up(axudp)
            event = json.loads(await asyncio.wait_for(ws.recv(), 5))
            assert event["@type"] == "LinkUpEvent" and event["remote"] == "Q3XYZ-4"
            await ws.close(1000)
            return ws.close_code

    assert asyncio.run(talk()) == 1000
    links = body_of(get(node, b"/links"))
    assert b"AX25 Layer 2 Links" in links and b"Q3XYZ-4" in links
    lapb = json.loads(body_of(get(node, b"/api/v1/stats/ax25")))["ax25"]["connections"]
    assert lapb["current"] == 1 and lapb["accepted"] == 1


@pytest.mark.skipif(not NODE_JS or not os.path.isdir(os.path.join(HERE, "node_modules", "ws")),
                    reason="node and npm ws (tests/blackbox/node_modules) are needed")
def test_websocket_npm_ws_client(make_node):
    axudp = free_ports(2, socket.SOCK_DGRAM)
    node = web_node(make_node, axudp=axudp)
    script = r"""
const WebSocket = require('ws');
const ws = new WebSocket('ws://127.0.0.1:' + process.argv[process.argv.length - 1] + '/ws/dashboard');
const out = {};
ws.on('open', () => { ws.ping(Buffer.from([7, 9])); });
ws.on('pong', (data) => { out.pong = Array.from(data); console.log('READY'); });
ws.on('message', (data) => { out.event = JSON.parse(data.toString()); ws.close(1000); });
ws.on('close', (code) => { out.close = code; console.log(JSON.stringify(out)); process.exit(0); });
setTimeout(() => { console.log(JSON.stringify(out)); process.exit(1); }, 10000);
"""
    p = subprocess.Popen([NODE_JS, "-e", script, str(node.http)], cwd=HERE, stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "READY"
        link_up(axudp)
        result = json.loads(p.stdout.readline())
    finally:
        p.kill()
        p.wait()
    assert result == {"pong": [7, 9], "event": result.get("event"), "close": 1000}
    assert result["event"]["@type"] == "LinkUpEvent"


def test_websocket_frames_written_by_hand(make_node):
    node = web_node(make_node)
    ws = RawWebSocket(node.http)
    # A text frame of 126 bytes in the 16-bit form, then one of 8186 bytes
    # (a frame of 8194 bytes), then 9000 bytes in one write: none is
    # answered, the connection stays and a ping still gets its pong.
    for n in (126, 8186, 9000):
        ws.send(client_frame(0x81, b'"' + b"x" * (n - 2) + b'"'))
    ws.send(client_frame(0x89, b"ok"))
    assert ws.frame() == (0x8A, b"ok")
    # Two pings in one write are two messages.
    ws.send(client_frame(0x89, b"a") + client_frame(0x89, b"b"))
    assert ws.frame() == (0x8A, b"a") and ws.frame() == (0x8A, b"b")
    # CLOSE is echoed once; a second CLOSE gets nothing.
    ws.send(client_frame(0x88, b"\x03\xe8") + client_frame(0x88, b"\x03\xe8"))
    assert ws.frame() == (0x88, b"\x03\xe8")
    assert ws.closed() and ws.buf == b""
    ws.close()

    for bad, answer in [(client_frame(0x81, b"{}", mask=False), b""),
                        (client_frame(0x81, b"{}", length_form=64), b""),
                        (client_frame(0x89, b"p" * 130), b"\x88\x02\x03\xea")]:
        ws = RawWebSocket(node.http)
        ws.send(bad)
        assert ws.closed(), bad[:4]
        assert ws.buf == answer
        ws.close()


# ---- STATS ----

def test_stats_command_and_file(make_node):
    node = web_node(make_node, files={"PASSWORD.SYS": "Q7QRN %s\n" % SYSOP_PW, "USERPASS.SYS": "Q7QRN demo\n"})
    c = TelnetClient(node.telnet)
    c.login("Q7QRN", "demo")

    def command(text):
        return c.command(text, b"\r\nQ7QRN:QNDEMO} ").encode("latin-1")

    s = command("S")
    assert b"Time active (mins):" in s and b"Use STATS * to display full stats" in s
    everything = command("S *")
    assert b"L2 Frames heard" in everything and b"MaxElapsed=" in everything
    assert b"IP NoRoute" not in everything
    for word in ("S IP", "s ip"):
        assert b"IP NoRoute NoGatewy RouteLoop:" in command(word)
    assert b"Syntax: S[tats] [L1" in command("S i")
    assert b"Invalid port" in command("S PORT 99 RESET")
    assert b"Permission denied" in command("S PORT 1 RESET")
    c.close()
    # REBOOT saves the counters before the program (qnwin in the working
    # directory) starts itself again.
    os.symlink(os.environ["QNWIN"], node.path("qnwin"))
    c = TelnetClient(node.telnet)
    c.login("Q7QRN", "demo")
    c.line("@ " + SYSOP_PW)
    c.expect(rb"Ok\r\n")
    c.line("reboot")
    deadline = time.monotonic() + 10
    while not os.path.exists(node.path("quarnel.dat")) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert os.path.getsize(node.path("quarnel.dat")) == 1836


# ---- pages ----

def test_pages_answers(make_node):
    node = web_node(make_node)
    assert body_of(get(node, b"/portstats?port=999")) == b"Invalid Argument"
    golden = open(os.path.join(HERE, "golden", "ports.html"), "rb").read()
    assert normalise(body_of(get(node, b"/ports"))) == golden
    node.write("QUARNEL.CSS", "td { color: #123456 }   \n")
    page = body_of(get(node, b"/ports"))
    assert normalise(page) == golden.replace(b"fieldset {background: #ffffee}\r\n",
                                              b"fieldset {background: #ffffee}\r\ntd { color: #123456 }\r\n")


MAN_TOPICS = ["zulu", "alpha", "mike", "bravo", "yankee", "charlie", "xray", "delta"]


def test_status_pages_read_what_the_node_keeps(make_node):
    files = {"USERPASS.SYS": "Q7QRN demo\n"}
    files.update({"MAN/%s.2.MAN" % t: "%s\n" % t.upper() for t in MAN_TOPICS})
    node = web_node(make_node, files=files)
    # A telnet session that has ended is among the recent sessions.
    c = TelnetClient(node.telnet)
    c.login("Q7QRN", "demo")
    c.line("bye")
    c.expect(rb"Goodbye")
    c.close()
    deadline = time.monotonic() + 10
    page = b""
    while b"Usercall" not in page and time.monotonic() < deadline:
        page = body_of(get(node, b"/users"))
        time.sleep(0.1)
    flat = re.sub(rb">\s+<", b"><", page)
    assert b"<th>Type</th><th>Usercall</th><th>Logoff time</th><th>Mins</th>" in flat, page
    assert re.search(rb"<td>Teln</td><td>q7qrn</td><td>\d\d/\d\d \d\d:\d\d</td><td>0</td><td>\d+</td>"
                     rb"<td>[1-9]\d*</td>", flat), page
    assert b"No Recent Sessions" not in page
    # The low-bandwidth summary: the time with its light, and the sun.
    summary = body_of(get(node, b"/?info"))
    assert re.search(rb"Local Time:<td>[^<]+  \[ (dark|dawn|dusk|daylight) \]", summary), summary
    assert re.search(rb"Sunrise / Sunset / Daylight<td>\d\d:\d\d / \d\d:\d\d / \(\d+ hours \d+ min\)",
                     summary), summary
    # The manual's topics in name order, whatever order the directory keeps.
    page = body_of(get(node, b"/manual?section=2"))
    listed = re.findall(rb"topic=([a-z]+)\">", page)
    assert listed == sorted(t.encode() for t in MAN_TOPICS), listed
    # The section list offers only the sections that have pages.
    sections = re.findall(rb"/manual\?section=(\d)\">", body_of(get(node, b"/manual")))
    assert sections == [b"2"], sections


def normalise(page):
    """The page with its clock taken out."""
    return re.sub(rb"<small id=\"ptime\"> [^<]* </small>", b"<small id=\"ptime\"> TIME </small>", page)


# ---- proxy ----

def lighttpd(tmp_path, port, bind="127.0.0.1", run_in=()):
    """lighttpd serving file.txt on bind:port, run by the command prefix
    run_in (a namespace's exec arguments); ready once it writes its pid."""
    root = tmp_path / "www"
    root.mkdir()
    (root / "file.txt").write_text("served by lighttpd\n")
    conf = tmp_path / "lighttpd.conf"
    pid = tmp_path / "lighttpd.pid"
    conf.write_text('server.document-root = "%s"\nserver.port = %d\nserver.bind = "%s"\n'
                    'server.pid-file = "%s"\n'
                    'server.modules = ("mod_accesslog")\naccesslog.filename = "%s"\n'
                    'accesslog.format = "%%r auth=[%%{Authorization}i] cookie=[%%{Cookie}i]"\n'
                    % (root, port, bind, pid, tmp_path / "access.log"))
    p = subprocess.Popen(list(run_in) + [LIGHTTPD, "-D", "-f", str(conf)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if pid.exists() and pid.read_text().strip():
            return p
        time.sleep(0.05)
    p.kill()
    raise AssertionError("lighttpd did not start")


@pytest.mark.skipif(not CURL, reason="curl is needed")
def test_proxy(make_node, tmp_path):
    node = web_node(make_node)
    proxy = "http://127.0.0.1:%d" % node.http
    target = "http://127.0.0.1:%d/file.txt" % free_port()
    r = subprocess.run([CURL, "-s", "-i", "-x", proxy, target], capture_output=True, timeout=20)
    assert r.stdout.startswith(b"HTTP/1.0 403 Forbidden"), r.stdout[:200]
    # CONNECT to the node itself: a telnet login, no network involved.
    s = socket.create_connection(("127.0.0.1", node.http), 5)
    s.sendall(b"CONNECT local:23 HTTP/1.0\r\n\r\n")
    got = b""
    deadline = time.monotonic() + 5
    while b"Callsign" not in got and time.monotonic() < deadline:
        got += s.recv(4096)
    s.close()
    assert got.startswith(b"HTTP/1.0 200 Connection established\r\n\r\n") and b"Callsign" in got
    # A service on the node's own machine, which the rules permit: the
    # proxy still refuses to lead a client to the node's own ground.
    if not LIGHTTPD:
        pytest.skip("lighttpd is needed for the relayed request")
    port = free_port()
    node.write("HTTP.ACL", "permit 127.0.0.0/8 127.0.0.1 %d\n" % port)
    server = lighttpd(tmp_path, port)
    try:
        r = subprocess.run([CURL, "-s", "-i", "-x", proxy, "http://127.0.0.1:%d/file.txt" % port],
                           capture_output=True, timeout=20)
        assert r.stdout.startswith(b"HTTP/1.0 403 Forbidden"), r.stdout[:200]
    finally:
        server.kill()
        server.wait()


@pytest.mark.skipif(not CURL or not LIGHTTPD, reason="curl and lighttpd are needed")
def test_proxy_relays_to_another_host_without_credentials(make_node, netns_pair, tmp_path):
    # The node in namespace a, a web server at 192.0.2.2 in b.
    net = netns_pair
    port = free_port()
    in_a = net.exec_args(net.a, os.environ["QNWIN"])
    http = free_port()
    node = make_node(example_config(HTTPPORT=http, TELNETPORT=free_port(), NODECALL="Q7QRN"),
                     files=dict(FILES, **{"HTTP.ACL": "permit 127.0.0.0/8 %s %d\n" % (net.ADDR_B, port)}),
                     binary=in_a[0], args=in_a[1:]).start()
    server = lighttpd(tmp_path, port, bind=net.ADDR_B, run_in=net.exec_args(net.b))
    try:
        r = subprocess.run(net.exec_args(net.a, CURL, "-s", "-i", "-x", "http://127.0.0.1:%d" % http,
                                         "-u", "Q1ABC:" + SYSOP_PW, "-b", "k=v",
                                         "http://%s:%d/file.txt" % (net.ADDR_B, port)),
                           capture_output=True, timeout=20)
        assert r.stdout.endswith(b"served by lighttpd\n"), r.stdout[:300]
        # lighttpd writes its access log every few seconds; stopping it
        # writes what it holds, so the log is whole however busy the host.
        server.terminate()
        server.wait(10)
        log = (tmp_path / "access.log").read_text() if (tmp_path / "access.log").exists() else ""
        assert "GET /file.txt HTTP/1.0 auth=[-] cookie=[-]" in log, log
    finally:
        server.kill()
        server.wait()
    node.stop()


# Run in a namespace: an HTTP/1.0 request through the proxy, the client's
# sending side closed right after it (as nc -N does); the whole reply to
# standard output.
HALF_CLOSED_GET = r"""
import socket, sys
sys.path.insert(0, sys.argv[3])
from qnnode import recv_to_end
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(b"GET " + sys.argv[2].encode() + b" HTTP/1.0\r\n\r\n")
s.shutdown(socket.SHUT_WR)
sys.stdout.buffer.write(recv_to_end(s))
"""


@pytest.mark.skipif(not LIGHTTPD, reason="lighttpd is needed")
def test_proxy_answers_a_client_that_closed_its_sending_side(make_node, netns_pair, tmp_path):
    # The request is relayed while the connection to the server is made
    # and the answer awaited: a client that said all it had to say still
    # reads the whole answer.
    net = netns_pair
    port, http = free_ports(2)
    in_a = net.exec_args(net.a, os.environ["QNWIN"])
    node = make_node(example_config(HTTPPORT=http, TELNETPORT=free_port(), NODECALL="Q7QRN"),
                     files=dict(FILES, **{"HTTP.ACL": "permit 127.0.0.0/8 %s %d\n" % (net.ADDR_B, port)}),
                     binary=in_a[0], args=in_a[1:]).start()
    server = lighttpd(tmp_path, port, bind=net.ADDR_B, run_in=net.exec_args(net.b))
    blob = bytes((i * 31 + i // 251) & 0xFF for i in range(3 << 20))
    (tmp_path / "www" / "big.bin").write_bytes(blob)
    try:
        r = subprocess.run(net.exec_args(net.a, sys.executable, "-c", HALF_CLOSED_GET, str(http),
                                         "http://%s:%d/big.bin" % (net.ADDR_B, port),
                                         os.path.dirname(os.path.abspath(__file__))),
                           capture_output=True, timeout=60)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.0 200") or head.startswith(b"HTTP/1.1 200"), r.stdout[:300]
        assert len(body) == len(blob) and body == blob
    finally:
        server.kill()
        server.wait()
    node.stop()


# Run in the node's namespace: a name server at argv[1] that answers the A
# question for slow.example.net with argv[2], a second late, so the proxy
# is still looking the name up when the client's close arrives.
SLOW_DNS = r"""
import socket, sys, time
sys.path.insert(0, sys.argv[3])
from dnspeers import question_of, reply
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
print("ready", flush=True)
while True:
    msg, peer = s.recvfrom(2048)
    _, name, qtype = question_of(msg)
    time.sleep(1.0)
    found = name == "slow.example.net." and qtype == 1
    s.sendto(reply(msg, addrs=[sys.argv[2]] if found else [], rcode=0 if found else 3), peer)
"""


@pytest.mark.skipif(not LIGHTTPD, reason="lighttpd is needed")
def test_proxy_answers_a_half_closed_client_while_it_looks_the_name_up(make_node, netns_pair,
                                                                         tmp_path):
    # The request names its server by a name that takes a second to look
    # up, and the client closes its sending side right after it: the
    # lookup is work under way, and the client reads the answer.
    net = netns_pair
    port, http = free_ports(2)
    here = os.path.dirname(os.path.abspath(__file__))
    dns = subprocess.Popen(net.exec_args(net.a, sys.executable, "-c", SLOW_DNS, "127.0.0.53",
                                         net.ADDR_B, here), stdout=subprocess.PIPE)
    assert dns.stdout.readline() == b"ready\n"
    in_a = net.exec_args(net.a, os.environ["QNWIN"])
    node = make_node(example_config(HTTPPORT=http, TELNETPORT=free_port(), NODECALL="Q7QRN",
                                    DNS="127.0.0.53"),
                     files=dict(FILES, **{"HTTP.ACL": "permit 127.0.0.0/8 %s %d\n" % (net.ADDR_B, port)}),
                     binary=in_a[0], args=in_a[1:]).start()
    server = lighttpd(tmp_path, port, bind=net.ADDR_B, run_in=net.exec_args(net.b))
    try:
        r = subprocess.run(net.exec_args(net.a, sys.executable, "-c", HALF_CLOSED_GET, str(http),
                                         "http://slow.example.net:%d/file.txt" % port, here),
                           capture_output=True, timeout=60)
        assert r.stdout.endswith(b"\r\n\r\nserved by lighttpd\n"), r.stdout[:300]
    finally:
        server.kill()
        server.wait()
        dns.kill()
        dns.wait()
    node.stop()
