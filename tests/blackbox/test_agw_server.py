"""The node's AGWPE server for host programs: a scripted client walks the
table of frame kinds (version, ports, capabilities, heard list,
registrations, queues, UI and raw frames, monitoring), bad headers end the
connection, a client from a public address must log in, and a station
(gensio's AX.25 stack over AXUDP) holds a connected session with a client's
registered callsign."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys

import pytest

from agwpe import AgwClient, agw_frame, login_data, split_frames
from axlink import crc_ok
from gensio_peer import gensio  # noqa: F401
from kisstnc import addr_text, split
from netrom_nodes import FILES, AxudpPeer
from qnnode import free_port, free_ports

NODE = "Q1NOD"
GENSIOT = shutil.which("gensiot")


def config(agw, links, extra=""):
    """links: (node address, peer address, node UDP port, peer UDP port, port lines)."""
    text = ("NODECALL %s\nNODEALIAS QNOD\nLOCATOR FN31PR\nLOG 32767\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
            "HTTPPORT %d %d\nAGWPORT %d %d\n%s" % (NODE, free_port(), free_port(), free_port(), agw, extra)
            + "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n")
    for n, (mine, peer, local, remote, lines) in enumerate(links, 1):
        text += ("PORT %d\n\tINTERFACENUM 1\n\tIPADDRESS %s\n\tIPLINK %s\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n%s"
                 "ENDPORT\n" % (n, mine, peer, local, remote, lines))
    return text


@pytest.fixture
def server(make_node):
    """A node whose port 1 (RFBAUDS 9600) has a scripted AXUDP station and
    port 2 has RFBAUDS 1200; a client
    from 127.0.0.1 (which needs no login)."""
    agw = free_port()
    n1, p1, n2, p2 = free_ports(4)
    links = [("127.0.5.1", "127.0.5.2", n1, p1,
              "\tID AXUDP link\n\tMHEARD 10\n\tRFBAUDS 9600\n\tTXDELAY 300\n\tTXTAIL 50\n\tPERSIST 63\n"
              "\tSLOTTIME 100\n\tMAXFRAME 4\n"),
             ("127.0.6.1", "127.0.6.2", n2, p2, "\tID Second port\n\tRFBAUDS 1200\n")]
    node = make_node(config(agw, links), files=FILES).start()
    node.wait_listening(agw)
    peer = AxudpPeer("Q1HRD", NODE, n1, p1, "127.0.5.2", "127.0.5.1")
    client = AgwClient(agw)
    node.wait_log(r"AGWH: \d+ Client auto-validated")
    yield node, client, peer, agw
    client.close()
    peer.close()


def sent_frame(peer, timeout=5.0):
    """The next AX.25 frame the node sends to the scripted station."""
    peer.sock.settimeout(timeout)
    data, _ = peer.sock.recvfrom(4096)
    assert crc_ok(data)
    return data[:-2]


def test_queries_by_the_table_of_frame_kinds(server):
    node, client, peer, _ = server
    # Heard: a UI frame from the station before the question.
    peer.ui_frame("APRS", b">heard", pid=0xF0)
    table = [
        # (frame kind, port, expected reply data)
        ("R", 0, struct.pack("<II", 2000, 20)),
        ("G", 0, b"2;Port1 with AXUDP link;Port2 with Second port;\0"),
        # Baud code (9600: 96 / 4 / 4 = 6, two divisions), 1, TXDELAY / 10,
        # TXTAIL / 10, PERSIST, SLOTTIME / 10, MAXFRAME, five zeros.
        ("g", 0, bytes([2, 1, 30, 5, 63, 10, 4, 0, 0, 0, 0, 0])),
        ("y", 0, b"\0\0\0\0"),
        ("Y", 0, b"\0\0\0\0"),
    ]
    for kind, port, want in table:
        h, data = client.ask(kind, port=port, call_from="Q1AGW", call_to="Q1XYZ")
        # The link's queue ("Y") names its link by both callsigns; every
        # other reply has an empty CallTo.
        to = "Q1XYZ" if kind == "Y" else ""
        assert (h["port"], h["pid"], h["from"], h["to"], data) == (port, 0, "Q1AGW", to, want), kind
    assert client.ask("g", port=1)[1][0] == 0  # RFBAUDS 1200: baud code 0
    # A port that does not exist gets no answer to "g"; the next question does.
    client.send("g", port=7)
    h, data = client.ask("R")
    assert h["kind"] == "R"
    # The heard list: always 20 frames, the newest station first.
    client.send("H", port=0)
    heard = client.frames(20)
    assert [h["kind"] for h, _ in heard] == ["H"] * 20
    text = heard[0][1].split(b"\0")[0].decode()
    assert text.split()[0] == "Q1HRD" and text.count(",") == 2, text
    assert len(heard[0][1]) == len(text) + 1 + 32
    assert heard[1][1].split(b"\0")[0].split() == [b"00:00:00", b"00:00:00"]
    assert heard[1][1].endswith(bytes(32))
    # Unknown kinds are ignored without an answer.
    client.send("Z")
    assert client.ask("R")[0]["kind"] == "R"


def test_registrations_and_their_refusals(server):
    node, client, peer, agw = server
    other = AgwClient(agw)
    try:
        assert client.ask("X", call_from="Q1AGW")[1] == b"\x01"
        assert client.ask("X", call_from="Q1AGW")[0]["from"] == "Q1AGW"
        # Held by a port (the node's own call) or by another client: refused.
        assert client.ask("X", call_from=NODE)[1] == b"\x00"
        assert other.ask("X", call_from="Q1AGW")[1] == b"\x00"
        assert other.ask("X", call_from="Q1AGW-16")[1] == b"\x00"
        client.send("x", call_from="Q1AGW")
        assert other.ask("X", call_from="Q1AGW")[1] == b"\x01"
    finally:
        other.close()


def test_ui_and_raw_frames_go_out_on_the_port(server):
    node, client, peer, _ = server
    client.send("M", port=0, pid=0xF0, call_from="Q1AGW", call_to="APRS", data=b"plain ui")
    dst, src, _, _, ctl, rest = split(sent_frame(peer))
    assert (dst, src, ctl, rest) == ("APRS", "Q1AGW", 0x03, b"\xf0plain ui")
    # "V": two digipeaters, then the information after the 21-byte list.
    digis = bytes([2]) + b"Q1DG1".ljust(10, b"\0") + b"Q1DG2-3".ljust(10, b"\0")
    client.send("V", port=0, pid=0xF0, call_from="Q1AGW", call_to="CQ", data=digis + b"via two")
    f = sent_frame(peer)
    assert split(f)[5] == b"\xf0via two"
    assert [addr_text(f[14:21]), addr_text(f[21:28])] == ["Q1DG1", "Q1DG2-3"]
    # A count that runs past the data sends nothing (the next frame out is
    # the raw one below).
    client.send("V", port=0, pid=0xF0, call_from="Q1AGW", call_to="CQ", data=bytes([3]) + b"Q1DG1")
    # "K": the data after its port byte is the whole frame.
    raw = bytes([0]) + bytes([ord(c) << 1 for c in "Q1RAW "]) + b"\x60" + \
        bytes([ord(c) << 1 for c in "Q1AGW "]) + b"\x61\x03\xf0raw frame"
    client.send("K", port=0, data=raw)
    assert sent_frame(peer).endswith(b"raw frame")


def test_connects_by_every_kind_go_out_from_registered_calls_only(server):
    node, client, peer, _ = server
    assert client.ask("X", call_from="Q1AGW")[1] == b"\x01"
    digis = bytes([2]) + b"Q1DG1".ljust(10, b"\0") + b"Q1DG2-3".ljust(10, b"\0")
    # (kind, station called, data, digipeaters the SABM must carry)
    table = [("C", "Q1XYZ", b"", []), ("c", "Q1XYZ-1", b"", []),
             ("v", "Q1XYZ-2", digis, ["Q1DG1", "Q1DG2-3"])]
    for kind, call, data, path in table:
        # A call the client did not register connects nothing.
        client.send(kind, port=0, call_from="Q1OTH", call_to=call, data=data)
        client.send(kind, port=0, call_from="Q1AGW", call_to=call, data=data)
        f = sent_frame(peer)
        dst, src, _, _, ctl, _ = split(f)
        assert (dst, src, ctl & 0xEF) == (call, "Q1AGW", 0x2F), (kind, f)
        assert [addr_text(f[14 + 7 * i:21 + 7 * i]) for i in range(len(path))] == path, kind
        # The link is the client's: its disconnect clears it (a DISC follows).
        client.send("d", port=0, call_from="Q1AGW", call_to=call)
        while split(sent_frame(peer))[4] & 0xEF != 0x43:
            pass


def test_monitoring_copies_frames_raw_and_as_text(server):
    node, client, peer, _ = server

    def toggle(kind):
        # The answer to "R" shows the toggle has been taken.
        client.send(kind)
        client.ask("R")

    toggle("k")
    peer.ui_frame("APRS", b">raw copy", pid=0xF0)
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "K")
    assert h["port"] == 0 and data[0] == 0 and data.endswith(b">raw copy")
    toggle("k")  # off again
    toggle("m")
    peer.ui_frame("Q1DST", b"\x45\x00", pid=0xCC)
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "U")
    assert (h["from"], h["to"], h["pid"]) == ("Q1HRD", "Q1DST", 0xCC)
    text = data.decode("latin-1")
    assert text.startswith("0:Fm Q1HRD To Q1DST <UI pid=CC Len=6>[") and text.endswith("]\r[IP]\r\0"), text
    peer.ui_frame("APRS", b"text line", pid=0xF0)
    (h, data), before = client.wait(lambda h, d: h["kind"] == "U")
    assert data.endswith(b"]\rtext line\r"), data
    assert not [f for f in before if f[0]["kind"] == "K"]
    # Frames the node sends are reported too ("T" for its UI frames).
    client.send("M", port=1, pid=0xF0, call_from="Q1AGW", call_to="BEACON", data=b"sent")
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "T")
    assert h["port"] == 1 and data.startswith(b"1:Fm Q1AGW To BEACON <UI")


def test_bad_headers_end_the_connection_good_lengths_do_not(server):
    node, client, peer, agw = server
    # Lengths 0 and 3000 are frames like any other.
    client.send("M", port=0, pid=0xF0, call_from="Q1AGW", call_to="APRS", data=b"x" * 3000)
    assert client.ask("R")[1] == struct.pack("<II", 2000, 20)
    for length in (3001, 0xFFFFFFFF):
        c = AgwClient(agw)
        c.sock.sendall(agw_frame("M", length=length) + b"y" * 100)
        assert c.closed(), length
        c.close()
    node.wait_log(r"AGWH: \d+ Aborted \(Sync fail\)")
    assert client.ask("R")[0]["kind"] == "R"


# A client run inside a network namespace: connects (retrying while the
# node starts), sends the frames given in hex one by one, reads until the
# node closes or the time is up, and prints what it got.
NS_CLIENT = r"""
import json, socket, sys, time
host, port, frames, wait = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]), float(sys.argv[4])
deadline = time.time() + 10
while True:
    try:
        s = socket.create_connection((host, port), timeout=5)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.05)
for f in frames:
    s.sendall(bytes.fromhex(f))
    time.sleep(0.2)
data, closed = b"", False
s.settimeout(wait)
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            closed = True
            break
        data += chunk
except (socket.timeout, ConnectionResetError):
    closed = closed or False
print(json.dumps({"data": data.hex(), "closed": closed}))
"""


class PublicClients:
    """A node in namespace a; clients run in namespace b, from 192.0.2.2."""

    def __init__(self, make_node, net, files):
        self.net, self.agw = net, free_port()
        in_a = net.exec_args(net.a, os.environ["QNWIN"])
        node_port, peer_port = free_ports(2)
        link = ("192.0.2.1", "192.0.2.2", node_port, peer_port, "\tID link\n")
        self.node = make_node(config(self.agw, [link]), files=files, binary=in_a[0],
                              args=in_a[1:]).start()

    def run(self, frames, wait=2.0):
        """Sends the frames from the public address: (frames back, closed)."""
        cmd = self.net.exec_args(self.net.b, sys.executable, "-c", NS_CLIENT, self.net.ADDR_A,
                                 str(self.agw), json.dumps([f.hex() for f in frames]), str(wait))
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        out = json.loads(r.stdout)
        return split_frames(bytes.fromhex(out["data"])), out["closed"]


def test_a_client_from_a_public_address_must_log_in(make_node, netns_pair):
    # No example password in the files: those work from loopback only.
    pub = PublicClients(make_node, netns_pair, dict(FILES, **{"PASSWORD.SYS": "Q1OPR s3cret\n"}))
    wrong = agw_frame("P", data=login_data("Q1OPR", "guess"))
    right = agw_frame("P", data=login_data("Q1OPR", "USERPASS"))
    short = agw_frame("P", data=login_data("Q1OPR", "userpass")[:300])
    frames, closed = pub.run([agw_frame("R"), short, wrong, right, agw_frame("R")])
    assert [h["kind"] for h, _ in frames] == ["R"] and not closed, frames
    pub.node.wait_log(r"AGWH: \d+ Frame type 'R' ignored in unlogged state")
    pub.node.wait_log(r"AGWH: \d+ Offered password for 'Q1OPR' doesn't match!")
    assert "guess" not in pub.node.log_text(), "an offered password stays out of the log"
    pub.node.wait_log(r"AGWH: \d+ User 'Q1OPR' validated")
    # Guessing ends after three refusals.
    frames, closed = pub.run([wrong, wrong, wrong, agw_frame("R")])
    assert frames == [] and closed


def test_access_rules_can_admit_a_public_client_without_login(make_node, netns_pair):
    # ACCESS.SYS bit 0x08: admitted without a login.
    files = dict(FILES, **{"ACCESS.SYS": "192.0.2.2/32 8\n"})
    pub = PublicClients(make_node, netns_pair, files)
    frames, closed = pub.run([agw_frame("R")])
    assert [h["kind"] for h, _ in frames] == ["R"] and not closed
    pub.node.wait_log(r"AGWH: \d+ Client auto-validated")


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_a_station_holds_a_connected_session_with_a_registered_call(make_node, gensio):  # noqa: F811
    agw = free_port()
    node_port, peer_port = free_ports(2)
    node = make_node(config(agw, [("127.0.6.1", "127.0.6.2", node_port, peer_port,
                                   "\tID gensio link\n")]), files=FILES).start()
    node.wait_listening(agw)
    client = AgwClient(agw)
    assert client.ask("X", call_from="Q1AGW")[1] == b"\x01"

    def station():
        return gensio(["-e", "-1", 'ax25(laddr=Q1GEN,addr="0,Q1AGW,Q1GEN",extended=0,crc=yes),'
                       'udp(laddr="ipv4,127.0.6.2,%d"),127.0.6.1,%d' % (peer_port, node_port)])

    g = station()
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "C", timeout=15)
    assert (h["port"], h["from"], h["to"]) == (0, "Q1GEN", "Q1AGW")
    assert data == b"*** CONNECTED To Station Q1GEN\r\0"
    g.send(b"hello agw\n")
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "D", timeout=10)
    assert (h["from"], h["to"], h["pid"], data) == ("Q1GEN", "Q1AGW", 0xF0, b"hello agw\n")
    assert client.ask("Y", call_from="Q1AGW", call_to="Q1GEN")[1] == b"\0\0\0\0"
    client.send("D", port=0, pid=0xF0, call_from="Q1AGW", call_to="Q1GEN", data=b"hello gensio\r")
    g.wait_for(r"hello gensio")
    # The client clears the link: gensio sees the disconnect, the client
    # its notice.
    client.send("d", port=0, call_from="Q1AGW", call_to="Q1GEN")
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "d", timeout=10)
    assert data == b"*** DISCONNECTED From Station Q1GEN\r\0"
    assert g.wait_exit() is not None
    # "d" without a link answers at once.
    client.send("d", port=0, call_from="Q1AGW", call_to="Q1NONE")
    (h, data), _ = client.wait(lambda h, d: h["kind"] == "d")
    assert (h["from"], h["to"], data) == ("Q1NONE", "Q1AGW", b"*** DISCONNECTED from Station Q1NONE\r\0")
    # A client that goes away takes its links with it.
    g = station()
    client.wait(lambda h, d: h["kind"] == "C", timeout=15)
    client.close()
    assert g.wait_exit() is not None
    node.wait_log(r"AX25: \d+ disconnected from Q1GEN")
    # A client connects out from its call to a station that takes calls.
    gensio(["-a", 'ax25(laddr=Q1SRV,extended=0,crc=yes),udp,127.0.6.2,%d' % peer_port])
    client = AgwClient(agw)
    assert client.ask("X", call_from="Q1AGW")[1] == b"\x01"
    client.send("C", port=0, call_from="Q1AGW", call_to="Q1SRV")
    (h, data), before = client.wait(lambda h, d: h["kind"] == "C", timeout=15)
    assert (h["from"], h["to"], data) == ("Q1SRV", "Q1AGW", b"*** CONNECTED With Station Q1SRV\r\0")
    client.close()


@pytest.mark.skipif(not (GENSIOT and shutil.which("appserver")), reason="gensiot and direwolf's appserver are needed")
def test_direwolf_appserver_paces_its_output_by_the_queue_of_its_own_link(make_node, gensio, tmp_path):  # noqa: F811
    # direwolf's demonstration server (an AGWPE client) asks "Y" for the
    # frames outstanding on a link and files the answer under the session
    # of the station that the reply's two callsigns name.
    agw = free_port()
    node_port, peer_port = free_ports(2)
    node = make_node(config(agw, [("127.0.6.1", "127.0.6.2", node_port, peer_port,
                                   "\tID gensio link\n")]), files=FILES).start()
    node.wait_listening(agw)
    log = tmp_path / "appserver.log"
    app = subprocess.Popen(["appserver", "-h", "127.0.0.1", "-p", str(agw), "Q1APP"],
                           stdout=open(log, "wb"), stderr=subprocess.STDOUT)
    try:
        node.wait_log(r"AGWH: \d+ Sending reply type 'X'", timeout=10)  # Q1APP is registered
        g = gensio(["-e", "-1", 'ax25(laddr=Q1GEN,addr="0,Q1APP,Q1GEN",extended=0,crc=yes),'
                    'udp(laddr="ipv4,127.0.6.2,%d"),127.0.6.1,%d' % (peer_port, node_port)])
        g.wait_for(r"Welcome!", timeout=15)
        g.send(b"test 5\r")
        g.wait_for(r"1280 bytes in \d+ seconds", timeout=30)
    finally:
        app.kill()
        app.wait()
    text = re.sub(r"\x1b\[[0-9;]*m", "", log.read_text("latin-1"))
    session = re.search(r"Begin session (\d+): \*\*\* CONNECTED To Station Q1GEN", text).group(1)
    counted = re.findall(r"session (\d+), callback Y outstanding frame_count", text)
    assert counted and set(counted) == {session}, text
