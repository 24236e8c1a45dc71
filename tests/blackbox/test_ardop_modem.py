"""ARDOP modems: a scripted modem program on a node's ardop interface, its
command lines and data records driven by tables. One user at a time talks
to the modem through TNC; the payload of ARQ records reaches that user."""

from fake_modem import FakeModem, ardop_record
from netrom_nodes import FILES
from qnnode import free_port
from telnet_client import TelnetClient

NODE, ALIAS = "Q1NOD", "QNOD"


def start(make_node):
    modem, telnet = FakeModem(), free_port()
    cfg = ("NODECALL %s\nNODEALIAS %s\nLOCATOR FN31PR\nLOG 32767\nNUMCONSOLES 0\nNODESINTERVAL 0\n"
           "HTTPPORT %d %d\nTELNETPORT %d %d\n" % (NODE, ALIAS, free_port(), free_port(), free_port(), telnet)
           + "INTERFACE 1\n\tTYPE ARDOP\n\tINTNUM %d\n\tMTU 256\n\tCONFIG INITIALIZE\n\tCONFIG MYCALL %s\n"
             "ENDINTERFACE\n" % (modem.port, NODE)
           + "PORT 1\n\tID ARDOP HF\n\tINTERFACENUM 1\n\tCFLAGS 7\nENDPORT\n"
           + "CTEXT\nType ? for the list of commands.\n***\n")
    node = make_node(cfg, files=FILES).start()
    modem.accept()
    # The CONFIG lines are sent as soon as the command connection is made.
    assert modem.command() == "INITIALIZE"
    assert modem.command() == "MYCALL " + NODE
    node.wait_log(r"ARDP: Iface 1 Connected to TNC")
    return node, modem, telnet


def attach(telnet):
    t = TelnetClient(telnet)
    t.login("Q1OPR", "userpass")
    t.line("TNC 1")
    t.expect(rb"Connected to ARDOP\r\n")
    return t


def test_records_by_the_table_reach_the_user_as_payload(make_node):
    node, modem, telnet = start(make_node)
    t = attach(telnet)
    big = bytes(range(32, 127)) * 173  # 16435 bytes: cut to fill a record of 16382
    big = big[:16382 - 3]
    # (record, what the user gets of it, or None)
    table = [
        (ardop_record("ARQ", b"hello ARQ"), b"hello ARQ"),
        (ardop_record("FEC", b"fec only"), None),
        (ardop_record("IDF", b"Q1XYZ"), None),
        (ardop_record("ERR", b"err only"), None),
        (b"\x00\x00", None),                          # L = 0: no type, dropped
        (b"\x00\x02ZQ", None),                        # L = 2: no type, dropped
        (ardop_record("ARQ"), None),                  # L = 3: an empty payload
        (ardop_record("ARQ", big), big),              # L = 16382, the largest
        (ardop_record("ARQ", b"after all"), b"after all"),
    ]
    for record, _ in table:
        modem.send_data(record)
    got = t.expect(rb"after all")
    assert got.count(b"hello ARQ") == 1
    for payload in (b"fec only", b"Q1XYZ", b"err only", b"ZQ"):
        assert payload not in got, payload
    assert big in got
    node.wait_log(r"ARDP: Iface 1 Rcvd frame type 'FEC'")
    node.wait_log(r"ARDP: Iface 1 Record of 2 bytes dropped")
    # L = 16383 is longer than any record: the node drops the connections
    # and makes them again.
    modem.send_data(b"\x3f\xffARQ")
    assert modem.closed()
    modem.accept()
    assert modem.command() == "INITIALIZE"
    modem.close()


def test_control_lines_and_user_commands(make_node):
    node, modem, telnet = start(make_node)
    t = attach(telnet)
    for line in ("BUSY TRUE", "BUSY FALSE", "PING Q1XYZ>Q1NOD 5 -7", "BUFFER 12", "NEWSTATE DISC"):
        modem.line(line)
    got = t.expect(rb"NEWSTATE DISC\r")
    assert b"BUSY" not in got and b"PING" not in got and b"BUFFER" not in got, got
    # The user's lines are the modem's commands.
    t.line("ARQBW 500MAX")
    assert modem.command(rb"ARQBW.*") == "ARQBW 500MAX"
    t.line("ARQCALL Q1XYZ 5")
    assert modem.command(rb"ARQCALL.*") == "ARQCALL Q1XYZ 5"
    modem.close()


def test_one_user_at_a_time_and_nothing_left_for_the_next(make_node):
    node, modem, telnet = start(make_node)
    first = attach(telnet)
    second = TelnetClient(telnet)
    second.login("Q1OPR", "userpass")
    second.line("TNC 1")
    second.expect(rb"Sorry, TNC already in use by another session\r")
    # Data for the first user, who leaves before reading it.
    modem.send_data(ardop_record("ARQ", b"for the first user"))
    node.wait_log(r"Rcvd frame type 'ARQ'")
    first.close()
    node.wait_log(r"SESS: \d+ \S+ DU")
    # With nobody attached, payload goes nowhere.
    modem.send_data(ardop_record("ARQ", b"for nobody"))
    modem.line("NEWSTATE IDLE")
    node.wait_log(r"Ctrl rcvd \d+ bytes")
    third = attach(telnet)
    modem.send_data(ardop_record("ARQ", b"for the third user"))
    got = third.expect(rb"for the third user")
    assert b"first" not in got and b"nobody" not in got and b"IDLE" not in got, got
    modem.close()
