"""The FTP proxy between a real client and a real server: a client host
(10.44.0.1) whose inside network the node translates with an overload NAT
entry reaches vsftpd on a server host (10.45.0.1); its connection to port
21 is taken by the node's own TCP and carried by the proxy, whose PORT and
EPRT lines name a NAT entry of the node's outside address. curl and lftp
list, fetch and store 10 MB both ways in passive and active mode, the
server refuses a login and goes away in the middle of a transfer; after
each session the node holds no connection, session or NAT entry of it."""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from tunnet import IP, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("vsftpd") or not shutil.which("curl")
                                or not shutil.which("lftp"),
                                reason="needs root (namespaces, TUN), vsftpd, curl and lftp")

BIG = 10 * 1024 * 1024

VSFTPD_CONF = """listen=YES
listen_address={addr}
listen_port=21
background=NO
anonymous_enable=YES
local_enable=NO
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
secure_chroot_dir={empty}
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=0
max_per_ip=0
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file={log}
"""


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def wait_for(what, timeout=60.0):
    """Polls what() until it gives something true; its last answer."""
    deadline = time.monotonic() + timeout
    got = what()
    while not got and time.monotonic() < deadline:
        time.sleep(0.2)
        got = what()
    return got


class ProxyNet:
    """The node with the client host a and the server host b, and vsftpd
    serving root (big.bin, up/ writable) on b's port 21."""

    def __init__(self, make_node, tmp_path):
        # The node's clock runs fast so that what the NAT keeps after a
        # connection's FIN (three minutes) is seen to go within the test.
        self.net = TunNet(make_node, mtus=(1500, 1500), clock_rate=20,
                          extra_cfg="FTPPORT 21 0\n",  # the own stack only
                          iproute="nat add overload 10.44.0.0 0.0.0.0 255.255.255.0\n")
        self.a, self.b = self.net.hosts
        self.tmp = tmp_path
        self.root = tmp_path / "anon"
        (self.root / "up").mkdir(parents=True)
        self.big = self.root / "big.bin"
        self.big.write_bytes(os.urandom(BIG))
        self.upload = tmp_path / "up.bin"
        self.upload.write_bytes(os.urandom(BIG))
        os.chmod(self.root / "up", 0o777)
        os.chmod(self.root, 0o555)
        os.chmod(tmp_path, 0o755)
        empty = tmp_path / "empty"
        empty.mkdir()
        self.log = tmp_path / "vsftpd.log"
        conf = tmp_path / "vsftpd.conf"
        conf.write_text(VSFTPD_CONF.format(addr=self.b.addr, root=self.root, empty=empty, log=self.log))
        self.server = subprocess.Popen(self.b.args("vsftpd", str(conf)), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        assert wait_for(lambda: "%s:21" % self.b.addr in self.b.run("ss", "-ltnH").stdout), "vsftpd did not listen"

    def stop_server(self):
        """vsftpd and every session process it forked (they leave its
        process group; without isolation they stay in the server's
        namespace, which runs nothing else)."""
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait(10)
        for pid in subprocess.run([IP, "netns", "pids", self.b.ns], capture_output=True, text=True).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass

    def close(self):
        self.stop_server()
        os.chmod(self.root, 0o755)
        self.net.close()

    def server_log(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def client(self, *cmd, timeout=300):
        return self.a.run(*cmd, timeout=timeout)

    def proxy_leftovers(self):
        """What the node still holds of the client: its own-stack TCP
        connections to or from the hosts, FTP proxy sessions and NAT
        entries other than the overload entry. Empty when nothing is left."""
        node = self.net.node
        assert node.proc.poll() is None, "the node ended:\n%s\n%s" % (node.output[-3000:], node.errors[-5000:])
        s = self.net.sysop()
        try:
            tcp = [line for line in s.cmd("tcp status").split("\n") if "10.4" in line]
            users = [line for line in s.cmd("users").split("\n") if "FTPp" in line]
            nat = [line for line in s.cmd("nat list").split("\n")
                   if re.match(r"(TCP|UDP|ICMP|ALL) ", line)]
        finally:
            s.close()
        return tcp + users + nat


@pytest.fixture
def pnet(make_node, tmp_path):
    p = ProxyNet(make_node, tmp_path)
    yield p
    p.close()


def url(p, path=""):
    return "ftp://%s/%s" % (p.b.addr, path)


def curl_session(p, passive):
    """A listing, the 10 MB file fetched and another stored, each by a curl
    of its own; the listing's text."""
    mode = [] if passive else ["-P", "-"]
    out = p.tmp / "got.bin"
    r = p.client("curl", "-sS", "--max-time", "240", *mode, url(p))
    assert r.returncode == 0, r.stderr
    listing = r.stdout
    r = p.client("curl", "-sS", "--max-time", "240", *mode, "-o", str(out), url(p, "big.bin"))
    assert r.returncode == 0, r.stderr
    r = p.client("curl", "-sS", "--max-time", "240", *mode, "-T", str(p.upload), url(p, "up/up.bin"))
    assert r.returncode == 0, r.stderr
    return listing, out


def lftp_session(p, passive):
    """The same over one lftp control connection."""
    out = p.tmp / "got.bin"
    script = ("set net:max-retries 1; set net:timeout 60; set ftp:passive-mode %s; "
              "ls; get big.bin -o %s; put %s -o up/up.bin; bye" % ("on" if passive else "off", out, p.upload))
    r = p.client("lftp", "-e", script, url(p))
    assert r.returncode == 0, r.stderr
    return r.stdout, out


@pytest.mark.parametrize("tool", ["curl", "lftp"])
@pytest.mark.parametrize("passive", [True, False], ids=["passive", "active"])
def test_listing_download_and_upload_through_the_proxy(pnet, tool, passive):
    p = pnet
    listing, got = (curl_session if tool == "curl" else lftp_session)(p, passive)
    assert re.search(r"big\.bin", listing) and re.search(r"\bup\b", listing), listing
    assert sha256(got) == sha256(p.big)
    assert sha256(p.root / "up" / "up.bin") == sha256(p.upload)
    log = p.server_log()
    # The server saw the node, never the inside network: its control
    # connection came from the node's outside address, and every data
    # address a client gave named that address too.
    assert 'CONNECT: Client "%s"' % p.b.node_addr in log, log
    assert "10.44.0" not in log and "10,44,0" not in log, log
    if not passive:
        ports = re.findall(r'FTP command: Client "[\d.]+", "(PORT|EPRT) ([^"]*)"', log)
        assert ports, log
        for verb, arg in ports:
            want = "10,45,0,2," if verb == "PORT" else "|1|10.45.0.2|"
            assert arg.startswith(want), (verb, arg)
        assert "200 PORT command successful" in log or "200 EPRT command successful" in log, log
    assert wait_for(lambda: not p.proxy_leftovers()), p.proxy_leftovers()


def test_the_proxys_port_entries_go_with_its_session(pnet):
    """The entries the proxy made for a client's PORT lines end with the
    session, not minutes later."""
    p = pnet
    r = p.client("lftp", "-e", "set net:max-retries 1; set ftp:passive-mode off; ls; ls up; bye", url(p))
    assert r.returncode == 0, r.stderr
    s = p.net.sysop()
    try:
        assert wait_for(lambda: "FTPp" not in s.cmd("users")), s.cmd("users")
        nat = s.cmd("nat list")
    finally:
        s.close()
    # In active mode every data connection ran through those entries (the
    # client's side matches them before the overload entry), so none of
    # the client's is left at all.
    assert not re.search(r"TCP +10\.44\.0\.1 ", nat), nat


# Run inside the client's namespace: an FTP dialogue line by line, each
# reply read up to its CR LF (a reply without one is never complete).
FTP_LINES = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 21), timeout=15)
f = s.makefile("rb")
def reply():
    line = f.readline()
    sys.stdout.write(repr(line) + "\n")
    while line[3:4] == b"-":
        line = f.readline()
reply()
for line in sys.argv[2:]:
    s.sendall(line.encode() + b"\r\n")
    reply()
"""


def test_a_data_port_of_another_inside_host_is_refused(pnet):
    """A PORT or EPRT naming another host of the inside network would open
    that host to the server, and one the proxy cannot read would reach the
    server as the client wrote it: the proxy answers both itself, in the
    line form every FTP reply has, and the server never sees them. Blanks
    that servers skip (around the argument, around PORT's numbers) do not
    make a line unreadable: the client's own data port still gets its
    entry."""
    p = pnet
    cases = [
        ("PORT 10,44,0,5,4,1", "500 Illegal PORT command."),
        ("EPRT |1|10.44.0.5|1025|", "500 Illegal EPRT command."),
        ("PORT  10,44,0,5,4,1", "500 Illegal PORT command."),
        ("PORT 10,44,0,5,4,1 ", "500 Illegal PORT command."),
        ("PORT 10, 44, 0, 5, 4, 1", "500 Illegal PORT command."),
        ("port\t10,44,0,5,4,1", "500 Illegal PORT command."),
        (" PORT 10,44,0,5,4,1", "500 Illegal PORT command."),
        ("EPRT |1|10.44.0.5|1025| ", "500 Illegal EPRT command."),
        ("EPRT  |1|10.44.0.5|1025|", "500 Illegal EPRT command."),
        ("EPRT |2|::1|22|", "522 Network protocol not supported, use (1)"),
        ("PORT 10,44,0,1,4", "501 Syntax error in parameters or arguments."),
        ("PORT 10,44,0,1,4,1,7", "501 Syntax error in parameters or arguments."),
        ("PORT 10,44,0,1,4,1x", "501 Syntax error in parameters or arguments."),
        ("EPRT |1|10.44.0.1|1025|x", "501 Syntax error in parameters or arguments."),
        ("EPRT |1|10.44.0.1|1025", "501 Syntax error in parameters or arguments."),
        ("LPRT 4,4,10,44,0,5,2,4,1", "502 LPRT not implemented, use PORT or EPRT."),
        # The client's own data port, written with blanks: rewritten.
        ("PORT 10,44,0,1,4,1 ", "200 PORT command successful. Consider using PASV."),
        ("PORT  10,44,0,1,4,2", "200 PORT command successful. Consider using PASV."),
        ("EPRT |1|10.44.0.1|1027| ", "200 EPRT command successful. Consider using EPSV."),
        ("NOOP", "200 NOOP ok."),
    ]
    lines = ["USER anonymous", "PASS q1abc@example.org"] + [line for line, _ in cases] + ["QUIT"]
    r = p.client("/usr/bin/python3", "-c", FTP_LINES, p.b.addr, *lines, timeout=60)
    assert r.returncode == 0, r.stderr
    got = r.stdout.splitlines()[3:]
    want = [repr((reply + "\r\n").encode()) for _, reply in cases] + ["b'221 Goodbye.\\r\\n'"]
    assert got == want, "\n".join("%r -> %s" % (c[0], g) for c, g in zip(cases, got))
    log = p.server_log()
    for inside in ("10.44.0", "10,44,0", "10, 44", "::1", "LPRT"):
        assert inside not in log, (inside, log)
    assert len(re.findall(r'"(PORT|EPRT) [^"]*10[.,]45[.,]0[.,]2[.,|]', log)) == 3, log


# Run inside the client's namespace: what each server address answers on
# port 21 within a few seconds (its first bytes, "closed" or the error).
FIRST_WORDS = r"""
import socket, sys
for addr in sys.argv[1:]:
    try:
        s = socket.create_connection((addr, 21), timeout=10)
        s.settimeout(5)
        got = s.recv(100)
        print(addr, repr(got) if got else "closed")
    except OSError as e:
        print(addr, type(e).__name__)
"""

# Run in a namespace: pyftpdlib serving an empty folder on one address.
PYFTPD = r"""
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(filename=sys.argv[3], level=logging.INFO)
auth = DummyAuthorizer()
auth.add_anonymous(sys.argv[2])
FTPHandler.authorizer = auth
FTPHandler.banner = "qnhost ready"
FTPServer((sys.argv[1], 21), FTPHandler).serve_forever()
"""


@pytest.mark.skipif(not os.path.exists("/usr/bin/python3") or subprocess.run(
    ["/usr/bin/python3", "-c", "import pyftpdlib"], capture_output=True).returncode != 0,
    reason="needs python3-pyftpdlib")
def test_the_proxy_serves_only_what_the_node_routes(make_node, tmp_path):
    """The node runs in a namespace of its own with routes for its two TUN
    networks only: the host's own addresses and its LAN are not the node's
    to reach. An FTP client on the inside network asks for servers there
    (pyftpdlib on the host's LAN neighbour and on the host's own public
    address): the proxy connects to none of them, while vsftpd on a network
    the node routes still serves the same client."""
    from qnnode import NodeNet
    hostnet = NodeNet("qf")
    servers = []
    net = None
    try:
        net = TunNet(make_node, mtus=(1500, 1500), extra_cfg="FTPPORT 21 0\n",
                     iproute="nat add overload 10.44.0.0 0.0.0.0 255.255.255.0\n",
                     node_ns=hostnet.ns["node"])
        a, b = net.hosts
        empty = tmp_path / "empty"
        empty.mkdir()
        anon = tmp_path / "anon"
        anon.mkdir()
        (anon / "routed.txt").write_text("reached\n")
        os.chmod(anon, 0o555)
        conf = tmp_path / "vsftpd.conf"
        conf.write_text(VSFTPD_CONF.format(addr=b.addr, root=anon, empty=empty, log=tmp_path / "vsftpd.log"))
        servers.append(subprocess.Popen(b.args("vsftpd", str(conf)), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        unrouted = [("lan", NodeNet.LAN), ("node", NodeNet.NODE_PUB), ("node", NodeNet.NODE_LAN)]
        for i, (where, addr) in enumerate(unrouted):
            servers.append(subprocess.Popen(hostnet.exec_args(where, "/usr/bin/python3", "-c", PYFTPD, addr,
                                                              str(empty), str(tmp_path / ("py%d.log" % i))),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        listening = lambda: all(
            "%s:21" % addr in subprocess.run(hostnet.exec_args(where, "ss", "-ltnH"), capture_output=True,
                                             text=True).stdout for where, addr in unrouted) and \
            "%s:21" % b.addr in b.run("ss", "-ltnH").stdout
        assert wait_for(listening), "the servers did not listen"

        r = a.run("/usr/bin/python3", "-c", FIRST_WORDS, *[addr for _, addr in unrouted], b.addr, timeout=90)
        assert r.returncode == 0, r.stderr
        answers = dict(line.split(" ", 1) for line in r.stdout.splitlines())
        for _, addr in unrouted:
            assert "220" not in answers[addr], answers
        assert answers[b.addr].startswith("b'220"), answers
        for i in range(len(unrouted)):
            log = tmp_path / ("py%d.log" % i)
            assert "connected" not in (log.read_text() if log.exists() else ""), log.read_text()
        r = a.run("curl", "-sS", "--max-time", "60", "ftp://%s/routed.txt" % b.addr, timeout=90)
        assert r.returncode == 0 and r.stdout == "reached\n", r
    finally:
        for proc in servers:
            proc.kill()
            proc.wait(10)
        if net:
            # vsftpd's session processes stay in its namespace.
            for pid in subprocess.run([IP, "netns", "pids", net.hosts[1].ns], capture_output=True,
                                      text=True).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            net.node.kill()
            net.close()
        hostnet.close()


def test_the_server_refuses_the_login(pnet):
    p = pnet
    r = p.client("curl", "-sS", "--max-time", "60", "-u", "Q1ABC:secret", url(p))
    # curl's "access denied" (67): the server's 530 came through the proxy.
    assert r.returncode == 67, (r.returncode, r.stderr)
    assert "530" in r.stderr, r.stderr
    assert 'FTP response: Client "%s", "530 ' % p.b.node_addr in p.server_log(), p.server_log()
    assert wait_for(lambda: not p.proxy_leftovers()), p.proxy_leftovers()


def test_the_server_going_away_mid_transfer(pnet):
    p = pnet
    out = p.tmp / "part.bin"
    client = subprocess.Popen(p.a.args("curl", "-sS", "--max-time", "120", "--limit-rate", "200k", "-o", str(out),
                                       url(p, "big.bin")),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_for(lambda: out.exists() and out.stat().st_size > 100000 or client.poll() is not None)
        assert client.poll() is None, client.communicate()
        p.stop_server()
        _, err = client.communicate(timeout=120)
    finally:
        if client.poll() is None:
            client.kill()
    # The client was told: curl fails with a partial file or a lost
    # connection, and has less than the whole file.
    assert client.returncode != 0, err
    assert out.stat().st_size < BIG
    assert wait_for(lambda: not p.proxy_leftovers()), p.proxy_leftovers()
