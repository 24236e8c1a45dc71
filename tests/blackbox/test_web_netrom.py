"""The NET/ROM side of the web server with curl, between two nodes joined by
AXUDP: the node and neighbour pages, the node-table and layer 4 statistics,
the circuit table of /links, and the remote node pages that node A fetches
from node B's web server over a NET/ROM circuit, their links rewritten to
go on through A."""

import json
import re
import shutil
import socket
import subprocess
import time

import pytest

from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_ports
from test_netrom_l4 import learn

pytestmark = pytest.mark.skipif(not shutil.which("curl"), reason="no curl")

# B's own pages: links written every way a page writes them.
B_INDEX = ("<html><body><h1>Node B home</h1>\r\n"
           "<a href=\"/info\">absolute</a>\r\n"
           "<A HREF=\"/stats?mode=4\">upper case</A>\r\n"
           "<a href=\"rel.htm\">relative</a>\r\n"
           "<a href='/single'>single quotes</a>\r\n"
           "<img src=\"/pic.png\">\r\n"
           "</body></html>\r\n")
B_TEXT = "<a href=\"/plain\">not html</a>\n"


def curl(node, path, method=None, headers=()):
    """(status, body) of one request to the node's web server."""
    cmd = ["curl", "-s", "-m", "60", "-o", "-", "-w", "\n%{http_code}"]
    if method:
        cmd += ["-X", method]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (node.http, path)], capture_output=True,
                         text=True, timeout=90).stdout
    text, _, code = out.rpartition("\n")
    return int(code), text


def flat(page):
    """The page without the line ends between its tags."""
    return re.sub(r">\s+<", "><", page)


def start(make_node, call, alias, links, files=None):
    telnet, http = free_ports(2)
    node = make_node(node_config(call, alias, telnet, http, links), files=dict(FILES, **(files or {})))
    node.start()
    node.wait_listening(telnet)
    node.telnet, node.http, node.call, node.alias = telnet, http, call, alias
    node.sysop = Sysop(telnet, call, alias)
    assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (call, alias, call)) == "Ok\r"
    return node


@pytest.fixture
def two(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)],
              files={"HTTP/index.htm": B_INDEX, "HTTP/note.txt": B_TEXT})
    learn(a, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    return a, b


def stats(node, section):
    code, body = curl(node, "/api/v1/stats/" + section)
    assert code == 200, body
    return json.loads(body)


def test_node_and_route_pages_show_the_tables(two):
    a, b = two
    code, page = curl(a, "/nodes")
    assert code == 200
    assert '<a href="node?call=Q1BBB">BBB:Q1BBB</a>' in page, page
    assert '<a href="node?call=Q1AAA-7">AAACHT:Q1AAA-7</a>' in page
    listed = int(re.search(r"(\d+) nodes found", page).group(1))
    assert listed == page.count('href="node?call=')
    # By callsign: every node, in callsign order.
    page = curl(a, "/nodes?mode=15")[1]
    calls = re.findall(r'href="node\?call=([^"]+)"', page)
    assert calls == sorted(calls) and "Q1BBB-7" in calls, calls
    # A detail listing: nodes that had traffic, once A's record-route
    # request has been to B and back.
    # On loopback the reply can be back before the shell's next prompt:
    # the session then writes it first.
    out = a.sysop.cmd("nrr bbb")
    assert re.fullmatch(r"Request sent\r(Route reply: Q1AAA Q1BBB\* Q1AAA  RTT=\d+ ms\r)?", out), out
    deadline = time.monotonic() + 30
    while "BBB:Q1BBB" not in curl(a, "/nodes?mode=12")[1]:
        assert time.monotonic() < deadline, curl(a, "/nodes?mode=12")[1]
        time.sleep(0.2)
    page = flat(curl(a, "/nodes?mode=12")[1])
    assert "<th>Alias:Call</th><th>NodeType</th><th>Software</th>" in page, page
    row = re.search(r'BBB:Q1BBB</a></td>((?:<td>[^<]*</td>){8})', page)
    assert row, page
    # One node with its route slots: the neighbour on port 1.
    page = flat(curl(a, "/node?call=q1bbb")[1])
    assert "Routes to:" in page and "BBB:Q1BBB" in page, page
    assert re.search(r"<td>Q1BBB</td>", page), page
    assert curl(a, "/node?call=Q1ZZZ")[1].rstrip().endswith("Node not found")
    # The neighbours, their detail and the node-table statistics.
    page = curl(a, "/routes")[1]
    assert '<a href="route?call=Q1BBB&amp;port=1">Q1BBB</a>' in page, page
    assert "No Routes" not in page
    page = flat(curl(a, "/routes?port=1&mode=3")[1])
    assert "NetRom Routes Via Port 1:" in page and "<th>Rty%</th>" in page and "Q1BBB" in page, page
    assert "No Routes" in curl(a, "/routes?port=5")[1] or "NetRom Routes" not in curl(a, "/routes?port=5")[1]
    page = curl(a, "/route?call=Q1BBB&port=1")[1]
    assert "Info for Route Q1BBB via Port 1" in page and "Assigned Quality:" in page, page
    page = flat(curl(a, "/nodstats")[1])
    in_table = int(re.search(r"Nodes in table:</td><td>(\d+)", page).group(1))
    assert in_table == stats(a, "nodes")["nodes"]["inTable"] >= 3, page


def test_remote_node_pages_come_through_a_circuit_with_their_links_rewritten(two):
    a, b = two
    code, page = curl(a, "/node/BBB/index.htm")
    assert code == 200, page
    assert "Node B home" in page
    assert '<a href="/node/BBB/info">absolute</a>' in page, page
    assert '<A HREF="/node/BBB/stats?mode=4">upper case</A>' in page
    assert '<a href="rel.htm">relative</a>' in page
    assert "<a href='/single'>single quotes</a>" in page
    assert '<img src="/pic.png">' in page  # not a link
    # By callsign, and a path whose type is not HTML: passed on unchanged.
    code, text = curl(a, "/node/Q1BBB/note.txt")
    assert (code, text) == (200, B_TEXT)
    # A followed link reaches B's own page of that path.
    code, page = curl(a, "/node/BBB/info")
    assert code == 200 and "Q1BBB" in page, page
    # B served them over circuits, which A opened.
    assert stats(b, "http")["http"]["l4Requests"] >= 3
    l4 = stats(a, "l4")["netromL4"]["connections"]
    assert l4["attempted"] >= 3 and l4["succeeded"] >= 3, l4
    assert stats(b, "l4")["netromL4"]["connections"]["accepted"] >= 3
    # Names the node table does not know, and a name without its path.
    assert curl(a, "/node/NOSUCH/index.htm")[0] == 400
    assert curl(a, "/node/BBB")[0] == 400


def test_a_circuit_shows_in_links_and_the_layer_4_statistics(two):
    a, b = two
    user = Sysop(a.telnet, a.call, a.alias)
    user.t.line("c bbb")
    user.t.expect(rb"Connected to [^\r]*\r\n", 60)
    page = curl(a, "/links")[1]
    assert "NetRom L4 Circuits" in page, page
    ident = re.search(r'href="links\?type=l4&amp;id=(\d+)">([^<]+)</a>', page)
    assert ident and "@Q1BBB:" in ident.group(2), page
    detail = curl(a, "/links?type=l4&id=%s" % ident.group(1))[1]
    assert "NetRom L4 Circuit Details" in detail and "Q1BBB" in detail, detail
    l4 = stats(a, "l4")["netromL4"]
    assert l4["connections"]["current"] == 1, l4
    assert l4["totalFrames"]["sent"] > 0 and l4["totalFrames"]["rcvd"] > 0, l4
    assert stats(b, "l4")["netromL4"]["connections"]["current"] == 1
    user.close()
