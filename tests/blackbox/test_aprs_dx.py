"""The DX list from APRS positions heard on an AXUDP port the test plays the
far end of: the DX command and LOG/DXLOG.TXT."""

import os
import socket
import time

from axlink import udp_socket, with_crc
from kisstnc import frame
from qnnode import example_config, free_port, free_ports
from test_shell import FILES, Telnet


def ui(src, text, digis=()):
    return frame("APRS", src, 0x03, text.encode("latin-1"), pid=0xF0, digis=digis)


def test_positions_heard_direct_fill_the_dx_list_and_its_log(make_node):
    peer = udp_socket()
    node_port = free_port(socket.SOCK_DGRAM)
    telnet, http = free_ports(2)
    # dxflags 102: digipeated stations left out, entries of 96 km and more
    # logged with their information. The port keeps no heard list of its own.
    cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0, IDINTERVAL=0,
                         DXFLAGS=102, LOCATOR=None, LATITUDE="51.5", LONGITUDE="0")
    cfg = cfg.replace("INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n", "INTERFACE 1\n\tTYPE AXUDP\n")
    cfg = cfg.replace("\tINTERFACENUM 1\n", "\tINTERFACENUM 1\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                      "\tUDPREMOTE %d\n" % (node_port, peer.getsockname()[1]))
    node = make_node(cfg, files=FILES).start()
    try:
        node.wait_listening(telnet)
        for f in (ui("Q1FAR", "!4500.00N/07500.00W-far"),
                  ui("Q1NEAR", "!5130.00N/00010.00W-near"),
                  ui("Q1VIA", "!1000.00N/01000.00E-via", digis=("Q1DIG*",))):
            peer.sendto(with_crc(f), ("127.0.0.1", node_port))
        user = Telnet(telnet, "Q8ABC", "userpass")
        deadline = time.monotonic() + 15
        while True:
            listing = user.cmd("dx")
            if "Q1NEAR" in listing or time.monotonic() > deadline:
                break
        rows = [l for l in listing.splitlines() if l.startswith("1 ")]
        # Farthest first; the station heard through a digipeater is left out.
        assert [r.split()[1] for r in rows] == ["Q1FAR", "Q1NEAR"], listing
        assert "45.0000N  75.0000W" in rows[0], listing
        user.close()
        # Only the entry of 96 km and more is logged, its information
        # indented on the line below.
        log = node.read("LOG/DXLOG.TXT")
        assert "Q1FAR 4500.00N 07500.00W " in log, log
        assert "  !4500.00N/07500.00W-far" in log, log
        assert "Q1NEAR" not in log and "Q1VIA" not in log, log
    finally:
        peer.close()
