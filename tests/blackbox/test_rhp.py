"""RHP against the running node: length-prefixed JSON requests and their
replies, auth from an address in another network namespace, AX.25 stream
handles carrying data both ways to and from gensio (with the busy status
of the flow control), listen and accept, a trace tap of a frame with
digipeaters, the WebSocket transport (python3-websocket, hostile frames
written byte by byte, RFC 6455's accept value) and the Origin rule in
headless Chromium."""

import json
import os
import shutil
import socket
import subprocess
import time

import pytest

from axlink import udp_socket, with_crc
from agwpe import AgwClient
from gensio_peer import gensio  # noqa: F401
from kisstnc import frame
from qnnode import LOOPBACK, can_connect, free_port, free_ports, recv_until, tcp_connect
from rhp_client import RhpClient
from telnet_client import TelnetClient
from web_client import RawWebSocket, client_frame

HERE = os.path.dirname(os.path.abspath(__file__))
GENSIOT = shutil.which("gensiot")
NODE = "Q1NOD"
needs_gensio = pytest.mark.skipif(not GENSIOT, reason="needs gensiot (gensio-bin)")


def rhp_node(make_node, files=None, binary=None, args=(), telnet=None, agw=None):
    """A node with RHP (and AGWPE when agw names a port) and one AXUDP port
    whose far end is a test's UDP peer."""
    rhp, http = free_ports(2)
    udp, peer = free_ports(2, socket.SOCK_DGRAM)
    config = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR FN31PR\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
              "LOG 32767\nHTTPPORT %d\nRHPPORT %d\n" % (NODE, http, rhp)
              + ("TELNETPORT %d\n" % telnet if telnet else "")
              + ("AGWPORT %d\n" % agw if agw else "")
              + "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
              + "PORT 1\n\tID AXUDP link\n\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                "\tUDPREMOTE %d\nENDPORT\n" % (udp, peer))
    node = make_node(config, files=files, binary=binary, args=args).start()
    node.rhp, node.udp, node.peer_udp = rhp, udp, peer
    return node


def station_accepting(gensio, node, call):
    """gensio answering connects to call on the node's AXUDP port."""
    return gensio(["-a", "ax25(laddr=%s,crc=yes),udp,127.0.0.1,%d" % (call, node.peer_udp)])


def station_calling(gensio, node, call, dest, prefix=()):
    return gensio(["-e", "-1", 'ax25(laddr=%s,addr="0,%s,%s",crc=yes,extended=0),'
                   'udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d'
                   % (call, dest, call, node.peer_udp, node.udp)], prefix)


def accepted_call(gensio, node, station, dest, taker, handle, prefix=()):
    """A station's connect to dest is accepted by the RHP client taker's
    listening handle, and a line crosses."""
    st = station_calling(gensio, node, station, dest, prefix)
    accept = taker.notice("accept", handle, timeout=20)
    assert (accept["remote"], accept["local"]) == (station, dest), accept
    st.send(b"to %s\r" % dest.encode())
    assert taker.notice("recv", accept["child"], timeout=20)["data"] == "to %s\r" % dest
    st.close_input()
    st.wait_exit(20)


def test_requests_and_replies(make_node):
    node = rhp_node(make_node)
    c = RhpClient(node.rhp)
    h = c.request({"type": "socket", "pfam": "ax25", "mode": "stream"})["handle"]
    cases = [
        ({"id": 5}, {"type": "errorReply", "id": 5, "errCode": 2, "errText": "Bad or missing type"}),
        ({"type": "keepalive"}, {"type": "keepaliveReply"}),
        ({"type": "Frob", "id": 4}, {"type": "FrobReply", "id": 4, "errCode": 2, "errText": "Bad or missing type"}),
        ({"type": "close", "handle": 30000}, {"type": "closeReply", "errCode": 3, "errText": "Invalid handle"}),
        ({"type": "socket", "pfam": "inet", "mode": "seqpkt"},
         {"type": "socketReply", "errCode": 12, "errText": "Bad or missing parameter"}),
        ({"type": "listen", "handle": h}, {"type": "listenReply", "handle": h, "errCode": 12, "errText": "Missing flags"}),
        ({"type": "bind", "handle": h, "local": "Q1RHP", "port": 9},
         {"type": "bindReply", "errCode": 10, "errText": "No such port"}),
        ({"type": "bind", "handle": h, "local": "Q1RHP", "port": 1},
         {"type": "bindReply", "handle": h, "errCode": 0, "errText": "Ok"}),
        ({"type": "bind", "handle": h, "local": "Q1RHP"}, {"type": "bindReply", "errCode": 16, "errText": "Already bound"}),
        ({"type": "send", "handle": h, "data": "x"},
         {"type": "sendReply", "handle": h, "errCode": 17, "errText": "Not connected"}),
        ({"type": "close", "handle": h}, {"type": "closeReply", "handle": h, "errCode": 0, "errText": "Ok"}),
    ]
    for request, reply in cases:
        assert c.request(request) == reply, request
    c.send({"type": "shutdown"})
    assert c.quiet() == []
    # The node shell through "SWITCH".
    h = c.request({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q1RHP",
                   "remote": "SWITCH"})["handle"]
    assert c.notice("recv", h)["data"] == "Connected to SWITCH\r"
    c.request({"type": "send", "handle": h, "data": "VERSION\r"})
    assert "504p" in c.notice("recv", h)["data"]


def test_a_public_address_needs_auth(make_node, netns_pair):
    net = netns_pair
    cmd = net.exec_args(net.a, os.environ["QNWIN"])
    node = rhp_node(make_node, files={"USERPASS.SYS": "Q1USR secret\n"}, binary=cmd[0], args=cmd[1:])
    script = (
        "import sys, json; sys.path.insert(0, %r)\n"
        "from rhp_client import RhpClient\n"
        "c = RhpClient(%d, host=%r)\n"
        "for r in [{'type': 'socket', 'pfam': 'ax25', 'mode': 'stream'},\n"
        "          {'type': 'auth', 'user': 'Q1USR', 'pass': 'wrong'},\n"
        "          {'type': 'auth', 'user': 'Q1USR', 'pass': 'secret'},\n"
        "          {'type': 'socket', 'pfam': 'ax25', 'mode': 'stream'}]:\n"
        "    print(json.dumps(c.request(r)), flush=True)\n" % (HERE, node.rhp, net.ADDR_A))
    out = subprocess.run(net.exec_args(net.b, "/usr/bin/python3", "-c", script), capture_output=True,
                         text=True, timeout=30)
    replies = [json.loads(line) for line in out.stdout.splitlines()]
    assert len(replies) == 4, out.stderr
    assert replies[0] == {"type": "authReply", "errCode": 14, "errText": "Unauthorised"}
    assert replies[1] == {"type": "authReply", "errCode": 14, "errText": "Unauthorised"}
    assert replies[2] == {"type": "authReply", "errCode": 0, "errText": "Ok"}
    assert replies[3]["errCode"] == 0 and replies[3]["handle"] > 0


@needs_gensio
def test_a_stream_handle_carries_data_both_ways(make_node, gensio):
    node = rhp_node(make_node)
    station = station_accepting(gensio, node, "Q1TST-3")
    c = RhpClient(node.rhp)
    r = c.request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 1, "flags": 128,
                   "local": "Q1RHP", "remote": "Q1TST-3"})
    assert r["errCode"] == 0, r
    h = r["handle"]
    assert c.notice("status", h, timeout=20)["flags"] == 2  # connected
    r = c.request({"type": "send", "handle": h, "data": "hello station\r"})
    assert (r["errCode"], r["status"]) == (0, 2)
    station.wait_for("hello station")
    station.send(b"hello client\n")
    assert c.notice("recv", h, timeout=20)["data"] == "hello client\n"
    # More than 2000 bytes waiting: busy until the session has taken them.
    r = c.request({"type": "send", "handle": h, "data": "x" * 2500 + "\r"})
    assert r["status"] == 2 | 4, r
    assert c.notice("status", h, timeout=20)["flags"] == 2
    station.wait_for("x{2500}", timeout=30)
    # The seqno of numbered notifications counts up from 0.
    c.send({"type": "close", "handle": h})
    assert c.reply("close")["errCode"] == 0
    assert station.proc.wait(20) is not None


@needs_gensio
def test_listen_and_accept_a_station(make_node, gensio):
    node = rhp_node(make_node)
    c = RhpClient(node.rhp)
    h = c.request({"type": "socket", "pfam": "ax25", "mode": "stream"})["handle"]
    assert c.request({"type": "bind", "handle": h, "local": "Q1RHP-1", "port": 1})["errCode"] == 0
    assert c.request({"type": "listen", "handle": h, "flags": 0})["errCode"] == 0
    station = station_calling(gensio, node, "Q1TST-2", "Q1RHP-1")
    accept = c.notice("accept", h, timeout=20)
    assert (accept["remote"], accept["local"], accept["port"]) == ("Q1TST-2", "Q1RHP-1", "1"), accept
    child = accept["child"]
    station.send(b"from the station\r")
    assert c.notice("recv", child, timeout=20)["data"] == "from the station\r"
    assert c.request({"type": "send", "handle": child, "data": "from the program\r"})["errCode"] == 0
    station.wait_for("from the program")
    station.close_input()
    assert "seqno" in c.notice("close", child, timeout=30)
    # Without an id "status" answers with a notification; the listener is still there.
    c.send({"type": "status", "handle": h, "flags": 0})
    assert c.notice("status", h)["flags"] == 0


@needs_gensio
def test_a_listener_for_every_ssid_of_a_call(make_node, gensio, node_net):
    """A user's listener opened with flags 1 takes a station's connect to
    any SSID of the user's callsign; the sysop's listener on one SSID of
    that call opens beside it and takes that SSID, and when either goes the
    other still takes its own. The node's own names stay the node's."""
    net = node_net
    node = rhp_node(make_node, files={"USERPASS.SYS": "Q1USR secret\n"}, binary=net.IP,
                    args=["netns", "exec", net.ns["node"], os.environ["QNWIN"]])
    in_node = net.exec_args("node")
    user = RhpClient(None, sock=net.connect("pub", node.rhp))
    assert user.request({"type": "auth", "user": "Q1USR", "pass": "secret"})["errCode"] == 0
    sysop = RhpClient(None, sock=net.connect("node", node.rhp))

    def listen(client, local, flags):
        return client.request({"type": "open", "pfam": "ax25", "mode": "stream", "local": local,
                               "flags": flags})

    def call(dest, taker, handle, station):
        accepted_call(gensio, node, station, dest, taker, handle, in_node)

    mine = listen(user, "Q1USR", 1)
    assert mine["errCode"] == 0, mine
    ssid9 = listen(sysop, "Q1USR-9", 0)
    assert ssid9["errCode"] == 0, ssid9
    # The same address twice is still one too many.
    assert listen(sysop, "Q1USR-9", 0)["errCode"] == 9
    assert listen(user, "Q1USR", 0)["errCode"] == 9
    call("Q1USR-7", user, mine["handle"], "Q1TST-2")
    call("Q1USR", user, mine["handle"], "Q1TST-3")
    call("Q1USR-9", sysop, ssid9["handle"], "Q1TST-4")
    assert [m for m in user.quiet(1.0) if m.get("type") == "accept"] == []
    # Each keeps what is its own when the other goes.
    assert sysop.request({"type": "close", "handle": ssid9["handle"]})["errCode"] == 0
    call("Q1USR-9", user, mine["handle"], "Q1TST-5")
    ssid9 = listen(sysop, "Q1USR-9", 0)
    assert ssid9["errCode"] == 0, ssid9
    assert user.request({"type": "close", "handle": mine["handle"]})["errCode"] == 0
    call("Q1USR-9", sysop, ssid9["handle"], "Q1TST-6")

    # Every SSID of the node's own call but the ones the node answers on.
    own = listen(sysop, "Q1NOD-3", 1)
    assert own["errCode"] == 0, own
    call("Q1NOD-4", sysop, own["handle"], "Q1TST-7")
    st = station_calling(gensio, node, "Q1TST-8", NODE, in_node)
    st.send(b"VERSION\r")
    st.wait_for("504p", timeout=20)
    assert [m for m in sysop.quiet(1.0) if m.get("type") == "accept"] == []


@needs_gensio
@pytest.mark.parametrize("first", ["rhp", "agwpe"])
def test_one_ssid_registered_over_agwpe_beside_an_rhp_listener_for_every_ssid(make_node, gensio,
                                                                              node_net, first):
    """A user's AGWPE client registers one SSID of the call whose every SSID
    the same user's RHP listener takes: whichever came first, the AGWPE
    client takes that SSID (the bare call too) and the RHP listener every
    other. Either may go and come back in any order; another program's
    registration of the same SSID stays refused, and the node's own calls
    stay the node's."""
    net = node_net
    agw = free_port()
    node = rhp_node(make_node, files={"USERPASS.SYS": "Q1USR secret\n"}, binary=net.IP,
                    args=["netns", "exec", net.ns["node"], os.environ["QNWIN"]], agw=agw)
    in_node = net.exec_args("node")
    rhp = RhpClient(None, sock=net.connect("pub", node.rhp))
    assert rhp.request({"type": "auth", "user": "Q1USR", "pass": "secret"})["errCode"] == 0
    client = AgwClient(None, sock=net.connect("pub", agw))
    client.login("Q1USR", "secret")
    node.wait_log(r"AGWH: \d+ User 'Q1USR' validated")
    stations = iter("Q1TST-%d" % n for n in range(1, 16))

    def listen():
        r = rhp.request({"type": "open", "pfam": "ax25", "mode": "stream", "local": "Q1USR",
                         "flags": 1})
        assert r["errCode"] == 0, r
        return r["handle"]

    def register(call):
        assert client.ask("X", call_from=call)[1] == b"\x01", call

    def to_rhp(dest, handle):
        accepted_call(gensio, node, next(stations), dest, rhp, handle, in_node)

    def to_agwpe(dest):
        st_call = next(stations)
        st = station_calling(gensio, node, st_call, dest, in_node)
        (h, _), _ = client.wait(lambda h, d: h["kind"] == "C", timeout=20)
        assert (h["from"], h["to"]) == (st_call, dest), h
        st.send(b"to %s\r" % dest.encode())
        (h, data), _ = client.wait(lambda h, d: h["kind"] == "D", timeout=20)
        assert data == b"to %s\r" % dest.encode()
        st.close_input()
        st.wait_exit(20)
        client.wait(lambda h, d: h["kind"] == "d", timeout=20)
        assert [m for m in rhp.quiet(0.5) if m.get("type") == "accept"] == []

    if first == "rhp":
        handle = listen()
        register("Q1USR-6")
        register("Q1USR")
    else:
        register("Q1USR-6")
        register("Q1USR")
        handle = listen()
    to_agwpe("Q1USR-6")
    to_agwpe("Q1USR")
    to_rhp("Q1USR-7", handle)
    # The same SSID twice stays one too many, over either interface.
    exact = rhp.request({"type": "open", "pfam": "ax25", "mode": "stream", "local": "Q1USR-6",
                         "flags": 0})
    assert exact["errCode"] == 9, exact
    second = AgwClient(None, sock=net.connect("pub", agw))
    second.login("Q1USR", "secret")
    assert second.ask("X", call_from="Q1USR-6")[1] == b"\x00"
    second.close()
    # The RHP listener goes and comes back: the SSID stays the AGWPE client's.
    assert rhp.request({"type": "close", "handle": handle})["errCode"] == 0
    handle = listen()
    to_agwpe("Q1USR-6")
    to_rhp("Q1USR-5", handle)
    # The AGWPE client lets its SSID go: the RHP listener takes it; it
    # registers it again and takes it back.
    client.send("x", call_from="Q1USR-6")
    client.ask("R")
    to_rhp("Q1USR-6", handle)
    register("Q1USR-6")
    to_agwpe("Q1USR-6")
    # The sysop's client (on the node's own machine) registers another SSID
    # of the user's call: it takes that SSID while it holds it.
    sysop = AgwClient(None, sock=net.connect("node", agw))
    assert sysop.ask("X", call_from="Q1USR-9")[1] == b"\x01"
    st_call = next(stations)
    st = station_calling(gensio, node, st_call, "Q1USR-9", in_node)
    (h, _), _ = sysop.wait(lambda h, d: h["kind"] == "C", timeout=20)
    assert (h["from"], h["to"]) == (st_call, "Q1USR-9"), h
    st.close_input()
    st.wait_exit(20)
    sysop.send("x", call_from="Q1USR-9")
    sysop.ask("R")  # frames are taken in order: the "x" is done
    to_rhp("Q1USR-9", handle)
    sysop.close()
    # The node's own call stays the node's.
    st = station_calling(gensio, node, next(stations), NODE, in_node)
    st.send(b"VERSION\r")
    st.wait_for("504p", timeout=20)
    assert [m for m in rhp.quiet(1.0) if m.get("type") == "accept"] == []
    client.close()


def test_a_named_application_served_by_the_program(make_node):
    telnet = free_port()
    node = rhp_node(make_node, files={"USERPASS.SYS": "Q1USR secret\n"}, telnet=telnet)
    c = RhpClient(node.rhp)
    h = c.request({"type": "open", "pfam": "unix", "mode": "stream", "local": "MYAPP", "flags": 0})["handle"]
    user = TelnetClient(telnet)
    user.login("Q1USR", "secret", until=rb"Type \? for list of commands")
    user.line("myapp")
    accept = c.notice("accept", h)
    assert (accept["remote"].upper(), accept["local"]) == ("Q1USR", "MYAPP"), accept
    child = accept["child"]
    assert c.request({"type": "send", "handle": child, "data": "Hello from MYAPP\r"})["errCode"] == 0
    user.expect(rb"Hello from MYAPP")
    user.line("quit")
    assert c.notice("recv", child)["data"] == "quit\r"
    assert c.request({"type": "close", "handle": child})["errCode"] == 0
    # The application ended the user's connection, as a far end does after CONNECT.
    with pytest.raises(AssertionError, match="closed before"):
        user.expect(rb"never sent", timeout=10)


def test_trace_and_datagrams_on_a_port(make_node):
    node = rhp_node(make_node)
    peer = udp_socket(node.peer_udp)
    c = RhpClient(node.rhp)
    trace = c.request({"type": "open", "pfam": "ax25", "mode": "trace", "port": 1, "flags": 3})["handle"]
    ui = bytearray(frame("CQ", "Q1TST-4", 0x03, b"beacon text", pid=0xF0, digis=("Q3AAA", "Q4BBB")))
    ui[20] |= 0x80  # only the first digipeater has repeated it
    peer.sendto(with_crc(bytes(ui)), (LOOPBACK, node.udp))
    m = c.notice("recv", trace)
    assert m["action"] == "rcvd" and m["port"] == 1 and "seqno" not in m
    assert (m["srce"], m["dest"], m["frametype"], m["ptcl"]) == ("Q1TST-4", "CQ", "UI", "DATA")
    assert m["digis"] == [{"digiCall": "Q3AAA", "repeated": True}, {"digiCall": "Q4BBB", "repeated": False}]
    assert m["data"] == "beacon text"
    # A datagram handle sends a UI frame, which the trace sees going out.
    d = c.request({"type": "socket", "pfam": "ax25", "mode": "dgram"})["handle"]
    assert c.request({"type": "bind", "handle": d, "local": "Q1RHP-5", "port": 1})["errCode"] == 0
    assert c.request({"type": "sendto", "handle": d, "data": "hi all\r"}) == {
        "type": "sendtoReply", "handle": d, "errCode": 7, "errText": "Not connected"}
    assert c.request({"type": "sendto", "handle": d, "remote": "ID", "data": "hi all\r"})["errCode"] == 0
    sent = c.notice("recv", trace)
    assert (sent["action"], sent["srce"], sent["dest"], sent["data"]) == ("sent", "Q1RHP-5", "ID", "hi all\r")
    peer.settimeout(5)
    wire, _ = peer.recvfrom(2048)
    assert b"hi all\r" in wire
    # A UI frame for the bound callsign reaches the datagram handle.
    peer.sendto(with_crc(frame("Q1RHP-5", "Q1TST-4", 0x03, b"to you", pid=0xF0)), (LOOPBACK, node.udp))
    got = c.notice("recv", d)
    assert (got["action"], got["port"], got["remote"], got["local"], got["data"]) == (
        "rcvd", "1", "Q1TST-4", "Q1RHP-5", "to you")


def test_websocket_transport_and_hostile_frames(make_node):
    websocket = pytest.importorskip("websocket")
    node = rhp_node(make_node)
    ws = websocket.create_connection("ws://127.0.0.1:%d/rhp" % node.rhp, timeout=5)
    ws.send(json.dumps({"type": "socket", "pfam": "ax25", "mode": "stream", "id": 3}))
    reply = json.loads(ws.recv())
    assert reply["type"] == "socketReply" and reply["id"] == 3 and reply["errCode"] == 0
    ws.send(json.dumps({"type": "keepalive"}))
    assert json.loads(ws.recv()) == {"type": "keepaliveReply"}
    ws.send(json.dumps({"type": "keepalive", "pad": "p" * 20000}))  # the 16-bit length form
    assert json.loads(ws.recv()) == {"type": "keepaliveReply"}
    ws.close()
    # The accept value of RFC 6455's example key.
    s = tcp_connect(node.rhp)
    s.sendall(b"GET /rhp HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    assert b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" in recv_until(s, rb"\r\n\r\n")
    s.close()
    # Frames written byte by byte: ping and close are answered, hostile
    # frames end the connection.
    raw = RawWebSocket(node.rhp, path="/rhp")
    raw.send(client_frame(0x89, b"ab"))
    assert raw.frame() == (0x8A, b"ab")
    raw.send(client_frame(0x88, b"\x03\xe8bye"))
    assert raw.frame() == (0x88, b"\x03\xe8bye")
    raw.close()
    for hostile in (client_frame(0x81, b"{}", mask=False),
                    client_frame(0x81, b"{}", length_form=64),
                    client_frame(0x89, b"p" * 200, length_form=16)):
        raw = RawWebSocket(node.rhp, path="/rhp")
        raw.send(hostile)
        assert raw.closed(), hostile[:4]
        raw.close()
    # A message too long for the length framing is skipped, then nothing more is read.
    c = RhpClient(node.rhp)
    c.send_raw(b"\x20\x01" + b"x" * 8193)
    c.send({"type": "keepalive"})
    assert c.quiet(1.0) == []
    node.wait_log(r"RHP: \d+ Rcvd unmasked frame")


class _HereNamespace:
    """Runs the browser driver in the test's own network namespace."""
    b = None

    @staticmethod
    def exec_args(_ns, *cmd):
        return list(cmd)


@pytest.fixture
def page_server(tmp_path):
    """A static web server on loopback for the browser's pages (pages that
    the browser itself fetches: intercepted ones would not reach RHP)."""
    (tmp_path / "index.html").write_text("<p>a page</p>")
    port = free_port()
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", LOOPBACK],
                            cwd=str(tmp_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not can_connect(port):
            assert time.monotonic() < deadline, "the page server did not start"
            time.sleep(0.05)
        yield port
    finally:
        proc.kill()
        proc.wait()


def test_a_page_of_another_site_must_authenticate(make_node, page_server):
    from test_web_browser import Browser, missing
    reason = missing()
    if reason and "namespaces" not in reason:
        pytest.skip(reason)
    node = rhp_node(make_node, files={"USERPASS.SYS": "Q1USR secret\n"})
    browser = Browser(_HereNamespace())
    # Socket, auth, socket again: the types of the three replies.
    script = ("() => new Promise((resolve) => {"
              " const ws = new WebSocket('ws://127.0.0.1:%d/rhp'); const got = [];"
              " const socket = JSON.stringify({type: 'socket', pfam: 'ax25', mode: 'stream'});"
              " ws.onopen = () => ws.send(socket);"
              " ws.onmessage = (m) => { got.push(JSON.parse(m.data).type);"
              "   if (got.length == 1) ws.send(JSON.stringify({type: 'auth', user: 'Q1USR', pass: 'secret'}));"
              "   else if (got.length == 2) ws.send(socket); else resolve(got); };"
              " ws.onerror = () => resolve(['error']); setTimeout(() => resolve(got), 5000); })"
              % node.rhp)
    try:
        # The browser's address is trusted, but a page of another host is not.
        out = browser(op="script", url="http://localhost:%d/" % page_server, script=script)
        assert out["value"] == ["authReply", "authReply", "socketReply"], out
        node.wait_log(r"Page of another site \(http://localhost:\d+\): auth required")
        # A page from the node's own host (its web port) needs no auth.
        out = browser(op="script", url="http://127.0.0.1:%d/" % page_server, script=script)
        assert out["value"] == ["socketReply", "authReply", "socketReply"], out
    finally:
        browser.close()
