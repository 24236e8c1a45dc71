"""The node's FTP server on a host port, driven by independent clients (curl,
lftp, Python's ftplib) in passive and active mode: listings, a 100 KB
download compared byte for byte, an upload over an existing file that
leaves no temporary file, ASCII sizes of CR LF and LF files, restarts,
modification times in UTC whatever the node's time zone; and the refusals
that keep a user in their own area and the data connections with the
client alone."""

import calendar
import ftplib
import io
import os
import re
import socket
import subprocess
import sys

import pytest

from qnnode import NodeNet, example_config, free_ports, recv_to_end, recv_until, tcp_connect

FILES = {
    "USERPASS.SYS": "Q8ABC userpass\nQ8ABCD otherpass\n",
    "PASSWORD.SYS": "Q8SYS sysoppass\n",
}
OLD = calendar.timegm((2020, 1, 2, 3, 4, 5, 0, 0, 0))
BIN = bytes((i * 7 + i // 256) & 0xFF for i in range(100 * 1024))
CRLF_TEXT = b"one\r\ntwo\r\nthree\r\n"
LF_TEXT = b"one\ntwo\nthree\n"


@pytest.fixture
def node(make_node):
    ftp, telnet, http = free_ports(3)
    cfg = example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0)
    # The node runs in a zone with summer time: FTP times must still be UTC.
    n = make_node(cfg, files=FILES, env={"TZ": "Europe/Amsterdam"})
    area = os.path.join(n.dir, "FTP", "q8abc")
    for sub in ("pub", "up"):
        os.makedirs(os.path.join(area, sub))
    n.write("FTP/q8abc/pub/bin.dat", BIN)
    n.write("FTP/q8abc/pub/crlf.txt", CRLF_TEXT)
    n.write("FTP/q8abc/pub/lf.txt", LF_TEXT)
    n.write("FTP/q8abc/pub/old.txt", b"old\n")
    os.utime(n.path("FTP/q8abc/pub/old.txt"), (OLD, OLD))
    n.write("FTP/q8abcd/secret.txt", b"not yours\n")
    n.start()
    n.wait_listening(ftp)
    n.ftp_port = ftp
    n.area = area
    return n


def temp_files(node):
    """Upload temporaries left anywhere in the user's area."""
    return [f for _, _, names in os.walk(node.area) for f in names if ".qntmp" in f]


def ftplib_session(node, passive, user="Q8ABC", password="userpass", source=None):
    f = ftplib.FTP()
    f.connect("127.0.0.1", node.ftp_port, timeout=10, source_address=source)
    f.login(user, password)
    f.set_pasv(passive)
    return f


@pytest.mark.parametrize("passive", [True, False], ids=["pasv", "port"])
def test_ftplib(node, tmp_path, passive):
    f = ftplib_session(node, passive)
    assert f.pwd() == "/q8abc"
    lines = []
    f.retrlines("LIST pub", lines.append)
    assert any(line.endswith(" bin.dat") and "102400" in line for line in lines), lines
    got = bytearray()
    f.retrbinary("RETR pub/bin.dat", got.extend)
    assert bytes(got) == BIN
    # A restart sends the rest of the file, and only this once.
    got = bytearray()
    f.retrbinary("RETR pub/bin.dat", got.extend, rest=40000)
    assert bytes(got) == BIN[40000:]
    got = bytearray()
    f.retrbinary("RETR pub/bin.dat", got.extend)
    assert len(got) == len(BIN)
    # An upload over an existing file replaces it whole and leaves nothing behind.
    node.write("FTP/q8abc/up/f.dat", b"x" * 5000)
    src = tmp_path / "f"
    src.write_bytes(b"new contents")
    with open(src, "rb") as fh:
        assert f.storbinary("STOR up/f.dat", fh).startswith("226")
    assert open(os.path.join(node.area, "up", "f.dat"), "rb").read() == b"new contents"
    assert temp_files(node) == []
    # Sizes in ASCII type count CR LF line ends, whatever the file holds.
    f.sendcmd("TYPE A")
    assert f.sendcmd("SIZE pub/crlf.txt") == "213 %d" % len(CRLF_TEXT)
    assert f.sendcmd("SIZE pub/lf.txt") == "213 %d" % len(CRLF_TEXT)
    lines = []
    f.retrlines("RETR pub/lf.txt", lines.append)
    assert lines == ["one", "two", "three"]
    f.sendcmd("TYPE I")
    assert f.sendcmd("SIZE pub/lf.txt") == "213 %d" % len(LF_TEXT)
    assert f.sendcmd("MDTM pub/old.txt") == "213 20200102030405"
    f.quit()


def test_ascii_downloads_send_cr_lf_line_ends_from_a_restart_too(node):
    f = ftplib_session(node, True)
    f.voidcmd("TYPE A")
    for name, rest, want in (("lf.txt", None, CRLF_TEXT), ("crlf.txt", None, CRLF_TEXT),
                             ("lf.txt", 5, CRLF_TEXT[5:]), ("crlf.txt", 7, CRLF_TEXT[7:])):
        conn = f.transfercmd("RETR pub/" + name, rest)
        got = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            got += chunk
        conn.close()
        assert f.voidresp().startswith("226")
        assert got == want, (name, rest, got)
    f.quit()


def test_a_download_larger_than_the_sockets_hold_arrives_whole(node):
    # More than the loopback's socket buffers take at once: the file goes
    # out in many pieces, each when the socket has room again.
    big = bytes(range(256)) * (24 * 4096) + b"tail"
    node.write("FTP/q8abc/pub/big.dat", big)
    for passive, rest in ((True, 0), (False, 5 * 1024 * 1024 + 3)):
        f = ftplib_session(node, passive)
        got = bytearray()
        assert f.retrbinary("RETR pub/big.dat", got.extend, rest=rest or None).startswith("226")
        assert len(got) == len(big) - rest and bytes(got) == big[rest:]
        f.quit()


def half_closed_download(f, name, rest=None):
    """RETR through a data connection whose sending side the client closes
    as soon as it has it (what a client that only reads may do): all that
    comes until the server closes, and the server's final reply."""
    conn = f.transfercmd("RETR " + name, rest)
    conn.shutdown(socket.SHUT_WR)
    got = recv_to_end(conn)
    conn.close()
    return got, f.voidresp()


# Binary downloads go from the file to the socket, ASCII ones through the
# node's buffers: both go on to the end after the client's half-close.
@pytest.mark.parametrize("passive", [True, False], ids=["pasv", "port"])
@pytest.mark.parametrize("ascii", [False, True], ids=["binary", "ascii"])
def test_a_client_that_closes_its_side_of_the_data_connection_gets_the_whole_file(node, passive,
                                                                                  ascii):
    text = b"".join(b"%07d some text of the line\n" % i for i in range(200_000))
    node.write("FTP/q8abc/pub/half.txt", text)
    f = ftplib_session(node, passive)
    f.voidcmd("TYPE A" if ascii else "TYPE I")
    got, final = half_closed_download(f, "pub/half.txt")
    assert final.startswith("226"), final
    want = text.replace(b"\n", b"\r\n") if ascii else text
    assert len(got) == len(want) and got == want
    f.quit()


def test_an_upload_larger_than_the_sockets_hold_arrives_whole(node):
    # Many times what the sockets and the node take in one read: the file
    # is written as it comes, block after block, in order.
    big = bytes((i * 13 + i // 65521) & 0xFF for i in range(6 * 1024 * 1024)) + b"tail"
    for passive in (True, False):
        f = ftplib_session(node, passive)
        assert f.storbinary("STOR up/big.dat", io.BytesIO(big), blocksize=65536).startswith("226")
        assert f.size("up/big.dat") == len(big)
        f.quit()
        with open(os.path.join(node.area, "up", "big.dat"), "rb") as fh:
            assert fh.read() == big
        assert temp_files(node) == []


@pytest.mark.parametrize("active", [False, True], ids=["pasv", "port"])
def test_curl(node, tmp_path, active):
    base = "ftp://127.0.0.1:%d/" % node.ftp_port
    mode = ["-P", "127.0.0.1"] if active else []

    def curl(*args):
        r = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "-u", "Q8ABC:userpass"] + mode +
                           list(args), capture_output=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout

    assert b" bin.dat" in curl(base + "pub/")
    out = tmp_path / "bin.dat"
    curl(base + "pub/bin.dat", "-o", str(out), "-R")
    assert out.read_bytes() == BIN
    # -R takes the time from MDTM: the node's UTC answer gives the true time.
    curl(base + "pub/old.txt", "-o", str(tmp_path / "old.txt"), "-R")
    assert int(os.path.getmtime(tmp_path / "old.txt")) == OLD
    # Resume: SIZE, REST, RETR of the rest.
    part = tmp_path / "part.dat"
    part.write_bytes(BIN[:40000])
    curl(base + "pub/bin.dat", "-C", "-", "-o", str(part))
    assert part.read_bytes() == BIN
    node.write("FTP/q8abc/up/c.dat", b"y" * 9000)
    up = tmp_path / "c.dat"
    up.write_bytes(b"from curl")
    curl("-T", str(up), base + "up/")
    assert open(os.path.join(node.area, "up", "c.dat"), "rb").read() == b"from curl"
    assert temp_files(node) == []


@pytest.mark.parametrize("passive", ["on", "off"], ids=["pasv", "port"])
def test_lftp(node, tmp_path, passive):
    up = tmp_path / "l.dat"
    up.write_bytes(b"from lftp\n")
    node.write("FTP/q8abc/up/l.dat", b"z" * 7000)
    script = ("set net:max-retries 1; set ftp:passive-mode %s; cls -l pub; get pub/bin.dat -o %s; "
              "put -O up %s; bye" % (passive, tmp_path / "x", up))
    r = subprocess.run(["lftp", "-e", script, "-u", "Q8ABC,userpass",
                        "ftp://127.0.0.1:%d" % node.ftp_port],
                       capture_output=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r
    assert re.search(rb"102400 .*bin\.dat", r.stdout), r.stdout
    assert (tmp_path / "x").read_bytes() == BIN
    assert open(os.path.join(node.area, "up", "l.dat"), "rb").read() == b"from lftp\n"
    assert temp_files(node) == []


@pytest.mark.parametrize("refused", ["RETR nosuch", "MLSD"], ids=["retr", "mlsd"])
def test_a_refused_transfer_command_leaves_the_next_transfers_whole(node, refused):
    # ftplib in passive mode connects to the data port before it sends the
    # command: the connection of a refused command must not serve the next.
    f = ftplib_session(node, True)
    with pytest.raises(ftplib.error_perm):
        f.retrbinary(refused, lambda _: None)
    up = bytes(range(256)) * 27 + b"end"  # 6,915 bytes
    assert f.storbinary("STOR up/x.bin", io.BytesIO(up)).startswith("226")
    assert open(os.path.join(node.area, "up", "x.bin"), "rb").read() == up
    got = bytearray()
    f.retrbinary("RETR pub/bin.dat", got.extend)
    assert bytes(got) == BIN
    assert f.nlst("up") == ["x.bin"]
    f.quit()


def control(node, source="127.0.0.1"):
    """A raw control connection, logged in, with a reader of reply lines."""
    s = tcp_connect(node.ftp_port, source=source)
    f = s.makefile("rb")

    def cmd(line):
        s.sendall(line.encode() + b"\r\n")
        while True:
            reply = f.readline().decode("latin-1").rstrip("\r\n")
            if re.match(r"^\d{3} ", reply):
                return reply

    assert f.readline().startswith(b"220 ")
    return s, cmd


def test_refusals(node):
    s, cmd = control(node)
    # Nothing of the node's file system through HELP before login.
    assert cmd("HELP ../../x") == "501 HELP: bad argument"
    assert cmd("LIST") == "530 Please log in with USER and PASS"
    cmd("USER Q8ABC")
    assert cmd("PASS userpass") == '230 Logged in as "q8abc"'
    # The user's area is all there is: not the root, not a neighbour whose
    # name begins with the user's.
    for line in ("CWD /", "CWD /q8abcd", "CWD ../q8abcd", "LIST /", "RETR /q8abcd/secret.txt",
                 "CDUP"):
        word = line.split()[0]
        assert cmd(line) == "550 %s: access denied" % word, line
    assert cmd("CWD pub") == '250 OK. Current directory is "/q8abc/pub"'
    assert cmd("RETR /q8abc/pub") == '550 Can\'t open file "/q8abc/pub"'
    # Data connections go to the client's own address and to no system port.
    assert cmd("PORT 10,0,0,1,0,25") == "500 Illegal PORT command."
    assert cmd("PORT 127,0,0,1,0,25") == "500 Illegal PORT command."
    # A passive listener takes no connection from another address.
    reply = cmd("PASV")
    h = [int(x) for x in re.search(r"\((\d+,\d+,\d+,\d+,\d+,\d+)\)", reply).group(1).split(",")]
    port = h[4] * 256 + h[5]
    stranger = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.2", 0),
                                        timeout=5)
    stranger.settimeout(5)
    s.sendall(b"NLST\r\n")
    assert stranger.recv(100) == b""  # closed without a byte
    stranger.close()
    data = socket.create_connection(("127.0.0.1", port), timeout=5)
    names = b""
    while chunk := data.recv(4096):
        names += chunk
    assert names.split() == [b"bin.dat", b"crlf.txt", b"lf.txt", b"old.txt"]
    s.close()


def test_an_over_long_line_is_refused_whole(node):
    node.write("FTP/q8abc/v.txt", b"keep me\n")
    s, cmd = control(node)
    cmd("USER Q8ABC")
    assert cmd("PASS userpass") == '230 Logged in as "q8abc"'
    # The reader takes 256 bytes at a time: the tail of the line would be
    # a command of its own.
    for line in ("NOOP " + "A" * 251 + "DELE v.txt", "DELE v.txt " + "B" * 600):
        assert cmd(line) == "500 Command line too long"
        # The next reply answers the next line: nothing else was queued.
        assert cmd("PWD") == '257 "/q8abc" is current directory'
    assert os.path.exists(os.path.join(node.area, "v.txt"))
    # A line of the longest length taken runs.
    assert cmd("NOOP " + "A" * 250) == "200 Ok"
    s.close()


def test_links_in_the_area_do_not_lead_out_of_it(node, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_bytes(b"the host's own\n")
    # Links the host's administrator made: one out of the FTP root, one
    # that stays in the user's area.
    os.symlink(str(outside), os.path.join(node.area, "outlink"))
    os.symlink("pub", os.path.join(node.area, "publink"))
    s, cmd = control(node)
    cmd("USER Q8ABC")
    assert cmd("PASS userpass") == '230 Logged in as "q8abc"'
    for line in ("SIZE outlink/secret.txt", "MKD outlink/x", "CWD outlink", "RETR outlink/secret.txt",
                 "DELE outlink/secret.txt", "STOR outlink/y.txt", "LIST outlink"):
        word = line.split()[0]
        assert cmd(line) == "550 %s: access denied" % word, line
    assert sorted(os.listdir(outside)) == ["secret.txt"]
    assert cmd("SIZE publink/lf.txt") == "213 %d" % len(LF_TEXT)
    s.close()


def test_interleaved_listings_stay_apart(node):
    for i in range(30):
        node.write("FTP/q8abc/pub/n%02d.txt" % i, b"x")
    a, b = ftplib_session(node, True), ftplib_session(node, True)
    # Both listings are made before either is read.
    sa = a.transfercmd("NLST pub")
    sb = b.transfercmd("NLST up")
    got_b = sb.makefile("rb").read()
    got_a = sa.makefile("rb").read()
    sa.close()
    sb.close()
    assert a.voidresp().startswith("226") and b.voidresp().startswith("226")
    assert len(got_a.split()) == 34 and got_b == b""
    a.quit()
    b.quit()


def test_a_sysop_sees_the_node_and_a_third_bad_password_ends_the_session(node):
    s, cmd = control(node, "127.0.0.3")
    for _ in range(2):
        cmd("USER Q8ABC")
        assert cmd("PASS wrong") == "530 Login failed"
    cmd("USER Q8ABC")
    assert cmd("PASS wrong") == "530 Login failed"
    s.settimeout(5)
    assert s.recv(100) == b""
    node.wait_log(r"used an invalid password for FTP login as 'q8abc'")
    f = ftplib_session(node, True, "Q8SYS", "sysoppass")
    assert f.pwd() == node.dir
    assert "QUARNEL.CFG" in f.nlst()
    f.quit()


def test_a_data_connection_never_made_fails_the_transfer(make_node):
    ftp, telnet, http = free_ports(3)
    cfg = example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0)
    # Sixty times the real clock: the minute's wait passes in a second.
    n = make_node(cfg, files=FILES, clock_rate=60).start()
    n.wait_listening(ftp)
    n.ftp_port = ftp
    s, cmd = control(n)
    cmd("USER Q8ABC")
    cmd("PASS userpass")
    assert cmd("PASV").startswith("227 ")
    s.sendall(b"NLST\r\n")
    got = recv_until(s, rb"425 Data connection failure\r\n", timeout=15)
    assert got.startswith(b"150 NLST: Opening data connection for /q8abc\r\n"), got
    assert cmd("NOOP") == "200 Ok"


BAN_CLIENT = r"""
import socket, sys, time
host, port = sys.argv[1], int(sys.argv[2])
for _ in range(200):
    try:
        s = socket.create_connection((host, port), timeout=5)
        break
    except OSError:
        time.sleep(0.1)
f = s.makefile("rb")
def reply():
    while True:
        line = f.readline()
        if not line or line[3:4] == b" ":
            return line.decode("latin-1").strip()
print(reply())
for _ in range(3):
    s.sendall(b"USER q8abc\r\n")
    reply()
    s.sendall(b"PASS wrong\r\n")
    print(reply())
print("closed" if f.readline() == b"" else "open")
try:
    again = socket.create_connection((host, port), timeout=5)
    again.settimeout(5)
    print("again " + repr(again.recv(100)))
except OSError:
    print("again refused")
"""


def test_three_wrong_passwords_ban_a_public_address(make_node, netns_pair):
    net = netns_pair
    ftp, telnet, http = free_ports(3)
    cfg = example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0)
    cmd = net.exec_args(net.a, os.environ["QNWIN"])
    n = make_node(cfg, files=FILES, binary=cmd[0], args=cmd[1:]).start()
    try:
        r = subprocess.run(net.exec_args(net.b, sys.executable, "-c", BAN_CLIENT, net.ADDR_A,
                                         str(ftp)), capture_output=True, text=True, timeout=90)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.splitlines()
        assert lines[0].startswith("220 "), lines
        assert lines[1:4] == ["530 Login failed"] * 3, lines
        assert lines[4] == "closed", lines
        # The address is banned: its next connection is closed at once.
        assert lines[5] in ("again b''", "again refused"), lines
        n.wait_log(r"Rejected TCP conn from banned IP: %s" % re.escape(net.ADDR_B))
    finally:
        # The node first, so that no process keeps a namespace alive.
        n.kill()


# Run in the client's namespace: ftplib logs in as an honest client does
# and lists the area; the listing's names.
FTPLIB_LOGIN = r"""
import ftplib, sys
f = ftplib.FTP()
f.connect(sys.argv[1], int(sys.argv[2]), timeout=15)
f.login(sys.argv[3], sys.argv[4])
print(" ".join(f.nlst("pub")))
f.quit()
"""


def test_a_password_never_reaches_the_log_however_the_line_is_spaced(make_node):
    """A client on a public address (198.51.100.2) logs in with PASS lines
    that a server still reads as PASS: a blank before the word, a tab
    after it, lower case. Each logs in, and the daily log shows the command
    with its password hidden, never the password."""
    if not NodeNet.IP or os.geteuid() != 0:
        pytest.skip("network namespaces need root and the ip command")
    net = NodeNet("qp")
    n = None
    try:
        ftp, telnet, http = free_ports(3)
        secret = "Pw7qz3xk"
        cfg = example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0)
        n = net.node(make_node, cfg, files={"USERPASS.SYS": "Q8ABC %s\n" % secret})
        n.write("FTP/q8abc/pub/seen.txt", b"x")
        n.start()
        for line in (" PASS " + secret, "PASS\t" + secret, "pass " + secret, "\tPASS  " + secret):
            s = net.connect("pub", ftp, timeout=10)
            got = recv_until(s, rb"^220 .*\r\n")
            s.sendall(b"USER Q8ABC\r\n")
            got = recv_until(s, rb"331 Awaiting PASS\r\n", timeout=10)
            s.sendall(line.encode() + b"\r\n")
            got = recv_until(s, rb"\r\n", timeout=10)
            assert got == b'230 Logged in as "q8abc"\r\n', (line, got)
            s.sendall(b"QUIT\r\n")
            recv_until(s, rb"221 ", timeout=10)
            s.close()
        r = subprocess.run(net.exec_args("pub", "/usr/bin/python3", "-c", FTPLIB_LOGIN, net.NODE_PUB,
                                         str(ftp), "Q8ABC", secret), capture_output=True, text=True, timeout=60)
        assert r.returncode == 0 and r.stdout.split() == ["seen.txt"], r
        n.wait_log(r"U  NLST pub")
        text = n.log_text()
        hidden = re.findall(r"U  PASS \*\*\*\*$", text, re.I | re.M)
        assert len(hidden) == 5, text
        leaked = [line for line in text.splitlines() if secret.lower() in line.lower()]
        assert not leaked, leaked
    finally:
        if n:
            n.kill()  # first, so that no process keeps a namespace alive
        net.close()


def quota_node(make_node, quota_kb, users):
    """A node whose users may store quota_kb KB; each user's area exists in
    upper case, as the NFTP server makes it."""
    ftp, telnet, http = free_ports(3)
    cfg = example_config(FTPPORT=ftp, TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0,
                         FTPQUOTA=quota_kb)
    n = make_node(cfg, files={"USERPASS.SYS": "".join("%s userpass\n" % u for u in users)})
    for u in users:
        os.makedirs(n.path("FTP/" + u))
    n.start()
    n.wait_listening(ftp)
    n.ftp_port = ftp
    return n


def stored(node, user):
    """The names and sizes in a user's area."""
    area = node.path("FTP/" + user)
    return {name: os.path.getsize(os.path.join(area, name)) for name in os.listdir(area)}


def store(f, name, data):
    """The final reply to a STOR: a refusal may come while the data is
    still being sent, closing the data connection under the client."""
    try:
        return f.storbinary("STOR " + name, io.BytesIO(data))
    except ftplib.Error as e:
        return str(e)
    except OSError:
        try:
            return f.getresp()
        except ftplib.Error as e:
            return str(e)


def test_uploads_one_after_another_keep_to_the_quota(make_node):
    n = quota_node(make_node, 1024, ["Q1USR"])
    f = ftplib_session(n, True, "Q1USR")
    replies = [store(f, "f%d.dat" % i, b"q" * 400 * 1024) for i in range(4)]
    assert replies == ["226 File rcvd ok"] * 2 + ["552 Exceeded storage allocation"] * 2, replies
    # A file replaced makes room for itself.
    assert store(f, "f0.dat", b"r" * 600 * 1024).startswith("226")
    f.quit()
    assert stored(n, "Q1USR") == {"f0.dat": 600 * 1024, "f1.dat": 400 * 1024}


def test_files_count_against_the_quota_at_any_depth(make_node):
    """Each user's uploads go into a folder that many levels down a fresh
    area: the quota holds at every depth."""
    depths = [0, 8, 9, 11]
    users = ["Q1DP%c" % chr(ord("A") + i) for i in range(len(depths))]
    n = quota_node(make_node, 1024, users)
    for user, depth in zip(users, depths):
        f = ftplib_session(n, True, user)
        folders = ["d%d" % i for i in range(depth)]
        for i in range(depth):
            f.mkd("/".join(folders[:i + 1]))
        if folders:
            f.cwd("/".join(folders))
        replies = [store(f, "f%d.dat" % i, b"q" * 400 * 1024) for i in range(4)]
        f.quit()
        assert replies == ["226 File rcvd ok"] * 2 + ["552 Exceeded storage allocation"] * 2, \
            (depth, replies)
        area = n.path("FTP/" + user)
        kept = sum(os.path.getsize(os.path.join(d, name))
                   for d, _, names in os.walk(area) for name in names)
        assert kept == 800 * 1024, (depth, kept)


def test_files_moved_deeper_than_a_path_can_name_still_count(make_node):
    """No command names a path longer than a line holds, but RNTO moves a
    folder with all that lies under it: a user nests deep chains of folders
    in each other with what he stored at the bottom. Those files lie
    further down than any path the node writes, and still count."""
    n = quota_node(make_node, 1024, ["Q1DEEP"])
    f = ftplib_session(n, True, "Q1DEEP")
    home = f.pwd().rstrip("/")
    chain = "/".join("d%02d%s" % (i, "q" * 16) for i in range(11))  # 219 characters
    for top in "abcx":
        f.mkd("%s/%s" % (home, top))
        for folder in chain.split("/"):
            f.mkd("%s/%s/%s" % (home, top, chain[:chain.index(folder) + len(folder)]))
    assert store(f, home + "/x/first.dat", b"q" * 700 * 1024).startswith("226")
    for inner, outer in ["xc", "cb", "ba"]:
        f.rename("%s/%s" % (home, inner), "%s/%s/%s/%s" % (home, outer, chain, inner))
    assert store(f, home + "/second.dat", b"q" * 700 * 1024) == "552 Exceeded storage allocation"
    f.quit()
    kept = sum(os.path.getsize(os.path.join(d, name))
               for d, _, names in os.walk(n.path("FTP/Q1DEEP")) for name in names)
    assert kept == 700 * 1024, kept


def test_uploads_in_parallel_sessions_keep_to_the_quota_together(make_node):
    """Ten sessions of one user store 900 KB each under a quota of 1,024 KB,
    their data interleaved: what they store together stays within it, and
    the user can store again once the refused uploads are gone."""
    n = quota_node(make_node, 1024, ["Q1PAR"])
    sessions = [ftplib_session(n, True, "Q1PAR") for _ in range(10)]
    data = [f.transfercmd("STOR p%d.dat" % i) for i, f in enumerate(sessions)]
    alive = set(range(10))
    chunk = b"p" * (15 * 1024)
    for _ in range(60):  # 900 KB each
        for i in sorted(alive):
            try:
                data[i].sendall(chunk)
            except OSError:
                alive.discard(i)  # refused: the node closed the connection
    for c in data:
        c.close()
    replies = []
    for f in sessions:
        try:
            replies.append(f.voidresp())
        except ftplib.Error as e:
            replies.append(str(e))
        f.close()
    kept = stored(n, "Q1PAR")
    assert sum(kept.values()) <= 1024 * 1024, (kept, replies)
    assert all(r in ("226 File rcvd ok", "552 Exceeded storage allocation") for r in replies), replies
    assert [name for name, size in kept.items() if size != 900 * 1024] == [], kept
    f = ftplib_session(n, True, "Q1PAR")
    assert f.storbinary("STOR after.dat", io.BytesIO(b"a" * 100 * 1024)).startswith("226")
    f.quit()


def test_a_file_linked_into_the_area_counts_as_it_changes_elsewhere(make_node, tmp_path):
    """The host's administrator links a file into the user's area: it counts,
    and so does what is written to it by its other name, at the next upload
    of a session that has stored before."""
    shared = tmp_path / "shared.dat"
    shared.write_bytes(b"s" * 500 * 1024)
    n = quota_node(make_node, 1024, ["Q1LNK"])
    os.link(shared, n.path("FTP/Q1LNK/shared.dat"))
    f = ftplib_session(n, True, "Q1LNK")
    assert store(f, "a.dat", b"a" * 400 * 1024).startswith("226")
    with open(shared, "ab") as out:
        out.write(b"t" * 100 * 1024)
    assert store(f, "b.dat", b"b" * 100 * 1024) == "552 Exceeded storage allocation"
    os.truncate(shared, 300 * 1024)
    assert store(f, "b.dat", b"b" * 100 * 1024).startswith("226")
    f.quit()
    assert stored(n, "Q1LNK") == {"shared.dat": 300 * 1024, "a.dat": 400 * 1024, "b.dat": 100 * 1024}
