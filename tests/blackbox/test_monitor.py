"""The protocol monitor seen by a sysop over telnet while a scripted KISS TNC
on a pty exchanges frames with the node: the monitor lines name the frames
as tshark decodes them from the node's own link-type-3 capture, the port,
callsign, direction, UI-only and hex choices hold back or add exactly what
they should, every frame reaches a UDP collector as an L2Trace report
with its members in order, and a link reports its coming up and its status."""

import json
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from kisstnc import KissTnc, frame
from qnnode import example_config, free_ports, open_pty
from telnet_client import TelnetClient
from test_capture_tshark import capture_path, kiss, pcap_records, repeated

NODECALL = "Q1QRN"
PROMPT = "\r%s:QNODE} " % NODECALL
FILES = {
    "USERPASS.SYS": "Q8ABC userpass\n",
    "PASSWORD.SYS": "Q8ABC sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
# A monitor line: source, destination, digipeaters, control text.
LINE = re.compile(r"AX25: ([A-Z0-9-]+)>([A-Z0-9-]+)((?:,[A-Z0-9-]+\*?)*) <([^>]*)>")
U_NAMES = {0x03: "UI", 0x0F: "DM", 0x2F: "C", 0x43: "D", 0x63: "UA", 0x6F: "SABME", 0x87: "FRMR",
           0xAF: "XID", 0xE3: "TEST"}
S_NAMES = {0x01: "RR", 0x05: "RNR", 0x09: "REJ", 0x0D: "SREJ"}


class Sysop(TelnetClient):
    """A telnet session at sysop level; monitor output arrives between the
    replies, so everything read is kept."""

    def __init__(self, port, termprog=False):
        super().__init__(port)
        self.login("Q8ABC", "userpass")
        # A terminal program announces itself with its first line; the node
        # then ends its lines with CR alone.
        self.newline = b"\r" if termprog else b"\r\n"
        if termprog:
            self.sock.sendall(b"BPQTERMTCP\r\n")
        assert "Ok" in self.cmd("@ sysoppass")

    def cmd(self, line):
        """The reply to one command, with any monitor text that came before
        it (CRs as the node sends them)."""
        prompt = PROMPT.encode().replace(b"\r", self.newline)
        return self.command(line, prompt, newline=self.newline).replace("\r\n", "\r")

    def monitor(self, tnc, frames, until, timeout=10.0):
        """Monitor text shown while the TNC sends the frames, up to `until`;
        what was read is taken."""
        for f in frames:
            tnc.write(kiss(f))
        self.wait(until, timeout)
        time.sleep(0.3)  # anything that should not be there would follow now
        self.sock.settimeout(0.2)
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                self.buf += chunk
        except socket.timeout:
            pass
        text, self.buf = self.buf, b""
        return text.decode("latin-1").replace("\r\n", "\r")


def kiss_node_with_collector(make_node, clock_rate, **keywords):
    """A started node whose port 1 is a KISS line on a pty and whose NETMON
    collector is a socket of the test: (node, pty master, collector). No ID
    and no NODES poll come among the frames the test looks at."""
    master, device = open_pty()
    collector = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        collector.bind(("127.0.0.1", 0))
        telnet, http = free_ports(2)
        config = example_config(NODECALL=NODECALL, NODEALIAS="QNODE", NUMCONSOLES=0,
                                TELNETPORT=telnet, HTTPPORT=http, IDINTERVAL=0, NODESINTERVAL=0,
                                NETMON="127.0.0.1:%d" % collector.getsockname()[1], **keywords)
        config = config.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % device)
        node = make_node(config, files=FILES, clock_rate=clock_rate).start()
        node.wait_listening(telnet)
    except BaseException:
        collector.close()
        os.close(master)
        raise
    node.telnet_port = telnet
    return node, master, collector


@pytest.fixture
def setup(make_node):
    node, master, collector = kiss_node_with_collector(make_node, 10, LOG=32767)
    yield node, KissTnc(master), Sysop(node.telnet_port), collector
    collector.close()
    os.close(master)


def expected_ctrl(ctl, command_bit, source_bit):
    """The monitor's control text for a modulo-8 control byte and C bits."""
    cr = "C" if command_bit and not source_bit else "R" if source_bit and not command_bit else "V1"
    pf = ctl & 0x10
    if not ctl & 1:
        parts = ["I", cr] + (["P" if cr != "R" else "F"] if pf else []) + ["R%d" % (ctl >> 5), "S%d" % (ctl >> 1 & 7)]
    elif ctl & 3 == 1:
        parts = [S_NAMES[ctl & 0x0F], cr] + (["P" if cr != "R" else "F"] if pf else []) + ["R%d" % (ctl >> 5)]
    else:
        parts = [U_NAMES.get(ctl & 0xEF, "ctrl=%d" % ctl), cr] + (["P" if cr != "R" else "F"] if pf else [])
    return " ".join(parts)


def tshark_rows(path):
    out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=|",
                          "-e", "_ws.col.Source", "-e", "_ws.col.Destination", "-e", "ax25.ctl"],
                         capture_output=True, text=True, check=True).stdout
    return [line.split("|") for line in out.splitlines()]


def reports(sock, count, timeout=5.0, kind="L2Trace"):
    """L2Trace datagrams (or those of another @type) as lists of (key, value)
    pairs in their order; the collector's other datagrams are passed over."""
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < count and time.monotonic() < deadline:
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        pairs = json.loads(data.decode("latin-1"), object_pairs_hook=list)
        if dict(pairs).get("@type") == kind:
            out.append(pairs)
    return out


TRAFFIC = [
    frame("Q1XYZ", "Q1ABC", 0x03, b"hello", pid=0xF0),
    repeated(frame("APRS", "Q1ABC-7", 0x03, b"pos", pid=0xF0, digis=("WIDE1-1", "WIDE2-1")), 1),
    frame("Q1XYZ", "Q1ABC", 0x3F),                                        # SABM, P
    frame("Q1XYZ-2", "Q1ABC", 5 << 5 | 0x10 | 3 << 1, b"I frame", pid=0xF0),  # I N(R) 5 P N(S) 3
    frame("Q1ABC", "Q1XYZ-2", 2 << 5 | 0x01, command=False),              # RR response N(R) 2
    frame("Q1ABC", "Q1XYZ", 0x97, b"\x00\xa6\x01", command=False),       # FRMR, F
    frame(NODECALL, "Q1ABC", 0xF3, b"ping"),                              # TEST command to the node
]


@pytest.mark.skipif(not shutil.which("tshark"), reason="tshark is needed (tools/setup.sh)")
def test_monitor_lines_agree_with_tshark(setup):
    node, tnc, sysop, _ = setup
    assert sysop.cmd("mport 1").startswith("MPORT = #00000002")
    assert "Monitor is ON" in sysop.cmd("mon on")
    text = sysop.monitor(tnc, TRAFFIC, rb"AX25: Q1QRN>Q1ABC <TEST R F>ping")
    assert re.search(r"\r \*\*\* \d\d:\d\d:\d\d port 1 rcvd:\rAX25: Q1ABC>Q1XYZ <UI C> ilen=5 pid=240 DATA:\rhello", text)
    assert "AX25: Q1ABC-7>APRS,WIDE1-1*,WIDE2-1 <UI C> ilen=3 pid=240 DATA:\rpos" in text
    assert "<FRMR R F>{ <I R F R0 S0> Vs=3 Vr=5 Invalid ctrl}" in text
    assert re.search(r"port 1 sent:\rAX25: Q1QRN>Q1ABC <TEST R F>ping", text)
    lines = LINE.findall(text)
    assert len(lines) == len(TRAFFIC) + 1, text

    # Each monitor line against the captured frame it describes, in order:
    # tshark's source, destination and control, and the C bits on the wire.
    path = capture_path(node)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and len(pcap_records(path)) < len(lines):
        time.sleep(0.2)
    captured = list(zip(tshark_rows(path), pcap_records(path)))
    for src, dst, digis, ctrl in lines:
        while captured and (captured[0][0][0], captured[0][0][1]) != (src, dst):
            captured.pop(0)  # frames the monitor hides by default (NODES broadcasts)
        assert captured, (src, dst, ctrl)
        (t_src, t_dst, t_ctl), raw = captured.pop(0)
        assert ctrl == expected_ctrl(int(t_ctl, 16), raw[6] & 0x80, raw[13] & 0x80), (src, dst)


def test_filters_by_port_call_direction_and_frame_class(setup):
    node, tnc, sysop, _ = setup
    sysop.cmd("mport 1")
    sysop.cmd("mon on")
    fwd = frame("Q1XYZ", "Q1ABC", 0x03, b"fwd", pid=0xF0)
    back = frame("Q1ABC", "Q1XYZ", 0x03, b"back", pid=0xF0)
    end = frame("Q1END", "Q1ABC", 0x03, b"end", pid=0xF0)
    # Callsign filters, one direction: only Q1XYZ -> Q1ABC.
    assert sysop.cmd("mfrom q1xyz").startswith("MFROM: Q1XYZ\r")
    assert sysop.cmd("mto Q1ABC").startswith("MTO: Q1ABC\r")
    assert sysop.cmd("mdir 1").startswith("MDIR: 1 (uni-directional tracing)\r")
    text = sysop.monitor(tnc, [fwd, back], rb"back")
    assert "Q1XYZ>Q1ABC" in text and "fwd" not in text
    # Both directions between the two stations; others stay out.
    sysop.cmd("mdir 2")
    text = sysop.monitor(tnc, [fwd, end, back], rb"back")
    assert "fwd" in text and "end" not in text
    # Sent frames only: the node's TEST answer shows, what it heard does not.
    sysop.cmd("mto all")
    sysop.cmd("mfrom all")
    assert sysop.cmd("mmask 3FE").startswith("MMASK = 03FE")
    text = sysop.monitor(tnc, [fwd, frame(NODECALL, "Q1ABC", 0xF3, b"ping")], rb"<TEST R F>ping")
    assert "port 1 sent:" in text and "rcvd" not in text
    # No port selected: nothing at all. Once the capture holds the frames,
    # their monitor text would have been sent ahead of the next reply.
    sysop.cmd("mmask 3FF")
    assert sysop.cmd("mport none").startswith("MPORT = #00000000")
    path = capture_path(node)
    before = len(pcap_records(path))
    for f in (fwd, back, end):
        tnc.write(kiss(f))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and len(pcap_records(path)) < before + 3:
        time.sleep(0.1)
    assert len(pcap_records(path)) >= before + 3
    reply = sysop.cmd("mport")
    assert reply.startswith("MPORT = #00000000"), reply


def test_terminal_program_chooses_ui_only_or_s_and_u_frames(setup):
    node, tnc, _, _ = setup
    term = Sysop(node.telnet_port, termprog=True)
    term.cmd("mport 1")
    term.cmd("mmask 43FF")  # with hex
    iframe = frame("Q1XYZ", "Q1ABC", 0x10, b"iii", pid=0xF0)
    sabm = frame("Q1XYZ", "Q1ABC", 0x3F)
    ui = frame("Q1XYZ", "Q1ABC", 0x03, b"u", pid=0xF0)
    # Control line: port mask (list position 0), TX, 0x04 off, 0x08, 0x10, 0x02 (UI only) on.
    term.cmd("\\\\\\\\0001 1 0 0 0 1")
    text = term.monitor(tnc, [iframe, sabm, ui], rb"\xfe")
    # A header framed by 0xFF and the end mark 0xFE; only the UI frame, with its hex dump.
    assert re.search(r"\xff\r \*\*\* \d\d:\d\d:\d\d port 1 rcvd:\rAX25: Q1ABC>Q1XYZ <UI C> "
                     r"ilen=1 pid=240 DATA:\ru\n\r\r 75 \r\xfe", text), text
    assert "<I " not in text and "<C " not in text
    # Now S and U frames too (0x04 on, 0x02 off): SABM and I frame show.
    term.cmd("\\\\\\\\0001 1 1 0 0 0")
    text = term.monitor(tnc, [iframe, sabm], rb"<C C P>[^\xfe]*\xfe")
    assert "<I C P R0 S0> ilen=3" in text and "<C C P>" in text


def test_l2trace_reports_reach_the_collector(setup):
    node, tnc, sysop, collector = setup
    hello = frame("Q1XYZ", "Q1ABC", 0x03, b"hello", pid=0xF0)
    tnc.write(kiss(hello))
    tnc.write(kiss(frame(NODECALL, "Q1ABC", 0xF3, b"ping")))
    got = reports(collector, 3)
    ui = [r for r in got if dict(r).get("l2Type") == "UI"]
    assert ui, got
    keys = [k for k, _ in ui[0]]
    assert keys == ["@type", "reportFrom", "serial", "time", "port", "isRF", "dirn", "srce", "dest",
                    "ctrl", "l2Type", "modulo", "cr", "ilen", "pid", "ptcl", "info"]
    d = dict(ui[0])
    assert (d["@type"], d["reportFrom"], d["port"], d["dirn"]) == ("L2Trace", NODECALL, "1", "rcvd")
    assert (d["srce"], d["dest"], d["ctrl"], d["pid"], d["ptcl"], d["info"]) == \
        ("Q1ABC", "Q1XYZ", 3, 240, "DATA", "hello")
    sent = [dict(r) for r in got if dict(r).get("dirn") == "sent"]
    assert sent and sent[0]["l2Type"] == "TEST" and sent[0]["cr"] == "R" and sent[0]["pf"] == "F"
    serials = [dict(r)["serial"] for r in got]
    assert serials == sorted(serials) and len(set(serials)) == len(serials)


def test_the_collector_hears_the_node_start_and_stop(setup):
    node, tnc, sysop, collector = setup
    # Once at the end of start-up and once from the first pass that finds
    # the collector reachable.
    up = reports(collector, 2, kind="NodeUpEvent")
    assert len(up) == 2, up
    d = dict(up[0])
    assert [k for k, _ in up[0]][:4] == ["@type", "time", "nodeCall", "nodeAlias"]
    assert (d["nodeCall"], d["software"], d["version"]) == (NODECALL, "QnWin", "504p")
    assert "UptimeSecs" not in d
    sysop.sock.close()
    assert node.stop() == 0
    down = reports(collector, 1, kind="NodeDownEvent")
    assert down and dict(down[0])["reason"] == "Shutdown", down


def ours(sock, call, seconds):
    """Datagrams that arrive within the time and name the node call: other
    nodes on this machine may report to the default port too."""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        if call.encode() in data:
            got.append(data)
    return got


def test_without_netmon_nothing_goes_to_the_default_collector_port(make_node):
    """No NETMON keyword, no collector: frames flow and the default port
    13579 hears nothing from this node."""
    call = "Q1NNM"
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        listener.bind(("127.0.0.1", 13579))
    except OSError:
        listener.close()
        pytest.skip("UDP 13579 is in use on this machine")
    master, device = open_pty()
    try:
        telnet, http = free_ports(2)
        config = example_config(NODECALL=call, NODEALIAS="QNODE", LOG=32767, NUMCONSOLES=0,
                                TELNETPORT=telnet, HTTPPORT=http, IDINTERVAL=0, NODESINTERVAL=0)
        assert "NETMON" not in config.upper()
        config = config.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % device)
        node = make_node(config, files=FILES, clock_rate=10).start()
        node.wait_listening(telnet)
        tnc = KissTnc(master)
        for f in TRAFFIC[:2] + [frame(call, "Q1ABC", 0xF3, b"ping")]:
            tnc.write(kiss(f))
        # The node answers the TEST (a response with F): frames went both ways.
        answers = tnc.frames(1, timeout=10, want=lambda f: len(f) > 15 and f[15] == 0xF3)
        assert any(len(f) > 15 and f[15] == 0xF3 for f in answers), answers
        assert ours(listener, call, 1.5) == []
        assert node.stop() == 0
        assert ours(listener, call, 0.5) == []
    finally:
        listener.close()
        os.close(master)


LINK_STATUS_KEYS = ["@type", "time", "node", "direction", "id", "port", "remote", "local", "isRF",
                    "upForSecs", "frmsRcvd", "frmsSent", "frmsResent", "frmsQueued", "frmsQdPeak",
                    "bytesRcvd", "bytesSent", "bpsTxMean", "bpsRxMean", "frmQMax", "l2rttMs"]


def test_a_link_reports_up_and_its_status_every_five_minutes(make_node):
    """A station connects over KISS and sends a line; the collector hears
    the link come up and, five node minutes later, its status with the
    bytes it carried."""
    # T3 beyond the report: the link stays quiet, nothing polls it.
    node, master, collector = kiss_node_with_collector(make_node, 60, T3=3600)
    try:
        tnc = KissTnc(master)
        tnc.write(kiss(frame(NODECALL, "Q1ABC", 0x3F)))  # SABM, P
        got = tnc.frames(1, timeout=10, want=lambda f: len(f) > 15 and f[15] == 0x73)
        assert any(len(f) > 15 and f[15] == 0x73 for f in got), got
        up = reports(collector, 1, timeout=10, kind="LinkUpEvent")
        assert up and dict(up[0])["remote"] == "Q1ABC" and dict(up[0])["direction"] == "incoming", up
        tnc.write(kiss(frame(NODECALL, "Q1ABC", 0x00, b"\r", pid=0xF0)))  # I N(R) 0 N(S) 0
        # Acknowledge what the node's shell answers, until the report comes,
        # and answer its polls: on a busy machine an acknowledgement can come
        # after T1, and a station that ignored the polls would see the link
        # given up before the report.
        status, vr = [], 0
        deadline = time.monotonic() + 60

        def wanted(f):  # an I frame, or RR, RNR or REJ with P
            return len(f) > 15 and (not f[15] & 1 or f[15] & 0x13 == 0x11)

        while not status and time.monotonic() < deadline:
            for f in tnc.frames(1, timeout=0.3, want=wanted):
                if len(f) > 15 and not f[15] & 1:
                    vr = (f[15] >> 1 & 7) + 1 & 7
                    tnc.write(kiss(frame(NODECALL, "Q1ABC", vr << 5 | 0x01 | f[15] & 0x10, command=False)))
                elif wanted(f):  # answered by RR with F
                    tnc.write(kiss(frame(NODECALL, "Q1ABC", vr << 5 | 0x11, command=False)))
            status = reports(collector, 1, timeout=0.2, kind="LinkStatus")
        assert status, "no LinkStatus within five node minutes"
        assert [k for k, _ in status[0]] == LINK_STATUS_KEYS, status
        d = dict(status[0])
        assert (d["node"], d["remote"], d["local"], d["port"]) == (NODECALL, "Q1ABC", NODECALL, "1")
        assert d["upForSecs"] >= 290 and d["frmsRcvd"] == 1 and d["bytesRcvd"] == 1, d
        assert d["frmsSent"] >= 1 and d["bytesSent"] > 0 and d["frmsQueued"] == 0, d
        node.wait_log(r"Sending PNMP status")
    finally:
        collector.close()
        os.close(master)
