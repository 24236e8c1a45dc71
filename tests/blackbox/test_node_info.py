"""HELP, MAN, INFO and FINGER over telnet from a fixture tree of help,
manual, information and finger files (a French session reads its own help
directory), and the finger service answering the Debian finger client."""

import os
import re
import shutil
import socket
import subprocess

import pytest

from qnnode import example_config, free_port, tcp_connect
from telnet_client import TelnetClient

PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {
    "USERPASS.SYS": "Q8RTN secret\n",
    "PASSWORD.SYS": "Q8RTN sysoppass\n",
    "HELP/CONNECT.HLP": "How to connect\r\n;not shown\nSecond line\n",
    "HELP/CONFIG.HLP": "Configuration\n",
    "HELP/QUIT.HLP": "Leaving\n",
    "HELP/FR/CONNECT.HLP": "Comment se connecter\n",
    "SECRET.HLP": "outside the help tree\n",
    "INFO/RULES.INF": "Be nice\n",
    "MAN/PORTS.MAN": "NAME\nPORTS(1) -- list the ports\n  P[orts]\n# a remark\n",
    "MAN/PASSWORD.SYS.MAN": "PASSWORD.SYS file\n",
    "MAN/XATTR.3.MAN": "XATTR file shell command\n",
    "MAN/ATTACH.3.MAN": "ATTACH\n",
    "FINGER/q8rtn": "Q8RTN runs this node\n",
    "FINGER/q1abc": "Q1ABC is a user\n",
}


@pytest.fixture
def shell(make_node):
    port = free_port()
    node = make_node(example_config(TELNETPORT=port, HTTPPORT=free_port(), NUMCONSOLES=0,
                                    INFOTEXT=None), files=FILES)
    node.write("QUARNEL.CFG", node.read("QUARNEL.CFG") + "INFOTEXT\nThe sysop's own words\n***\n")
    node.start()
    node.wait_listening(port)
    t = TelnetClient(port)
    t.login("Q8RTN", "secret")
    yield t, node, port
    t.close()


def test_help_topics_lists_and_refuses_climbing(shell):
    t, node, _ = shell
    assert t.command("HELP CONNECT", PROMPT) == "Help:\r\n\r\nHow to connect\r\nSecond line\r\n"
    out = t.command("HELP con*", PROMPT)
    assert "Available topics:" in out and "CONFIG" in out and "CONNECT" in out, out
    assert "QUIT" not in out
    out = t.command("HELP QZ", PROMPT)
    assert 'Topic "QZ" unavailable' in out and "QUIT" in out and "CONNECT" not in out, out
    # Climbing out of HELP/ shows nothing after the header and is reported.
    assert t.command("HELP ../SECRET", PROMPT) == "Help:\r\n\r\n"
    node.wait_log(r"(?i)q8rtn attempted HELP/ directory escape!")
    out = t.command("HELP", PROMPT)
    assert 'Use "H *" to list topics' in out, out


def test_french_session_reads_its_own_help_directory(shell):
    t, _, _ = shell
    t.command("LANG FR", PROMPT)
    assert "Comment se connecter" in t.command("HELP CONNECT", PROMPT)
    # No French file: unavailable, not the English one.
    out = t.command("HELP QUIT", PROMPT)
    assert 'Topic "QUIT" unavailable' in out and "Leaving" not in out, out


def test_info_text_topics_node_lines_and_pages(shell):
    t, _, _ = shell
    out = t.command("INFO", PROMPT)
    assert "The sysop's own words" in out and 'Use "I *" to list topics' in out, out
    assert "Type INFO PAGE for more about this node" in out
    assert "Be nice" in t.command("INFO rules", PROMPT)
    out = t.command("INFO QNDEMO", PROMPT)
    assert "Node-Type: Host / Router\r\n" in out and "Node-Callsign: Q7QRN\r\n" in out, out
    assert "Maidenhead: FN31PR\r\n" in out and "Software-Name: QnWin\r\n" in out
    out = t.command("INFO PAGE", PROMPT)
    assert "Locator:          FN31PR\r\n" in out and "Ports:            1, 1*Internal" in out, out
    out = t.command("INFO MORE", PROMPT)
    assert "Max Sessions:" in out and "Map Reporting:" in out, out


def test_manual_sections_pages_and_refusals(shell):
    t, node, _ = shell
    # The manual is open to users, as its web pages are to everyone.
    out = t.command("MAN", PROMPT)
    assert "Manual topics in section 1 - General Commands" in out and "PORTS" in out, out
    assert "PASSWORD" not in out and "XATTR" not in out
    # Only the sections that have pages are listed.
    out = t.command("MAN sections", PROMPT)
    assert re.findall(r"  (\d) - ", out) == ["1", "3", "8"], out
    assert "  3 - VORDOS Commands\r\n" in out, out
    out = t.command("MAN 3 x*", PROMPT)
    assert "XATTR" in out and "ATTACH" not in out, out
    assert "PASSWORD.SYS" in t.command("MAN 8", PROMPT)
    for line in ("MAN PASSWORD.SYS", "MAN 8 PASSWORD.SYS"):
        assert t.command(line, PROMPT) == "Manual:\r\n\r\nPASSWORD.SYS file\r\n"
    out = t.command("MAN ports", PROMPT)
    assert out == "Manual:\r\n\r\nNAME\r\nPORTS(1) -- list the ports\r\n  P[orts]\r\n", out
    assert t.command("MAN ../SECRET", PROMPT) == "Manual:\r\n\r\n"
    node.wait_log(r"(?i)q8rtn attempted MAN/ directory escape!")
    out = t.command("MAN PZ", PROMPT)
    assert 'Topic "PZ" unavailable' in out and "PORTS" in out, out


def test_finger_local_users(shell):
    t, _, _ = shell
    out = t.command("FINGER q1abc", PROMPT)
    assert out == 'FINGER: \r\nInformation on "q1abc"\r\nQ1ABC is a user\r\n', out
    assert 'No information on "q9zzz"' in t.command("FINGER q9zzz", PROMPT)
    # A climbing name lists the local users instead.
    out = t.command("FINGER ../QUARNEL.CFG", PROMPT)
    assert "Local users:" in out and "q1abc" in out and "q8rtn" in out, out
    assert "NODECALL" not in out


def finger_query(port, query):
    """One RFC 1288 query to the node's finger service: everything it sends
    before it closes."""
    with tcp_connect(port) as s:
        s.sendall(query + b"\r\n")
        return read_to_close(s)


def read_to_close(sock, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data
        data += chunk


def test_finger_service_answers_one_query_and_closes(make_node):
    port = free_port()
    node = make_node(example_config(TELNETPORT=free_port(), HTTPPORT=free_port(),
                                    FINGERPORT=port, NUMCONSOLES=0), files=FILES)
    node.start()
    node.wait_listening(port)
    assert finger_query(port, b"q1abc") == b'\r\nInformation on "q1abc"\r\nQ1ABC is a user\r\n'
    # The verbose form and a name in another case find the same file.
    assert b"Q1ABC is a user" in finger_query(port, b"/W Q1ABC")
    assert b"Local users:" in finger_query(port, b"")
    # Longer than a finger name may be: refused and reported.
    assert b"Error!" in finger_query(port, b"x" * 81)
    node.wait_log(r"attempted buffer overflow in finger session")


def port_79_free():
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", 79))
            return True
        except OSError:
            return False


def test_debian_finger_client_against_the_finger_service(make_node):
    """The client knows only port 79: the test needs root and a free port."""
    if not shutil.which("finger"):
        pytest.skip("no finger client")
    if os.geteuid() != 0 or not port_79_free():
        pytest.skip("port 79 is not available")
    telnet = free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(),
                                    FINGERPORT=79, NUMCONSOLES=0), files=FILES)
    node.start()
    node.wait_listening(79)
    out = subprocess.run(["finger", "q8rtn@127.0.0.1"], capture_output=True, text=True,
                         timeout=20).stdout
    assert 'Information on "q8rtn"' in out and "Q8RTN runs this node" in out, out
    # Without a user the service lists its users.
    out = subprocess.run(["finger", "@127.0.0.1"], capture_output=True, text=True,
                         timeout=20).stdout
    assert "Local users:" in out and "q1abc" in out, out
    # FINGER with a host queries that host's port 79 (here the node's own
    # service) and brings the user back to the node afterwards.
    t = TelnetClient(telnet)
    t.login("Q8RTN", "secret")
    assert t.command("@ sysoppass", PROMPT) == "Ok\r\n"
    t.line("FINGER q1abc@127.0.0.1")
    t.expect(rb"Q1ABC is a user\r\n")
    t.expect(rb"Welcome back\r\n")
