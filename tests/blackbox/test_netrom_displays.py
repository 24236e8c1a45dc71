"""What two NET/ROM nodes joined by AXUDP show of each other to people and
programs: the REST resource of nodes, routes and circuits (curl), the
route and node-statistics pages, the protocol monitor's text of NODES
broadcasts and layer 3 frames, and the MQTT feeds and puts of layer 3 and 4
frames (mosquitto's clients)."""

import calendar
import json
import re
import shutil
import socket
import subprocess
import time

import pytest

from kisstnc import addr_text
from netrom_nodes import FILES, AxudpPeer, Sysop, axudp_link, l3_frame, node_config, nodes_frame
from qnnode import free_port, free_ports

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


MQTT_PW = "Vx7qLm2sKd"


@pytest.mark.skipif(not (shutil.which("mosquitto_pub") and shutil.which("mosquitto_sub")),
                    reason="mosquitto clients not installed")
def test_mqtt_feeds_and_puts_of_layer3_and_4_frames(make_node):
    """A sysop's puts of a raw layer 3 frame, its JSON form and a layer 4
    frame's JSON reach the neighbour the node routes them to; the node's
    sent feeds copy what it sent; a put without the sysop's credentials
    sends nothing."""
    call, mqtt = "Q1MQT", free_port()
    telnet, http = free_ports(2)
    np, pp = free_ports(2, socket.SOCK_DGRAM)
    routes = "ROUTES\nQ2PER 1 200 0 0 0 5000 15 100\n***\n"
    cfg = node_config(call, "MQT", telnet, http,
                      [axudp_link(1, np, pp, mine="127.0.6.1", peer="127.0.6.2")],
                      "MQTTPORT %d %d\n" % (free_port(), mqtt) + routes)
    files = dict(FILES, **{"PASSWORD.SYS": FILES["PASSWORD.SYS"] + "Q1MQS %s\n" % MQTT_PW})
    node = make_node(cfg, files=files, clock_start=NOON).start()
    node.wait_listening(telnet)
    node.wait_listening(mqtt)
    sysop = Sysop(telnet, call, "MQT")
    peer = AxudpPeer("Q2PER", call, np, pp, "127.0.6.2", "127.0.6.1")
    peer.answer_in_background()
    try:
        peer.ui_frame("NODES", nodes_frame("PER", [("Q5DST", "DST", "Q2OTH", 200)]))
        wait_for("Q5DST at the node", lambda: "DST:Q5DST" in sysop.cmd("n *"))

        def mosq(tool, *args):
            return [tool, "-h", "127.0.0.1", "-p", str(mqtt), "-V", "mqttv311", *args]

        sent = ["quarnel/%s/%s/sent" % (kind, call) for kind in ("nr3b", "nr3bmon", "nr4mon")]
        sub = subprocess.Popen(["stdbuf", "-oL"] + mosq("mosquitto_sub", "-d", "-F", "%t %x", "-W", "60",
                                                      *[a for t in sent for a in ("-t", t)]),
                               stdout=subprocess.PIPE, text=True)
        while "SUBACK" not in sub.stdout.readline():
            assert sub.poll() is None, "no SUBACK"

        def put(kind, body, sysop_put=True):
            auth = ["-u", "Q1MQS", "-P", MQTT_PW] if sysop_put else []
            r = subprocess.run(mosq("mosquitto_pub", "-t", "quarnel/put/%s/%s" % (call, kind), *auth, "-s"),
                               input=body, capture_output=True, timeout=15)
            assert r.returncode == 0, r.stderr

        # Refused first: the later puts arriving shows it had its turn.
        put("nr3b", l3_frame(call, "Q5DST", 7, b"\x00\x00\x00\x00\x00refused"), sysop_put=False)
        head = '"fromNode": "%s", "toNode": "Q5DST"' % call
        cases = [
            ("nr3b", l3_frame(call, "Q5DST", 7, b"\x00\x00\x00\x00\x00raw"), b"\x00\x00\x00\x00\x00raw"),
            ("nr3bmon", ('{%s, "ttl": "9", "payload": "\\u0000\\u0000\\u0000\\u0000\\u0005json"}' % head).encode(),
             b"\x00\x00\x00\x00\x05json"),
            ("nr4mon", ('{%s, "frameType": "5", "toCct": "7", "txSeq": "2", "rxSeq": "1", "data": "l4"}'
                        % head).encode(), bytes([7, 0, 2, 1, 5]) + b"l4"),
        ]
        for kind, body, payload in cases:
            put(kind, body)
            got = wait_for("%s put at the neighbour" % kind, lambda: [
                f for f in list(peer.l3) if addr_text(f[7:14]) == "Q5DST" and f[15:] == payload])
            assert addr_text(got[0][0:7]) == call, (kind, got)
        assert not [f for f in list(peer.l3) if f.endswith(b"refused")], peer.l3

        # What the node sent is in its feeds: the raw frame, its JSON form,
        # and the layer 4 frame's JSON.
        seen = {}
        deadline = time.monotonic() + 30
        while len(seen) < 3 and time.monotonic() < deadline:
            line = sub.stdout.readline()
            assert line, "the subscriber ended: %r" % seen
            topic, _, data = line.strip().partition(" ")
            if topic not in sent:
                continue
            body = bytes.fromhex(data)
            if topic == sent[0]:
                if addr_text(body[7:14]) == "Q5DST" and body.endswith(b"raw"):
                    seen["nr3b"] = body
                continue
            j = json.loads(body)
            if j.get("toNode") != "Q5DST":
                continue
            if topic == sent[1] and j.get("ttl") == 9:
                seen["nr3bmon"] = j
            elif topic == sent[2] and j.get("toCct") == 7:
                seen["nr4mon"] = j
        sub.kill()
        assert set(seen) == {"nr3b", "nr3bmon", "nr4mon"}, seen
        assert addr_text(seen["nr3b"][0:7]) == call, seen
        assert seen["nr3bmon"]["fromNode"] == call and seen["nr3bmon"]["paylen"] == 9, seen
        l4 = seen["nr4mon"]
        assert (l4["fromNode"], l4["txSeq"], l4["rxSeq"], l4["paylen"]) == (call, 2, 1, 2), l4
    finally:
        peer.close()
        sysop.close()
