"""QUARNEL.CFG errors seen from outside: each broken file stops the first
start with one exact error line and a non-zero exit; a good file reads."""

import re

import pytest

from qnnode import free_ports
from telnet_client import telnet_login

NODE = "NODECALL Q8ABC\nNODEALIAS ABCNOD\nLOCATOR IO91WM\n"
IFACE = "INTERFACE 1\n\tTYPE loopback\n\tPROTOCOL kiss\n\tMTU 256\nENDINTERFACE\n"
PORT = "PORT 1\n\tID Loopback\n\tINTERFACENUM 1\nENDPORT\n"

LONG_QTH = "QTH " + "q" * 300

# (configuration text, line number, offending line as reported, reason)
CASES = [
    ("NODECALL = Q8ABC\n", 1, "NODECALL = Q8ABC", "Invalid argument"),
    ("NODECALL  Q8ABC\n", 1, "NODECALL  Q8ABC", "Invalid argument"),
    ("; remark\n   # indented hash\n", 2, "# indented hash", "Invalid keyword"),
    ("PACLEN 0\n", 1, "PACLEN 0", "Number out of range"),
    ("PACLEN 12a\n", 1, "PACLEN 12a", "Invalid argument"),
    ("PACLEN\n", 1, "PACLEN", "Missing argument"),
    ("NODEALIAS ABCDEFG\n", 1, "NODEALIAS ABCDEFG", "Invalid argument length"),
    ("ACTIONCOLOR red\n", 1, "ACTIONCOLOR red", "Unrecognised or bad parameter"),
    ("LOCATOR XX99\n", 1, "LOCATOR XX99", "Invalid Locator"),
    ("PMSHADDR GBR\n", 1, "PMSHADDR GBR", "Haddr must start with a '.'"),
    ("BELL 8-33\n", 1, "BELL 8-33", "Number out of range"),
    # Numbers among the words of a value are range-checked too, and a
    # number a block keyword's field cannot hold is refused, not cut.
    ("BELL 7-25\n", 1, "BELL 7-25", "Number out of range"),
    ("QUALADJUST Q1XYZ* 300\n", 1, "QUALADJUST Q1XYZ* 300", "Number out of range"),
    ("TELNETPORT 23 70000\n", 1, "TELNETPORT 23 70000", "Number out of range"),
    (IFACE + "PORT 1\n\tINTERFACENUM 1\n\tUSERS 300\n", 8, "USERS 300", "Number out of range"),
    ("DEFAULTLANG 6\n", 1, "DEFAULTLANG 6", "Number out of range"),
    # A number keyword takes its whole value: what follows the number is
    # not dropped, in a block as at top level.
    ("MAXSESSIONS 1e3\n", 1, "MAXSESSIONS 1e3", "Invalid argument"),
    ("MAXSESSIONS 40abc\n", 1, "MAXSESSIONS 40abc", "Invalid argument"),
    ("LATITUDE 5e3\n", 1, "LATITUDE 5e3", "Number out of range"),
    (IFACE + "PORT 1\n\tINTERFACENUM 1\n\tFRACK 3.5\n", 8, "FRACK 3.5", "Invalid argument"),
    ("CTEXT\nHello\nMODE=3\n***\n", 3, "MODE=3", "Error - unterminated 'CTEXT' block!"),
    ("INTERFACE 1\n\tTYPE loopback\nPORT 2\n", 3, "PORT 2",
     "Previous 'INTERFACE' block unterminated!"),
    (IFACE + IFACE, 6, "INTERFACE 1", "Duplicate interface number"),
    ("INTERFACE 1\n\tTYPE loopback\n\tPROTOCOL kiss\nENDINTERFACE\n", 4, "ENDINTERFACE",
     "Missing MTU"),
    ("INTERFACE 1\n\tSPEED 9600\n\tBAUD 9600\n", 3, "BAUD 9600",
     "Bad parameter within 'INTERFACE' block"),
    (IFACE + "PORT 1\n\tINTERFACENUM 1\n\tFREQUENCY 144\n", 8, "FREQUENCY 144",
     "Frequency must be in Hz!"),
    (IFACE + "PORT 1\n\tINTERFACENUM 1\nENDPORT\n", 8, "ENDPORT", "Missing PORT ID"),
    ("CONSOLE 1\n\tconsolelang 9\n", 2, "consolelang 9", "Number out of range"),
    (NODE + IFACE + PORT + PORT, 13, "PORT 1", "Duplicate port"),
    # A TCP target the node could never connect to is refused at once.
    ("APPL 1\n\tAPPLTYPE TCP,10.1.2.3\n", 2, "APPLTYPE TCP,10.1.2.3", "Bad or missing TCP target port"),
    (IFACE + PORT, 9, "ENDPORT", "Bad NodeCall"),  # a port starts at ENDPORT: NODECALL comes first
    # A line longer than 254 characters is read in pieces: the first piece
    # fails and the report stays within the fatal-text buffer.
    (LONG_QTH + "\n", 1, None, "Invalid argument length"),
]


def run_broken(make_node, text):
    node = make_node(config=text).start(wait_for=None)
    code = node.wait_exit(timeout=30)
    return node, code


@pytest.mark.parametrize("text,line,shown,reason", CASES)
def test_a_broken_file_stops_the_start_with_the_line_and_the_reason(make_node, text, line, shown, reason):
    node, code = run_broken(make_node, text)
    assert code != 0, node.output
    out = node.output
    if shown is not None:
        expected = "\nQUARNEL.CFG: ERROR in line %d [%s] - %s \n" % (line, shown, reason)
        assert expected in out, out
    else:
        prefix = "\nQUARNEL.CFG: ERROR in line %d [" % line
        start = out.index(prefix) + 1
        report = out[start:out.index("\n", start)]
        assert report.endswith("] - %s " % reason), report
        assert len(report) <= 255, report
    assert "Press a key to exit..." in out
    assert "Finished reading" not in out


def test_a_good_file_with_every_kind_of_block_reads(make_node):
    http, telnet = free_ports(2)
    text = (NODE + "HTTPPORT %d\nTELNETPORT %d\nNUMCONSOLES 0\nNETMON 0\n" % (http, telnet)
            + "NODECALL=Q8ABC ; a remark\n   ; an indented remark\n"
            + IFACE + PORT
            + "APPL 1\n\tAPPLNAME BBS\n\tAPPLTYPE TCP,127.0.0.1:6300\nENDAPPL\n"
            + "CONSOLE 2\n\ttxcolor red\nENDCONSOLE\n"
            + "CTEXT\nWelcome, the mode of travel here is packet\n***\n"
            + "IDTEXT\n!garbage position\n***\n"
            + "BELL 8-22\nROWS 30\nCOLS 100\n")
    # The unparsable IDTEXT position costs a 5 s pause and leaves the
    # position to LOCATOR, so the start goes on.
    node = make_node(config=text).start(wait_for="Finished reading QUARNEL.CFG")
    node.wait_output(r"QnWin starting\.\.\.", timeout=30)
    out = node.output
    assert "ERROR" not in out, out
    assert "Invalid APRS position in IDMSG" in out
    node.stop()


def test_text_lines_that_begin_with_a_block_keyword_stay_text(make_node):
    # Only "***" ends a text block: lines whose first word is CTEXT, IDTEXT
    # or ROUTES are part of the connect text a telnet user is shown.
    telnet = free_ports(1)[0]
    ctext = ["CTEXT is what callers see first", "ROUTES and NODES list the network", "IDTEXT"]
    text = (NODE + "TELNETPORT %d\nHTTPPORT %d\nNUMCONSOLES 0\n" % (telnet, free_ports(1)[0]) + IFACE + PORT
            + "CTEXT\n" + "\n".join(ctext) + "\n***\n")
    node = make_node(config=text, files={"USERPASS.SYS": "Q1USR secret\n"})
    node.start()
    node.wait_listening(telnet)
    s = telnet_login(telnet, "Q1USR", "secret", until=re.escape(ctext[-1] + "\r\n").encode())
    s.close()
    assert "ERROR" not in node.output
