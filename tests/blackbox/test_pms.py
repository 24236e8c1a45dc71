"""The mailbox in the running node: a telnet user enters it and leaves
mail; instances joined by AXUDP on loopback forward personal mail and
bulletins to each other by their FWD.SYS scripts (a restart between runs
included), over AX.25 links and over a NET/ROM circuit; gensio, an independent AX.25 stack, plays a partner mailbox
line by line."""

import re
import select
import shutil
import socket
import threading

import pytest

from axlink import gensio_session, udp_socket
from gensio_peer import gensio  # noqa: F401 (fixture)
from pms_files import message_files, wait_for
from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_port, free_ports
from telnet_client import TelnetClient

GENSIOT = shutil.which("gensiot")
PROMPT = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"
USERPASS = "Q1USR secret\n"
# Link ends: A's towards B and towards C, B's and C's towards A.
A1, B1, A2, C2, LOOP = "127.0.3.1", "127.0.3.2", "127.0.4.1", "127.0.4.3", "127.0.0.1"


def mailbox_node(make_node, node, pms, ports, telnet=None, extra="", files=None, clock_rate=None,
                 port_pmscall=True):
    """A node NODEALIAS node with its mailbox pms answering on AXUDP ports
    [(local port, remote port, own address, peer address)], numbered from
    1 (each end of a link has its own loopback address, so a node with
    several links tells them apart), and a telnet service. Each port names
    the mailbox call unless port_pmscall is False (the PMSCALL of the node
    alone must then make it answer)."""
    lines = ["NODECALL %s-1" % pms, "NODEALIAS %s" % node, "PMSCALL %s" % pms,
             "LOCATOR IO91WM", "LOG 32767", "NUMCONSOLES 0", "NODESINTERVAL 0",
             "HTTPPORT %d" % free_port()]
    if telnet:
        lines.append("TELNETPORT %d %d" % (free_port(), telnet))
    lines += extra.splitlines()
    for n, (local, remote, mine, peer) in enumerate(ports, 1):
        lines += ["INTERFACE %d" % n, "\tTYPE AXUDP", "\tMTU 256", "ENDINTERFACE",
                  "PORT %d" % n, "\tID AXUDP link %d" % n, "\tINTERFACENUM %d" % n,
                  "\tIPADDRESS %s" % mine, "\tIPLINK %s" % peer, "\tUDPLOCAL %d" % local,
                  "\tUDPREMOTE %d" % remote]
        lines += ["\tPMSCALL %s" % pms] if port_pmscall else []
        lines += ["ENDPORT"]
    all_files = {"USERPASS.SYS": USERPASS}
    all_files.update(files or {})
    n = make_node("\n".join(lines) + "\n", files=all_files, clock_rate=clock_rate)
    n.start()
    if telnet:
        n.wait_listening(telnet)
    return n


def user_sends(telnet, lines):
    """Q1USR logs in by telnet, enters the mailbox and types the lines."""
    c = TelnetClient(telnet).login("Q1USR", "secret", until=rb"commands\.?\r\n")
    c.line("PMS")
    c.expect(PROMPT)
    for line in lines:
        c.line(line)
    return c


def test_telnet_user_leaves_mail_for_the_sysop(make_node):
    telnet = free_port()
    a = mailbox_node(make_node, "NODEA", "QB7A", [(free_port(), free_port(), A1, B1)],
                     telnet=telnet)
    c = user_sends(telnet, ["SP SYSOP", "Hello sysop", "line one", "line two", "/EX"])
    c.expect(rb"\*\*\* Message 1 saved\r\n")
    c.expect(PROMPT)
    header, subject, body = message_files(a)[1]
    assert header[1:3] == ["PN", "Q1USR"] and header[4] == "SYSOP"
    assert subject == "Hello sysop"
    assert body.startswith("R:") and body.endswith("\n\nline one\nline two\n")
    # A user is no partner mailbox: an "S" line with a sender ends his input.
    c.line("SB ALL @ EU < Q1ABC")
    c.expect(rb"NO - Protocol violation \(no SID\)\r\n")


def test_mail_at_the_nodes_own_call_stays_and_mail_no_partner_takes_is_refused(make_node):
    """NODECALL QB7A-1, PMSCALL QB7A: mail at QB7A-1 is this mailbox's own;
    mail at a node that no FWD.SYS or DISTRIB.SYS names is refused before
    its text is typed."""
    telnet = free_port()
    a = mailbox_node(make_node, "NODEA", "QB7A", [(free_port(), free_port(), A1, B1)],
                     telnet=telnet)
    c = user_sends(telnet, ["SP QB7A @ QB7A-1", "For here", "kept", "/EX"])
    c.expect(rb"\*\*\* Message 1 saved\r\n")
    c.expect(PROMPT)
    assert message_files(a)[1][0][1] == "PN"
    c.line("SP Q1DEF @ QB7Z-7")
    c.expect(rb"No route to QB7Z-7: this mailbox cannot forward mail there\r\n")
    c.expect(PROMPT)
    assert sorted(message_files(a)) == [1]


def test_personal_mail_is_forwarded_to_a_partner_over_axudp(make_node):
    pa, pb = free_port(), free_port()
    telnet = free_port()
    b = mailbox_node(make_node, "NODEB", "QB7B", [(pb, pa, B1, A1)])
    a = mailbox_node(make_node, "NODEA", "QB7A", [(pa, pb, A1, B1)], telnet=telnet, files={
        "PMS/FWD.SYS": "; partner B\n@QB7B F\n*\n*\nC 1 QB7B\n-\n",
        "PMS/DISTRIB.SYS": "P * QB7B QB7B\n"})
    c = user_sends(telnet, ["SP Q1DEF @ QB7B", "For you", "across the link", "/EX"])
    c.expect(rb"\*\*\* Message 1 saved\r\n")
    got = wait_for(lambda: message_files(b).get(1), what="message at B")
    header, subject, body = got
    assert header[1] == "PN" and header[2] == "Q1USR" and header[4] == "Q1DEF@QB7B"
    assert header[6] == "&:QB7A"
    assert subject == "For you"
    # B's R: line in front of A's, the text as typed.
    assert re.match(r"R:\d{6}/\d{4}Z @:QB7B .*\nR:\d{6}/\d{4}Z @:QB7A ", body), body
    assert body.endswith("\nacross the link\n")
    # A has it forwarded.
    wait_for(lambda: message_files(a)[1][0][1] == "PF", what="status F at A")
    assert header[5] == message_files(a)[1][0][5]  # the MID went along


def bulletin_config(ports_to):
    fwd = "".join("@%s F\n*\n*\nT 5\nC %d %s\n-\n" % (call, n, call)
                  for n, call in enumerate(ports_to, 1))
    distrib = "".join("B * * %s\n" % call for call in ports_to)
    return {"PMS/FWD.SYS": fwd, "PMS/DISTRIB.SYS": distrib,
            "PMS/PMS.CFG": "ForwardInterval=30\n"}


def test_bulletin_reaches_every_partner_across_a_restart(make_node):
    pa_b, pa_c, pb, pc = free_port(), free_port(), free_port(), free_port()
    rate = 20
    b = mailbox_node(make_node, "NODEB", "QB7B", [(pb, pa_b, B1, A1)], clock_rate=rate)
    files = bulletin_config(["QB7B", "QB7C"])
    files["PMS/mail.in"] = "SB ALL @ WW < Q1ABC $BUL_1\nNews for all\nthe news\n/EX\n"
    a = mailbox_node(make_node, "NODEA", "QB7A", [(pa_b, pb, A1, B1), (pa_c, pc, A2, C2)],
                     extra="KILONFWD 1", files=files, clock_rate=rate)
    # B takes it; C is not there: the bulletin stays, its file too.
    wait_for(lambda: message_files(b).get(1), timeout=60, what="bulletin at B")
    a.wait_log(r"Failed to downlink to QB7C", timeout=60)
    assert message_files(a)[1][0][1] == "B$"
    a.stop()
    c = mailbox_node(make_node, "NODEC", "QB7C", [(pc, pa_c, C2, A2)], clock_rate=rate)
    a.start()
    got = wait_for(lambda: message_files(c).get(1), timeout=60, what="bulletin at C")
    assert got[1] == "News for all" and got[0][5] == "BUL_1"
    # Delivered everywhere: removed at A (kilonfwd); B has one copy only,
    # having refused the second offer as a duplicate.
    wait_for(lambda: not message_files(a), timeout=60, what="removal at A")
    assert list(message_files(b)) == [1]
    b.wait_log(r"NO - BID|Sent: NO - BID", timeout=5)


@pytest.mark.skipif(not GENSIOT, reason="gensiot not installed")
def test_gensio_partner_gets_proposals_bodies_and_settles(make_node, gensio):
    node_port, peer_port = free_port(), free_port()
    files = {"PMS/FWD.SYS": "@QB7FBB F\n*\n*\nC 1 QB7FBB\n-\n",
             "PMS/DISTRIB.SYS": "* * * QB7FBB\n",
             "PMS/PMS.CFG": "ForwardInterval=30\n",
             "PMS/mail.in": "SP Q1DEF @ QB7FBB.#1.EU < Q1ABC $P_1\nPersonal\nfirst\nsecond\n/EX\n"
                            "SB ALL @ WW < Q1ABC $B_1\nBulletin\nnews\n/EX\n"
                            "SB ALL @ EU < Q1ABC $B_2\nAnother\nmore\n/EX\n"}
    peer = gensio(["-a", "ax25(laddr=QB7FBB,crc=yes),udp,127.0.0.1,%d" % peer_port])
    a = mailbox_node(make_node, "NODEA", "QB7A", [(node_port, peer_port, LOOP, LOOP)], files=files,
                     clock_rate=20)
    # The node connects; the partner greets it and prompts.
    a.wait_log(r"Downlinked to QB7FBB", timeout=60)
    peer.send(b"[FBB-7.0.11-HM]\rWelcome\rQB7FBB>\r")
    peer.wait_for(r"\[QN-[^\]]+-HM\$\]\r")
    start = len(peer.text())
    peer.send(b">\r")
    # H and M without $: the address and the MID of the personal message.
    peer.wait_for(r"SP Q1DEF @ QB7FBB\.#1\.EU < Q1ABC \$P_1\r", start=start)
    start = len(peer.text())
    peer.send(b"OK\r")
    m = peer.wait_for(r"Personal\r(R:[^\r]*\r)+(.*?)/EX\r", start=start)
    assert "\rfirst\rsecond\r" in m.group(0) and "\n" not in m.group(0)
    start = len(peer.text())
    peer.send(b">\r")
    # No $: a bulletin goes without its BID.
    peer.wait_for(r"SB ALL @ WW < Q1ABC\r", start=start)
    start = len(peer.text())
    peer.send(b"N - BID\r>\r")
    peer.wait_for(r"SB ALL @ EU < Q1ABC\r", start=start)
    # A line that is no answer: the session ends, the bulletin waits.
    peer.send(b"*** What?\r")
    a.wait_log(r"Unexpected answer", timeout=20)
    files_now = message_files(a)
    assert files_now[1][0][1] == "PF"
    assert files_now[2][0][1] == "BF"
    assert files_now[3][0][1] == "B$"


@pytest.mark.skipif(not GENSIOT, reason="gensiot not installed")
def test_mailbox_callsign_answers_connects_on_a_port_that_does_not_name_it(make_node):
    """NODECALL QB7A-1 and PMSCALL QB7A: a station connecting to QB7A
    reaches the mailbox, as a partner's "C 1 QB7A" line does."""
    node_port, peer_port = free_ports(2, socket.SOCK_DGRAM)
    a = mailbox_node(make_node, "NODEA", "QB7A", [(node_port, peer_port, LOOP, LOOP)],
                     port_pmscall=False)
    cmd = [GENSIOT, "-e", "-1",
           'ax25(laddr=Q1TST-2,addr="0,QB7A,Q1TST-2",crc=yes,extended=0),'
           'udp(laddr="ipv4,127.0.0.1,%d"),127.0.0.1,%d' % (peer_port, node_port)]
    out = gensio_session(cmd, b"", b"SP,SR,U,? >", timeout=30)
    assert b"SP,SR,U,? >" in out, out
    a.wait_log(r"incoming connection from Q1TST-2 on port 1")


class SabmMeeting(threading.Thread):
    """A UDP relay between two nodes' AXUDP ports that holds the first
    connect request (SABM) of each side, dropping its repeats, until the
    other side's has come too, then lets both go: the two requests cross."""

    def __init__(self):
        super().__init__(daemon=True)
        self.socks = [udp_socket(0), udp_socket(0)]
        self.ports = [s.getsockname()[1] for s in self.socks]
        self.node_ports = [None, None]
        self.held = [None, None]
        self.crossed = False
        self.running = True

    def run(self):
        while self.running:
            ready, _, _ = select.select(self.socks, [], [], 0.2)
            for side, sock in enumerate(self.socks):
                if sock not in ready:
                    continue
                data, _ = sock.recvfrom(4096)
                other = 1 - side
                # The control byte after two addresses, P bit ignored.
                sabm = len(data) > 16 and data[14] & 0xEF == 0x2F
                if sabm and not self.crossed:
                    self.held[side] = self.held[side] or data
                    if all(self.held):
                        self.crossed = True
                        for n in (0, 1):
                            self.socks[1 - n].sendto(self.held[n], (LOOP, self.node_ports[1 - n]))
                    continue
                self.socks[other].sendto(data, (LOOP, self.node_ports[other]))

    def stop(self):
        self.running = False
        self.join(5)
        for s in self.socks:
            s.close()


def test_partners_forwarding_to_each_other_at_once_both_deliver(make_node):
    """Both mailboxes call each other in the same moment (their SABMs cross
    on the way): one link comes up, one end calls and the other answers,
    and the mail of both goes across, one way forward and the other in
    reverse."""
    relay = SabmMeeting()
    pa, pb = free_ports(2, socket.SOCK_DGRAM)
    relay.node_ports = [pa, pb]
    relay.start()
    try:
        nodes = []
        for me, partner, port, relay_port in (("QB7A", "QB7B", pa, relay.ports[0]),
                                              ("QB7B", "QB7A", pb, relay.ports[1])):
            files = {"PMS/FWD.SYS": "@%s F\n*\n*\nC 1 %s\n-\n" % (partner, partner),
                     "PMS/DISTRIB.SYS": "P * %s %s\n" % (partner, partner),
                     # One run each, at the same time; the next would come
                     # after the test.
                     "PMS/PMS.CFG": "ForwardInterval=3600\n",
                     "PMS/mail.in": "SP Q1DEF @ %s < Q1ABC\nFrom %s\ntext\n/EX\n" % (partner, me)}
            nodes.append(mailbox_node(make_node, "NODE" + me[-1], me,
                                      [(port, relay_port, LOOP, LOOP)], files=files,
                                      clock_rate=5, port_pmscall=False))
        a, b = nodes
        wait_for(lambda: relay.crossed, timeout=60, what="crossed connects")
        got_a = wait_for(lambda: message_files(a).get(2), timeout=60, what="B's mail at A")
        got_b = wait_for(lambda: message_files(b).get(2), timeout=60, what="A's mail at B")
        assert got_a[1] == "From QB7B" and got_b[1] == "From QB7A"
        wait_for(lambda: message_files(a)[1][0][1] == "PF", what="status F at A")
        wait_for(lambda: message_files(b)[1][0][1] == "PF", what="status F at B")
    finally:
        relay.stop()


def test_mail_goes_over_a_netrom_circuit_into_the_far_bbs(make_node):
    """FWD.SYS "C QB7B" opens a circuit to the node QB7B, whose shell gets
    "BBS" from the script's "S BBS" line and runs its mailbox."""
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    files = dict(FILES, **{"USERPASS.SYS": "Q1OPR userpass\n" + USERPASS})

    def start(call, alias, links, extra="", more=None):
        telnet, http = free_ports(2)
        node = make_node(node_config(call, alias, telnet, http, links, extra),
                         files=dict(files, **(more or {})))
        node.start()
        node.wait_listening(telnet)
        node.telnet = telnet
        node.sysop = Sysop(telnet, call, alias)
        # Something to broadcast: a NODES frame without entries is not sent.
        assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (call, alias, call)) == "Ok\r"
        return node

    a = start("QB7A", "NODEA", [axudp_link(1, ua, ub)], more={
        "PMS/FWD.SYS": "@QB7B F\n*\n*\nC QB7B\nS BBS\n-\n",
        "PMS/DISTRIB.SYS": "P * QB7B QB7B\n"})
    b = start("QB7B", "NODEB", [axudp_link(1, ub, ua)], extra="PMSTYPE 4\n")
    wait_for(lambda: (b.sysop.cmd("bcast 1"), "NODEB:QB7B" in a.sysop.cmd("n *"))[1],
             what="node B in A's table")
    c = user_sends(a.telnet, ["SP Q1DEF @ QB7B", "Over NET/ROM", "by circuit", "/EX"])
    c.expect(rb"\*\*\* Message 1 saved\r\n")
    header, subject, body = wait_for(lambda: message_files(b).get(1), what="message at B")
    assert header[4] == "Q1DEF@QB7B" and header[-1] == "&:QB7A"
    assert subject == "Over NET/ROM" and body.endswith("\nby circuit\n")
    wait_for(lambda: message_files(a)[1][0][1] == "PF", what="status F at A")
    a.wait_log(r"Rcvd: \[QN-[^\]]+-HM\$\]")
    # What an S line sends may be a partner's password: the log says that
    # a line was sent, not what.
    a.wait_log(r"Script: 'S \*\*\*\*'")
    assert not re.search(r"Script: 'S BBS'|Sent: BBS", a.log_text()), a.log_text()
