"""AX.25 sessions against gensio, an AX.25 stack nobody on this project
wrote: a station connects in over the node's KISS port and gets the connect
text and the shell; a telnet user connects out with CONNECT to a gensio
server and data flows both ways until either end disconnects.

The radio: a socat pty pair; the node's KISS interface on one end, gensio's
kiss filter on the other."""

import os
import re
import shutil
import subprocess
import time

import pytest

from gensio_peer import (USERPASS, client_args, gensio, kiss_node_config,  # noqa: F401
                         server_args, telnet_login)
from qnnode import free_port, recv_until

NODECALL, NODEALIAS = "Q1NOD", "QNTEST"
CTEXT = "Welcome to the connect test node"
PROMPT = NODECALL + ":" + NODEALIAS + "}"

pytestmark = pytest.mark.skipif(not (shutil.which("gensiot") and shutil.which("socat")),
                                reason="needs gensiot (gensio-bin) and socat")


def pty_pair(tmp_path, trace=None):
    """socat joining two ptys; with trace, socat writes every chunk it
    carries there in hex ("> " from the node's end, "< " from the peer's)."""
    a, b = str(tmp_path / "ttyA"), str(tmp_path / "ttyB")
    args = ["socat"] + (["-x", "-v"] if trace else []) + ["pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b]
    err = open(trace, "w") if trace else subprocess.DEVNULL
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.monotonic() + 5
    while not (os.path.exists(a) and os.path.exists(b)):
        assert time.monotonic() < deadline, "socat made no ptys"
        time.sleep(0.02)
    return p, (a, b)


@pytest.fixture
def radio(tmp_path):
    """A pty pair: (the node's end, the peer's end)."""
    p, ends = pty_pair(tmp_path)
    yield ends
    p.kill()
    p.wait()


def kiss_frames(trace, way):
    """The AX.25 frames of one direction ('>' node to peer, '<' peer to
    node) in a socat hex trace, KISS framing and escapes removed."""
    data = bytearray()
    keep = False
    with open(trace) as f:
        for line in f:
            if line.startswith(("> ", "< ")):
                keep = line[0] == way
            elif keep and line.startswith(" "):
                data += bytes.fromhex(line.split("  ")[0])
    frames = []
    for chunk in bytes(data).split(b"\xc0"):
        chunk = chunk.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
        if len(chunk) > 15 and chunk[0] == 0:  # a data frame on KISS port 0
            frames.append(chunk[1:])
    return frames


def node_config(tty, telnet=None):
    return kiss_node_config(NODECALL, NODEALIAS, CTEXT, tty, telnet,
                            ["FRACK 3000"])


def test_a_station_connects_in_and_uses_the_shell(make_node, radio, gensio):
    node_tty, peer_tty = radio
    node = make_node(node_config(node_tty)).start()
    peer = gensio(client_args(peer_tty, "Q1USR-2", NODEALIAS))
    # Connected to the alias: the connect text comes at once.
    peer.wait_for(re.escape(CTEXT))
    mark = len(peer.text())
    peer.send(b"version\r")
    peer.wait_for(r"multi-protocol router[^\r]*\r[^\r]*\r", start=mark)
    peer.wait_for(re.escape(PROMPT), start=mark)
    assert "\n" not in peer.text()  # an AX.25 stream ends lines with CR alone
    # LINKS shows this very link, connected (state 5), on port 1.
    mark = len(peer.text())
    peer.send(b"links\r")
    peer.wait_for(r"AX25 L2 Links:", start=mark)
    peer.wait_for(r" Q1USR-2 +%s +1 +5 " % NODEALIAS, start=mark)
    # BYE: the node sends what is queued and disconnects; gensio ends.
    peer.send(b"bye\r")
    assert peer.wait_exit() is not None
    assert node.proc.poll() is None


def test_the_node_call_gets_a_session_with_its_first_line(make_node, radio, gensio):
    node_tty, peer_tty = radio
    node = make_node(node_config(node_tty)).start()
    peer = gensio(client_args(peer_tty, "Q1USR-3", NODECALL))
    # No connect text on the node call by default (CTFLAGS 1): the link
    # stays quiet until the station says something.
    node.wait_log(r"incoming connection from Q1USR-3")
    peer.send(b"version\r")
    peer.wait_for(r"multi-protocol router")
    # A connect text would have come ahead of the answer on the link.
    assert CTEXT not in peer.text()
    peer.wait_for(re.escape(PROMPT))
    peer.close_input()  # gensio disconnects: the session ends with the link
    assert peer.wait_exit() is not None
    node.wait_log(r"disconnected from Q1USR-3")
    assert node.proc.poll() is None


def node_with_telnet(make_node, radio):
    telnet = free_port()
    node = make_node(node_config(radio[0], telnet), files=USERPASS)
    node.start()
    node.wait_listening(telnet)
    return node, telnet


def connect_out(user, gensio, peer_tty, line):
    """A gensio server for Q1SRV, then the user's CONNECT line to it."""
    server = gensio(server_args(peer_tty, "Q1SRV"))
    time.sleep(0.5)  # the accepter opens the pty
    user.sendall(line + b"\r\n")
    recv_until(user, rb"Connected to Q1SRV", timeout=15)
    return server


def read_to_end(sock, timeout=20):
    sock.settimeout(timeout)
    data = b""
    for chunk in iter(lambda: sock.recv(4096), b""):
        data += chunk
    return data


def test_connect_out_relays_both_ways_and_the_far_end_ends_it(make_node, radio, gensio):
    command = b"c 1 q1srv"
    node, telnet = node_with_telnet(make_node, radio)
    peer_tty = radio[1]
    user = telnet_login(telnet, CTEXT)
    # With "S" the user comes back to the shell when the far end leaves.
    server = connect_out(user, gensio, peer_tty, command + b" s")
    user.sendall(b"hello server\r\n")
    server.wait_for(r"hello server", timeout=5)
    server.send(b"hello user\r")
    recv_until(user, rb"hello user", timeout=10)
    server.close_input()  # gensio disconnects
    recv_until(user, rb"Welcome back", timeout=20)
    server.wait_exit()
    # The shell answers again.
    user.sendall(b"version\r\n")
    recv_until(user, rb"multi-protocol router", timeout=10)

    # Without "S" the far end's disconnect ends the session.
    server = connect_out(user, gensio, peer_tty, command)
    server.close_input()
    assert b"Welcome back" not in read_to_end(user)
    user.close()
    assert node.proc.poll() is None


# Control bytes (P/F set) on the wire in the CX case.
SABME, UA, XID, FRMR = 0x7F, 0x73, 0xBF, 0x97


def test_cx_link_that_gensio_follows_with_xid_carries_data(make_node, tmp_path, gensio):
    """gensio answers the node's SABME with UA and then an XID command. The
    node answers with an XID response that keeps the link as it is (no
    FRMR), and the modulo-128 link carries data both ways."""
    trace = str(tmp_path / "radio.txt")
    socat, (node_tty, peer_tty) = pty_pair(tmp_path, trace)
    try:
        telnet = free_port()
        node = make_node(kiss_node_config(NODECALL, NODEALIAS, CTEXT, node_tty, telnet,
                                          ["FRACK 2000", "RETRIES 3"]), files=USERPASS).start()
        node.wait_listening(telnet)
        user = telnet_login(telnet, CTEXT)
        server = connect_out(user, gensio, peer_tty, b"cx 1 q1srv s")
        user.sendall(b"hello server\r\n")
        server.wait_for(r"hello server", timeout=20)
        server.send(b"hello user\r")
        recv_until(user, rb"hello user", timeout=20)
        user.close()
        assert node.proc.poll() is None
    finally:
        socat.kill()
        socat.wait()
    sent = kiss_frames(trace, ">")
    heard = kiss_frames(trace, "<")
    assert [f[14] for f in heard[:2]] == [UA, XID], heard
    # The XID command (destination C bit set) is answered by an XID response
    # (source C bit set) right after the SABME, and no FRMR ever goes out.
    assert heard[1][6] & 0x80 and not heard[1][13] & 0x80
    assert [f[14] for f in sent[:2]] == [SABME, XID], sent
    assert sent[1][13] & 0x80 and not sent[1][6] & 0x80
    assert FRMR not in [f[14] for f in sent]


def test_the_user_leaving_disconnects_the_downlink(make_node, radio, gensio):
    node, telnet = node_with_telnet(make_node, radio)
    user = telnet_login(telnet, CTEXT)
    server = connect_out(user, gensio, radio[1], b"c 1 q1srv")
    user.sendall(b"before leaving\r\n")
    server.wait_for(r"before leaving")
    user.close()
    # The node sends DISC; gensio sees the connection end and exits.
    assert server.wait_exit(timeout=20) is not None
    assert node.proc.poll() is None


def test_a_station_that_never_answers_gives_failure_and_the_shell(make_node, radio):
    telnet = free_port()
    cfg = kiss_node_config(NODECALL, NODEALIAS, CTEXT, radio[0], telnet,
                           ["FRACK 1000", "RETRIES 2"])
    node = make_node(cfg, files=USERPASS).start()
    node.wait_listening(telnet)
    user = telnet_login(telnet, CTEXT)
    user.sendall(b"c 1 q1non\r\n")
    recv_until(user, rb"Trying Q1NON", timeout=10)
    # The link layer gives up after its retries; the session says so and
    # the user is back at the prompt with no link left.
    recv_until(user, rb"Failure with Q1NON", timeout=20)
    user.sendall(b"links\r\n")
    data = recv_until(user, rb"\(End of list\)", timeout=10)
    assert b"Q1NON" not in data.split(b"AX25 L2 Links:")[-1]
    user.close()
    assert node.proc.poll() is None


def test_connect_refusals_reach_the_user(make_node, radio):
    node, telnet = node_with_telnet(make_node, radio)
    user = telnet_login(telnet, CTEXT)
    for line, text in ((b"c 7 q1srv", rb"Invalid port"),
                       (b"c 1", rb"Syntax error"),
                       (b"c 1 q1srv v a,b,c,d,e,f,g,h,i", rb"Too many digis"),
                       (b"c " + NODECALL.encode(), rb"Connected to " + NODEALIAS.encode())):
        user.sendall(line + b"\r\n")
        recv_until(user, text, timeout=10)
    user.close()
    assert node.proc.poll() is None
