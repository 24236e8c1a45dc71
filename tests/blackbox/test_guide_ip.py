"""The guide's chapter on the node's own IP (docs/ip.md) done as written,
in a network namespace of the test's (qnnode.NodeNet): the chapter's
fragments and IPROUTE.SYS lines make the node, the chapter's Linux
commands give the TUN device its address, Linux pings the node through
it, and IPR, ARP and NAT LIST show what the lines set."""

import os
import re
import subprocess

import pytest

import guide
from qnnode import NodeNet, free_port
from telnet_client import TelnetClient

USER, USER_PW, SYSOP_PW = "Q1XYZ", "Ann3xample", "Sys0pSecret"
PROMPT = b"\r\nQ1GDE-1:GUIDE} "


@pytest.fixture
def net():
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("network namespaces and a TUN device need root and the ip command")
    try:
        n = NodeNet("qg")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield n
    n.close()


def login(net, port, sysop):
    t = TelnetClient.__new__(TelnetClient)
    t.sock, t.buf, t.strip_ansi = net.connect("node", port), b"", False
    t.login(USER, USER_PW, until=rb"LA for languages\r\n")
    if sysop:
        assert t.command("@ " + SYSOP_PW, PROMPT) == "Ok\r\n"
    return t


def test_the_ip_chapter_routes_a_tun_device_to_linux(net, make_node):
    telnet = free_port()
    config = ("NODECALL Q1GDE-1\nNODEALIAS GUIDE\nLOCATOR FN31PR\nNUMCONSOLES 0\n"
              "TELNETPORT %d\n" % telnet + guide.block("ip.md", "cfg", "IPADDRESS") +
              guide.block("ip.md", "cfg", "INTERFACE 8"))
    routes = (guide.block("ip.md", "IPROUTE.SYS", "IP ROUTE ADD 44") +
              guide.block("ip.md", "IPROUTE.SYS", "IP ROUTE ADD 10.44") +
              guide.block("ip.md", "IPROUTE.SYS", "NAT ADD"))
    node = net.node(make_node, config, files={
        "IPROUTE.SYS": routes, "USERPASS.SYS": "%s %s\n" % (USER, USER_PW),
        "PASSWORD.SYS": "%s %s\n" % (USER, SYSOP_PW)}).start()
    for line in guide.commands(guide.block("ip.md", "sh", "ip addr")):
        words = line.split()
        if words[0] == "ping":  # the chapter's ping runs until Ctrl-C
            words[1:1] = ["-c", "3", "-W", "5"]
        got = subprocess.run(net.exec_args("node", *words), capture_output=True, timeout=60)
        assert got.returncode == 0, (line, got.stdout, got.stderr)
    assert b" 0% packet loss" in got.stdout, got.stdout

    sysop = login(net, telnet, sysop=True)
    listed = sysop.command("IPR", PROMPT)
    for net_, gateway, port, mode in (("44.128.2.0", "44.128.1.2", 1, "d"),
                                      ("44.128.3.0", "44.128.1.3", 0, "n"),
                                      ("10.44.0.0", r"0\.0\.0\.0", 8, "d")):
        assert re.search(r"(?m)^%s +24 +%s +%d +%s " % (re.escape(net_), gateway, port, mode),
                         listed), (net_, listed)
    arp = sysop.command("ARP", PROMPT)
    assert re.search(r"44\.128\.1\.2 .*Q1XYZ-3", arp) and re.search(r"44\.128\.1\.3 .*Q1XYZ-1", arp), arp
    nat = sysop.command("NAT LIST", PROMPT)
    assert re.search(r"10\.44\.0\.1\b.*44\.128\.1\.5\b", nat), nat
    # A user does not see the route to the private network.
    user = login(net, telnet, sysop=False)
    listed = user.command("IPR", PROMPT)
    assert "44.128.2.0" in listed and "10.44.0.0" not in listed, listed
    for t in (sysop, user):
        t.close()
    assert node.stop() == 0
