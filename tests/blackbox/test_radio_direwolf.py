"""A node with a KISS port on a serial line whose far end is direwolf, a real
KISS TNC: what the node transmits is decoded by direwolf's modem, and frames
direwolf demodulates reach the node (seen in its own packet capture, read
back with tshark, and in the answers it transmits).

direwolf runs without a sound card: its audio input is a FIFO the test
writes modulated frames into (gen_packets for UI frames; a small Bell 202
modulator below for other frame types), its audio output goes nowhere, and
every frame it is given to send is printed in its log as "[0L] SRC>DST:...".
"""

import math
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from axlink import crc16
from kisstnc import frame
from qnnode import example_config, free_port

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("direwolf", "gen_packets", "socat", "tshark")),
    reason="direwolf, gen_packets, socat and tshark are needed (tools/setup.sh installs them)")

NODECALL = "Q1QRN"
NODEALIAS = "QNODE"
RATE = 44100


# ---- frames and audio ----

def bell202(frame, flags=40):
    """16-bit mono audio of one HDLC frame: flags, bit stuffing, NRZI,
    1200/2200 Hz with continuous phase, then 0.2 s of silence."""
    crc = crc16(frame)
    bits, ones = [], 0
    for byte in frame + bytes([crc & 0xFF, crc >> 8]):
        for i in range(8):
            b = (byte >> i) & 1
            bits.append(b)
            ones = ones + 1 if b else 0
            if ones == 5:
                bits.append(0)
                ones = 0
    flag = [0, 1, 1, 1, 1, 1, 1, 0]
    out = bytearray()
    tone, phase, owed = 1200, 0.0, 0.0
    for b in flag * flags + bits + flag * 4:
        if b == 0:
            tone = 3400 - tone
        owed += RATE / 1200.0
        n = int(owed)
        owed -= n
        for _ in range(n):
            phase += 2 * math.pi * tone / RATE
            out += int(12000 * math.sin(phase)).to_bytes(2, "little", signed=True)
    return bytes(out) + bytes(RATE // 5 * 2)


# ---- the TNC ----

class Direwolf:
    """socat pty pair with direwolf on end A; the node opens end B."""

    def __init__(self):
        # direwolf keeps at most 19 characters of a serial device path.
        self.dir = tempfile.mkdtemp(prefix="dw", dir="/tmp")
        self.tty_a = os.path.join(self.dir, "A")
        self.tty_b = os.path.join(self.dir, "B")
        assert len(self.tty_a) <= 19
        self.fifo = os.path.join(self.dir, "rx")
        self.log = os.path.join(self.dir, "dw.log")
        self.procs = []
        self.fifo_fd = None

    def start(self):
        self.procs.append(subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.tty_a, "pty,raw,echo=0,link=" + self.tty_b],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 5
        while not (os.path.exists(self.tty_a) and os.path.exists(self.tty_b)):
            assert time.monotonic() < deadline, "socat made no pty pair"
            time.sleep(0.02)
        with open(os.path.join(self.dir, "dw.conf"), "w") as f:
            f.write("ADEVICE stdin null\nACHANNELS 1\nCHANNEL 0\nMYCALL Q1DW\nMODEM 1200\n"
                    "AGWPORT 0\nKISSPORT 0\nSERIALKISS %s 9600\n" % self.tty_a)
        os.mkfifo(self.fifo)
        # Read-write, so that direwolf never sees the end of its input.
        self.fifo_fd = os.open(self.fifo, os.O_RDWR)
        self.procs.append(subprocess.Popen(
            ["direwolf", "-c", os.path.join(self.dir, "dw.conf"), "-t", "0"],
            stdin=self.fifo_fd, stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, cwd=self.dir))
        self.wait_log(r"Opened .* for serial port KISS")
        time.sleep(2)  # direwolf delivers nothing in its first seconds
        return self

    def text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1")

    def wait_log(self, pattern, timeout=15.0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = rx.search(self.text())
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("direwolf never logged %r:\n%s" % (pattern, self.text()))

    def play(self, audio):
        os.write(self.fifo_fd, audio)

    def play_monitor_lines(self, lines):
        """UI frames in monitor format, modulated by gen_packets."""
        src = os.path.join(self.dir, "msgs.txt")
        wav = os.path.join(self.dir, "pk.wav")
        with open(src, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        subprocess.run(["gen_packets", "-r", str(RATE), "-o", wav, src], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(wav, "rb") as f:
            self.play(f.read()[44:])

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)
        if self.fifo_fd is not None:
            os.close(self.fifo_fd)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def tnc():
    dw = Direwolf()
    try:
        yield dw.start()
    finally:
        dw.stop()


def radio_node(make_node, tnc, idpath="ID,WIDE1-1", clock_rate=10, idinterval=30):
    # LOG 32767 includes the packet capture bit (0x0200).
    # NODESINTERVAL 0: no NODES poll among the frames the TNC hears.
    config = example_config(NODECALL=NODECALL, NODEALIAS=NODEALIAS, LOG=32767, NUMCONSOLES=0,
                            TELNETPORT=None, HTTPPORT=free_port(), IDINTERVAL=idinterval, NODESINTERVAL=0)
    config = config.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % tnc.tty_b)
    config = config.replace("\tINTERFACENUM 1\n",
                            "\tINTERFACENUM 1\n\tTXDELAY 250\n\tTXTAIL 40\n\tSLOTTIME 120\n"
                            "\tPERSIST 128\n\tIDPATH %s\n" % idpath)
    config += "IDTEXT\nQuarnel test node\n***\n"
    return make_node(config, clock_rate=clock_rate).start()


def capture(node):
    """The node's link-type-3 capture as decoded by tshark: one tuple
    (source, destination, vias, control, raw destination SSID byte, raw
    source SSID byte) per frame."""
    files = [f for f in os.listdir(node.path("LOG")) if f.endswith("_3.pcap")]
    if not files:
        return []
    out = subprocess.run(
        ["tshark", "-r", node.path("LOG/" + files[0]), "-T", "fields", "-E", "separator=|",
         "-e", "_ws.col.Source", "-e", "_ws.col.Destination", "-e", "ax25.ctl",
         "-e", "ax25.dst", "-e", "ax25.src"] + [a for i in range(1, 9) for a in ("-e", "ax25.via%d" % i)],
        capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        f = line.split("|")
        vias = tuple(v for v in f[5:] if v)
        rows.append((f[0], f[1], len(vias), f[2], int(f[3][-2:], 16), int(f[4][-2:], 16)))
    return rows


def wait_capture(node, predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = capture(node)
        if predicate(rows):
            return rows
        time.sleep(0.2)
    raise AssertionError("capture never matched: %r" % (capture(node),))


def test_direwolf_decodes_the_parameters_and_the_id_beacon(make_node, tnc):
    # Eight digipeaters: the longest address field there is.
    path = "ID,WIDE1-1,D2,D3,D4,D5,D6,D7,D8-15"
    radio_node(make_node, tnc, idpath=path, clock_rate=30, idinterval=1)
    # The port's milliseconds go to the TNC in units of 10 ms.
    tnc.wait_log(r"KISS protocol set TXDELAY = 25 \(\*10mS units = 250 mS\), port 0")
    tnc.wait_log(r"KISS protocol set TXtail = 4 ")
    tnc.wait_log(r"KISS protocol set SlotTime = 12 ")
    tnc.wait_log(r"KISS protocol set Persistence = 128, port 0")
    tnc.wait_log(re.escape("[0L] Q1QRN>ID,WIDE1-1,D2,D3,D4,D5,D6,D7,D8-15:Quarnel test node<0x0d>"))


def test_frames_direwolf_hears_reach_the_node_capture(make_node, tnc):
    node = radio_node(make_node, tnc)
    lines = ["Q1ABC-7>%s,WIDE2-1:hello node" % NODECALL,
             "Q1XYZ>QST:to everyone",
             "Q1ABC-7>%s-3:to the alias" % NODEALIAS]
    tnc.play_monitor_lines(lines)
    rows = wait_capture(node, lambda r: sum(1 for x in r if x[1] != "ID") >= 3)
    heard = [(r[0], r[1], r[2], r[3]) for r in rows if r[0] != NODECALL]
    assert heard == [("Q1ABC-7", NODECALL, 1, "0x03"), ("Q1XYZ", "QST", 0, "0x03"),
                     ("Q1ABC-7", NODEALIAS + "-3", 0, "0x03")]
    # gen_packets sends the old form: both C bits set. The node took them.
    assert all(r[4] & 0x80 and r[5] & 0x80 for r in rows if r[0] != NODECALL)
    assert node.proc.poll() is None


def test_test_commands_to_node_call_and_alias_are_answered(make_node, tnc):
    node = radio_node(make_node, tnc)
    tnc.play(bell202(frame(NODECALL, "Q1ABC", 0xF3, b"ping 1")))  # TEST command, P
    tnc.wait_log(re.escape("[0L] Q1QRN>Q1ABC:(TEST res, f=1)ping 1"))
    via = bytearray(frame(NODEALIAS + "-9", "Q1ABC-2", 0xE3, b"ping 2", digis=("Q1DIG",)))
    via[20] |= 0x80  # repeated by Q1DIG: the frame has reached the node
    tnc.play(bell202(bytes(via)))
    tnc.wait_log(re.escape("[0L] QNODE-9>Q1ABC-2,Q1DIG:(TEST res, f=0)ping 2"))
    # A TEST response is never answered (two nodes would echo for ever), nor
    # a command to a call the node does not answer to.
    tnc.play(bell202(frame(NODECALL, "Q1ABC", 0xF3, b"ping 3", command=False)))
    tnc.play(bell202(frame("Q1OTH", "Q1ABC", 0xF3, b"ping 4")))
    tnc.play(bell202(frame(NODECALL, "Q1ABC", 0xF3, b"ping 5")))
    tnc.wait_log(re.escape("(TEST res, f=1)ping 5"))
    assert "ping 3" not in "".join(l for l in tnc.text().splitlines() if l.startswith("[0L]"))
    assert "ping 4" not in "".join(l for l in tnc.text().splitlines() if l.startswith("[0L]"))
    def answers(rows):
        return [r for r in rows if r[0] in (NODECALL, NODEALIAS + "-9") and r[3] in ("0xf3", "0xe3")]
    rows = wait_capture(node, lambda r: len(answers(r)) >= 3)
    # Responses: destination C bit clear, source C bit set.
    assert len(answers(rows)) == 3
    assert all(not (r[4] & 0x80) and r[5] & 0x80 for r in answers(rows))
