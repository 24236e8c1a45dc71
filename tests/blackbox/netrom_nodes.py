"""Helpers of the NET/ROM tests: node configurations joined by AXUDP links,
a sysop at a node's telnet prompt, and NODES frames built and decoded from
the frame table (0xFF, the sender's alias, then 21-byte entries of
destination, alias, best neighbour and quality)."""

import re

from kisstnc import addr, addr_text
from telnet_client import TelnetClient

FILES = {
    "USERPASS.SYS": "Q1OPR userpass\n",
    "PASSWORD.SYS": "Q1OPR sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
MARK = "zzmark"


def axudp_link(number, local, remote, extra=""):
    """An AXUDP interface with one port of the same number."""
    return ("INTERFACE %d\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
            "PORT %d\n\tID link %d\n\tINTERFACENUM %d\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n"
            "\tQUALITY 200\n%sENDPORT\n" % (number, number, number, number, local, remote, extra))


def node_config(call, alias, telnet, http, links, extra=""):
    """A node with a telnet port and its AXUDP links; LOG 32767 logs
    everything and captures every frame."""
    head = ("NODECALL %s\nNODEALIAS %s\nLOCATOR IO91WM\nLOG 32767\nNUMCONSOLES 0\nTELNETPORT %d\nHTTPPORT %d\n%s"
            % (call, alias, telnet, http, extra))
    return head + "".join(links) + "CTEXT\nType ? for the list of commands.\n***\n"


class Sysop:
    """A sysop at the node prompt over telnet."""

    def __init__(self, port, call, alias):
        self.prompt = "\r\n%s:%s} " % (call, alias)
        self.t = TelnetClient(port)
        self.t.login("Q1OPR", "userpass")
        assert "Ok" in self.cmd("@ sysoppass")

    def cmd(self, line, timeout=10.0):
        """What the node prints for the line (CRs as the node sends them)."""
        self.t.line(line)
        self.t.line(MARK)
        invalid = "(%s) Invalid command - enter ? for command list\r\n" % MARK
        tail = (self.prompt + invalid).encode()
        got = self.t.expect(re.escape(tail), timeout)[:-len(tail)].decode("latin-1")
        if got.startswith(self.prompt):
            got = got[len(self.prompt):]
        return got.replace("\r\n", "\r")

    def close(self):
        self.t.sock.close()


def nodes_frame(alias, entries):
    """A NODES broadcast: entries of (destination, alias, neighbour, quality)."""
    out = bytes([0xFF]) + alias.ljust(6).encode()
    for dest, dalias, via, qual in entries:
        out += addr(dest) + dalias.ljust(6).encode() + addr(via) + bytes([qual])
    return out


def decode_nodes(data):
    """(sender alias, [(destination, alias, neighbour, quality)]) of a NODES
    frame (the information field behind the PID), by the same table."""
    assert data[0] == 0xFF and (len(data) - 7) % 21 == 0, data
    entries = []
    for off in range(7, len(data), 21):
        e = data[off:off + 21]
        entries.append((addr_text(e[0:7]), e[7:13].decode().strip(), addr_text(e[13:20]), e[20]))
    return data[1:7].decode().strip(), entries
