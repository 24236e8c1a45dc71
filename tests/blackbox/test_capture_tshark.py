"""The node's packet capture (LOG/yymmdd_3.pcap, link type 3) read back by
tshark: every frame a scripted KISS TNC on a pty hands the node, and every
frame the node sends, is recorded byte for byte and decodes with the
addresses and control fields that were on the wire. Malformed frames are
recorded too and do the node no harm."""

import os
import shutil
import struct
import subprocess
import time

import pytest

from kisstnc import KissTnc, addr, frame, stuff
from qnnode import example_config, free_port, open_pty

pytestmark = pytest.mark.skipif(not shutil.which("tshark"), reason="tshark is needed (tools/setup.sh)")

NODECALL = "Q1QRN"
FEND, FESC = 0xC0, 0xDB


def kiss(ax25):
    return stuff(b"\x00" + ax25)


def repeated(ax25, count):
    """The frame with the H bit set on its first `count` digipeaters."""
    out = bytearray(ax25)
    for i in range(count):
        out[14 + 7 * i + 6] |= 0x80
    return bytes(out)


def pcap_records(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, _, _, _, _, linktype = struct.unpack("<IHHiIII", data[:24])
    assert magic == 0xA1B2C3D4 and linktype == 3
    records, pos = [], 24
    while pos < len(data):
        _, _, caplen, length = struct.unpack("<IIII", data[pos:pos + 16])
        assert caplen == length
        records.append(data[pos + 16:pos + 16 + caplen])
        pos += 16 + caplen
    return records


def tshark_rows(path):
    fields = ["_ws.col.Source", "_ws.col.Destination", "ax25.ctl", "ax25.pid", "ax25.ctl.n_r", "ax25.ctl.n_s",
              "_ws.col.Info"] + ["ax25.via%d" % i for i in range(1, 9)]
    out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=|"] +
                         [a for f in fields for a in ("-e", f)],
                         capture_output=True, text=True, check=True).stdout
    return [line.split("|") for line in out.splitlines()]


@pytest.fixture
def node_on_pty(make_node):
    master, device = open_pty()
    # NODESINTERVAL 0: no NODES poll among the frames compared here.
    config = example_config(NODECALL=NODECALL, NODEALIAS="QNODE", LOG=32767, NUMCONSOLES=0,
                            TELNETPORT=None, HTTPPORT=free_port(), IDINTERVAL=0, NODESINTERVAL=0)
    config = config.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % device)
    node = make_node(config, clock_rate=10).start()
    yield node, KissTnc(master)
    os.close(master)


def answer(tnc, tail):
    """The AX.25 frame the node sent whose information ends with tail."""
    frames = tnc.frames(want=lambda f: f[0] == 0 and f.endswith(tail))
    found = [f[1:] for f in frames if f and f[0] == 0 and f.endswith(tail)]
    assert found, frames
    return found[0]


def capture_path(node):
    names = [f for f in os.listdir(node.path("LOG")) if f.endswith("_3.pcap")]
    assert len(names) == 1, os.listdir(node.path("LOG"))
    return node.path("LOG/" + names[0])


def test_capture_decodes_with_the_fields_on_the_wire(node_on_pty):
    node, tnc = node_on_pty
    digis = ("WIDE1", "D2-1", "D3", "D4", "D5", "D6", "D7", "D8-15")
    # A peer that sends the reserved bits as 0 and both C bits set.
    old_form = bytearray(frame("Q1XYZ", "Q1ABC", 0x03, b"v1", pid=0xF0))
    old_form[6] &= 0x9F
    old_form[13] = (old_form[13] & 0x9F) | 0x80
    sent = [
        repeated(frame("APRS", "Q1ABC-7", 0x03, b"!\xc0\xdb escapes", pid=0xF0, digis=digis), 8),
        frame("Q1XYZ-2", "Q1ABC", 5 << 5 | 0x10 | 3 << 1, b"I frame", pid=0xF0),  # I, N(R) 5, P, N(S) 3
        frame("Q1XYZ-2", "Q1ABC", 2 << 5 | 0x01, command=False),                   # RR response, N(R) 2
        frame(NODECALL, "Q1ABC", 0xF3, b"test\xc0me"),                              # TEST command, P
        bytes(old_form),
    ]
    for f in sent:
        tnc.write(kiss(f))
    reply = answer(tnc, b"test\xc0me")
    assert reply == frame("Q1ABC", NODECALL, 0xF3, b"test\xc0me", command=False)

    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and len(pcap_records(capture_path(node))) < len(sent) + 1:
        time.sleep(0.1)
    records = pcap_records(capture_path(node))
    # What came in, byte for byte in order, and the answer that went out.
    assert records[:4] == sent[:4]
    assert sent[4] in records and reply in records

    rows = tshark_rows(capture_path(node))
    assert len(rows) == len(records)
    aprs = rows[0]
    assert (aprs[0], aprs[1], aprs[2], aprs[3]) == ("Q1ABC-7", "APRS", "0x03", "0xf0")
    assert sum(1 for v in aprs[7:] if v) == 8
    i_frame = rows[1]
    assert (i_frame[0], i_frame[1], i_frame[2], i_frame[3], i_frame[4], i_frame[5]) == \
        ("Q1ABC", "Q1XYZ-2", "0xb6", "0xf0", "5", "3")
    rr = rows[2]
    assert (rr[2], rr[4]) == ("0x41", "2")
    assert any(r[0] == NODECALL and r[1] == "Q1ABC" and r[2] == "0xf3" for r in rows)


def test_malformed_frames_are_recorded_and_survived(node_on_pty):
    node, tnc = node_on_pty
    good = frame("Q1XYZ", "Q1ABC", 0x03, b"ok", pid=0xF0)
    nine = frame("Q1XYZ", "Q1ABC", 0x03, b"x", pid=0xF0, digis=["D%d" % i for i in range(1, 10)])
    lower = bytearray(good)
    lower[7] = ord("q") << 1                                # lower case is no call character
    unterminated = good[:13] + bytes([good[13] & 0xFE]) + b"\x82" * 40  # no address ever ends
    broken = [good[:14], b"\x00" * 20, bytes(lower), nine, unterminated, b"\x01"]
    for f in broken:
        tnc.write(kiss(f))
    tnc.write(bytes([FEND, 0x00, FESC, 0x41, FEND]))       # a bad KISS escape
    tnc.write(kiss(frame(NODECALL, "Q1ABC", 0xF3, b"still here")))
    assert answer(tnc, b"still here") == frame("Q1ABC", NODECALL, 0xF3, b"still here", command=False)
    # Every frame that reached the AX.25 layer was captured as it came.
    assert pcap_records(capture_path(node))[:len(broken)] == broken
    assert node.proc.poll() is None
