"""AXTCP links with a scripted peer node (no independent implementation
exists here): the registration records both ways, frames as length-prefixed
records with their CRC, the 512-byte record limit, outgoing links, and the
cap on incoming links."""

import socket
import time

from axlink import crc16
from kisstnc import addr, frame, split
from qnnode import LOOPBACK, connect_retry, free_port, recv_until

NODE = "Q8ABC-1"


def record(f):
    """Length (frame and CRC), the frame, its CRC low byte first."""
    c = crc16(f)
    body = f + bytes([c & 0xFF, c >> 8])
    return len(body).to_bytes(2, "big") + body


def registration(alias, call):
    return record(addr(alias) + addr(call, last=True) + b"\0")


def config(intnum=0, links=()):
    lines = "".join("\tCONFIG LINK %s %d\n" % (h, p) for h, p in links)
    if intnum:
        lines = "\tINTNUM %d\n" % intnum + lines
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 32767\nNODESINTERVAL 0\nHTTPPORT %d\n"
            "INTERFACE 1\n\tTYPE AXTCP\n%s\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID AXTCP link\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), lines)


def read_records(s, count, timeout=10.0):
    """count records: (length, frame without CRC, CRC good)."""
    data = b""
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < count:
        while len(data) < 2 or len(data) < 2 + (int.from_bytes(data[:2], "big") & 0x3FF):
            data += recv_until(s, rb"[\s\S]", max(0.1, deadline - time.monotonic()))
        n = int.from_bytes(data[:2], "big") & 0x3FF
        body, data = data[2:2 + n], data[2 + n:]
        out.append((n, body[:-2], crc16(body[:-2]) == body[-2] | body[-1] << 8))
    return out


def test_server_registers_first_and_answers_on_the_link(make_node):
    port = free_port()
    node = make_node(config(intnum=port)).start()
    s = connect_retry(port)
    try:
        n, reg, good = read_records(s, 1)[0]
        # The node's registration: 17 bytes, from its callsign to its alias.
        assert (n, good) == (17, True)
        assert reg == addr("QNODE")[:6] + bytes([reg[6]]) + addr(NODE)[:6] + bytes([reg[13]]) + b"\0"
        s.sendall(registration("Q1ALS", "Q1PER-1"))
        node.wait_log(r"ATCP: Connected to Q1PER-1:Q1ALS")
        # A station behind the peer connects; the answer comes back on this
        # link as a record with a good CRC.
        s.sendall(record(frame(NODE, "Q1TST-2", 0x3F)))
        n, f, good = read_records(s, 1)[0]
        assert good
        dst, src, _, _, ctl, _ = split(f)
        assert (dst, src, ctl & 0xEF) == ("Q1TST-2", NODE, 0x63)
    finally:
        s.close()
    assert node.stop() == 0


def test_records_up_to_512_bytes_pass_and_513_drops_the_link(make_node):
    port = free_port()
    node = make_node(config(intnum=port)).start()
    s = connect_retry(port)
    try:
        read_records(s, 1)
        s.sendall(registration("Q1ALS", "Q1PER-1"))
        node.wait_log(r"Connected to Q1PER-1:Q1ALS")
        big = frame(NODE, "Q1TST-3", 0x03, b"y" * (510 - 16), pid=0xF0)
        assert len(record(big)) == 514  # length field 512
        # Split over two writes: the record is joined again.
        data = record(big)
        s.sendall(data[:100])
        time.sleep(0.2)
        s.sendall(data[100:])
        # Short records are ignored, the link stays.
        s.sendall((5).to_bytes(2, "big") + b"12345")
        s.sendall(record(frame(NODE, "Q1TST-4", 0x3F)))
        n, f, good = read_records(s, 1)[0]
        assert good and split(f)[0] == "Q1TST-4"
        s.sendall((513).to_bytes(2, "big") + b"\0" * 513)
        node.wait_log(r"Connection aborted: 127\.0\.0\.1")
        s.settimeout(5)
        assert s.recv(100) == b""
    finally:
        s.close()
    assert node.stop() == 0


def test_outgoing_link_connects_and_registers_after_the_server_speaks(make_node):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, 0))
    listener.listen(1)
    listener.settimeout(15)
    try:
        # A faster node clock shortens the back-off before the reconnect.
        node = make_node(config(links=[(LOOPBACK, listener.getsockname()[1])]), clock_rate=10).start()
        s, _ = listener.accept()
        try:
            s.settimeout(1)
            # The server side speaks first: nothing comes before that.
            try:
                early = s.recv(10)
            except socket.timeout:
                early = b""
            assert early == b""
            s.sendall(registration("Q1SRV", "Q1SRV-1"))
            n, reg, good = read_records(s, 1)[0]
            assert (n, good) == (17, True)
            assert split(reg)[1] == NODE
            node.wait_log(r"Connected to Q1SRV-1:Q1SRV")
        finally:
            s.close()
        # The link comes back after the far end closed it.
        s, _ = listener.accept()
        s.close()
    finally:
        listener.close()
    assert node.stop() == 0


def test_the_server_keeps_a_bounded_number_of_incoming_links(make_node):
    port = free_port()
    node = make_node(config(intnum=port)).start()
    socks = []
    try:
        for _ in range(40):
            socks.append(connect_retry(port))
        registered = 0
        for s in socks:
            s.settimeout(3)
            try:
                data = s.recv(19)
            except (socket.timeout, ConnectionResetError):
                data = b""
            if len(data) >= 2 and data[:2] == b"\x00\x11":
                registered += 1
        assert registered == 32
        assert node.proc.poll() is None
    finally:
        for s in socks:
            s.close()
    assert node.stop() == 0
