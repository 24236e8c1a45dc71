"""What two NET/ROM nodes joined by AXUDP show of each other to people and
programs: the REST resource of nodes, routes and circuits (curl), the
route and node-statistics pages, and the protocol monitor's text of NODES
broadcasts and layer 3 frames."""

import calendar
import json
import re
import shutil
import socket
import subprocess
import time

import pytest

from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_ports

pytestmark = pytest.mark.skipif(not shutil.which("curl"), reason="no curl")

NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))


def curl(port, path, method=None):
    """(HTTP status, body text) of one request."""
    cmd = ["curl", "-s", "-m", "20", "-o", "-", "-w", "\n%{http_code}"]
    if method:
        cmd += ["-X", method, "-H", "Content-Type: application/json", "--data-binary", "{}"]
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True,
                         text=True, timeout=30).stdout
    text, _, code = out.rpartition("\n")
    return int(code), text


def start(make_node, call, alias, links):
    telnet, http = free_ports(2)
    node = make_node(node_config(call, alias, telnet, http, links), files=FILES, clock_rate=60,
                     clock_start=NOON)
    node.telnet, node.http = telnet, http
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, call, alias)
    return node


def wait_for(what, check, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        assert time.monotonic() < deadline, "no %s" % what
        time.sleep(0.2)


@pytest.fixture
def pair(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    yield a, b
    for n in (a, b):
        n.sysop.close()


def nodes_of(node):
    code, body = curl(node.http, "/api/v1/netrom/nodes")
    assert code == 200, body
    return json.loads(body)


def test_rest_resource_and_pages(pair):
    a, b = pair
    # B appears at A once NODES (or INP3) came over the link.
    listed = wait_for("BBB at A", lambda: [n for n in nodes_of(a) if n["alias"] == "BBB"])
    assert listed == [{"id": "Q1BBB", "alias": "BBB"}]

    code, body = curl(a.http, "/api/v1/netrom/nodes/BBB")
    assert code == 200, body
    node = json.loads(body)
    assert node["id"] == "Q1BBB" and node["qual"] > 0, node
    assert {"rtt", "hops", "sent", "rcvd", "queue", "position", "locator", "qth", "ipaddr",
            "tcp", "software", "version"} <= set(node), node

    code, body = curl(a.http, "/api/v1/netrom/routes?detail=l2,tim")
    assert code == 200, body
    routes = json.loads(body)
    route = [r for r in routes if r["call"] == "Q1BBB"][0]
    assert route["port"] == 1 and route["state"] in ("closed", "opening", "open", "failed")
    assert {"maxframe", "frack", "paclen"} <= set(route), route
    assert "maxtt" not in route and "qualave" not in route, route
    code, body = curl(a.http, "/api/v1/netrom/routes/%d?detail=all" % route["id"])
    assert code == 200, body
    assert {"maxtt", "inpnodes", "qualave", "txmean"} <= set(json.loads(body))

    for path, method, status in (("/api/v1/netrom/", None, 400),
                                 ("/api/v1/netrom/foo", None, 400),
                                 ("/api/v1/netrom/nodes/NOSUCH", None, 404),
                                 ("/api/v1/netrom/nodes", "POST", 404)):
        assert curl(a.http, path, method)[0] == status, (path, method)
    code, body = curl(a.http, "/api/v1/netrom/circuits")
    assert code == 200 and json.loads(body) == [], body

    # The route's page and the node-table statistics.
    code, page = curl(a.http, "/route?call=Q1BBB&port=1")
    assert code == 200 and "Info for Route Q1BBB via Port 1" in page, page
    assert re.search(r"Link State:</td><td>\w+", page), page
    code, page = curl(a.http, "/route?call=Q9NONE&port=1")
    assert "&quot;Q9NONE&quot; not found" in page, page
    code, page = curl(a.http, "/nodstats")
    m = re.search(r"Nodes in table:</td><td>(\d+)</td>", page)
    assert code == 200 and m, page
    either = re.search(r"Routed by either:</td><td>(\d+)</td>", page)
    assert either and either.group(1) == m.group(1), page


def test_monitor_shows_nodes_broadcasts_and_layer3(pair):
    a, b = pair
    s = a.sysop
    s.cmd("mport 1")
    s.cmd("mmask 19")  # received, AX.25 and NET/ROM
    assert "Monitor is ON" in s.cmd("mon on")
    b.sysop.cmd("bcast 1")
    # The heading names the sender's alias and the length behind the 0xFF,
    # the entries (if any) follow one a line.
    m = s.t.wait(rb"NODES broadcast from BBB len = (\d+)\r", 30)
    assert (int(m.group(1)) - 6) % 21 == 0, s.t.buf
    # Layer 3 frames between the two: the header line with origin,
    # destination and TTL, then the layer 4 or INP3 part.
    s.t.wait(rb"NTRM: Q1(AAA|BBB) to \w+ ttl=\d+", 60)
    s.t.wait(rb"INP3 routing unicast:\r\n?Q1BBB +hp=", 60)


@pytest.mark.skipif(not shutil.which("tmux"), reason="no tmux")
def test_console_pages_in_a_terminal(make_node):
    from test_console import Terminal
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    telnet, http = free_ports(2)
    a = make_node(node_config("Q1AAA", "AAA", telnet, http, [axudp_link(1, ua, ub)]),
                  files=FILES, clock_rate=60, clock_start=NOON)
    t = Terminal(a)
    try:
        t.wait(r"Quarnel Status")
        # The nodes map: B, a neighbour one hop away, as one character.
        t.keys("M-4")
        t.wait(r"Nodes Monitor \(F1=Help\)")
        t.wait(r"Neighbours: [#@x]", timeout=60)
        t.wait(r"Via +Q1BBB: [#@x]")
        t.keys("F1")
        t.wait(r"Nodes Monitor Help - ESC to close")
        t.keys("Escape")
        # One node by its alias.
        t.keys("v")
        t.wait(r"Callsign or Alias:")
        t.type("BBB")
        t.keys("Enter")
        t.wait(r"Routes to: BBB:Q1BBB")
        t.keys("Escape")
        # The routes table: B on port 1 with its state character.
        t.keys("M-5")
        t.wait(r"Routes Monitor \(F1=Help\)")
        t.wait(r"[ ~>x]  1 Q1BBB")
    finally:
        t.close()
        b.sysop.close()
