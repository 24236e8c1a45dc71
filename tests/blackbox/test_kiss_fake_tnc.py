"""A node with a KISS interface on a serial line (a pseudo-terminal) and a
scripted TNC on the other end: initialisation strings, TNC parameters,
byte stuffing both ways, broken byte streams, and the POLLED, CHECKSUM and
ACKMODE extensions, all checked on the wire."""

import calendar
import time

from kisstnc import FEND, KissTnc, frame, split, stuff, xor
from qnnode import free_ports, open_pty

NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))
NODE = "Q1NOD"
USER = "Q1ABC-7"
TEST_CMD = 0xF3   # TEST with P=1
TEST_NOPF = 0xE3  # TEST with P=0


def config(device, kissoptions=None, iface_extra="", ports=(("A", ""),)):
    http, = free_ports(1)
    # NODESINTERVAL 0: no NODES poll among the frames the TNC checks.
    text = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR FN31PR\nHTTPPORT %d\nNUMCONSOLES 0\nNODESINTERVAL 0\n" % (NODE, http)
            + "INTERFACE 1\n\tTYPE ASYNC\n\tPROTOCOL KISS\n\tCOM %s\n\tSPEED 9600\n\tMTU 256\n" % device
            + ("\tKISSOPTIONS %s\n" % kissoptions if kissoptions else "")
            + iface_extra + "ENDINTERFACE\n")
    for n, (channel, extra) in enumerate(ports, 1):
        text += "PORT %d\n\tID Radio %s\n\tINTERFACENUM 1\n\tCHANNEL %s\n%sENDPORT\n" % (n, channel, channel, extra)
    return text


def start_node(make_node, clock_rate=None, **kw):
    master, path = open_pty()
    node = make_node(config(path, **kw), clock_rate=clock_rate, clock_start=NOON if clock_rate else None)
    node.start()
    return node, KissTnc(master)


def cmd_frame(info, control=TEST_CMD, dst=NODE):
    return frame(dst, USER, control, info)


def answers(frames, info):
    """The TEST responses among the frames that carry this info field."""
    out = []
    for f in frames:
        if f is None or len(f) < 16:
            continue
        dst, src, dst_c, src_c, ctl, rest = split(f[1:])
        if ctl & 0xEF == 0xE3 and rest == info:
            out.append((f[0], dst, src, dst_c, src_c, ctl))
    return out


def test_start_sends_config_strings_then_tnc_parameters_in_10ms_units(make_node):
    # "\\" and "\e" are ESC, "\r" CR, "\x41" the byte 0x41.
    extra = "\tCONFIG \\\\@K\\r\n\tCONFIG \\x41\\eZ\n"
    params = "\tTXDELAY 300\n\tPERSIST 63\n\tSLOTTIME 100\n\tTXTAIL 3000\n\tFULLDUP 1\n"
    node, tnc = start_node(make_node, clock_rate=60, iface_extra=extra,
                           ports=(("A", params),
                                  ("C", "\tTXDELAY 2550\n\tPERSIST 255\n\tSLOTTIME 0\n\tTXTAIL 10\n\tFULLDUP 0\n")))
    got = tnc.frames(count=10, timeout=10)
    assert bytes(tnc.raw).startswith(b"\x1b@K\rA\x1bZ"), bytes(tnc.raw)
    # About 30 node seconds after start: five frames per port, in order.
    assert got[:10] == [
        b"\x01\x1e", b"\x02\x3f", b"\x03\x0a", b"\x04\xff", b"\x05\x01",
        b"\x21\xff", b"\x22\xff", b"\x23\x00", b"\x24\x01", b"\x25\x00",
    ], got
    node.stop()


def test_noparms_and_slave_send_no_parameters(make_node):
    node, tnc = start_node(make_node, clock_rate=60, kissoptions="NOPARMS")
    assert tnc.frames(count=1, timeout=3) == []
    node.stop()


def test_test_frames_are_answered_with_their_bytes_escaped(make_node):
    node, tnc = start_node(make_node)
    info = bytes([0xC0, 0xDB, 0xDB, 0xDC, 0x41, 0xC0])
    tnc.send(b"\x00" + cmd_frame(info))
    got = tnc.frames(want=lambda f: answers([f], info))
    [(cmd, dst, src, dst_c, src_c, ctl)] = answers(got, info)
    assert (cmd, dst, src, ctl) == (0x00, USER, NODE, TEST_CMD), "F=1 answers P=1"
    assert (dst_c, src_c) == (False, True), "a response"
    # The reply went out stuffed exactly as this encoder would stuff it.
    reply = [f for f in got if answers([f], info)][0]
    assert stuff(reply) in bytes(tnc.raw)
    # The alias answers as itself.
    tnc.send(b"\x00" + cmd_frame(b"alias", dst="QNODE"))
    got = tnc.frames(want=lambda f: answers([f], b"alias"))
    assert [a[1:3] for a in answers(got, b"alias")] == [(USER, "QNODE")]
    node.stop()


def test_a_test_response_is_not_answered(make_node):
    node, tnc = start_node(make_node)
    resp = frame(NODE, USER, TEST_NOPF, b"resp", command=False)
    tnc.send(b"\x00" + resp)
    tnc.send(b"\x00" + cmd_frame(b"after", control=TEST_NOPF))
    got = tnc.frames(want=lambda f: answers([f], b"after"))
    assert answers(got, b"after")[0][5] == TEST_NOPF, "P=0 gets F=0"
    assert answers(got, b"resp") == []
    node.stop()


def test_frames_that_arrive_in_one_read_are_all_answered_at_once(make_node):
    # A TNC hands over what it has heard in one burst. The node must answer
    # every frame of it then, not a piece of it each time some timer wakes
    # it: the node's clock runs at a tenth here, so such a wake is seconds
    # away. Fourteen frames of 138 bytes fit in one read of the line.
    node, tnc = start_node(make_node, clock_rate=0.1)
    infos = [b"%02d" % n + b"b" * 118 for n in range(14)]
    burst = b"".join(stuff(b"\x00" + cmd_frame(info)) for info in infos)
    assert len(burst) < 2000
    time.sleep(1)  # the node has started and sleeps
    tnc.read(0.3)
    tnc.write(burst)
    got = tnc.frames(count=14, timeout=3, want=lambda f: any(answers([f], i) for i in infos))
    assert [i for i in infos if not answers(got, i)] == []
    node.stop()


def test_polls_that_arrive_together_get_two_answers_not_one_each(make_node):
    # A station that sets P on every I frame (and sends its window again on
    # every answer) must not get an answer a frame, or the answers bring
    # the window back again and again. Five polling frames in one read: the
    # first is answered at once, the others once, with N(R) after the last.
    node, tnc = start_node(make_node)
    tnc.send(b"\x00" + frame(NODE, USER, 0x3F))  # SABM, P
    assert tnc.frames(want=lambda f: f[1:] and split(f[1:])[4] == 0x73)  # UA, F
    burst = b"".join(stuff(b"\x00" + frame(NODE, USER, ns << 1 | 0x10, b"\r", pid=0xF0)) for ns in range(5))
    tnc.write(burst)
    got = tnc.frames(count=99, timeout=2)
    finals = []
    for f in got:
        if f and f[0] == 0 and len(f) > 15:
            dst, src, dst_c, src_c, ctl, _ = split(f[1:])
            if (dst, src) == (USER, NODE) and ctl & 0x0F == 0x01 and ctl & 0x10 and src_c:
                finals.append(ctl >> 5)
    assert finals == [1, 5], finals
    node.stop()


# Broken byte streams, each followed by a good TEST frame: nothing of the
# broken part may be answered, the good frame must be.
GOOD = b"\x00" + cmd_frame(b"good")
# A decoder that dropped only the byte after a bad escape, or only the bytes
# before an overrun, would answer "bad".
BAD_CASES = [
    ("bad escape inside a frame", b"\xc0\x00" + cmd_frame(b"ba") + b"\xdb\x41d\xc0"),
    ("FESC FESC", b"\xc0\x00" + cmd_frame(b"ba") + b"\xdb\xdbd\xc0"),
    # 340 bytes fill the receive buffer (MTU 256); the next byte overruns it
    # and the rest up to the FEND must not become a frame of its own.
    ("overrun", b"\xc0\x00" + b"x" * 339 + b"\x00" + cmd_frame(b"bad") + b"\xc0"),
    ("frame on a channel without a port", b"\xc0\x70" + cmd_frame(b"bad") + b"\xc0"),
    ("empty frames and repeated FENDs", b"\xc0\xc0\xc0\x00\xc0\xc0"),
    ("parameter frame without a value", b"\xc0\x01\xc0"),
    ("ACK without an id", b"\xc0\x0c\x01\xc0"),
    ("address field cut short", b"\xc0\x00" + cmd_frame(b"")[:9] + b"\xc0"),
    ("line noise without FENDs", bytes(range(0, 0xC0)) + bytes(range(0xDE, 0x100))),
]


def test_broken_byte_streams_are_dropped_and_the_line_recovers(make_node):
    node, tnc = start_node(make_node)
    for name, stream in BAD_CASES:
        tnc.write(stream)
        tnc.write(stuff(GOOD))
        got = tnc.frames(want=lambda f: answers([f], b"good"), timeout=5)
        assert len(answers(got, b"good")) == 1, name
        assert answers(got, b"bad") == [], name
    assert node.proc.poll() is None
    node.stop()


def test_checksum_frames_carry_and_need_a_check_byte(make_node):
    node, tnc = start_node(make_node, kissoptions="CHECKSUM")
    bad = b"\x00" + cmd_frame(b"bad")
    tnc.send(bad + bytes([xor(bad) ^ 0x55]))
    good = b"\x00" + cmd_frame(b"good")
    tnc.send(good + bytes([xor(good)]))
    got = tnc.frames(want=lambda f: f[-1:] and answers([f[:-1]], b"good"))
    replies = [f for f in got if answers([f[:-1]], b"good")]
    assert len(replies) == 1
    assert xor(replies[0]) == 0, "the check byte makes the XOR over the frame 0"
    assert not [f for f in got if answers([f[:-1]], b"bad")]
    node.stop()


def test_ackmode_frames_carry_ids_and_acks_are_taken(make_node):
    node, tnc = start_node(make_node, kissoptions="ACKMODE")
    ids = []
    for n in range(3):
        info = b"ack%d" % n
        tnc.send(b"\x00" + cmd_frame(info))
        got = tnc.frames(want=lambda f: f[0] == 0x0C and answers([b"\x00" + f[3:]], info))
        [reply] = [f for f in got if f[0] == 0x0C and answers([b"\x00" + f[3:]], info)]
        frame_id = reply[1] | reply[2] << 8
        assert not (reply[1] & 0x80 or reply[2] & 0x80), "id bytes never need stuffing"
        ids.append(frame_id)
        tnc.send(bytes([0x0C, reply[1], reply[2]]))  # the TNC's ACK
    assert ids[1] == ids[0] + 1 and ids[2] == ids[1] + 1, ids
    assert node.proc.poll() is None
    node.stop()


def test_polled_node_polls_each_channel_and_reads_the_answers(make_node):
    node, tnc = start_node(make_node, kissoptions="POLLED", ports=(("A", ""), ("C", "")))
    raw = tnc.read(1.0)
    # Polls go out stuffed as three bytes, one at a time: with no answer the
    # next one waits for the poll time-out.
    assert b"\xc0\x2e\xc0" in raw or b"\xc0\x0e\xc0" in raw, raw
    polls = raw.count(b"\x0e\xc0") + raw.count(b"\x2e\xc0")
    assert 1 <= polls <= 6, raw  # 5 ticks (275 ms) apart at most once
    # Answer a poll with a frame on that channel: it is read and answered.
    for _ in range(20):
        seen = tnc.read(0.3)
        if b"\xc0\x0e\xc0" in seen:
            break
    tnc.send(b"\x00" + cmd_frame(b"polled"))
    got = tnc.frames(want=lambda f: answers([f], b"polled"))
    assert len(answers(got, b"polled")) == 1
    # A lone POLL byte is the TNC's "nothing here": the node carries on.
    tnc.write(b"\x0e")
    assert tnc.frames(count=1, timeout=3, want=lambda f: f in (b"\x0e", b"\x2e"))
    node.stop()


def test_slave_node_holds_frames_until_the_tnc_polls(make_node):
    node, tnc = start_node(make_node, clock_rate=60, kissoptions="SLAVE")
    tnc.send(b"\x00" + cmd_frame(b"slave"))
    # Neither the answer nor TNC parameters go out unasked (about 2 node
    # minutes pass here).
    assert tnc.frames(count=1, timeout=2) == []
    tnc.send(b"\x0e")  # the TNC polls channel 0
    got = tnc.frames(want=lambda f: answers([f], b"slave"))
    assert len(answers(got, b"slave")) == 1
    tnc.send(b"\x0e")  # nothing more is held: the node says so with a POLL
    assert tnc.frames(want=lambda f: f == b"\x0e") == [b"\x0e"]
    node.stop()
