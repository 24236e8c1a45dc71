"""The guide's chapters done as a reader does them: each test takes the
chapter's own blocks (guide.py), changes only what the machine forces
(host names, fixed ports, the password a terminal would ask for) and
checks what the chapter says comes of them."""

import json
import os
import poplib
import re
import shlex
import shutil
import smtplib
import socket
import subprocess
import time

import pytest

import guide
from aprsis import AprsIsServer
from kisstnc import KissTnc, split
from qnnode import free_ports
from telnet_client import TelnetClient

BASE = "NODECALL Q1GDE-1\nNODEALIAS GUIDE\nLOCATOR FN31PR\nNUMCONSOLES 0\nLOG 15871\n"
USER, USER_PW, SYSOP_PW = "Q1ANN", "Ann3xample", "Sys0pSecret"
PROMPT = b"\r\nQ1GDE-1:GUIDE} "


def loop(n):
    """A loopback radio port n: what the node sends on it, it hears."""
    return ("INTERFACE {0}\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
            "PORT {0}\n\tID loop\n\tINTERFACENUM {0}\nENDPORT\n").format(n)


def guide_node(make_node, config, files=None, telnet=None, **kwargs):
    """A node of the guide's fragments, with a user and a sysop of its own
    (not the example's passwords, which would keep it to loopback), and a
    loopback port when the fragments bring no interface."""
    if "INTERFACE" not in config:
        config += loop(99)
    all_files = {"USERPASS.SYS": "%s %s\n" % (USER, USER_PW),
                 "PASSWORD.SYS": "%s %s\n" % (USER, SYSOP_PW)}
    all_files.update(files or {})
    head = BASE + ("TELNETPORT %d\n" % telnet if telnet else "")
    return make_node(head + config, files=all_files, **kwargs).start()


def user_at(port, sysop=False):
    t = TelnetClient(port).login(USER, USER_PW, until=rb"LA for languages\r\n")
    if sysop:
        assert t.command("@ " + SYSOP_PW, PROMPT) == "Ok\r\n"
    return t


# ---- radio ports ----

@pytest.mark.parametrize("quality", ["as-given", "without-quality-0"])
def test_the_direwolf_port_runs_no_netrom_unless_given_a_quality(make_node, quality):
    """The KISS TCP fragment against a stand-in for direwolf's KISS port:
    as the guide gives it, no NODES broadcast or poll goes out on the
    channel in ten node minutes; without its QUALITY line one does."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    fragment = guide.block("radio-ports.md", "cfg", "INTERFACE 2").replace(
        "INTNUM 8001", "INTNUM %d" % listener.getsockname()[1])
    assert "\tQUALITY 0\n" in fragment
    if quality != "as-given":
        fragment = fragment.replace("\tQUALITY 0\n", "")
    node = guide_node(make_node, fragment, clock_rate=60)
    conn, _ = listener.accept()
    try:
        tnc = KissTnc(conn.fileno())

        def to_nodes(f):
            return f[0] & 0x0F == 0 and split(f[1:])[0] == "NODES"
        sent = [f for f in tnc.frames(count=1, timeout=10, want=to_nodes) if f and to_nodes(f)]
        assert bool(sent) == (quality != "as-given"), sent
    finally:
        conn.close()
        listener.close()
    assert node.stop() == 0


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
        assert "Error" not in t.command("SEND 1 APRS !5128.63N/00000.09W-Q1ANN mobile", PROMPT)
        gated = server.wait_line(lambda l: l.startswith(USER))
        # (a telnet user sends as callsign-15)
        assert re.fullmatch(r"%s(-\d+)?>APRS,qAR,%s:!5128\.63N/00000\.09W-Q1ANN mobile"
                            % (USER, call), gated), gated
        t.close()
        assert node.stop() == 0
    finally:
        server.close()


# ---- MQTT and the REST API ----

def shell_lines(block, replace):
    """The command lines of a guide block, split into words, with the
    replacements made in every word."""
    lines = []
    for line in guide.commands(block):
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
    config = web + broker + loop(1)
    files = {"USERPASS.SYS": "Q1XYZ s3cretUser\n", "PASSWORD.SYS": "Q1ABC s3cretSysop\n"}
    node = make_node("NODECALL Q1ABC-1\nNODEALIAS QABC\nLOCATOR FN31PR\nNUMCONSOLES 0\n"
                     "TELNETPORT %d\n" % telnet + config, files=files).start()
    node.http, node.mqtt, node.telnet = http, mqtt, telnet
    node.wait_listening(mqtt)
    return node


@pytest.mark.skipif(not shutil.which("curl"), reason="curl is not installed")
def test_the_rest_examples_answer_json_and_credentials_open_the_closed_ones(make_node):
    node = mqtt_rest_node(make_node)
    port = str(node.http)
    for words in shell_lines(guide.block("mqtt-rest.md", "sh", "curl http://localhost"), [(":8080", ":" + port)]):
        got = subprocess.run(words, capture_output=True, timeout=20)
        assert got.returncode == 0, (words, got.stderr)
        assert isinstance(json.loads(got.stdout), (dict, list)), (words, got.stdout[:200])
    # A request that names another host gets no loopback trust: without the
    # credentials the chapter gives, the mailbox and the configuration are
    # closed; with them, open.
    resolve = ["--resolve", "node.example.org:%s:127.0.0.1" % port, "-s", "-w", "\\n%{http_code}"]
    for words in shell_lines(guide.block("mqtt-rest.md", "sh", "curl -u"), [(":8080", ":" + port)]):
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
    request, events, frames = shell_lines(guide.block("mqtt-rest.md", "sh", "mosquitto_"), [("1883", str(node.mqtt))])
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


@pytest.mark.skipif(not shutil.which("mosquitto_pub"), reason="mosquitto clients not installed")
def test_the_chapters_chat_put_posts_its_line(make_node):
    node = mqtt_rest_node(make_node)
    put, recent = shell_lines(guide.block("mqtt-rest.md", "sh", "mosquitto_pub"), [("1883", str(node.mqtt))])
    payload = json.loads(put[put.index("-m") + 1])
    # A chat user on the put's channel sees the line as if typed there.
    t = TelnetClient(node.telnet).login("Q1XYZ", "s3cretUser", until=rb"LA for languages\r\n")
    t.line("CHAT")
    t.expect(rb'Please register using "/N yourname"\r\n')
    t.line("/N Zed")
    t.expect(rb"You are now logged to channel \d+\r\n")
    t.line("/J %d" % int(payload["channel"]))
    t.expect(rb"You are now logged to channel %d\r\n" % int(payload["channel"]))
    got = subprocess.run(put, capture_output=True, timeout=20)
    assert got.returncode == 0, got
    t.expect(re.escape(payload["text"]).encode(), timeout=10)
    got = subprocess.run(recent + ["-W", "15"], capture_output=True, timeout=30)
    assert got.returncode == 0, got
    lines = json.loads(got.stdout)
    assert [(r["channel"], r["sender"], r["name"], r["text"]) for r in lines] == [
        (int(payload["channel"]), payload["sender"], payload["name"], payload["text"])], lines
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


# ---- the mailbox ----

MAILBOX_PROMPT = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"
FORWARDS = ["@Q1XYZ F\n*\n*\nC 1", "@Q1XYZ F\n*\n*\nC QXBBS", "@Q1XYZ F\n*\n0-6\nC QXYZ"]


@pytest.mark.parametrize("forward", FORWARDS, ids=["ax25", "netrom-alias", "netrom-node"])
def test_the_mailbox_chapter_routes_mail_to_its_partner_and_takes_email(make_node, forward):
    smtp, pop3, telnet = free_ports(3)
    config = (guide.block("mailbox.md", "cfg", "PMSCALL") +
              guide.block("mailbox.md", "cfg", "SMTPPORT").replace(" 8025", " %d" % smtp)
              .replace(" 8110", " %d" % pop3) + loop(1))
    fwd = {FORWARDS[0]: guide.block("mailbox.md", "PMS/FWD.SYS", "@Q1XYZ F\n*\n*\nC 1"),
           FORWARDS[1]: guide.block("mailbox.md", "PMS/FWD.SYS", "@Q1XYZ F\n*\n*\nC QXBBS"),
           FORWARDS[2]: guide.block("mailbox.md", "PMS/FWD.SYS", "@Q1XYZ F\n*\n0-6\nC QXYZ")}
    files = {"PMS/PMS.CFG": guide.block("mailbox.md", "PMS/PMS.CFG"),
             "PMS/DISTRIB.SYS": guide.block("mailbox.md", "PMS/DISTRIB.SYS"),
             "PMS/FWD.SYS": fwd[forward],
             "POPUSERS.SYS": guide.block("mailbox.md", "POPUSERS.SYS")}
    node = guide_node(make_node, config, files, telnet=telnet)
    t = user_at(telnet, sysop=True)
    t.line("PMS")
    t.expect(MAILBOX_PROMPT, 10)
    # DISTRIB.SYS routes mail at Q1XYZ to the partner; mail at a mailbox no
    # line names is refused as the chapter says.
    t.line("SP Q9ZZZ @ Q9ZZZ")
    t.expect(rb"No route to", 10)
    t.expect(MAILBOX_PROMPT, 10)
    for line in ("SP Q1XYZ @ Q1XYZ", "For the partner", "text", "/EX"):
        t.line(line)
    t.expect(rb"Message \d+ saved", 10)
    t.expect(MAILBOX_PROMPT, 10)
    t.line("VF")
    queues = t.expect(MAILBOX_PROMPT, 10)
    assert b"Q1XYZ" in queues, queues
    t.close()
    if forward == FORWARDS[0]:
        # E-mail in by SMTP to a callsign, out by POP3 to its user.
        with smtplib.SMTP("127.0.0.1", smtp, timeout=20) as s:
            s.sendmail("q1abc@q1abc", ["q1xyz"], "Subject: by smtp\r\n\r\nhello by mail\r\n")
        user, password = guide.block("mailbox.md", "POPUSERS.SYS").split()
        p = poplib.POP3("127.0.0.1", pop3, timeout=20)
        p.user(user)
        p.pass_(password)
        assert p.stat()[0] == 1
        text = b"\n".join(p.retr(1)[1])
        assert b"Subject: by smtp" in text and b"hello by mail" in text, text
        p.quit()
    assert node.stop() == 0


# ---- file transfer ----

@pytest.mark.skipif(not shutil.which("lftp"), reason="lftp is not installed")
def test_lftp_as_the_chapter_gives_it_stores_in_the_users_own_folder(make_node, tmp_path):
    ftp, telnet = free_ports(2)
    config = guide.block("file-transfer.md", "cfg", "FTPPORT").replace(" 2121", " %d" % ftp)
    # (a callsign of PASSWORD.SYS would log in with the sysop password)
    node = guide_node(make_node, config, {"PASSWORD.SYS": "Q1ABC %s\n" % SYSOP_PW}, telnet=telnet)
    node.wait_listening(ftp)
    (tmp_path / "hello.txt").write_text("hello by ftp\n")
    # The password lftp would ask for at the terminal goes with the user
    # name; the commands a user would type, with -e.
    words, = shell_lines(guide.block("file-transfer.md", "sh", "lftp"), [("2121", str(ftp)), ("Q1XYZ", USER)])
    words[words.index(USER)] = "%s,%s" % (USER, USER_PW)
    got = subprocess.run(words + ["-e", "put hello.txt; ls; bye"], cwd=tmp_path,
                         capture_output=True, timeout=60)
    assert got.returncode == 0, got
    assert b"hello.txt" in got.stdout, got.stdout
    with open(node.path("FTP/%s/hello.txt" % USER)) as f:
        assert f.read() == "hello by ftp\n"


# ---- running it as a service ----

def test_the_log_clean_up_removes_old_daily_and_intrusion_logs_only(tmp_path):
    log = tmp_path / "LOG"
    log.mkdir()
    old = time.time() - 61 * 86400
    files = {"250101.log": old, "250101_IDS.LOG": old, "BOOTLOG.TXT": old, "250101.pcap": old,
             "261214.log": time.time(), "261214_IDS.LOG": time.time()}
    for name, when in files.items():
        (log / name).write_text("x\n")
        os.utime(log / name, (when, when))
    words, = shell_lines(guide.block("service.md", "sh", "find"), [("/var/lib/quarnel/LOG", str(log))])
    subprocess.run(words, check=True, timeout=20)
    assert sorted(os.listdir(log)) == ["250101.pcap", "261214.log", "261214_IDS.LOG", "BOOTLOG.TXT"]
