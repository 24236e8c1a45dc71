"""Long replies from the node to the Linux kernel's TCP, through a TUN port
in a network namespace (the node's own stack): a stored message of 70 kB
to 1 MB fetched by poplib and read by a telnet user with R, lines of 2 and
10 MB by R, RETR and TOP on both stacks, a file of a megabyte by HTTP,
with the client's sending side closed right after the request or a second
later, and files and listings of megabytes a sysop shows in the file
shell; the half-close and the file shell on the host's stack as well.
Everything arrives whole and byte for byte."""

import json
import os
import random
import re
import subprocess
import time

import pytest

from qnnode import free_ports
from tunnet import PY, TSHARK, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

HERE = os.path.dirname(os.path.abspath(__file__))
# Passwords that are no shipped examples: logins from beyond loopback are
# refused while an example is in use.
FILES = {"USERPASS.SYS": "Q2USR Zr7kw2pQ\n", "PASSWORD.SYS": "Q8SYS Lm3vX9tQ2w\n",
         "POPUSERS.SYS": "q2usr popsecret\n"}
PROMPT = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"


def body_lines(size, seed):
    """Text lines of about size bytes in all (their LF ends counted), each
    numbered, none beginning with a full stop or longer than a stored line."""
    rnd = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:-"
    lines, total = [], 0
    while total < size:
        line = "%06d %s" % (len(lines) + 1, "".join(rnd.choice(letters) for _ in range(rnd.randint(0, 120))))
        lines.append(line.rstrip())
        total += len(lines[-1]) + 1
    return lines


def message_file(lines):
    """Message 1, personal mail from Q1ABC to Q2USR, with the lines as its text."""
    return "1 PN Q1ABC 1700000000 Q2USR\nLong one\n" + "".join(l + "\n" for l in lines)


def mail_net(make_node, lines):
    pop3 = free_ports(1)[0]
    files = dict(FILES, **{"PMS/00001": message_file(lines)})
    net = TunNet(make_node, mtus=(1500,), files=files,
                 extra_cfg="PMSCALL Q1NOD\nPOP3PORT %d\n" % pop3)
    return net, pop3


def ns_python(host, script, *args, timeout=240):
    """Runs script in the host's namespace with args; its standard output."""
    r = host.run(PY, "-c", script, HERE, *[str(a) for a in args], timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def mail_fetched(make_node, tmp_path, lines, script, service, *args):
    """What the script wrote to the file named last, run in the namespace
    against the node's service ("pop3", "telnet" or "http") with args,
    message 1 of the lines stored."""
    net, pop3 = mail_net(make_node, lines)
    try:
        (a,) = net.hosts
        path = tmp_path / "fetched"
        port = {"pop3": pop3, "telnet": net.telnet, "http": net.http}[service]
        ns_python(a, script, a.node_addr, port, *args, path)
        return path.read_bytes()
    finally:
        net.close()


# Run inside the namespace: poplib fetches message 1 and writes its lines,
# LF-terminated, to the file named.
NS_POP3 = r"""
import poplib, sys
host, port, path = sys.argv[2], int(sys.argv[3]), sys.argv[4]
p = poplib.POP3(host, port, timeout=30)
p.user("Q2USR")
p.pass_("popsecret")
_, lines, octets = p.retr(1)
with open(path, "wb") as f:
    f.write(b"".join(l + b"\n" for l in lines))
p.quit()
print(octets)
"""


@pytest.mark.parametrize("size", [70_000, 1_000_000])
def test_poplib_retrieves_a_long_message_whole(make_node, tmp_path, size):
    lines = body_lines(size, size)
    header, _, text = mail_fetched(make_node, tmp_path, lines, NS_POP3, "pop3").partition(b"\n\n")
    assert b"Subject: Long one" in header, header
    assert text == "".join(l + "\n" for l in lines).encode(), (len(text), size)


# Run inside the namespace (or on the host with the loopback address):
# poplib fetches message 1 with RETR and with TOP of the count given, and
# writes both as JSON lists of lines to the file named.
NS_POP3_RETR_TOP = r"""
import json, poplib, sys
# poplib refuses lines past 2,048 bytes of its own accord; these are longer.
poplib._MAXLINE = 1 << 20
host, port, top, path = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
p = poplib.POP3(host, port, timeout=30)
p.user("Q2USR")
p.pass_("popsecret")
got = {"retr": p.retr(1)[1], "top": p.top(1, top)[1]}
p.quit()
with open(path, "w") as f:
    json.dump({k: [l.decode("latin-1") for l in v] for k, v in got.items()}, f)
"""


@pytest.mark.parametrize("stack", ["own", "host"])
def test_poplib_gets_long_lines_whole_by_retr_and_top(make_node, tmp_path, stack):
    # Lines about the old cut at 1,002 characters and far past it, longer
    # than a piece of the reply (4 kB) too; one begins with a full stop,
    # which the client takes off again.
    rnd = random.Random(72)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:-"
    lines = ["%05d %s" % (n, "".join(rnd.choice(letters) for _ in range(n - 6)))
             for n in (1000, 1001, 1002, 1003, 2000, 5000, 9000)]
    lines.insert(3, "." + lines[5][1:3000])
    lines += ["short", "end"]
    top = len(lines) - 2
    net, pop3 = mail_net(make_node, lines)
    try:
        (a,) = net.hosts
        path = tmp_path / "fetched.json"
        if stack == "own":
            ns_python(a, NS_POP3_RETR_TOP, a.node_addr, pop3, top, path)
        else:
            r = subprocess.run([PY, "-c", NS_POP3_RETR_TOP, HERE, "127.0.0.1", str(pop3), str(top),
                                str(path)], capture_output=True, text=True, timeout=240)
            assert r.returncode == 0, r.stdout + r.stderr
        got = json.loads(path.read_text())
    finally:
        net.close()
    for kind, want in (("retr", lines), ("top", lines[:top])):
        body = got[kind][got[kind].index("") + 1:]
        assert body == want, (kind, [len(line) for line in body])


# Run inside the namespace: Q2USR logs in by telnet, enters the mailbox and
# reads message 1 with R; what came after the command, to the file named.
NS_READ = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qnnode import recv_until
from telnet_client import telnet_login
host, port, path = sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = telnet_login(port, "Q2USR", "Zr7kw2pQ", until=rb"LA for languages\r\n", timeout=20, host=host)
s.sendall(b"PMS\r\n")
recv_until(s, rb"\? >\r\n", 20)
s.sendall(b"NP 0\r\n")
recv_until(s, rb"Pagination is OFF[\s\S]*\? >\r\n", 20)
s.sendall(b"R 1\r\n")
got = recv_until(s, rb"\[ end of message 1 \]\r\n", 60)
with open(path, "wb") as f:
    f.write(got)
s.close()
"""


def test_a_telnet_user_reads_a_long_message_whole(make_node, tmp_path):
    lines = body_lines(82_000, 82)
    got = mail_fetched(make_node, tmp_path, lines, NS_READ, "telnet").decode("latin-1")
    _, _, text = got.partition("Subj: Long one\r\n\r\n")
    text = text.partition("[ end of message 1 ]\r\n")[0].replace("\r\n", "\n")
    assert text == "".join(l + "\n" for l in lines) + "\n", (len(text), got[:300])


# Run inside the namespace (or on the host with the loopback address): an
# HTTP/1.0 GET of the path. With after >= 0 the client closes its sending
# side once that many bytes of the reply have come, as nc -N and many
# scripts do (0: right after the request). Reads to the end and writes the
# whole reply to the file named.
NS_GET = r"""
import socket, sys
host, port, target, after, path = sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6]
s = socket.create_connection((host, port), timeout=60)
s.sendall(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
got = bytearray()
while True:
    if len(got) >= after >= 0:
        s.shutdown(socket.SHUT_WR)
        after = -1
    b = s.recv(65536 if after < 0 else after - len(got))
    if not b:
        break
    got += b
with open(path, "wb") as f:
    f.write(got)
"""


def http_body(path):
    reply = path.read_bytes()
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200") or head.startswith(b"HTTP/1.1 200"), head[:200]
    return body


BLOB = bytes(random.Random(1).getrandbits(8) for _ in range(1 << 20))


# The client's sending side: open to the end, closed right after the
# request, closed with the reply under way (the own stack has at most a
# window of 64 kB out, so most of the megabyte is still to come).
@pytest.mark.parametrize("half_close", [-1, 0, 65536])
def test_a_megabyte_by_http_whatever_the_client_does_with_its_sending_side(make_node, tmp_path,
                                                                           half_close):
    net = TunNet(make_node, mtus=(1500,), files={"HTTP/big.bin": BLOB})
    try:
        (a,) = net.hosts
        path = tmp_path / "reply.bin"
        ns_python(a, NS_GET, a.node_addr, net.http, "/big.bin", half_close, path)
        body = http_body(path)
        assert body == BLOB, len(body)
    finally:
        net.close()


def test_the_host_stack_also_answers_a_client_that_half_closed(make_node, tmp_path):
    """Many clients at once, each closing its sending side after the request,
    all on the host's stack: every reply whole."""
    net = TunNet(make_node, mtus=(1500,), files={"HTTP/big.bin": BLOB})
    try:
        paths = [tmp_path / ("reply%d.bin" % i) for i in range(8)]
        procs = [subprocess.Popen([PY, "-c", NS_GET, HERE, "127.0.0.1", str(net.http), "/big.bin", "0",
                                   str(p)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                 for p in paths]
        try:
            for p in procs:
                out, _ = p.communicate(timeout=240)
                assert p.returncode == 0, out
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait(10)
        for p in paths:
            body = http_body(p)
            assert body == BLOB, (p.name, len(body))
    finally:
        net.close()


SYSOP_FILES = dict(FILES, **{"USERPASS.SYS": "Q8SYS Kq4wz7Rt\n"})


def big_text(size):
    """Text lines of about size bytes, LF-terminated, numbered, none that
    begins with ';' (a line the file shell leaves out)."""
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.:-"
    lines, total, n = [], 0, 0
    while total < size:
        n += 1
        line = "%07d %s\n" % (n, (letters * 3)[n % 67:n % 67 + n % 97])
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


# Run inside a namespace (or on the host with the loopback address): a
# user logs in by telnet with a small receive window and sends the lines of
# the dialogue (a JSON list of lines and the regexes their answers are read
# up to); the last line's answer is left unread for a while (the node
# meanwhile writes what its connection takes), then read up to the regex
# `end` at its end, and goes to the file named.
NS_TELNET = r"""
import json, re, socket, sys, time
sys.path.insert(0, sys.argv[1])
from qnnode import recv_to_end, recv_until
from telnet_client import PASSWORD
host, port, call, password = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
dialogue, end, path = json.loads(sys.argv[6]), re.compile(sys.argv[7].encode() + rb"\Z"), sys.argv[8]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
s.settimeout(60)
s.connect((host, port))
recv_until(s, rb"Callsign: ", 20)
s.sendall(call.encode() + b"\r\n")
recv_until(s, PASSWORD, 20)
s.sendall(password.encode() + b"\r\n")
recv_until(s, rb"LA for languages\r\n", 20)
for line, answer in dialogue:
    s.sendall(line.encode() + b"\r\n")
    if answer:
        recv_until(s, answer.encode(), 60)
time.sleep(2)
with open(path, "wb") as f:
    f.write(recv_to_end(s, lambda got: end.search(got[-300:])))
s.close()
"""


def telnet_answer(net, tmp_path, stack, call, password, dialogue, end):
    """The answer to the dialogue's last line up to `end`, through the
    node's own stack (from the namespace) or the host's."""
    (a,) = net.hosts
    path = tmp_path / "answer.txt"
    args = [call, password, json.dumps(dialogue), end, path]
    if stack == "own":
        ns_python(a, NS_TELNET, a.node_addr, net.telnet, *args)
    else:
        r = subprocess.run([PY, "-c", NS_TELNET, HERE, "127.0.0.1", str(net.telnet)] + [str(x) for x in args],
                           capture_output=True, text=True, timeout=240)
        assert r.returncode == 0, r.stdout + r.stderr
    return path.read_bytes()


SHELL_PROMPT = r"\r\n/[^\r\n]*> "


def shell_answer(net, tmp_path, stack, line):
    """The file shell's answer to a line of the sysop Q8SYS, line ends as
    LF, up to its next prompt."""
    got = telnet_answer(net, tmp_path, stack, "Q8SYS", "Kq4wz7Rt",
                        [["@ Lm3vX9tQ2w", r"Ok\r\n"], ["DOS", SHELL_PROMPT + "$"], [line, ""]], SHELL_PROMPT)
    return re.sub(rb"/[^\r\n]*> \Z", b"", got).replace(b"\r\n", b"\n")


# Far more than a connection and what the node keeps for it take while
# the client reads nothing: the node's own stack queues about 64 kB, the
# host's socket grows to take some 4 MB.
@pytest.mark.parametrize("stack,size", [("own", 3_000_000), ("host", 8_000_000)])
def test_a_sysop_types_a_file_of_megabytes_whole(make_node, tmp_path, stack, size):
    text = big_text(size)
    net = TunNet(make_node, mtus=(1500,), files=dict(SYSOP_FILES, **{"BIG.TXT": text}))
    try:
        got = shell_answer(net, tmp_path, stack, "TYPE BIG.TXT")
        assert got == text + b"\n", (len(got), len(text), got[-200:])
    finally:
        net.close()


# About two megabytes of listing: a directory of 19,000 files with long
# names (the mailbox's message files can be as many).
def test_a_sysop_lists_a_directory_of_megabytes_whole(make_node, tmp_path):
    net = TunNet(make_node, mtus=(1500,), files=SYSOP_FILES)
    try:
        folder = net.node.path("MANY")
        os.makedirs(folder)
        names = ["%05d_%s.TXT" % (i, "long-name-of-a-file-" * 3) for i in range(19_000)]
        for i, name in enumerate(names):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"x" * (i % 50))
        got = shell_answer(net, tmp_path, "own", "DIR MANY").decode("latin-1").split("\n")
        # "dd/mm/yy hh:mm " and then the size and the name.
        rows = [l[15:] for l in got if re.match(r"\d\d/\d\d/\d\d \d\d:\d\d ", l)]
        assert rows == ["      %8d  %s" % (i % 50, n) for i, n in enumerate(names)], (len(rows), got[-5:])
        assert any(l.startswith("19000 file(s)") for l in got[-6:]), got[-6:]
    finally:
        net.close()


# Run inside the namespace: ftplib logs in as the sysop Q8SYS (who sees the
# node's directory) and RETRs the file named through a passive data
# connection whose sending side it closes at once; the file goes to the
# path given, the final reply to standard output.
NS_FTP_HALF_CLOSED = r"""
import ftplib, socket, sys
sys.path.insert(0, sys.argv[1])
from qnnode import recv_to_end
host, port, name, path = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
f = ftplib.FTP()
f.connect(host, port, timeout=60)
f.login("Q8SYS", "Lm3vX9tQ2w")
f.voidcmd("TYPE I")
conn = f.transfercmd("RETR " + name)
conn.shutdown(socket.SHUT_WR)
with open(path, "wb") as out:
    out.write(recv_to_end(conn))
conn.close()
print(f.voidresp())
f.quit()
"""


def test_an_ftp_client_that_closes_its_side_of_the_data_connection_gets_the_whole_file(
        make_node, tmp_path):
    ftp = free_ports(1)[0]
    data = BLOB * 3
    net = TunNet(make_node, mtus=(1500,), extra_cfg="FTPPORT %d\n" % ftp,
                 files=dict(SYSOP_FILES, **{"big.bin": data}))
    try:
        (a,) = net.hosts
        path = tmp_path / "retr.bin"
        final = ns_python(a, NS_FTP_HALF_CLOSED, a.node_addr, ftp, "big.bin", path)
        assert final.startswith("226"), final
        got = path.read_bytes()
        assert len(got) == len(data) and got == data
    finally:
        net.close()


# Run inside the namespace: a GET with the sysop's credentials (and, when
# not empty, the page of this node it comes from as its Referer) by a
# client with a small receive window, read after a pause up to the text
# `last` (empty: to the end); the reply to the file named.
NS_SYSOP_GET = r"""
import base64, socket, sys, time
sys.path.insert(0, sys.argv[1])
from qnnode import recv_to_end
host, port, target, referer = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
last, path = sys.argv[6].encode(), sys.argv[7]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
s.settimeout(60)
s.connect((host, port))
head = b"GET " + target.encode() + b" HTTP/1.0\r\nAuthorization: Basic " + base64.b64encode(b"Q8SYS:Lm3vX9tQ2w")
if referer:
    head += b"\r\nReferer: http://" + host.encode() + referer.encode()
s.sendall(head + b"\r\n\r\n")
time.sleep(2)
with open(path, "wb") as f:
    f.write(recv_to_end(s, (lambda got: last in got[-4096:]) if last else None))
"""


def test_the_mailbox_log_view_sends_a_long_days_log_whole(make_node, tmp_path):
    # A day of mailbox lines: megabytes of events for the view, which the
    # sysop's browser asks for from the /bbslog page.
    day = time.localtime()
    lines = ["%02d%02d%02d 2  PMS: forwarded message %06d to Q2USR %s" % (i // 3600 % 24, i // 60 % 60,
                                                                         i % 60, i, "x" * (i % 40 + 1))
             for i in range(36_000)]
    name = "LOG/%02d%02d%02d.log" % (day.tm_year % 100, day.tm_mon, day.tm_mday)
    net = TunNet(make_node, mtus=(1500,), files=dict(SYSOP_FILES, **{name: "\n".join(lines) + "\n"}))
    try:
        (a,) = net.hosts
        path = tmp_path / "events.txt"
        want = ["data: %s:%s:%s%s" % (l[0:2], l[2:4], l[4:6], l[6:]) for l in lines]
        ns_python(a, NS_SYSOP_GET, a.node_addr, net.http, "/log-stream", "/bbslog", want[-1] + "\n\n", path)
        head, _, events = path.read_bytes().decode("latin-1").partition("\r\n\r\n")
        assert head.startswith("HTTP/1.0 200"), head
        got = [e for e in events.split("\n\n") if e.startswith("data: ")]
        assert got[:len(want)] == want, (len(got), got[-3:])
    finally:
        net.close()


def test_a_mailbox_listing_of_megabytes_arrives_whole(make_node, tmp_path):
    # Twenty thousand bulletins listed at once, pages off: some 1.5 MB.
    count = 20_000
    pop3 = free_ports(1)[0]
    files = dict(FILES, **{"PMS/%05d" % n: "%d BN Q1ABC 1700000000 ALL\nBulletin %d\ntext\n" % (n, n)
                           for n in range(1, count + 1)})
    net = TunNet(make_node, mtus=(1500,), files=files, extra_cfg="PMSCALL Q1NOD\nPOP3PORT %d\n" % pop3)
    try:
        got = telnet_answer(net, tmp_path, "own", "Q2USR", "Zr7kw2pQ",
                            [["PMS", r"\? >\r\n"], ["NP 0", r"Pagination is OFF[\s\S]*\? >\r\n"], ["L", ""]],
                            r"\? >\r\n")
        listed = re.findall(rb"^ *(\d+) BN .* Bulletin (\d+)\r$", got, re.M)
        assert [int(n) for n, _ in listed] == list(range(1, count + 1)), len(listed)
        assert all(n == s for n, s in listed)
    finally:
        net.close()


def test_a_long_mail_by_rest_arrives_whole(make_node, tmp_path):
    lines = body_lines(2_000_000, 2)
    reply = mail_fetched(make_node, tmp_path, lines, NS_SYSOP_GET, "http", "/api/v1/mail/msgs/1", "", "")
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200"), head[:200]
    text = json.loads(body)["text"]
    assert text == "".join(l + "\n" for l in lines), len(text)


# Run inside the namespace (or on the host with the loopback address): the
# readings of message 1 that a line of megabytes goes through, each to a
# file of its own (the path given with ".retr", ".top" or ".r" added):
# poplib's RETR and TOP 1 0 (the lines, LF-terminated), and then (as it
# marks the message read, which takes it out of the POP3 list) a telnet
# user's R with pages off (what came after the command). Each reader has a
# small receive window and reads nothing for two seconds after it asked,
# so that the node meets a full connection at once. A reading that fails
# writes "ERROR " and what went wrong instead, and the next goes on.
NS_READ_LONG_LINES = r"""
import poplib, socket, sys, time, traceback
sys.path.insert(0, sys.argv[1])
from qnnode import recv_to_end, tcp_connect
from telnet_client import telnet_login
host, telnet, pop3, path = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
poplib._MAXLINE = 1 << 26
def slow_socket(port, timeout):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.settimeout(timeout)
    s.connect((host, port))
    return s
class SlowPOP3(poplib.POP3):
    def _create_socket(self, timeout):
        return slow_socket(self.port, timeout)
def save(kind, reading):
    try:
        data = reading()
    except Exception:
        data = b"ERROR " + traceback.format_exc().encode()
    with open(path + "." + kind, "wb") as f:
        f.write(data)
def read_pop3(command):
    p = SlowPOP3(host, pop3, timeout=120)
    p.user("Q2USR")
    p.pass_("popsecret")
    p._putcmd(command)
    time.sleep(2)
    lines = p._getlongresp()[1]
    p.quit()
    return b"".join(l + b"\n" for l in lines)
def read_r():
    s = slow_socket(telnet, 30)
    recv_to_end(s, lambda got: b"Callsign: " in got)
    s.sendall(b"Q2USR\r\n")
    recv_to_end(s, lambda got: b"assword" in got)
    s.sendall(b"Zr7kw2pQ\r\n")
    for line, answer in ((None, b"LA for languages\r\n"), (b"PMS", b"? >\r\n"), (b"NP 0", b"? >\r\n"),
                         (b"R 1", b"[ end of message 1 ]\r\n")):
        if line:
            s.sendall(line + b"\r\n")
        if line == b"R 1":
            s.settimeout(120)
            time.sleep(2)
        got = recv_to_end(s, lambda got: answer in got[-400:])
    s.close()
    return got
save("retr", lambda: read_pop3("RETR 1"))
save("top", lambda: read_pop3("TOP 1 0"))
save("r", read_r)
"""


def lengths(lines):
    """What a reading looked like, for a failure: its first lines' lengths."""
    return [len(l) for l in lines][:20]


@pytest.mark.parametrize("stack", ["own", "host"])
@pytest.mark.parametrize("size", [2_000_000, 10_000_000])
def test_a_line_of_megabytes_goes_whole_by_r_retr_and_top(make_node, tmp_path, stack, size):
    # A header line and a body line far longer than all the node keeps for
    # a connection (its own stack queues about 64 kB, a stream keeps 1 MB
    # more): each must go out in parts as the reader takes them, whole, with
    # the next line on a line of its own and the mail's final dot on its own.
    rnd = random.Random(size)
    block = "".join(rnd.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:-")
                    for _ in range(997))
    long_text = (block * (size // len(block) + 1))[:size]
    header = "X-Long: " + long_text[8:]
    body = [long_text, "after the long line", "end"]
    lines = [header, ""] + body
    net, pop3 = mail_net(make_node, lines)
    try:
        (a,) = net.hosts
        path = str(tmp_path / "read")
        args = [HERE, a.node_addr if stack == "own" else "127.0.0.1", str(net.telnet), str(pop3), path]
        cmd = [PY, "-c", NS_READ_LONG_LINES] + args
        r = (a.run(*cmd, timeout=900) if stack == "own"
             else subprocess.run(cmd, capture_output=True, text=True, timeout=900))
        assert r.returncode == 0, r.stdout + r.stderr
        got = {kind: open(path + "." + kind, "rb").read().decode("latin-1") for kind in ("retr", "top", "r")}
    finally:
        net.close()
    wrong = [(kind, text[:1500]) for kind, text in got.items() if text.startswith("ERROR ")]
    # POP3: the message's header line first, the lines the node adds after
    # it, then the text; TOP 1 0 the same header and no text.
    if "retr" not in dict(wrong):
        retr = got["retr"].split("\n")[:-1]
        head = retr[:retr.index("")] if "" in retr else retr
        if not (head[0] == header and all(re.match(r"[A-Z][a-z]+: \S", l) for l in head[1:])
                and retr[len(head) + 1:] == body):
            wrong.append(("retr", lengths(retr)))
        if "top" not in dict(wrong) and got["top"].split("\n")[:-1] != head + [""]:
            wrong.append(("top", lengths(got["top"].split("\n")), lengths(head)))
    # R shows every line of the text, and an empty line before its end.
    if "r" not in dict(wrong):
        shown = got["r"].partition("Subj: Long one\r\n\r\n")[2].partition("[ end of message 1 ]\r\n")[0]
        if shown.split("\r\n") != lines + ["", ""]:
            wrong.append(("r", lengths(shown.split("\r\n"))))
    assert not wrong, wrong
