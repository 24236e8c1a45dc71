"""The operator console: the node in a real terminal (tmux), the remote
console over UDP rendered through a VT emulator (pyte), and a node whose
standard output is a file."""

import fcntl
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import termios
import time

import pytest

from qnnode import NodeNet, connect_retry, example_config, free_port, free_ports, recv_until
from rhp_client import RhpClient
from telnet_client import TelnetClient

TMUX = shutil.which("tmux")


class Terminal:
    """A node running in a tmux pane of its own server."""

    def __init__(self, node, cols=80, rows=25):
        self.node = node
        self.sock = "qn%d_%s" % (os.getpid(), os.urandom(3).hex())
        env = " ".join("%s=%s" % (k, v) for k, v in node.env.items()
                       if k in ("TZ", "ASAN_OPTIONS", "QNWIN_REMOTE_CONSOLE"))
        cmd = "cd %s && exec env %s %s 2>stderr.txt" % (node.dir, env, " ".join([node.binary] + node.args))
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-s", "qn", cmd)
        self.tmux("set-option", "-t", "qn", "remain-on-exit", "on")

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.sock] + list(args), capture_output=True,
                              text=True, timeout=10).stdout

    def screen(self, colours=False):
        return self.tmux("capture-pane", "-p", "-t", "qn", *(["-e"] if colours else []))

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", "-t", "qn", k)
            time.sleep(0.15)  # a lone ESC must stay a key, not an Alt prefix

    def type(self, text):
        self.tmux("send-keys", "-t", "qn", "-l", text)

    def wait(self, pattern, timeout=15.0, colours=False):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            s = self.screen(colours)
            m = rx.search(s)
            if m:
                return m
            if time.monotonic() > deadline:
                raise AssertionError("no %r on the terminal:\n%s" % (pattern, s))
            time.sleep(0.05)

    def close(self):
        self.tmux("kill-server")


@pytest.fixture
def terminal(make_node):
    if not TMUX:
        pytest.skip("tmux is not installed")
    made = []

    def make(config, cols=80, rows=25, env=None, **node_args):
        node = make_node(config[0], env=env, **node_args)
        t = Terminal(node, cols, rows)
        t.telnet_port = config[1]
        made.append(t)
        return t

    yield make
    for t in made:
        t.close()


def config(**kw):
    """A configuration on free ports, and its telnet port."""
    telnet = free_port()
    return example_config(TELNETPORT=telnet, HTTPPORT=free_port(), **kw), telnet


def test_pages_keys_kill_and_watch_in_a_terminal(terminal):
    t = terminal(config(), env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % free_port()})
    # The chat pages come first: Sysop Chat, Chat Monitor, then the
    # session monitor and the status page.
    t.wait(r"Quarnel Status")
    t.wait(r"W:6/10")
    t.keys("M-3")
    t.wait(r"Session Monitor \(F1=Help\)")
    t.wait(r"W:3/10")
    t.keys("M-6")
    t.wait(r"Quarnel Status")
    t.keys("Right")
    t.wait(r"Security Monitor \(F1=Help\)")
    t.keys("Left", "Left", "Left", "Left", "F1")
    t.wait(r"Session Monitor Help - ESC to close")
    t.keys("Escape", "M-8")
    t.type("version")
    t.keys("Enter")
    t.wait(r"Connected to SWITCH")
    t.wait(r"QnWin multi-protocol router")
    # The caption is white on cyan, the key line's row the same.
    caption = [l for l in t.screen(colours=True).splitlines() if "Console 1" in l][0]
    assert "46m" in caption, caption

    # The session monitor lists the console's session; F8 asks for a number.
    t.keys("M-3")
    m = t.wait(r"\n +(\d+) +\d\d/\d\d \d\d:\d\d +\w+ CONS CON \(NOCALL\)")
    number = m.group(1)
    t.keys("F8")
    t.wait(r"Kill session no:")
    t.keys("Escape")
    t.wait(r"F1=Help  F2/W=Watch  F8/K=Kill")
    # Watch it, then end it from its console: the viewer says it has gone.
    t.keys("w")
    t.wait(r"Watch session no:")
    t.type(number)
    t.keys("Enter")
    t.wait(r"Watching session %s - use ESC to exit" % number)
    t.keys("M-8", "Escape")
    t.wait(r"\*\*\* DISCONNECTED")
    t.keys("M-3")
    t.wait(r"\*\*\* Session no longer exists \*\*\*")
    t.keys("Escape")
    t.wait(r"F1=Help  F2/W=Watch  F8/K=Kill")

    # A telnet user's session killed by number; a console's cannot be.
    user = connect_retry(t.telnet_port)
    try:
        m = t.wait(r"\n +(\d+) +\d\d/\d\d \d\d:\d\d +\w+ Teln ")
        t.keys("F8")
        t.type(m.group(1))
        t.keys("Enter")
        t.wait(r"Session %s killed" % m.group(1))
        t.wait(r"\d+ Closed Teln")
    finally:
        user.close()

    # Ctrl-C asks as Alt-X does; n keeps running, y ends the node and gives
    # the terminal back.
    t.keys("C-c")
    t.wait(r"Exit - Are you sure\? \(Y/N\)")
    t.keys("n")
    t.wait(r"F1=Help  F2/W=Watch")
    t.keys("M-x")
    t.wait(r"Exit - Are you sure\? \(Y/N\)")
    t.keys("n")
    t.wait(r"F1=Help  F2/W=Watch")
    t.keys("M-x")
    t.wait(r"Exit - Are you sure")
    t.keys("y")
    t.wait(r"QnWin stopped")
    assert "Pane is dead" in t.screen() or "QnWin stopped" in t.screen()


def remote_key(node):
    """The key a remote console client attaches with: REMOTE.KEY's line."""
    with open(node.path("REMOTE.KEY"), "rb") as f:
        return f.read().strip()


def udp_client(page):
    """A remote console client for page: its own loopback address, port 7300 + page."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for _ in range(50):
        addr = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
        try:
            s.bind((addr, 7300 + page))
            return s
        except OSError:
            continue
    raise RuntimeError("no client address")


def receive_rows(sock, screen_stream, until, timeout=10.0):
    deadline = time.monotonic() + timeout
    sizes = []
    while time.monotonic() < deadline:
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        if data[:2] == b"\xff\xfd":
            sizes.append(tuple(data[2:4]))
            continue
        screen_stream.feed(data.decode("utf-8"))
        if until(screen_stream.listener):
            return sizes
    raise AssertionError("the remote page never showed what was expected")


def test_remote_console_matches_the_local_page(terminal):
    pyte = pytest.importorskip("pyte")
    port = free_port()
    t = terminal(config(ROWS=30), rows=30, env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % port})
    t.wait(r"Quarnel Status")
    # A session for the list: type a line at console 1.
    t.keys("M-8")
    t.type("version")
    t.keys("Enter")
    t.wait(r"Connected to SWITCH")
    t.keys("M-3")
    t.wait(r"CONS CON \(NOCALL\)")

    client = udp_client(2)
    try:
        screen = pyte.Screen(80, 30)
        stream = pyte.Stream(screen)
        client.sendto(b"\xff\xff" + remote_key(t.node), ("127.0.0.1", port))
        # The whole page arrives row by row; the key line is the last.
        sizes = receive_rows(client, stream, lambda s: "F8/K=Kill" in s.display[29])
        assert sizes[0] == (80, 30)
        local = t.screen().splitlines()
        remote = screen.display
        # The list and the log are drawn alike on both pages (the idle
        # times may have moved on between the two looks).
        def same(text):
            return re.sub(r"\b\d+[smhd]\b", "idle", text.rstrip())
        for row in range(2, 21):
            assert same(remote[row]) == same(local[row]), (row, remote[row], local[row])

        # A key from another address is not the client's.
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind(("127.0.0.1", 0))
        stranger.sendto(b"\x00K", ("127.0.0.1", port))
        stranger.close()
        client.sendto(b"\xff\xfe", ("127.0.0.1", port))
        time.sleep(0.3)
        assert "Kill session no" not in "\n".join(screen.display)
        # The client's own key opens the companion's prompt, not the local one.
        client.sendto(b"\x00K", ("127.0.0.1", port))
        receive_rows(client, stream, lambda s: "Kill session no:" in "\n".join(s.display))
        assert "Kill session no" not in t.screen()
        # Longer datagrams are not keys.
        client.sendto(b"\x00\x1b\x00", ("127.0.0.1", port))
        client.sendto(b"\x00\x1b", ("127.0.0.1", port))
        receive_rows(client, stream, lambda s: "Kill session no" not in "\n".join(s.display))
    finally:
        client.close()


def test_the_watch_view_shows_no_password_the_answer_repeats(terminal):
    """Lines that give a password but are no command at this prompt: the
    answer repeats the line, and the Session Monitor's watch view shows the
    answer as the user gets it, locally and on the remote console, without
    the password."""
    pyte = pytest.importorskip("pyte")
    port = free_port()
    t = terminal(config(ROWS=40), rows=40, env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % port},
                 files={"USERPASS.SYS": "Q1ABC Usr5wq2z\n"})
    t.wait(r"Quarnel Status")
    user = TelnetClient(t.telnet_port).login("Q1ABC", "Usr5wq2z")
    t.keys("M-3")
    number = t.wait(r"\n +(\d+) +\d\d/\d\d \d\d:\d\d +\w+ Teln ").group(1)
    # Each line, the answer the user gets, and the answer as any view shows it.
    lines = [("PASSWORD Pw8Cons1", "(PASSWORD ****) Invalid command", r"\(PASSWORD[^)]*\) Invalid"),
             ("@Pw8Cons2", "(@ ****) Invalid command", r"\(@[^)]*\) Invalid")]

    def typed(line, answer):
        user.line(line)
        got = user.expect(rb"Invalid command - enter \? for command list", timeout=15)
        assert answer in got.decode("latin-1"), got

    t.keys("w")
    t.wait(r"Watch session no:")
    t.type(number)
    t.keys("Enter")
    t.wait(r"Watching session %s" % number)
    for line, answer, shown in lines:
        typed(line, answer)
        screen = t.wait(shown).string
        assert answer in screen and "Pw8Cons" not in screen, screen

    # The remote console watches the session on its own page.
    client = udp_client(2)
    try:
        remote = pyte.Screen(80, 30)
        stream = pyte.Stream(remote)
        client.sendto(b"\xff\xff" + remote_key(t.node), ("127.0.0.1", port))
        receive_rows(client, stream, lambda s: "F8/K=Kill" in "\n".join(s.display))
        for key in [b"W"] + [d.encode() for d in number] + [b"\r"]:
            client.sendto(b"\x00" + key, ("127.0.0.1", port))
        receive_rows(client, stream, lambda s: "Watching session %s" % number in "\n".join(s.display))
        for line, answer, shown in lines:
            typed(line, answer)
            receive_rows(client, stream, lambda s: re.search(shown, "\n".join(s.display)))
            screen = "\n".join(remote.display)
            assert answer in screen and "Pw8Cons" not in screen, screen
    finally:
        client.close()
        user.close()


# Per server: what a client sends, the password in it (base64 for SMTP's
# AUTH), and how the watch view shows the lines that give it.
SERVERS = {
    "FTPS": (["USER Q1ABC", "PASS  Usr5wq2z"], ["Usr5wq2z"], ["PASS ****"]),
    "POP3": (["USER Q1ABC", "pass Usr5wq2z"], ["Usr5wq2z"], ["PASS ****"]),
    "SMTP": (["EHLO q1abc.example", "AUTH PLAIN AHExYWJjAFVzcjV3cTJ6", "AUTH LOGIN",
              "cTFhYmM=", "VXNyNXdxMno="], ["AHExYWJj", "VXNyNXdxMno"],
             ["AUTH PLAIN ****", "AUTH LOGIN\n", "****"]),
}


@pytest.mark.parametrize("service", sorted(SERVERS))
def test_the_watch_view_shows_no_password_a_server_is_given(terminal, service):
    """The file and mail servers take a password with a command of their
    own: the Session Monitor's watch view shows what the client sends
    without it, the rest as it came."""
    port = free_port()
    key = {"FTPS": "FTPPORT", "POP3": "POP3PORT", "SMTP": "SMTPPORT"}[service]
    value = port if service == "FTPS" else "%d %d" % (free_port(), port)
    t = terminal(config(ROWS=40, **{key: value}), rows=40,
                 files={"USERPASS.SYS": "Q1ABC Usr5wq2z\n", "POPUSERS.SYS": "q1abc Usr5wq2z\n"})
    t.wait(r"Quarnel Status")
    t.keys("M-3")
    t.wait(r"Session Monitor \(F1=Help\)")
    lines, secrets, shown = SERVERS[service]
    client = connect_retry(port)
    try:
        recv_until(client, rb"(220|\+OK)[^\n]*\n", 10)
        number = t.wait(r"\n +(\d+) +\d\d/\d\d \d\d:\d\d +\w+ %s" % service).group(1)
        t.keys("w")
        t.wait(r"Watch session no:")
        t.type(number)
        t.keys("Enter")
        t.wait(r"Watching session %s" % number)
        for line in lines + ["NOOP"]:
            client.sendall(line.encode() + b"\r\n")
            time.sleep(0.2)
        screen = t.wait(r"\nNOOP\n").string
        assert all(text in screen for text in shown), screen
        assert not any(secret in screen for secret in secrets), screen
    finally:
        client.close()


def test_the_session_monitor_shows_no_wrong_password(terminal):
    """A login refused for its password is listed on the Session Monitor,
    locally and on the remote console, without what was typed: a wrong
    password is often the right one mistyped. A refused callsign is shown
    as typed."""
    pyte = pytest.importorskip("pyte")
    port = free_port()
    t = terminal(config(ROWS=40), rows=40, env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % port},
                 files={"USERPASS.SYS": "Q1ABC Usr5wq2z\n"})
    t.wait(r"Quarnel Status")
    t.keys("M-3")
    t.wait(r"Session Monitor \(F1=Help\)")
    client = udp_client(2)
    try:
        remote = pyte.Screen(80, 30)
        stream = pyte.Stream(remote)
        client.sendto(b"\xff\xff" + remote_key(t.node), ("127.0.0.1", port))
        receive_rows(client, stream, lambda s: "F8/K=Kill" in "\n".join(s.display))
        for call, typed, state in [("Q1ABC", "Usr5wq2y", "Passwd"), ("#", None, "Callsn")]:
            user = connect_retry(t.telnet_port)
            try:
                recv_until(user, b"Callsign: ", 10)
                user.sendall(call.encode() + b"\r\n")
                if typed:
                    recv_until(user, rb"Password[^:]*: ", 10)
                    user.sendall(typed.encode() + b"\r\n")
                shown = r"%s Teln \S* \"(.*)\" - Rejected" % state
                local = t.wait(shown).group(1)
                receive_rows(client, stream, lambda s: re.search(shown, "\n".join(s.display)))
                far = re.search(shown, "\n".join(remote.display)).group(1)
                assert (local, far) == ((typed and "****") or call,) * 2, t.screen()
            finally:
                user.close()
    finally:
        client.close()


# A remote console client, run as some user: attaches to page 1 (local
# port 7300) from a loopback address of its own with the key of the file
# named (none when it may not read it) and prints how many bytes of screen
# came back within two seconds.
CONSOLE_CLIENT = r"""
import random, socket, sys, time
try:
    key = open(sys.argv[2], "rb").read().strip()
except OSError:
    key = b""
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    addr = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
    try:
        s.bind((addr, 7300))
        break
    except OSError:
        pass
s.sendto(b"\xff\xff" + key, ("127.0.0.1", int(sys.argv[1])))
got, deadline = 0, time.monotonic() + 2
while time.monotonic() < deadline:
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        got += len(s.recv(65536))
    except socket.timeout:
        break
print(got)
"""


def console_client(node, port, as_nobody=False):
    cmd = ["/usr/bin/python3", "-c", CONSOLE_CLIENT, str(port), node.path("REMOTE.KEY")]
    if as_nobody:
        cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    assert out.returncode == 0, out.stderr
    return int(out.stdout)


def test_only_the_nodes_own_user_attaches_a_remote_console(terminal, make_node):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root and setpriv to run a client as another user")
    port = free_port()
    t = terminal(config(), env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % port})
    t.wait(r"Quarnel Status")
    assert console_client(t.node, port, as_nobody=True) == 0, "another user's process got the console"
    assert console_client(t.node, port) > 0
    # Without a terminal there is no operator's console to share.
    port = free_port()
    node = make_node(config()[0], env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % port})
    node.start()
    assert console_client(node, port) == 0


def test_no_socket_of_the_node_drives_the_console_without_its_key(terminal):
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    net = NodeNet()
    try:
        rhp, status = free_ports(2)
        files = {"USERPASS.SYS": "Q1ATK atkpass\n", "PASSWORD.SYS": "Q1OPR s3cret-op\n"}
        t = terminal(config(RHPPORT=rhp), env={"QNWIN_REMOTE_CONSOLE": "127.0.0.1:%d" % status},
                     files=files, binary=net.IP, args=["netns", "exec", net.ns["node"], os.environ["QNWIN"]])
        t.wait(r"Quarnel Status")
        # A user's host program from a public address may not send from the
        # host's loopback at all.
        user = RhpClient(None, sock=net.connect("pub", rhp))
        assert user.request({"type": "auth", "user": "Q1ATK", "pass": "atkpass"})["errCode"] == 0
        r = user.request({"type": "open", "pfam": "inet", "mode": "dgram", "local": "127.0.0.1:7302", "flags": 0})
        assert (r["errCode"], r["errText"]) == (14, "Unauthorised")
        # The sysop's may; the datagram comes from a socket of the node's own
        # user on loopback, and still attaches nothing without the key.
        sysop = RhpClient(None, sock=net.connect("node", rhp))
        h = sysop.request({"type": "open", "pfam": "inet", "mode": "dgram", "local": "127.0.0.1:7302",
                           "flags": 0})["handle"]
        to_console = "127.0.0.1:%d" % status
        for data in ("\xff\xff", "\xff\xfe"):
            assert sysop.request({"type": "sendto", "handle": h, "remote": to_console, "data": data})["errCode"] == 0
        assert [m for m in sysop.quiet(2.0) if m.get("type") == "recv"] == []
        key = remote_key(t.node).decode()
        sysop.request({"type": "sendto", "handle": h, "remote": to_console, "data": "\xff\xff" + key})
        size = sysop.notice("recv", h)
        assert size["data"].startswith("\xff\xfd") and len(size["data"]) == 4, size
    finally:
        net.close()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_redirected_output_has_no_screen_sequences_and_stops_in_order(make_node, sig):
    node = make_node(config()[0])
    out_path = os.path.join(node.dir, "stdout.txt")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([node.binary], cwd=node.dir, env=node.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    node.proc = proc
    deadline = time.monotonic() + 20
    text = ""
    while "Processing BOOTCMDS.SYS" not in text:
        assert time.monotonic() < deadline and proc.poll() is None, text
        time.sleep(0.05)
        with open(out_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    time.sleep(0.5)
    # No terminal: no dialog waits for a key, each signal ends the node in
    # order (a hang-up too: the session that started it has gone).
    proc.send_signal(sig)
    assert proc.wait(20) == 0
    with open(out_path, "rb") as f:
        data = f.read()
    # No screen sequence at all, not even a clear-screen before the stop text.
    assert data.endswith(b"\n\nQnWin stopped\n"), data[-200:]
    assert data.count(b"\x1b") == 0, data
    assert "--- Console exit ---" in node.log_text()


def test_a_terminal_resize_redraws_the_whole_page(make_node):
    node = make_node(config()[0])
    master, slave = pty.openpty()
    size = lambda rows, cols: fcntl.ioctl(master, termios.TIOCSWINSZ,  # noqa: E731
                                          struct.pack("HHHH", rows, cols, 0, 0))
    size(25, 80)
    # The pty is the node's controlling terminal, so a size change on it
    # signals the node as a terminal window's would.
    proc = subprocess.Popen([node.binary], cwd=node.dir, env=node.env, stdin=slave, stdout=slave,
                            stderr=slave, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    node.proc = proc
    seen = bytearray()

    def read_for(seconds, until=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if until and until(seen):
                return True
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    seen.extend(os.read(master, 65536))
                except OSError:
                    break
        return bool(until and until(seen))

    clear = b"\x1b[2J"
    try:
        assert read_for(30, lambda s: b"Quarnel Status" in s), bytes(seen[-2000:])
        # Left alone, the page is not drawn again from scratch.
        read_for(3)
        drawn = seen.count(clear)
        read_for(3)
        assert seen.count(clear) == drawn
        size(30, 100)
        assert read_for(10, lambda s: s.count(clear) > drawn), "no full redraw after the resize"
        assert b"Quarnel Status" in seen[seen.rindex(clear):]
    finally:
        proc.terminate()
        proc.wait(20)
        os.close(master)


def cells(line):
    """A captured line (tmux capture -e) as (character, background) cells;
    the background is the SGR number (40..47, 100..107) or None."""
    out, bg, i = [], None, 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
        if m:
            codes = [int(c) for c in m.group(1).split(";") if c] or [0]
            k = 0
            while k < len(codes):
                c = codes[k]
                if c == 0 or c == 49:
                    bg = None
                elif 40 <= c <= 47 or 100 <= c <= 107:
                    bg = c
                elif c in (38, 48) and k + 1 < len(codes):
                    if c == 48:
                        bg = ("x", codes[k + 2] if codes[k + 1] == 5 and k + 2 < len(codes) else None)
                    k += 2 if codes[k + 1] == 5 else 4
                k += 1
            i += m.end()
            continue
        out.append((line[i], bg))
        i += 1
    return out


def test_rows_sizes_every_page_and_the_status_page_comes_first(terminal):
    t = terminal(config(ROWS=40), rows=40)
    # Without BOOTWIN the node starts on the status page.
    t.wait(r"Quarnel Status")
    t.wait(r"W:6/\d")
    # The Session Monitor and a console fill the 40 rows: their key lines
    # are the last row, and a watched session's viewer has the room below
    # the list.
    t.keys("M-3")
    t.wait(r"F1=Help  F2/W=Watch  F8/K=Kill")
    rows = t.screen().split("\n")
    assert "F1=Help  F2/W=Watch  F8/K=Kill" in rows[39], rows[-5:]
    t.keys("M-8")
    t.wait(r"Console 1 \(NOCALL\)")
    lines = t.screen().split("\n")
    assert lines[39].strip(), lines[-6:]
    t.keys("M-x")
    t.wait(r"Exit - Are you sure")
    t.keys("y")
    t.wait(r"QnWin stopped")


def test_a_bootwin_page_comes_first(terminal):
    # The two chat pages come before the Session Monitor.
    t = terminal(config(BOOTWIN=3))
    t.wait(r"Session Monitor \(F1=Help\)")
    t.wait(r"W:3/\d")


def test_activity_labels_light_and_go_out_with_their_sessions(terminal):
    t = terminal(config(ECHOPORT=free_port()))
    t.wait(r"Quarnel Status")
    assert "TLNT" not in t.screen()
    user = connect_retry(t.telnet_port)
    try:
        t.wait(r"TLNT")
    finally:
        user.close()
    deadline = time.monotonic() + 10
    while "TLNT" in t.screen():
        assert time.monotonic() < deadline, t.screen()
        time.sleep(0.1)


@pytest.mark.parametrize("bootwin,page", [(None, "Quarnel Status"), (3, "Session Monitor")])
def test_a_ttylink_call_shows_its_box_on_top_and_takes_the_answer(terminal, bootwin, page):
    ttyl = free_port()
    t = terminal(config(TTYLINKPORT=ttyl, BOOTWIN=bootwin))
    t.wait(page)
    caller = connect_retry(ttyl)
    try:
        recv = b""
        caller.settimeout(10)
        while b"Callsign: " not in recv:
            recv += caller.recv(4096)
        caller.sendall(b"Q1ABC\r\n")
        # The box stays on the page, which goes on drawing beneath.
        m = t.wait(r"\*\*\* (\d\d/\d\d \d\d:\d\d): Session (\d+) \((q1abc)\) calling \*\*\*")
        t.wait(r"Answer Y/n\?")
        t.wait(r"\[ Y\)es \]  N\)o")
        time.sleep(2.5)  # two refreshes of the page
        screen = t.screen(colours=True)
        assert "Answer Y/n?" in screen and "calling ***" in screen, screen
        # The box spans its text's width plus three columns: the title row
        # (navy) is as wide as the text rows (red) and the button row.
        line = "*** %s: Session %s (%s) calling ***" % m.groups()
        text_row = [r for r in screen.split("\n") if "calling ***" in r][0]
        red = [c for c, bg in cells(text_row) if bg == 41]
        assert len(red) == len(line) + 3, (len(red), len(line), text_row)
        # Keys go to the box meanwhile: Alt-5 switches no page.
        t.keys("M-5")
        time.sleep(0.5)
        assert page in t.screen() and "Answer Y/n?" in t.screen(), t.screen()
        t.keys("n")
        deadline = time.monotonic() + 10
        while b"No reply from sysop" not in recv:
            assert time.monotonic() < deadline, recv
            recv += caller.recv(4096)
        deadline = time.monotonic() + 5
        while "Answer Y/n?" in t.screen():
            assert time.monotonic() < deadline, t.screen()
            time.sleep(0.1)
        t.keys("M-3")
        t.wait(r"Session Monitor \(F1=Help\)")
    finally:
        caller.close()


def live_blocks(t):
    """The allocator's live-block count of a status bar drawn after the
    call: the bar shows the second it was drawn in, so once that differs
    from the bar on screen at the call, the count is at least as new."""
    bar = r"(\d\d:\d\d:\d\d)  W:.*\{Q7QRN:QNDEMO\} (\d+)"
    first = t.wait(bar).group(1)
    deadline = time.monotonic() + 15
    while True:
        m = t.wait(bar)
        if m.group(1) != first:
            return int(m.group(2))
        assert time.monotonic() < deadline, t.screen()
        time.sleep(0.1)


def test_the_about_box_closes_on_any_key_and_leaves_no_memory_behind(terminal):
    t = terminal(config())
    t.wait(r"Quarnel Status")
    counts = []
    for key in ("x", "Space", "q"):
        t.keys("M-h")
        t.wait(r"About Quarnel")
        t.keys("a")
        t.wait(r"About QnWin")
        t.wait(r"Press a key")
        t.keys(key)
        deadline = time.monotonic() + 5
        while "Press a key" in t.screen():
            assert time.monotonic() < deadline, (key, t.screen())
            time.sleep(0.1)
        counts.append(live_blocks(t))
    assert counts[0] == counts[1] == counts[2], counts


def test_netrom_events_reach_the_status_page(terminal):
    # A NODES broadcast with a bad entry from a station on an AXUDP port:
    # the first bad entry of a frame is an event of the status page.
    from axlink import udp_socket, with_crc
    from kisstnc import addr, frame
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    text, telnet = config()
    text += ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
             "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
             "\tUDPREMOTE %d\n\tQUALITY 200\nENDPORT\n" % (node_port, peer_port))
    t = terminal((text, telnet))
    t.wait(r"Quarnel Status")
    peer = udp_socket(peer_port)
    try:
        bad_call = bytes(c << 1 for c in b"Q5*AD ") + b"\x60"  # '*' is no callsign character
        nodes = b"\xffPER   " + bad_call + b"BAD   " + addr("Q2OTH") + bytes([200])
        peer.sendto(with_crc(frame("NODES", "Q2PER", 0x03, nodes, pid=0xCF)), ("127.0.0.1", node_port))
        t.wait(r"\d\d:\d\d:\d\d Q2PER: \[BAD:Q5\] - bad call/ali")  # the pane wraps the rest
    finally:
        peer.close()


def test_the_sysop_chat_status_box_lists_the_six_choices(terminal):
    t = terminal(config(), rows=30)
    t.wait(r"Quarnel Status")
    t.keys("M-1")
    t.wait(r"F1=Help  F2=Options  F3=Status")
    t.keys("F3")
    t.wait(r"Please choose a status from the following:")
    choices = ("A)vailable", "B)usy", "Be (R)ight Back", "Awa(Y)", "On the (P)hone", "Out to (L)unch")
    t.wait(r"Out to \(L\)unch")
    rows = t.screen().split("\n")
    top = [i for i, r in enumerate(rows) if "Please choose a status" in r][0]
    # One choice every other row, in the order
    # of the keys that pick them.
    for n, choice in enumerate(choices):
        assert choice in rows[top + 2 + 2 * n], (choice, rows[top:top + 14])
    # The key letter stands out in a colour of its own; the words around
    # it share another.
    coloured = t.screen(colours=True).split("\n")
    m = re.search(r"\x1b\[([0-9;]+)mOut to \(\x1b\[([0-9;]+)mL\x1b\[([0-9;]+)m\)unch", coloured[top + 12])
    assert m and m.group(1) == m.group(3) != m.group(2), coloured[top + 12]
    m = re.search(r"\x1b\[([0-9;]+)mA\x1b\[([0-9;]+)m\)vailable", coloured[top + 2])
    assert m and m.group(1) != m.group(2), coloured[top + 2]
    # L picks Out to Lunch: the box closes and the page shows the status.
    t.keys("l")
    t.wait(r'My Status: "Out to Lunch"')
    assert "Please choose a status" not in t.screen()
