"""Heard lists, ID beacons, the AX.25 user senders and the PORTS commands,
with a scripted KISS TNC on a pseudo-terminal as the radio: the TNC sends
frames the node hears, and everything the node transmits is read back from
the line. A sysop drives the node over telnet."""

import calendar
import re
import time

import pytest

from kisstnc import KissTnc, frame, split
from qnnode import example_config, free_ports, open_pty
from test_shell import FILES, Telnet

NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))
NODECALL = "Q7QRN"
HEADER = "Callsign  Date  Time  Frames  Via       Type     Position        Dist Dir\r\n"


def radio_config(device, telnet, http, idinterval=0, port_extra=""):
    cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0, IDINTERVAL=idinterval)
    cfg = cfg.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % device)
    cfg = cfg.replace("\tINTERFACENUM 1\n", "\tINTERFACENUM 1\n\tMHEARD 10\n\tIDPATH ID,WIDE1-1\n" + port_extra)
    return cfg + "IDTEXT\nQuarnel test node\n***\n"


class Radio:
    """A node on a KISS line with its TNC end and a sysop at the prompt.
    The clock runs 30 times faster: the KISS port starts sending some 30
    node seconds after start."""

    def __init__(self, make_node, idinterval=0):
        self.master, device = open_pty()
        self.tnc = KissTnc(self.master)
        self.telnet, http = free_ports(2)
        self.node = make_node(radio_config(device, self.telnet, http, idinterval), files=FILES,
                              clock_rate=30, clock_start=NOON)
        self.start()

    def start(self):
        self.node.start()
        self.node.wait_listening(self.telnet)
        self.sysop = Telnet(self.telnet, "Q8ABC", "userpass")
        assert "Ok" in self.sysop.cmd("@ sysoppass")

    def hear(self, ax25, channel=0):
        self.tnc.send(bytes([channel << 4]) + ax25)

    def cmd(self, line):
        return self.sysop.cmd(line)

    def sent(self, want, count=1, timeout=10.0):
        """Data frames the node sent that satisfy want(channel, dst, src, ctl, rest)."""
        def ok(f):
            if not f or f[0] & 0x0F or len(f) < 16:
                return False
            dst, src, _, _, ctl, rest = split(f[1:])
            return want(f[0] >> 4, dst, src, ctl, rest)
        return [f for f in self.tnc.frames(count=count, timeout=timeout, want=ok) if ok(f)]


def wait_for(check, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    assert check()


def line(call, frames, via="", flags="    "):
    """One heard-list line as a telnet user reads it (the date pattern)."""
    return re.escape("%-9s " % call) + r"01/06 12:\d\d " + re.escape("%6d  %-9s %s \r\n" % (frames, via, flags))


def test_heard_lists_are_kept_listed_saved_and_reloaded(make_node):
    r = Radio(make_node)
    r.hear(frame("APRS", "Q1ABC-7", 0x03, b"hello", pid=0xF0))
    r.hear(frame("APRS", "Q1ABC-7", 0x03, b"again", pid=0xF0))
    via = bytearray(frame("NODES", "Q1DEF", 0x03, b"\xffNODE", pid=0xCF, digis=("Q5DIG",)))
    via[20] |= 0x80  # Q5DIG has repeated it
    r.hear(bytes(via))
    expect = ("Heard list for port 1:\r\n\r\n" + re.escape(HEADER) + line("Q1DEF", 1, "Q5DIG", " N  ") +
              line("Q5DIG", 1, "", "D   ") + line("Q1ABC-7", 2) + re.escape("(End of list)\r\n"))
    wait_for(lambda: "Q1DEF" in r.cmd("MHEARD 1"))
    assert re.fullmatch(expect, r.cmd("MHEARD 1")), r.cmd("MHEARD 1")
    assert r.cmd("MH 0") == "MHeard available on the following ports: 1\r\n"
    assert r.cmd("MH 2") == "Invalid port\r\n"
    merged = r.cmd("MH ALL")
    assert merged.startswith("Heard list for all ports:\r\n\r\n"
                             "Port Callsign  Date  Time  Frames  Via       Type     Position\r\n"
                             "  1  Q1DEF     01/06 12:"), merged
    assert merged.endswith("(End of list)\r\n")

    # Saved at the orderly end, loaded at the next start, in the same order.
    r.sysop.close()
    assert r.node.stop() == 0
    saved = r.node.read("MHEARD.SYS").splitlines()
    assert [l.split()[:4] for l in saved] == [["1", "Q1DEF", "17", "1"], ["1", "Q5DIG", "2", "1"],
                                              ["1", "Q1ABC-7", "0", "2"]], saved
    assert saved[0].split()[6] == "Q5DIG" and saved[2].split()[6] == "-"
    r.start()
    assert re.fullmatch(expect, r.cmd("MHEARD 1")), r.cmd("MHEARD 1")

    assert r.cmd("MHCLEAR 1") == "Ok\r\n"
    assert r.cmd("MHEARD 1") == "Heard list for port 1:\r\n\r\n(End of list)\r\n"
    assert r.cmd("MHS 1 0") == "Port 1 mhsize = 0\r\n"
    assert r.cmd("MHEARD 1") == "MH not enabled on port 1\r\n"


def test_id_beacons_send_and_axtest_on_the_wire(make_node):
    r = Radio(make_node, idinterval=1)
    # The first ID about 30 node seconds after start, then every minute.
    is_id = lambda ch, dst, src, ctl, rest: dst == "ID" and src == NODECALL
    beacons = r.sent(is_id, timeout=15)
    first = time.monotonic()
    beacons += r.sent(is_id, timeout=15)
    gap = (time.monotonic() - first) * 30  # node seconds
    assert len(beacons) == 2
    assert 40 < gap < 90, gap
    for b in beacons:
        _, _, _, _, ctl, rest = split(b[1:])
        assert ctl == 0x03 and rest == b"\xf0Quarnel test node\r"
    assert b"\x00" + frame("ID", NODECALL, 0x03, digis=("WIDE1-1",))[:21] in beacons[0]

    # SEND goes out from the user's call with the SSID complemented.
    assert r.cmd("SEND 1 CQ hello  world") == "Message sent\r\n"
    got = r.sent(lambda ch, dst, src, ctl, rest: dst == "CQ")
    assert got and split(got[0][1:])[1] == "Q8ABC-15" and split(got[0][1:])[5] == b"\xf0hello world\r"
    assert r.cmd("AXTEST 1 Q1ABC") == "Message sent\r\n"
    got = r.sent(lambda ch, dst, src, ctl, rest: dst == "Q1ABC" and ctl == 0xF3)
    assert got and split(got[0][1:])[5] == b"Test"


def test_sysop_lists_adds_starts_tunes_and_drops_ports(make_node):
    r = Radio(make_node)
    assert r.cmd("PORTS") == "Ports:\r\n\r\n  1 Loopback test port\r\n\r\n"
    assert r.cmd("PORTS ADD 2 1 Second") == "Channel already in use\r\n"
    assert r.cmd("PORTS ADD 2 1:Q Second") == "Invalid channel\r\n"
    assert r.cmd("PORTS ADD 2 1:B Second channel") == "Port 2 created\r\n"
    assert r.cmd("PORTS ADD 3 1:B Third") == "Channel already in use\r\n"
    assert r.cmd("P L") == "Ports:\r\n\r\n  1 Loopback test port\r\n  2 Second channel\r\n\r\n"
    assert r.cmd("PORTS START 2") == "Port 2 started\r\n"
    assert r.cmd("PORTS START 2") == "Port 2 already started\r\n"
    # The started port really sends: its frames carry KISS channel 1.
    assert r.cmd("SEND 2 CQ on two") == "Message sent\r\n"
    got = r.sent(lambda ch, dst, src, ctl, rest: dst == "CQ" and ch == 1)
    assert got, r.tnc.raw
    # Tuning: the parameter of the row that ran, limits checked.
    assert r.cmd("TXDELAY 2 6000") == "Number (6000) out of range\r\n"
    assert r.cmd("TXD 2 500") == "Port 2 txdelay = 500\r\n"
    assert r.cmd("MIN 2 7") == "Port 2 minqual = 7\r\n"
    assert r.cmd("PACLEN 0 120") == "Global paclen = 120\r\n"
    assert r.cmd("PACLEN 0") == "Global paclen = 120\r\n"
    assert r.cmd("IDT 2 Port two id") == "Port 2 idtext = Port two id\r\n"
    assert r.cmd("IDTEXT 1") == "Port 1 idtext = Quarnel test node\r\n"
    assert r.cmd("PORTS DROP 2") == "Port 2 deleted\r\n"
    assert r.cmd("P") == "Ports:\r\n\r\n  1 Loopback test port\r\n\r\n"
    # The channel is free again.
    assert r.cmd("PORTS ADD 2 1:B Again") == "Port 2 created\r\n"
