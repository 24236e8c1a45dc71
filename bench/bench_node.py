"""What the benchmarks that run the node beside an independent server share:
free loopback ports, waiting for a listener, a quiet server process, the
node's small loopback configuration, stopping every process, and the
node's MaxElapsed read through STATS * over telnet."""

import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from telnet_client import TelnetClient  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on %d" % port)


def start_quiet(args, cwd=None):
    """A server with no terminal and its output thrown away."""
    return subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def start_node(qnwin, folder):
    """The node in its folder (QUARNEL.CFG and its files already there)."""
    return start_quiet([os.path.abspath(qnwin)], cwd=folder)


def loopback_config(listeners, call="Q7QRN", more=""):
    """A node with logging off, no consoles and one loopback port; listeners
    are keyword lines ("MQTTPORT 0 1883\\n..."), more goes before them."""
    return ("NODECALL %s\nNODEALIAS QNBNCH\n%sLOCATOR FN31PR\nLOG 0\nNUMCONSOLES 0\n%s"
            "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Loopback\n\tINTERFACENUM 1\nENDPORT\n" % (call, more, listeners))


def stop(procs):
    """Ends every process, killing one that does not end within 10 s."""
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)


def print_max_elapsed(telnet_port, call, password):
    """The node's longest interval between two passes of its timer service."""
    c = TelnetClient(telnet_port)
    c.login(call, password, until=rb"list of commands")
    c.line("stats *")
    m = c.wait(rb"MaxElapsed=(\d+)", timeout=10)
    print("node STATS MaxElapsed=%s ms" % m.group(1).decode())
    c.close()
