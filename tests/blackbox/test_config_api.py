"""The configuration API with curl: the configuration-only mode of a node
started without QUARNEL.CFG takes a posted configuration (a bad one is
refused, one that fails at start-up leaves the node in that mode with the
reason), a read configuration posted back keeps its meaning, posting needs
the sysop, values cannot smuggle keyword lines into the file, and a user's
password is set."""

import json
import re
import shutil
import subprocess

import pytest

from qnnode import example_config, free_port

pytestmark = pytest.mark.skipif(not shutil.which("curl"), reason="no curl")

LISTENING = r"Listening http://127\.0\.0\.1:(\d+)/api/v1/config for config data\n"
SYSOP = {"PASSWORD.SYS": "Q8RTN sysoppass\n", "USERPASS.SYS": "Q9XYZ userpass\n"}


def curl(port, path, body=None, method=None, user=None, headers=()):
    """(HTTP status, body text) of one request."""
    cmd = ["curl", "-s", "-m", "20", "-o", "-", "-w", "\n%{http_code}"]
    if body is not None:
        cmd += ["-H", "Content-Type: application/json", "--data-binary",
                body if isinstance(body, str) else json.dumps(body)]
    if method:
        cmd += ["-X", method]
    if user:
        cmd += ["-u", user]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True,
                         text=True, timeout=30).stdout
    text, _, code = out.rpartition("\n")
    return int(code), text


def minimal(telnet, http, **extra):
    """A configuration as the API takes it: one loopback interface and port."""
    cfg = {"NODECALL": "Q7QRN", "NODEALIAS": "QNDEMO", "LOCATOR": "FN31PR",
           "TELNETPORT": str(telnet), "HTTPPORT": str(http), "NUMCONSOLES": 0,
           "INTERFACES": [{"INTERFACE": 1, "TYPE": "LOOPBACK", "PROTOCOL": "KISS", "MTU": 256}],
           "PORTS": [{"PORT": 1, "ID": "Loopback", "INTERFACENUM": 1}]}
    cfg.update(extra)
    return cfg


def config_only_port(node, start=0):
    return int(node.wait_output(LISTENING, start=start).group(1))


def test_configuration_only_mode_takes_a_posted_configuration(make_node):
    node = make_node(files=SYSOP).start(wait_for=LISTENING)
    port = config_only_port(node)
    code, body = curl(port, "/api/v1/config/state")
    assert code == 200 and json.loads(body) == {
        "configured": False, "errmsg": "Configuration file QUARNEL.CFG not found\n"}
    assert curl(port, "/api/v1/config")[0] == 404
    telnet, http = free_port(), free_port()

    # A port on an interface that was not posted: refused, nothing installed.
    bad = minimal(telnet, http)
    bad["PORTS"][0]["INTERFACENUM"] = 2
    code, body = curl(port, "/api/v1/config", dict(bad, RESTART="true"))
    assert code == 400 and json.loads(body) == {"status": "Error in PORT 1: No such INTERFACE"}
    assert json.loads(curl(port, "/api/v1/config/state")[1])["configured"] is False

    # Checked but unable to start (no callsign): the restart falls back to
    # this mode, with the reason in "errmsg".
    mark = len(node.output)
    nocall = minimal(telnet, http, RESTART="true")
    del nocall["NODECALL"]
    code, body = curl(port, "/api/v1/config", nocall)
    assert code == 200 and json.loads(body) == {"status": "Configuration Successful"}
    port = config_only_port(node, mark)
    state = json.loads(curl(port, "/api/v1/config/state")[1])
    assert state["configured"] is False and "Bad NodeCall" in state["errmsg"], state

    # A good one: installed (the failed one is now the newest backup) and
    # the node comes up configured on its own ports.
    mark = len(node.output)
    code, body = curl(port, "/api/v1/config", minimal(telnet, http, RESTART="TRUE"))
    assert code == 200, body
    node.wait_output(r"Processing BOOTCMDS\.SYS\.\.\.\n", start=mark)
    node.wait_listening(telnet)
    assert "NODECALL" not in node.read("QNCFG0.BAK") and "NODECALL" in node.read("QUARNEL.CFG")
    assert json.loads(curl(http, "/api/v1/config/state")[1]) == {"configured": True}
    assert json.loads(curl(http, "/api/v1/config/version")[1]) == {
        "program": "QnWin", "majorVersion": 504, "minorVersion": "p", "cpubits": 32}
    assert json.loads(curl(http, "/api/v1/config/other")[1]) == {}


ROUND_TRIP = """; a node for the round trip
NODECALL Q7QRN
NODEALIAS QNDEMO
LOCATOR FN31PR
CB YES
TELNETPORT {telnet}
HTTPPORT {http}
NUMCONSOLES 0
; the radio side
INTERFACE 1
\tTYPE LOOPBACK
\tPROTOCOL KISS
# inside the block
\tMTU 256
ENDINTERFACE

PORT 1
\tID Loopback test port
\tINTERFACENUM 1
ENDPORT

APPL 1
\tAPPLNAME BBS
\tAPPLCALL Q7QRN-5
ENDAPPL

CTEXT
Welcome to the node.
; a comment in the text block
Type ? for commands.
***
"""


def test_read_configuration_posted_back_keeps_its_meaning(make_node):
    telnet, http = free_port(), free_port()
    text = ROUND_TRIP.format(telnet=telnet, http=http)
    node = make_node(text, files=SYSOP)
    node.start()
    code, body = curl(http, "/api/v1/config")
    assert code == 200
    tree = json.loads(body)
    assert tree["CB"] == "YES" and tree["TELNETPORT"] == str(telnet) and tree["NUMCONSOLES"] == 0
    assert tree["CTEXT"] == "Welcome to the node.\nType ? for commands."
    assert tree["INTERFACES"] == [{"INTERFACE": 1, "TYPE": "LOOPBACK", "PROTOCOL": "KISS",
                                   "COMMENT": "# inside the block", "MTU": 256}]
    assert tree["APPLS"] == [{"APPL": 1, "APPLNAME": "BBS", "APPLCALL": "Q7QRN-5"}]
    # Posted back without a restart: written beside the live file, which stays.
    code, reply = curl(http, "/api/v1/config", body)
    assert code == 200, reply
    assert node.read("QUARNEL.CFG") == text
    written = node.read("qncfg.tmp")
    for line in ("CB=YES\n", "INTERFACE=1\n\tTYPE=LOOPBACK\n", "ENDINTERFACE\n",
                 "CTEXT\nWelcome to the node.\nType ? for commands.\n***\n",
                 "; a comment in the text block\n", "\tAPPLCALL=Q7QRN-5\n"):
        assert line in written, (line, written)
    # Read again, the written file gives the same tree.
    node.write("QUARNEL.CFG", written)
    assert json.loads(curl(http, "/api/v1/config")[1]) == tree


def test_posting_needs_the_sysop_and_values_stay_on_their_line(make_node):
    telnet, http = free_port(), free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0),
                     files=SYSOP)
    node.start()
    good = minimal(telnet, http)
    # A page of another site gets no trust from the loopback address.
    foreign = ["Origin: http://elsewhere.invalid"]
    assert curl(http, "/api/v1/config", good, headers=foreign)[0] == 401
    assert curl(http, "/api/v1/config", good, headers=foreign, user="Q9XYZ:userpass")[0] == 401
    assert curl(http, "/api/v1/config", good, headers=foreign, user="Q8RTN:sysoppass")[0] == 200

    smuggled = [
        ("HOSTNAME", "node\nNODECALL=Q1BAD", "Error: Global Keyword 'HOSTNAME' : Invalid argument"),
        ("COMMENT", "NODECALL=Q1BAD", "Error: Global Keyword 'COMMENT' : Invalid argument"),
        ("CTEXT", "hello\n***\nNODECALL=Q1BAD", "Error: Global Keyword 'CTEXT' : Invalid argument"),
        ("HOSTNAME", "node;" + "x" * 40, "Error: Global Keyword 'HOSTNAME' : Invalid argument 'node;"),
    ]
    for name, value, status in smuggled:
        code, body = curl(http, "/api/v1/config", dict(good, **{name: value}))
        assert code == 400, (name, body)
        assert json.loads(body)["status"].startswith(status), body
        assert "Q1BAD" not in node.read("qncfg.tmp")
    # The reply is JSON whatever the value held.
    code, body = curl(http, "/api/v1/config", dict(good, NODECALL='Q"7\\QRN'))
    assert code == 400 and json.loads(body)["status"].startswith(
        "Error: Global Keyword 'NODECALL' : Invalid argument 'Q\"7\\QRN'"), body
    code, body = curl(http, "/api/v1/config", '{"NODECALL": "Q7QRN",')
    assert code == 400 and json.loads(body)["status"].startswith("JSON Parse error: "), body
    code, body = curl(http, "/api/v1/config", dict(good, MAXNODES="99999"))
    assert code == 400 and json.loads(body)["status"] == \
        "Error: Global Keyword 'MAXNODES' : Value (99999) out of range", body


def test_userpass_sets_a_password(make_node):
    telnet, http = free_port(), free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0),
                     files=SYSOP)
    node.start()
    # Setting a password is the sysop's too: a page of another site needs
    # the sysop's credentials, a user's are not enough.
    foreign = ["Origin: http://elsewhere.invalid"]
    stolen = {"callsign": "Q9XYZ", "password": "taken"}
    assert curl(http, "/api/v1/config/userpass", stolen, headers=foreign)[0] == 401
    assert curl(http, "/api/v1/config/userpass", stolen, headers=foreign, user="Q9XYZ:userpass")[0] == 401
    assert "taken" not in node.read("USERPASS.SYS")
    code, _ = curl(http, "/api/v1/config/userpass", {"callsign": "Q9NEW", "password": "fresh1"})
    assert code == 200
    assert re.search(r"^Q9NEW fresh1$", node.read("USERPASS.SYS"), re.M), node.read("USERPASS.SYS")
    assert curl(http, "/api/v1/config/userpass", {"callsign": "Q9NEW"})[0] == 500
