"""Interfaces seen from outside: INTERFACE blocks that fail at start, the
serial line held under an exclusive lock and released by IFACE STOP, a
terminal line that starts a session, and a KISS interface with direwolf as
the TNC on a socat pty pair (parameters, frames out and frames in)."""

import calendar
import fcntl
import os
import shutil
import subprocess
import time

import pytest

from qnnode import free_ports, open_pty, stop_processes

NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))
HEAD = "NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR FN31PR\nNUMCONSOLES 0\nHTTPPORT %d\n"
PORT = "PORT 1\n\tID Radio\n\tINTERFACENUM 1\nENDPORT\n"


def head():
    return HEAD % free_ports(1)[0]


def async_block(device, protocol="KISS", extra=""):
    return ("INTERFACE 1\n\tTYPE ASYNC\n\tPROTOCOL %s\n\tCOM %s\n\tSPEED 9600\n\tMTU 256\n%sENDINTERFACE\n"
            % (protocol, device, extra))


def locked(path):
    """True while another opener holds the line's exclusive lock."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


# (INTERFACE block lines after TYPE ASYNC / PROTOCOL, offending line, reason)
START_ERRORS = [
    ("\tCOM /dev/qn-no-such-tty\n\tSPEED 9600\n\tMTU 256\nENDINTERFACE\n", "ENDINTERFACE",
     "Couldn't open COM resource"),
    ("\tCOM {pty}\n\tSPEED 12345\n\tMTU 256\nENDINTERFACE\n", "ENDINTERFACE", "Invalid comms parameter(s)"),
    ("\tSPEED 9600\n\tMTU 256\nENDINTERFACE\n", "ENDINTERFACE", "Missing COM"),
    ("\tCOM {pty}\n\tSPEED 9600\n\tENDINTERFACE\n", "ENDINTERFACE", "Missing MTU"),
    ("\tCOM {pty}\n\tSPEED 200000\n", "SPEED 200000", "Number out of range"),
]


@pytest.mark.parametrize("lines,shown,reason", START_ERRORS)
def test_an_interface_that_cannot_start_stops_the_node_with_the_reason(make_node, lines, shown, reason):
    master, path = open_pty()
    try:
        text = head() + "INTERFACE 1\n\tTYPE ASYNC\n\tPROTOCOL KISS\n" + lines.format(pty=path)
        node = make_node(text).start(wait_for=None)
        assert node.wait_exit(timeout=30) != 0
        assert "ERROR in line" in node.output and "[%s] - %s \n" % (shown, reason) in node.output, node.output
        assert not locked(path), "a failed start leaves the line free"
    finally:
        os.close(master)


def test_kissoptions_before_protocol_is_refused(make_node):
    text = head() + "INTERFACE 1\n\tTYPE LOOPBACK\n\tKISSOPTIONS POLLED\n"
    node = make_node(text).start(wait_for=None)
    assert node.wait_exit(timeout=30) != 0
    assert "[KISSOPTIONS POLLED] - Not a KISS interface! \n" in node.output, node.output


def read_until(master, needle, timeout=10):
    seen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and needle not in seen:
        try:
            seen += os.read(master, 4096)
        except OSError:  # nothing yet, or (EIO) no one has the line open
            time.sleep(0.05)
    return seen


def test_the_line_is_locked_while_up_and_iface_stop_releases_it(make_node):
    master, path = open_pty()
    os.set_blocking(master, False)
    try:
        # Up at start (12:28:00 node time), stopped at 12:29, started again at
        # 12:30: six real seconds apart each, so a node slow to start on a
        # loaded machine is still up before 12:29 and the test sees each step.
        node = make_node(head() + async_block(path, extra="\tCONFIG KISS ON\\r\n") + PORT,
                         files={"CRONTAB.SYS": "29 12 * * * IFACE 1 STOP\n30 12 * * * IFACE START 1\n"},
                         clock_rate=10, clock_start=NOON + 27 * 60 + 30)
        node.start()
        assert b"KISS ON\r" in read_until(master, b"KISS ON\r"), "CONFIG strings at start-up"
        assert locked(path)
        deadline = time.monotonic() + 10
        while locked(path):
            assert time.monotonic() < deadline, "IFACE STOP gave the line back"
            time.sleep(0.05)
        # IFACE START sends the CONFIG strings again, as start-up did.
        assert b"KISS ON\r" in read_until(master, b"KISS ON\r", timeout=30), "CONFIG strings after IFACE START"
        assert locked(path)
        assert node.stop() == 0
        assert not locked(path), "shutdown closes the line"
    finally:
        os.close(master)


def test_a_line_on_a_terminal_interface_starts_a_session(make_node):
    master, path = open_pty()
    try:
        loop = "INTERFACE 2\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
        port = "PORT 1\n\tID Loop\n\tINTERFACENUM 2\nENDPORT\n"
        node = make_node(head() + async_block(path, protocol="ASCII") + loop + port).start()
        os.set_blocking(master, False)
        # The first complete line starts the session and is its first input.
        os.write(master, b"\r")
        seen = read_until(master, b"}")
        assert b"Q1NOD:QNODE}" in seen, seen
        os.write(master, b"NOSUCHCMD\r")
        assert b"Invalid command" in read_until(master, b"Invalid command")
        node.stop()
    finally:
        os.close(master)


# ---- direwolf as the TNC ----

def need(*programs):
    for p in programs:
        if not shutil.which(p):
            pytest.skip("%s is not installed" % p)


class Direwolf:
    """direwolf with KISS on one end of a socat pty pair; its audio input is a
    FIFO so that frames made by gen_packets can be played to it."""

    def __init__(self, tmp):
        self.dir = tmp
        self.tnc = os.path.join(tmp, "ttyTNC")
        self.node = os.path.join(tmp, "ttyNODE")
        self.log = os.path.join(tmp, "dw.log")
        self.socat = subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.tnc, "pty,raw,echo=0,link=" + self.node],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.tnc) and os.path.exists(self.node)):
            assert time.monotonic() < deadline, "socat made no pty pair"
            time.sleep(0.05)
        conf = os.path.join(tmp, "dw.conf")
        with open(conf, "w") as f:
            # direwolf keeps at most 19 characters of the device name.
            f.write("ADEVICE stdin null\nACHANNELS 1\nCHANNEL 0\nMYCALL Q1DW\nMODEM 1200\n"
                    "AGWPORT 0\nKISSPORT 0\nSERIALKISS %s 9600\n" % os.path.realpath(self.tnc))
        fifo = os.path.join(tmp, "rx")
        os.mkfifo(fifo)
        self.audio = os.open(fifo, os.O_RDWR)  # never end of file, never blocks
        self.out = open(self.log, "wb")
        self.proc = subprocess.Popen(["direwolf", "-c", conf, "-t", "0"], cwd=tmp, stdin=self.audio,
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1")

    def wait(self, needle, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text():
                return
            time.sleep(0.1)
        raise AssertionError("no %r in direwolf's log:\n%s" % (needle, self.text()))

    def play(self, line):
        """Sends one monitor-format frame over the air to direwolf."""
        msgs = os.path.join(self.dir, "msgs.txt")
        wav = os.path.join(self.dir, "pk.wav")
        with open(msgs, "w") as f:
            f.write(line + "\n")
        subprocess.run(["gen_packets", "-r", "44100", "-o", wav, msgs], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(wav, "rb") as f:
            os.write(self.audio, f.read()[44:])

    def stop(self):
        stop_processes(self.proc, self.socat)
        os.close(self.audio)
        self.out.close()


@pytest.fixture
def direwolf(tmp_path):
    need("direwolf", "socat", "gen_packets")
    dw = Direwolf(str(tmp_path))
    yield dw
    dw.stop()


def test_direwolf_takes_the_parameters_and_frames_of_the_node(make_node, direwolf):
    port = ("PORT 1\n\tID Radio\n\tINTERFACENUM 1\n\tTXDELAY 300\n\tPERSIST 63\n\tSLOTTIME 100\n"
            "\tTXTAIL 3000\n\tFULLDUP 1\n\tIDPATH ID,WIDE1-1\nENDPORT\n")
    text = (head() + "LOG 512\nIDINTERVAL 10\nIDTEXT\nQuarnel test node\n***\n"
            + async_block(direwolf.node) + port)
    time.sleep(2)  # direwolf delivers only some 2 s after its start
    node = make_node(text, clock_rate=60, clock_start=NOON).start()
    # About 30 node seconds after start: the five TNC parameters, in 10 ms
    # units, the time past one byte held at the largest value.
    direwolf.wait("KISS protocol set TXDELAY = 30 (*10mS units = 300 mS), port 0")
    direwolf.wait("KISS protocol set Persistence = 63, port 0")
    direwolf.wait("KISS protocol set SlotTime = 10 (*10mS units = 100 mS), port 0")
    direwolf.wait("KISS protocol set TXtail = 255 (*10mS units = 2550 mS), port 0")
    direwolf.wait("KISS protocol set FullDuplex = 1, port 0")
    # The ID beacon goes out through direwolf with its addresses and path.
    direwolf.wait("Q1NOD>ID,WIDE1-1:Quarnel test node")
    # A frame direwolf hears reaches the node's receive path (its capture).
    direwolf.play("Q1ABC-7>Q1NOD,WIDE2-1:hello node")
    logdir = node.path("LOG")
    pcap = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not pcap:
        for name in [n for n in os.listdir(logdir) if n.endswith("_3.pcap")]:
            with open(os.path.join(logdir, name), "rb") as f:
                if b"hello node" in f.read():
                    pcap = os.path.join(logdir, name)
        time.sleep(0.2)
    assert pcap, "the received frame is in the node's capture"
    if shutil.which("tshark"):
        # Wireshark's dissector reads both frames from the capture: the ID
        # the node sent and the frame it received through direwolf.
        fields = ["-e", "_ws.col.Source", "-e", "_ws.col.Destination", "-e", "ax25.ctl"]
        out = subprocess.run(["tshark", "-r", pcap, "-T", "fields"] + fields,
                             capture_output=True, text=True, timeout=60).stdout
        rows = [line.split("\t") for line in out.splitlines()]
        assert ["Q1NOD", "ID", "0x03"] in rows, out
        assert ["Q1ABC-7", "Q1NOD", "0x03"] in rows, out
    assert node.proc.poll() is None
    node.stop()
