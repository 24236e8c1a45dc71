"""Sessions over the node's TCP listeners, seen from real TCP clients: the
echo and discard services byte for byte, the telnet shell with lines both ways, the
far end closing with lines still unread, session limits, the idle time-out,
an APPL with a TCP target opened by name, and a terminal on a serial line."""

import calendar
import os
import re
import select
import socket
import time

import pytest

from qnnode import example_config, free_port, free_ports, open_pty, recv_until, tcp_connect
from telnet_client import debian_telnet, telnet_login

# Echo and discard speak telnet like the shell: the banner's lines end CR LF.
ECHO_BANNER = b"Echo service - /x or disconnect to finish\r\n\r\n"
PROMPT = b"Q7QRN:QNDEMO} "
USERS = {"USERPASS.SYS": "Q8RTN secret\n"}
NOON = calendar.timegm((2025, 6, 1, 12, 0, 0, 0, 0, 0))


def read_to_eof(sock, timeout=5.0):
    """Everything the node sends until it closes the connection (a pause of
    timeout seconds with the connection open fails the test)."""
    sock.settimeout(timeout)
    chunks = []
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def read_pty_until(fd, marker, timeout=5.0):
    """What a serial line's far end reads until marker arrives."""
    out = b""
    deadline = time.monotonic() + timeout
    while marker not in out:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no %r in %r" % (marker, out))
        if select.select([fd], [], [], left)[0]:
            out += os.read(fd, 4096)
    return out


def config(**keywords):
    """The example configuration on free ports only (no console)."""
    keywords.setdefault("TELNETPORT", free_port())
    keywords.setdefault("HTTPPORT", free_port())
    return example_config(NUMCONSOLES=0, **keywords)


def services_node(make_node, **keywords):
    ports = dict(zip(("ECHOPORT", "DISCARDPORT", "TELNETPORT"), free_ports(3)))
    ports.update(keywords)
    node = make_node(config(**ports), files=USERS)
    node.start()
    node.wait_listening(ports["TELNETPORT"])
    return node, ports


def login(port):
    return telnet_login(port, "Q8RTN", "secret", prompt=rb"Password: ")


def test_echo_returns_every_byte_and_slash_x_ends_it(make_node):
    _, ports = services_node(make_node)
    s = tcp_connect(ports["ECHOPORT"])
    assert recv_until(s, re.escape(ECHO_BANNER)) == ECHO_BANNER
    # In telnet terms every byte comes back as it was sent: a data 255 is
    # IAC IAC both ways, a line ends CR LF both ways.
    data = bytes(b for b in range(256) if b not in (13, 255)) + b"\xff\xff" + b"\r\n"
    s.sendall(data)
    assert recv_until(s, re.escape(data[-40:])) == data
    s.sendall(b"/x\r\n")
    assert read_to_eof(s) == b"/x\r\n"


def test_discard_swallows_everything_until_slash_x(make_node):
    _, ports = services_node(make_node)
    s = tcp_connect(ports["DISCARDPORT"])
    recv_until(s, rb"finish\r\n\r\n")
    s.sendall(b"nothing comes back\r\n" * 50 + b"\xff\xff/X\r")
    assert read_to_eof(s) == b""


def test_far_end_closing_first_still_gets_its_echo(make_node):
    _, ports = services_node(make_node)
    s = tcp_connect(ports["ECHOPORT"])
    recv_until(s, rb"finish\r\n\r\n")
    s.sendall(b"last words")
    s.shutdown(socket.SHUT_WR)
    assert read_to_eof(s) == b"last words"


def test_lines_sent_before_the_close_all_run(make_node):
    _, ports = services_node(make_node)
    t = login(ports["TELNETPORT"])
    # Three commands and the end of the connection in one segment: every
    # line is answered before the session ends.
    t.sendall(b"VERSION\r\nVERSION\r\nMOTD\r\n")
    t.shutdown(socket.SHUT_WR)
    rest = read_to_eof(t)
    assert rest.count(b"multi-protocol router") == 2, rest
    assert rest.count(PROMPT) >= 3, rest


def test_telnet_session_with_the_debian_client(make_node):
    if not os.path.exists("/usr/bin/telnet"):
        pytest.skip("no telnet client")
    _, ports = services_node(make_node)
    # The client negotiates its options first; the lines follow once it has.
    out = debian_telnet(ports["TELNETPORT"], ((b"Q8RTN", b"Callsign: "), (b"secret", b"Password"),
                                              (b"VERSION", b"Type ? for the list of commands."),
                                              (b"BYE", b"multi-protocol router")))
    assert b"Callsign:" in out
    assert b"multi-protocol router" in out
    assert b"Connection closed by foreign host" in out


@pytest.mark.parametrize("limits,opened", [
    ({"MAXSESSIONS": 2}, 2),  # the third record is kept for the console
    ({"MAXSESSIONS": 3}, 3),
    ({"SESSLIMIT": 0}, 0),
])
def test_session_limits_refuse_further_connections(make_node, limits, opened):
    _, ports = services_node(make_node, **limits)
    held = []
    for _ in range(opened):
        s = tcp_connect(ports["ECHOPORT"])
        recv_until(s, rb"finish\r\n\r\n")
        held.append(s)
    refused = tcp_connect(ports["ECHOPORT"])
    assert read_to_eof(refused) == b""
    # A slot that is given back can be taken again.
    if held:
        held[0].sendall(b"/x\r")
        read_to_eof(held[0])
        again = tcp_connect(ports["ECHOPORT"])
        assert recv_until(again, rb"finish\r\n\r\n") == ECHO_BANNER


def test_idle_sessions_time_out_on_the_node_clock(make_node):
    ports = dict(zip(("ECHOPORT", "TELNETPORT"), free_ports(2)))
    node = make_node(config(IDLETIME=120, **ports), files=USERS,
                     clock_rate=60, clock_start=NOON)
    node.start()
    node.wait_listening(ports["ECHOPORT"])
    # The session's idle time starts before the connection is made: a
    # banner read late on a loaded machine shortens nothing measured.
    started = time.monotonic()
    s = tcp_connect(ports["ECHOPORT"])
    recv_until(s, rb"finish\r\n\r\n")
    assert read_to_eof(s, timeout=10) == b""
    # 120 node seconds are 2 real seconds at rate 60.
    assert 1.5 < time.monotonic() - started < 8


def test_appl_with_a_tcp_target_is_opened_by_name(make_node):
    app_port = free_port()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", app_port))
    srv.listen(1)
    srv.settimeout(5)
    telnet = free_port()
    cfg = config(TELNETPORT=telnet)
    cfg += "APPL 1\nAPPLNAME WXAPP\nAPPLTYPE TCP,%d\nENDAPPL\n" % app_port
    node = make_node(cfg, files=USERS).start()
    node.wait_listening(telnet)
    t = login(telnet)
    t.sendall(b"wxapp\r\n")
    app, _ = srv.accept()
    app.settimeout(5)
    assert recv_until(app, rb"\r") == b"q8rtn\r"  # the caller's callsign first
    recv_until(t, rb"Connected to WXAPP\r\n")
    app.sendall(b"weather: fine\r")
    assert recv_until(t, rb"weather: fine\r\n").endswith(b"weather: fine\r\n")
    t.sendall(b"more please\r\n")
    # The telnet line end reaches the application as the packet CR.
    assert recv_until(app, rb"more please\r") == b"more please\r"
    app.close()
    # The application ended: the user is back in the node shell.
    recv_until(t, rb"Welcome back\r\n")
    t.sendall(b"VERSION\r\n")
    recv_until(t, rb"multi-protocol router")
    srv.close()


def test_a_command_waits_for_a_host_name(make_node):
    # At clock rate 20 the 30 s resolver limit passes in 1.5 real seconds.
    telnet = free_port()
    node = make_node(config(TELNETPORT=telnet), files=USERS, clock_rate=20, clock_start=NOON)
    node.start()
    node.wait_listening(telnet)
    t = login(telnet)
    t.sendall(b"TELNET nosuchhost.invalid 23\r\n")
    got = recv_until(t, rb'Host "nosuchhost\.invalid" unknown\r\n', timeout=10)
    assert b"Resolving nosuchhost.invalid ...\r\n" in got
    t.sendall(b"VERSION\r\n")
    recv_until(t, rb"multi-protocol router")


def test_a_terminal_on_a_serial_line_gets_a_session(make_node):
    master, tty = open_pty()
    cfg = config()
    cfg += ("INTERFACE 7\n\tTYPE ASYNC\n\tPROTOCOL ASCII\n\tCOM %s\n\tSPEED 9600\n"
            "\tMTU 256\nENDINTERFACE\n" % tty)
    make_node(cfg).start()
    os.write(master, b"VERSION\r")
    out = read_pty_until(master, b"multi-protocol router")
    assert PROMPT in out
    # A terminal line gets CR LF line ends.
    assert b"\r\n" in out
    os.write(master, b"BYE\r")
    assert b"\r\n*** Disconnected\r\n" in read_pty_until(master, b"*** Disconnected\r\n")
    os.close(master)
