"""Callsign proxies: a PROXY line whose target is `nc -l`, reached by
CONNECT to the proxy's callsign; the target learns the caller from one
login line and then carries the conversation both ways. The proxy is a
local node of the node table; lines it cannot use make no proxy."""

import re
import select
import shutil
import subprocess
import time

import pytest

from qnnode import example_config, free_port
from telnet_client import TelnetClient

pytestmark = pytest.mark.skipif(not shutil.which("nc"), reason="no nc")
PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {"USERPASS.SYS": "Q9XYZ other\n"}


class Listener:
    """`nc -l` on a loopback port: what it receives, and what it sends."""

    def __init__(self, port):
        self.proc = subprocess.Popen(["nc", "-l", "127.0.0.1", str(port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.got = b""

    def read_until(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.got):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %r" % (pattern, self.got))
            if select.select([self.proc.stdout], [], [], left)[0]:
                chunk = self.proc.stdout.read1(4096)
                if not chunk:
                    raise AssertionError("nc ended before %r: %r" % (pattern, self.got))
                self.got += chunk
        return self.got

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)


@pytest.mark.parametrize("ascii_flag", ["", " -a"])
def test_connect_to_a_tcp_proxy_sends_the_login_line_once(make_node, ascii_flag):
    target, telnet = free_port(), free_port()
    nc = Listener(target)
    try:
        config = example_config(TELNETPORT=telnet, HTTPPORT=free_port(), NUMCONSOLES=0)
        config += "PROXY Q1PRX PRXALI 200 127.0.0.1 %d%s\n" % (target, ascii_flag)
        config += "PROXY Q1BAD BADALI 100 127.0.0.1\n"
        node = make_node(config, files=FILES)
        node.start()
        node.wait_listening(telnet)
        user = TelnetClient(telnet).login("Q9XYZ", "other")
        nodes = user.command("NODES", PROMPT)
        assert "PRXALI:Q1PRX" in nodes and "BADALI" not in nodes, nodes
        user.line("C Q1PRX")
        user.expect(rb"Connected to Q1PRX\r\n")
        nc.read_until(rb"\r\n")
        assert nc.got == b"q9xyz\r\n", nc.got
        user.line("hello target")
        nc.read_until(rb"hello target")
        nc.send(b"hello caller\n")
        user.expect(rb"hello caller")
        # Exactly one login line came before the user's own.
        assert nc.got.count(b"q9xyz") == 1, nc.got
    finally:
        nc.close()


def test_ax25_connection_to_the_proxy_alias_opens_the_target(make_node):
    """On the loopback port the node's own SABM comes back to the proxy's
    alias (any SSID): a session of the proxy service, whose caller is the
    link's far end."""
    target, telnet = free_port(), free_port()
    nc = Listener(target)
    try:
        config = example_config(TELNETPORT=telnet, HTTPPORT=free_port(), NUMCONSOLES=0)
        config += "PROXY Q1PRX PRXALI 200 127.0.0.1 %d LOGIN\n" % target
        node = make_node(config, files=FILES)
        node.start()
        node.wait_listening(telnet)
        user = TelnetClient(telnet).login("Q9XYZ", "other")
        # "!" keeps the command from taking the proxy itself: the AX.25 way.
        user.line("C 1 !PRXALI-3")
        user.expect(rb"Connected to PRXALI-3\r\n")
        nc.read_until(rb"\r\n")
        assert nc.got == b"Q9XYZ-15 LOGIN\r\n", nc.got
        nc.send(b"over the air\n")
        user.expect(rb"over the air")
    finally:
        nc.close()
