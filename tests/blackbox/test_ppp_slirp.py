"""PPP on a serial line against slirp (an independent PPP peer) over a socat
pty pair: LCP and IPCP open, the node authenticates itself by PAP when slirp
asks, takes the address slirp gives it and the route to slirp, pings
slirp's gateway address (slirp answers echo requests to its own addresses)
and carries TCP both ways (slirp forwards a host port to the node's own
telnet service across the link). Every frame goes to a capture that tshark reads. A modem
line dialled by a script reaches slirp through a scripted modem, and ends
when the modem drops its carrier."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty

import pytest

from axlink import with_crc
from qnnode import LOOPBACK, free_port, recv_until, tcp_connect

SLIRP = shutil.which("slirp-fullbolt")
TSHARK = shutil.which("tshark")
pytestmark = pytest.mark.skipif(not SLIRP or not shutil.which("socat"), reason="needs slirp and socat")

NODE = "Q8PPP"
USER, PASSWORD = "Q1ABC", "Secret9"
# slirp asks for an address for itself (0.0.0.0): the node gives it the one
# slirp answers on.
SETTINGS = {"ppphost.1": "ppp 1 log 5\nppp 1 pap user %s %s\nppp 1 ipcp remote address 10.0.2.2\nip route add 0.0.0.0/0 10.0.2.2 1 d\n"
            % (USER, PASSWORD)}


class Slirp:
    """socat joins two ptys; slirp talks PPP on one, the node opens the other."""

    def __init__(self, pap=False, pap_password=PASSWORD, redirect=None, options=()):
        self.dir = tempfile.mkdtemp(prefix="qnslirp-")
        self.node_tty = os.path.join(self.dir, "node")
        peer_tty = os.path.join(self.dir, "slirp")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.node_tty, "pty,raw,echo=0,link=" + peer_tty],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.node_tty) and os.path.exists(peer_tty)):
            assert time.monotonic() < deadline, "socat made no ptys"
            time.sleep(0.05)
        with open(os.path.join(self.dir, ".pap-secrets"), "w") as f:
            f.write("%s * %s\n" % (USER, pap_password))
        os.chmod(os.path.join(self.dir, ".pap-secrets"), 0o600)
        args = [SLIRP, "-P", "tty " + peer_tty]
        if pap:
            args.append("+pap")
        if redirect:
            args.append("redir tcp %d 10.0.2.15:%d" % redirect)
        args += list(options)
        # slirp ends when its standard input closes: a pipe that stays open.
        self.feeder = subprocess.Popen(["sleep", "600"], stdout=subprocess.PIPE)
        self.proc = subprocess.Popen(args, stdin=self.feeder.stdout, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=dict(os.environ, HOME=self.dir),
                                     start_new_session=True)
        self.feeder.stdout.close()

    def close(self):
        for p in (self.proc, self.feeder, self.socat):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def slirp_factory():
    made = []

    def make(**kw):
        s = Slirp(**kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


def node_config(tty):
    # LOG 512: every PPP frame to the capture file.
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 512\nHTTPPORT %d\n"
            "INTERFACE 1\n\tTYPE ASYNC\n\tCOM %s\n\tSPEED 38400\n\tPROTOCOL PPP\n\tMTU 1500\nENDINTERFACE\n"
            "PORT 1\n\tID PPP to slirp\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), tty)


def wait_file(node, name, text, timeout=30.0):
    deadline = time.monotonic() + timeout
    content = ""
    while time.monotonic() < deadline:
        if os.path.exists(node.path(name)):
            content = node.read(name)
            if text in content:
                return content
        time.sleep(0.1)
    raise AssertionError("%r not in %s:\n%s" % (text, name, content))


def pcap_fields(node, fields, display_filter):
    paths = [os.path.join(node.dir, "LOG", f) for f in os.listdir(node.path("LOG")) if f.endswith("_50.pcap")]
    assert paths, os.listdir(node.path("LOG"))
    cmd = [TSHARK, "-n", "-r", paths[0], "-Y", display_filter, "-T", "fields"]
    for f in fields:
        cmd += ["-e", f]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return [line.split("\t") for line in out.stdout.splitlines()]


def host_address():
    """An address of this machine other than loopback: slirp passes a
    connection's source on, and the node answers loopback sources itself."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        words = line.split()
        if "inet" in words:
            return words[words.index("inet") + 1].split("/")[0]
    return None


@pytest.mark.parametrize("pap", [False, True], ids=["no-auth", "pap"])
def test_ppp_opens_with_slirp_and_carries_tcp(make_node, slirp_factory, pap):
    here = host_address()
    if not here:
        pytest.skip("no address but loopback to reach slirp's forwarded port from")
    host_port = free_port()
    s = slirp_factory(pap=pap, redirect=(host_port, 23))
    node = make_node(node_config(s.node_tty), files=SETTINGS).start()
    log = wait_file(node, "ppplog.txt", "Local address 10.0.2.15, remote 10.0.2.2")
    # LCP opened before anything else, PAP only when slirp asked for it.
    assert "Lcp 1: [Ack-Sent] Layer up" in log or "Lcp 1: [Ack-Rcvd] Layer up" in log, log
    assert ("Pap 1: [Req-Sent] Layer up" in log) == pap, log
    assert "IPcp 1: [Ack-Sent] Layer up" in log or "IPcp 1: [Ack-Rcvd] Layer up" in log, log

    # slirp forwards the host port across the link to the node's own
    # telnet service: the login prompt comes back the same way.
    sock = tcp_connect(host_port, here, timeout=10)
    try:
        recv_until(sock, rb"Callsign: ", timeout=15)
    finally:
        sock.close()

    if TSHARK:
        node.stop()
        assert pcap_fields(node, ["frame.number"], "_ws.malformed || _ws.expert.severity == error") == []
        lcp = pcap_fields(node, ["ppp.code"], "lcp")
        assert ["1"] in lcp and ["2"] in lcp, lcp
        ipcp = pcap_fields(node, ["ppp.code", "ipcp.opt.ip_address"], "ipcp && ipcp.opt.ip_address")
        # slirp's Nak gives the node its address; the node's Nak gives slirp its own.
        assert ["3", "10.0.2.15"] in ipcp and ["2", "10.0.2.15"] in ipcp, ipcp
        assert ["3", "10.0.2.2"] in ipcp and ["2", "10.0.2.2"] in ipcp, ipcp
        pap_rows = pcap_fields(node, ["pap.code", "pap.peer_id"], "pap")
        if pap:
            assert ["1", USER] in pap_rows and "2" in [r[0] for r in pap_rows], pap_rows
        else:
            assert pap_rows == []
        assert pcap_fields(node, ["tcp.srcport"], "tcp.srcport == 23"), "no TCP from the node in the capture"


def node_and_sysop(make_node, slirp):
    """A node on the link to slirp, once IPCP is open, and a sysop of it."""
    from tunnet import Sysop
    from vethnet import SYSOP_FILES
    telnet = free_port()
    cfg = "TELNETPORT %d\nNUMCONSOLES 0\n" % telnet + node_config(slirp.node_tty)
    node = make_node(cfg, files=dict(SYSOP_FILES, **SETTINGS)).start()
    wait_file(node, "ppplog.txt", "Local address 10.0.2.15, remote 10.0.2.2")
    node.wait_listening(telnet)
    node.telnet = telnet
    return node, Sysop(telnet, NODE)


def test_the_node_pings_slirps_gateway_through_the_link(make_node, slirp_factory):
    node, sysop = node_and_sysop(make_node, slirp_factory())
    try:
        # Every second an echo request; the statistics line counts what
        # came back, and three answered out of three is what slirp gives.
        sysop.sock.sendall(b"ping 10.0.2.2 56 1\r\n")
        stats = sysop.expect(rb"10\.0\.2\.2 +1\.00 +3 +3 +100% +\d+\.\d\d +\d+\.\d\d\r\n", 40)
        sysop.sock.sendall(b"\r\n")
        sysop.expect(rb"Operation aborted\r\n", 10)
    finally:
        sysop.close()
    assert b"Target          Interval   Sent   Rcvd     %     Rtt     Ave" in stats, stats
    if TSHARK:
        node.stop()
        fields = ["icmp.type", "ip.src", "ip.dst", "icmp.ident", "icmp.seq"]
        icmp = pcap_fields(node, fields, "icmp")
        requests = [r for r in icmp if r[:3] == ["8", "10.0.2.15", "10.0.2.2"]]
        replies = [r for r in icmp if r[:3] == ["0", "10.0.2.2", "10.0.2.15"]]
        assert len(requests) >= 3 and len(replies) >= 3, icmp
        # Each reply answers one of the node's requests.
        assert {tuple(r[3:]) for r in replies} <= {tuple(r[3:]) for r in requests}, icmp


@pytest.mark.skipif(not TSHARK, reason="needs tshark")
def test_nothing_the_node_sends_exceeds_the_mru_slirp_asked_for(make_node, slirp_factory):
    node, sysop = node_and_sysop(make_node, slirp_factory(options=["mru 296"]))
    try:
        # 1028 bytes of echo request: in pieces that fit, answered whole.
        sysop.sock.sendall(b"ping 10.0.2.2 1000\r\n")
        sysop.expect(rb"Echo reply from 10\.0\.2\.2: rtt \d+ msec\r", 40)
    finally:
        sysop.close()
    node.stop()
    assert ["296"] in pcap_fields(node, ["lcp.opt.mru"], "lcp && ppp.code == 1 && lcp.opt.mru"), "slirp asked no MRU"
    sent = pcap_fields(node, ["ip.len", "ip.flags.mf", "ip.frag_offset"], "ip.src == 10.0.2.15 && icmp.type == 8 || "
                       "ip.src == 10.0.2.15 && ip.flags.mf == 1 || ip.src == 10.0.2.15 && ip.frag_offset > 0")
    assert len(sent) >= 4, sent  # 1008 bytes of ICMP in pieces of at most 272
    assert all(int(r[0]) <= 296 for r in sent), sent
    assert sum(int(r[0]) - 20 for r in sent) == 1008, sent


def test_a_refused_password_ends_the_link(make_node, slirp_factory):
    s = slirp_factory(pap=True, pap_password="other")
    node = make_node(node_config(s.node_tty), files=SETTINGS).start()
    wait_file(node, "ppplog.txt", "Authentication refused")
    log = wait_file(node, "ppplog.txt", "Lcp 1: [Closing] Layer finished")
    assert "Local address" not in log, log


def bridge(master, far_tty, stop):
    """Bytes both ways between a pty's master and another tty until stop."""
    far = os.open(far_tty, os.O_RDWR | os.O_NOCTTY)
    try:
        while not stop.is_set():
            r, _, _ = select.select([master, far], [], [], 0.2)
            for fd in r:
                data = os.read(fd, 4096)
                os.write(far if fd == master else master, data)
    finally:
        os.close(far)


class HayesModem:
    """A modem on the far end of the node's pty: it answers ATZ with OK and
    a dial with CONNECT, raises carrier through the node's modem seam, then
    joins the line to slirp's pty. Dropping carrier is the test's to do."""

    def __init__(self, far_tty, seam):
        self.master, self.slave = os.openpty()
        self.node_tty = os.ttyname(self.slave)
        self.far_tty = far_tty
        self.seam = seam
        self.heard = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _lines(self):
        buf = b""
        while not self.stop.is_set():
            r, _, _ = select.select([self.master], [], [], 0.2)
            if not r:
                continue
            buf += os.read(self.master, 1024)
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                yield line.decode("latin-1")

    def _run(self):
        for line in self._lines():
            self.heard.append(line)
            if line == "ATZ":
                os.write(self.master, b"ATZ\r\nOK\r\n")
            elif line.startswith("ATD"):
                open(os.path.join(self.seam, "dcd"), "w").close()
                os.write(self.master, b"CONNECT 38400\r\n")
                break
        bridge(self.master, self.far_tty, self.stop)

    def drop_carrier(self):
        os.unlink(os.path.join(self.seam, "dcd"))

    def close(self):
        self.stop.set()
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


DIAL_SCRIPT = """; the peer answers at once
send ATZ
wait 3000 OK exiterr
send ATDT5551234
wait 30000 CONNECT exiterr
mode ppp
ppp log 5
ppp ipcp remote address 10.0.2.2
"""


def test_a_dialled_modem_line_carries_ppp_and_losing_the_carrier_hangs_up_once(make_node, slirp_factory, tmp_path):
    from tunnet import Sysop
    from vethnet import SYSOP_FILES
    s = slirp_factory()
    seam = str(tmp_path / "seam")
    os.mkdir(seam)
    modem = HayesModem(s.node_tty, seam)
    try:
        telnet = free_port()
        cfg = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nLOG 512\nHTTPPORT %d\nTELNETPORT %d\nNUMCONSOLES 0\n"
               "INTERFACE 1\n\tTYPE ASYNC\n\tCOM %s\n\tSPEED 38400\n\tPROTOCOL MODEM\n\tMTU 1500\nENDINTERFACE\n"
               "PORT 1\n\tID Dial-up to slirp\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), telnet,
                                                                               modem.node_tty)
        node = make_node(cfg, files=dict(SYSOP_FILES, **{"call.scr": DIAL_SCRIPT}),
                         env={"QN_MODEM_SEAM": seam}).start()
        node.wait_listening(telnet)
        sysop = Sysop(telnet, NODE)
        try:
            assert sysop.cmd("dun log 7") == "DUN Logging Level = 7\n"
            assert sysop.cmd("dial 1 call.scr") == "Ok\n"
            log = wait_file(node, "ppplog.txt", "Local address 10.0.2.15, remote 10.0.2.2")
            assert "Physical layer up" in log, log
            assert modem.heard[:2] == ["ATZ", "ATDT5551234"], modem.heard
            dun = node.read("DUNLOG.TXT")
            for line in ("Dialer started on port 1: using script: call.scr", "Recognised: OK",
                         "Recognised: CONNECT 38400", "Script: mode ppp"):
                assert line in dun, dun
            assert sysop.cmd("dial 1 call.scr") == "Error (1)\n"  # one call at a time

            modem.drop_carrier()
            dun = wait_file(node, "DUNLOG.TXT", "Dialer stopped")
            assert dun.count("No DCD") == 1 and dun.count("Dialer stopped") == 1, dun
            assert "Interface 1 PPP stopped" in node.read("ppplog.txt")
            # DTR dropped for the hang-up and raised again, once.
            with open(os.path.join(seam, "dtr")) as f:
                assert f.read() == "0\n1\n"
        finally:
            sysop.close()
    finally:
        modem.close()


def test_a_caller_turns_the_dial_in_line_into_a_ppp_link_with_xlink(make_node, slirp_factory, tmp_path):
    s = slirp_factory()
    seam = str(tmp_path / "seam")
    os.mkdir(seam)
    open(os.path.join(seam, "dcd"), "w").close()  # the caller is on the line
    master, slave = os.openpty()
    stop = threading.Event()
    pump = None
    try:
        cfg = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nHTTPPORT %d\nNUMCONSOLES 0\n"
               "INTERFACE 1\n\tTYPE ASYNC\n\tCOM %s\n\tSPEED 38400\n\tPROTOCOL MODEM\n\tMTU 1500\nENDINTERFACE\n"
               "PORT 1\n\tID Dial-in\n\tINTERFACENUM 1\nENDPORT\n") % (NODE, free_port(), os.ttyname(slave))
        # Not the example passwords: those only let loopback in.
        files = {"USERPASS.SYS": "Q8ABC Dialin7\n", "PASSWORD.SYS": "Q8ABC Sysop7x\n",
                 "ppphost.1": "ppp 1 log 5\nppp 1 ipcp remote address 10.0.2.2\n"}
        node = make_node(cfg, files=files, env={"QN_MODEM_SEAM": seam}).start()
        seen = b""

        def until(pattern, timeout=20.0):
            nonlocal seen
            deadline = time.monotonic() + timeout
            while not re.search(pattern, seen):
                assert time.monotonic() < deadline, seen
                r, _, _ = select.select([master], [], [], 0.2)
                if r:
                    seen += os.read(master, 1024)
            found, seen = seen, b""
            return found

        os.write(master, b"\r")
        until(rb"Callsign: ")
        os.write(master, b"Q8ABC\r")
        until(rb"Password[^:]*: ")
        os.write(master, b"Dialin7\r")
        until(rb"LA for languages")
        os.write(master, b"xlink ppp\r")
        until(rb"200 Entering ppp mode")
        pump = threading.Thread(target=bridge, args=(master, s.node_tty, stop), daemon=True)
        pump.start()
        log = wait_file(node, "ppplog.txt", "Local address 10.0.2.15, remote 10.0.2.2")
        assert "Physical layer up" in log, log

        os.unlink(os.path.join(seam, "dcd"))
        log = wait_file(node, "ppplog.txt", "Interface 1 PPP stopped")
        assert "Physical layer down" in log, log
    finally:
        stop.set()
        if pump:
            pump.join(5)
        os.close(master)
        os.close(slave)


def test_restart_and_stop_with_ipcp_open_keep_the_heap_sound(make_node, slirp_factory):
    """Closing the PPP interface puts the port's own address back: the port
    must still be there when a RESTART or a SIGTERM closes the interface."""
    node, sysop = node_and_sysop(make_node, slirp_factory())
    try:
        sysop.line("RESTART")
        first = node.wait_output(r"QnWin finished\n", timeout=30)
    finally:
        sysop.close()
    # The whole start-up runs again in the same process, PPP with it.
    node.wait_output(r"Processing BOOTCMDS\.SYS", start=first.end(), timeout=30)
    node.wait_listening(node.telnet)
    assert node.stop() == 0, node.errors
    assert "AddressSanitizer" not in node.errors, node.errors


class ScriptedPeer:
    """A PPP peer written here, on the master side of a pty the node opens:
    it frames, escapes every control character and checks the FCS, and its
    test drives the negotiation by hand."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.node_tty = os.ttyname(self.slave)
        self.buf = b""

    def send(self, proto, info):
        # The PPP frame check sequence is the AX.25 one (CRC-16/X.25).
        frame = with_crc(b"\xff\x03" + proto.to_bytes(2, "big") + info)
        out = bytearray(b"\x7e")
        for b in frame:
            if b in (0x7E, 0x7D) or b < 0x20:
                out += bytes([0x7D, b ^ 0x20])
            else:
                out.append(b)
        os.write(self.master, bytes(out + b"\x7e"))

    def send_ctl(self, proto, code, ident, data=b""):
        self.send(proto, bytes([code, ident]) + (len(data) + 4).to_bytes(2, "big") + data)

    def frames(self, timeout=20.0):
        """The node's frames as they come: (protocol, information, length of
        the frame without flags and escapes)."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\x7e" in self.buf:
                raw, self.buf = self.buf.split(b"\x7e", 1)
                frame, esc = bytearray(), False
                for b in raw:
                    if esc:
                        frame.append(b ^ 0x20)
                        esc = False
                    elif b == 0x7D:
                        esc = True
                    elif b >= 0x20:
                        frame.append(b)
                if len(frame) < 4:
                    continue
                assert with_crc(bytes(frame[:-2])) == bytes(frame), frame.hex()
                body = bytes(frame[:-2])
                if body[:2] == b"\xff\x03":
                    body = body[2:]
                if body[0] & 1:
                    proto, info = body[0], body[1:]
                else:
                    proto, info = int.from_bytes(body[:2], "big"), body[2:]
                yield proto, info, len(frame)
            left = deadline - time.monotonic()
            assert left > 0, "no frame from the node"
            r, _, _ = select.select([self.master], [], [], min(left, 0.5))
            if r:
                self.buf += os.read(self.master, 4096)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


LCP, PAP, IPCP, IPV4 = 0xC021, 0xC023, 0x8021, 0x0021
MAGIC = bytes([5, 6, 0x51, 0x1A, 0xBC, 0x07])


def scripted_node(make_node, peer, extra=""):
    cfg = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nHTTPPORT %d\nNUMCONSOLES 0\n"
           "INTERFACE 1\n\tTYPE ASYNC\n\tCOM %s\n\tSPEED 38400\n\tPROTOCOL PPP\n\tMTU 1500\nENDINTERFACE\n"
           "PORT 1\n\tID PPP to a script\n\tINTERFACENUM 1\n\tIPADDRESS 10.0.9.2\nENDPORT\n"
           ) % (NODE, free_port(), peer.node_tty)
    files = {"ppphost.1": "ppp 1 log 5\nppp 1 pap user %s %s\n%s" % (USER, PASSWORD, extra)}
    return make_node(cfg, files=files).start()


def test_a_peer_asking_chap_is_told_pap_and_the_node_authenticates_by_pap(make_node):
    peer = ScriptedPeer()
    try:
        scripted_node(make_node, peer)
        # CHAP with MD5 as such peers ask it first (the algorithm byte makes
        # the option five bytes long).
        peer.send_ctl(LCP, 1, 1, bytes([3, 5, 0xC2, 0x23, 5]) + MAGIC)
        answer = None
        acked = False
        for proto, info, _ in peer.frames():
            if proto != LCP:
                continue
            if info[0] == 1:  # the node's own request: granted
                peer.send_ctl(LCP, 2, info[1], info[4:])
            elif info[1] == 1 and info[0] in (2, 3, 4):
                answer = info
                break
        assert answer[0] == 3, answer.hex()  # Configure-Nak ...
        assert answer[4:] == bytes([3, 4, 0xC0, 0x23]), answer.hex()  # ... suggesting PAP
        # The peer takes the suggestion; LCP opens and the node logs in by PAP.
        peer.send_ctl(LCP, 1, 2, bytes([3, 4, 0xC0, 0x23]) + MAGIC)
        for proto, info, _ in peer.frames():
            if proto == LCP and info[0] == 1:
                peer.send_ctl(LCP, 2, info[1], info[4:])
            elif proto == LCP and info[0] == 2 and info[1] == 2:
                acked = True
            elif proto == PAP and info[0] == 1:
                user = info[5:5 + info[4]]
                break
        assert acked
        assert user == USER.encode()
    finally:
        peer.close()
