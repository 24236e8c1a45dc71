"""The digipeater against direwolf as the node's KISS TNC: frames made with
gen_packets (and, for connected-mode frames, a Bell 202 modulator) reach the
node through direwolf's demodulator, and what the node repeats is printed
by direwolf as it transmits ("[0L] SRC>DST:info", "[0H]" once a digipeater
is marked used). The sysop sets the
port's DIGIFLAG over telnet between the cases."""

import re
import shutil
import time

import pytest

from kisstnc import frame
from qnnode import example_config, free_ports
from test_radio_direwolf import RATE, Direwolf, bell202
from test_shell import FILES, Telnet

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("direwolf", "gen_packets", "socat")),
    reason="direwolf, gen_packets and socat are needed (tools/setup.sh installs them)")

NODECALL = "Q7QRN"  # the example configuration's call (the telnet prompt expects it)


@pytest.fixture
def setup(make_node):
    tnc = Direwolf()
    try:
        tnc.start()
        port, http = free_ports(2)
        cfg = example_config(TELNETPORT=port, HTTPPORT=http, NUMCONSOLES=0, IDINTERVAL=0)
        cfg = cfg.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % tnc.tty_b)
        cfg = cfg.replace("\tINTERFACENUM 1\n", "\tINTERFACENUM 1\n\tTXDELAY 10\n\tTXTAIL 10\n"
                          "\tSLOTTIME 10\n\tPERSIST 255\n")
        # The KISS port sends nothing before its parameters, some 30 node
        # seconds after start; a clock 5 times faster shortens the wait and
        # still leaves the duplicate window (9 node seconds) 1.8 s long.
        node = make_node(cfg, files=FILES, clock_rate=5).start()
        node.wait_listening(port)
        tnc.wait_log(r"KISS protocol set TXtail", timeout=20)
        sysop = Telnet(port, "Q8ABC", "userpass")
        assert "Ok" in sysop.cmd("@ sysoppass")
        yield node, tnc, sysop
        sysop.close()
    finally:
        tnc.stop()


def sent(tnc):
    """Frames direwolf was given to transmit, in monitor form (the line end
    gen_packets puts into each frame left out)."""
    return [t.replace("<0x0a>", "") for t in re.findall(r"\[0[LH]\] (\S+)", tnc.text())]


def wait_sent(tnc, text, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in sent(tnc):
            return
        time.sleep(0.05)
    raise AssertionError("direwolf never sent %r; it sent %r\n%s" % (text, sent(tnc), tnc.text()[-3000:]))


def hear(tnc, *lines):
    """Frames direwolf demodulates and hands to the node, then half a second
    of silence: without audio after a frame direwolf's carrier detect stays
    on and it never transmits."""
    tnc.play_monitor_lines(list(lines))
    tnc.play(bytes(RATE))


def digiflag(sysop, value):
    assert sysop.cmd("DIGIFLAG 1 %d" % value) == "Port 1 digiflag = %d\r\n" % value


# (digiflag, frame heard, what the node sends; None: nothing)
REFERENCE = [
    (0x207, "Q0CALL-7>APRS,WIDE2-2:x", "Q0CALL-7>APRS,WIDE2-1:x"),
    (0x207, "Q0CALL-7>APRS,WIDE2-1:y", "Q0CALL-7>APRS,WIDE2*:y"),
    (0x207, "Q0CALL-7>APRS,WIDE2:z", None),
    (0x108, "Q0CALL-7>APRS,TRACE3-3:t", "Q0CALL-7>APRS,%s*,TRACE3-2:t" % NODECALL),
    (7, "Q0CALL-7>APRS,RELAY:r", "Q0CALL-7>APRS,%s*:r" % NODECALL),
    (7, "Q0CALL-7>APRS,WIDE1-1:w", None),
    (7, "Q0CALL-7>APRS,%s:own" % NODECALL, "Q0CALL-7>APRS,%s*:own" % NODECALL),
]


def test_reference_table_of_aliases(setup):
    node, tnc, sysop = setup
    flags = None
    for n, (flag, heard, expect) in enumerate(REFERENCE):
        if flag != flags:
            digiflag(sysop, flag)
            flags = flag
        before = len(sent(tnc))
        hear(tnc, heard)
        if expect:
            wait_sent(tnc, expect)
        else:
            # A frame that must not be repeated, followed by one that must:
            # when the second has gone out, the first would have too.
            marker = "Q1MRK>APRS,%s:m%d" % (NODECALL, n)
            hear(tnc, marker)
            wait_sent(tnc, "Q1MRK>APRS,%s*:m%d" % (NODECALL, n))
            assert sent(tnc)[before:] == ["Q1MRK>APRS,%s*:m%d" % (NODECALL, n)], heard

    # The same UI frame twice within 9 s goes out once.
    hear(tnc, "Q1ABC-7>APRS,RELAY:twice", "Q1ABC-7>APRS,RELAY:twice", "Q1ABC-7>APRS,RELAY:other")
    wait_sent(tnc, "Q1ABC-7>APRS,%s*:other" % NODECALL)
    assert sent(tnc).count("Q1ABC-7>APRS,%s*:twice" % NODECALL) == 1


def test_identical_connected_mode_frames_are_all_repeated(setup):
    """Link retries are identical frames: both RR polls 2 s apart go out."""
    node, tnc, sysop = setup
    digiflag(sysop, 7)
    rr = frame("Q2XYZ", "Q1ABC-7", 0x11, digis=(NODECALL,))  # RR, P=1, N(R)=0
    tnc.play(bell202(rr))
    time.sleep(2)
    tnc.play(bell202(rr))
    deadline = time.monotonic() + 15
    repeated = []
    while time.monotonic() < deadline:
        repeated = [s for s in sent(tnc) if s.startswith("Q1ABC-7>Q2XYZ,%s*" % NODECALL)]
        if len(repeated) == 2:
            break
        time.sleep(0.1)
    assert len(repeated) == 2, tnc.text()[-3000:]
