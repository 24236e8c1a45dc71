"""The README's first hour, as a newcomer has it: `bash tools/run-node.sh`
from the top of a checkout (a scratch copy of the tools and the example
node) makes ./run from the example, gives it passwords of its own, prints
them and runs the node; then the README's telnet login, commands, monitor,
web page, logs and an orderly stop. The script's build is the one thing
stood in for: a `cmake` on the PATH puts the qnwin under test where the
build would put it. It runs in a network namespace of its own, so the
example's fixed ports (8023, 8080) meet no other test."""

import os
import re
import shutil
import signal
import subprocess
import time

import pytest

import guide
from qnnode import NodeNet
from telnet_client import TelnetClient

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
PROMPT = b"\r\nQ7QRN:QNDEMO} "
CMAKE = """#!/bin/sh
# Stands in for the build: the qnwin under test is what it makes.
case "$*" in *--build*) mkdir -p build-run/src && cp "$QNWIN" build-run/src/qnwin ;; esac
"""


@pytest.fixture
def checkout(tmp_path):
    if not os.environ.get("QNWIN"):
        pytest.skip("QNWIN is not set (CTest sets it to the built qnwin)")
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("a network namespace of its own needs root and the ip command")
    top = tmp_path / "checkout"
    for name in ("tools", os.path.join("examples", "node")):
        shutil.copytree(os.path.join(SOURCE, name), top / name)
    stub = tmp_path / "stub"
    stub.mkdir()
    (stub / "cmake").write_text(CMAKE)
    (stub / "cmake").chmod(0o755)
    try:
        net = NodeNet("qf")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield top, stub, net
    net.close()


def test_run_node_and_the_first_hour_as_the_readme_gives_them(checkout):
    top, stub, net = checkout
    words = guide.commands(guide.block("README.md", "sh", "bash tools/run-node.sh"))
    assert words == ["bash tools/run-node.sh"], words
    env = dict(os.environ, PATH="%s:%s" % (stub, os.environ["PATH"]), TZ="UTC")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    node = subprocess.Popen(net.exec_args("node", *words[0].split()), cwd=top, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    out = b""
    try:
        # The passwords are printed once, before the node starts.
        while b"Processing BOOTCMDS.SYS" not in out:
            line = node.stdout.readline()
            assert line, out.decode("latin-1")
            out += line
        text = out.decode("latin-1")
        user_pw = re.search(r"user  Q7QRN  password (\S+)", text).group(1)
        sysop_pw = re.search(r"sysop Q7QRN  password (\S+)", text).group(1)
        for name, password in (("USERPASS.SYS", user_pw), ("PASSWORD.SYS", sysop_pw)):
            assert "Q7QRN %s" % password in (top / "run" / name).read_text()
        assert "WARNING: the example passwords" not in text

        deadline = time.monotonic() + 20
        while True:
            try:
                t = TelnetClient.__new__(TelnetClient)
                t.sock, t.buf, t.strip_ansi = net.connect("node", 8023), b"", False
                break
            except OSError:
                assert time.monotonic() < deadline, "nothing listens on 8023"
                time.sleep(0.2)
        t.login("Q7QRN", user_pw)
        assert "Use \"? *\" for full list" in t.command("?", PROMPT)
        assert re.search(r"(?m)^ *1 ", t.command("PORTS", PROMPT))
        for command in ("NODES", "LINKS"):
            assert "Invalid command" not in t.command(command, PROMPT), command
        assert t.command("@ " + sysop_pw, PROMPT) == "Ok\r\n"
        # The monitor shows nothing until ports are chosen; then the frames
        # of port 1 (a loopback port: what it sends, it hears).
        assert t.command("MPORT ALL", PROMPT) == "MPORT = #FFFFFFFF\r\n"
        assert t.command("MON ON", PROMPT) == "Monitor is ON\r\n"
        t.line("SEND 1 Q1ZZZ hello from the first hour")
        t.expect(rb"Q7QRN-\d+>Q1ZZZ.*\r\n.*hello from the first hour", 10)
        assert "MH not enabled on port 1" in t.command("MHEARD 1", PROMPT)
        assert "Invalid command" not in t.command("H *", PROMPT)
        t.line("BYE")
        t.expect(rb"Goodbye", 10)
        t.close()

        # The web pages on 8080.
        s = net.connect("node", 8080)
        s.sendall(b"GET / HTTP/1.0\r\nHost: localhost:8080\r\n\r\n")
        reply = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            reply += data
        s.close()
        assert reply.startswith(b"HTTP/1.0 200"), reply[:200]
    finally:
        # Without a terminal, SIGTERM ends the node in order.
        os.killpg(node.pid, signal.SIGTERM)
        try:
            rest, _ = node.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(node.pid, signal.SIGKILL)
            rest, _ = node.communicate()
    assert node.returncode == 0, (out + rest).decode("latin-1")
    logs = os.listdir(top / "run" / "LOG")
    assert "BOOTLOG.TXT" in logs and [n for n in logs if re.fullmatch(r"\d{6}\.log", n)], logs
