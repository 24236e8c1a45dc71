"""Mail leaving the node: the delivery client hands queued jobs to port 25
of a relay, here aiosmtpd (and Exim where it is installed), each in the
node's own network namespace, whose loopback is the test's alone. Mail
comes in by swaks to the node's SMTP server in Route mode, or lies in
MAIL/MQUEUE when the node starts."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import pytest

from pms_files import wait_for
from qnnode import NodeNet, free_port

SWAKS = shutil.which("swaks")
SYSTEM_PYTHON = "/usr/bin/python3"
RELAY = os.path.join(os.path.dirname(__file__), "smtp_relay.py")


def have_aiosmtpd():
    return subprocess.run([SYSTEM_PYTHON, "-c", "import aiosmtpd"],
                          capture_output=True).returncode == 0


pytestmark = [
    pytest.mark.skipif(not SWAKS, reason="swaks is not installed"),
    pytest.mark.skipif(not os.path.exists(SYSTEM_PYTHON) or not have_aiosmtpd(),
                       reason="python3-aiosmtpd is not installed"),
]


@pytest.fixture
def net():
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    try:
        n = NodeNet("qm")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield n
    n.close()


class Relay:
    """smtp_relay.py listening on 127.0.0.1:25 inside the node's namespace."""

    def __init__(self, net, directory):
        self.journal = os.path.join(directory, "relay.journal")
        self.proc = subprocess.Popen(net.exec_args("node", SYSTEM_PYTHON, RELAY, "25", self.journal),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            raise AssertionError("relay did not start: %s %s" % (line, self.proc.stderr.read()))

    def records(self):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait(self, predicate, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [r for r in self.records() if predicate(r)]
            if found:
                return found
            time.sleep(0.05)
        raise AssertionError("relay never saw %s: %s" % (what, self.records()))

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def relay(net, tmp_path):
    r = Relay(net, str(tmp_path))
    yield r
    r.close()


def start_node(make_node, net, files=None):
    """A mailbox node in the namespace: HOSTNAME qb7nod.ampr.org, SMTP on a
    port of its own, relays at 127.0.0.1 for hosts that do not resolve,
    queue runs as often as the housekeeping looks (clock 20 times fast)."""
    smtp = free_port()
    config = "\n".join([
        "NODECALL QB7NOD-1", "NODEALIAS NODEA", "PMSCALL QB7NOD", "HOSTNAME qb7nod.ampr.org",
        "LOCATOR IO91WM",
        "LOG 32767", "NUMCONSOLES 0", "NODESINTERVAL 0", "HTTPPORT %d" % free_port(),
        "SMTPPORT %d %d" % (free_port(), smtp),
        # A port the node needs to start; nothing listens at its far end.
        "INTERFACE 1", "\tTYPE AXUDP", "\tMTU 256", "ENDINTERFACE",
        "PORT 1", "\tID AXUDP", "\tINTERFACENUM 1", "\tIPLINK 127.0.0.2",
        "\tUDPLOCAL %d" % free_port(), "\tUDPREMOTE %d" % free_port(), "ENDPORT"]) + "\n"
    all_files = {"USERPASS.SYS": "Q1USR secret\n",
                 "MAIL/SMTP.CFG": "AmprGateway = 127.0.0.1\nInetGateway = 127.0.0.1\n"
                                  "RetrySecs = 1\nResolveSecs = 5\nTimeoutSecs = 3600\n"}
    all_files.update(files or {})
    node = net.node(make_node, config, files=all_files, clock_rate=20)
    node.start()
    deadline = time.monotonic() + 15
    while True:
        try:
            net.connect("node", smtp, timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    return node, smtp


def swaks(net, port, *args):
    return subprocess.run(net.exec_args("node", SWAKS, "--server", "127.0.0.1:%d" % port,
                                        "--helo", "client.example", "--timeout", "20", *args),
                          capture_output=True, text=True, timeout=60)


def queue_files(node):
    d = node.path("MAIL/MQUEUE")
    return sorted(os.listdir(d)) if os.path.isdir(d) else []


def test_relayed_mail_is_delivered_deferred_and_bounced_from_the_null_sender(make_node, net, relay):
    node, smtp = start_node(make_node, net)
    r = swaks(net, smtp, "--from", "q1abc@qx1abc.ampr.org",
              "--to", "ok@qx2rel.ampr.org,tempfail@qx2rel.ampr.org,reject@qx2rel.ampr.org",
              "--header", "Subject: three ways", "--body", "first\n.\nlast")
    assert "<-  250 Message delivered" in r.stdout, r.stdout + r.stderr

    delivered = relay.wait(lambda x: x.get("to") == ["ok@qx2rel.ampr.org"], "the accepted mail")[0]
    assert delivered["from"] == "q1abc@qx1abc.ampr.org"
    # The dot line went out stuffed and came back as one dot; the mail ends
    # where the server's own end of text says.
    assert "\r\nfirst\r\n.\r\nlast\r\n" in delivered["text"]
    assert "Subject: three ways" in delivered["text"]

    bounce = relay.wait(lambda x: x.get("to") == ["q1abc@qx1abc.ampr.org"], "the bounce")[0]
    assert bounce["from"] == "<>"  # how aiosmtpd names the null sender
    assert "Subject: Failed mail" in bounce["text"]
    assert "550 No such user here" in bounce["text"]
    assert "From: MAILER_DAEMON@qb7nod.ampr.org" in bounce["text"]

    # The 450 job stays queued, with why in its .err, and is named once in
    # each connection however many jobs follow it.
    relay.wait(lambda x: x.get("rcpt") == "tempfail@qx2rel.ampr.org" and x["conn"] > 1,
               "the deferred recipient in a later run")
    per_conn = {}
    for x in relay.records():
        if x.get("rcpt") == "tempfail@qx2rel.ampr.org":
            per_conn[x["conn"]] = per_conn.get(x["conn"], 0) + 1
    assert set(per_conn.values()) == {1}, per_conn
    # The relay has the bounce before the node has read the relay's 250
    # and removed the bounce's job: wait for the queue to settle.
    def settled():
        names = queue_files(node)
        return names if len([n for n in names if n.endswith(".wrk")]) == 1 else None
    names = wait_for(settled, timeout=30, what="one job left in MAIL/MQUEUE")
    errs = [n for n in names if n.endswith(".err")]
    wrks = [n for n in names if n.endswith(".wrk")]
    assert "tempfail@qx2rel.ampr.org" in node.read("MAIL/MQUEUE/" + wrks[0])
    assert errs and "450 Mailbox busy, try later" in node.read("MAIL/MQUEUE/" + errs[0])
    assert node.wait_log(r"\[\d\] Rcvd: 250 Message accepted")


def test_jobs_queued_before_a_restart_go_out_with_every_recipient(make_node, net, relay):
    """A job left in MAIL/MQUEUE by an earlier run, with a sender of the
    longest length the envelope keeps and two recipients, is delivered in
    one transaction after the node starts."""
    sender = "q" * 48 + "@qx1abc.ampr.org"
    assert len(sender) == 64
    files = {
        "MAIL/MQUEUE/41.wrk": "1700000000 20\nqx2rel.ampr.org\n%s\none@qx2rel.ampr.org\n"
                              "two@qx2rel.ampr.org\n" % sender,
        "MAIL/MQUEUE/41.txt": "Subject: kept\n\n..dots\n",
        "MAIL/SEQUENCE.SYS": "41\n",
    }
    node, _ = start_node(make_node, net, files)
    got = relay.wait(lambda x: "to" in x, "the kept job")[0]
    assert got["from"] == sender
    assert got["to"] == ["one@qx2rel.ampr.org", "two@qx2rel.ampr.org"]
    # The client ends every text with an empty line before the dot.
    assert got["text"].endswith("Subject: kept\r\n\r\n..dots\r\n\r\n")
    deadline = time.monotonic() + 10
    while queue_files(node) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert queue_files(node) == []


EXIM = shutil.which("exim4")

EXIM_CONF = """\
primary_hostname = exim.test
local_interfaces = 127.0.0.1
spool_directory = {d}/spool
log_file_path = {d}/log/%slog
exim_user = Debian-exim
exim_group = Debian-exim
domainlist local_domains = *
acl_smtp_rcpt = check_rcpt
begin acl
check_rcpt:
  defer local_parts = tempfail
  deny local_parts = reject
  accept
begin routers
local:
  driver = accept
  transport = to_file
begin transports
to_file:
  driver = appendfile
  file = {d}/mail/all
  user = Debian-exim
  envelope_to_add
"""


@pytest.fixture
def exim(net):
    """Exim as the server on port 25 of the node's namespace (a port the
    namespace lets an unprivileged user bind, as Exim gives up root with
    a configuration of its own). Its files are in a folder Exim's own user
    can reach."""
    if not EXIM:
        pytest.skip("exim4 is not installed")
    d = pathlib.Path(tempfile.mkdtemp(prefix="qn-exim-"))
    os.chmod(str(d), 0o755)
    for sub in ("spool", "log", "mail"):
        (d / sub).mkdir()
    subprocess.run(["chown", "-R", "Debian-exim:Debian-exim", str(d / "spool"), str(d / "log"),
                    str(d / "mail")], check=True)
    conf = d / "exim.conf"
    conf.write_text(EXIM_CONF.format(d=d))
    os.chmod(str(conf), 0o644)
    subprocess.run(net.exec_args("node", "sysctl", "-qw", "net.ipv4.ip_unprivileged_port_start=0"),
                   check=True)
    proc = subprocess.Popen(net.exec_args("node", EXIM, "-C", str(conf), "-bdf", "-oX", "25",
                                          "-oP", str(d / "pid")),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 15
    while True:
        try:
            net.connect("node", 25, timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                raise AssertionError("exim did not start: %s" % proc.stdout.read())
            time.sleep(0.05)
    yield d
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(str(d), ignore_errors=True)


def test_exim_takes_every_recipient_of_a_job_one_reply_at_a_time(make_node, net, exim):
    """Exim refuses a client that sends its RCPT lines before the replies
    (554 synchronization error): the node waits for each reply, so both
    accepted recipients get the mail and the refused one a bounce."""
    files = {
        "MAIL/MQUEUE/7.wrk": "1700000000 30\nqx3exim.ampr.org\nq1abc@qb7nod.ampr.org\n"
                             "one@qx3exim.ampr.org\nreject@qx3exim.ampr.org\n"
                             "two@qx3exim.ampr.org\n",
        "MAIL/MQUEUE/7.txt": "Subject: to exim\n\nbody line\n",
        "MAIL/SEQUENCE.SYS": "7\n",
    }
    node, _ = start_node(make_node, net, files)
    box = exim / "mail" / "all"
    wanted = ["Envelope-to: " + a for a in ("one@qx3exim.ampr.org", "two@qx3exim.ampr.org",
                                            "q1abc@qb7nod.ampr.org")]
    deadline = time.monotonic() + 30
    while not (box.exists() and all(w in box.read_text() for w in wanted)):
        assert time.monotonic() < deadline, (box.read_text() if box.exists() else "",
                                             (exim / "log" / "mainlog").read_text())
        time.sleep(0.1)
    # Exim files one copy per recipient, in the order its deliveries end:
    # the two of the job and the bounce.
    mails = box.read_text().split("\nFrom ")
    assert len(mails) == 3, mails
    bounces = [m for m in mails if "Subject: Failed mail" in m]
    assert len(bounces) == 1, mails
    for mail in mails:
        if mail is not bounces[0]:
            assert "Subject: to exim" in mail and "body line" in mail
    assert "\n550 " in bounces[0] and "Unsent message follows" in bounces[0]
    log = (exim / "log" / "mainlog").read_text()
    assert "synchronization error" not in log
