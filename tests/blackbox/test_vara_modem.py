"""VARA modems: a scripted modem program (its command and data ports, the
lines and data of tables below) on a node's vara interface. Users attach
with TNC and talk to the modem, connect with CONNECT, callers get node
sessions of their own, and a port with L3PEER carries NET/ROM in SLIP."""

import time

from fake_modem import FakeModem
from netrom_nodes import FILES, Sysop, l3_frame, nodes_frame
from qnnode import free_port
from telnet_client import TelnetClient

NODE, ALIAS = "Q1NOD", "QNOD"
PROMPT = rb"Q1NOD:QNOD\} "


def config(modem, telnet, port_extra="", iface_extra="", nodes_interval=0):
    return ("NODECALL %s\nNODEALIAS %s\nLOCATOR FN31PR\nLOG 32767\nNUMCONSOLES 0\nNODESINTERVAL %d\n"
            "HTTPPORT %d %d\nTELNETPORT %d %d\n" % (NODE, ALIAS, nodes_interval, free_port(), free_port(),
                                                    free_port(), telnet)
            + "INTERFACE 1\n\tTYPE VARA\n\tINTNUM %d\n\tMTU 256\n\tCONFIG MYCALL %s\n\tCONFIG LISTEN ON\n%s"
              "ENDINTERFACE\n" % (modem.port, NODE, iface_extra)
            + "PORT 1\n\tID VARA HF\n\tINTERFACENUM 1\n\tCFLAGS 7\n%sENDPORT\n" % port_extra
            + "CTEXT\nType ? for the list of commands.\n***\n")


def start(make_node, port_extra="", clock_rate=None):
    modem, telnet = FakeModem(), free_port()
    node = make_node(config(modem, telnet, port_extra), files=FILES, clock_rate=clock_rate).start()
    modem.accept()
    # The interface's CONFIG lines are the modem's first commands.
    assert modem.command() == "MYCALL " + NODE
    assert modem.command() == "LISTEN ON"
    modem.line("OK")
    node.wait_log(r"ITNC: \[1\] CTRL connection established")
    return node, modem, telnet


def user(telnet, call="Q1OPR"):
    t = TelnetClient(telnet)
    t.login(call, "userpass")
    return t


def attach(telnet):
    """A user at the modem through TNC 1."""
    t = user(telnet)
    t.line("TNC 1")
    t.expect(rb"Connected to VARA\r\n")
    return t


def dial(telnet, modem, call="Q1ABC"):
    """A user at the modem whose connect to call the modem has been asked for."""
    t = attach(telnet)
    t.line("c " + call.lower())
    assert modem.command(rb"CONNECT.*") == "CONNECT Q1OPR " + call
    return t


def test_modem_lines_reach_an_attached_user_by_the_table(make_node):
    node, modem, telnet = start(make_node)
    # Nothing is kept for a user who is not there yet.
    modem.line("EARLY LINE")
    node.wait_log(r"Ctrl rcvd: EARLY LINE")
    t = attach(telnet)
    # (line from the modem, what the user gets, or None for nothing)
    table = [
        ("OK", None),
        ("BUSY ON", None),
        ("BUSY OFF", None),
        ("PENDING", None),
        ("CANCELPENDING", None),
        ("REGISTERED Q1NOD", None),
        ("ENCRYPTION READY", None),
        ("FAULT unknown command", None),
        ("MISSING SOUNDCARD", None),
        ("BUFFER 0", None),
        ("PTT ON", None),
        ("PTT OFF", None),
        ("IAMALIVE", b"\x00"),
        ("VERSION 4.8", b"VERSION 4.8\r"),
        ("bw2300", b"bw2300\r"),
    ]
    for line, _ in table:
        modem.line(line)
    modem.line("LAST LINE")
    got = t.expect(rb"LAST LINE\r")
    assert b"EARLY" not in got
    for line, shown in table:
        if shown is None:
            assert line.encode() not in got, (line, got)
        else:
            assert shown in got, (line, got)
    # The lines the user is shown carry no NUL of their own: the only one
    # is IAMALIVE's.
    assert got.count(b"\x00") == 1, got
    modem.close()


def test_user_connects_talks_and_disconnects_through_the_modem(make_node):
    node, modem, telnet = start(make_node)
    t = dial(telnet, modem)
    t.line("C Q1DEF")
    seen = t.expect(rb"Connect already in progress\r")
    modem.line("CONNECTED Q1OPR Q1ABC")
    seen += t.expect(rb"Connected to Q1ABC\r")
    # Connected: the user's bytes go over the radio link and back.
    t.line("hello over the air")
    assert modem.data_until(rb"air\r") == b"hello over the air\r"
    modem.send_data(b"hello from Q1ABC\r")
    seen += t.expect(rb"hello from Q1ABC")
    modem.line("DISCONNECTED")
    # The link is down (once the node has read so; a line typed before that
    # still goes over the link): lines are commands to the modem again.
    node.wait_log(r"Ctrl rcvd: DISCONNECTED")
    t.line("BW500")
    assert modem.command(rb"BW.*") == "BW500"
    t.line("IGNOREBUSY")
    seen += t.expect(rb"Ok\r")
    # D with no link detaches the user, who is back at the node.
    t.line("D")
    seen += t.expect(PROMPT)
    # The node's messages reach a telnet user as text lines, without NULs.
    assert b"\x00" not in seen, seen
    t.line("TNC 1")
    t.expect(rb"Connected to VARA\r\n")
    modem.close()


def test_disconnect_waits_for_the_modem_buffer_to_drain(make_node):
    node, modem, telnet = start(make_node)
    t = dial(telnet, modem)
    modem.line("BUFFER 120")
    t.line("D")
    assert modem.no_command(rb"DISCONNECT", timeout=1.5)
    t.line("C Q1ABC")
    t.expect(rb"Disconnect in progress\r")
    modem.line("BUFFER 0")
    assert modem.command(rb"DISCONNECT") == "DISCONNECT"
    modem.line("DISCONNECTED")
    modem.close()


def test_a_caller_reaches_the_user_at_the_modem(make_node):
    node, modem, telnet = start(make_node)
    t = attach(telnet)
    modem.line("CONNECTED Q1XYZ %s" % NODE)
    t.expect(rb"Incoming connect from Q1XYZ\r")
    modem.send_data(b"hello user\r")
    t.expect(rb"hello user")
    t.line("hello caller")
    assert modem.data_until(rb"caller\r") == b"hello caller\r"
    modem.close()


def test_a_failed_connect_is_reported_to_the_terminal_user(make_node):
    node, modem, telnet = start(make_node)
    t = dial(telnet, modem)
    modem.line("DISCONNECTED")
    t.expect(rb"Failure with Q1ABC\r")
    modem.close()


def test_a_second_user_is_refused_while_one_is_attached(make_node):
    node, modem, telnet = start(make_node)
    first = attach(telnet)
    t2 = user(telnet)
    t2.line("TNC 1")
    t2.expect(rb"Sorry, TNC already in use by another session\r")
    first.close()
    modem.close()


def test_connect_command_opens_a_radio_link_that_ends_with_it(make_node):
    node, modem, telnet = start(make_node)
    t = user(telnet)
    # S: the user stays at the node when the link ends.
    t.line("C 1 Q1ABC S")
    # The user's own call with its SSID complemented, as on AX.25 ports.
    assert modem.command(rb"CONNECT.*") == "CONNECT Q1OPR-15 Q1ABC"
    modem.line("CONNECTED Q1OPR-15 Q1ABC")
    t.expect(rb"Connected to VARA\r")
    modem.send_data(b"welcome to Q1ABC\r")
    t.expect(rb"welcome to Q1ABC")
    t.line("thanks")
    assert modem.data_until(rb"thanks\r") == b"thanks\r"
    modem.line("DISCONNECTED")
    # The user is back at the node; the modem is free for the next one.
    t.expect(PROMPT)
    attach(telnet)
    modem.close()


def test_callers_get_sessions_of_their_own_that_end_with_their_link(make_node):
    node, modem, telnet = start(make_node)
    modem.line("CONNECTED Q1XYZ %s" % NODE)
    modem.send_data(b"mh\r")
    modem.data_until(PROMPT)
    node.wait_log(r"SESS: (\d+) Q1XYZ CU AX25")
    modem.line("DISCONNECTED")
    first = node.wait_log(r"SESS: (\d+) Q1XYZ DU").group(1)
    # The next caller gets a new session under their own call.
    modem.line("CONNECTED Q1ABC %s" % NODE)
    modem.send_data(b"mh\r")
    modem.data_until(PROMPT)
    second = node.wait_log(r"SESS: (\d+) Q1ABC CU AX25").group(1)
    assert first != second
    # While the caller has the modem, no user may attach.
    t = user(telnet)
    t.line("TNC 1")
    t.expect(rb"Sorry, TNC already in use by another session\r")
    modem.close()


def test_user_data_waits_while_the_modem_buffer_is_full(make_node):
    node, modem, telnet = start(make_node)
    t = dial(telnet, modem)
    modem.line("CONNECTED Q1OPR Q1ABC")
    t.expect(rb"Connected to Q1ABC\r")
    modem.line("BUFFER 9000")
    # A line typed before the node has read the report goes at once.
    node.wait_log(r"Ctrl rcvd: BUFFER 9000")
    t.line("held back")
    assert modem.read_data(9, timeout=2.0) == b""
    modem.line("BUFFER 0")
    assert modem.data_until(rb"back\r") == b"held back\r"
    modem.close()


def test_a_modem_silent_for_91_seconds_is_dropped_and_reconnected(make_node):
    node, modem, telnet = start(make_node, clock_rate=30)
    t = attach(telnet)
    # Nothing from the modem: after 91 node seconds (3 s) the node gives up
    # on it, detaches the user, and connects again.
    assert modem.closed(timeout=10)
    node.wait_log(r"ITNC: \[1\] TNC has gone away!")
    t.expect(PROMPT)
    modem.accept()
    assert modem.command() == "MYCALL " + NODE
    modem.close()


def slip(frame):
    return b"\xc0" + frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


def unslip(data):
    frames = []
    for part in data.split(b"\xc0"):
        if part:
            frames.append(part.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb"))
    return frames


def test_layer3_peer_carries_netrom_in_slip_over_the_radio_link(make_node):
    modem, telnet = FakeModem(), free_port()
    cfg = config(modem, telnet, port_extra="\tL3PEER Q1PER\n\tQUALITY 200\n", nodes_interval=60)
    node = make_node(cfg, files=FILES).start()
    modem.accept()
    modem.command(rb"LISTEN ON")
    modem.line("OK")
    node.wait_log(r"CTRL connection established")
    sysop = Sysop(telnet, NODE, ALIAS)
    # A NODES broadcast for the port makes the node call the peer; the
    # frame waits until the modem reports the link.
    assert "Ok" in sysop.cmd("bcast 1")
    assert modem.command(rb"CONNECT.*") == "CONNECT %s Q1PER" % NODE
    modem.line("CONNECTED %s Q1PER" % NODE)
    broadcast = unslip(modem.data_until(rb"\xc0[^\xc0]+\xc0"))
    assert broadcast[0][:7] == b"\xff" + ALIAS.ljust(6).encode()
    # The locked link is layer 3's: a user may not attach meanwhile.
    t = user(telnet)
    t.line("TNC 1")
    t.expect(rb"System busy")
    # The peer's broadcast arrives in SLIP, split over two writes, after an
    # empty frame and after an oversize one that is dropped whole: its tail
    # (a broadcast of its own) must not be taken for a frame.
    bad = nodes_frame("PER", [("Q5BAD", "BAD", "Q1PER", 200)])
    modem.send_data(b"\xc0\xc0" + slip(b"\x01" * 640 + bad))
    wire = slip(nodes_frame("PER", [("Q5DST", "DST", "Q1PER", 200)]))
    modem.send_data(wire[:10])
    modem.send_data(wire[10:])
    deadline = time.monotonic() + 10
    while "DST:Q5DST" not in sysop.cmd("n *"):
        assert time.monotonic() < deadline, sysop.cmd("n *")
        time.sleep(0.2)
    assert "Q5BAD" not in sysop.cmd("n *")
    # A layer 3 frame for the node behind the peer comes in and goes back
    # out over the same link with its TTL one less.
    modem.send_data(slip(l3_frame("Q6ORG", "Q5DST", 5, b"HELLO text")))
    relayed = unslip(modem.data_until(rb"HELLO text\xc0"))[-1]
    assert relayed == l3_frame("Q6ORG", "Q5DST", 4, b"HELLO text")
    node.stop()
    modem.close()
