"""TCP and UDP interfaces: KISS over TCP as a server (gensio's AX.25 stack
connects as a KISS client) and as a client of direwolf's KISS TCP port, the
length-prefixed frame form of protocol ax25 over TCP with its 1598-byte
limit, the server's accepted-client address, and a UDP interface."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from axlink import datagram_to, gensio_session
from kisstnc import frame, split
from qnnode import LOOPBACK, connect_retry, free_port, free_ports, recv_until

GENSIOT = shutil.which("gensiot")
DIREWOLF = shutil.which("direwolf")
NODE = "Q8ABC-1"


def config(iface_lines):
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 32767\nHTTPPORT %d\n"
            "INTERFACE 1\n%s\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Network pipe\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), iface_lines)


def tcp_server_config(port, protocol, accept=None):
    lines = "\tTYPE TCP\n\tPROTOCOL %s\n\tINTNUM %d\n" % (protocol, port)
    if accept:
        lines += "\tCONFIG %s\n" % accept
    return config(lines)


def record(f):
    return len(f).to_bytes(2, "big") + f


def read_record(s, timeout=10.0):
    data = recv_until(s, rb"^[\s\S]{2}", timeout)
    while len(data) < 2 + int.from_bytes(data[:2], "big"):
        data += recv_until(s, rb"[\s\S]", timeout)
    n = int.from_bytes(data[:2], "big")
    return data[2:2 + n]


@pytest.mark.skipif(not GENSIOT, reason="gensiot is needed")
def test_gensio_connects_as_a_kiss_client_of_the_tcp_server(make_node):
    port = free_port()
    node = make_node(tcp_server_config(port, "KISS")).start()
    node.wait_listening(port)
    cmd = [GENSIOT, "-e", "-1", 'ax25(laddr=Q1TST-2,addr="0,%s,Q1TST-2",extended=0),kiss,tcp,127.0.0.1,%d'
           % (NODE, port)]
    # gensio's open only completes when the node's UA arrived in KISS.
    out = gensio_session(cmd, b"?\r", b"specific help")
    assert b"Basic commands" in out
    node.wait_log(r"Iface 1 New connect from client 127\.0\.0\.1")
    node.wait_log(r"incoming connection from Q1TST-2 on port 1")
    assert node.stop() == 0


@pytest.mark.skipif(not DIREWOLF, reason="direwolf is needed")
def test_tcp_client_speaks_kiss_to_direwolf(make_node):
    kiss_port = free_port()
    while kiss_port > 49151:  # direwolf takes no higher KISS port
        kiss_port = free_port()
    audio_port, = free_ports(1, socket.SOCK_DGRAM)
    work = tempfile.mkdtemp(prefix="dw-")
    with open(os.path.join(work, "dw.conf"), "w") as f:
        f.write("ADEVICE udp:%d null\nCHANNEL 0\nMYCALL Q1DW\nMODEM 1200\nKISSPORT %d\nAGWPORT 0\n"
                % (audio_port, kiss_port))
    log = open(os.path.join(work, "dw.log"), "wb")
    dw = subprocess.Popen([DIREWOLF, "-c", "dw.conf", "-t", "0"], cwd=work, stdout=log,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def dw_log():
        with open(os.path.join(work, "dw.log"), "rb") as f:
            return f.read().decode("latin-1")

    try:
        deadline = time.monotonic() + 20
        while "Ready to accept KISS TCP client" not in dw_log():
            assert time.monotonic() < deadline, dw_log()
            time.sleep(0.1)
        node = make_node(config("\tTYPE TCP\n\tPROTOCOL KISS\n\tIOADDR 127.0.0.1\n\tINTNUM %d\n"
                                % kiss_port), clock_rate=20).start()
        # The node's KISS parameter frames (sent again by their timer once
        # the connection is up) reach direwolf over the connection.
        while "KISS protocol set TXDELAY" not in dw_log():
            assert time.monotonic() < deadline + 20, dw_log() + node.log_text()
            time.sleep(0.1)
        node.wait_log(r"Iface 1 Connected to server")
        assert node.stop() == 0
    finally:
        dw.kill()
        dw.wait()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


def test_ax25_frames_over_tcp_carry_a_length_and_respect_its_limit(make_node):
    port = free_port()
    node = make_node(tcp_server_config(port, "AX25")).start()
    s = connect_retry(port)
    try:
        # A connect request as a length-prefixed record gets its answer back
        # the same way.
        s.sendall(record(frame(NODE, "Q1TST-2", 0x3F)))
        dst, src, _, _, ctl, _ = split(read_record(s))
        assert (dst, src, ctl & 0xEF) == ("Q1TST-2", NODE, 0x63)
        # A frame of exactly 1598 bytes is taken whole, split over two writes.
        big = frame(NODE, "Q1TST-3", 0x03, b"x" * (1598 - 16), pid=0xF0)
        assert len(big) == 1598
        data = record(big)
        s.sendall(data[:700])
        time.sleep(0.2)
        s.sendall(data[700:])
        s.sendall(record(frame(NODE, "Q1TST-4", 0x3F)))
        dst, _, _, _, ctl, _ = split(read_record(s))
        assert (dst, ctl & 0xEF) == ("Q1TST-4", 0x63)
        # A length field of 1599 closes the connection.
        s.sendall((1599).to_bytes(2, "big") + b"\0" * 10)
        node.wait_log(r"Iface 1 rcvd invalid framelength 1599")
        s.settimeout(5)
        assert s.recv(100) == b""
    finally:
        s.close()
    # The server takes the next client.
    s = connect_retry(port)
    try:
        s.sendall(record(frame(NODE, "Q1TST-5", 0x3F)))
        assert split(read_record(s))[0] == "Q1TST-5"
    finally:
        s.close()
    assert node.stop() == 0


def test_server_with_an_accepted_address_refuses_other_clients(make_node):
    port = free_port()
    node = make_node(tcp_server_config(port, "AX25", accept="127.0.0.5")).start()
    s = connect_retry(port)
    try:
        node.wait_log(r"Iface 1 Rejected client 127\.0\.0\.1")
        s.settimeout(5)
        assert s.recv(10) == b""
    finally:
        s.close()
    s = connect_retry(port, source="127.0.0.5")
    try:
        s.sendall(record(frame(NODE, "Q1TST-2", 0x3F)))
        assert split(read_record(s))[0] == "Q1TST-2"
    finally:
        s.close()
    assert node.stop() == 0


def test_udp_interface_takes_datagrams_from_its_remote_address_only(make_node):
    local, remote = free_ports(2, socket.SOCK_DGRAM)
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind((LOOPBACK, remote))
    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((LOOPBACK, 0))
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.2", 0))
    node = make_node(config("\tTYPE UDP\n\tPROTOCOL AX25\n\tIOADDR 127.0.0.1\n\tINTNUM %d\n\tCOM %d\n"
                            % (local, remote))).start()
    try:
        stranger.sendto(frame(NODE, "Q1TST-7", 0x3F), (LOOPBACK, local))
        assert datagram_to(peer, "Q1TST-7", 1.5) is None
        # The right address from another source port is accepted; the answer
        # goes to the configured remote port.
        other_port.sendto(frame(NODE, "Q1TST-2", 0x3F), (LOOPBACK, local))
        answer = datagram_to(peer, "Q1TST-2", 10)
        assert answer, "no answer to the SABM from the remote address"
        data, src = answer
        assert src == (LOOPBACK, local)
        assert split(data)[4] & 0xEF == 0x63
    finally:
        for s in (peer, other_port, stranger):
            s.close()
    assert node.stop() == 0
