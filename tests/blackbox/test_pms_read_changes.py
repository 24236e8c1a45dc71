"""A mail that changes while it is read: a message of 8 MB fetched by a
slow reader (a receive buffer of 4 kB, small reads with pauses), by
Python's poplib with RETR and TOP and by a telnet user with the mailbox's
R, while the message is killed (REST DELETE, the sysop's K), its text is
replaced (REST PUT with a shorter and a longer text, the sysop's web form)
or its header is edited with the sysop's EH. Each reader gets the whole
text it began and its end as its protocol marks it: no cut line, no line
of the new text, no missing end; so does a telnet reader inside a line of
100,000 characters when the message is killed or edited, on the host's
TCP stack and on the node's own."""

import base64
import functools
import io
import poplib
import re
import socket
import time
import urllib.parse
import urllib.request

import pytest

from pms_files import message_files
from qnnode import free_port, netns_socket
from telnet_client import TelnetClient
from test_pms_web import rest
from tunnet import TunNet

CALL = "QB7NOD"
# The sysop logs in as a user, then gives the sysop password.
SYSOP, SYSOP_LOGIN, SYSOP_PW = "Q1ABC", "Tp3mLz9q", "Wq4kTz8mRp"
PROMPT = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"
# Far more than the node and the kernel hold for a reader that stopped
# (the connection's hold in the node, the kernel's send buffer): the change
# comes while most of the text is still to be written.
SIZE = 8 << 20
# Read slowly before the change is made.
SLOW = 256 << 10
# More lines than the reader can have been given when the change comes.
LONGER = ["n%05d" % i for i in range(60000)]
SHORTER = ["n00000", "n00001", "n00002"]


@functools.lru_cache(maxsize=1)
def old_lines():
    """Numbered lines of 60 to 220 characters, about SIZE bytes in all."""
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"
    pool = "".join(letters[(i * 7919) % len(letters)] for i in range(8192))
    lines, total = [], 0
    while total < SIZE:
        n = len(lines)
        start = (n * 131) % 4096
        line = ("o%06d %s" % (n, pool[start:start + 60 + (n * 37) % 160])).rstrip()
        lines.append(line)
        total += len(line) + 1
    return lines


def mail_node(make_node, messages=None):
    """The node, its mailbox holding `messages` (file name: text), else the
    big message 1."""
    http, telnet, pop3 = free_port(), free_port(), free_port()
    cfg = ["NODECALL %s-1" % CALL, "NODEALIAS NODEA", "PMSCALL %s" % CALL, "LOCATOR IO91WM",
           "NUMCONSOLES 0", "NODESINTERVAL 0", "HTTPPORT %d" % http,
           "TELNETPORT %d %d" % (free_port(), telnet), "POP3PORT %d %d" % (free_port(), pop3),
           "INTERFACE 1", "\tTYPE LOOPBACK", "\tPROTOCOL KISS", "\tMTU 256", "ENDINTERFACE",
           "PORT 1", "\tID Loopback", "\tINTERFACENUM 1", "ENDPORT"]
    files = {"PASSWORD.SYS": "%s %s\n" % (SYSOP, SYSOP_PW),
             "USERPASS.SYS": "Q1USR secret\n%s %s\n" % (SYSOP, SYSOP_LOGIN),
             "POPUSERS.SYS": "q1usr popsecret\n"}
    files.update(messages or {"PMS/00001": "1 PN Q1DEF 1700000000 Q1USR\nBig one\n"
                                           + "".join(line + "\n" for line in old_lines())})
    node = make_node("\n".join(cfg) + "\n", files=files).start()
    node.http, node.telnet, node.pop3 = http, telnet, pop3
    for port in (http, telnet, pop3):
        node.wait_listening(port)
    return node


# ---- the changes ----

def form_post(node, fields):
    """A POST of the sysop's message page's own form; the status."""
    req = urllib.request.Request("http://127.0.0.1:%d/bbsmsgs" % node.http, method="POST",
                                 data=urllib.parse.urlencode(fields).encode())
    req.add_header("Content-Type", "application/x-www-form-urlencoded")
    token = base64.b64encode(("%s:%s" % (SYSOP, SYSOP_PW)).encode()).decode()
    req.add_header("Authorization", "Basic " + token)
    with urllib.request.urlopen(req, timeout=60) as r:
        r.read()
        return r.status


def sysop_in_mailbox(node, lines):
    """The sysop types the lines in the mailbox and leaves it, which ends
    its activity there."""
    c = TelnetClient(node.telnet).login(SYSOP, SYSOP_LOGIN, until=rb"commands\.?\r\n")
    c.line("@ " + SYSOP_PW)
    c.expect(rb"Ok\r\n", 20)
    c.line("PMS")
    c.expect(PROMPT, 20)
    for line, answer in lines:
        c.line(line)
        c.expect(answer, 20)
    c.line("B")
    c.expect(rb"\r\n", 20)
    c.close()


def text(lines):
    return "".join(line + "\n" for line in lines)


CHANGES = {
    "rest-delete": lambda node: rest(node, "DELETE", "/api/v1/mail/msgs/1")[0],
    "rest-put-shorter": lambda node: rest(node, "PUT", "/api/v1/mail/msgs/1",
                                          {"text": text(SHORTER)})[0],
    "rest-put-longer": lambda node: rest(node, "PUT", "/api/v1/mail/msgs/1",
                                         {"text": text(LONGER)})[0],
    "web-form": lambda node: form_post(node, {"update": "1", "MsgBody": text(LONGER)}),
    "sysop-kill": lambda node: sysop_in_mailbox(node, [("K 1", rb"Msg 1 deleted\r\n")]) or 200,
    "sysop-eh": lambda node: sysop_in_mailbox(node, [
        ("EH 1", rb"<CR> = done\r\n>"), ("U Renamed", rb"<CR> = done\r\n>"),
        ("", rb"Edit done\.\r\n")]) or 200,
}


def changed(node, change):
    """The message as the change left it: gone, or its new subject or text."""
    stored = message_files(node).get(1)
    if change.endswith(("delete", "kill")):
        return stored is None
    if change == "sysop-eh":
        return stored and stored[1] == "Renamed" and stored[2] == text(old_lines())
    want = SHORTER if change.endswith("shorter") else LONGER
    return stored and stored[2] == text(want)


# ---- the readers ----

class SlowRaw(io.RawIOBase):
    """A socket read in pieces of 1 kB with a pause after each until `slow`
    bytes have come (with fast, as it comes); then `meanwhile` runs once and
    the rest is read as it comes."""

    def __init__(self, sock, slow, meanwhile, fast=False):
        self.sock, self.slow, self.meanwhile, self.got = sock, slow, meanwhile, 0
        self.fast = fast
        self.tail = b""  # the last bytes that came

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.meanwhile and self.got >= self.slow:
            self.meanwhile()
            self.meanwhile = None
        if self.meanwhile and not self.fast:
            time.sleep(0.01)
        data = self.sock.recv(min(len(buffer), 1024 if self.meanwhile and not self.fast else 65536))
        buffer[:len(data)] = data
        self.got += len(data)
        self.tail = (self.tail + data)[-120:]
        return len(data)


def slow_socket(port, at=None):
    """A connection with a receive buffer of 4 kB to the node's port, from
    the host, or with at = (namespace, address) from that namespace."""
    s = netns_socket(at[0]) if at else socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(30)
    s.connect((at[1] if at else "127.0.0.1", port))
    return s


class SlowPOP3(poplib.POP3):
    """poplib on a socket with a receive buffer of 4 kB."""

    def _create_socket(self, timeout):
        return slow_socket(self.port)


def pop3_reader(command):
    def read(node, meanwhile):
        p = SlowPOP3("127.0.0.1", node.pop3, timeout=30)
        p.user("Q1USR")
        p.pass_("popsecret")
        raw = SlowRaw(p.sock, SLOW, meanwhile)
        p.file = io.BufferedReader(raw, 1024)
        try:
            if command == "RETR":
                lines = p.retr(1)[1]
            else:
                lines = p.top(1, len(old_lines()) - 7)[1]
        except (socket.timeout, poplib.error_proto) as e:
            return "no end of the mail (%r) after %r" % (e, raw.tail)
        return [line.decode("latin-1") for line in lines[lines.index(b"") + 1:]]
    return read


def telnet_reader(node, meanwhile, slow=SLOW, fast=False, at=None):
    """R 1 by a telnet user with pages off (from the namespace and address
    at, when given), read as SlowRaw reads: the lines between the message's
    header and its end and that end ("[ end of message 1 ]" or "Error!"),
    or what came in their place."""
    c = TelnetClient(node.telnet)
    c.sock.close()
    c.sock = slow_socket(node.telnet, at)
    c.login("Q1USR", "secret", until=rb"commands\.?\r\n")
    c.line("PMS")
    c.expect(PROMPT, 20)
    c.line("NP 0")
    c.expect(PROMPT, 20)
    c.line("R 1")
    c.expect(rb"Subj: Big one\r\n\r\n", 20)
    raw = SlowRaw(c.sock, slow, meanwhile, fast)
    got = bytearray(c.buf)
    chunk = bytearray(65536)
    deadline = time.monotonic() + 120
    while not re.search(PROMPT, got[-200:]):
        assert time.monotonic() < deadline, "no prompt"
        try:
            n = raw.readinto(chunk)
        except socket.timeout:
            return "no prompt after %r" % bytes(got[-200:])
        assert n, "closed after %r" % bytes(got[-200:])
        got += chunk[:n]
    got = got.decode("latin-1")
    for end in ("\r\n\r\n[ end of message 1 ]\r\n", "\r\nError!\r\n"):
        if end in got:
            return got.split(end)[0].split("\r\n"), end.strip()
    return "no end of the message: %r" % got[-300:]


READERS = {"RETR": (pop3_reader("RETR"), lambda: old_lines()),
           "TOP": (pop3_reader("TOP"), lambda: old_lines()[:-7]),
           "R": (telnet_reader, lambda: old_lines())}
KILLS = ("rest-delete", "sysop-kill")


def difference(got, want):
    """Where the lines read part from those wanted, shortly; None if equal."""
    if isinstance(got, str):
        return got
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return "line %d of %d: %r (%d characters), not %r (%d); then %r" % (
                i, len(want), a[:40], len(a), b[:40], len(b), [x[:20] for x in got[i + 1:i + 4]])
    if len(got) != len(want):
        return "%d lines, not %d; the last %r" % (len(got), len(want),
                                                  [x[:40] for x in got[-3:]])
    return None


@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("reader", sorted(READERS))
def test_a_slow_reader_gets_the_text_it_began(make_node, reader, change):
    node = mail_node(make_node)
    done = []

    def meanwhile():
        done.append(CHANGES[change](node))

    read, want = READERS[reader]
    got = read(node, meanwhile)
    assert done == [200], done
    assert changed(node, change), change
    want = want()
    if reader == "R":
        # Killed or edited, the message is read to its end.
        assert not isinstance(got, str), got
        got, end = got
        assert end == "[ end of message 1 ]", end
    wrong = difference(got, want)
    assert wrong is None, wrong


# Lines far longer than a part the node writes at a time (4 kB) and than
# all the reader and the kernels hold: the change comes inside a line.
LONG_LINES = ["%02d%s" % (n, chr(ord("a") + n % 26) * 99_998) for n in range(80)]


@pytest.mark.parametrize("stack,change", [(stack, change) for stack in ("host", "own")
                                          for change in KILLS] + [("host", "rest-put-shorter")])
def test_a_reader_inside_a_long_line_gets_the_text_it_began(make_node, stack, change):
    """80 lines of 100,000 characters read with R from a receive buffer of
    4 kB, changed after 1.5 MB: every line whole and the message's end,
    never a cut line with the error glued to it."""
    message = {"PMS/00001": "1 PN Q1DEF 1700000000 Q1USR\nBig one\n" + text(LONG_LINES)}
    net, at = None, None
    if stack == "own":
        files = {"PASSWORD.SYS": "%s %s\n" % (SYSOP, SYSOP_PW),
                 "USERPASS.SYS": "Q1USR secret\n%s %s\n" % (SYSOP, SYSOP_LOGIN)}
        net = TunNet(make_node, files=dict(files, **message), extra_cfg="PMSCALL %s\n" % CALL)
    done = []
    try:
        if net:
            node, node.http, node.telnet = net.node, net.http, net.telnet
            at = (net.hosts[0].ns, net.hosts[0].node_addr)
            for port in (node.http, node.telnet):
                node.wait_listening(port)
        else:
            node = mail_node(make_node, message)
        got = telnet_reader(node, lambda: done.append(CHANGES[change](node)), 1536 << 10,
                            fast=True, at=at)
    finally:
        if net:
            net.close()
    assert done == [200], done
    assert not isinstance(got, str), got[:40] + "..." + got[-120:]
    got, end = got
    assert end == "[ end of message 1 ]", (end, len(got))
    wrong = difference(got, LONG_LINES)
    assert wrong is None, wrong


def test_a_message_cut_to_its_header_is_read_and_fetched(make_node):
    """A message file with no text lines (an editor can leave one so) is
    fetched as headers only and read to its end, by one reader after
    another, and the readers' next messages come whole."""
    node = mail_node(make_node, {
        "PMS/00001": "1 PN Q1DEF 1700000000 Q1USR\nNothing\n",
        "PMS/00002": "2 PN Q1DEF 1700000000 Q1USR\nSome\nR:231114/2213Z @:QB7NOD\nfirst\nsecond\n"})
    for _ in range(2):
        p = poplib.POP3("127.0.0.1", node.pop3, timeout=30)
        p.user("Q1USR")
        p.pass_("popsecret")
        empty = p.retr(1)[1]
        assert empty[-2:] == [b"Subject: Nothing", b""], empty
        assert p.top(1, 0)[1] == empty
        assert p.retr(2)[1][-2:] == [b"first", b"second"]
        p.quit()
    for _ in range(2):
        c = TelnetClient(node.telnet)
        c.login("Q1USR", "secret", until=rb"commands\.?\r\n")
        c.line("PMS")
        c.expect(PROMPT, 20)
        for number, text_shown in ((1, b"Subj: Nothing\r\n\r\n"),
                                   (2, b"\r\nfirst\r\nsecond\r\n")):
            c.line("R %d" % number)
            got = c.expect(PROMPT, 20)
            assert text_shown + b"\r\n[ end of message %d ]\r\n" % number in got, got
        c.line("B")
        c.close()
