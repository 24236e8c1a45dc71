"""The APRS-IS gateway against an APRS-IS server on loopback: the login and
what goes up (heard on an AXUDP port the test plays the far end of), what
comes down and is put on the air as third-party packets (read back by
decode_aprs), and the rotation over servers that refuse."""

import glob
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from aprsis import AprsIsServer
from axlink import udp_socket, with_crc
from kisstnc import frame, split
from qnnode import example_config, free_port, free_ports
from telnet_client import TelnetClient

APRSCALL = "Q1GW-10"


def ui(dst, src, text, digis=()):
    return frame(dst, src, 0x03, text.encode("latin-1"), pid=0xF0, digis=digis)


def monitor(data):
    """A frame the node sent as "SRC>DST,DIGI:info" (the CRC left off)."""
    body = data[:-2]
    n = 14
    while not body[n - 1] & 1:
        n += 7
    dst, src = split(body)[0], split(body)[1]
    digis = []
    for i in range(14, n, 7):
        c = "".join(chr(b >> 1) for b in body[i:i + 6]).strip()
        ssid = (body[i + 6] >> 1) & 0x0F
        digis.append(c if not ssid else "%s-%d" % (c, ssid))
    head = "%s>%s" % (src, dst) + "".join("," + d for d in digis)
    return head + ":" + body[n + 2:].decode("latin-1")


@pytest.fixture
def gateway(make_node):
    refusing, good = AprsIsServer(refuse=True), AprsIsServer()
    peer = udp_socket()
    node_port = free_port(socket.SOCK_DGRAM)
    telnet, http = free_ports(2)
    cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0, IDINTERVAL=0, IGATE=1,
                         APRSCALL=APRSCALL, LATITUDE="41.5", LONGITUDE="-72.5")
    cfg = cfg.replace("INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n", "INTERFACE 1\n\tTYPE AXUDP\n")
    cfg = cfg.replace("\tINTERFACENUM 1\n", "\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                      "\tUDPREMOTE %d\n\tDIGIFLAG 199\n\tAPRSPATH WIDE2-1\n"
                      % (node_port, peer.getsockname()[1]))
    igate = ("server 127.0.0.1:%d\nserver 127.0.0.1:%d\npause 1\nwait 5\nlog 127\n"
             "pfilter\nifilter Q1* APZ*\n" % (refusing.port, good.port))
    node = make_node(cfg, files={"IGATE.CFG": igate}).start()
    try:
        yield node, refusing, good, peer, node_port
    finally:
        for s in (refusing, good):
            s.close()
        peer.close()


def hear(peer, node_port, data):
    peer.sendto(with_crc(data), ("127.0.0.1", node_port))


def sent_on_air(peer, wanted, timeout=15.0):
    deadline = time.monotonic() + timeout
    seen = []
    while time.monotonic() < deadline:
        peer.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data, _ = peer.recvfrom(2048)
        except socket.timeout:
            break
        text = monitor(data)
        seen.append(text)
        if re.search(wanted, text):
            return text
    raise AssertionError("never sent %r; sent %r" % (wanted, seen))


def test_login_rotation_and_gating_up(gateway):
    node, refusing, good, peer, node_port = gateway
    # The first server refuses; after its pause the gateway takes the next.
    login = good.wait_line(lambda l: l.startswith("user "), timeout=30)
    assert refusing.connections >= 1
    assert good.lines[0] == login, good.lines
    assert re.fullmatch(r"user Q1GW-10 pass 25988 vers QnWin \S+ filter r/41\.50/-72\.50/25", login), login
    # The gateway's log has the login without its passcode.
    logged = "".join(open(p, errors="replace").read()
                     for p in glob.glob(os.path.join(node.dir, "LOG", "*igate.log")))
    assert re.search(r"user Q1GW-10 pass \*\*\*\* vers", logged) and "25988" not in logged, logged
    hear(peer, node_port, ui("APZ001", "Q1ABC-9", ">hello", digis=("WIDE1-1",)))
    good.wait_line(lambda l: l == "Q1ABC-9>APZ001,WIDE1-1,qAR,Q1GW-10:>hello")
    # Packets that came from APRS-IS (or claim to) and wrapped ones that did
    # are not gated back; a wrapped packet from radio goes up as itself.
    hear(peer, node_port, ui("APZ001", "Q1ABC-9", ">looped", digis=("TCPIP*",)))
    hear(peer, node_port, ui("APRS", "Q1ABC-9", "}Q1XYZ>APRS,TCPIP,Q1OTH*:>wrapped loop"))
    hear(peer, node_port, ui("APRS", "Q1ABC-9", "}Q1XYZ>APRS,WIDE1:>inner"))
    hear(peer, node_port, ui("APRS", "Q1ABC-9", ">nogate", digis=("NOGATE",)))
    hear(peer, node_port, ui("APRS", "Q1MRK", ">marker"))
    good.wait_line(lambda l: l.startswith("Q1MRK>"))
    up = [l for l in good.lines if not l.startswith("user ")]
    assert "Q1XYZ>APRS,WIDE1,qAR,Q1GW-10:>inner" in up, up
    assert not [l for l in up if "loop" in l or "nogate" in l], up


def test_internet_to_radio_as_third_party(gateway):
    node, refusing, good, peer, node_port = gateway
    good.wait_line(lambda l: l.startswith("user "), timeout=30)
    good.send("# a comment line")
    good.send("Q2OUT>APZ001,TCPIP*,qAC,T2:>not in the filter")
    good.send("Q1NET>APZ001,TCPIP*,qAC,T2:>hello from the net")
    text = sent_on_air(peer, r"hello from the net")
    assert text == "Q1NODE>APQN04,WIDE2-1:}Q1NET>APZ001,TCPIP,Q1GW-10*:>hello from the net" or \
        text.endswith(":}Q1NET>APZ001,TCPIP,Q1GW-10*:>hello from the net"), text
    if shutil.which("decode_aprs"):
        out = subprocess.run(["decode_aprs"], input=(text + "\n").encode(), capture_output=True,
                             timeout=20).stdout.decode("latin-1")
        out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
        assert "Q1NET>APZ001,TCPIP,Q1GW-10*:>hello from the net" in out, out
        assert "rror" not in out, out
    time.sleep(1)
    peer.settimeout(0.5)
    try:
        while True:
            data, _ = peer.recvfrom(2048)
            assert "not in the filter" not in monitor(data)
    except socket.timeout:
        pass


def test_control_characters_from_the_internet_reach_terminals_in_caret_form(gateway):
    node, refusing, good, peer, node_port = gateway
    telnet = int(re.search(r"(?m)^TELNETPORT (\d+)", node.read("QUARNEL.CFG")).group(1))
    node.write("USERPASS.SYS", "Q1USR userpass\n")
    messages, monitor = TelnetClient(telnet), TelnetClient(telnet)
    for user, command, ready in ((messages, "amsg 1", rb"Using port 1"),
                                 (monitor, "aprs", rb"Use B\[ye\] to exit")):
        user.login("Q1USR", "userpass")
        user.line(command)
        user.expect(ready)
    good.wait_line(lambda l: l.startswith("user "), timeout=30)
    good.send("Q1NET>APZ001,TCPIP*,qAC,T2::Q1USR    :hi\x1b]0;pwned\x07{9")
    shown = {"amsg": messages.expect(rb"Q1NET>Q1USR: [^\r]*\r", 15),
             "aprs": monitor.expect(rb"\[Message to Q1USR\] [^\r]*\r", 15)}
    for session, data in shown.items():
        assert b"\x1b" not in data and b"\x07" not in data, (session, data)
        assert b"hi^[]0;pwned^G{9" in data, (session, data)
    messages.close()
    monitor.close()


# Run inside a namespace: an APRS-IS server for one client that prints the
# first line the client sends (its login).
LOGIN_SERVER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
c, _ = s.accept()
c.sendall(b"# aprsis test server\r\n")
buf = b""
while b"\n" not in buf:
    data = c.recv(4096)
    if not data:
        break
    buf += data
print(buf.split(b"\n")[0].decode("latin-1").rstrip("\r"), flush=True)
c.recv(4096)
"""


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("ip"), reason="needs root (namespaces, TUN)")
def test_a_server_behind_the_nodes_own_ip_port_is_reached_through_its_own_stack(make_node):
    """The server's address is routed through a TUN port of the node's own
    IP stack, which the host cannot reach: the gateway connects through the
    node's own TCP and logs in."""
    from tunnet import PY, TunNet
    port = 14580
    net = TunNet(make_node, head_cfg="IGATE 1\nAPRSCALL %s\nLATITUDE 41.5\nLONGITUDE -72.5\n" % APRSCALL,
                 files={"IGATE.CFG": "server 10.44.0.1:%d\npause 1\nwait 5\n" % port})
    try:
        host = net.hosts[0]
        server = subprocess.Popen(host.args("timeout", "60", PY, "-c", LOGIN_SERVER, host.addr, str(port)),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            assert server.stdout.readline().strip() == "listening"
            login = server.stdout.readline().strip()
            assert login.startswith("user %s pass " % APRSCALL), login
        finally:
            server.kill()
            server.wait()
    finally:
        net.node.kill()
        net.close()
