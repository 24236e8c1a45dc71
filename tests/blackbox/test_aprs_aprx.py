"""aprx, an independent APRS digipeater and IGate, as a client of the node's
APRS server: it logs in with its passcode, the packets it hears on its KISS
line (a socat pty pair the test writes into) reach the node's other clients
in the form an IGate gives them (the node's own gateway writes the same),
and the lines the node's server sends are read by aprx as APRS-IS lines
(its RF log shows each one it received)."""

import os
import re
import shutil
import subprocess
import tempfile
import time

import pytest

from kisstnc import frame, stuff
from qnnode import example_config, free_ports, recv_until, stop_processes
from test_aprs_direwolf import aprs_client

pytestmark = pytest.mark.skipif(not all(shutil.which(p) for p in ("aprx", "socat")),
                                reason="aprx and socat are needed (tools/setup.sh installs them)")


@pytest.fixture
def aprx_client(make_node):
    telnet, http, aprs = free_ports(3)
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, APRSPORT=aprs, NUMCONSOLES=0)).start()
    node.wait_listening(aprs)
    d = tempfile.mkdtemp(prefix="aprx", dir="/tmp")
    procs = []
    try:
        procs.append(subprocess.Popen(["socat", "pty,raw,echo=0,link=%s/A" % d, "pty,raw,echo=0,link=%s/B" % d],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 5
        while not (os.path.exists(d + "/A") and os.path.exists(d + "/B")):
            assert time.monotonic() < deadline
            time.sleep(0.02)
        with open(d + "/aprx.conf", "w") as f:
            f.write("mycall Q1GW-10\n<aprsis>\n passcode 25988\n server 127.0.0.1 %d\n"
                    " heartbeat-timeout 0\n</aprsis>\n<logging>\n pidfile %s/aprx.pid\n"
                    " rflog %s/rf.log\n aprxlog %s/aprx.log\n</logging>\n<interface>\n"
                    " serial-device %s/A 9600 8n1 KISS\n tx-ok false\n</interface>\n" % (aprs, d, d, d, d))
        procs.append(subprocess.Popen(["aprx", "-dd", "-f", d + "/aprx.conf"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, cwd=d))
        tnc = os.open(d + "/B", os.O_RDWR)
        yield node, aprs, d, tnc
        os.close(tnc)
    finally:
        stop_processes(*procs)
        shutil.rmtree(d, ignore_errors=True)


def test_aprx_gates_through_the_node_and_reads_its_lines(aprx_client):
    node, aprs, d, tnc = aprx_client
    watcher = aprs_client(aprs)
    verified = aprs_client(aprs, "user Q1CLI pass 10399 vers pytest 1.0")
    # aprx logs in some seconds after its start; what it hears from then on
    # comes up as an IGate's line.
    ui = frame("APZ001", "Q1ABC-9", 0x03, b">hello", pid=0xF0, digis=("WIDE1-1",))
    deadline = time.monotonic() + 40
    data = b""
    while time.monotonic() < deadline and b"qAR" not in data:
        os.write(tnc, stuff(bytes([0]) + ui))
        try:
            data += recv_until(watcher, rb"qAR,Q1GW-10:>hello\r\n", 3)
        except AssertionError:
            pass
    assert b"Q1ABC-9>APZ001,WIDE1-1,qAR,Q1GW-10:>hello\r\n" in data, data
    # A line of another client reaches aprx as an APRS-IS line.
    verified.sendall(b"Q1XYZ>APRS,TCPIP*:>to aprx\r\n")
    deadline = time.monotonic() + 15
    log = ""
    while time.monotonic() < deadline:
        if os.path.exists(d + "/rf.log"):
            log = open(d + "/rf.log", errors="replace").read()
            if re.search(r"APRSIS\s+R Q1XYZ>APRS,TCPIP\*:>to aprx", log):
                break
        time.sleep(0.2)
    assert re.search(r"APRSIS\s+R Q1XYZ>APRS,TCPIP\*:>to aprx", log), log
    watcher.close()
    verified.close()
