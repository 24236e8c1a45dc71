"""The two-node example (examples/two-nodes) run as a newcomer runs it: its
script, run as the guide gives it from the top of a checkout (a scratch
git checkout of the example), starts both nodes from the files exactly as
shipped and leaves no untracked folder behind; over their AXUDP link a
user connects from one node to the other by NET/ROM, mail left in one
mailbox reaches the other and a chat line crosses the link between the
chat servers.

The example names fixed ports (telnet 8123 and 8223, web 8180 and 8280, UDP
10093 and 10094), outside the range the other tests take theirs from; the
test holds them for as long as it runs, so two runs of it never meet."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

import guide
from qnnode import can_connect, reserve
from telnet_client import TelnetClient

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
EXAMPLE = os.path.join(SOURCE, "examples", "two-nodes")
PORTS = (8123, 8223, 8180, 8280, 10093, 10094)
TELNET_A, TELNET_B = 8123, 8223
PROMPT_A, PROMPT_B = b"\r\nQ1NDA-1:NODEA} ", b"\r\nQ1NDB-1:NODEB} "
MAILBOX = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"


def hold_ports(timeout=300.0):
    deadline = time.monotonic() + timeout
    for port in PORTS:
        while not reserve("two-nodes-%d" % port):
            assert time.monotonic() < deadline, "another run holds the example's ports"
            time.sleep(0.5)


@pytest.fixture
def example():
    """The example's script running both nodes in a scratch directory;
    stopped as a user stops it (SIGTERM to the script) afterwards."""
    if not os.environ.get("QNWIN"):
        pytest.skip("QNWIN is not set (CTest sets it to the built qnwin)")
    hold_ports()
    busy = [p for p in PORTS[:4] if can_connect(p)]
    assert not busy, "something else listens on %s" % busy
    checkout = tempfile.mkdtemp(prefix="two-nodes-")
    for name in (".gitignore", os.path.join("examples", "two-nodes")):
        copy = shutil.copytree if os.path.isdir(os.path.join(SOURCE, name)) else shutil.copy
        os.makedirs(os.path.dirname(os.path.join(checkout, name)), exist_ok=True)
        copy(os.path.join(SOURCE, name), os.path.join(checkout, name))
    git = ["git", "-C", checkout]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    env = dict(os.environ, TZ="UTC")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    words = guide.commands(guide.block("two-nodes/README.md", "sh", "bash examples/two-nodes/run.sh"))
    assert words == ["bash examples/two-nodes/run.sh"], words
    assert words == guide.commands(guide.block("netrom.md", "sh", "bash examples/two-nodes/run.sh"))
    script = subprocess.Popen(words[0].split(), cwd=checkout, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              start_new_session=True)
    work = os.path.join(checkout, "two-nodes")
    try:
        for port in (TELNET_A, TELNET_B):
            deadline = time.monotonic() + 30
            while not can_connect(port):
                assert script.poll() is None, script.stdout.read()
                assert time.monotonic() < deadline, "node on %d did not start" % port
                time.sleep(0.1)
        yield work, script
        # What the nodes made is no untracked folder of the checkout.
        status = subprocess.run(git + ["status", "--porcelain", "--untracked-files=all"],
                                capture_output=True, text=True, check=True).stdout
        assert not [l for l in status.splitlines() if l.startswith("??")], status
    finally:
        if script.poll() is None:
            script.send_signal(signal.SIGTERM)
            try:
                script.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait()
        shutil.rmtree(checkout, ignore_errors=True)


def login(port, call):
    return TelnetClient(port).login(call, "demo")


def learn_each_other(ann, bob):
    """Both sysops broadcast NODES until each node lists the other: what
    the nodes do by themselves within about a minute of starting."""
    for who, prompt in ((ann, PROMPT_A), (bob, PROMPT_B)):
        assert who.command("@ sysoppass", prompt) == "Ok\r\n"
    deadline = time.monotonic() + 60
    while True:
        bob.command("BCAST 1", PROMPT_B)
        ann.command("BCAST 1", PROMPT_A)
        at_a = ann.command("NODES", PROMPT_A)
        at_b = bob.command("NODES", PROMPT_B)
        if all(n in at_a for n in ("NODEB:Q1NDB-1", "BBSB:Q1NDB", "CHATB:Q1NDB-8")) and \
                all(n in at_b for n in ("NODEA:Q1NDA-1", "BBSA:Q1NDA", "CHATA:Q1NDA-8")):
            return
        assert time.monotonic() < deadline, (at_a, at_b)
        time.sleep(0.5)


def enter_chat(users):
    """Each (user, name) enters the chat and registers, all at once: each
    chat server opens its link to the other as its user joins, and the
    two links cross."""
    for user, _ in users:
        user.line("CHAT")
        user.expect(rb'Please register using "/N yourname"\r\n', 10)
    for user, name in users:
        user.line("/N " + name)
    for user, _ in users:
        user.expect(rb"You are now logged to channel 1000\r\n")


def test_connect_mail_and_chat_cross_between_the_example_nodes(example):
    work, script = example
    ann, bob = login(TELNET_A, "Q1ANN"), login(TELNET_B, "Q1BOB")
    learn_each_other(ann, bob)

    # A connect by alias goes over NET/ROM: node B's shell lists Ann as a
    # layer 4 user from node A.
    ann.line("C NODEB")
    ann.expect(rb"Connected to Q1NDB-1\r\n", 20)
    ann.line("USERS")
    users = ann.expect(rb"\(End of list\)\r\n", 20)
    assert re.search(rb"Cmd +L4 +\(Q1ANN@Q1NDA-1\)", users), users
    ann.line("BYE")
    ann.expect(rb"Goodbye\r\n", 20)
    ann.close()

    # Mail Ann leaves at A for Bob at B's mailbox is forwarded at once.
    ann = login(TELNET_A, "Q1ANN")
    # The neighbour list as the guide shows it, the link up since the
    # connect.
    routes = [l.rstrip() for l in ann.command("ROUTES", PROMPT_A).splitlines()]
    for line in guide.block("netrom.md", "text", "Port Callsign").splitlines():
        assert line.rstrip() in routes, (line, routes)
    ann.line("PMS")
    ann.expect(MAILBOX, 10)
    for line in ("SP Q1BOB @ Q1NDB", "Hello Bob", "see you on the chat", "/EX"):
        ann.line(line)
    ann.expect(rb"\*\*\* Message 1 saved\r\n", 10)
    bob.line("PMS")
    bob.expect(MAILBOX, 10)
    deadline = time.monotonic() + 60
    while True:
        bob.line("LM")
        listed = bob.expect(MAILBOX, 10)
        if b"Hello Bob" in listed:
            break
        assert time.monotonic() < deadline, listed
        time.sleep(1)
    assert re.search(rb"\d+ PN .* Q1BOB +@Q1NDB +Q1ANN +Hello Bob\r\n", listed), listed
    number = re.search(rb"\r\n +(\d+) PN", listed).group(1).decode()
    bob.line("R " + number)
    text = bob.expect(MAILBOX, 10)
    assert b"From: Q1ANN\r\n" in text and b"\r\nsee you on the chat\r\n" in text, text
    for user, prompt in ((ann, PROMPT_A), (bob, PROMPT_B)):
        user.line("B")
        user.expect(re.escape(prompt) + rb"Welcome back\r\n", 10)

    # Ann's line in the chat at A reaches Bob at B over the chat link, also
    # when both join at once and the servers' links cross: one is left.
    enter_chat(((ann, "ann"), (bob, "bob")))
    for user, other in ((bob, rb"Q1ANN +@CHATA"), (ann, rb"Q1BOB +@CHATB")):
        deadline = time.monotonic() + 60
        while True:
            user.line("/W")
            who = user.expect(rb"\(End of list\)\r\n", 10)
            if re.search(rb"1000  " + other, who):
                break
            assert time.monotonic() < deadline, who
            time.sleep(0.5)
    ann.line("hello from node A")
    bob.expect(rb"<Q1ANN@CHATA> \(Ann\): hello from node A\r\n", 20)
    bob.line("hello from node B")
    ann.expect(rb"<Q1BOB@CHATB> \(Bob\): hello from node B\r\n", 20)

    # The script stops both nodes in order.
    script.send_signal(signal.SIGTERM)
    assert script.wait(30) == 0
    for node in ("node-a", "node-b"):
        with open(os.path.join(work, node, "qnwin.out"), errors="replace") as f:
            assert "QnWin stopped" in f.read()
