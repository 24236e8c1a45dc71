"""The dynamic-DNS client against Python web servers on loopback addresses
of their own (port 80 there belongs to nobody else): the address check,
the update request with its authorisation, the "911" back-off and a
server that never answers. The node's clock runs fast; log/dyndns.log
stamps every step with the node's time."""

import base64
import http.server
import os
import re
import socket
import struct
import threading
import time
from datetime import datetime

import pytest

from dnspeers import loopback_address
from qnnode import free_port

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root (port 80 on loopback addresses)")


class Web:
    """An HTTP/1.0 server at addr:80 answering every request with body();
    keeps (request line, headers) of each."""

    def __init__(self, addr, body):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.requestline, dict(self.headers)))
                data = body().encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((addr, 80), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def config(update, check, wildcard="on", mode="yes"):
    return "; update server\n%s\n%s\nq1abc\nsecret\ndyndns\n%s\n%s\nq1abc.example.net\n" % (update, check, mode, wildcard)


def start(make_node, cfg_text, rate):
    node = make_node("HTTPPORT %d\nNODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\n"
           "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\nPORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n" % free_port(), files={"DYNDNS.CFG": cfg_text},
                     clock_rate=rate)
    return node.start()


def log_lines(node):
    """(node time, text) of each line of log/dyndns.log."""
    try:
        text = node.read("log/dyndns.log")
    except FileNotFoundError:
        return []
    out = []
    for line in text.splitlines():
        m = re.match(r"^(\d{6} \d{6}) (.*)$", line)
        if m:
            out.append((datetime.strptime(m.group(1), "%y%m%d %H%M%S"), m.group(2)))
    return out


def wait_log(node, predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = log_lines(node)
        if predicate([t for _, t in lines]):
            return lines
        time.sleep(0.2)
    raise AssertionError("log/dyndns.log: %r" % log_lines(node))


@pytest.fixture
def webs():
    made = []
    yield made
    for w in made:
        w.close()


def test_check_then_update_with_authorisation(make_node, webs):
    check = Web(loopback_address(), lambda: "<html><body>Current IP Address: 44.1.2.3</body></html>\n")
    update = Web(loopback_address(), lambda: "good 44.1.2.3\n")
    webs += [check, update]
    node = start(make_node, config(update.server.server_address[0], check.server.server_address[0]), 60)
    wait_log(node, lambda t: "Update sucessful" in t)
    upd = update.server.server_address[0]
    assert check.requests[0][0] == "GET / HTTP/1.0"
    assert len(update.requests) == 1, update.requests
    line, headers = update.requests[0]
    # Check mode: the service takes the address the request comes from.
    assert line == "GET /nic/update?hostname=q1abc.example.net&system=dyndns&wildcard=ON HTTP/1.0"
    assert headers["Host"] == upd
    assert headers["Authorization"] == "Basic " + base64.b64encode(b"q1abc:secret").decode()
    assert headers["User-Agent"] == "Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)"
    saved_at, saved_addr = struct.unpack("<II", open(node.path("dyndns.bin"), "rb").read())
    assert saved_addr == 0x2C010203
    texts = [t for _, t in log_lines(node)]
    assert "{Got IP address: 44.1.2.3}" in texts and "Update sent" in texts, texts
    # The next check finds the same address: nothing more is sent.
    wait_log(node, lambda t: t.count("Starting IP check") >= 2 and t[-1] == "Update process terminated",
             timeout=60)
    assert len(update.requests) == 1, update.requests


def test_911_holds_off_for_half_an_hour(make_node, webs):
    check = Web(loopback_address(), lambda: "IP Address: 44.1.2.4\n")
    update = Web(loopback_address(), lambda: "911\n")
    webs += [check, update]
    node = start(make_node, config(update.server.server_address[0], check.server.server_address[0]), 120)
    lines = wait_log(node, lambda t: t.count("Starting IP check") >= 2, timeout=90)
    stamps = [s for s, t in lines if t == "Starting IP check"]
    answer = [s for s, t in lines if t == "911"]
    assert answer and answer[0] < stamps[1], lines
    assert (stamps[1] - answer[0]).total_seconds() >= 1800, lines


def test_a_silent_server_does_not_block_later_runs(make_node):
    addr = loopback_address()
    # Connections are taken by the kernel and never answered.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind((addr, 80))
    silent.listen(8)
    try:
        node = start(make_node, config(addr, addr), 60)
        lines = wait_log(node, lambda t: t.count("Starting IP check") >= 2, timeout=90)
    finally:
        silent.close()
    texts = [t for _, t in lines]
    first_end = texts.index("Update process terminated")
    assert "Reply timeout" in texts[:first_end], texts
