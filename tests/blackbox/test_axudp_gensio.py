"""AXUDP links: gensio's independent AX.25 stack connects to the node over
AXUDP (its frames carry the CRC-16 the node checks, and it accepts the
node's answers), tshark decodes the node's capture of both directions, and
scripted peers send keepalives, hostile datagrams and frames to the open ODN
port whose senders UDPHOSTS.SYS keeps across a restart."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from axlink import Relay, answer_to_connect, crc16, gensio_session, udp_socket, with_crc
from kisstnc import addr, frame, split
from netrom_nodes import LossyRelay
from qnnode import LOOPBACK, free_port, free_ports, recv_until
from telnet_client import INVALID, TelnetClient, telnet_login

GENSIOT = shutil.which("gensiot")
TSHARK = shutil.which("tshark")

NODE = "Q8ABC-1"


def head():
    """Node keywords; LOG 32767 includes bit 0x0200, the packet capture. The HTTP
    service gets a port of its own (its default may be taken)."""
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 32767\nNODESINTERVAL 0\nHTTPPORT %d\n"
            % (NODE, free_port()))


def axudp_config(local, remote, iplink="127.0.0.1", extra=""):
    return head() + (
        "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
        "PORT 1\n\tID AXUDP link\n\tINTERFACENUM 1\n\tIPLINK %s\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n%sENDPORT\n"
        % (iplink, local, remote, extra))


def ui(dst, src, text):
    return frame(dst, src, 0x03, text, pid=0xF0)


def test_crc_matches_the_x25_check_value():
    assert crc16(b"123456789") == 0x906E


def pcap_frames(node):
    """(src, dst, ctl) of every frame in the node's AX.25 capture, via tshark."""
    caps = [os.path.join(node.dir, "LOG", f) for f in os.listdir(node.path("LOG"))
            if f.endswith("_3.pcap")]
    assert caps, "no AX.25 capture"
    out = subprocess.run([TSHARK, "-r", caps[0], "-T", "fields", "-e", "_ws.col.Source", "-e", "_ws.col.Destination",
                          "-e", "ax25.ctl"], capture_output=True, text=True, timeout=60).stdout
    return [tuple(line.split("\t")) for line in out.splitlines() if line]


def gensio_cmd(node_port, peer_port):
    return [GENSIOT, "-e", "-1",
            'ax25(laddr=Q1TST-2,addr="0,%s,Q1TST-2",crc=yes,extended=0),udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d'
            % (NODE, peer_port, node_port)]


@pytest.mark.skipif(not GENSIOT or not TSHARK, reason="gensiot and tshark are needed")
def test_gensio_connects_and_runs_a_command_over_axudp(make_node):
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    node = make_node(axudp_config(node_port, peer_port)).start()
    # gensio's open completes only when the node's UA came back with a good
    # CRC; the node then answers the command; at the end gensio disconnects.
    out = gensio_session(gensio_cmd(node_port, peer_port), b"?\r", b"specific help")
    assert b"Basic commands" in out
    node.wait_log(r"incoming connection from Q1TST-2 on port 1")
    node.wait_log(r"SESS: 1 Q1TST-2 U  \?")
    node.wait_log(r"disconnected from Q1TST-2")
    assert node.stop() == 0
    frames = pcap_frames(node)
    assert ("Q1TST-2", NODE, "0x3f") in frames   # SABM with P, from gensio
    assert (NODE, "Q1TST-2", "0x73") in frames   # UA with F, from the node
    assert ("Q1TST-2", NODE, "0x53") in frames   # DISC with P


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_commands_and_answers_arrive_whole_through_a_lossy_relay(make_node):
    node_port, relay_port, peer_port = free_ports(3, socket.SOCK_DGRAM)
    relay = Relay(node_port, 7)
    node = make_node(axudp_config(node_port, relay.port), clock_rate=5).start()
    relay.start()
    commands = 20
    try:
        out = gensio_session(gensio_cmd(relay.port, peer_port), b"?\r" * commands, b"specific help",
                             commands, timeout=90)
    finally:
        relay.stop()
    assert relay.dropped > 0
    # Every command reached the node and every answer came back, in order.
    assert out.count(b"Basic commands") == commands, out
    assert out.count(b'Use "? <cmd>" for specific help on <cmd>') == commands
    assert node.stop() == 0


def port_block(number, ident, iplink, local, remote, extra=""):
    return ("PORT %d\n\tID %s\n\tINTERFACENUM 1\n\tIPLINK %s\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n%sENDPORT\n"
            % (number, ident, iplink, local, remote, extra))


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_two_nodes_linked_by_axudp_carry_a_session(make_node):
    # gensio -> node A (port 1) -> AXUDP -> node B: A on 127.0.0.1, B on
    # 127.0.0.2, so that each side tells its peers apart by address.
    a_user, user, a_link, b_link = free_ports(4, socket.SOCK_DGRAM)
    iface = "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
    a = make_node(head().replace(NODE, "Q8AAA-1") + iface + port_block(1, "User", "127.0.0.1", a_user, user)
                  + port_block(2, "Link to B", "127.0.0.2", a_link, b_link)).start()
    b = make_node(head().replace(NODE, "Q8BBB-1") + iface
                  + port_block(1, "Link to A", "127.0.0.1", b_link, a_link, "\tIPADDRESS 127.0.0.2\n")).start()
    cmd = gensio_cmd(a_user, user)
    cmd[-1] = cmd[-1].replace(NODE, "Q8AAA-1")
    out = gensio_session(cmd, b"C 2 Q8BBB-1\r", b"Connected to Q8BBB-1")
    assert b"Connected to Q8BBB-1" in out
    b.wait_log(r"incoming connection from Q1TST-\d+ on port 1")
    assert a.stop() == 0
    assert b.stop() == 0
    # Both directions of the link in B's capture: A's connect and B's answer.
    frames = pcap_frames(b)
    assert any(f[1] == "Q8BBB-1" and f[2] == "0x3f" for f in frames), frames
    assert any(f[0] == "Q8BBB-1" and f[2] == "0x73" for f in frames), frames


def sent_once(frames):
    """The informations of I frames, each once: a frame sent again (the same
    send number right behind itself) is not counted twice."""
    out = []
    for i, (ns, info) in enumerate(frames):
        if i == 0 or frames[i - 1] != (ns, info):
            out.append(info)
    return out


def test_typed_lines_go_through_a_link_a_frame_a_line(make_node):
    # A telnet user on A connected over AXUDP to B's shell, the relay
    # between them keeping every I frame. Lines that each end before the
    # quiet spell after the last one is over were once collected into one
    # frame; each now leaves as a frame of its own, and what a client sends
    # a character at a time is still collected into one.
    a_link, b_link = free_ports(2, socket.SOCK_DGRAM)
    telnet = free_port()
    relay = Relay(b_link, 0)
    iface = "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
    a = make_node(head().replace(NODE, "Q8AAA-1") + "TELNETPORT %d\n" % telnet + iface
                  + port_block(1, "Link to B", "127.0.0.1", a_link, relay.port),
                  files={"USERPASS.SYS": "Q1USR secret\n"}).start()
    b = make_node(head().replace(NODE, "Q8BBB-1") + iface
                  + port_block(1, "Link to A", "127.0.0.1", b_link, relay.port)).start()
    relay.start()
    try:
        a.wait_listening(telnet)
        user = TelnetClient(telnet).login("Q1USR", "secret", until=rb"commands\r\n")
        user.line("C 1 Q8BBB-1")
        user.expect(rb"Connected to Q8BBB-1", timeout=20)
        lines = ["zzline%d" % i for i in range(5)]
        for text in lines:
            user.line(text)
            time.sleep(0.3)
        for text in lines:
            user.expect(re.escape((INVALID % text).encode()), timeout=20)
        for byte in b"zzchars\r\n":
            user.send(bytes([byte]))
            time.sleep(0.05)
        user.expect(re.escape((INVALID % "zzchars").encode()), timeout=20)
        user.close()
    finally:
        relay.stop()
    assert sent_once(relay.iframes["up"]) == [t.encode() + b"\r" for t in lines + ["zzchars"]], \
        relay.iframes["up"]
    assert a.stop() == 0
    assert b.stop() == 0


def test_frames_the_node_sends_carry_their_crc(make_node):
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    peer = udp_socket(peer_port)
    try:
        node = make_node(axudp_config(node_port, peer_port)).start()
        # A connect request to the node: its answer comes back as AXUDP.
        data, _ = answer_to_connect(peer, node_port, NODE, "Q1TST-2")
        assert len(data) > 16
        assert data[:6] == addr("Q1TST-2")[:6]
        assert data[14] & 0xEF == 0x63  # UA (or DM) for the requesting station
        assert node.stop() == 0
    finally:
        peer.close()


@pytest.mark.parametrize("maxlinks,callers", [(5, 8), (40, 36)])
def test_link_settings_of_the_file_hold_after_start(make_node, maxlinks, callers):
    # MAXLINKS sizes the link pool, both below and above the default of 30;
    # T3 and IDLETIME stay as the file set them.
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    telnet = free_port()
    peer = udp_socket(peer_port)
    try:
        node = make_node(axudp_config(node_port, peer_port)
                         + "MAXLINKS %d\nT3 60\nIDLETIME 120\nTELNETPORT %d\n" % (maxlinks, telnet),
                         files={"USERPASS.SYS": "Q1USR secret\n"}).start()
        answers = []
        for i in range(callers):
            data, _ = answer_to_connect(peer, node_port, NODE, "Q1C%03d" % i)
            answers.append(data[14] & 0xEF)
        ua, dm = 0x63, 0x0F
        assert answers == [ua] * min(maxlinks, callers) + [dm] * max(0, callers - maxlinks), answers
        node.wait_listening(telnet)
        user = telnet_login(telnet, "Q1USR", "secret", until=rb"commands\r\n", timeout=10)
        user.sendall(b"i more\r\n")
        got = recv_until(user, rb"Session Timeout: +\d+", timeout=10).decode("latin-1")
        user.close()
        assert re.search(r"AX25 T3 \(s\): +60 ", got), got
        assert re.search(r"Idletime \(s\): +120 ", got), got
    finally:
        peer.close()


def test_keepalives_flow_only_after_a_quiet_spell(make_node):
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    peer = udp_socket(peer_port)
    try:
        node = make_node(axudp_config(node_port, peer_port, extra="\tKEEPALIVE 5\n"),
                         clock_rate=30).start()
        peer.settimeout(10)
        data, src = peer.recvfrom(2048)
        assert data == b"Keepalive"
        assert src[1] == node_port  # sent from the port's UDPLOCAL
        # The node takes a keepalive from its peer quietly: no intrusion event.
        peer.sendto(b"Keepalive", (LOOPBACK, node_port))
        time.sleep(0.5)
        assert node.proc.poll() is None
        assert node.stop() == 0
        assert "non-AXUDP" not in node.log_text()
    finally:
        peer.close()


def test_hostile_datagrams_are_counted_and_summarised_and_loopback_is_never_banned(make_node):
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    node = make_node(axudp_config(node_port, peer_port)).start()
    good = with_crc(ui(NODE, "Q1TST-2", b"hello"))
    bad_crc = good[:-1] + bytes([good[-1] ^ 0xFF])
    bad_call = bytearray(good[:-2])
    bad_call[3] = 0x01
    cases = [
        b"",
        b"Keep",
        good[:16],                    # one byte too short
        bad_crc,
        with_crc(bytes(bad_call)),    # a byte that is no shifted character
        os.urandom(1400),
        b"\xff" * 60000,              # far beyond any frame
    ]
    junk = udp_socket(0, "127.0.0.2")
    try:
        for d in cases:
            junk.sendto(d, (LOOPBACK, node_port))
        # Far past the score that bans a stranger: loopback is the node's own.
        for _ in range(30):
            junk.sendto(b"\x00" * 30, (LOOPBACK, node_port))
        node.wait_log(r"127\.0\.0\.2 sent 16 bytes of non-AXUDP to AXUDP port %d" % node_port)
    finally:
        junk.close()
    # The node is alive and still serves its real peer.
    peer = udp_socket(peer_port)
    try:
        answer_to_connect(peer, node_port, NODE, "Q1TST-2")
    finally:
        peer.close()
    assert node.stop() == 0
    log = node.log_text()
    assert "IP Banned" not in log
    # Every junk datagram is reported: the first few a line each, the rest
    # of the minute summed up in one line.
    each = re.findall(r"127\.0\.0\.2 sent \d+ bytes of non-AXUDP to AXUDP port \d+\n", log)
    m = re.search(r"127\.0\.0\.2 sent 30 bytes of non-AXUDP to AXUDP port %d \.\.\. repeated (\d+) "
                  r"times" % node_port, log)
    assert m, log
    assert len(each) > 1 and len(each) + int(m.group(1)) == 35, log


# Sends n datagrams of junk from the address src to dst:port (run inside a
# namespace).
JUNK = r"""
import socket, sys
src, dst, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
for _ in range(n):
    s.sendto(bytes(30), (dst, port))
"""


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_junk_datagrams_ban_nothing_and_the_link_keeps_working(make_node, netns_pair):
    # The node in namespace a; its AXUDP peer (gensio) at 192.0.2.2 in b, and
    # a stranger at 192.0.2.3 beside it. UDP sources are easy to forge: junk
    # that claims to come from the peer must not cut the node off from it,
    # nor junk from anyone else ban its claimed sender.
    ns = netns_pair
    stranger = "192.0.2.3"
    ns.ip("-n", ns.b, "addr", "add", stranger + "/24", "dev", "vb")
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    in_a = ns.exec_args(ns.a, os.environ["QNWIN"])
    node = make_node(axudp_config(node_port, peer_port, iplink=ns.ADDR_B), binary=in_a[0],
                     args=in_a[1:]).start()

    def junk(src, n=30):
        subprocess.run(ns.exec_args(ns.b, sys.executable, "-c", JUNK, src, ns.ADDR_A, str(node_port),
                                    str(n)), check=True, timeout=30)

    def connect():
        cmd = ns.exec_args(ns.b, GENSIOT, "-e", "-1",
                           'ax25(laddr=Q1TST-2,addr="0,%s,Q1TST-2",crc=yes,extended=0),'
                           'udp(laddr="ipv4,%s,%d"),%s,%d' % (NODE, ns.ADDR_B, peer_port, ns.ADDR_A,
                                                               node_port))
        return gensio_session(cmd, b"?\r", b"specific help", timeout=30)

    junk(ns.ADDR_B)
    node.wait_log(r"192\.0\.2\.2 sent 30 bytes of non-AXUDP to AXUDP port %d" % node_port)
    assert b"Basic commands" in connect()
    junk(stranger)
    node.wait_log(r"192\.0\.2\.3 sent 30 bytes of non-AXUDP to AXUDP port %d" % node_port)
    assert b"Basic commands" in connect()
    assert node.stop() == 0
    log = node.log_text()
    assert "Banned" not in log, log
    assert len(re.findall(r"incoming connection from Q1TST-2 on port 1", log)) == 2, log


def odn_config(local):
    return head() + (
        "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
        "PORT 1\n\tID ODN\n\tINTERFACENUM 1\n\tIPLINK 255.255.255.255\n\tUDPLOCAL %d\nENDPORT\n" % local)


def test_open_odn_port_learns_senders_and_keeps_them_across_a_restart(make_node):
    node_port, = free_ports(1, socket.SOCK_DGRAM)
    peer = udp_socket(0, "127.0.0.3")
    try:
        node = make_node(odn_config(node_port)).start()
        peer.sendto(with_crc(ui(NODE, "Q1LRN-3", b"hi")), (LOOPBACK, node_port))
        # Frames to the learned station go to where it was heard from.
        data, src = answer_to_connect(peer, node_port, NODE, "Q1LRN-3")
        assert src == (LOOPBACK, node_port)
        assert node.stop() == 0
        hosts = node.read("UDPHOSTS.SYS")
        assert "HOST Q1LRN-3: 127.0.0.3 %d" % peer.getsockname()[1] in hosts

        # The next start reads the file: the peer is known without a frame.
        node2 = make_node(odn_config(node_port), files={"UDPHOSTS.SYS": hosts}).start()
        assert node2.stop() == 0
        assert "HOST Q1LRN-3: 127.0.0.3 %d" % peer.getsockname()[1] in node2.read("UDPHOSTS.SYS")
    finally:
        peer.close()


def text_of(size, seed):
    """Printable lines (no "/", which could end a session) ending in a mark."""
    line = bytes(0x30 + (seed + i) % 40 for i in range(78)) + b"\r"
    body = (line * (size // len(line) + 1))[:size - 6]
    return body + b"#END\r\r"


class Collect(threading.Thread):
    """Everything a gensiot prints."""

    def __init__(self, proc):
        super().__init__(daemon=True)
        self.proc = proc
        self.data = bytearray()
        self.start()

    def run(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            self.data += chunk

    def wait_for(self, mark, stall, start=0):
        """Where mark is, once it came. A transfer on a loaded machine may
        take any time, so the wait ends only when nothing more arrives for
        `stall` seconds or gensiot has ended: the link is dead then."""
        seen, last = len(self.data), time.monotonic()
        while self.data.find(mark, start) < 0:
            if len(self.data) != seen:
                seen, last = len(self.data), time.monotonic()
            assert self.is_alive() or self.data.find(mark, start) >= 0, \
                ("gensiot ended", mark, bytes(self.data[-300:]))
            assert time.monotonic() - last < stall, (mark, len(self.data), bytes(self.data[-300:]))
            time.sleep(0.05)
        return self.data.find(mark, start)


def feed(proc, data):
    """Standard input written from a thread: a pipe holds less than a transfer."""
    def write():
        proc.stdin.write(data)
        proc.stdin.flush()
    threading.Thread(target=write, daemon=True).start()


def cross_connect(make_node, port1_extra, port2_extra, ext_a, ext_b, b_opts=""):
    """gensio A (127.0.0.1) opens a link to the node on port 1 and, through
    the node's shell, a second one from the node on port 2 to the gensio
    server B (127.0.0.2): A's link is made by gensio, B's by the node."""
    a_port, a_node, b_port, b_node = free_ports(4, socket.SOCK_DGRAM)
    iface = "INTERFACE 1\n\tTYPE AXUDP\n\tMTU 400\nENDINTERFACE\n"
    node = make_node(head() + iface + port_block(1, "To A", "127.0.0.1", a_node, a_port, port1_extra)
                     + port_block(2, "To B", "127.0.0.2", b_node, b_port,
                                  "\tIPADDRESS 127.0.0.2\n" + port2_extra)).start()
    b = subprocess.Popen([GENSIOT, "-a", "ax25(laddr=Q1SRV,crc=yes,extended=%d%s),udp,127.0.0.2,%d"
                          % (ext_b, b_opts, b_port)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    a = subprocess.Popen([GENSIOT, "-e", "-1",
                          'ax25(laddr=Q1TST-2,addr="0,%s,Q1TST-2",crc=yes,extended=%d%s),'
                          'udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d' % (NODE, ext_a, b_opts, a_port, a_node)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out_a, out_b = Collect(a), Collect(b)
    time.sleep(0.3)  # the accepter is listening
    a.stdin.write(b"c 2 Q1SRV\r")
    a.stdin.flush()
    out_a.wait_for(b"Connected to Q1SRV", 20)
    return node, a, b, out_a, out_b


def stop_all(node, *procs):
    for p in procs:
        p.kill()
        p.wait()
    assert node.stop() == 0


def capture_path(node):
    return [os.path.join(node.dir, "LOG", f) for f in os.listdir(node.path("LOG")) if f.endswith("_3.pcap")][0]


def xid_frames(node):
    """(source, tshark's summary) of each XID frame in the node's capture."""
    out = subprocess.run([TSHARK, "-r", capture_path(node), "-Y", "ax25.ctl.u_cmd == 0x2b || ax25.ctl.u_resp == 0x2b",
                          "-T", "fields", "-e", "_ws.col.Source", "-e", "_ws.col.Info"],
                         capture_output=True, text=True, timeout=60).stdout
    return [tuple(line.split("\t")) for line in out.splitlines() if line]


def pcap_rows(node):
    """(time, source, destination, control, raw frame) of the node's capture."""
    path = capture_path(node)
    out = subprocess.run([TSHARK, "-r", path, "-T", "fields", "-e", "frame.time_relative", "-e", "_ws.col.Source",
                          "-e", "_ws.col.Destination"], capture_output=True, text=True, timeout=60).stdout
    with open(path, "rb") as f:
        data = f.read()
    raws, pos = [], 24
    while pos < len(data):
        caplen = int.from_bytes(data[pos + 8:pos + 12], "little")
        raws.append(data[pos + 16:pos + 16 + caplen])
        pos += 16 + caplen
    rows = [line.split("\t") for line in out.splitlines() if line]
    assert len(rows) == len(raws)
    return [(float(t), src, dst, raw[14], raw) for (t, src, dst), raw in zip(rows, raws)]


@pytest.mark.skipif(not GENSIOT or not TSHARK, reason="gensiot and tshark are needed")
def test_modulo_128_link_made_by_gensio_carries_48_kb_both_ways(make_node):
    # A's link is modulo 128 (made by gensio); what A sends goes on to B, a
    # modulo-8 link with gensio's window of 4, and what B sends comes back
    # to A over the modulo-128 link.
    node, a, b, out_a, out_b = cross_connect(make_node, "\tMAXFRAME 32\n", "", 1, 0)
    try:
        to_b, to_a = text_of(48 * 1024, 0), text_of(48 * 1024, 5)
        feed(a, to_b)
        end = out_b.wait_for(b"#END\r\r", 60)
        assert bytes(out_b.data[:end + 6]) == to_b
        start = len(out_a.data)
        feed(b, to_a)
        end = out_a.wait_for(b"#END\r\r", 60, start)
        assert bytes(out_a.data[start:end + 6]) == to_a
    finally:
        stop_all(node, a, b)
    rows = pcap_rows(node)
    assert ("Q1TST-2", NODE) in [(src, dst) for _, src, dst, ctl, _ in rows if ctl == 0x7F]
    assert not [r for r in rows if r[3] in (0x87, 0x97)], "FRMR sent"


@pytest.mark.skipif(not GENSIOT or not TSHARK, reason="gensiot and tshark are needed")
def test_modulo_128_link_made_by_the_node_answers_xid_and_carries_48_kb_both_ways(make_node):
    node, b, out_b, user = user_to_gensio(make_node, "\tMAXFRAME 32\n", ",extended=1")
    try:
        to_b, to_user = text_of(48 * 1024, 0), text_of(48 * 1024, 7)
        user.sendall(to_b.replace(b"\r", b"\r\n"))
        end = out_b.wait_for(b"#END\r\r", 60)
        assert bytes(out_b.data[:end + 6]) == to_b
        feed(b, to_user)
        got = recv_until(user, rb"#END\r\n\r\n", timeout=60)
        assert got.replace(b"\r\n", b"\r").endswith(to_user)
    finally:
        user.close()
        stop_all(node, b)
    rows = pcap_rows(node)
    # B answered the node's SABME with UA and then an XID command; the node
    # answered with an XID response with F, and no FRMR went out.
    assert [ctl for _, src, _, ctl, _ in rows if src == "Q1SRV"][:2] == [0x73, 0xBF]
    xid = [(src == "Q1SRV", raw[6] & 0x80, raw[13] & 0x80) for _, src, dst, ctl, raw in rows if ctl == 0xBF]
    assert xid[:2] == [(True, 0x80, 0), (False, 0, 0x80)], xid
    # tshark reads the same from the address bits: command with P, then
    # the node's response with F.
    assert xid_frames(node)[:2] == [("Q1SRV", "U P, func=XID"), ("Q1USR-15", "U F, func=XID")]
    assert not [r for r in rows if r[3] in (0x87, 0x97)], "FRMR sent"


def user_to_gensio(make_node, port_extra, b_opts, ports=None, read=True, node_extra="", clock_rate=None):
    """A node with one AXUDP port and a telnet user connected through it to
    the gensio server B (Q1SRV): the node makes the link. ports: the node's
    UDP port, where it sends and where B listens (a relay between them);
    with read False nobody reads what B prints yet (out_b is None)."""
    if ports:
        node_port, remote, b_port = ports
    else:
        b_port, node_port = free_ports(2, socket.SOCK_DGRAM)
        remote = b_port
    telnet = free_port()
    node = make_node(axudp_config(node_port, remote, extra=port_extra)
                     + "TELNETPORT %d %d\n" % (free_port(), telnet) + node_extra,
                     files={"USERPASS.SYS": "Q1USR secret\n"}, clock_rate=clock_rate).start()
    node.wait_listening(telnet)
    b = subprocess.Popen([GENSIOT, "-a", "ax25(laddr=Q1SRV,crc=yes%s),udp,127.0.0.1,%d" % (b_opts, b_port)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out_b = Collect(b) if read else None
    user = telnet_login(telnet, "Q1USR", "secret", until=rb"commands\r\n", timeout=10)
    time.sleep(0.3)  # the accepter is listening
    user.sendall(b"c 1 Q1SRV\r\n")
    recv_until(user, rb"Connected to Q1SRV", timeout=20)
    return node, b, out_b, user


@pytest.mark.skipif(not GENSIOT or not TSHARK, reason="gensiot and tshark are needed")
def test_window_1_bulk_polls_with_every_frame_and_never_waits_for_t2(make_node):
    # B acknowledges only after 5 s unless asked: a sender that waited for
    # it would take 5 s a frame.
    node, b, out_b, user = user_to_gensio(make_node, "\tMAXFRAME 1\n\tPACLEN 256\n", ",extended=0,t2=5000")
    try:
        data = text_of(8 * 1024, 3)
        t0 = time.monotonic()
        user.sendall(data.replace(b"\r", b"\r\n"))
        end = out_b.wait_for(b"#END\r\r", 60)
        elapsed = time.monotonic() - t0
        assert bytes(out_b.data[:end + 6]) == data
    finally:
        user.close()
        stop_all(node, b)
    rows = pcap_rows(node)
    to_b = [r for r in rows if r[2] == "Q1SRV" and r[3] & 1 == 0]
    assert len(to_b) >= len(data) // 256, len(to_b)
    assert all(r[3] & 0x10 for r in to_b), "every I frame fills the window and polls"
    assert elapsed < 20, elapsed
    # Each poll is answered with RR and F (a response) at once, and the next
    # frame follows that answer, not B's T2 (a gap of a second may come from
    # the session collecting a frame's worth of the user's text).
    times = [r[0] for r in to_b]
    gaps = [y - x for x, y in zip(times, times[1:])]
    assert max(gaps) < 2.5, gaps
    finals = [r for r in rows if r[1] == "Q1SRV" and r[3] & 0x1F == 0x11 and r[4][13] & 0x80]
    assert len(finals) >= len(to_b) - 1, len(finals)


class BusyWatch:
    """What crosses a relay between the node and gensio B: the node's polls
    to B (S commands with P), B's answers and the node's other frames to B,
    in order, as ("node" or "B", kind) pairs."""

    def __init__(self):
        self.seen = []

    def observe(self, way, data):
        dst, _, dst_c, src_c, ctl, _ = split(data[:-2])
        if way == "ab" and dst != "Q1SRV":
            return
        kind = ("I" if ctl & 1 == 0 else {0x01: "RR", 0x05: "RNR", 0x09: "REJ"}.get(ctl & 0x0F, "S?")
                if ctl & 3 == 1 else {0x0F: "DM", 0x43: "DISC", 0x63: "UA", 0x2F: "SABM"}.get(ctl & 0xEF, "U?"))
        if ctl & 0x10:
            kind += " P" if dst_c and not src_c else " F"
        self.seen.append(("node" if way == "ab" else "B", kind))

    def polls_answered_busy(self):
        """B's RNR answers to the node's polls."""
        return sum(1 for a, b in zip(self.seen, self.seen[1:])
                   if a[0] == "node" and a[1] in ("RR P", "RNR P") and b == ("B", "RNR F"))

    def wait_busy_answers(self, count, stall=20):
        """Until B has answered count polls with RNR; fails when the node
        sends B nothing more for `stall` seconds."""
        seen, last = len(self.seen), time.monotonic()
        while self.polls_answered_busy() < count:
            if len(self.seen) != seen:
                seen, last = len(self.seen), time.monotonic()
            assert time.monotonic() - last < stall, self.seen[-20:]
            time.sleep(0.05)


RETRIES = 4


def busy_gensio(make_node):
    """A telnet user sends B more than it prints before its standard output
    is read, through a relay that watches; T1 is 1 s, T3 as long as it can
    be, so a node that left a busy peer to T3 would not ask it anything in
    the test's time. Returns once B answered twice N2 polls with RNR (the
    link stays while B answers)."""
    node_port, b_port = free_ports(2, socket.SOCK_DGRAM)
    watch = BusyWatch()
    relay = LossyRelay(node_port, b_port, observe=watch.observe)
    node, b, _, user = user_to_gensio(make_node, "\tFRACK 1000\n\tRETRIES %d\n" % RETRIES, ",extended=0",
                                      ports=(node_port, relay.port_for_a, b_port), read=False,
                                      node_extra="T3 65535\n", clock_rate=5)
    data = text_of(400 * 1024, 9)
    threading.Thread(target=lambda: user.sendall(data.replace(b"\r", b"\r\n")), daemon=True).start()
    watch.wait_busy_answers(2 * RETRIES)
    return node, b, user, relay, watch, data


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_a_busy_peer_is_polled_each_t1_and_gets_everything_once_it_reads_again(make_node):
    node, b, user, relay, watch, data = busy_gensio(make_node)
    try:
        # No I frame went to B while it was busy. From B's first RNR with F
        # on: its plain RNR may cross I frames already on the way, but F
        # answers a poll, and no I frame follows a poll until its answer.
        held = watch.seen[watch.seen.index(("B", "RNR F")):]
        assert not [k for w, k in held if w == "node" and k.startswith("I")], held
        out_b = Collect(b)
        end = out_b.wait_for(b"#END\r\r", 60)
        assert bytes(out_b.data[:end + 6]) == data
    finally:
        user.close()
        relay.close()
        stop_all(node, b)


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_a_peer_killed_while_busy_is_dropped_after_n2_unanswered_polls(make_node):
    node, b, user, relay, watch, _ = busy_gensio(make_node)
    try:
        b.send_signal(signal.SIGKILL)
        b.wait()
        node.wait_log(r"disconnected from Q1SRV", timeout=30)
        last_b = max(i for i, (w, _) in enumerate(watch.seen) if w == "B")
        after = [k for w, k in watch.seen[last_b + 1:]]
        assert after == ["RR P"] * RETRIES + ["DM F"], watch.seen[-20:]
    finally:
        user.close()
        relay.close()
        stop_all(node, b)
