"""The guide's chapters done as a reader does them: each test takes the
chapter's own blocks (guide.py), changes only what the machine forces
(host names, fixed ports, the password a terminal would ask for) and
checks what the chapter says comes of them."""

import json
import os
import re
import shutil
import subprocess
import time

import pytest

import guide
from aprsis import AprsIsServer
from qnnode import free_ports
from telnet_client import TelnetClient

BASE = "NODECALL Q1GDE-1\nNODEALIAS GUIDE\nLOCATOR FN31PR\nNUMCONSOLES 0\nLOG 15871\n"
USER, USER_PW, SYSOP_PW = "Q1XYZ", "Ann3xample", "Sys0pSecret"
PROMPT = b"\r\nQ1GDE-1:GUIDE} "


def guide_node(make_node, config, files=None, telnet=None):
    """A node of the guide's fragments, with a user and a sysop of its own
    (not the example's passwords, which would keep it to loopback)."""
    all_files = {"USERPASS.SYS": "%s %s\n" % (USER, USER_PW),
                 "PASSWORD.SYS": "%s %s\n" % (USER, SYSOP_PW)}
    all_files.update(files or {})
    head = BASE + ("TELNETPORT %d\n" % telnet if telnet else "")
    return make_node(head + config, files=all_files).start()


def user_at(port, sysop=False):
    t = TelnetClient(port).login(USER, USER_PW, until=rb"for list of commands\r\n")
    if sysop:
        assert t.command("@ " + SYSOP_PW, PROMPT) == "Ok\r\n"
    return t


# ---- APRS: the IGate ----

def test_the_igate_fragment_gates_a_heard_packet_with_its_q_construct(make_node):
    server = AprsIsServer()
    telnet, = free_ports(1)
    try:
        config = guide.block("aprs.md", "cfg", "IGATE 1")
        igate = guide.block("aprs.md", "IGATE.CFG")
        igate = re.sub(r"(?m)^server \S+$", "server 127.0.0.1:%d" % server.port, igate)
        node = guide_node(make_node, config, {"IGATE.CFG": igate}, telnet=telnet)
        call = re.search(r"(?m)^APRSCALL (\S+)$", config).group(1)
        login = server.wait_line(lambda l: l.startswith("user "), timeout=30)
        assert re.fullmatch(r"user %s pass \d+ vers QnWin \S+ filter r/[-\d.]+/[-\d.]+/50" % call,
                            login), login
        # A station's packet on the fragment's loopback port is heard back
        # as the port's traffic, and gated.
        t = user_at(telnet)
        assert "Error" not in t.command("SEND 1 APRS !5128.63N/00000.09W-Q1XYZ mobile", PROMPT)
        gated = server.wait_line(lambda l: l.startswith(USER))
        # (a telnet user sends as callsign-15)
        assert re.fullmatch(r"%s(-\d+)?>APRS,qAR,%s:!5128\.63N/00000\.09W-Q1XYZ mobile"
                            % (USER, call), gated), gated
        t.close()
        assert node.stop() == 0
    finally:
        server.close()
