"""Radios on serial CAT lines: the bytes the node writes for a RADIO
command are the bytes hamlib's rigctl writes for the same request to the
same kind of radio. Each side talks to a pseudo-terminal the test reads
(the node's through a socat pair, rigctl's directly), answering the queries
a receiver expects."""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import tty

import pytest

from qnnode import example_config, free_ports, stop_processes
from test_shell import FILES, Telnet

pytestmark = pytest.mark.skipif(not all(shutil.which(p) for p in ("rigctl", "socat")),
                                reason="rigctl (hamlib) and socat are needed")


def rigctl_bytes(model, speed, *command):
    """What rigctl writes to a radio of the model for the command."""
    master, slave = pty.openpty()
    tty.setraw(master)
    proc = subprocess.Popen(["rigctl", "-m", str(model), "-r", os.ttyname(slave), "-s", str(speed)] +
                            list(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    got = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and proc.poll() is None:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            data = os.read(master, 1024)
            got += data
            if b"\n" in data or b"\r" in data:
                os.write(master, b"H101\r\nG000\r\n")  # a receiver that is on
    proc.kill()
    proc.wait()
    os.close(master)
    os.close(slave)
    return got


@pytest.fixture
def line(make_node):
    d = tempfile.mkdtemp(prefix="cat", dir="/tmp")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s/A" % d, "pty,raw,echo=0,link=%s/B" % d],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 5
        while not (os.path.exists(d + "/A") and os.path.exists(d + "/B")):
            assert time.monotonic() < deadline
            time.sleep(0.02)
        radio = os.open(d + "/B", os.O_RDWR | os.O_NONBLOCK)
        tty.setraw(radio)

        def start(radio_type):
            telnet, http = free_ports(2)
            cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0)
            cfg += "RADIO 1\n\tTYPE %d\n\tCOM %s/A\nENDRADIO\n" % (radio_type, d)
            node = make_node(cfg, files=FILES).start()
            node.wait_listening(telnet)
            sysop = Telnet(telnet, "Q8ABC", "userpass")
            assert "Ok" in sysop.cmd("@ sysoppass")
            return sysop

        yield start, radio
        os.close(radio)
    finally:
        stop_processes(socat)
        shutil.rmtree(d, ignore_errors=True)


def read_for(fd, seconds):
    got = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                got += os.read(fd, 4096)
            except BlockingIOError:
                pass
    return got


def test_five_byte_cat_frequency(line):
    start, radio = line
    sysop = start(4)
    read_for(radio, 1.5)  # the radio's first status requests
    sysop.cmd("RADIO 1 F 14.074")
    ours = read_for(radio, 0.5)
    theirs = rigctl_bytes(1021, 4800, "F", "14074000")
    frame = bytes.fromhex("00744001 0a")
    assert frame in theirs, theirs.hex()
    assert frame in ours, ours.hex()


def test_receiver_tunes_as_hamlib_does(line):
    start, radio = line
    sysop = start(3)
    assert sysop.cmd("RADIO 1 FM") == "Mode is FM\r\n"
    sysop.cmd("RADIO 1 F 145")
    ours = read_for(radio, 1.0).decode("latin-1")
    theirs = rigctl_bytes(4003, 4800, "F", "145000000", "M", "FM", "0").decode("latin-1")
    tune = re.findall(r"K0\d{16}", theirs)
    assert tune and tune[-1] == "K00145000000050200", theirs
    assert re.findall(r"K0\d{16}", ours)[-1] == tune[-1], ours
