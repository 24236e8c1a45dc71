"""NET/ROM against the Linux kernel's own NET/ROM in a qemu guest (the peer
in shared/peers/kernel-netrom): the node, a KISS TCP client on the guest's
port, and the kernel learn each other and the nodes behind each other from
NODES broadcasts both ways, and the node relays a packet the kernel sends
towards a node behind it; circuits both ways: a node user reaches the
kernel's greeting and echo, the kernel reaches the node's prompt, and both
ends close cleanly. The tests of this file share one guest boot."""

import calendar
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from kisstnc import addr_text
from netrom_nodes import TSHARK, FILES, AxudpPeer, Sysop, axudp_link, netrom_fields, node_config, nodes_frame
from qnnode import Node, free_port, free_ports

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
PEER = os.environ.get("QN_KERNEL_PEER",
                      os.path.join(SOURCE, "..", "shared", "peers", "kernel-netrom"))
QEMU = shutil.which("qemu-system-x86_64")
NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))
NODE, ALIAS = "Q1QNW", "QNKRN"
CHAT, CHAT_ALIAS = "Q1QNW-8", "QNCHT"


class Guest:
    """The booted guest: its ports and a way to run commands in it."""

    def __init__(self):
        self.kiss_port, self.ctl_port = free_ports(2)
        self.run_dir = tempfile.mkdtemp(prefix="qn-kernel-peer-")
        self.env = dict(os.environ, KISS_PORT=str(self.kiss_port), CTL_PORT=str(self.ctl_port),
                        KRN_RUN=self.run_dir, PATH=self.software_qemu() + os.pathsep + os.environ["PATH"])

    def software_qemu(self):
        """A qemu-system-x86_64 first on the peer's PATH that swaps KVM for
        software emulation. The peer asks for KVM whenever /dev/kvm is
        writable, but some virtual machines offer a /dev/kvm that never boots
        a guest; software emulation boots this one in seconds everywhere.
        QN_KERNEL_PEER_KVM=1 keeps KVM."""
        bin_dir = os.path.join(self.run_dir, "bin")
        os.mkdir(bin_dir)
        if os.environ.get("QN_KERNEL_PEER_KVM") == "1":
            return bin_dir
        wrapper = os.path.join(bin_dir, "qemu-system-x86_64")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "prev=\n"
                    "for a; do\n"
                    "  shift\n"
                    "  [ \"$prev\" = -accel ] && [ \"$a\" = kvm ] && a=tcg,tb-size=64\n"
                    "  set -- \"$@\" \"$a\"; prev=$a\n"
                    "done\n"
                    "exec %s \"$@\"\n" % QEMU)
        os.chmod(wrapper, 0o755)
        return bin_dir

    def start(self):
        t0 = time.monotonic()
        r = subprocess.run([os.path.join(PEER, "start-peer.sh")], env=self.env, capture_output=True,
                           text=True, timeout=600)
        self.boot_seconds = time.monotonic() - t0
        if r.returncode != 0:
            raise AssertionError("the kernel peer did not boot:\n%s\n%s" % (r.stdout, r.stderr))

    def ctl(self, *commands):
        return subprocess.run([os.path.join(PEER, "ctl.py")] + list(commands), env=self.env, capture_output=True,
                              text=True, timeout=60).stdout

    def stop(self):
        subprocess.run([os.path.join(PEER, "stop-peer.sh"), self.run_dir], env=self.env, capture_output=True,
                       timeout=60)
        shutil.rmtree(self.run_dir, ignore_errors=True)


@pytest.fixture(scope="module")
def guest():
    if not os.path.isdir(PEER):
        pytest.skip("the kernel NET/ROM peer is not at %s" % PEER)
    if not QEMU:
        pytest.skip("qemu-system-x86_64 is not installed (tools/setup.sh installs it)")
    if not os.environ.get("QNWIN"):
        pytest.skip("QNWIN is not set (CTest sets it to the built qnwin)")
    g = Guest()
    try:
        g.start()
        g.ctl(FAR_NODE)
        yield g
    finally:
        g.stop()


@pytest.fixture(scope="module")
def node(guest):
    """The node: port 1 a KISS TCP client of the guest, port 2 an AXUDP link
    to the scripted station Q2PER, whose nodes it advertises (the ROUTES
    line gives that neighbour a link trip time). One node for the file: the
    guest serves one KISS client, and a second one would wait for the guest
    to notice that the first has gone."""
    telnet, http = free_ports(2)
    np, pp = free_ports(2, socket.SOCK_DGRAM)
    kiss = ("INTERFACE 1\n\tTYPE TCP\n\tPROTOCOL KISS\n\tIOADDR 127.0.0.1\n\tINTNUM %d\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Kernel peer over KISS TCP\n\tINTERFACENUM 1\n\tFRACK 3000\n\tQUALITY 200\nENDPORT\n"
            % guest.kiss_port)
    routes = "ROUTES\nQ2PER 2 200 0 0 0 5000 15 100\n***\n"
    chat = "CHATPORT %d\nCHATCALL %s\nCHATALIAS %s\nCHATLOG 256\n" % (free_port(), CHAT, CHAT_ALIAS)
    cfg = node_config(NODE, ALIAS, telnet, http, [kiss, axudp_link(2, np, pp, mine="127.0.5.1", peer="127.0.5.2")],
                      chat + routes)
    n = Node(cfg, files=FILES, clock_start=NOON)
    peer = AxudpPeer("Q2PER", NODE, np, pp, "127.0.5.2", "127.0.5.1")
    # Q2PER stays alive for the whole file, as a neighbour does: the node's
    # link supervision opens a link to it whenever none is up.
    peer.answer_in_background()
    try:
        n.start()
        n.wait_listening(telnet)
        n.wait_log(r"Iface 1 Connected to server", timeout=120)
        n.sysop = Sysop(telnet, NODE, ALIAS)
        n.telnet = telnet
        assert n.sysop.cmd("n add Q1QNW-7:QNWCHT Q1QNW 0 150") == "Ok\r"
        peer.ui_frame("NODES", nodes_frame("PER", [("Q5DST", "DST", "Q2OTH", 200)]))
        n.peer = peer
        yield n
    finally:
        peer.close()
        n.kill()


# A node two hops away on the kernel's side: Q1FAR through Q1XYZ. Every
# netromd broadcast ages the kernel's routes, so a slow run would see it
# expire; it is entered again before each broadcast the test asks for.
FAR_NODE = "nrparms -nodes Q1FAR + KFAR 120 6 radio Q1XYZ"


def kernel_nodes(guest):
    return guest.ctl("cat /proc/net/nr_nodes")


def kernel_learns(guest, node, calls, timeout=60.0):
    """Broadcasts from the node until the kernel's node table holds every call."""
    deadline = time.monotonic() + timeout
    while True:
        node.sysop.cmd("bcast 1")
        table = kernel_nodes(guest)
        # The kernel writes SSID 0 as "-0".
        if all(re.search(r"^%s%s\s" % (re.escape(c), "" if "-" in c else "-0"), table, re.M) for c in calls):
            return table
        if time.monotonic() > deadline:
            raise AssertionError("the kernel did not learn %s:\n%s" % (calls, table))
        time.sleep(2)


def node_learns(guest, node, pattern, timeout=150.0):
    """Starts netromd anew until the node's N * matches. Under software
    emulation a new netromd sends its first broadcast some 30 s after its
    start (and one a minute after that), so each start gets 45 s before the
    next."""
    deadline = time.monotonic() + timeout
    while True:
        guest.ctl(FAR_NODE + "; kill $(pidof netromd); sleep 0.3; netromd -i -t 1 -p 1")
        started = time.monotonic()
        while time.monotonic() - started < 45:
            out = node.sysop.cmd("n *")
            if re.search(pattern, out):
                return out
            time.sleep(0.5)
        if time.monotonic() > deadline:
            raise AssertionError("the node did not learn %r:\n%s" % (pattern, out))


def test_node_and_kernel_learn_each_other_and_the_nodes_behind(guest, node):
    # The kernel: this node, its local node and the node behind its other port.
    table = kernel_learns(guest, node, [NODE, "Q1QNW-7", "Q5DST"])
    assert re.search(r"^Q5DST-0\s+DST\b", table, re.M), table
    neigh = guest.ctl("cat /proc/net/nr_neigh")
    assert NODE in neigh, neigh
    # The node: the kernel's NET/ROM call and the node behind it.
    out = node_learns(guest, node, r"KRNND:Q1KRN-2 ")
    out = node_learns(guest, node, r"KFAR:Q1FAR ")
    assert "DST:Q5DST" in out
    view = node.sysop.cmd("n kfar")
    assert re.search(r"\d+ +\d+ +1 Q1KRN-2 ", view), view
    assert re.search(r"Q1KRN-2 +\d+ +\d+ ", node.sysop.cmd("r 1")), node.sysop.cmd("r 1")


def test_node_relays_a_packet_the_kernel_sends(guest, node):
    kernel_learns(guest, node, ["Q5DST"])
    node_learns(guest, node, r"KRNND:Q1KRN-2 ")
    # The kernel opens a circuit to Q5DST: its CONNECT REQUEST reaches the
    # node over an AX.25 link from Q1KRN-2, and the node relays it to Q2PER.
    guest.ctl("(timeout 8 netrom_call netrom Q1KRN-2 Q5DST </dev/null >/dev/null 2>&1 &)")
    peer = node.peer
    deadline = time.monotonic() + 30
    relayed = []
    while time.monotonic() < deadline and not relayed:
        time.sleep(0.5)
        relayed = [f for f in list(peer.l3)
                   if len(f) >= 20 and addr_text(f[0:7]) == "Q1KRN-2" and addr_text(f[7:14]) == "Q5DST"]
    assert relayed, "no relayed frame; the peer got %r\n%s" % (peer.l3, node.sysop.cmd("r"))
    f = relayed[0]
    assert f[19] & 0x0F == 1  # CONNECT REQUEST
    if TSHARK:
        # In the node's capture: as it came from the kernel, and as relayed
        # with one hop less.
        rows = netrom_fields(node)
        came = [r for r in rows if r[0] == "Q1KRN-2" and r[1:3] == ("Q1KRN-2", "Q5DST") and r[4] == 1]
        assert came, rows
        assert (NODE, "Q1KRN-2", "Q5DST", came[0][3] - 1, 1) in rows, rows
        assert f[14] == came[0][3] - 1


def kernel_circuits(guest):
    """The kernel's circuits (/proc/net/nr), heading left out."""
    return [line for line in guest.ctl("cat /proc/net/nr").splitlines()[1:] if line.strip()]


def wait_for(what, probe, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("no %s" % what)
        time.sleep(0.5)


def kernel_route(guest, node):
    """Both ends know each other: the kernel from the node's broadcasts,
    the node from an entry of its own (what it learns from netromd is
    another test's)."""
    kernel_learns(guest, node, [NODE])
    assert "Ok" in node.sysop.cmd("r add Q1KRN-2 1 200")
    assert node.sysop.cmd("n add Q1KRN-2:KRNND Q1KRN-2 1 200") == "Ok\r"


def test_node_user_connects_to_the_kernel_over_a_circuit(guest, node):
    kernel_route(guest, node)
    user = Sysop(node.telnet, NODE, ALIAS)
    t = user.t
    t.line("c krnnd")
    t.expect(rb"Connected to [^\r]*\r\n", 60)
    # ax25d's child greets the caller by callsign and echoes every packet.
    t.expect(rb"KRN NETROM peer: hello Q1OPR \([^)]*\)\r\n", 30)
    t.line("over the circuit")
    t.expect(rb"echo: over the circuit\r\n", 30)
    assert wait_for("kernel circuit", lambda: [c for c in kernel_circuits(guest) if "Q1QNW" in c])
    # The user leaves: the node asks to disconnect, the kernel answers and
    # both ends are done.
    user.close()
    node.wait_log(r"NRL4: Req disc from Q1KRN-2", timeout=30)
    node.wait_log(r"NRL4: Deleting Q1KRN-2, theircct=\d+, ourcct=\d+", timeout=60)
    wait_for("the kernel to close its end", lambda: not [c for c in kernel_circuits(guest) if "Q1QNW" in c])


def test_kernel_opens_a_circuit_to_the_node_and_gets_its_prompt(guest, node):
    kernel_route(guest, node)
    out = guest.ctl('(sleep 3; printf "n *\\r"; sleep 5) | timeout 30 netrom_call netrom Q1KRN-2 %s' % NODE)
    # The node's shell answered the line with its prompt and its table.
    assert "%s:%s}" % (NODE, ALIAS) in out, out
    assert "KRNND:Q1KRN-2" in out, out
    # netrom_call ends with its input: the kernel asks to disconnect and
    # the node answers and is done.
    node.wait_log(r"NRL4: Q1KRN-2 requests disconnect", timeout=60)
    node.wait_log(r"NRL4: Deleting Q1KRN-2", timeout=30)
    wait_for("the kernel to close its end", lambda: not [c for c in kernel_circuits(guest) if "Q1QNW" in c])



@pytest.mark.skipif(not TSHARK, reason="tshark is not installed")
def test_kernel_neighbour_is_probed_but_never_speaks_inp3(guest, node):
    """The kernel has no INP3: the node's supervision still probes it with
    L3RTT frames (TTL 2, information), the kernel never becomes an INP3
    neighbour, and NODES still go both ways."""
    kernel_route(guest, node)
    probes = wait_for("L3RTT probe to the kernel", lambda: [
        r for r in netrom_fields(node, first="ax25.dst") if r[0] == "Q1KRN-2" and r[2] == "L3RTT"],
        timeout=90)
    assert all(r[1] == NODE and r[3:] == (2, 5) for r in probes), probes
    status = node.sysop.cmd("r s Q1KRN-2 1")
    assert re.search(r"Their INP3 Enabled: +No", status), status
    kernel_learns(guest, node, [NODE])


def test_a_kernel_user_opening_chat_twice_keeps_the_first_window(guest, node):
    """A user of the kernel's node opens the node's chat server twice (two
    windows): the second request waits while the first circuit is asked
    whether it is still there. The kernel answers the question, and its
    reader (netrom_call) never sees it: an empty packet there is the end of
    the connection, and the first window would close. Both windows stay,
    and a line typed in the first after the second came in reaches the
    server."""
    kernel_route(guest, node)
    guest.ctl("nrparms -nodes %s + %s 200 6 radio %s" % (CHAT, CHAT_ALIAS, NODE))
    window = "(( sleep 2; printf '/n %s\\r'; sleep %d; printf '%s\\r'; sleep 20 ) " \
             "| timeout 120 netrom_call netrom Q1KRN-2 %s > /tmp/%s 2>&1; echo EXIT >> /tmp/%s) >/dev/null 2>&1 &"
    new_conn = r"NRL4: New conn from Q1KRN-2, theirCct=\d+, ourCct=\d+"
    before = len(re.findall(new_conn, node.log_text()))
    guest.ctl("rm -f /tmp/w1 /tmp/w2", window % ("one", 40, "first window still here", CHAT, "w1", "w1"))
    wait_for("the first window", lambda: len(re.findall(new_conn, node.log_text())) > before, timeout=60)
    # Its greeting acknowledged: the circuit is idle, nothing outstanding.
    time.sleep(12)
    guest.ctl(window % ("two", 5, "second window", CHAT, "w2", "w2"))
    node.wait_log(r"NRL4: Held CREQ from Q1KRN-2", timeout=60)
    wait_for("the second window", lambda: len(re.findall(new_conn, node.log_text())) > before + 1, timeout=60)
    node.wait_log(r"CHAT: <Q1KRN-2 +first window still here", timeout=90)
    assert not re.search(r"NRL4: Q1KRN-2 did not answer", node.log_text()), node.log_text()[-3000:]
    # Both end with their input.
    wait_for("the kernel to close both", lambda: not [c for c in kernel_circuits(guest) if CHAT in c],
             timeout=120)
