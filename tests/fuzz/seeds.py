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

from axlink import with_crc  # noqa: E402
from kisstnc import frame, stuff, xor  # noqa: E402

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


TARGETS = {
    "fuzz_kiss_decoder": kiss_decoder, "fuzz_kiss_iface": kiss_iface, "fuzz_ax25_text": ax25_text,
    "fuzz_ax25_input": ax25_input, "fuzz_l2_link": l2_link, "fuzz_serial_framing": serial_framing,
    "fuzz_iplink": iplink, "fuzz_rs_fec": rs_fec, "fuzz_telnet": telnet, "fuzz_config": config,
    "fuzz_node_files": node_files, "fuzz_json": json_texts, "fuzz_frame_json": frame_json,
    "fuzz_text_helpers": text_helpers, "fuzz_l4_input": l4_input,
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
