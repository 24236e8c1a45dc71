#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (tests/fuzz/corpus/<target>/)
from the frames, lines and texts the unit tests use, in the input layout
each target's header comment describes. Run it again after changing a
target's layout; the files are small and kept in the tree."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))

from agwpe import agw_frame, login_data  # noqa: E402
from axlink import crc16, with_crc  # noqa: E402
from fake_modem import ardop_record  # noqa: E402
from kisstnc import addr, frame, stuff, xor  # noqa: E402
from netrom_nodes import l3_frame, l4_info, nodes_frame  # noqa: E402

ROOT = os.path.join(HERE, "..", "..")
CMD, RSP, PF = 0x02, 0x01, 0x04
UI, SABM, SABME, DISC, UA, DM, FRMR, TEST = 0x03, 0x2F, 0x6F, 0x43, 0x63, 0x0F, 0x87, 0xE3
RR, RNR, REJ = 0x01, 0x05, 0x09


def i_ctl(ns, nr, p=False):
    return ns << 1 | nr << 5 | (0x10 if p else 0)


def s_ctl(code, nr, p=False):
    return code | nr << 5 | (0x10 if p else 0)


def ui(dst, src, text, pid=0xF0, digis=()):
    return frame(dst, src, UI, text, pid=pid, digis=digis)


# ---- Reed-Solomon, for FEC seeds: the code of link/rs_fec.cpp ----
def _gf():
    exp, log, sr = [0] * 510, [0] * 256, 1
    for i in range(255):
        exp[i], log[sr] = sr, i
        sr <<= 1
        if sr & 0x100:
            sr ^= 0x11D
    for i in range(255, 510):
        exp[i] = exp[i - 255]
    gen = [1] + [0] * 16
    for r in range(1, 17):
        for j in range(r, -1, -1):
            low = exp[log[gen[j]] + r] if gen[j] else 0
            gen[j] = (gen[j - 1] if j > 0 else 0) ^ low
    return exp, log, gen


EXP, LOG, GEN = _gf()


def _mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def rs_block(data):
    reg = [0] * 16
    for b in data:
        fb = b ^ reg[0]
        reg = reg[1:] + [0]
        for j in range(16):
            reg[j] ^= _mul(fb, GEN[15 - j])
    return bytes(data) + bytes(reg)


def fec_payload(ax25):
    """The complemented RS block of an FEC frame (frames below 236 bytes)."""
    return bytes(~b & 0xFF for b in rs_block(b"\x00\x01\x03\x00" + ax25))


# ---- per target ----
def kiss_decoder():
    hi = ui("Q1BBB", "Q1AAA", b"hi")
    return {
        "plain": bytes([0, 255, 0]) + stuff(b"\x00" + hi),
        "escapes": bytes([0, 255, 0, 0xC0, 0x00, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xC0]),
        "bad_escape": bytes([0, 255, 0, 0xC0, 0x00, 0x41, 0xDB, 0x41, 0xC0, 0xC0, 0x00, 0x44, 0xC0]),
        "checksum": bytes([2, 255, 0]) + stuff(b"\x00" + hi + bytes([xor(hi)])),
        "overrun": bytes([0, 0, 0]) + stuff(b"\x00" + hi) + stuff(b"\x00A"),
        "polled": bytes([1, 255, 0, 0x0E]) + stuff(b"\x00" + hi) + b"\x3f\x1e",
        "ackmode": bytes([4, 255, 3, 0xC0, 0x0C, 0x02, 0x00, 0xC0]) + stuff(b"\x1c\x05\x01" + hi),
        "slave": bytes([8, 255, 2, 0xC0, 0x0E, 0xC0, 0xC0, 0x0E, 0xC0]),
        "params": bytes([0, 255, 0]) + stuff(b"\x01\x1e") + stuff(b"\x02\x3f") + stuff(b"\x0f"),
    }


def kiss_iface():
    sabm = frame("Q1NOD", "Q1ABC", SABM | 0x10)
    return {
        "connect": b"\x00" + stuff(b"\x00" + sabm) + stuff(b"\x00" + frame("Q1NOD", "Q1ABC", i_ctl(0, 0), b"hello\r", pid=0xF0)),
        "ui_checksum": b"\x01" + stuff(b"\x00" + ui("ID", "Q1ABC", b"beacon") + bytes([xor(ui("ID", "Q1ABC", b"beacon"))])),
        "fec": b"\x00" + stuff(b"\x10" + fec_payload(ui("Q1NOD", "Q1ABC", b"via FEC port"))),
        "digipeat": b"\x00" + stuff(b"\x20" + ui("Q3XYZ", "Q1ABC", b"relay me", digis=("Q1NOD",))),
        "junk": b"\x00\xc0\x30\x41\xc0\xc0\x00\x01\x02\xc0",
    }


def ax25_text():
    frmr = frame("Q1ABC", "Q1NOD", FRMR, b"\x00\xa6\x09", command=False)
    return {
        "ui_digis": b"\x00" + ui("Q1BBB", "Q1AAA-3", b"text", digis=("Q1DIG-1", "WIDE2-2")),
        "iframe_hex": b"\x01" + frame("Q1NOD", "Q1ABC", i_ctl(3, 5, True), b"data", pid=0xF0),
        "sabm": b"\x0c" + frame("Q1NOD", "Q1ABC", SABM | 0x10),
        "frmr": b"\x40" + frmr,
        "rr128": b"\x40" + frame("Q1NOD", "Q1ABC", 0x01) + b"\x0b",
        "test": b"\x02" + frame("Q1NOD", "Q1ABC", TEST, b"ping"),
        "path_text": b"\x00Q1ABC-5,Q1DEF,Q3XYZ-15,D1,D2,D3,D4,D5,D6",
        "call_text": b"\x00qb7abc-1,ignored",
        "odd_calls": b"\x00-5,NOCAL-,A-1-2,Q1ABC-16",
        # A node's position of -2^31 in both coordinates, shown by the
        # NET/ROM monitor.
        "node_position_most_negative": b"\x10" + ui("NODES", "Q3NBR", bytes([0xFF]) + addr("Q5DST")
                                                      + bytes([2, 0x01, 0x2C, 10, 16, 0x80, 0, 0, 0,
                                                               0x80, 0, 0, 0, 0]), pid=0xCF),
    }


def ax25_input():
    def rec(f, port2=False, timers=False):
        hi = (len(f) >> 8) | (0x40 if timers else 0) | (0x80 if port2 else 0)
        return bytes([len(f) & 0xFF, hi]) + f

    sabm = frame("Q1NOD", "Q1ABC", SABM | 0x10)
    text = frame("Q1NOD", "Q1ABC", i_ctl(0, 0), b"hello\r", pid=0xF0)
    return {
        "connect": rec(sabm) + rec(text) + rec(frame("Q1NOD", "Q1ABC", s_ctl(RR, 1, True)), timers=True)
        + rec(frame("Q1NOD", "Q1ABC", DISC | 0x10)),
        "listeners": rec(ui("Q1APP-6", "Q1ABC", b"datagram")) + rec(ui("Q1APP-7", "Q1ABC", b"\x01", pid=0xCF))
        + rec(frame("Q1APP-5", "Q1ABC", i_ctl(0, 0), b"raw", pid=0xF0)),
        "digipeat": rec(ui("Q3XYZ", "Q1ABC", b"via node", digis=("Q1NOD-2",)), port2=True)
        + rec(ui("Q3XYZ", "Q1DEF", b"via node", digis=("Q1NOD", "WIDE1-1"))),
        "test_and_qst": rec(frame("Q1NOD", "Q1ABC", TEST | 0x10, b"ping")) + rec(ui("QST", "Q1ABC", b"\x45\x00", pid=0xCC))
        + rec(ui("NODES", "Q1ABC", b"\xffQNODE ", pid=0xCF)),
        "excluded": rec(ui("Q1NOD", "Q9BAD", b"x")) + rec(ui("Q1NOD", "Q9EVIL", b"y")),
        "corrupt": rec(b"\x00" * 14) + rec(bytes(1501)),
    }


def netrom_l3():
    # Neighbours by index as the target names them: 0 Q3NBR, 2 Q3XYZ (listed
    # in L3EXCLUDE), 3 the node's own call.
    def rec(what, data=b"", nbr=0, port2=False, ticks=0):
        n = ticks if what == 3 else len(data)
        return bytes([what | nbr << 2 | (0x20 if port2 else 0), n & 0xFF, n >> 8]) + data

    nodes = nodes_frame("NBR", [("Q5DST", "DST", "Q3OTH", 200), ("Q5TWO", "TWO", "Q3OTH", 150),
                                ("Q1NOD-7", "LOCAL", "Q3OTH", 200), ("Q5BCK", "BCK", "Q1NOD", 200)])
    relay = l3_frame("Q6ORG", "Q5DST", 5, l4_info(1, 1))
    return {
        "learn_and_relay": rec(1, nodes) + rec(0, relay) + rec(0, l3_frame("Q6ORG", "Q5TWO", 2, l4_info(2, 2)))
        + rec(3, ticks=40),
        "ttl_and_loops": rec(1, nodes) + rec(0, l3_frame("Q6ORG", "Q5DST", 1, l4_info(1, 1)))
        + rec(0, l3_frame("Q6ORG", "Q5DST", 0, l4_info(1, 1)))
        + rec(0, l3_frame("Q1NOD", "Q1NOD-7", 5, l4_info(1, 1)))
        + rec(2, l3_frame("Q1NOD", "Q5DST", 5, l4_info(1, 1))),
        "local_delivery": rec(0, l3_frame("Q6ORG", "Q1NOD-7", 5, l4_info(1, 1)))
        + rec(0, l3_frame("Q6ORG", "Q1NOD", 5, bytes([0xC3, 0x0C, 0, 0, 0, 0x45, 0, 0, 20])))
        + rec(0, l3_frame("Q6ORG", "Q1NOD", 5, bytes([0x0F, 0x02, 0, 0, 0]) + b"Q1ABC>APRS:hi"))
        + rec(0, l3_frame("Q6ORG", "KEEPLI-3", 5, l4_info(1, 1)))
        + rec(0, l3_frame("Q6ORG", "L3RTT", 2, l4_info(0, 0, b"L3RTT: 1 2 3"))),
        "text_and_short": rec(0, l3_frame("Q6ORG", "Q5DST", 5, b"HELLO text")) + rec(0, bytes(14))
        + rec(0, relay, port2=True) + rec(0, l3_frame("Q3XYZ", "Q1NOD-7", 5, l4_info(1, 1)), nbr=2),
        "polls_and_broadcasts": rec(1, b"\xfeNBR   ") + rec(1, nodes + b"\x00") + rec(1, b"\xff\x01\x02INP3")
        + rec(1, nodes, nbr=3) + rec(3, ticks=600) + rec(3, ticks=1023),
    }


def netrom_monitor():
    nodes = nodes_frame("NBR", [("Q5DST", "DST", "Q3NBR", 200)])
    rif = bytes([0xFF]) + addr("Q5DST") + bytes([2, 0x01, 0x2C, 5, 0]) + b"DST" \
        + bytes([4, 19, 0x17, 0x70, 5, 17, 7, 0, 0x11, 4, 20, 0xFF, 0xC4, 0])
    nrr = bytes([0, 1, 0, 7, 0]) + addr("Q5DST") + bytes([25]) + addr("Q3NBR") + bytes([0x98])
    connreq = bytes([1, 2, 0, 0, 1, 4]) + addr("Q5USR") + addr("Q5DST") + bytes([0x78, 0])
    l3 = b'{"fromNode": "Q1NOD", "toNode": "Q3NBR", "ttl": "3", "payload": "\\u0001\\u0002\\u0000\\u0000\\u0005hi"}'
    l4 = b'{"frameType": "5", "fromNode": "Q1NOD", "toNode": "Q3NBR", "toCct": "5", "txSeq": "1", ' \
        b'"rxSeq": "2", "data": "hi", "moreFlag": "true"}'
    return {
        "nodes_text": bytes([0, 5]) + nodes,
        "inp3_json": bytes([1, 1]) + rif,
        "record_route": bytes([0, 0]) + l3_frame("Q5DST", "Q1NOD", 7, nrr),
        "connect_json": bytes([1, 0]) + l3_frame("Q5DST", "Q1NOD", 7, connreq),
        "info_hex": bytes([0, 3]) + l3_frame("Q5DST", "Q1NOD", 7, l4_info(1, 2, b"hello\r")),
        "put_l3": bytes([2, 0]) + l3,
        "put_l4": bytes([3, 0]) + l4,
    }


def l2_link():
    def step_frame(control, crpf, flags=0, info=b""):
        return bytes([0, control & 0xFF, control >> 8, crpf | flags, len(info)]) + info

    def ticks(n):
        return bytes([1, n])

    send = bytes([2, 0xF0, 5]) + b"reply"
    return {
        "accept_and_talk": step_frame(SABM | 0x10, CMD | PF) + step_frame(i_ctl(0, 0), CMD, 0, b"\xf0hello\r")
        + send + step_frame(s_ctl(RR, 1), RSP) + bytes([3]) + step_frame(DISC | 0x10, CMD | PF),
        "connect_out": bytes([4, 0]) + ticks(20) + step_frame(UA | 0x10, RSP | PF) + send + ticks(255) + ticks(255),
        "mod128": step_frame(SABME | 0x10, CMD | PF, 0x08)
        + step_frame(0x0000 | 0x0000, CMD, 0x08, b"\xf0wide") + step_frame(0x0201, RSP, 0x08),
        "rej_rnr": step_frame(SABM | 0x10, CMD | PF) + send + send + step_frame(s_ctl(REJ, 0), RSP)
        + step_frame(s_ctl(RNR, 1), RSP) + ticks(100) + step_frame(s_ctl(RR, 2, True), RSP | PF),
        "frmr_and_dm": step_frame(SABM | 0x10, CMD | PF) + step_frame(FRMR, RSP, 0, b"\x00\xa6\x09")
        + step_frame(DM | 0x10, RSP | PF) + bytes([5, 1]),
        "out_of_sequence": step_frame(SABM | 0x10, CMD | PF) + step_frame(i_ctl(2, 0), CMD, 0, b"\xf0late")
        + step_frame(i_ctl(0, 0), CMD, 0, b"\xf0first") + bytes([5, 0]) + send + bytes([3]),
    }


def serial_framing():
    f = ui("Q1BBB", "Q1AAA", b"h")
    nrs = bytearray([0x02])
    for b in f:
        if b in (0x02, 0x03, 0x10):
            nrs.append(0x10)
        nrs.append(b)
    nrs += bytes([0x03, sum(f) & 0xFF])
    return {
        "slip": b"\x00" + bytes([0xC0, 0x45, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0]) + b"\xc0" + b"\x41" * 400 + b"\xc0",
        "hdlc_good": b"\x05" + bytes([len(f)]) + f + bytes([3]) + b"abc",
        "hdlc_own_fcs": b"\x01" + bytes([len(f) + 2]) + with_crc(f),
        "netrom": b"\x02" + bytes(nrs) + b"\x02\x41\x03\x00",
        "modem_step": bytes([3 | 7 << 3]) + bytes([0xC0, 1, 0xDB, 0xDC, 2, 0xC0]) + b"z" * 40,
    }


def iplink():
    def rec(kind, payload):
        return bytes([kind, len(payload) & 0xFF, len(payload) >> 8]) + payload

    def eth(dst, typ, body):
        return dst + b"\x02\x00\x00\x00\x00\x02" + typ.to_bytes(2, "big") + body

    f = ui("Q1NOD", "Q1ABC", b"over udp")
    ax = len(f) + 5
    return {
        "axudp_peer": rec(4, f) + rec(0, b"Keepalive"),
        "odn_learns": rec(1 | 4 | 2 << 3, ui("Q1NOD", "Q3XYZ", b"learn me")) + rec(1, b"junk junk junk junk"),
        "axip": rec(2 | 4 | 1 << 3, f) + rec(2 | 1 << 3, b"Keepalive"),
        "ether": rec(3, eth(b"\xff" * 6, 0x08FF, bytes([ax & 0xFF, ax >> 8]) + f))
        + rec(3, eth(b"\x02\x00\x00\x00\x00\x01", 0x0806, bytes(28)))
        + rec(3, eth(b"\x02\x00\x00\x00\x00\x01", 0x0800, b"\x45" + bytes(19))),
    }


def rs_fec():
    frame_bytes = b"\x00\x01\x03\x00" + ui("Q1BBB", "Q1AAA", b"forward error correction")
    return {
        "block_errors": bytes([0, 30, 3, 1, 0, 0x55, 7, 0, 0x80, 40, 0, 1]) + bytes(range(31)),
        "block_received": bytes([1, 10]) + rs_block(bytes(range(11)))[:20] + b"\x01" * 7,
        "frame_small": bytes([2, 2, 3, 0, 9, 20, 0, 1]) + frame_bytes,
        "frame_pair": bytes([2, 8] + [k for i in range(8) for k in (i * 30, 0, 0x33)]) + bytes(range(256)) + bytes(100),
        "payload": bytes([3]) + fec_payload(ui("Q1BBB", "Q1AAA", b"x")),
    }


def telnet():
    def recs(*parts):
        return b"".join(bytes([len(p)]) + p for p in parts)

    return {
        "options": b"\x00" + recs(b"hello\xff\xfd\x01x", b"\xff\xfb\x03\xff\xfc\x01\xff\xfe\x01z"),
        "subneg": b"\x00" + recs(b"\xff\xfa\x18\x01\xff\xf0ok", b"\xff\xfa\x18\xff\xff\x00\xff\xf0ok"),
        "split": b"\x00" + recs(b"\xff", b"\xfd", b"\x18", b"q\xff\xff", b"\xf6"),
        "lines": b"\x01" + recs(b"Q1ABC\r\n", b"password\r\x00", b"a" * 255, b"\x08\x08bc\n"),
    }


def config():
    with open(os.path.join(ROOT, "examples", "node", "QUARNEL.CFG"), "rb") as f:
        example = f.read()
    node = b"NODECALL Q8ABC\nNODEALIAS ABCNOD\n"
    return {
        "example": example,
        "blocks": node + b"LOCATOR IO91WM\nINTERFACE 1\nTYPE loopback\nPROTOCOL kiss\nMTU 256\nKISSOPTIONS CHECKSUM\n"
        b"ENDINTERFACE\nPORT 1\nID port 1\nINTERFACENUM 1\nMHEARD Y\nDIGIFLAG 1\nVALIDCALLS Q1ABC,Q1DEF\nENDPORT\n"
        b"PORT 2\nID port 2\nINTERFACENUM 1\nCHANNEL B\nFEC 1\nPACLEN 128\nENDPORT\n"
        b"APPL 1\nAPPLCALL Q8ABC-1\nAPPLNAME BBS\nAPPLTYPE tcp,9000\nENDAPPL\n",
        "texts": node + b"LATITUDE 51.9\nLONGITUDE -1.25\nCTEXT\nWelcome\n***\nIDTEXT\n!5130.00N/00015.00W# node\n***\n"
        b"INFOTEXT\nInfo line\n***\nCONSOLE 1\nREVIEW 100\nMPORTS 1,2\nENDCONSOLE\n",
        "errors": node + b"NODECALL = Q8ABC\nPORT 1\nINTERFACE 2\nBOGUS 1\n",
    }


def node_files():
    def ex(name):
        with open(os.path.join(ROOT, "examples", "node", name), "rb") as f:
            return f.read()

    return {
        "password": b"\x00" + ex("PASSWORD.SYS"),
        "userpass": b"\x01" + ex("USERPASS.SYS") + b"Q3XYZ pw2\n; remark\nQ1ABC-3 other\n",
        "mheard": b"\x02" + b"1 Q1ABC 0 5 5f000000 5f000100 - 0 0\n1 Q3XYZ-7 4 2 5f000010 5f000020 Q1DIG 3096000 -90000\n"
        b"2 Q1DEF 0 1 1 2 - 0 0\n2 Q1GHI 0 1 1 2 - 0 0\n2 Q1JKL 0 1 1 2 - 0 0\n2 Q1MNO 0 1 1 2 - 0 0\n",
        "udphosts": b"\x03DATE 1600000000 14/09 12:26\nHOST Q1ABC:ABCNOD 127.0.0.5 93\nHOST Q3XYZ-2: 10.1.2.3 10093 VER=\n"
        b"STUB Q1DEF\nHOST BAD 1.2.3 4\n",
        "access": b"\x04; rules\n44.0.0.0/8 2\n44.1.0.0/16 6 trailing words ignored\n44.1.2.3 12\n10.0.0.0/33 5\n"
        b"10.0.0.0/8 256\nbad 7\n0.0.0.0/0 0\n" + b" " * 90 + b"172.16.0.0/12 4\n",
        "rules": b"\x05# comment line\npermit 44.1.2.3\npermit * * 23 extra\nmaybe * * *\n"
        b"deny 44.1.2.0/24 44.9.9.9 *\nPERMIT 44.1.2.0/255.255.255.0 * 23,87,1000-1010\n"
        b"permit * 127.0.0.2:99 *\npermit 127.0.0.0/8 * 80\n",
        "crontab": b"\x062 12 * * * EXIT 7\n*/5 1-3 1,15 6 0 MHEARD\n59 23 31 12 6 BYE\n0 0 * * *\n",
        "keywords": b"\x07# Saved by somebody\nText = much longer than twenty characters ; cut\nByte=300\nInt=-12\n"
        b"Hex=ff\nFloat=2.5\nLong=1234567\nAddr=44.1.2.3\nList=a,b\nList=c\nUnknown=kept\n",
        "language": b"\x082000 Trop de digis\\r\n2002 \"Descente interdite sur le port %d\\r\"\n"
        b"5 \\x41\\t\\0101\n2003 %s %s %s\n9999 nothing\n",
    }


def json_texts():
    return {
        "frame": b'{"port":1,"from":"Q1ABC","to":"ID","type":"UI","pid":240,"data":"hello \\u00e9"}',
        "nested": b'{"a": 1, "b": [true, false, null, -0.5e+10, {"c": "\\u20AC\\ud83d\\ude00"}], "": "unnamed"}',
        "escapes": b'["\\b\\t\\n\\f\\r", "q\\"b\\\\s/", "\\u00c3\\u00a9", "\\u0000x", "caf\xc3\xa9"]',
        "pairs": b'{"key": "va\\"lue", "n": 12, "t": true}',
        "bad": b'{"a" 1, "b": [1,, "c": "unterminated',
    }


def frame_json():
    return {
        "ui": b'\x00{"port":1,"from":"Q1NOD-1","to":"ID","type":"UI","data":"hi\\r"}',
        "rr128": b'\x00{"port":1,"from":"Q1A","to":"Q1B","type":"RR","rseq":3,"modulo":128,"pf":"P"}',
        "iframe": b'\x00{"port":2,"from":"Q1A","to":"Q1B","type":"I","rseq":1,"tseq":2,"data":"x","cr":"c"}',
        "raw_ctrl": b'\x00{"port":1,"from":"Q1A","to":"Q1B","ctrl":63}',
        "kiss_data": b'\x01{"channel":2,"data":"ab"}',
        "kiss_ack": b'\x01{"frameType":12,"frameId":513,"data":"hi"}',
        "kiss_param": b'\x01{"frameType":1,"value":30}',
        "rest_get": b"\x02v1/ax25/mheard/1\n",
        "rest_links": b"\x02v1/ax25/links\n",
        "rest_post": b'\x02v1/ax25/mon/packets\n{"port":1,"from":"Q1ABC","to":"Q3XYZ","type":"UI","data":"x"}',
    }


def text_helpers():
    return {
        "wildcards": b"Q1*-#\nQ1ABC-5",
        "glob": b"q?a*\nQ1ABC",
        "ipv4": b"x\n44.131.1.2",
        "basic_auth": b"x\nUTFBQkM6c2VjcmV0",
        "mac": b"x\n02:00:00:00:00:1a",
        "words": b"x\nC 1 Q1ABC-15 via Q1DIG",
        "hex": b"x\n7F",
    }


def records(chunks):
    """Records of [length] bytes, or of [kind] [length] bytes for chunks given
    as (kind, bytes); a chunk longer than 255 bytes is cut over several."""
    out = b""
    for c in chunks:
        k = None
        if isinstance(c, tuple):
            k, c = c
        while True:
            piece, c = c[:255], c[255:]
            out += (bytes([k]) if k is not None else b"") + bytes([len(piece)]) + piece
            if not c:
                break
    return out


def agwpe():
    digis = bytes([2]) + b"Q1DG1".ljust(10, b"\0") + b"Q1DG2-3".ljust(10, b"\0")
    raw = bytes([0]) + frame("Q1RAW", "Q1AGW", UI, b"raw frame", pid=0xF0)
    server = [agw_frame(k, port=0, call_from="Q1AGW", call_to="Q1XYZ") for k in "RGgHyYkm"]
    links = [agw_frame("X", call_from="Q1AGW"), agw_frame("C", call_from="Q1AGW", call_to="Q1XYZ"),
             agw_frame("D", pid=0xF0, call_from="Q1AGW", call_to="Q1XYZ", data=b"hello\r"),
             agw_frame("d", call_from="Q1AGW", call_to="Q1XYZ"),
             agw_frame("v", call_from="Q1AGW", call_to="Q1XYZ", data=digis),
             agw_frame("x", call_from="Q1AGW")]
    kframe = agw_frame("K", port=1, data=bytes([0x10]) + frame("Q1NOD", "Q1ABC", TEST | PF, b"via B"))
    return {
        "server_queries": b"\x00" + records(server),
        "server_links": b"\x00" + records(links),
        "server_ui": b"\x00" + records([
            agw_frame("M", pid=0xF0, call_from="Q1AGW", call_to="APRS", data=b"plain ui"),
            agw_frame("V", pid=0xF0, call_from="Q1AGW", call_to="CQ", data=digis + b"via two"),
            agw_frame("K", data=raw)]),
        "server_split_header": b"\x00" + records([agw_frame("R")[:20], agw_frame("R")[20:]]),
        "server_too_long": b"\x00" + records([agw_frame("M", length=3001) + b"y" * 10]),
        "public_login": b"\x02" + records([agw_frame("R"), agw_frame("P", data=login_data("Q1OPR", "guess")),
                                            agw_frame("R")]),
        "engine_k": b"\x01" + records([kframe, agw_frame("K", port=0), agw_frame("K", port=5, data=b"\x50x")]),
        "engine_too_long": b"\x01" + records([agw_frame("K", length=0xFFFFFFFF)]),
    }


def modem():
    def cr(*lines):
        return b"".join(line.encode() + b"\r" for line in lines)

    def slip(f):
        return b"\xc0" + f.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"
    return {
        "vara_lines": b"\x04" + records([(0, cr("OK", "BUSY ON", "IAMALIVE", "BUFFER 12", "PTT ON", "PTT OFF",
                                                 "REGISTERED Q1NOD", "VERSION 4.8")), (3, b"")]),
        "vara_user_connects": b"\x04" + records([(2, b"C Q1ABC\r"), (0, cr("CONNECTED Q1OPR Q1ABC")),
                                                  (2, b"hello\r"), (1, b"from Q1ABC\r"), (3, b""),
                                                  (0, cr("BUFFER 120")), (2, b"\x1b"), (0, cr("DISCONNECTED")),
                                                  (2, b"D\r")]),
        "vara_caller": b"\x00" + records([(0, cr("CONNECTED Q1XYZ Q1NOD")), (1, b"mh\r"), (3, b""),
                                           (0, cr("DISCONNECTED"))]),
        "vara_layer3": b"\x01" + records([(0, cr("CONNECTED Q1NOD Q1PER")),
                                           (1, b"\xc0\xc0" + slip(nodes_frame("PER", [("Q5DST", "DST", "Q1PER", 200)]))),
                                           (1, slip(l3_frame("Q6ORG", "Q5DST", 5, b"HELLO")))]),
        "ardop_records": b"\x06" + records([(1, ardop_record("ARQ", b"hello ARQ") + ardop_record("FEC", b"fec")),
                                             (1, b"\x00\x00\x00\x02ZQ" + ardop_record("ARQ")), (3, b""),
                                             (1, b"\x3f\xffARQ")]),
        "ardop_lines": b"\x06" + records([(0, cr("BUSY TRUE", "PING Q1XYZ>Q1NOD 5 -7", "BUFFER 12", "NEWSTATE DISC")),
                                           (2, b"ARQBW 500MAX\r"), (4, b""), (4, b"")]),
    }


def http():
    return {
        "get_page": b"\x00" + records([b"GET /stats HTTP/1.0\r\nHost: x\r\n\r\n"]),
        "two_words": b"\x00" + records([b"GET /api/v1/state\r\n"]),
        "protected": b"\x00" + records([b"GET /syslog HTTP/1.0\r\nAuthorization: Basic UTFBQkM6c2VjcmV0\r\n\r\n"]),
        "post_json": b"\x01" + records([b"POST /api/v1/stats HTTP/1.0\r\nContent-Type: application/json\r\n"
                                         b"Content-Length: 2\r\n\r\n", b"{}"]),
        "form_body": b"\x01" + records([b"POST /stats HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
                                         b"\r\nContent-Length: 9\r\n\r\nmode=2&x=", b"1"]),
        "options": b"\x00" + records([b"OPTIONS /api/v1/stats HTTP/1.0\r\nOrigin: http://q.example\r\n"
                                       b"Access-Control-Request-Headers: content-type\r\n\r\n"]),
        "climb": b"\x01" + records([b"GET /%2e%2e/QUARNEL.CFG HTTP/1.0\r\n\r\n"]),
        "ws_frames": b"\x02" + records([bytes([0x89, 0x82, 1, 2, 3, 4]) + bytes(a ^ b for a, b in zip(b"hi", b"\x01\x02")),
                                         bytes([0x81, 0xFE, 0, 126, 1, 2, 3, 4]) + bytes(126),
                                         bytes([0x88, 0x82, 1, 2, 3, 4, 0x03 ^ 1, 0xE8 ^ 2])]),
        "ws_unmasked": b"\x02" + records([b"\x81\x02{}"]),
    }


def web_text():
    return {
        "query": b"\x00mode=2&port=1&x=%41+b",
        "body": b"\x01a=1&a=2&b=%26%3D",
        "ssi": b'\x02include virtual="a b.htm" -->',
        "href": b'\x03x\n<a href="/ports">',
        "foreign": b"\x04http://localhost:9000\n\n127.0.0.1:8080",
        "file": b"\x05/a%20b.txt?x=1",
        "rest": b"\x06/api/v1/mail/msgs/12",
        "exec": b"\x07cmd=n&arg1=Q1ABC",
        "html_text": b"\x08caf\xc3\xa9 <b>\xe2",
        "terminal": b"\x09\x1b[1;31mred\x1b<b>",
        "chat": b"\x0a\x1b[32mgreen\x1bx\r",
        "logged_line": b"\x0bGET /exec?arg1=Zq7pw&x=%26cmd%3D@&cmd=%40 HTTP/1.0",
        "relayed_page": b'\x0c<html><a href="/ports">ports</a> 1 < 2 <<b>x</b><AREA HREF="/">',
    }


def console():
    def dgram(page, data, stranger=False):
        return bytes([page, (1 if stranger else 0) | len(data) << 1]) + data
    return {
        "attach_and_keys": b"\x00" + dgram(2, b"\xff\xff") + dgram(2, b"\x00v") + dgram(2, b"\x00\x0a")
                           + dgram(2, b"\x00K", stranger=True),
        "monitor_kill": b"\x00" + dgram(0, b"\xff\xff") + dgram(0, b"\x00K") + dgram(0, b"\x00" + b"1")
                        + dgram(0, b"\x00\x0d") + dgram(0, b"\xff\xfe"),
        "alt_and_fkeys": b"\x00" + dgram(1, b"\xff\xfe") + dgram(1, b"\x02\x02") + dgram(1, b"\x3b\x00")
                         + dgram(5, b"\xff\xff"),
        "terminal_keys": b"\x01\x00\x1b[A\x1bOP\x1b[1;5C\x1bx\x1b[15~\x7f\x0a\x01\x1b",
    }


def _recs(pairs):
    """[kind][length] bytes... records."""
    return b"".join(bytes([kind, len(data)]) + data for kind, data in pairs)


def dedhost():
    def host(channel, command, body):
        return bytes([channel, command, len(body) - 1]) + body

    esc = b"\x1b"
    terminal = [esc + b"V\r", esc + b"L\r", esc + b"I Q1PRG\r", esc + b"C Q7BCN VIA Q1DIG,Q2DIG\r",
                esc + b"MIUSC+Q1ABC Q2XYZ\r", esc + b"U1 back soon\r", esc + b"Y 2\r", esc + b"S 1\r",
                b"abc\x08\x08\x15" + esc + b"\x08\r", b"unproto text\r", esc + b"Z\r", esc + b"K 1\r"]
    polls = [host(1, 1, b"G"), host(1, 1, b"G0"), host(1, 1, b"G1"), host(0, 1, b"G"), host(1, 1, b"L"),
             host(0, 1, b"L"), host(9, 1, b"L"), host(2, 1, b"JHOST2"), host(2, 1, b"@B")]
    return {
        "terminal": b"\x00" + _recs([(0, t) for t in terminal] + [(5, b"")] * 3),
        "host_polls": b"\x01" + _recs([(0, p) for p in polls]),
        "a_user": b"\x01" + _recs([(1, b"Q1TST-2"), (5, b""), (0, host(1, 1, b"G")), (2, b"\x00hello program\r"),
                                   (2, b"\x00"), (0, host(1, 1, b"G")), (0, host(1, 0, b"hello station\r")),
                                   (3, b"\x00"), (0, host(1, 1, b"D")), (5, b""), (4, b"\x00"), (5, b""),
                                   (0, host(1, 1, b"G1"))]),
        "shell_and_switch": b"\x00" + _recs([(0, esc + b"S 2\r"), (0, esc + b"C\r"), (5, b""), (0, b"ls\r"),
                                             (0, esc + b"JHOST1\r"), (0, host(2, 1, b"JHOST0"))]),
        "monitor": b"\x01" + _recs([(6, ui("ID", "Q1ABC", b"beacon", digis=("Q1DIG",))),
                                    (6, frame("Q1NOD", "Q1ABC", i_ctl(3, 5, True), b"data", pid=0xF0)),
                                    (6, frame("Q1NOD", "Q1ABC", UI, b"")),
                                    (0, host(0, 1, b"MIUS")),
                                    (6, frame("Q1NOD", "Q1ABC", SABM | 0x10)),
                                    (0, host(0, 1, b"G")), (0, host(0, 1, b"G")), (0, host(0, 1, b"G"))]),
    }


def tnc2():
    record = bytearray(76)
    record[0] = 3
    record[1:8] = addr("Q1TNC", command=False)
    record[12] = 1
    record[16] = 0x0B
    record[18] = 3
    record[19:26] = addr("CQ", command=False)
    record[26] = 1
    record[27:34] = addr("Q1DIG", command=False)
    lines = [b"disp\r", b"my q1tnc\r", b"p 1\r", b"ports\r", b"u Q7BCN v Q1DIG,Q2DIG\r", b"mco\r", b"ech xyz\r",
             b"e on\r", b"zz\r", b"mstamp on\r", b"mrpt on\r", b"hea on\r", b"mall on\r", b"?\r"]
    return {
        "commands": bytes(record) + _recs([(0, line) for line in lines]),
        "converse": bytes(76) + _recs([(0, b"my q1tnc\r"), (0, b"p 1\r"), (0, b"k\r"), (0, b"hello all\r"),
                                       (0, b"\x03"), (0, b"x" * 250), (0, b"y" * 120 + b"\r")]),
        "connect": bytes(76) + _recs([(0, b"my q1tnc\r"), (0, b"port 1\r"), (0, b"c Q1TST-3 v Q1DIG\r"),
                                      (1, b""), (0, b"c Q2XYZ\r"), (0, b"d\r"), (1, b""), (1, b"")]),
        "monitor": bytes(record) + _recs([(0, b"m on\r"), (0, b"mcom on\r"),
                                          (2, ui("ID", "Q1TST-4", b"beacon text", digis=("Q1DIG",))),
                                          (2, frame("Q1NOD", "Q1ABC", SABM | 0x10)), (1, b""), (1, b"")]),
    }


def _rhp_framed(*texts):
    return b"".join(len(t).to_bytes(2, "big") + t for t in texts)


RHP_REQUESTS = [
    b'{"id": 5}', b'{"type": "keepalive"}', b'{"type": "Frob\\u0001\\"", "id": 4}',
    b'{"type": "socket", "pfam": "ax25", "mode": "stream"}',
    b'{"type": "bind", "handle": 1, "local": "Q1RHP", "port": 1}',
    b'{"type": "listen", "handle": 1, "flags": 0}',
    b'{"type": "open", "pfam": "ax25", "mode": "trace", "port": 1, "flags": 7}',
    b'{"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q1RHP", "remote": "SWITCH"}',
    b'{"type": "send", "handle": 3, "data": "VERSION\\r"}',
    b'{"type": "socket", "pfam": "ax25", "mode": "dgram"}',
    b'{"type": "bind", "handle": 4, "local": "Q1RHP-5", "port": 1}',
    b'{"type": "sendto", "handle": 4, "remote": "ID,Q1DIG", "data": "hi \\u00ff all\\r"}',
    b'{"type": "status", "handle": 1, "flags": 4, "id": 9}', b'{"type": "close", "handle": 30000}',
    b'{"type": "auth", "user": "Q1USR", "pass": "wrong"}', b'{"type": "shutdown"}',
]


def rhp():
    auth = b'{"type": "auth", "user": "Q1USR", "pass": "secret"}'
    return {
        "requests": b"\x01" + b"".join(bytes([0, len(part)]) + part for part in
                                       [_rhp_framed(r) for r in RHP_REQUESTS]),
        "two_clients": b"\x03" + bytes([0, len(RHP_REQUESTS[3]) + 2]) + _rhp_framed(RHP_REQUESTS[3])
        + bytes([0x80, 34]) + _rhp_framed(b'{"type": "close", "handle": 1}'),
        "auth_first": b"\x00" + bytes([0, len(auth) + 2]) + _rhp_framed(auth)
        + bytes([0, 2]) + b"\x00\x00" + bytes([0, 12]) + b"\x20\x01" + b"x" * 10,
    }


def _ws_frame(opcode, payload, mask=True, length_form=None):
    key = b"\x01\x02\x03\x04"
    n = len(payload)
    head = bytes([0x80 | opcode])
    bit = 0x80 if mask else 0
    if length_form == 64:
        head += bytes([bit | 127]) + n.to_bytes(8, "big")
    elif n > 125 or length_form == 16:
        head += bytes([bit | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([bit | n])
    body = bytes(b ^ key[i % 4] for i, b in enumerate(payload)) if mask else payload
    return head + (key if mask else b"") + body


def rhp_ws():
    def recs(*parts):
        return b"".join(len(p).to_bytes(2, "little") + p for p in parts)

    upgrade = (b"get /RHP http/1.1\r\nHost: 127.0.0.1:9000\r\nOrigin: http://q1abc.example\r\n"
               b"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    return {
        "frames": b"\x01" + recs(*[_ws_frame(1, r) for r in RHP_REQUESTS[:6]], _ws_frame(9, b"ab"),
                                 _ws_frame(10, b""), _ws_frame(3, b"x"), _ws_frame(8, b"\x03\xe8bye")),
        "long": b"\x01" + recs(_ws_frame(2, b'{"type": "keepalive", "pad": "' + b"p" * 9000 + b'"}')),
        "own_upgrade": b"\x02" + recs(upgrade, _ws_frame(1, RHP_REQUESTS[3])),
        "bad_upgrade": b"\x02" + recs(b"GET /rhp HTTP/1.1\r\nupgrade: websocket\r\n\r\n", b"x"),
        "hostile": b"\x01" + recs(_ws_frame(1, b"{}", mask=False)),
        "wide": b"\x01" + recs(_ws_frame(1, b"{}", length_form=64)),
        "long_ping": b"\x01" + recs(_ws_frame(9, b"p" * 200, length_form=16)),
    }


def config_api():
    return {
        "node": b'{"COMMENT": "; a node", "NODECALL": "Q1NOD", "NODEALIAS": "QNODE", "CB": "YES",'
                b' "MAXNODES": 100, "INTERFACES": [{"INTERFACE": 1, "TYPE": "LOOPBACK",'
                b' "PROTOCOL": "KISS", "COMMENT": "# inside", "MTU": 256}], "PORTS": [{"PORT": 1,'
                b' "ID": "Test", "INTERFACENUM": 1}], "CTEXT": "Welcome\nType ?", "RESTART": "true"}',
        "refused": b'{"PORTS": [{"PORT": 1, "ID": "x", "INTERFACENUM": 2}]}',
        "smuggled": b'{"HOSTNAME": "x\nNODECALL=Q1BAD", "IDTEXT": "a\n***\nNODECALL=Q1BAD"}',
        "consoles": b'{"MODE": 0, "ECHOCOLOR": "YELLOW", "CONSOLES": [{"CONSOLE": 1,'
                    b' "ECHOCOLOR": "RED", "ENDCONSOLE": ""}], "APPLS": [{"APPL": 1,'
                    b' "APPLNAME": "BBS", "APPLTYPE": "TCP,6300"}]}',
    }


def line_editor():
    return {
        "edits": b"one\ntwo\nthree\nfour\n\x00D 3 2\nM 1 1 2\nC 1 2 3\nH 1\nU 1\nI 1 new\nA end\nL\nN\nP\nS\n",
        "moves": b"a\nb\nc\nd\ne\n\x00M 4 2\nM 5 3 1\nM 2 2 2\nC 99999999999 1\nS!COPY\nZZ\n",
    }


def file_paths():
    return {
        "relative": b"/a/b\x00../../x",
        "dotted": b"/a/b\x00.x",
        "drive": b"/a\x00E:/y",
        "backslash": b"/q8abc\x00sub\\f.txt",
        "climb": b"/q8abc/pub\x00/q8abc/../q8abcd/secret",
        "wild": b"/a/\x00*.*",
        "time": b"/\x0020200102030405",
        "port": b"/\x00192,168,1,5,4,1",
        "port-blanks": b"/\x00 192, 168,1,5,4,1\t",
        "eprt-blanks": b"/\x00 |1|192.168.1.5|1025| ",
        "nftp": b"/public\x00/../Q8XYZ/../public/x",
    }


def ftp_replies():
    def records(*parts):
        out = b""
        for p in parts:
            out += bytes([len(p)]) + p
        return out

    return {
        "login": records(b"220 ready\r\n331 pass\r\n", b"230 in\r\n215 UNIX Type: L8\r\n"),
        "multi": records(b"211-Features:\r\n MDTM\r\n SIZE\r\n", b"211 End\r\n"),
        "digits": records(b"331-Hello\r\n230 not final\r\n", b"331 password\r\n"),
        "long": records(b"331-" + b"x" * 250, b"x" * 10 + b"230 text\r\n331 end\r\n"),
        "telnet": records(b"220 \xff\xfb\x01ready\r\n", b"\xff\xff226 \r\n"),
    }


def smtp_replies():
    def records(*parts):
        return b"".join(bytes([len(p)]) + p for p in parts)

    return {
        "session": records(b"220 relay ready\r\n250 hello\r\n", b"250 ok\r\n250 ok\r\n354 go\r\n",
                           b"250 queued\r\n221 bye\r\n"),
        "multi": records(b"220-relay\r\n220-more\r\n", b"220 ready\r\n"),
        "refusals": records(b"450 busy\r\n550 no\r\n421 closing\r\n"),
        "odd": records(b"2500 lines\r\n25\r\nhello\n\x00\r\r\n", b"250   \r\n"),
        "long": records(b"250 " + b"x" * 250, b"x" * 250, b"y" * 30 + b"\r\n250 end\n"),
    }


def l4_input():
    def call(text):
        base, _, ssid = text.partition("-")
        return bytes(ord(c) << 1 for c in base.ljust(6)) + bytes([0x60 | int(ssid or 0) << 1])

    def l4(cct, b2, b3, op, rest=b""):
        return bytes([cct & 0xFF, cct >> 8, b2, b3, op]) + rest

    def frame(bits, body):
        return bytes([0, bits, len(body)]) + body

    req = l4(0x0203, 0, 0, 1, bytes([4]) + call("Q5USR") + call("Q5FAR"))
    reqx = l4(0x0204, 23, 0, 8, bytes([3]) + call("Q5USR") + call("Q5FAR") + b"\x01")
    info = b"".join(frame(0, l4(1, n, 0, 5, b"line %d\r" % n)) for n in (1, 0, 2, 2))
    return {
        "accept_info": frame(0, req) + info + bytes([4, 1, 3]) + frame(0, l4(1, 0, 0, 3)),
        "reqx_ext": frame(0, reqx) + frame(0, l4(1, 0, 0, 0x86)) + bytes([1, 100]),
        "connect_ack": bytes([2, 0]) + frame(0, l4(1, 7, 1, 2, b"\x04")) + bytes([3, 4]) + b"data" +
        frame(0, l4(1, 0, 1, 6)) + bytes([5]) + frame(0, l4(1, 0, 0, 4)),
        "transit": frame(0, req) + frame(2, l4(1, 0, 0, 5, b"x")) + frame(1, l4(1, 0, 0, 3)) +
        frame(0, l4(0, 3, 2, 7)),
        "unreachable": bytes([2, 7, 6, 1, 20]) + l4(1, 0, 0, 1, bytes([4]) + call("Q1USR") + call("Q1NOD")),
        "retries": bytes([2, 0]) + frame(0, l4(1, 9, 9, 2, b"\x02")) + bytes([3, 3]) + b"abc" + bytes([1, 255]),
    }


def aprs_text():
    return {
        "plain": b"\x00!5130.00N/00006.00W>090/020comment",
        "compressed": b"\x00=/5L!!<*e7>S]S",
        "mic_e": b"\x01S32U6T`(_fn\"Oj/`1A2Btext",
        "message": b"\x00:Q1NOD    :hello{12",
        "query": b"\x00:Q1NOD    :?APRSP",
        "tilde": b"\x00~\xfe~echo",
        "weather": b"\x00@092345/5130.00N/00006.00W_180/012g020t070r000p000P000h65b10132 ",
        "third_party": b"\x00}Q1ABC>APRS,TCPIP,Q1GW*:}Q1XYZ>APRS:>nested",
        "line": b"\x00Q1ABC>APRS,DIGI1*,DIGI2:;LEADER   *092345z5100.00N/00100.00E>",
        "positionless": b"\x00_10090556c220s004g005t077r000p000P000h50b09900wRSW",
    }


def wx_input():
    def rec(tag, text):
        return bytes([len(text) + 2, tag]) + text
    saved = (rec(0, b"LOCAL") + rec(1, b"306000") + rec(2, b"0") + rec(3, b"5f5e1000") + rec(5, b"215") +
             rec(9, b"65") + rec(0, b"Q1WX") + rec(62, b"12") + rec(16, b"5f5e1000") + rec(54, b"12.5") +
             bytes([102, 38]) + bytes(100))
    return {
        "wxsav": b"\x00" + saved,
        "wxsav_short": b"\x00" + rec(0, b"LOCAL") + bytes([1]),
        "wxnow": b"\x01Jun 01 2024 08:07\n272/000g006t069r010p030P020h61b10150\n",
        "wxnow_year_past_int": b"\x01Jun 01 -2888888888888888888888 08:07\n272/005g006t069r010p030P020h61b10150\n",
        "wxnow_keys": b"\x0106/01/24 08:07:00 PM\nTemperature: 21.5\nHumidity: 55\nWind: 3.5\n",
        "realtime": b"\x0101/06/24 08:07:00 21.5 55 10.0 3.5 4.0 270 0.0 1.2 1013.2 N 0 m/s C hPa mm",
        "json_local": b'\x02{"time": "1717229220", "temperature": "215", "humidity": "55", "windSpeed": "2.0"}',
        "json_station": b'\x03{"observed": "2024-06-01T08:07:00", "latitude": 51.5, "longitude": -0.1, '
                        b'"temperature": "72.5F", "pressure": "1013.2", "direction": "NNE"}',
        "realtime_line": b"\x0401/06/24 08:07:00 21.5 55",
    }


def shell():
    # [level or command file] [row index of the node table] argument text;
    # the rows in the order of the node's table.
    import re
    with open(os.path.join(ROOT, "src", "node", "node_commands.cpp")) as f:
        names = re.findall(r'^\s*\{"([^"]+)", \d', f.read(), re.M)
    rows = {name.lstrip("^!").lower(): n for n, name in enumerate(names)}
    return {
        "user_version": bytes([1, rows["version"]]),
        "sysop_paclen": bytes([2, rows["paclen"]]) + b"1 120",
        "guest_send": bytes([0, rows["send"]]) + b"1 Q1ABC hello there",
        "file_nodes": bytes([5, rows["nodes"]]) + b"* 10",
        "console_mheard": bytes([4, rows["mheard"]]) + b"1",
        "connect_parse": bytes([1, rows["connect"]]) + b"2 Q1ABC-7 V Q1DIG1,Q1DIG2 S",
        "alias": bytes([3, rows["cmd"]]) + b"add q version",
        "lang": bytes([1, rows["lang"]]) + b"\x1b]0;x\x07",
    }


def login():
    def recs(*parts):
        return b"".join(bytes([len(p)]) + p for p in parts)
    return {
        "telnet_ok": bytes([0]) + recs(b"Q1ABC\r\n", b"secret\r\n"),
        "telnet_wrong": bytes([0]) + recs(b"Q1ABC\r\n", b"guess\r\n"),
        "rlog": bytes([1]) + recs(b"q1abc\r", b"sysop1\r"),
        "guest": bytes([8]) + recs(b"Q1XYZ\r\n", b"guest\r\n"),
        "options": bytes([4]) + recs(b"\xff\xfd\x01\xff\xfb\x18Q1A", b"BC\r\n\xff\xf6",
                                     b"sec", b"ret\r\n"),
        "banned": bytes([2]) + recs(b"admin\r\n"),
        "proxy": bytes([2]) + recs(b"Q1ABC\r\n", b"secret\r\n"),
    }


def web_term():
    def rec(kind, query):
        return bytes([kind, len(query)]) + query
    return {
        "type_and_fetch": rec(0, b"version") + rec(1, b"") + rec(0, b"%3Cscript%3Ex") + rec(1, b""),
        "escape": rec(2, b"") + rec(1, b""),
        "other_session": rec(4, b"bye") + rec(5, b""),
        "ansi": rec(0, b"%1B%5B1%3B31mred%1B%5B0m+%26amp%3B") + rec(1, b""),
    }


def relays():
    def recs(*parts):
        return b"".join(bytes([far, len(p)]) + p for far, p in parts)
    return {
        "telnet": bytes([0]) + recs((1, b"\xff\xfd\x01Welcome\r\n"), (0, b"hello\r\n"),
                                    (1, b"bye\r\n"), (0, b"/x\r\n")),
        "ttylink": bytes([1]) + recs((1, b"hi there\r\n"), (0, b"/X\r")),
        "finger": bytes([2]) + recs((1, b"Login: somebody\r\nPlan: none\r\n")),
        "ttylink_service": bytes([3]) + recs((0, b"Q1ABC\r\n"), (0, b"Y\r\n"), (0, b"a message\r\n")),
        "finger_service": bytes([4]) + recs((0, b"sysop\r\n")),
        "talk": bytes([5]) + recs((1, b"\x1b]0;owned\x07hi\r\n"), (0, b"hello\r\n"), (1, b"/x\r\n")),
        # Back at the shell after the talk: a sysop's line would start a program.
        "talk_then_os_command": bytes([5]) + recs((1, b"/x\r\n"), (0, b"!true\r"), (0, b"sh true\r"),
                                                  *[(0, b"\r")] * 4),
        "proxy_lines": bytes([6]) + recs((0, b"Q1PXY-1 PXY 200 1.2.3.4 8000 Q1LOG"),
                                         (0, b"Q1PXZ PXZ 150 ttyS0 1"), (0, b"bad")),
    }


def http_proxy():
    head = b"Host: q1far\nCookie: a=b\nAuthorization: Basic eDp5\nAccept: */*\nX-Long: " + b"v" * 40
    page = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><a href=\"/x.htm\">x</a>"
            b"<A HREF=\"/nodes\">n</A><img src=\"/y.png\"></html>")
    return {
        "html": bytes([1]) + len(head).to_bytes(2, "little") + head + bytes([len(page) - 100]) +
        page[:len(page) - 100] + bytes([100]) + page[len(page) - 100:],
        "plain": bytes([0, 0, 0]) + bytes([30]) + b"HTTP/1.0 200 OK\r\n\r\nplain text",
    }


def tty():
    def recs(*parts):
        return b"".join(bytes([len(p)]) + p for p in parts)
    return {
        "lines": bytes([0]) + recs(b"Q1ABC\r", b"version\rpart", b"ial\r"),
        "long": bytes([0]) + recs(b"x" * 250, b"y" * 250) + recs(b"\r" * 40),
        "modem": bytes([1]) + recs(b"ATZ\r", b"hello\r"),
    }


def rhp_tap():
    return {
        "heard": bytes([0, len(ui("Q1RHP", "Q1ABC", b"hi"))]) + ui("Q1RHP", "Q1ABC", b"hi"),
        "raw": bytes([1, len(ui("ID", "Q1RHP", b"\x00\xff"))]) + ui("ID", "Q1RHP", b"\x00\xff"),
        "dgram": bytes([2, 17]) + b"Q1ABC,Q1DIG\nhello",
        # TTL 7, then an NDP datagram from port 1024 to the handle's port 5000.
        "ndp": bytes([3, 1 + 9 + 2, 7, 0x0F, 0x13, 0, 0, 0, 4, 0, 0x13, 0x88]) + b"hi",
        "netrom_trace": bytes([4, len(l3_frame("Q5FAR", "Q1NOD", 7, l4_info(1, 2)))])
        + l3_frame("Q5FAR", "Q1NOD", 7, l4_info(1, 2)),
    }


def pipes():
    def recs(*parts, wide=False):
        return b"".join((len(p).to_bytes(2, "little") if wide else bytes([len(p)])) + p
                        for p in parts)
    frame_a = ui("Q1ABC", "Q1DEF", b"tcp pipe")
    record = len(frame_a).to_bytes(2, "big") + frame_a
    return {
        "tcp_records": bytes([0]) + recs(record[:5], record[5:] + record),
        "tcp_broken": bytes([0]) + recs(b"\x07\xff" + b"x" * 10),
        "axtcp": bytes([1]) + recs(len(with_crc(frame_a)).to_bytes(2, "big") + with_crc(frame_a)),
        "udp_kiss": bytes([2]) + recs(stuff(b"\x00" + frame_a), wide=True),
        "udp_ax25": bytes([2 | 3 << 2]) + recs(with_crc(frame_a), wide=True),
    }


def pms():
    """The mailbox's files and lines: [kind] then the bytes (fuzz_pms)."""
    def seed(kind, text):
        return bytes([kind]) + text
    return {
        "message": seed(0, b"1 PN Q1ABC 1700000000 SYSOP@QB7XYZ.#23.GBR.EU 123_QB7XYZ &:QB7XYZ\n"
                           b"Subject\nR:231114/2213Z @:QB7XYZ.#23.GBR.EU [Town] #:12 QnWin504p\nhello\n"),
        "message_six_words": seed(0, b"1 BU Q1ABC 1700000000 ALL@WW &:QB7AAA\nNews\ntext\n"),
        "mids": seed(1, b"B77_Q1ABC     4cdb\nPXYZ 0010\r\nbroken\nPTOOLONGMIDTEXT 0001\n"),
        "wp": seed(2, b"Q1DEF QB7NET-1 1699000000 0 2 QB7ZZZ .#44.GBR.EU ZZ1 Ann Home town\n"
                      b"Q1GHI ? 1 0 0 ? ? ? ? ?\nshort line\n"),
        "users": seed(3, b"Q1DEF 1700000000 3 25 1003 0 0 0 60\nQ1GHI 1700000000 1 25 2000 0 0 0\n"
                         b"Q1OLD 1700000000 30\n"),
        "rules": seed(4, b"P * *.GBR.EU QB7AAA\nB ^TEST * QB7ZZZ\nB * WW QB7BBB 5000\n"
                         b"@QB7AAA F\n*\n*\nC 1 QB7AAA\n-\nP * * ^QB7XYZ* 0\nL * * * *\nrude*\n"),
        "mail_in": seed(5, b"SP Q1DEF @ QB7NOD < Q1ABC $111_Q1ABC\r\nfirst\r\nline one\r\n/EX\r\n"
                           b"SB ALL @ WW < Q1ABC $222_Q1ABC\nsecond\nhalf a "),
        "partner": seed(6, b"[FBB-7.0.11-AB1FHMRX$]\rSB ALL @ WW < Q1ABC $ABC_123\r"
                           b"SP Q1 DEF < Q1ABC\rSB ALL @ WW < Q1ABC $123456789ABCD\r"
                           b"R:231114/2200Z @:QB7CCC.#33.GBR.EU [Thirdtown] #:3\r"
                           b"On 231110 Q1GHI/I @ QB7III.#3.GBR.EU zip II1 Cy Itown\r"),
        "resync": seed(7, b"?0000001020"),
        "resync_258": seed(7, b"?00000010203"),
    }


def _cksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total & 0xFFFF).to_bytes(2, "big")


def _ip4(text):
    return bytes(int(x) for x in text.split("."))


def ipv4(src, dst, proto, payload, ttl=64, ident=1, frag=0, options=b""):
    """An IPv4 datagram with its header checksum."""
    hl = 20 + len(options)
    h = bytes([0x40 | hl // 4, 0]) + (hl + len(payload)).to_bytes(2, "big") + ident.to_bytes(2, "big") + \
        frag.to_bytes(2, "big") + bytes([ttl, proto, 0, 0]) + _ip4(src) + _ip4(dst) + options
    return h[:10] + _cksum(h) + h[12:] + payload


def icmp_msg(typ, code, rest=b"\0\x07\0\x01", data=b"ping"):
    m = bytes([typ, code, 0, 0]) + rest + data
    return m[:2] + _cksum(m) + m[4:]


def udp_dgram(src, dst, sport, dport, data):
    u = sport.to_bytes(2, "big") + dport.to_bytes(2, "big") + (8 + len(data)).to_bytes(2, "big") + b"\0\0" + data
    pseudo = _ip4(src) + _ip4(dst) + bytes([0, 17]) + len(u).to_bytes(2, "big")
    return u[:6] + _cksum(pseudo + u) + u[8:]


def tcp_seg(src, dst, sport, dport, seq, ack, flags, data=b"", mss=0):
    opt = bytes([2, 4]) + mss.to_bytes(2, "big") if mss else b""
    t = sport.to_bytes(2, "big") + dport.to_bytes(2, "big") + seq.to_bytes(4, "big") + \
        ack.to_bytes(4, "big") + bytes([(20 + len(opt)) // 4 << 4, flags]) + (8192).to_bytes(2, "big") + \
        b"\0\0\0\0" + opt + data
    pseudo = _ip4(src) + _ip4(dst) + bytes([0, 6]) + len(t).to_bytes(2, "big")
    return t[:16] + _cksum(pseudo + t) + t[18:]


def ip_input():
    def rec(kind, data=b"", ticks=0):
        n = ticks if kind == 5 else len(data)
        return bytes([kind, n & 0xFF, n >> 8]) + data
    ping = ipv4("44.1.0.1", "44.1.0.2", 1, icmp_msg(8, 0))
    big = icmp_msg(8, 0, data=b"x" * 300)
    frags = [ipv4("44.1.0.1", "44.1.0.2", 1, big[:200], ident=9, frag=0x2000),
             ipv4("44.1.0.1", "44.1.0.2", 1, big[200:], ident=9, frag=25)]
    forward = ipv4("44.1.0.5", "44.2.0.9", 17, udp_dgram("44.1.0.5", "44.2.0.9", 3000, 53, b"q"))
    honeypot = ipv4("44.1.0.7", "44.1.0.2", 17, udp_dgram("44.1.0.7", "44.1.0.2", 1000, 7777, b"x"))
    arp = bytes([0, 3, 0, 0xCC, 7, 4, 0, 1]) + b"\xa2\x62\x82\x84\x86\x40\x64" + _ip4("44.2.0.9") + \
        bytes(7) + _ip4("44.2.0.2")
    rr = ipv4("44.1.0.1", "44.2.0.9", 1, icmp_msg(8, 0), options=bytes([7, 7, 4, 0, 0, 0, 0, 1]))
    return {
        "ping": rec(0, ping),
        "fragments_last_first": rec(0, frags[1]) + rec(0, frags[0]) + rec(5, ticks=600),
        "forward_nat": rec(0, forward) + rec(6, ipv4("44.2.0.9", "44.2.0.2", 17,
                                                      udp_dgram("44.2.0.9", "44.2.0.2", 53, 1025, b"a"))),
        "honeypot_broadcast": rec(0, honeypot) + rec(1, ipv4("44.1.0.7", "44.1.0.255", 1, icmp_msg(8, 0))),
        "tunnel": rec(2, ipv4("44.3.0.1", "44.1.0.2", 1, icmp_msg(8, 0))),
        "arp_and_monitor": rec(3, arp) + rec(4, arp) + rec(4, rr) + rec(0, rr),
        "inject": rec(7, b'{"ipFrom":"44.1.0.2","ipTo":"44.2.0.9","protocol":"UDP","payload":"hi"}'),
        "inject_udp": rec(7, b'{"ipFrom":"44.1.0.2","ipTo":"44.2.0.9","udpFrom":5000,"udpTo":53,"payload":"q\\u00ff"}'),
        # A trusted peer's SYN to telnet, data ahead of a gap and the gap,
        # then its close; a public source's SYN for the SYN cache; a NULL scan.
        "tcp_trusted": rec(0, ipv4("44.1.0.1", "44.1.0.2", 6, tcp_seg("44.1.0.1", "44.1.0.2", 4000, 23,
                                                                      100, 0, 0x02, mss=536)))
        + rec(0, ipv4("44.1.0.1", "44.1.0.2", 6, tcp_seg("44.1.0.1", "44.1.0.2", 4000, 23, 105, 1,
                                                         0x18, b"later")))
        + rec(0, ipv4("44.1.0.1", "44.1.0.2", 6, tcp_seg("44.1.0.1", "44.1.0.2", 4000, 23, 101, 1,
                                                         0x19, b"gap!")))
        + rec(5, ticks=200),
        "tcp_public_and_scan": rec(0, ipv4("192.0.2.1", "44.1.0.2", 6, tcp_seg("192.0.2.1", "44.1.0.2",
                                                                                5000, 80, 7, 0, 0x02)))
        + rec(0, ipv4("44.1.0.1", "44.1.0.2", 6, tcp_seg("44.1.0.1", "44.1.0.2", 5001, 80, 7, 0, 0)))
        + rec(4, ipv4("44.1.0.1", "44.1.0.2", 6, tcp_seg("44.1.0.1", "44.1.0.2", 5001, 80, 7, 9, 0x39,
                                                         b"urgent"))),
        "udp_payloads": rec(4, ipv4("44.1.0.1", "44.1.0.2", 17, udp_dgram("44.1.0.1", "44.1.0.2", 5678, 5678,
                                                                          b"\0\0\0\x01\0\x05\0\x05Q1ABC")))
        + rec(4, ipv4("44.1.0.1", "44.1.0.255", 17, udp_dgram("44.1.0.1", "44.1.0.255", 138, 138,
                                                              bytes([0x11, 2, 0, 1, 44, 1, 0, 1, 0, 138, 0, 40, 0, 0])
                                                              + bytes([32]) + b"FEEFFDFE" + b"CA" * 11 + b"AA\0"
                                                              + bytes([32]) + b"FEEFFDFE" + b"CA" * 11 + b"AA\0")))
        + rec(4, ipv4("44.1.0.1", "239.255.255.250", 17, udp_dgram("44.1.0.1", "239.255.255.250", 1900, 1900,
                                                                   b"NOTIFY * HTTP/1.1\r\nNT: x\r\n"))),
    }


def ip_files():
    return {
        "iproute": b"\x00; routes\nip route add 44.10.0.0/16 44.10.0.1 1 d\nacl permit * 44.1.0.2:80 6\n"
                   b"arp add 44.2.0.9 ax25 Q1ABC-2,Q1DIG\nnat add static 44.1.0.5 44.2.0.5 tcp\n"
                   b"ip ban 44.128.0.0 255.255.0.0\nip quiet 9\nip ttl 64\n",
        "encap_json": b'\x01{"encap": [{"network": "44.20.0.0", "cidr": "16", "gatewayIP": "192.0.2.20"},'
                      b' {"encapType": "GRE", "network": "44.21.0.0", "cidr": "16", "gatewayIP": "192.0.2.21"}]}',
        "encap_txt": b"\x02route addprivate 44.30.0.0/16 encap 192.0.2.30\n",
        "xencap_txt": b"\x03route addprivate 44.31.0.0/16 u 192.0.2.31 9400\n",
        "ipban": b"\x0444.128.0.0 255.255.0.0 M 0 0\n198.51.100.7 255.255.255.255 A 1 1700000000\n23 23 1 0 0\n",
        "dun-peer": b"\x00DUN add 44.2.0.9 ax25 Q1ABC-2,Q1DIG\n",
    }



def dns_messages():
    def name(n):
        return b"".join(bytes([len(l)]) + l.encode() for l in n.split(".") if l) + b"\0"
    question = name("gw1.example.net") + b"\0\x01\0\x01"
    query = b"\x12\x34\x01\x00\0\x01\0\0\0\0\0\0" + question
    answer = (b"\x12\x34\x81\x80\0\x01\0\x03\0\0\0\0" + question
              + b"\xc0\x0c\0\x05\0\x01\0\0\x01\x2c\0\x06\x03www\xc0\x10"
              + b"\xc0\x0c\0\x0f\0\x01\0\0\0\x3c\0\x05\0\x0a\xc0\x10"
              + b"\xc0\x10\0\x01\0\x01\0\0\0\x3c\0\x04\x2c\x01\x02\x03")
    return {
        "query": b"\x00" + query,
        "query_aaaa": b"\x00" + query[:-3] + b"\x1c\0\x01",
        "reply_sections": b"\x01" + answer,
        "loop": b"\x01\0\0\x81\x80\0\x01\0\0\0\0\0\0\xc0\x0c\0\x01\0\x01",
        "zone": b"\x02; names\ngw1 IN A 44.1.0.7\nwww 3600 IN CNAME gw1\nmail IN MX 10 gw1\n"
                b"text IN TXT kept\ngw10 60 in a 44.1.0.8\n",
    }


def chat():
    return {
        "user_file": b"\x00name=Bob\npers=Out walking\nqth=Hilltop\nchan=300\ncolor=3\nflgs=1e8\nflg2=3\n"
        b"persTime=5f000000\nlastActive=5f000100\nlastRead=5f000200\nflgs=1002\n",
        "channels": b"\x013 300 Q1ABC 1600000000 1600000100 1 big topic\n3 101 - 1 2 3 RoundTable\n2 5 x 1 2 3 old\n",
        "users": b"\x02Q1RMT OTHER Ann 1600000000 1600000000 300 1234 $Hi there\nQ1BAD OTHER - 1 2\n",
        "msgs": b"\x03" b"1000 5f000000 5f000000 Q1ABC QNODE Bob hello there\n300 5f000001 5f000002 Q1RMT OTHER - hi\n",
        "privmsgs": b"\x04" b"0 5f000000 5f000000 Q1ABC QNODE Bob Q1XYZ see you\n1 1 2 Q1A B C - text\n",
        "user_lines": b"\x05/J 300\r/T 300 talk\rhello everybody\r/MSG Q1XYZ@QNODE hi\r/P away\r/STAT aw\r"
        b"/J 101\r/T chatting\r/U\r/P\r/W\r/> X 1 2 a b\r",
        "link_lines": b"\x06/> OTHER 12c 65000000 Q1RMT Ann 12c hello from afar\r"
        b"/= OTHER 12d 65000000 Q1RMT Ann 3c 12c 4d2 $Hi$\r/- OTHER 12e 65000000 users QOTHER 1 Q1RMT\r"
        b"/\xff\x80USER Q1HST:Hal OTHER 1600000000 -1 5 Hal\r/\xff\x80CMSG Q1HST 5 a line\r"
        b"/\xff\x80PING\r\x01K Q3RTL Q1NOD QNChat v1\r",
        "blog_article": b"\x07\x00" b"2 1600000100 Q1XYZ 0 second one\nline\r\nnext",
        "blog_reply": b"\x07\x01" b"1 1600000200 Q1XYZ 1 Re: first\nanswer",
        "blog_likes": b"\x07\x02" b"Likes for article number 1\nQ1XYZ\nQ1ABC\nQ1XYZ\n",
        "sms_lines": b"\x08S Q1NOD Q2NOD 1700000000 hello there\rR Q1NOD Q2NOD 1700000000 1700000100\r"
        b"S Q1NOD ../../X 1 escape\rS Q1NOD@Q1NOD Q2NOD-3 5 ok\rQ\r",
        "sms_thread": b"\x09" + bytes.fromhex("e8030000000000000000000068690000") + bytes(160)
        + bytes.fromhex("e90300006400000003000000") + b"read" + bytes(160),
    }


def mqtt():
    def s16(b):
        return bytes([len(b) >> 8, len(b) & 0xFF]) + b

    def frame(kind, flags, body):
        n, length = len(body), b""
        while True:
            b, n = n % 128, n // 128
            length += bytes([b | (0x80 if n else 0)])
            if not n:
                break
        return bytes([kind << 4 | flags]) + length + body

    pub = frame(3, 3, s16(b"t/r") + b"\x00\x07v1")
    return {
        "retained": records([(0, pub), (0x80, frame(3, 1, s16(b"t/r")))]),
        "subscribe": records([(0, frame(8, 2, b"\x00\x02" + s16(b"quarnel/kiss/Q1NOD/#") + b"\x01" + s16(b"t/+") + b"\x02"))]),
        "unsub": records([(0x80, frame(10, 2, b"\x00\x03" + s16(b"#")))]),
        "long": records([(0, frame(3, 0, s16(b"big") + bytes(1100)))]),
        "split": records([(0, pub[:3]), (0, pub[3:])]),
        "request": records([(0, frame(3, 2, s16(b"quarnel/get/Q1NOD/stats") + b"\x00\x01"))]),
        "qos2": records([(0, frame(3, 4, s16(b"q") + b"\x00\x05x")), (0, frame(6, 2, b"\x00\x05"))]),
        "ping": records([(0, b"\xc0\x00"), (0, b"\xe0\x00")]),
    }


def mtp():
    """MTP's lines and spool files: [kind] then the bytes (fuzz_mtp)."""
    line = b"MSG to=prog@Q1NOD from=Q1ABC@Q1NOD id=683c40de2Q1ABC size=3"
    body_crc = crc16(b"abc")
    return {
        "proposals": b"\x01MSG to=prog@Q1NOD from=Q1ABC@Q1NOD id=683c40de1Q1ABC size=5 seq=5 qos=2\r"
        b"trace=250601/120030Z@Q1ABC\rDATA\rhello"
        b"MSG to=echo@Q1NOD from=Q1ABC@Q1NOD id=683c40de3Q1ABC seq=7 size=2\rDATA\rok"
        b"MSG to=prog@Q1NOD from=Q1ABC@Q1NOD id=1\rMSG to=x@Q4NONE from=a@b id=683c40de4Q1ABC\r",
        "checks": b"\x01" + line + b" crc=%x\rDATA\rabc" % crc16(line) + bytes([body_crc & 0xFF, body_crc >> 8]),
        "user": b"\x01POST Q2XYZ@Q1NOD\rline one\r/EX\rP prog@Q1NOD\rhi\x1a\rL\rG 1\rD 1\rD 2\r"
        b"T A news\rT L\rT D news\rR on\rB\r",
        "json": b"\x02{\"cmd\": \"post\", \"to\": \"news@Q1NOD\", \"from\": \"x@Q1NOD\", \"data\": \"a\\u00e9\"}\r"
        b"{\"cmd\": \"list\"}\r{\"cmd\": \"get\", \"id\": 2}\r{\"cmd\": \"sub\", \"topic\": \"news\"}\r"
        b"{\"cmd\": \"recv\", \"enable\": \"true\"}\r{\"cmd\": \"del\", \"id\": \"1\"}\r",
        "guest": b"\x00L\rG 1\r{\"cmd\": \"list\"}\r",
        "spool": b"\x04to=prog@Q1NOD from=Q1ABC@Q1NOD id=683c40de1Q1NOD size=5 ts=683c40de seq=7 qos=2\n"
        b"trace=250601/120030Z@Q1NOD\n\na\x00b\rc",
    }


def snmp():
    def tlv(tag, body):
        n = len(body)
        head = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])
        return bytes([tag]) + head + body

    def oid(*sub):
        body = bytes([sub[0] * 40 + sub[1]])
        for x in sub[2:]:
            b = [x & 0x7F]
            x >>= 7
            while x:
                b.insert(0, 0x80 | (x & 0x7F))
                x >>= 7
            body += bytes(b)
        return tlv(0x06, body)

    def request(pdu, varbinds, community=b"public"):
        vbl = b"".join(tlv(0x30, o + v) for o, v in varbinds)
        body = tlv(0x02, b"\x2a") + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x30, vbl)
        return tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, community) + tlv(pdu, body))

    null = b"\x05\x00"
    sys_name, txdelay = oid(1, 3, 6, 1, 2, 1, 1, 5, 0), oid(1, 3, 6, 1, 2, 1, 10, 298, 1, 1, 3, 1)
    return {
        "get": b"\x00" + request(0xA0, [(sys_name, null), (oid(1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1), null)]),
        "getnext": b"\x00" + request(0xA1, [(oid(1, 3, 6, 1), null)], b"c" * 140),
        "set": b"\x01" + request(0xA3, [(txdelay, tlv(0x02, b"\x01\x2c")),
                                       (oid(1, 3, 6, 1, 2, 1, 1, 6, 0), tlv(0x04, b"lab"))]),
        "set_port_text": b"\x01" + request(0xA3, [(oid(1, 3, 6, 1, 2, 1, 10, 298, 1, 1, 28, 2),
                                                   tlv(0x04, b"Q9BAD,Q9EVL"))]),
    }


def ppp():
    def ctl(code, ident, data=b""):
        return bytes([code, ident, 0, len(data) + 4]) + data

    def full(proto, info):
        return bytes([3, proto >> 8, proto & 0xFF, len(info)]) + info

    def raw(frame):
        return bytes([1, len(frame)]) + frame

    slirp_req = bytes([1, 4, 5, 0xDC, 5, 6, 1, 2, 3, 4, 7, 2, 8, 2, 3, 4, 0xC0, 0x23])
    return {
        "lcp_open": full(0xC021, ctl(1, 1, slirp_req)) + full(0xC021, ctl(2, 0, bytes([5, 6, 0, 0, 0, 1])))
        + full(0xC023, ctl(2, 1, b"\x02ok")) + full(0x8021, ctl(1, 1, bytes([3, 6, 10, 0, 2, 2])))
        + full(0x8021, ctl(3, 2, bytes([3, 6, 10, 0, 2, 15]))),
        "lcp_naks": full(0xC021, ctl(3, 0, bytes([1, 4, 0, 10, 2, 6, 0, 0, 0, 0, 3, 4, 0xC2, 0x23])))
        + full(0xC021, ctl(4, 1, bytes([7, 2, 8, 2]))) + bytes([2, 60]) * 12,
        "bytes": bytes([0, 12, 0x7E, 0xFF, 0x7D, 0x23, 0xC0, 0x21, 0x7D, 0x7E, 0x41, 0x11, 0x7E, 0x7E]),
        "raw_short": raw(bytes([0xFF])) + raw(bytes([0xC0, 0x21, 9, 1, 0, 8, 0, 0, 0, 0])),
        "terminate": full(0xC021, ctl(5, 4)) + bytes([2, 60, 2, 60]) + full(0x0057, b"xyz"),
    }


TARGETS = {
    "fuzz_kiss_decoder": kiss_decoder, "fuzz_kiss_iface": kiss_iface, "fuzz_ax25_text": ax25_text,
    "fuzz_ax25_input": ax25_input, "fuzz_l2_link": l2_link, "fuzz_serial_framing": serial_framing,
    "fuzz_iplink": iplink, "fuzz_rs_fec": rs_fec, "fuzz_telnet": telnet, "fuzz_config": config,
    "fuzz_node_files": node_files, "fuzz_json": json_texts, "fuzz_frame_json": frame_json,
    "fuzz_text_helpers": text_helpers, "fuzz_agwpe": agwpe, "fuzz_modem": modem, "fuzz_http": http,
    "fuzz_web_text": web_text, "fuzz_console": console, "fuzz_dedhost": dedhost, "fuzz_tnc2": tnc2,
    "fuzz_rhp": rhp, "fuzz_rhp_ws": rhp_ws, "fuzz_netrom_l3": netrom_l3, "fuzz_config_api": config_api,
    "fuzz_line_editor": line_editor, "fuzz_l4_input": l4_input, "fuzz_ip_input": ip_input,
    "fuzz_ip_files": ip_files, "fuzz_aprs_text": aprs_text, "fuzz_wx_input": wx_input,
    "fuzz_file_paths": file_paths, "fuzz_ftp_replies": ftp_replies,
    "fuzz_smtp_replies": smtp_replies,
    "fuzz_shell": shell, "fuzz_login": login, "fuzz_web_term": web_term, "fuzz_relays": relays,
    "fuzz_http_proxy": http_proxy, "fuzz_tty": tty, "fuzz_rhp_tap": rhp_tap, "fuzz_pipes": pipes,
    "fuzz_pms": pms, "fuzz_chat": chat, "fuzz_netrom_monitor": netrom_monitor, "fuzz_ppp": ppp,
    "fuzz_mqtt": mqtt, "fuzz_snmp": snmp, "fuzz_dns": dns_messages, "fuzz_mtp": mtp,
}


def main():
    for target, make in TARGETS.items():
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in make().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
