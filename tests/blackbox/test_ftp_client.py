"""The node's FTP client, used by a sysop over telnet, against independent
servers (pyftpdlib, vsftpd) and a scripted one: binary and ASCII transfers
both ways compared byte for byte, a restarted download continuing the local
file, multiple transfers with prompting, preserved times, and servers that
bend the rules (continuation lines that begin with digits, lines longer than
the client keeps, the final reply before the data, SIZE 0, silence)."""

import calendar
import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

from qnnode import example_config, free_port, free_ports
from telnet_client import TelnetClient

FILES = {
    "USERPASS.SYS": "Q8ABC userpass\n",
    "PASSWORD.SYS": "Q8ABC sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
PROMPT = rb"FTP> "
OLD = calendar.timegm((2020, 1, 2, 3, 4, 5, 0, 0, 0))
BIN = bytes((i * 13 + i // 251) & 0xFF for i in range(100 * 1024))
LF_TEXT = b"one\ntwo\nthree\n"


class FtpUser:
    """A sysop at the node's telnet prompt who runs the FTP client."""

    def __init__(self, node):
        self.t = TelnetClient(node.telnet_port).login("Q8ABC", "userpass")
        self.t.line("@ sysoppass")
        self.t.expect(rb"Ok\r\n")

    def run(self, line, until=PROMPT, timeout=15):
        self.t.line(line)
        return self.t.expect(until, timeout).decode("latin-1")

    def open(self, port, user, password):
        self.run("ftp", PROMPT)
        self.run("open 127.0.0.1 %d" % port, rb"Username: ")
        self.run(user, rb"Password: ")
        return self.run(password)


@pytest.fixture
def node(make_node):
    telnet, http = free_ports(2)
    n = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0),
                  files=FILES, env={"TZ": "Europe/Amsterdam"})
    os.makedirs(n.path("SPOOL"))
    n.start()
    n.wait_listening(telnet)
    n.telnet_port = telnet
    n.spool = n.path("SPOOL")
    return n


def wait_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            assert time.monotonic() < deadline, "no server on %d" % port
            time.sleep(0.05)


@pytest.fixture
def pyftpd(tmp_path):
    root = tmp_path / "pyftpd"
    root.mkdir()
    (root / "bin.dat").write_bytes(BIN)
    (root / "crlf.txt").write_bytes(LF_TEXT.replace(b"\n", b"\r\n"))
    (root / "old.txt").write_bytes(b"old\n")
    os.utime(root / "old.txt", (OLD, OLD))
    port = free_port()
    p = subprocess.Popen(["/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port),
                          "-d", str(root), "-w"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        yield port, root
    finally:
        p.kill()
        p.wait()


def test_transfers_with_pyftpdlib(node, pyftpd):
    port, root = pyftpd
    u = FtpUser(node)
    login = u.open(port, "anonymous", "q8abc@example.org")
    assert "230 " in login and login.endswith("FTP> "), login
    u.run("lcd %s" % node.spool)
    out = u.run("get bin.dat")
    assert "Transfer successful" in out, out
    assert open(os.path.join(node.spool, "bin.dat"), "rb").read() == BIN
    # ASCII: the server's CR LF becomes LF here, and an LF file goes out as CR LF.
    u.run("ascii")
    u.run("get crlf.txt")
    assert open(os.path.join(node.spool, "crlf.txt"), "rb").read() == LF_TEXT
    with open(os.path.join(node.spool, "lf.txt"), "wb") as f:
        f.write(LF_TEXT)
    u.run("put lf.txt")
    assert (root / "lf.txt").read_bytes() == LF_TEXT  # stored with the server's own line ends
    u.run("binary")
    u.run("put bin.dat up.dat")
    assert (root / "up.dat").read_bytes() == BIN
    # A restart continues the local file where it ends.
    with open(os.path.join(node.spool, "part.dat"), "wb") as f:
        f.write(BIN[:40000])
    out = u.run("reget bin.dat part.dat")
    assert "350 " in out and "Transfer successful" in out, out
    assert open(os.path.join(node.spool, "part.dat"), "rb").read() == BIN
    # The server's time, taken as UTC although the node lives in Amsterdam.
    u.run("preserve on")
    u.run("get old.txt")
    assert int(os.path.getmtime(os.path.join(node.spool, "old.txt"))) == OLD
    u.run("preserve off")
    # mget asks for each name; one answered n is reported as not fetched.
    os.remove(os.path.join(node.spool, "old.txt"))
    u.t.line("mget old.txt crlf.txt")
    u.t.expect(rb"MGET old\.txt\?\r\n")
    u.t.line("n")
    u.t.expect(rb"MGET crlf\.txt\?\r\n")
    out = u.run("y")
    assert "The following files were not downloaded:\r\nold.txt\r\n1 files downloaded" \
        in out, out
    assert not os.path.exists(os.path.join(node.spool, "old.txt"))
    # mput of a pattern uploads every file it matches.
    for name in ("m1.dat", "m2.dat", "m3.dat"):
        with open(os.path.join(node.spool, name), "wb") as f:
            f.write(name.encode())
    u.run("prompt off")
    out = u.run("mput m*.dat")
    assert "3 files uploaded" in out, out
    assert sorted(p.name for p in root.glob("m*.dat")) == ["m1.dat", "m2.dat", "m3.dat"]
    out = u.run("bye", rb"Welcome back\r\n")


VSFTPD_CONF = """listen=YES
listen_address=127.0.0.1
listen_port={port}
background=NO
anonymous_enable=YES
local_enable=NO
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
pasv_address=127.0.0.1
secure_chroot_dir={empty}
seccomp_sandbox=NO
xferlog_enable=NO
vsftpd_log_file={log}
"""


@pytest.fixture
def vsftpd(tmp_path):
    if not shutil.which("vsftpd"):
        pytest.skip("vsftpd is not installed")
    root = tmp_path / "anon"
    root.mkdir()
    (root / "up").mkdir()
    (root / "bin.dat").write_bytes(BIN)
    (root / "old.txt").write_bytes(b"old\n")
    os.utime(root / "old.txt", (OLD, OLD))
    os.chmod(root / "up", 0o777)
    os.chmod(root, 0o555)
    os.chmod(tmp_path, 0o755)
    empty = tmp_path / "empty"
    empty.mkdir()
    port = free_port()
    conf = tmp_path / "vs.conf"
    conf.write_text(VSFTPD_CONF.format(port=port, root=root, empty=empty, log=tmp_path / "vs.log"))
    p = subprocess.Popen(["vsftpd", str(conf)], env=dict(os.environ, TZ="Europe/Amsterdam"),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        yield port, root
    finally:
        p.kill()
        p.wait()
        os.chmod(root, 0o755)


@pytest.mark.parametrize("passive", ["on", "off"], ids=["pasv", "port"])
def test_transfers_with_vsftpd(node, vsftpd, passive):
    port, root = vsftpd
    u = FtpUser(node)
    u.open(port, "anonymous", "q8abc@example.org")
    u.run("passive %s" % passive)
    u.run("lcd %s" % node.spool)
    u.run("preserve on")
    out = u.run("get bin.dat")
    assert "Transfer successful" in out, out
    assert open(os.path.join(node.spool, "bin.dat"), "rb").read() == BIN
    u.run("get old.txt")
    assert int(os.path.getmtime(os.path.join(node.spool, "old.txt"))) == OLD
    out = u.run("put bin.dat up/b.dat")
    assert "Transfer successful" in out, out
    assert (root / "up" / "b.dat").read_bytes() == BIN
    u.run("bye", rb"Welcome back\r\n")


class ScriptedServer:
    """An FTP server of a few lines that does what real ones sometimes do."""

    # Cut where the client's line ends, the rest would look like a reply.
    LONG = "331-" + "x" * 252 + "230 not a reply either"

    def __init__(self, greet=True):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(2)
        self.port = self.sock.getsockname()[1]
        self.greet = greet
        self.commands = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        f = conn.makefile("rb")

        def say(*lines):
            conn.sendall(b"".join(line.encode() + b"\r\n" for line in lines))

        if not self.greet:
            time.sleep(30)
            return
        say("220-Welcome", "220 ready")
        data = None
        for raw in f:
            cmd = raw.decode().strip()
            self.commands.append(cmd)
            word = cmd.split()[0].upper()
            if word == "USER":
                # Continuation lines that begin with another code, and one
                # longer than any line the client keeps.
                say("331-Hello", "230 looks final but is not", self.LONG, "331 password please")
            elif word == "PASS":
                say("230 in")
            elif word == "SYST":
                say("215 UNIX Type: L8")
            elif word == "FEAT":
                say("211-Features:", " MDTM", " SIZE", "211 End")
            elif word == "TYPE":
                say("200 ok")
            elif word == "SIZE":
                say("213 0")
            elif word == "PASV":
                data = socket.socket()
                data.bind(("127.0.0.1", 0))
                data.listen(1)
                p = data.getsockname()[1]
                say("227 Entering Passive Mode (10,9,8,7,%d,%d)" % (p >> 8, p & 255))
            elif word == "RETR":
                d, _ = data.accept()
                # The final reply comes before the data and its close.
                say("150 here it comes", "226 done")
                time.sleep(0.3)
                d.sendall(b"scripted bytes\n" * 100)
                d.close()
            elif word == "STOR":
                d, _ = data.accept()
                say("150 send it")
                got = b""
                while chunk := d.recv(4096):
                    got += chunk
                self.stored = got
                say("226 stored")
            elif word == "QUIT":
                say("221 bye")
                return
            else:
                say("502 no")


def test_a_scripted_server_that_bends_the_rules(node):
    server = ScriptedServer()
    u = FtpUser(node)
    out = u.open(server.port, "q8abc", "secret")
    # The USER reply ends at its own final line, not at the digits inside it.
    assert "230 in" in out, out
    u.run("lcd %s" % node.spool)
    u.run("passive on")
    u.run("preserve on")
    started = time.monotonic()
    out = u.run("get f.txt")
    assert "Transfer successful" in out, out
    assert time.monotonic() - started < 10
    assert open(os.path.join(node.spool, "f.txt"), "rb").read() == b"scripted bytes\n" * 100
    with open(os.path.join(node.spool, "u.txt"), "wb") as f:
        f.write(b"upload\n")
    out = u.run("put u.txt")
    assert "Transfer successful" in out, out
    assert server.stored == b"upload\n"
    # The server named no MFMT: none is sent after the upload.
    assert not any(c.upper().startswith("MFMT") for c in server.commands), server.commands
    u.run("bye", rb"Welcome back\r\n")


def test_a_silent_server_times_out(node):
    server = ScriptedServer(greet=False)
    u = FtpUser(node)
    u.run("ftp")
    u.run("timeout 1")
    started = time.monotonic()
    out = u.run("open 127.0.0.1 %d" % server.port)
    assert "Timeout awaiting response from server" in out, out
    assert time.monotonic() - started < 10
    out = u.run("status")
    assert out.startswith("Not connected\r\n"), out
    u.run("bye", rb"Welcome back\r\n")
