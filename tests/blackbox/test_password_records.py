"""No password reaches what the node records: a marker password is typed
through every service, client and alias that takes or may carry one, at
LOG 32255 (every group, debug included), with the operator's Session
Monitor watching the session that carries it; the marker must then be in
no file the node wrote and nowhere on the operator's terminal (the watch
view, the Session Monitor's list and its log lines). The password files
the test writes hold the right passwords by nature and are not searched.
No capture file is written at LOG 32255 (bit 512 is off)."""

import base64
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import threading
import time

import pytest

from agwpe import AgwClient, login_data
from qnnode import Node, example_config, free_port, free_ports, recv_until, tcp_connect
from rhp_client import RhpClient
from telnet_client import WELCOME, TelnetClient
from web_client import raw_request

PASSWORD_FILES = {"PASSWORD.SYS", "USERPASS.SYS", "USERPASS.BAK", "POPUSERS.SYS"}
ROWS, COLS = 50, 100
ESC_SEQ = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def marker(n):
    """A password of its own for each use: Pw, the number, random letters."""
    return "Pw%02dx%s" % (n, os.urandom(3).hex())


class Account:
    """A callsign with a user and a sysop password (and a POP3 one), and
    passwords that log nobody in, all markers."""
    count = 0

    def __init__(self):
        Account.count += 1
        n = Account.count
        self.call = "Q1P" + chr(ord("A") + n // 26) + chr(ord("A") + n % 26)
        self.user, self.sysop, self.pop = marker(n * 10), marker(n * 10 + 1), marker(n * 10 + 2)
        self.wrong = [marker(n * 10 + 3 + i) for i in range(6)]

    def secrets(self):
        return [self.user, self.sysop, self.pop] + self.wrong


class Console:
    """The node on a pseudo-terminal of ROWS x COLS: what it draws is kept
    (bytes), the rows as last drawn, and keys go to it."""

    def __init__(self, node):
        master, slave = pty.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        node.proc = subprocess.Popen(
            [node.binary], cwd=node.dir, env=node.env, stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.master = master
        self.raw = bytearray()
        self.lock = threading.Lock()
        self.stopped = False
        # What has been read into rows and text (by the callers' thread).
        self.rows, self.parsed, self.shown, self.stripped = {}, 0, "", 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        # Only kept here: a reader that falls behind would hold the node up.
        while not self.stopped:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.raw.extend(chunk)

    def _drawn(self):
        with self.lock:
            return bytes(self.raw)

    def text(self):
        """Everything drawn so far, screen sequences taken out."""
        raw = self._drawn()
        # Whole rows only: each ends with a CR.
        end = raw.rfind(b"\r") + 1
        if end > self.stripped:
            self.shown += ESC_SEQ.sub("", raw[self.stripped:end].decode("utf-8", "replace"))
            self.stripped = end
        return self.shown

    def screen(self):
        raw = self._drawn()
        # Each row is drawn whole: its position, its cells, a CR.
        for m in re.finditer(rb"\x1b\[(\d+);1H([^\r]*)\r", raw[self.parsed:]):
            self.rows[int(m.group(1))] = ESC_SEQ.sub("", m.group(2).decode("utf-8", "replace"))
        end = raw.rfind(b"\r") + 1
        self.parsed = max(self.parsed, end)
        return "\n".join(self.rows.get(r, "") for r in range(1, ROWS + 1))

    def wait(self, pattern, timeout=15.0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = rx.search(self.screen())
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("no %r on the console:\n%s" % (pattern, self.screen()))

    def keys(self, data):
        os.write(self.master, data)
        time.sleep(0.2)  # a lone ESC must stay a key, not an Alt prefix

    def sessions(self, service):
        """The numbers the Session Monitor lists for a service."""
        rx = re.compile(r"(\d+)\s+\d\d/\d\d \d\d:\d\d\s+\S+\s+%s\b" % service)
        return [int(m.group(1)) for m in rx.finditer(self.screen())]

    def watch_newest(self, service, before):
        """Watches the newest session of a service that was not in before."""
        deadline = time.monotonic() + 15
        while True:
            new = [n for n in self.sessions(service) if n not in before]
            if new:
                break
            if time.monotonic() > deadline:
                raise AssertionError("no new %s session:\n%s" % (service, self.screen()))
            time.sleep(0.05)
        number = max(new)
        # ESC ends the watch under way; F2 asks for the number (an ESC read
        # together with a letter would be an Alt key).
        self.keys(b"\x1b\x1bOQ")
        self.wait(r"Watch session no:")
        self.keys(str(number).encode() + b"\r")
        self.wait(r"Watching session %d" % number)
        return number

    def close(self):
        self.stopped = True
        self.thread.join(2)
        os.close(self.master)


class Bench:
    """One node with every service that takes a password, on its console."""

    def __init__(self, make_node):
        self.accounts = [Account() for _ in range(len(CASES))]
        (self.telnet, self.http, self.ftp, self.pop3, self.smtp, self.rhp, self.mqtt,
         self.agw) = free_ports(8)
        users = "".join("%s %s\n" % (a.call, a.user) for a in self.accounts)
        sysops = "".join("%s %s\n" % (a.call, a.sysop) for a in self.accounts)
        pops = "".join("%s %s\n" % (a.call.lower(), a.pop) for a in self.accounts)
        config = example_config(
            TELNETPORT=self.telnet, HTTPPORT=self.http, FTPPORT=self.ftp,
            POP3PORT="%d %d" % (free_port(), self.pop3), SMTPPORT="%d %d" % (free_port(), self.smtp),
            RHPPORT=self.rhp, MQTTPORT="%d %d" % (free_port(), self.mqtt),
            AGWPORT="%d %d" % (free_port(), self.agw), ROWS=ROWS, COMMAND="SYSOP @")
        self.node = make_node(config, files={"USERPASS.SYS": users, "PASSWORD.SYS": sysops,
                                             "POPUSERS.SYS": pops})
        self.console = Console(self.node)
        self.console.wait(r"Quarnel Status", 30)
        for port in (self.telnet, self.ftp, self.pop3, self.smtp, self.rhp, self.mqtt, self.agw):
            self.node.wait_listening(port)
        self.console.keys(b"\x1b3")
        self.console.wait(r"Session Monitor")

    def telnet_user(self, account, service="Teln", sysop=False):
        """account logged in by telnet, its session watched."""
        before = self.console.sessions(service)
        c = TelnetClient(self.telnet)
        c.expect(rb"Callsign: ", 10)
        self.console.watch_newest(service, before)
        c.line(account.call)
        c.expect(rb"Password[^:]*: ", 10)
        c.line(account.user)
        c.expect(WELCOME, 10)
        if sysop:
            c.line("@ " + account.sysop)
            c.expect(rb"Ok\r", 10)
        return c

    def client(self, port, greeting, service):
        """A connection to a server, its session watched."""
        before = self.console.sessions(service)
        s = tcp_connect(port, timeout=10)
        recv_until(s, greeting, 10)
        self.console.watch_newest(service, before)
        return s

    def files_text(self):
        """Every file the node wrote, lower case (password files aside)."""
        found = {}
        for folder, _, names in os.walk(self.node.dir):
            for name in names:
                if name.upper() in PASSWORD_FILES:
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), self.node.dir)] = \
                        f.read().decode("latin-1").lower()
        return found

    def leaks(self, secrets):
        files = self.files_text()
        seen = self.console.text().lower()
        out = []
        for secret in secrets:
            s = secret.lower()
            out += ["%s in %s" % (secret, name) for name, text in files.items() if s in text]
            if s in seen:
                out.append("%s on the console" % secret)
        return out


# The watch view holds a few rows, and the console draws a page now and
# then: what scrolls through it between two drawings is never seen. Each
# exchange is drawn before the next: a token line is typed after it (an
# unknown command at any prompt) and waited for on the console.
TOKENS = iter(range(1, 100000))


def synced(b, send):
    token = "Zq%dsync" % next(TOKENS)
    send(token)
    b.console.wait(re.escape(token), 20)


def say(b, c, line, answer=rb"\} ", timeout=10, sync=True):
    """A line typed at a prompt (answer); when sync, drawn on the console
    before this returns (answer must then be the prompt)."""
    c.line(line)
    got = c.expect(answer, timeout)
    if sync:
        synced(b, c.line)
        c.expect(answer, timeout)
    return got


# A command each server answers in any state, and the answer.
NOOP = {"FTPS": ("NOOP %s", rb"(?m)^\d{3} [^\n]*\n"), "POP3": ("NOOP %s", rb"(?m)^[-+][^\n]*\n"),
        "SMTP": ("NOOP %s", rb"(?m)^250 [^\n]*\n")}


def ask(b, s, line, reply, timeout=15, sync=None):
    """A line to a server and its reply (a regex of its last line); sync:
    the server's kind, whose NOOP goes after it with a token."""
    s.sendall(line.encode() + b"\r\n")
    got = recv_until(s, reply, timeout)
    if sync:
        command, answer = NOOP[sync]
        synced(b, lambda token: s.sendall((command % token).encode() + b"\r\n"))
        recv_until(s, answer, timeout)
    return got


# ---- the cases: (name, run(bench, account), what the log shows, what the
# console shows); run may return more secrets (a password's encoded form)

def telnet_logins(b, a):
    """A wrong password at the telnet login, then the right one."""
    for password, answer in ((a.wrong[0], rb"Bad password"), (a.user, WELCOME)):
        before = b.console.sessions("Teln")
        c = TelnetClient(b.telnet)
        c.expect(rb"Callsign: ", 10)
        b.console.watch_newest("Teln", before)
        c.line(a.call)
        c.expect(rb"Password[^:]*: ", 10)
        c.line(password)
        c.expect(answer, 10)
        c.close()


def node_shell(b, a):
    """@ right and wrong, glued, spaced with tabs, PASSWORD in any case, and
    a line sent in two pieces."""
    c = b.telnet_user(a)
    say(b, c, "  @\t" + a.wrong[0], rb"Invalid password\r", sync=False)
    say(b, c, "@" + a.wrong[1])
    say(b, c, "pAsSwOrD\t " + a.wrong[2])
    c.send(("@ " + a.sysop[:4]).encode())
    time.sleep(0.5)
    c.send((a.sysop[4:] + "\r\n").encode())
    c.expect(rb"Ok\r", 10)
    say(b, c, "sysop " + a.wrong[3])  # the configured alias of "@"
    c.close()


def aliases(b, a):
    """Aliases whose text gives a password: added by a sysop, abbreviated,
    with tabs, nested, through an alias of CMD ADD itself, and by a user
    who may not add them."""
    c = b.telnet_user(a, sysop=True)
    for line in ("CMD ADD QSY1 @ " + a.sysop, "cm add QSY2 @" + a.wrong[0],
                 "CMD\tADD QSY3 password\t" + a.wrong[1], "CMD ADD QSY4 CMD ADD QSY5 @ " + a.wrong[2],
                 "CMD ADD CA CMD ADD", "CA QSY6 @ " + a.wrong[3], "QSY1", "CMD DROP QSY1"):
        say(b, c, line)
    c.close()
    u = b.telnet_user(a)
    say(b, u, "CMD ADD QSY7 @ " + a.wrong[4])
    u.close()


def mailbox(b, a):
    """@ and PASSWORD typed at the mailbox's prompt."""
    c = b.telnet_user(a)
    for line in ("PMS", "@ " + a.sysop, "PASSWORD\t" + a.wrong[0], "@" + a.wrong[1]):
        say(b, c, line, rb"\? >\r\n")
    c.close()


def file_shell(b, a):
    """@ and PASSWORD typed in the sysop's file shell."""
    c = b.telnet_user(a, sysop=True)
    for line in ("dos", "@ " + a.wrong[0], "PASSWORD " + a.wrong[1]):
        say(b, c, line, rb"> ")
    c.close()


def cut_lines(b, a):
    """Lines longer than the reader takes, cut inside PASSWORD or after
    "@", at the node's prompt and at the mailbox's."""
    c = b.telnet_user(a)
    c.line(" " * 250 + "PASSWO" + "RD " + a.wrong[0])
    c.line(" " * 255 + "@" + a.wrong[1])
    say(b, c, "version")
    say(b, c, "PMS", rb"\? >\r\n")
    c.line(" " * 250 + "PASSWO" + "RD " + a.wrong[2])
    c.line(" " * 200 + "CMD ADD QSY8 @" + " " * 42 + a.wrong[3])
    say(b, c, "L", rb"\? >\r\n")
    c.close()


def ftp_server(b, a):
    """PASS wrong and right, spaced and cased, quoted, and one longer than a
    line."""
    # (The right one may be refused too: this address has failed before.)
    for password, answer in ((a.wrong[0], rb"530"), (a.user, rb"(?m)^\d{3} ")):
        s = b.client(b.ftp, rb"^220 ", "FTPS")
        ask(b, s, "USER " + a.call, rb"(?m)^331 ")
        ask(b, s, "  pass \t" + password, answer, sync="FTPS")
        s.close()
    s = b.client(b.ftp, rb"^220 ", "FTPS")
    ask(b, s, "USER " + a.call, rb"(?m)^331 ")
    ask(b, s, '"PASS" ' + a.wrong[2], rb"(?m)^5\d\d [^\n]*\n", sync="FTPS")
    ask(b, s, "PASS %s%s" % ("k" * 300, a.wrong[1]), rb"(?m)^500 [^\n]*\n", sync="FTPS")
    s.close()


def pop3(b, a):
    """AUTH with an initial response, PASS longer than a line, PASS right."""
    b64 = base64.b64encode(("\0%s\0%s" % (a.call.lower(), a.wrong[0])).encode()).decode()
    s = b.client(b.pop3, rb"^\+OK", "POP3")
    ask(b, s, "AUTH PLAIN " + b64, rb"-ERR[^\n]*\n", sync="POP3")
    ask(b, s, "USER " + a.call.lower(), rb"\+OK user")
    ask(b, s, "PASS %s%s" % ("k" * 300, a.wrong[1]), rb"-ERR")
    s.close()
    s = b.client(b.pop3, rb"^\+OK", "POP3")
    ask(b, s, "USER " + a.call.lower(), rb"\+OK user")
    ask(b, s, "pass\t" + a.pop, rb"(\+OK Login|-ERR)[^\n]*\n", sync="POP3")
    s.close()
    return [b64]


def smtp(b, a):
    """AUTH PLAIN with its response, AUTH LOGIN with name and password."""
    b64 = lambda text: base64.b64encode(text.encode()).decode()  # noqa: E731
    s = b.client(b.smtp, rb"^220 ", "SMTP")
    reply = rb"(?m)^\d{3} [^\n]*\n"
    ask(b, s, "EHLO q1p.example", rb"(?m)^250 [^\n]*\n", sync="SMTP")
    ask(b, s, "AUTH PLAIN " + b64("\0q1p\0" + a.wrong[0]), reply, sync="SMTP")
    for line in ("AUTH LOGIN", b64(a.call), b64(a.wrong[1])):
        ask(b, s, line, reply)
    ask(b, s, "NOOP", reply, sync="SMTP")
    s.close()
    return [b64(a.wrong[1]), b64("\0q1p\0" + a.wrong[0])]


def mqtt(b, a):
    """CONNECT with a wrong and the right sysop password."""
    s16 = lambda data: struct.pack(">H", len(data)) + data  # noqa: E731
    for password in (a.wrong[0], a.sysop):
        body = (s16(b"MQTT") + bytes([4, 0xC2]) + struct.pack(">H", 60) + s16(b"q1p") +
                s16(a.call.encode()) + s16(password.encode()))
        s = tcp_connect(b.mqtt, timeout=10)
        s.sendall(bytes([0x10, len(body)]) + body)
        recv_until(s, b"\x20\x02", 10)
        s.close()


def rhp(b, a):
    """auth wrong and right, a user named "pass", a request cut short, and
    a terminal program's lines to the node's shell."""
    r = RhpClient(b.rhp)
    for user, password in ((a.call, a.wrong[0]), (a.call, a.user), ("pass", a.wrong[1])):
        r.send({"type": "auth", "id": 1, "user": user, "pass": password})
        r.reply("auth")
    # A terminal program on the node's shell ("SWITCH"): what it sends.
    r.sock.close()
    r = RhpClient(b.rhp)
    h = r.request({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128,
                   "local": a.call, "remote": "SWITCH"})["handle"]
    r.notice("recv", h)
    for line in ("@ " + a.wrong[3], "version\rPASSWORD " + a.wrong[4]):
        r.request({"type": "send", "handle": h, "data": line + "\r"})
        r.notice("recv", h)
    text = ('{"type": "auth", "id": 2, "user": "%s", "pass": "%s' % (a.call, a.wrong[2])).encode()
    r.send_raw(struct.pack(">H", len(text)) + text)
    time.sleep(0.5)
    r.sock.close()


def agw(b, a):
    """The P frame, wrong and right."""
    c = AgwClient(b.agw)
    for password in (a.wrong[0], a.user):
        c.send("P", data=login_data(a.call, password))
    c.ask("R")
    c.close()


def ftp_client(b, a):
    """The FTP client to the node's own server: the password prompt, QUOTE
    PASS however typed, USER with the password, and a name and a password
    typed ahead of the prompts."""
    c = b.telnet_user(a, sysop=True)
    say(b, c, "ftp", rb"FTP> ")
    say(b, c, "open 127.0.0.1 %d" % b.ftp, rb"Username: ", sync=False)
    say(b, c, a.call, rb"Password: ", sync=False)
    say(b, c, a.user, rb"FTP> ", 20)
    for line in ("verbose 3", "quote PASS " + a.wrong[0], "QUO\tpass  " + a.wrong[1],
                 'quote "PASS ' + a.wrong[2] + '"', "user %s %s" % (a.call, a.wrong[3]), "close"):
        say(b, c, line, rb"FTP> ", 20)
    c.send(("open 127.0.0.1 %d\r\n%s\r\n%s\r\n" % (b.ftp, a.call, a.wrong[4])).encode())
    answered = False
    while not answered:
        got = c.expect(rb"(Username: |Password: )", 20)
        answered = got.endswith(b"Password: ")
        c.line(a.wrong[5] if answered else a.call)
    c.expect(rb"530[^\r]*\r\nFTP> ", 20)
    say(b, c, "bye", rb"\} ")
    c.close()


def nftp_client(b, a):
    """NFTP to the node itself, PASS after a tab."""
    c = b.telnet_user(a)
    say(b, c, "nftp Q7QRN", rb"220 Q7QRN NFTP ready[^\r]*\r\n", 15, sync=False)
    say(b, c, "USER " + a.call, rb"331 [^\r]*\r\n", sync=False)
    say(b, c, "PASS\t" + a.sysop, rb"(230|530) [^\r]*\r\n", sync=False)
    c.close()


def web(b, a):
    """The command page: "@" in the command, an alias's password split over
    its variables; a wrong Basic login."""
    for path in ("/exec?cmd=%40+" + a.wrong[0],
                 "/exec?cmd=CMD&arg1=ADD&arg2=QSY9+%40+" + a.wrong[1],
                 "/exec?cmd=cmd+add+QSY9&arg1=PASSWORD&arg2=" + a.wrong[2]):
        raw_request(b.http, ("GET %s HTTP/1.0\r\n\r\n" % path).encode())
    auth = base64.b64encode(("%s:%s" % (a.call, a.wrong[3])).encode()).decode()
    raw_request(b.http, ("GET /terminal HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())


CASES = [
    ("telnet logins", telnet_logins, [r"Bad password"], ["****"]),
    ("node shell", node_shell, [r"U  @ \*\*\*\*$", r"U  pAsSwOrD \*\*\*\*$", r"U  sysop \*\*\*\*$",
                                r"Sysop login accepted"], ["sysop ****", "pAsSwOrD ****"]),
    ("aliases", aliases, [r"U  CMD ADD QSY1 @ \*\*\*\*$", r"U  cm add QSY2 @ \*\*\*\*$",
                          r"U  CMD.{1,4}ADD QSY3 password \*\*\*\*$",
                          r"U  CMD ADD QSY4 CMD ADD QSY5 @ \*\*\*\*$", r"U  CA QSY6 @ \*\*\*\*$",
                          r"U  CMD ADD QSY7 @ \*\*\*\*$"], ["CA QSY6 @ ****", "CMD ADD QSY7 @ ****"]),
    ("mailbox", mailbox, [r"PMS: \[\d+\] Rcvd: @ \*\*\*\*$", r"Rcvd: PASSWORD \*\*\*\*$"],
     ["PASSWORD ****"]),
    ("file shell", file_shell, [r"U  @ \*\*\*\*$", r"U  PASSWORD \*\*\*\*$"], ["PASSWORD ****"]),
    ("cut lines", cut_lines, [r"PMS: \[\d+\] Rcvd: \*\*\*\*$"], []),
    ("FTP server", ftp_server, [r"U  pass \*\*\*\*$", r"used an invalid password for FTP"],
     ["pass ****"]),
    ("POP3", pop3, [r"U  AUTH PLAIN \*\*\*\*$", r"U  PASS \*\*\*\*$"],
     ["AUTH PLAIN ****"]),
    ("SMTP", smtp, [r"R AUTH PLAIN \*\*\*\*$", r"\] R \*\*\*\*$"], ["AUTH PLAIN ****"]),
    ("MQTT", mqtt, [r"credentials refused"], []),
    ("RHP", rhp, [r'Rcvd: .*"pass": "\*\*\*\*"', r'"pass": "\*\*\*\*"\] - String literal',
                  r'Rcvd: .*"data": "\*\*\*\*"', r"U  PASSWORD \*\*\*\*$"], []),
    ("AGW", agw, [r"doesn't match", r"validated"], []),
    ("FTP client", ftp_client, [r"U  quote PASS \*\*\*\*$", r"U  QUO pass \*\*\*\*$",
                                r"U  user Q1P\w+ \*\*\*\*$"], ["quote PASS ****", "--> PASS ****"]),
    ("NFTP", nftp_client, [r"U  PASS \*\*\*\*$"], ["PASS ****"]),
    ("command page", web, [r"GET /exec\?cmd=%40\*\*\*\* ",
                           r"GET /exec\?cmd=\*\*\*\*&arg1=\*\*\*\*&arg2=\*\*\*\* "], []),
]


@pytest.fixture(scope="module")
def bench():
    if not os.environ.get("QNWIN"):
        pytest.skip("QNWIN is not set (CTest sets it to the built qnwin)")
    made = []

    def make(*args, **kwargs):
        n = Node(*args, **kwargs)
        made.append(n)
        return n

    b = Bench(make)
    yield b
    b.console.close()
    for n in made:
        n.kill()


def missing(node, patterns, timeout=10.0):
    """The patterns the log does not show within the time."""
    deadline = time.monotonic() + timeout
    left = list(patterns)
    while left and time.monotonic() < deadline:
        text = node.log_text()
        left = [p for p in left if not re.search("(?m)" + p, text)]
        time.sleep(0.1)
    return left


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_no_password_is_recorded(bench, case):
    name, run, logged, watched = CASES[case]
    account = bench.accounts[case]
    extra = run(bench, account) or []
    # The lines that show each password was typed and hidden (which also
    # gives the watch view time to draw the last of them).
    not_logged = missing(bench.node, logged)
    leaked = bench.leaks(account.secrets() + extra)
    assert not leaked, leaked
    assert not not_logged, (not_logged, bench.node.log_text()[-4000:])
    deadline = time.monotonic() + 10
    while not all(line in bench.console.text() for line in watched) and time.monotonic() < deadline:
        time.sleep(0.1)
    shown = bench.console.text()
    assert all(line in shown for line in watched), (watched, bench.console.screen())


def test_no_password_is_in_any_file_once_the_node_has_stopped(bench):
    bench.node.stop()
    secrets = [s for a in bench.accounts for s in a.secrets()]
    leaked = bench.leaks(secrets)
    assert not leaked, leaked
