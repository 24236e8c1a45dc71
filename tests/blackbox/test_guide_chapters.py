"""The guide's chapters done as a reader does them: each test takes the
chapter's own blocks (guide.py), changes only what the machine forces
(host names, fixed ports, the password a terminal would ask for) and
checks what the chapter says comes of them."""

import json
import os
import re
import shlex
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
    t = TelnetClient(port).login(USER, USER_PW, until=rb"LA for languages\r\n")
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


# ---- MQTT and the REST API ----

def shell_lines(doc, first, replace):
    """The command lines of a guide block, split into words, with the
    replacements made in every word."""
    lines = []
    for line in guide.commands(guide.block(doc, "sh", first)):
        words = shlex.split(line)
        for old, new in replace:
            words = [w.replace(old, new) for w in words]
        lines.append(words)
    return lines


def mqtt_rest_node(make_node):
    """A node as the chapter's fragments make it: the web port of web.md,
    the broker of mqtt-rest.md (on free host ports), a loopback radio port
    1 and the chapter's example credentials."""
    http, mqtt, telnet = free_ports(3)
    web = guide.block("web.md", "cfg", "HTTPPORT").replace(" 8080", " %d" % http)
    broker = guide.block("mqtt-rest.md", "cfg", "MQTTPORT").replace("1883", "80 %d" % mqtt)
    config = web + broker + (LOOP % 1)
    files = {"USERPASS.SYS": "Q1XYZ s3cretUser\n", "PASSWORD.SYS": "Q1ABC s3cretSysop\n"}
    node = make_node("NODECALL Q1ABC-1\nNODEALIAS QABC\nLOCATOR FN31PR\nNUMCONSOLES 0\n"
                     "TELNETPORT %d\n" % telnet + config, files=files).start()
    node.http, node.mqtt, node.telnet = http, mqtt, telnet
    node.wait_listening(mqtt)
    return node


LOOP = ("INTERFACE %d\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
        "PORT 1\n\tID loop\n\tINTERFACENUM 1\nENDPORT\n")


@pytest.mark.skipif(not shutil.which("curl"), reason="curl is not installed")
def test_the_rest_examples_answer_json_and_credentials_open_the_closed_ones(make_node):
    node = mqtt_rest_node(make_node)
    port = str(node.http)
    for words in shell_lines("mqtt-rest.md", "curl http://localhost", [(":8080", ":" + port)]):
        got = subprocess.run(words, capture_output=True, timeout=20)
        assert got.returncode == 0, (words, got.stderr)
        assert isinstance(json.loads(got.stdout), (dict, list)), (words, got.stdout[:200])
    # A request that names another host gets no loopback trust: without the
    # credentials the chapter gives, the mailbox and the configuration are
    # closed; with them, open.
    resolve = ["--resolve", "node.example.org:%s:127.0.0.1" % port, "-s", "-w", "\\n%{http_code}"]
    for words in shell_lines("mqtt-rest.md", "curl -u", [(":8080", ":" + port)]):
        bare = [w for i, w in enumerate(words) if w != "-u" and (i == 0 or words[i - 1] != "-u")]
        refused = subprocess.run(bare + resolve, capture_output=True, timeout=20).stdout
        assert refused.endswith(b"\n401"), (words, refused[-200:])
        got = subprocess.run(words + resolve, capture_output=True, timeout=20).stdout
        body, _, code = got.rpartition(b"\n")
        assert code == b"200", (words, got[-300:])
        assert isinstance(json.loads(body), (dict, list)), (words, body[:200])


@pytest.mark.skipif(not shutil.which("mosquitto_rr"), reason="mosquitto clients not installed")
def test_the_mqtt_examples_work_with_the_standard_311_clients(make_node):
    node = mqtt_rest_node(make_node)
    request, events, frames = shell_lines("mqtt-rest.md", "mosquitto_", [("1883", str(node.mqtt))])
    # A request and its answer on one connection: the node table.
    got = subprocess.run(request + ["-W", "15"], capture_output=True, timeout=30)
    assert got.returncode == 0, got
    assert isinstance(json.loads(got.stdout), list), got.stdout
    # The subscriptions print what the node publishes once it happens: a
    # user logging in, a frame sent on port 1.
    subs = [start_sub_words(words + ["-C", "1", "-W", "20"]) for words in (frames, events)][::-1]
    t = TelnetClient(node.telnet).login("Q1XYZ", "s3cretUser", until=rb"LA for languages\r\n")
    t.line("SEND 1 Q1ZZZ hello")
    shown = [s.communicate(timeout=30)[0].decode("latin-1") for s in subs]
    assert re.search(r"(?m)^quarnel/event/Q1ABC-1/session \{", shown[0]), shown[0]
    assert '"@type": "SessionBegins"' in shown[0] and '"type": "Teln"' in shown[0], shown[0]
    assert re.search(r"(?m)^quarnel/axmon/Q1ABC-1/sent/1/UI \{", shown[1]), shown[1]
    assert '"Q1ZZZ"' in shown[1], shown[1]
    t.close()


def start_sub_words(words):
    """mosquitto_sub as the guide gives it, started once its subscription
    is acknowledged (-d prints the SUBACK)."""
    p = subprocess.Popen(["stdbuf", "-oL"] + words + ["-d"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    seen = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        line = p.stdout.readline()
        seen += line
        if b"SUBACK" in line:
            return p
        if not line and p.poll() is not None:
            break
    p.kill()
    raise AssertionError("no SUBACK: %r" % seen)
