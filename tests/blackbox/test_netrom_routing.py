"""NET/ROM routing between real nodes started from bare configurations:
link supervision (L3RTT both ways), INP3 between nodes of this software,
the saved node file across restarts, and a chain of three nodes that learn
the far end through the middle one without any ROUTES line, and record
route through them."""

import calendar
import os
import re
import socket
import subprocess
import time

from netrom_nodes import FILES, TSHARK, Sysop, axudp_link, netrom_fields, node_config
from qnnode import free_ports

NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))
RATE = 60


def start(make_node, call, alias, links, extra="", args=()):
    telnet, http = free_ports(2)
    node = make_node(node_config(call, alias, telnet, http, links, extra), files=FILES,
                     clock_rate=RATE, clock_start=NOON, args=args)
    node.telnet, node.http = telnet, http
    node.start()
    node.wait_listening(telnet)
    node.sysop = Sysop(telnet, call, alias)
    return node


def restart(node, call, alias, args=()):
    node.sysop.close()
    node.stop()
    node.args = list(args)
    node.start()
    node.wait_listening(node.telnet)
    node.sysop = Sysop(node.telnet, call, alias)


def inode(path):
    """The file's inode number; None in the moment a save renames it away."""
    try:
        return os.stat(path).st_ino
    except FileNotFoundError:
        return None


def wait_cmd(node, line, pattern, timeout=30.0):
    """Runs the command until its output matches the regex; the match."""
    deadline = time.monotonic() + timeout
    while True:
        out = node.sysop.cmd(line)
        m = re.search(pattern, out)
        if m:
            return m
        if time.monotonic() > deadline:
            raise AssertionError("no %r in the output of %r:\n%s" % (pattern, line, out))
        time.sleep(0.2)


def route_flags(node, call):
    """The flags column of the neighbour in ROUTES TIME."""
    m = re.search(r"[> ~x] +1 %s +\d+ +\d+[! ] [YN] +\d+ +[\d.]+ +(\d+)" % call,
                  node.sysop.cmd("r t"))
    return int(m.group(1)) if m else 0


def pair(make_node, extra=""):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ua, ub)], extra)
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ub, ua)], extra)
    return a, b


def test_two_nodes_measure_each_other_and_speak_inp3(make_node):
    a, b = pair(make_node)
    assert a.sysop.cmd("n add Q1AAA-7:AAACHT Q1AAA 0 150") == "Ok\r"
    assert b.sysop.cmd("n add Q1BBB-7:BBBCHT Q1BBB 0 150") == "Ok\r"
    # L3RTT (0x04), INP3 (0x02) and the same software (0x08) both ways, on
    # a link that is not radio (0x20).
    for node, other in ((a, "Q1BBB"), (b, "Q1AAA")):
        deadline = time.monotonic() + 30
        while route_flags(node, other) & 0x0E != 0x0E:
            assert time.monotonic() < deadline, node.sysop.cmd("r t")
            time.sleep(0.2)
        status = node.sysop.cmd("r s %s 1" % other)
        assert re.search(r"PeerType: +Quarnel", status), status
        assert re.search(r"Their INP3 Enabled: +Yes", status), status
        assert re.search(r"Connection state: +Connected", status), status
    # The trip time is measured: plain N lists the neighbour and its
    # application, each with the route's trip time.
    wait_cmd(a, "n", r"BBB:Q1BBB ")
    wait_cmd(a, "n", r"BBBCHT:Q1BBB-7 ")
    # The listing may show the entry before its first trip-time sample.
    wait_cmd(a, "n +", r"BBBCHT:Q1BBB-7 +\d+ +\d+ +1  Q1BBB +(?!0\.00 )\d+\.\d\d ")
    # B's application came by INP3 too: a time route with its hop count.
    m = wait_cmd(a, "n bbbcht", r"Q1BBB +!? +(\d+\.\d\d) +(\d+) +(\d+)")
    assert int(m.group(2)) == 1, m.group(0)
    if TSHARK:
        # As tshark reads the node's capture: the probes are layer 3 frames
        # from the node to L3RTT with TTL 2 and opcode 5 (information).
        rows = netrom_fields(a)
        probes = [r for r in rows if r[0] == "Q1AAA" and r[1:3] == ("Q1AAA", "L3RTT")]
        assert probes, rows
        assert all(r[3:] == (2, 5) for r in probes), probes


def test_a_web_page_links_a_node_of_this_software_by_alias_and_call(make_node):
    a, b = pair(make_node)
    deadline = time.monotonic() + 30
    while route_flags(a, "Q1BBB") & 0x08 == 0:
        assert time.monotonic() < deadline, a.sysop.cmd("r t")
        time.sleep(0.2)
    wait_cmd(a, "n *", r"BBB:Q1BBB ")

    def curl(path):
        r = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-u", "Q1OPR:sysoppass",
                            "http://127.0.0.1:%d%s" % (a.http, path)], capture_output=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout.decode("latin-1")

    page = curl("/exec?cmd=N%20*")
    # The node's own link stays a link, and names the alias.
    assert '<A HREF="/node/Q1BBB/">   BBB:Q1BBB    </A>' in page, page
    assert "&lt;A HREF" not in page, page
    # The web terminal's listing carries the same link, its blanks kept as
    # the terminal keeps every blank; a line the user typed that looks like
    # markup stays text.
    sess = re.search(r"var sess = (\d+)", curl("/terminal")).group(1)
    curl("/trmIn?sess=%s&cmdLine=%%3CA%%20HREF%%3D%%22%%2Fx%%22%%3Ehi" % sess)
    curl("/trmIn?sess=%s&cmdLine=n%%20*" % sess)
    deadline = time.monotonic() + 20
    while "nodes&nbsp;found" not in (out := curl("/trmOut?sess=%s" % sess)):
        assert time.monotonic() < deadline, out
        time.sleep(0.2)
    cell = ('<A HREF="/node/Q1BBB/">&nbsp;&nbsp;&nbsp;BBB:Q1BBB&nbsp;&nbsp;&nbsp;&nbsp;</A>'
            '&nbsp;&nbsp;')
    assert cell in out, out
    assert '&lt;A&nbsp;HREF=&quot;/x&quot;&gt;hi' in out and 'HREF="/x"' not in out, out
    # A plain telnet user still sees the plain cell.
    listing = a.sysop.cmd("n *")
    assert "BBB:Q1BBB" in listing and "HREF" not in listing, listing


def test_the_table_survives_a_restart_unless_the_command_line_says_no(make_node):
    a, b = pair(make_node)
    assert b.sysop.cmd("n add Q1BBB-7:BBBCHT Q1BBB 0 150") == "Ok\r"
    wait_cmd(a, "n *", r"BBBCHT:Q1BBB-7 ")
    # B goes; A's table comes back from QNNODES by itself.
    b.sysop.close()
    b.stop()
    restart(a, "Q1AAA", "AAA")
    assert "ROUTE ADD Q1BBB 1 " in a.read("QNNODES")
    out = a.sysop.cmd("n *")
    assert "BBBCHT:Q1BBB-7" in out, out
    # "-n": the file is not read; the run's end writes its own table.
    restart(a, "Q1AAA", "AAA", ["-n"])
    assert "BBBCHT:Q1BBB-7" not in a.sysop.cmd("n *")
    a.sysop.close()
    a.stop()
    assert "Q1BBB-7" not in a.read("QNNODES")
    # "-N": neither read nor written, not even by the hourly pass.
    a.write("QNNODES", "ROUTE ADD Q1BBB 1 200 ! 4 3000 236 5000 15 100\n")
    a.args = ["-N"]
    a.start()
    a.wait_listening(a.telnet)
    a.sysop = Sysop(a.telnet, "Q1AAA", "AAA")
    assert "Q1BBB" not in a.sysop.cmd("r")
    time.sleep(4000 / RATE)  # past the first obsolescence pass at 50 s and an hour
    a.sysop.close()
    a.stop()
    assert a.read("QNNODES") == "ROUTE ADD Q1BBB 1 200 ! 4 3000 236 5000 15 100\n"
    # Without options the pass writes it: a new file (saves go through a
    # temporary file and a rename) in place of the one the run read, which
    # may come before the login below is done.
    read_by_run = os.stat(a.path("QNNODES")).st_ino
    a.args = []
    a.start()
    a.wait_listening(a.telnet)
    a.sysop = Sysop(a.telnet, "Q1AAA", "AAA")
    assert "Q1BBB" in a.sysop.cmd("r")
    deadline = time.monotonic() + 4000 / RATE
    while inode(a.path("QNNODES")) in (read_by_run, None):
        assert time.monotonic() < deadline, "the pass did not write QNNODES"
        time.sleep(0.1)
    assert "ROUTE ADD Q1BBB 1 200 ! " in a.read("QNNODES")


def test_nodes_add_refuses_the_nodes_own_calls_and_the_saved_table_reads_back_whole(make_node):
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    appl = "APPL 1\n\tAPPLNAME CHAT\n\tAPPLCALL Q1NOD-9\n\tAPPLALIAS APP9\n\tAPPLQUAL 200\nENDAPPL\n"
    node = start(make_node, "Q1NOD", "NOD", [axudp_link(1, ua, ub)],
                 "ROUTES\nQ2STA 1 200\n***\n" + appl)
    for line, call in (("n add Q1NOD:SELF Q2STA 1 100", "Q1NOD"),
                       ("n add Q1NOD-9:SLF9 Q2STA 1 100", "Q1NOD-9")):
        assert node.sysop.cmd(line) == "%s is one of this node's own callsigns\r" % call, line
    out = node.sysop.cmd("n *")
    assert "APP9:Q1NOD-9" in out and "SELF" not in out and "SLF9" not in out, out
    # What the sysop may add is saved, and the next start reads all of it.
    assert node.sysop.cmd("n add Q3FAR:FAR Q2STA 1 100") == "Ok\r"
    assert node.sysop.cmd("savenodes") == "Ok\r"
    saved = node.read("QNNODES")
    assert "NODE ADD FAR:Q3FAR Q2STA 1 100" in saved and ":Q1NOD" not in saved, saved
    restart(node, "Q1NOD", "NOD")
    out = node.sysop.cmd("n *")
    assert "FAR:Q3FAR" in out and "APP9:Q1NOD-9" in out, out
    assert "refused" not in node.log_text()


def test_three_bare_nodes_in_a_line_reach_the_far_end(make_node):
    """A - B - C with nothing but their links configured: B measures both
    links itself, so C appears at A and a user on A connects to C."""
    ab, ba, bc, cb = free_ports(4, socket.SOCK_DGRAM)
    a1, b1, b2, c2 = "127.0.1.1", "127.0.1.2", "127.0.2.2", "127.0.2.3"
    # A's sysop waits for answers that take long on a loaded machine, without
    # a word meanwhile: the default idle time (15 real seconds at this clock
    # rate) would end the session first.
    a = start(make_node, "Q1AAA", "AAA", [axudp_link(1, ab, ba, mine=a1, peer=b1)],
              extra="IDLETIME 9999\n")
    b = start(make_node, "Q1BBB", "BBB", [axudp_link(1, ba, ab, mine=b1, peer=a1),
                                          axudp_link(2, bc, cb, mine=b2, peer=c2)])
    c = start(make_node, "Q1CCC", "CCC", [axudp_link(1, cb, bc, mine=c2, peer=b2)])
    assert "ROUTE" not in b.read("QUARNEL.CFG")
    wait_cmd(a, "n", r"CCC:Q1CCC ", timeout=60)
    # B tells A and C apart, in either order: wait until C has A too, or the
    # circuit from A below would be the first C hears of it (callsign only).
    wait_cmd(c, "n", r"AAA:Q1AAA ", timeout=60)
    # Record route there and back: B on both ways, C marked as the turn.
    assert "sent" in a.sysop.cmd("nrr ccc").lower()
    a.sysop.t.expect(rb"Route reply: Q1AAA Q1BBB Q1CCC\* Q1BBB Q1AAA", 60)
    if TSHARK:
        # As tshark reads A's capture: the request to C and the reply from
        # it are layer 3 frames with opcode 0 (a protocol extension).
        rows = netrom_fields(a)
        assert [r for r in rows if r[1:3] == ("Q1AAA", "Q1CCC") and r[4] == 0], rows
        assert [r for r in rows if r[1:3] == ("Q1CCC", "Q1AAA") and r[4] == 0], rows
    a.sysop.t.line("c ccc s")
    a.sysop.t.expect(rb"Connected to [^\r]*\r\n", 60)
    a.sysop.prompt = "\r\nQ1CCC:CCC} "
    # C's own table: A through B, and not C itself (A's table would list it).
    out = a.sysop.cmd("n")
    assert "AAA:Q1AAA" in out and "CCC:Q1CCC" not in out, out
