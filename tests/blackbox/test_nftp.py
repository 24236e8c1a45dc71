"""NFTP: the server a caller starts with "nftp <this node>", spoken to over
telnet by a scripted client (public area before login, own area after,
counted transfers whose bytes pass telnet untouched, restarts, refusals),
and the node's own client between two nodes joined by AXUDP: a get, a put,
an abort that leaves the session usable, and getfile."""

import ftplib
import io
import os
import re
import signal
import socket

import pytest

from netrom_nodes import axudp_link, learn, start
from qnnode import example_config, free_ports
from telnet_client import TelnetClient

FILES = {
    "USERPASS.SYS": "Q8ABC userpass\nQ1OPR userpass\n",
    "PASSWORD.SYS": "Q1OPR sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
# Every byte telnet would change: CR, LF, NUL and IAC alone and in pairs.
AWKWARD = b"\xff\r\n\x00\xff\xff\r\x00\n\r" + bytes(range(256))


class NftpCaller:
    """A telnet user who has started the node's NFTP server."""

    def __init__(self, port, call="Q8ABC", password="userpass"):
        self.port = port
        self.t = TelnetClient(port).login(call, password)
        self.t.line("nftp Q7QRN")
        self.t.expect(rb"Trying server\.\.\.\r\n220 Q7QRN NFTP ready - Restrictions apply\r\n")

    def cmd(self, line):
        """The reply to a line, continuation lines included."""
        self.t.line(line)
        return self.t.expect(rb"(?m)^\d\d\d [^\r]*\r\n").decode("latin-1")

    def take(self, n):
        self.t.wait(rb"(?s)^.{%d}" % n)
        data, self.t.buf = self.t.buf[:n], self.t.buf[n:]
        return data

    def retr(self, name):
        reply = self.cmd("RETR " + name)
        m = re.match(r"150 OK (\d+)\r\n$", reply)
        assert m, reply
        data = self.take(int(m.group(1)))
        assert self.t.expect(rb"^226 File sent ok\r\n")
        return data

    def stor(self, name, data):
        reply = self.cmd("STOR %d %s" % (len(data), name))
        if not reply.startswith("150 "):
            return reply
        assert reply == "150 OK %d\r\n" % len(data), reply
        self.t.send(data)
        return self.t.expect(rb"^\d\d\d [^\r]*\r\n").decode("latin-1")


@pytest.fixture
def node(make_node):
    telnet, http = free_ports(2)
    n = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0), files=FILES)
    n.write("FTP/public/five.txt", b"12345")
    n.write("FTP/public/awkward.dat", AWKWARD)
    n.write("FTP/Q8XYZ/secret.txt", b"not yours")
    n.start()
    n.wait_listening(telnet)
    n.telnet_port = telnet
    return n


def test_the_server_before_and_after_login(node):
    c = NftpCaller(node.telnet_port)
    assert c.retr("five.txt") == b"12345"
    # The bytes pass telnet unchanged both ways.
    assert c.retr("awkward.dat") == AWKWARD
    assert c.stor("up.dat", AWKWARD) == "226 File rcvd ok\r\n"
    assert open(node.path("FTP/public/up.dat"), "rb").read() == AWKWARD
    assert c.cmd("REST 2") == "350 Restarting at 2\r\n"
    assert c.retr("five.txt") == b"345"
    assert c.retr("five.txt") == b"12345"  # the restart was for one download
    assert c.stor("zero.dat", b"") == "501 STOR: bad argument\r\n"
    assert c.stor("five.txt", b"xx") == ("530-Unlogged users can't modify existing files\r\n"
                                          "530 Please log in with USER and PASS\r\n")
    # No way out of the public area.
    assert c.cmd("CWD /..") == '250 OK. Current directory is "/"\r\n'
    assert c.cmd("CWD /Q8XYZ") == '553 Directory "/Q8XYZ" not found\r\n'
    assert c.cmd("RETR ../Q8XYZ/secret.txt") == "501 RETR: bad argument\r\n"
    assert c.cmd("RETR /../Q8XYZ/secret.txt") == "501 RETR: bad argument\r\n"
    assert c.cmd("DELE five.txt") == "530 Please log in with USER and PASS\r\n"
    # Logged in: an area of one's own, and the public one under /public.
    assert c.cmd("USER Q8ABC").endswith("331 Awaiting PASS\r\n")
    assert c.cmd("PASS userpass") == '230 Logged in as "Q8ABC"\r\n'
    assert c.stor("mine.dat", b"mine") == "226 File rcvd ok\r\n"
    assert open(node.path("FTP/Q8ABC/mine.dat"), "rb").read() == b"mine"
    assert c.cmd("CWD /public") == '250 OK. Current directory is "/public"\r\n'
    assert c.cmd("DELE five.txt") == "550 /public/five.txt: access denied\r\n"
    assert c.cmd("CWD /Q8XYZ") == '553 Directory "/Q8XYZ" not found\r\n'
    assert c.cmd("EXIT") == "221 Goodbye\r\n"
    c.t.expect(rb"Welcome back\r\n")


def test_links_in_an_area_do_not_lead_out_of_it(node, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_bytes(b"the host's own\n")
    os.makedirs(node.path("FTP/Q8ABC"), exist_ok=True)
    os.symlink(str(outside), node.path("FTP/Q8ABC/outlink"))
    os.symlink(str(outside), node.path("FTP/public/publink"))
    c = NftpCaller(node.telnet_port)
    assert c.cmd("RETR publink/secret.txt") == "550 /publink/secret.txt: access denied\r\n"
    assert c.cmd("USER Q8ABC").endswith("331 Awaiting PASS\r\n")
    assert c.cmd("PASS userpass") == '230 Logged in as "Q8ABC"\r\n'
    for line in ("RETR outlink/secret.txt", "MKD outlink/x", "CWD outlink",
                 "DELE outlink/secret.txt", "RETR /public/publink/secret.txt"):
        path = "/" + line.split()[1].lstrip("/")
        assert c.cmd(line) == "550 %s: access denied\r\n" % path, line
    assert c.stor("outlink/y.txt", b"y") == "550 /outlink/y.txt: access denied\r\n"
    assert sorted(os.listdir(outside)) == ["secret.txt"]


def test_ftp_and_nftp_share_one_area_per_user(make_node):
    ftp, telnet, http = free_ports(3)
    files = dict(FILES, **{"USERPASS.SYS": "Q8ABC userpass\nQ8NEW userpass\n"})
    n = make_node(example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0),
                  files=files)
    # A folder an older node made for FTP, in lower case, keeps its files.
    n.write("FTP/q8abc/old.txt", b"kept")
    n.start()
    n.wait_listening(telnet)
    n.wait_listening(ftp)
    for user in ("Q8ABC", "Q8NEW"):
        f = ftplib.FTP()
        f.connect("127.0.0.1", ftp, timeout=10)
        f.login(user, "userpass")
        assert f.storbinary("STOR by_ftp.txt", io.BytesIO(b"via ftp " + user.encode())).startswith("226")
        f.quit()
        c = NftpCaller(telnet)
        c.cmd("USER " + user)
        assert c.cmd("PASS userpass") == '230 Logged in as "%s"\r\n' % user
        assert c.retr("by_ftp.txt") == b"via ftp " + user.encode()
        assert c.stor("by_nftp.txt", b"via nftp") == "226 File rcvd ok\r\n"
        c.t.close()
    assert sorted(os.listdir(n.path("FTP"))) == ["Q8NEW", "public", "q8abc"]
    assert sorted(os.listdir(n.path("FTP/q8abc"))) == ["by_ftp.txt", "by_nftp.txt", "old.txt"]
    assert sorted(os.listdir(n.path("FTP/Q8NEW"))) == ["by_ftp.txt", "by_nftp.txt"]


def logged_in_with_quota(make_node, quota_kb):
    """A node whose users may store quota_kb KB, and Q8ABC logged in to it."""
    telnet, http = free_ports(2)
    n = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0,
                                 FTPQUOTA=quota_kb), files=FILES)
    n.start()
    n.wait_listening(telnet)
    c = NftpCaller(telnet)
    assert c.cmd("USER Q8ABC").endswith("331 Awaiting PASS\r\n")
    assert c.cmd("PASS userpass") == '230 Logged in as "Q8ABC"\r\n'
    return n, c


def test_a_users_own_area_keeps_to_the_quota(make_node):
    n, c = logged_in_with_quota(make_node, 1)
    assert c.stor("a.dat", b"x" * 600) == "226 File rcvd ok\r\n"
    assert c.stor("b.dat", b"y" * 600) == "552 Exceeded storage allocation\r\n"
    # A file replaced counts only once.
    assert c.stor("a.dat", b"z" * 1000) == "226 File rcvd ok\r\n"
    assert sorted(os.listdir(n.path("FTP/Q8ABC"))) == ["a.dat"]


def test_files_put_in_the_area_by_another_path_count_at_the_next_upload(make_node):
    n, c = logged_in_with_quota(make_node, 2)
    assert c.stor("a.dat", b"x" * 600) == "226 File rcvd ok\r\n"
    assert c.stor("b.dat", b"y" * 300) == "226 File rcvd ok\r\n"
    # Another program adds a file deep in the area, then one already there
    # grows in place: each counts at once.
    n.write("FTP/Q8ABC/sub/deeper/other.dat", b"o" * 1000)
    assert c.stor("c.dat", b"z" * 300) == "552 Exceeded storage allocation\r\n"
    os.remove(n.path("FTP/Q8ABC/sub/deeper/other.dat"))
    assert c.stor("c.dat", b"z" * 300) == "226 File rcvd ok\r\n"
    with open(n.path("FTP/Q8ABC/a.dat"), "ab") as f:
        f.write(b"x" * 800)
    assert c.stor("d.dat", b"w" * 100) == "552 Exceeded storage allocation\r\n"
    assert sorted(os.listdir(n.path("FTP/Q8ABC"))) == ["a.dat", "b.dat", "c.dat", "sub"]


def test_uploads_of_one_user_in_two_sessions_count_together(make_node):
    """Both announced while the area was empty: the one whose bytes come
    second no longer fits beside the first."""
    n, first = logged_in_with_quota(make_node, 1)
    second = NftpCaller(first.port)
    second.cmd("USER Q8ABC")
    assert second.cmd("PASS userpass") == '230 Logged in as "Q8ABC"\r\n'
    assert first.cmd("STOR 600 a.dat") == "150 OK 600\r\n"
    assert second.cmd("STOR 600 b.dat") == "150 OK 600\r\n"
    first.t.send(b"a" * 600)
    assert first.t.expect(rb"^\d\d\d [^\r]*\r\n") == b"226 File rcvd ok\r\n"
    second.t.send(b"b" * 600)
    assert second.t.expect(rb"^\d\d\d [^\r]*\r\n") == b"552 Exceeded storage allocation\r\n"
    assert sorted(os.listdir(n.path("FTP/Q8ABC"))) == ["a.dat"]
    assert second.stor("b.dat", b"b" * 400) == "226 File rcvd ok\r\n"


def test_links_in_the_area_count_only_what_lies_inside(make_node, tmp_path):
    """Links the host's administrator put in a user's area count nothing:
    one to the root of the file system, one to a large file elsewhere and
    one to a file of the area itself; what the area really holds counts."""
    outside = tmp_path / "big.dat"
    outside.write_bytes(b"b" * 4096)
    n, c = logged_in_with_quota(make_node, 2)
    area = n.path("FTP/Q8ABC")
    assert c.stor("a.dat", b"x" * 600) == "226 File rcvd ok\r\n"
    os.symlink("/", os.path.join(area, "root"))
    os.symlink(str(outside), os.path.join(area, "big"))
    os.symlink("a.dat", os.path.join(area, "again"))
    assert c.stor("b.dat", b"y" * 600) == "226 File rcvd ok\r\n"
    assert c.stor("c.dat", b"z" * 900) == "552 Exceeded storage allocation\r\n"
    assert c.stor("c.dat", b"z" * 800) == "226 File rcvd ok\r\n"


def test_three_wrong_passwords_end_the_session(node):
    c = NftpCaller(node.telnet_port)
    for _ in range(3):
        c.cmd("USER Q8ABC")
        assert c.cmd("PASS wrong") == "530 Login failed\r\n"
    c.t.sock.settimeout(5)
    assert c.t.sock.recv(100) == b""
    node.wait_log(r"used an invalid password for NFTP login as 'Q8ABC'")


@pytest.fixture
def two(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], files=FILES)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], files=FILES)
    learn(a, b, r"BBB:Q1BBB ")
    a.write("SPOOL/up.dat", AWKWARD * 4)
    b.write("FTP/public/pub.dat", AWKWARD * 8)
    b.write("FTP/public/big.dat", bytes(range(256)) * 400)
    b.write("FTP/public/g.txt", b"fetched by getfile\n")
    return a, b


PROMPT = rb"NFTP> "


def test_the_client_between_two_nodes(two):
    a, b = two
    t = a.sysop.t
    t.line("nftp BBB")
    got = t.expect(PROMPT, 60)
    assert b"220 Q1BBB NFTP ready - Restrictions apply\r\n" in got, got
    t.line("get pub.dat")
    got = t.expect(PROMPT, 60)
    assert b"Transfer successful" in got, got
    assert open(a.path("SPOOL/pub.dat"), "rb").read() == AWKWARD * 8
    t.line("put up.dat")
    got = t.expect(PROMPT, 60)
    assert b"Transfer successful" in got, got
    assert open(b.path("FTP/public/up.dat"), "rb").read() == AWKWARD * 4
    # An abort drops the rest of the file but keeps the stream in step.
    t.line("get big.dat")
    t.expect(rb"Receiving to file [^\r]*\r\n", 60)
    t.line("abort")
    t.expect(rb"Aborting transfer\r\n", 60)
    t.expect(rb"226 Aborted\r\n", 60)
    t.expect(PROMPT, 60)
    t.line("pwd")
    assert b'257 "/" is current directory' in t.expect(PROMPT, 60)
    t.line("bye")
    t.expect(rb"Welcome back\r\n", 30)
    # getfile: one download, and back at the node.
    t.line("getfile BBB g.txt")
    got = t.expect(rb"Welcome back\r\n", 60)
    assert b"Transfer successful" in got, got
    assert open(a.path("SPOOL/g.txt"), "rb").read() == b"fetched by getfile\n"


def test_the_client_is_for_sysops_and_known_nodes(two):
    a, b = two
    user = TelnetClient(a.telnet).login("Q8ABC", "userpass")
    user.line("nftp BBB")
    user.expect(rb"Permission denied\r\n")
    t = a.sysop.t
    t.line("nftp NOWHERE")
    t.expect(rb'Host "NOWHERE" unknown\r\n')


def test_the_client_gives_up_when_the_sender_vanishes(make_node):
    """The server's node stops dead in the middle of a download: the client,
    with nothing of its own outstanding, ends the transfer once nothing has
    come for as long as the circuit waits on an unanswered frame (15 s
    here; the circuit's own keep-alive would take 840 s more), says
    "Connection failure" and gives the prompt back."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    limits = "L4TIMEOUT 5\nL4RETRIES 2\n"
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], extra=limits, files=FILES)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], files=FILES)
    learn(a, b, r"BBB:Q1BBB ")
    b.write("FTP/public/huge.dat", bytes(range(256)) * 16000)
    t = a.sysop.t
    t.line("nftp BBB")
    t.expect(PROMPT, 60)
    t.line("get huge.dat")
    t.expect(rb"Receiving to file [^\r]*\r\n", 60)
    t.expect(rb"#", 60)
    b.proc.send_signal(signal.SIGSTOP)
    try:
        got = t.expect(rb"Connection failure\r\n", 120)
        assert b"Transfer successful" not in got
        t.expect(PROMPT, 10)
    finally:
        b.proc.send_signal(signal.SIGCONT)
