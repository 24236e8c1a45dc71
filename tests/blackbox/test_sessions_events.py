"""Session listings and events: USERS and J over telnet, /api/v1/sessions
GET with its filters and DELETE with curl, session events on the dashboard
WebSocket, and the node's own events at a UDP collector read with a JSON
parser."""

import json
import shutil
import socket
import subprocess

import pytest

from qnnode import example_config, free_port, udp_recv
from telnet_client import TelnetClient
from web_client import RawWebSocket

PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {"USERPASS.SYS": "Q8RTN secret\nQ9XYZ other\n"}


def curl(port, path, method="GET", headers=()):
    cmd = ["curl", "-s", "-m", "20", "-X", method, "-o", "-", "-w", "\n%{http_code}"]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True,
                         text=True, timeout=30).stdout
    text, _, code = out.rpartition("\n")
    return int(code), text


@pytest.fixture
def node(make_node):
    telnet, http = free_port(), free_port()
    n = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0), files=FILES)
    n.start()
    n.wait_listening(telnet)
    n.telnet, n.http = telnet, http
    return n


def test_users_and_recent_logins(node):
    user = TelnetClient(node.telnet).login("Q8RTN", "secret")
    out = user.command("USERS", PROMPT)
    assert out.startswith("Current sessions:\r\n\r\nSess#  Start-time Idle Type Lnk User\r\n\r\n"), out
    assert "Cmd  TCP (q8rtn)\r\n" in out and out.endswith("(End of list)\r\n"), out
    # Three visits of one callsign make one line of the recent list.
    for _ in range(3):
        other = TelnetClient(node.telnet).login("Q9XYZ", "other")
        other.line("BYE")
        other.expect(rb"Goodbye")
        other.close()
    node.wait_log(r"q9xyz SK R:")
    out = user.command("J", PROMPT)
    assert out.startswith("Recent sessions:\r\n\r\nType  Usercall "), out
    assert out.count("q9xyz") == 1 and "Teln  q9xyz" in out, out


@pytest.mark.skipif(not shutil.which("curl"), reason="no curl")
def test_sessions_resource_lists_filters_and_deletes(node):
    user = TelnetClient(node.telnet).login("Q9XYZ", "other")
    code, body = curl(node.http, "/api/v1/sessions")
    assert code == 200
    tree = json.loads(body)
    mine = [s for s in tree["sessions"] if s["user"] == "q9xyz"]
    assert tree["recordsFound"] == len(tree["sessions"]) and len(mine) == 1, tree
    s = mine[0]
    assert s["@type"] == "SessionStatus" and s["type"] == "Teln" and s["link"] == "TCP"
    assert s["state"] == "Cmd" and s["links"] == [
        {"rel": "self", "href": "/api/v1/sessions/%d" % s["id"]},
        {"rel": "delete", "href": "/api/v1/sessions/%d" % s["id"], "method": "DELETE"}]
    for query, found in (("?type=teln", 1), ("?user=Q9*", 1), ("?uplink=CON", 0),
                         ("?user=q8*", 0)):
        tree = json.loads(curl(node.http, "/api/v1/sessions" + query)[1])
        assert len([x for x in tree["sessions"] if x["user"] == "q9xyz"]) == found, (query, tree)
    one = json.loads(curl(node.http, "/api/v1/sessions/%d" % s["id"])[1])
    assert one["id"] == s["id"] and one["user"] == "q9xyz"
    assert curl(node.http, "/api/v1/sessions/0")[0] == 404

    # Deleting needs a sysop: a page of another site is only a user.
    foreign = ["Origin: http://elsewhere.invalid"]
    assert curl(node.http, "/api/v1/sessions/%d" % s["id"], "DELETE", foreign)[0] == 403
    assert curl(node.http, "/api/v1/sessions", "DELETE")[0] == 400
    assert curl(node.http, "/api/v1/sessions/30000", "DELETE")[0] == 404
    code, body = curl(node.http, "/api/v1/sessions/%d" % s["id"], "DELETE")
    assert code == 200 and json.loads(body) == {"resource": "Session", "id": str(s["id"]),
                                                 "action": "deleted"}
    user.sock.settimeout(5)
    while user.sock.recv(4096):
        pass
    node.wait_log(r"q9xyz SK R:")
    tree = json.loads(curl(node.http, "/api/v1/sessions/recent?user=q9*")[1])
    assert tree["recordsFound"] == 1 and tree["jlist"][0]["user"] == "q9xyz", tree
    assert tree["jlist"][0]["type"] == "Teln"


def test_session_events_reach_the_dashboard(node):
    ws = RawWebSocket(node.http)
    user = TelnetClient(node.telnet).login("Q9XYZ", "other")
    events = []
    while not any(e["@type"] == "SessionBegins" and e["type"] == "Teln" for e in events):
        events.append(json.loads(ws.frame()[1]))
    user.line("BYE")
    user.expect(rb"Goodbye")
    while not any(e["@type"] == "SessionEnds" and e["user"] == "q9xyz" for e in events):
        events.append(json.loads(ws.frame()[1]))
    ends = [e for e in events if e["@type"] == "SessionEnds"][-1]
    assert set(ends) == {"@type", "time", "id", "type", "link", "user"}, ends
    # The end of the node ends the subscriber's session too, in order.
    assert node.stop() == 0, node.errors


def collector():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def node_events(sock, until, timeout=20.0):
    """The node events (frame reports left out) up to the first of type until."""
    got = []
    while not got or got[-1]["@type"] != until:
        event = json.loads(udp_recv(sock, timeout)[0])
        if event["@type"].startswith("Node"):
            got.append(event)
    return got


def test_node_events_at_the_collector(make_node):
    sock = collector()
    port = sock.getsockname()[1]
    telnet = free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(), NUMCONSOLES=0,
                                    NETMON="127.0.0.1:%d" % port), files=FILES, clock_rate=90)
    node.start()
    up = node_events(sock, "NodeUpEvent")[-1]
    assert up["nodeCall"] == "Q7QRN", up
    assert up["nodeAlias"] == "QNDEMO" and up["locator"] == "FN31PR"
    assert up["software"] == "QnWin" and up["version"] == "504p"
    assert isinstance(up["time"], int) and isinstance(up["latitude"], float)
    assert "UptimeSecs" not in up
    # A session is no event for the collector; the status comes at uptime
    # 1150. The collector was reachable from the start, so the up event came
    # once more in the loop's first pass.
    TelnetClient(telnet).login("Q9XYZ", "other")
    before = node_events(sock, "NodeStatus", timeout=60)
    assert [e["@type"] for e in before] == ["NodeUpEvent", "NodeStatus"], before
    status = before[-1]
    assert status["UptimeSecs"] >= 1150 and status["linksIn"] == 0 and status["cctsOutNow"] == 0
    node.stop()
    down = node_events(sock, "NodeDownEvent")[-1]
    assert down["reason"] == "Shutdown", down
    assert "locator" not in down and "linksInNow" in down
