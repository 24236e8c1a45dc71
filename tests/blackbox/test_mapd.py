"""The node-map reporter against Python's http.server (HTTP/1.1): the
request's path, headers and JSON body, the status line it reads, and a
server that never closes."""

import http.server
import json
import socket
import threading
import time

import pytest

from qnnode import example_config, free_port, free_ports, recv_until
from telnet_client import telnet_login

CALL = "Q7QRN"


class MapServer:
    """Records each POST; answers with the given code, or holds the
    connection open without a word when code is None."""

    def __init__(self, code):
        self.posts = []
        self.code = code
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                owner.posts.append((self.path, dict(self.headers), body))
                if owner.code is None:
                    time.sleep(120)
                    return
                reply = b'{"ok": true}'
                self.send_response(owner.code)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


FILES = {"PASSWORD.SYS": "Q8ABC sysoppass\n", "USERPASS.SYS": "Q8ABC userpass\n"}


def map_node(make_node, server, clock_rate=None):
    """A node that sends one report now (the sysop's START MAPD), not at
    its hourly time."""
    telnet = free_port()
    config = example_config(MAPSERVADDR="127.0.0.1", MAPSERVPORT=server.port, NODECALL=CALL,
                            LOCATOR="JO01aa", MAPCOMMENT="Test node", CONTACT="q1abc@example.org",
                            TELNETPORT="%d %d" % (free_port(), telnet),
                            HTTPPORT="%d %d" % (free_port(), free_port()))
    node = make_node(config, files=FILES, clock_rate=clock_rate).start()
    node.wait_listening(telnet)
    t = telnet_login(telnet, "Q8ABC", "userpass", until=rb"list of commands")
    t.sendall(b"@ sysoppass\r\n")
    recv_until(t, rb"Ok\r\n")
    t.sendall(b"START MAPD\r\n")
    node.wait_log(r"Resolving '127.0.0.1'")
    t.close()
    return node


@pytest.mark.parametrize("code,result", [(200, "Node update successful"), (201, "Node update unsuccessful")])
def test_report_body_and_results(make_node, code, result):
    server = MapServer(code)
    try:
        node = map_node(make_node, server)
        node.wait_log(result, timeout=30)
        path, headers, body = server.posts[0]
        assert path == "/api/nodedata/%s" % CALL
        assert headers["Content-Type"] == "application/json"
        assert headers["User-Agent"].startswith("QnWin/")
        report = json.loads(body)
        assert report["nodeAlias"]
        assert report["location"]["locator"].upper() == "JO01AA"
        assert report["software"]["name"] == "QnWin"
        assert report["sysopComment"] == "Test node" and report["contact"] == "q1abc@example.org"
        assert report["source"] == "ReportedByNode"
        # No neighbours and nothing heard: the lists are left out.
        assert "neighbours" not in report and "mheard" not in report
    finally:
        server.close()


def test_a_server_that_never_answers_ends_the_report(make_node):
    server = MapServer(None)
    try:
        # Thirty node seconds in three.
        node = map_node(make_node, server, clock_rate=10)
        node.wait_log(r"No reply in 30 s", timeout=30)
        assert len(server.posts) == 1
    finally:
        server.close()


def test_a_bulletin_board_reports_its_mailbox_every_half_hour(make_node):
    """With PmsType 4 the mailbox's report goes at uptime 27 s: the
    reporter's members, then the mailbox's own views."""
    server = MapServer(200)
    try:
        config = example_config(MAPSERVADDR="127.0.0.1", MAPSERVPORT=server.port, NODECALL=CALL,
                                LOCATOR="JO01aa", QTH="Testville", PMSTYPE=4, PMSCALL="Q7BBS",
                                PMSALIAS="QBBS", TELNETPORT="%d %d" % tuple(free_ports(2)),
                                HTTPPORT="%d %d" % tuple(free_ports(2)))
        # Twenty-seven node seconds in about three.
        node = make_node(config, files=FILES, clock_rate=10).start()
        node.wait_log(r"BBS update successful", timeout=30)
        bbs = [p for p in server.posts if p[0].startswith("/api/bbsdata/")]
        assert [p[0] for p in bbs] == ["/api/bbsdata/Q7BBS"], server.posts
        report = json.loads(bbs[0][2])
        assert list(report)[:9] == ["callsign", "hroute", "time", "software", "version", "latitude",
                                    "longitude", "locator", "location"], report
        assert report["callsign"] == "Q7BBS" and report["location"] == "Testville", report
        for view in ("peers", "mailQueues", "unroutable", "messages"):
            assert isinstance(report[view], list), (view, report)
    finally:
        server.close()
