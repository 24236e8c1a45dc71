"""APRS against direwolf as the node's KISS TNC on a serial line: packets
direwolf demodulates reach the node's APRS code (seen by a client of the
node's APRS server and by a user in the decoding monitor), and what the node
transmits (queries answered, messages, acknowledgements) is printed by
direwolf as "[0L] SRC>DST:info" and decoded by decode_aprs."""

import re
import shutil
import socket
import subprocess
import time

import pytest

from qnnode import example_config, free_ports, recv_until
from test_radio_direwolf import RATE, Direwolf
from test_shell import FILES, Telnet

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("direwolf", "gen_packets", "socat", "decode_aprs")),
    reason="direwolf, gen_packets, decode_aprs and socat are needed (tools/setup.sh installs them)")

NODECALL = "Q7QRN"


@pytest.fixture
def setup(make_node):
    tnc = Direwolf()
    try:
        tnc.start()
        telnet, http, aprs = free_ports(3)
        cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, APRSPORT=aprs, NUMCONSOLES=0,
                             IDINTERVAL=0, QTH="Testville", IGATE=1)
        cfg = cfg.replace("TYPE LOOPBACK", "TYPE ASYNC\n\tCOM %s\n\tSPEED 9600" % tnc.tty_b)
        cfg = cfg.replace("\tINTERFACENUM 1\n", "\tINTERFACENUM 1\n\tTXDELAY 10\n\tTXTAIL 10\n"
                          "\tSLOTTIME 10\n\tPERSIST 255\n\tAPRSPATH WIDE1-1\n")
        cfg += "IDTEXT\nQ7QRN node on the air\n***\n"
        # A gateway that runs without reaching any server: its ?IGATE? reply
        # counts the stations heard.
        files = dict(FILES, **{"IGATE.CFG": "server 127.0.0.1:1\nwait 5\n"})
        # The KISS port sends nothing before its parameters, some 30 node
        # seconds after start: a clock 5 times faster shortens the wait.
        node = make_node(cfg, files=files, clock_rate=5).start()
        node.wait_listening(telnet)
        node.wait_listening(aprs)
        tnc.wait_log(r"KISS protocol set TXtail", timeout=20)
        yield node, tnc, telnet, aprs
    finally:
        tnc.stop()


def sent(tnc):
    """What direwolf was given to transmit, in monitor form, the line end
    gen_packets puts into each frame left out."""
    return [t.replace("<0x0a>", "") for t in re.findall(r"\[0[LH]\] (.+?)\r?\n", tnc.text())]


def wait_sent(tnc, pattern, timeout=20.0):
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for t in sent(tnc):
            if rx.search(t):
                return t
        time.sleep(0.05)
    raise AssertionError("direwolf never sent %r; it sent %r" % (pattern, sent(tnc)))


def hear(tnc, *lines):
    """Frames direwolf demodulates and hands to the node, then half a second
    of silence (without it direwolf's carrier detect stays on)."""
    tnc.play_monitor_lines(list(lines))
    tnc.play(bytes(RATE))


def aprs_client(port, login="user Q1CLI pass -1 vers pytest 1.0"):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    recv_until(s, rb"APRS Server v\S+ #\r\r", 5)
    s.sendall(login.encode() + b"\r\n")
    return s


def decode(lines):
    out = subprocess.run(["decode_aprs"], input="".join(l + "\n" for l in lines).encode("latin-1"),
                         capture_output=True, timeout=20).stdout.decode("latin-1")
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)


def test_heard_packets_reach_server_clients_as_lines(setup):
    node, tnc, telnet, aprs = setup
    client = aprs_client(aprs)
    hear(tnc, "Q1ABC>APRS,DIGI1*,DIGI2:>status",
         "Q1ABC-7>APRS:>one<0x0a>Q1BAD>APRS,TCPIP*:injected")
    data = recv_until(client, rb"Q1ABC-7>APRS:[^\r\n]*\r\n", 15)
    assert b"Q1ABC>APRS,DIGI1*,DIGI2:>status\r\n" in data
    # A line end inside a packet never makes a line of its own.
    assert b"Q1ABC-7>APRS:>one\r\n" in data
    assert b"Q1BAD" not in data
    client.close()


def test_queries_answered_when_heard_direct(setup):
    node, tnc, telnet, aprs = setup
    hear(tnc, "Q1ABC>APRS,DIGI1*:?APRS?")
    hear(tnc, "Q1ABC>APRS:?APRS?")
    wait_sent(tnc, r"^%s>ID:%s node on the air" % (NODECALL, NODECALL))
    time.sleep(1)
    assert len([t for t in sent(tnc) if t.startswith(NODECALL + ">ID:")]) == 1, sent(tnc)
    # A position query to the port callsign: the reply is the node's own
    # position, which decode_aprs reads as the locator's.
    hear(tnc, "Q1ABC>APRS::%-9s:?APRSP" % NODECALL)
    reply = wait_sent(tnc, r"^%s>APQN04,WIDE1-1:!" % NODECALL)
    text = decode([reply])
    assert "N 41 " in text and "W 072 " in text and "Testville" in text, text
    assert "rror" not in text, text


def test_gateway_status_counts_at_most_thirty_stations(setup):
    node, tnc, telnet, aprs = setup
    hear(tnc, *["Q1A%03d>APRS:>station %d" % (i, i) for i in range(31)])
    hear(tnc, "Q1ZZZ>APRS:?IGATE?")
    # 31 stations and the one asking: the table keeps 30.
    reply = wait_sent(tnc, r"^%s>APQN04,WIDE1-1:<IGATE," % NODECALL, timeout=30)
    assert reply.endswith("<IGATE,MSG_CNT=0,LOC_CNT=30<0x0d>") or "LOC_CNT=30" in reply, reply


def test_messages_over_the_air(setup):
    node, tnc, telnet, aprs = setup
    user = Telnet(telnet, "Q8ABC", "userpass")
    user.send("amsg 1")
    recv_until(user.sock, rb"Using port 1", 5)
    user.send("/T Q1XYZ")
    recv_until(user.sock, rb'Target is "Q1XYZ"', 5)
    user.send("hello there")
    m = re.search(rb"Message (\d+) sent to Q1XYZ", recv_until(user.sock, rb"sent to Q1XYZ", 5))
    number = m.group(1).decode()
    frame = wait_sent(tnc, r"^Q8ABC>APQN04,WIDE1-1::Q1XYZ    :hello there\{%s$" % number)
    assert "Message" in decode([frame])
    # The station answers, with its own message to the user: shown, and
    # acknowledged on the air.
    hear(tnc, "Q1XYZ>APRS::Q8ABC    :ack%s" % number, "Q1XYZ>APRS::Q8ABC    :hi back{77")
    recv_until(user.sock, rb"\[1\] Q1XYZ>Q8ABC: hi back\{77", 15)
    wait_sent(tnc, r"^Q8ABC>APQN04,WIDE1-1::Q1XYZ    :ack77$")
    user.send("/C")
    listing = recv_until(user.sock, rb"\(End of list\)", 5).decode("latin-1")
    assert "hello there" not in listing, listing
    user.close()


def test_control_characters_heard_reach_terminals_in_caret_form(setup):
    node, tnc, telnet, aprs = setup
    # A message user and a user of the decoding monitor; anyone on the
    # channel sends a message whose text would set their window titles.
    messages = Telnet(telnet, "Q8ABC", "userpass")
    messages.send("amsg 1")
    recv_until(messages.sock, rb"Using port 1", 5)
    monitor = Telnet(telnet, "Q8ABC", "userpass")
    monitor.send("aprs")
    recv_until(monitor.sock, rb"Use B\[ye\] to exit", 5)
    hear(tnc, "Q1SND>APRS::Q8ABC    :hello<0x1b>]0;pwned<0x07>{8")
    shown = {
        "amsg": recv_until(messages.sock, rb"\[1\] Q1SND>Q8ABC: [^\r]*\r", 15),
        "aprs": recv_until(monitor.sock, rb"\[Message to Q8ABC\] [^\r]*\r", 15),
    }
    for session, data in shown.items():
        assert b"\x1b" not in data and b"\x07" not in data, (session, data)
        # The message itself still reads as it was sent.
        assert b"hello^[]0;pwned^G{8" in data, (session, data)
    # It is a message all the same: acknowledged on the air.
    wait_sent(tnc, r"^Q8ABC>APQN04,WIDE1-1::Q1SND    :ack8$")
    messages.close()
    monitor.close()


def test_decoding_monitor_shows_each_packet_once(setup):
    node, tnc, telnet, aprs = setup
    user = Telnet(telnet, "Q8ABC", "userpass")
    user.send("aprs")
    recv_until(user.sock, rb"Use B\[ye\] to exit", 5)
    # The same packet direct and through a digipeater: shown once.
    hear(tnc, "Q1ABC>APRS:!4130.00N/07200.00W>090/020moving",
         "Q1ABC>APRS,DIGI1*:!4130.00N/07200.00W>090/020moving",
         "Q1MRK>APRS:>marker")
    data = recv_until(user.sock, rb"\[Status\] marker", 15).decode("latin-1")
    assert data.count("Q1ABC > APRS") == 1, data
    assert "[Car] 41.5000N 72.0000W" in data and "23mph 90deg" in data, data
    user.send("bye")
    recv_until(user.sock, rb"Welcome back", 5)
    user.close()


def test_decoding_monitor_decodes_every_path(setup):
    node, tnc, telnet, aprs = setup
    client = aprs_client(aprs, "user Q1GW pass 25988 vers pytest 1.0")
    user = Telnet(telnet, "Q8ABC", "userpass")
    user.send("aprs")
    recv_until(user.sock, rb"Use B\[ye\] to exit", 5)
    # Heard on radio, and sent by a client of the APRS server: the raw
    # client gets the lines of radio, the monitor everything as text.
    hear(tnc, "Q1XYZ-9>APRS,WIDE2-2:!5130.00N/00005.00W-test", "Q1XYZ-8>APRS:>status")
    recv_until(client, rb"Q1XYZ-8>APRS:>status\r\n", 15)
    client.sendall(b"Q1XYZ-7>APRS,TCPIP*:>from the server\r\n")
    data = recv_until(user.sock, rb"\[Status\] from the server[^\n]*\n", 15).decode("latin-1")
    assert "Q1XYZ-9 > APRS : [House (VHF)] 51.5000N 0.0833W" in data, data
    assert "Q1XYZ-8 > APRS : [Status] status\r\n" in data, data
    assert "Q1XYZ-7 > APRS : [Status] from the server\r\n" in data, data
    assert ">APRS" not in data, data
    user.send("bye")
    recv_until(user.sock, rb"Welcome back", 5)
    user.close()
    client.close()
