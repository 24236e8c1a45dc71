"""gensio (Debian gensio-bin, command gensiot) as an independent AX.25 peer,
and the node set-up the AX.25 tests share: a node with one KISS port on a
pty and, when asked, a telnet service with one user.

Import the fixture into a test module to use it: `from gensio_peer import
gensio`."""

import re
import time

import pytest

from qnnode import PipedProcess, free_port
from telnet_client import telnet_login as client_login


class Gensio(PipedProcess):
    """One gensiot process; what it prints is collected, stdin is a pipe."""

    def __init__(self, args, prefix=()):
        """prefix: a command gensiot runs under (one that enters a network
        namespace)."""
        super().__init__(list(prefix) + ["gensiot"] + args)

    def text(self):
        with self.lock:
            return self.data.decode("latin-1")

    def wait_for(self, pattern, timeout=10.0, start=0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = rx.search(self.text(), start)
            if m:
                return m
            time.sleep(0.02)
        raise AssertionError("gensio: no %r in %r" % (pattern, self.text()))

    def close_input(self):
        """Standard input at its end: gensiot closes the connection."""
        self.proc.stdin.close()

    def wait_exit(self, timeout=15.0):
        return self.proc.wait(timeout)


@pytest.fixture
def gensio():
    """Starts gensiot processes for one test; all are killed afterwards."""
    procs = []

    def start(args, prefix=()):
        g = Gensio(args, prefix)
        procs.append(g)
        return g

    yield start
    for g in procs:
        g.kill()


def client_args(tty, mycall, dest, extended=0):
    """gensiot connecting from mycall to dest over KISS on a pty."""
    return ["-e", "-1", 'ax25(laddr=%s,addr="0,%s,%s",extended=%d),kiss,serialdev,%s,9600n81'
            % (mycall, dest, mycall, extended, tty)]


def server_args(tty, mycall):
    """gensiot accepting one connection to mycall over KISS on a pty."""
    return ["-a", "ax25(laddr=%s),conacc,kiss,serialdev,%s,9600n81" % (mycall, tty)]


def kiss_node_config(nodecall, nodealias, ctext, tty, telnet=None, port_lines=()):
    """A node with one KISS port on the pty tty, its CTEXT, and a telnet
    service on the host port telnet when given."""
    # NODESINTERVAL 0: no NODES polls or broadcasts among the frames the
    # link tests count.
    lines = ["NODECALL " + nodecall, "NODEALIAS " + nodealias, "LOCATOR FN31PR", "LOG 32255",
             "NUMCONSOLES 0", "NODESINTERVAL 0", "HTTPPORT %d %d" % (free_port(), free_port())]
    if telnet:
        lines.append("TELNETPORT %d %d" % (free_port(), telnet))
    lines += ["INTERFACE 1", "\tTYPE ASYNC", "\tPROTOCOL KISS", "\tCOM " + tty,
              "\tSPEED 9600", "\tMTU 256", "ENDINTERFACE",
              "PORT 1", "\tID KISS on a pty", "\tINTERFACENUM 1"]
    lines += ["\t" + line for line in port_lines]
    lines += ["ENDPORT", "CTEXT", ctext, "***"]
    return "\n".join(lines) + "\n"


USERPASS = {"USERPASS.SYS": "Q1USR secret\n"}


def telnet_login(port, ctext, call="Q1USR", password="secret"):
    """A telnet user logged in (USERPASS gives Q1USR its password); returns
    the socket once the connect text has arrived."""
    return client_login(port, call, password, until=re.escape(ctext).encode(), timeout=10)
