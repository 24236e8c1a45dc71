"""Frame protocols below AX.25 with scripted peers: NET/ROM serial framing
(STX/ETX, DLE escapes, an additive checksum) on a serial line, and HDLC
(frame and FCS) carried over a TCP interface."""

import os
import select
import socket
import time

from axlink import crc_ok, with_crc
from kisstnc import frame, split
from qnnode import LOOPBACK, free_port, open_pty, recv_until

NODE = "Q8ABC-1"
STX, ETX, DLE = 0x02, 0x03, 0x10


def config(iface_lines):
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 32767\nHTTPPORT %d\n"
            "INTERFACE 1\n%s\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Framing test\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), iface_lines)


def nrs_encode(f, checksum=None):
    out = bytearray([STX])
    for b in f:
        if b in (STX, ETX, DLE):
            out.append(DLE)
        out.append(b)
    out += bytes([ETX, sum(f) & 0xFF if checksum is None else checksum, 0, 0])
    return bytes(out)


def nrs_frames(data):
    """Decodes every complete NET/ROM serial frame; checks each checksum."""
    out, i = [], 0
    while True:
        i = data.find(bytes([STX]), i)
        if i < 0:
            return out
        body, i, esc = bytearray(), i + 1, False
        while i < len(data):
            b = data[i]
            i += 1
            if esc:
                body.append(b)
                esc = False
            elif b == DLE:
                esc = True
            elif b == ETX:
                break
            else:
                body.append(b)
        else:
            return out
        if i < len(data):
            assert data[i] == sum(body) & 0xFF, "bad checksum from the node"
            out.append(bytes(body))
            i += 1


def read_pty(fd, until, timeout=10.0):
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not until(data):
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            data += os.read(fd, 4096)
    return data


def test_netrom_serial_framing_on_a_serial_line(make_node):
    master, device = open_pty()
    try:
        node = make_node(config("\tTYPE ASYNC\n\tCOM %s\n\tSPEED 9600\n\tPROTOCOL NETROM\n" % device)).start()
        # A frame with a bad checksum is dropped; the STX after it starts a
        # fresh frame, cut short by another STX, then a good one follows.
        sabm = frame(NODE, "Q1TST-2", 0x3F)
        os.write(master, nrs_encode(frame(NODE, "Q1BAD-1", 0x3F), checksum=0x55))
        os.write(master, bytes([STX, 0x41, 0x42]) + nrs_encode(sabm))
        data = read_pty(master, lambda d: len(nrs_frames(d)) >= 1)
        frames = nrs_frames(data)
        assert len(frames) == 1, data
        dst, src, _, _, ctl, _ = split(frames[0])
        assert (dst, src, ctl & 0xEF) == ("Q1TST-2", NODE, 0x63)
        # The node logs each connect it takes: the damaged one never came in.
        node.wait_log(r"incoming connection from Q1TST-2")
        assert node.stop() == 0
        assert "Q1BAD-1" not in node.log_text()
    finally:
        os.close(master)


def test_hdlc_frames_over_a_tcp_interface(make_node):
    port = free_port()
    node = make_node(config("\tTYPE TCP\n\tPROTOCOL HDLC\n\tINTNUM %d\n" % port)).start()
    node.wait_listening(port)
    s = socket.create_connection((LOOPBACK, port), timeout=5)
    try:
        bad = bytearray(with_crc(frame(NODE, "Q1BAD-1", 0x3F)))
        bad[-1] ^= 0xFF
        good = with_crc(frame(NODE, "Q1TST-2", 0x3F))
        for f in (bytes(bad), good):
            s.sendall(len(f).to_bytes(2, "big") + f)
        data = recv_until(s, rb"^[\s\S]{2}", 10)
        while len(data) < 2 + int.from_bytes(data[:2], "big"):
            data += recv_until(s, rb"[\s\S]", 10)
        reply = data[2:2 + int.from_bytes(data[:2], "big")]
        assert crc_ok(reply)
        dst, src, _, _, ctl, _ = split(reply[:-2])
        assert (dst, src, ctl & 0xEF) == ("Q1TST-2", NODE, 0x63)
    finally:
        s.close()
    node.wait_log(r"incoming connection from Q1TST-2")
    assert node.stop() == 0
    assert "Q1BAD-1" not in node.log_text()
