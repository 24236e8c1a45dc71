"""MTP's line protocol as a program speaks it after the node command MTP:
proposals refused for their time, a resent identifier and a bad line or
body check, bodies taken, an echo request answered, and users posting,
listing and reading only what is theirs. Messages for other nodes travel
over NET/ROM circuits between nodes on loopback, hop by hop along the
MTP routes."""

import json
import re
import socket
import time

from axlink import crc16
from netrom_nodes import axudp_link, chain_of_three, learn, start
from qnnode import example_config, free_ports
from telnet_client import TelnetClient
from web_client import RawWebSocket, body_of, client_frame, raw_request, status_line

CALL = "Q7QRN"
FILES = {"USERPASS.SYS": "Q1ABC userpass\nQ2XYZ otherpass\n"}


def mtp_node(make_node):
    telnet = free_ports(2)
    config = example_config(TELNETPORT="%d %d" % tuple(telnet), HTTPPORT="%d %d" % tuple(free_ports(2)),
                            NODECALL=CALL)
    node = make_node(config, files=FILES).start()
    node.telnet = telnet[1]
    node.http = int(config.split("HTTPPORT ")[1].split()[1])
    return node


def mtp_user(node, call, password):
    c = TelnetClient(node.telnet)
    c.login(call, password)
    c.line("MTP")
    c.expect(rb"MTPv2 READY\r")
    return c


def answer(c, pattern, timeout=10.0):
    """What came up to the match of pattern, line ends as the node wrote
    them (telnet sends each CR as CR LF)."""
    got = c.expect(pattern, timeout)
    return got.decode("latin-1").replace("\r\n", "\r")


def rows_of(listing):
    """(number, size, from, to) of each row of a LIST answer."""
    rows = []
    for line in listing.replace("\n", "").split("\r"):
        m = re.match(r" *(\d+) +(\d+) +\S+ +\S+ +(\S+) +(\S+)$", line)
        if m:
            rows.append(m.groups())
    return rows


def mid(n):
    return "%08x%xQ1ABC" % (int(time.time()), n)


def test_proposals_checks_and_echo(make_node):
    node = mtp_node(make_node)
    c = mtp_user(node, "Q1ABC", "userpass")
    # An identifier of 1 gives a timestamp of 1970.
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=1")
    answer(c, rb"NO 1 TIME\r")
    first = mid(1)
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=5" % first)
    answer(c, ("OK %s\r" % first).encode())
    c.line("trace=250601/120030Z@Q1ABC")
    c.line("DATA")
    c.send(b"hello")
    answer(c, ("RCVD %s\r" % first).encode())
    # The same identifier again.
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=5" % first)
    answer(c, ("NO %s MID\r" % first).encode())
    # The line check, then the body check behind the body.
    second = mid(2)
    line = "MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=3" % second
    c.line(line + " crc=%x" % (crc16(line.encode()) ^ 1))
    answer(c, rb"NO - CRC\r")
    c.line(line + " crc=%x" % crc16(line.encode()))
    answer(c, ("OK %s\r" % second).encode())
    c.line("DATA")
    c.send(b"abc" + bytes([crc16(b"abc") & 0xFF ^ 0x55, crc16(b"abc") >> 8]))
    answer(c, ("FAIL %s FCS\r" % second).encode())
    third = mid(3)
    line = "MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=3" % third
    c.line(line + " crc=%x" % crc16(line.encode()))
    answer(c, ("OK %s\r" % third).encode())
    c.line("DATA")
    c.send(b"abc" + bytes([crc16(b"abc") & 0xFF, crc16(b"abc") >> 8]))
    answer(c, ("RCVD %s\r" % third).encode())
    # Unknown destinations and sizes.
    c.line("MSG to=prog@Q4NOWHERE from=Q1ABC@Q7QRN id=%s" % mid(4))
    answer(c, rb"NO \S+ ROUTE\r")
    c.line("MSG to=prog@Q7QRN from=Q1ABC@Q7QRN id=%s size=100001" % mid(5))
    answer(c, rb"NO \S+ SIZE\r")
    # An echo request comes back to its sender with ack = its seq and the
    # same body; with reception off it waits in the queue.
    echo = mid(6)
    c.line("MSG to=echo@Q7QRN from=Q1ABC@Q7QRN id=%s seq=5 size=4" % echo)
    answer(c, ("OK %s\r" % echo).encode())
    c.line("DATA")
    c.send(b"ping")
    answer(c, ("RCVD %s\r" % echo).encode())
    c.line("LIST")
    listing = answer(c, rb"\(End of list\)\r")
    rows = rows_of(listing)
    assert [(size, frm, to) for _, size, frm, to in rows] == [
        ("5", "Q1ABC@Q7QRN", "prog@Q7QRN"), ("3", "Q1ABC@Q7QRN", "prog@Q7QRN"),
        ("4", "echo@Q7QRN", "Q1ABC@Q7QRN")], listing
    c.line("GET %s" % rows[2][0])
    shown = answer(c, rb"ping\r")
    assert "Ack: 5\r" in shown and "From: echo@Q7QRN\r" in shown, shown
    c.line("BYE")
    answer(c, rb"Goodbye\r")


def test_posting_and_owners(make_node):
    node = mtp_node(make_node)
    c = mtp_user(node, "Q1ABC", "userpass")
    c.line("POST Q2XYZ@Q7QRN")
    answer(c, rb"Enter message, ending ctrl-Z or /EX \(/QQ to abort\)\r")
    c.line("line one")
    c.line("line two")
    c.line("/ex")
    first = int(re.search(r"\*\*\* Message (\d+) saved", answer(c, rb"saved\r")).group(1))
    c.line("P Q2XYZ@Q7QRN")
    answer(c, rb"/QQ to abort\)\r")
    c.line("hello\x1a")
    second = int(re.search(r"\*\*\* Message (\d+) saved", answer(c, rb"saved\r")).group(1))
    c.line("P Q3OTHER@Q7QRN")
    answer(c, rb"/QQ to abort\)\r")
    c.line("/qq")
    answer(c, rb"Operation aborted\r")
    c.line("G %d" % first)
    assert "\rline one\rline two\r" in answer(c, rb"line two\r")
    c.line("G %d" % second)
    assert "\rhello\r" in answer(c, rb"hello\r")
    c.line("P to=x=y")
    answer(c, rb"Unrecognised or bad argument 'x=y'\r")
    c.line("P nobody@Q4NOWHERE")
    answer(c, rb"No route to nobody@Q4NOWHERE\r")
    c.line("RECV on")
    answer(c, rb"recv is ON\r")

    # Another user sees only what is to or from its call; a message to a
    # user attached with reception on is handed over, not queued.
    other = mtp_user(node, "Q2XYZ", "otherpass")
    other.line("L")
    listing = answer(other, rb"\(End of list\)\r")
    assert [(frm, to) for _, _, frm, to in rows_of(listing)] == [("Q1ABC@Q7QRN", "Q2XYZ@Q7QRN")] * 2, listing
    other.line("P Q1ABC@Q7QRN")
    answer(other, rb"/QQ to abort\)\r")
    other.line("for you\x1a")
    answer(other, rb"saved\r")
    assert "\rfor you\r" in answer(c, rb"for you\r")
    c.line("L")
    listing = answer(c, rb"\(End of list\)\r")
    assert ("Q2XYZ@Q7QRN", "Q1ABC@Q7QRN") not in [(frm, to) for _, _, frm, to in rows_of(listing)], listing
    assert len(rows_of(listing)) == 2, listing
    other.line("D %d" % first)
    answer(other, rb"Msg %d deleted\r" % first)
    c.line("D %d" % first)
    answer(c, rb'"%d" not found\r' % first)


def http(node, method, path, body=b""):
    """(status line, body) of one request from loopback, which the node
    trusts as its sysop."""
    reply = raw_request(node.http, b"%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        b"Content-Length: %d\r\n\r\n%s" % (method.encode(), path.encode(), len(body), body))
    return status_line(reply).decode(), body_of(reply)


def test_rest_resource_and_websocket(make_node):
    node = mtp_node(make_node)
    status, body = http(node, "GET", "/api/v1/mtp")
    assert " 200 " in status and [l["href"] for l in json.loads(body)["_links"]] == [
        "/api/v1/mtp", "/api/v1/mtp/msgs", "/api/v1/mtp/stats"], body
    post = json.dumps({"to": "prog@Q7QRN", "from": "tool@Q7QRN", "data": "ab\u00e9", "qos": "2"}).encode()
    status, body = http(node, "POST", "/api/v1/mtp/msgs", post)
    notice = json.loads(body)
    assert " 200 " in status and notice["action"] == "queued", (status, body)
    number = notice["id"]
    status, body = http(node, "POST", "/api/v1/mtp/msgs", b'{"to": "x@Q4NOWHERE", "from": "a@b", "data": "z"}')
    assert " 400 " in status, status
    status, body = http(node, "POST", "/api/v1/mtp/msgs", b'{"to": "x@Q7QRN"}')
    assert " 400 " in status, status
    listed = json.loads(http(node, "GET", "/api/v1/mtp/msgs")[1])
    assert [(m["number"], m["from"], m["qos"], m["size"]) for m in listed] == [(int(number), "tool@Q7QRN", 2, 4)]
    full = json.loads(http(node, "GET", "/api/v1/mtp/msgs/" + number)[1])
    assert full["trace"][0].endswith("@Q7QRN") and full["payload"] == "ab\u00e9", full
    assert " 404 " in http(node, "GET", "/api/v1/mtp/msgs/99")[0]
    assert " 404 " in http(node, "DELETE", "/api/v1/mtp/msgs/0")[0]
    stats = json.loads(http(node, "GET", "/api/v1/mtp/stats")[1])
    assert stats["messages"]["received"] == 1 and stats["messages"]["queued"] == 1, stats
    assert set(stats["proposals"]["we"]["refused"]) == {
        "malformed", "noRoute", "noMemory", "haveMid", "tooBig", "timestamp", "crc"}, stats

    # The WebSocket speaks the same JSON commands.
    ws = RawWebSocket(node.http, "/ws/mtp")

    def command(obj):
        ws.send(client_frame(0x81, json.dumps(obj).encode()))
        return json.loads(ws.frame()[1])

    assert command({"cmd": "sub", "topic": "news"}) == {"resource": "topic", "id": "news", "action": "subscribed"}
    assert command({"cmd": "sub", "topic": "news"}) == {"error": "9 (already exists)"}
    assert command({"cmd": "recv", "enable": "TRUE"}) == {"resource": "reception", "action": "enabled"}
    assert command({"cmd": "get", "id": 99}) == {"error": "10 (not found)"}
    assert command({"cmd": "nothing"}) == {"error": "Unknown cmd"}
    assert [m["number"] for m in command({"cmd": "list"})] == [int(number)]
    # A message to the topic reaches the WebSocket live.
    c = mtp_user(node, "Q1ABC", "userpass")
    c.line("POST news@Q7QRN")
    answer(c, rb"/QQ to abort\)\r")
    c.line("extra extra\x1a")
    live = json.loads(ws.frame()[1])
    assert live["to"] == "news@Q7QRN" and live["payload"] == "extra extra\r", live
    assert command({"cmd": "del", "id": number}) == {"resource": "Message", "id": number, "action": "deleted"}
    ws.close()
    status, body = http(node, "DELETE", "/api/v1/mtp/msgs/" + number)
    assert " 404 " in status, status
    # Each list asked for is a poll: REST, WebSocket and line each asked once.
    c.line("L")
    answer(c, rb"\(End of list\)\r")
    stats = json.loads(http(node, "GET", "/api/v1/mtp/stats")[1])
    assert stats["server"]["pollsRcvd"] == 3, stats


# ---- delivery between nodes ----

def json_cmd(c, command, timeout=10.0):
    """One JSON command on an MTP line session: its one-line JSON answer."""
    c.line(json.dumps(command))
    return last_json(c, timeout)


def last_json(c, timeout=10.0):
    """The next one-line JSON text the node sends (UTF-8)."""
    got = c.expect(rb"[}\]]\r\n", timeout).decode("utf-8")
    return json.loads(got.strip().split("\r\n")[-1])


def wait_message(c, match, timeout=60.0):
    """Lists the messages the user sees until one satisfies match; its full
    JSON."""
    deadline = time.monotonic() + timeout
    while True:
        for m in json_cmd(c, {"cmd": "list"}):
            if match(m):
                return json_cmd(c, {"cmd": "get", "id": m["number"]})
        if time.monotonic() > deadline:
            raise AssertionError("no such message at the node")
        time.sleep(0.5)


def mtp_at(node):
    return mtp_user(node, "Q1OPR", "userpass")


def test_delivery_to_the_next_node_and_the_echo_back(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)])
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)])
    learn(a, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    at_a = mtp_at(a)
    # A program's message with line and body checks; below sysop level the
    # sender is the user, whatever the command says.
    body = "hello\r\nthere \u00e9"
    queued = json_cmd(at_a, {"cmd": "post", "to": "prog@Q1BBB", "from": "other@Q1AAA",
                             "data": body, "crc": "true", "qos": "1"})
    assert queued["resource"] == "message" and queued["action"] == "queued", queued
    echo = json_cmd(at_a, {"cmd": "post", "to": "echo@Q1BBB", "data": "ping", "seq": "5"})
    assert echo["action"] == "queued", echo
    # Two days old: still taken, but expired at once and never offered.
    old = "%08xfQ1ABC" % (int(time.time()) - 2 * 86400)
    at_a.line("MSG to=late@Q1BBB from=Q1OPR@Q1AAA id=%s size=1" % old)
    answer(at_a, ("OK %s\r" % old).encode())
    at_a.line("DATA")
    at_a.send(b"x")
    answer(at_a, ("RCVD %s\r" % old).encode())

    at_b = mtp_at(b)
    got = wait_message(at_b, lambda m: m["to"] == "prog@Q1BBB")
    assert "late@Q1BBB" not in [m["to"] for m in json_cmd(at_b, {"cmd": "list"})]
    a.wait_log(r"MTPD: Deleting expired msg \d+")
    assert got["from"] == "Q1OPR@Q1AAA" and got["payload"] == body and got["qos"] == 1, got
    assert [t.split("@")[1] for t in got["trace"]] == ["Q1AAA", "Q1BBB"], got
    # The echo request came back to its sender with ack = its seq.
    back = wait_message(at_a, lambda m: m["from"] == "echo@Q1BBB")
    assert back["to"] == "Q1OPR@Q1AAA" and back["ack"] == 5 and back["payload"] == "ping", back
    assert [t.split("@")[1] for t in back["trace"]] == ["Q1BBB", "Q1AAA"], back
    # A's copies are gone once B has them.
    deadline = time.monotonic() + 30
    while [m["to"] for m in json_cmd(at_a, {"cmd": "list"})] != ["Q1OPR@Q1AAA"]:
        assert time.monotonic() < deadline
        time.sleep(0.5)
    a.wait_log(r"MTPD: \d+ Transfer successful")


def test_a_message_travels_along_the_routes_of_three_nodes(make_node):
    a, b, c = chain_of_three(lambda call, alias, links, extra="": start(
        make_node, call, alias, links, extra=extra + ("HOSTNAME q9far.example\n" if call == "Q1CCC" else "")))
    learn(a, b, r"BBB:Q1BBB ")
    learn(b, a, r"AAA:Q1AAA ")
    learn(b, c, r"CCC:Q1CCC ")
    learn(c, b, r"BBB:Q1BBB ")
    # The far host is no node: the routes lead there, one hop at a time.
    assert a.sysop.cmd("mtp r a q9far Q1BBB") == "Ok\r"
    assert b.sysop.cmd("mtp r a q9far Q1CCC") == "Ok\r"
    assert a.sysop.cmd("mtp r f prog@q9far.example") == "Routing to prog@q9far.example is via Q1BBB\r"
    assert a.sysop.cmd("mtp r f prog@q4none") == '"prog@q4none" not found\r'
    # A program at C follows the topic "prog" live.
    at_c = mtp_at(c)
    assert json_cmd(at_c, {"cmd": "sub", "topic": "prog"})["action"] == "subscribed"
    assert json_cmd(at_c, {"cmd": "recv", "enable": "true"}) == {"resource": "reception", "action": "enabled"}
    at_a = mtp_at(a)
    at_a.line("POST prog@q9far.example")
    answer(at_a, rb"/QQ to abort\)\r")
    at_a.line("across two hops")
    at_a.line("/EX")
    answer(at_a, rb"saved\r")
    live = last_json(at_c, 60)
    assert live["to"] == "prog@q9far.example" and live["payload"] == "across two hops\r", live
    assert [t.split("@")[1] for t in live["trace"]] == ["Q1AAA", "Q1BBB"], live
    # A topic message is also kept at C.
    kept = wait_message(at_c, lambda m: m["mid"] == live["mid"])
    assert [t.split("@")[1] for t in kept["trace"]] == ["Q1AAA", "Q1BBB", "Q1CCC"], kept
    b.wait_log(r"MTPD: \d+ Transfer successful")
