#!/usr/bin/python3
"""Node CPU for long mailbox texts: a stored message of 0.25, 1, 4 and 16
MB fetched by POP3 RETR (Python's poplib) and read with the mailbox's R
over telnet, in one session and in a session of its own each time (a
user who logs in, reads and leaves), and a listing of 10,000 messages
(L, pages off).

    /usr/bin/python3 bench/pms_read_cpu.py BUILD/src/qnwin [OTHER/qnwin ...] [--sizes 0.25,1,4,16]
        [--stack host|own] [--line-mb MB]

The clients use the host's stack (loopback), or with --stack own the
node's own TCP through a TUN port, from a network namespace (needs root).
The texts are of lines up to 120 characters, or with --line-mb of lines
that long each (the last one shorter), which the node writes in parts.

Each qnwin given runs in turn against the same files, so builds from
before and after a change compare in one run. The node's CPU (all its
threads, from /proc/PID/task/*/schedstat) is read before and after each
fetch (a session's login and leaving not counted); RETR and R are
repeated until some 32 MB have gone at each size (five times at least),
the listing 15 times. The figures are the median fetch's ms of node CPU
per MB the client received, and the median listing's ms: a median,
because other work on the machine slows some fetches. Flat across the
sizes is the aim: a text that walked from its start for every part it
writes would grow with its size, and one whose lines came from memory
the system had to give afresh at every reading would cost more per MB
once it outgrew what the heap keeps. Use release builds; a sanitizer
build measures the sanitizer. Nothing is asserted.
"""

import argparse
import os
import poplib
import random
import re
import shutil
import socket
import statistics
import sys
import tempfile
import time

from bench_node import free_port, loopback_config, start_node, stop, wait_port
from ip_forward import drop_ns, setup_ns

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))
from qnnode import netns_socket  # noqa: E402
from tunnet import unique_dev  # noqa: E402

# poplib's own guard against runaway lines is 2,048 bytes.
poplib._MAXLINE = 1 << 26
MB = 1 << 20
LISTED = 10_000
PROMPT = rb"\? >\r\n"


def cpu_ns(pid):
    """CPU time of every thread of the process so far, in ns."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            total += int(f.read().split()[0])
    return total


def text_of(size, seed, line_bytes=0):
    """Lines of 0 to 120 characters (or of line_bytes each), about size
    bytes in all."""
    rnd = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789,;:-"
    pool = "".join(rnd.choice(letters) for _ in range(4096))
    if line_bytes:
        line = (pool * (line_bytes // len(pool) + 1))[:line_bytes - 9]
        return "".join(("%07d " % at + line)[:size - at - 1] + "\n" for at in range(0, size, line_bytes))
    lines, total = [], 0
    while total < size:
        n = rnd.randint(0, 120)
        at = rnd.randint(0, len(pool) - n)
        line = ("%07d " % len(lines)) + pool[at:at + n].strip()
        lines.append(line)
        total += len(line) + 1
    return "".join(l + "\n" for l in lines)


def write_folder(folder, sizes, line_bytes):
    os.makedirs(os.path.join(folder, "PMS"))
    files = {"USERPASS.SYS": "Q2USR Zr7kw2pQ\n", "POPUSERS.SYS": "q2usr popsecret\n"}
    for n, size in enumerate(sizes, 1):
        files["PMS/%05d" % n] = ("%d PN Q1ABC 1700000000 Q2USR\nSize %g MB\n" % (n, size)
                                 + text_of(int(size * MB), n, line_bytes))
    for n in range(len(sizes) + 1, len(sizes) + 1 + LISTED):
        files["PMS/%05d" % n] = "%d BN Q1ABC 1700000000 ALL\nBulletin %d\ntext\n" % (n, n)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def recv_until(s, pattern, timeout=600):
    """What came up to the regex (looked for near the end of what came)."""
    got = bytearray()
    deadline = time.monotonic() + timeout
    while not re.search(pattern, got[-400:]):
        if time.monotonic() > deadline:
            raise SystemExit("no %r within %d s" % (pattern, timeout))
        b = s.recv(1 << 20)
        if not b:
            raise SystemExit("connection closed while waiting for %r" % pattern)
        got += b
    return bytes(got)


def repeats(size):
    return max(5, int(32 / size))


def median_per_mb(pid, times, fetch):
    """The median node CPU of a fetch done `times` times, in ms per MB of
    what the fetch (which gives its bytes) received."""
    took = []
    for _ in range(times):
        before = cpu_ns(pid)
        got = fetch()
        took.append((cpu_ns(pid) - before) / 1e6 / (got / MB))
    return statistics.median(took)


def median_ms(pid, times, fetch):
    """The median node CPU of a fetch done `times` times, in ms."""
    took = []
    for _ in range(times):
        before = cpu_ns(pid)
        fetch()
        took.append((cpu_ns(pid) - before) / 1e6)
    return statistics.median(took)


# With --stack own: the node's address and its TUN port (the device named at start).
OWN_ADDR = "10.44.0.2"
TUN_PORT = ("IPADDRESS %s\nINTERFACE 2\n\tTYPE TUN\n\tPROTOCOL IP\n\tCOM %%s\n\tMTU 1500\n"
            "ENDINTERFACE\nPORT 2\n\tID Tun0\n\tINTERFACENUM 2\n\tIPADDRESS %s\n"
            "\tNETMASK 255.255.255.0\nENDPORT\n" % (OWN_ADDR, OWN_ADDR))


class Clients:
    """Connections to the node: over loopback (the host's stack), or from
    the namespace of the node's TUN port (its own stack)."""

    def __init__(self, ns=None):
        self.ns = ns

    def connect(self, port, timeout=600):
        if not self.ns:
            return socket.create_connection(("127.0.0.1", port), timeout)
        s = netns_socket(self.ns)
        s.settimeout(timeout)
        s.connect((OWN_ADDR, port))
        return s

    def pop3(self, port):
        clients = self

        class POP3(poplib.POP3):
            def _create_socket(self, timeout):
                return clients.connect(port)
        return POP3("127.0.0.1", port)

    def telnet(self, port, call, password):
        s = self.connect(port)
        recv_until(s, rb"Callsign: ")
        s.sendall(call.encode() + b"\r\n")
        recv_until(s, rb"assword")
        s.sendall(password.encode() + b"\r\n")
        recv_until(s, rb"LA for languages\r\n")
        return s


def run_node(qnwin, work, own, fetches):
    """Starts the node on a copy of the files, gives fetches(pid, clients,
    telnet port, POP3 port) its figures and stops it."""
    folder = tempfile.mkdtemp(dir=work)
    shutil.rmtree(folder)
    shutil.copytree(os.path.join(work, "files"), folder)
    telnet, pop3 = free_port(), free_port()
    dev = unique_dev("pr")
    with open(os.path.join(folder, "QUARNEL.CFG"), "w") as f:
        f.write(loopback_config("TELNETPORT %d\nPOP3PORT %d\n" % (telnet, pop3), call="QB7NOD-1",
                                more="PMSCALL QB7NOD\n" + (TUN_PORT % dev if own else "")))
    if own:
        with open(os.path.join(folder, "IPROUTE.SYS"), "w") as f:
            f.write("ip route add 10.44.0.0/24 * 2 d\n")
    procs = [start_node(qnwin, folder)]
    hosts = []
    try:
        wait_port(pop3, timeout=120)
        wait_port(telnet, timeout=120)
        if own:
            hosts = setup_ns([dev])
        return fetches(procs[0].pid, Clients(hosts[0].ns if hosts else None), telnet, pop3)
    finally:
        stop(procs)
        drop_ns(hosts)
        shutil.rmtree(folder, ignore_errors=True)


def in_one_session(sizes, pid, clients, telnet, pop3):
    """{("RETR"|"R", size): ms per MB, ("L", 0): ms per listing}, each
    fetch repeated in one session."""
    figures = {}
    p = clients.pop3(pop3)
    p.user("q2usr")
    p.pass_("popsecret")
    for n, size in enumerate(sizes, 1):
        p.retr(n)  # the first fetch also reads the file
        figures[("RETR", size)] = median_per_mb(pid, repeats(size), lambda: p.retr(n)[2])
    p.quit()
    s = clients.telnet(telnet, "Q2USR", "Zr7kw2pQ")
    s.sendall(b"PMS\r\n")
    recv_until(s, PROMPT)
    s.sendall(b"NP 0\r\n")
    recv_until(s, rb"Pagination is OFF[\s\S]*" + PROMPT)
    for n, size in enumerate(sizes, 1):
        end = rb"\[ end of message %d \]\r\n[\s\S]*" % n + PROMPT

        def read():
            s.sendall(b"R %d\r\n" % n)
            return len(recv_until(s, end))

        read()
        figures[("R", size)] = median_per_mb(pid, repeats(size), read)
    listing = []

    def list_all():
        # L goes on from the last one listed: L 1 lists from the first.
        s.sendall(b"L 1\r\n")
        listing[:] = [recv_until(s, PROMPT)]

    list_all()
    figures[("L", 0)] = median_ms(pid, 15, list_all)
    figures["listed"] = len(re.findall(rb"\r\n *\d+ [BP][NR] ", listing[0]))
    s.close()
    return figures


def in_sessions(sizes, pid, clients, telnet, pop3):
    """{("R1", size): ms per MB} of a user who logs in, reads with R and
    leaves, each time: the text is loaded for the reading and let go of
    when the session ends."""
    figures = {}
    s = clients.telnet(telnet, "Q2USR", "Zr7kw2pQ")
    s.sendall(b"PMS\r\nNP 0\r\n")  # pages off for the later sessions too
    recv_until(s, rb"Pagination is OFF[\s\S]*" + PROMPT)
    s.close()
    for n, size in enumerate(sizes, 1):
        end = rb"\[ end of message %d \]\r\n[\s\S]*" % n + PROMPT
        took = []
        for _ in range(repeats(size) + 1):
            s = clients.telnet(telnet, "Q2USR", "Zr7kw2pQ")
            s.sendall(b"PMS\r\n")
            recv_until(s, PROMPT)
            before = cpu_ns(pid)
            s.sendall(b"R %d\r\n" % n)
            got = len(recv_until(s, end))
            took.append((cpu_ns(pid) - before) / 1e6 / (got / MB))
            s.sendall(b"B\r\n")
            s.close()
        # Not the first reading, which also read the file from the disk.
        figures[("R1", size)] = statistics.median(took[1:])
    return figures


def measure(qnwin, work, sizes, own):
    """The figures of in_one_session and in_sessions, each on a node of
    its own."""
    figures = run_node(qnwin, work, own, lambda *a: in_one_session(sizes, *a))
    figures.update(run_node(qnwin, work, own, lambda *a: in_sessions(sizes, *a)))
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin", nargs="+")
    ap.add_argument("--sizes", default="0.25,1,4,16")
    ap.add_argument("--stack", choices=("host", "own"), default="host")
    ap.add_argument("--line-mb", type=float, default=0)
    opt = ap.parse_args()
    sizes = [float(x) for x in opt.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="pmsreadbench")
    try:
        write_folder(os.path.join(work, "files"), sizes, int(opt.line_mb * MB))
        results = [measure(q, work, sizes, opt.stack == "own") for q in opt.qnwin]
        print("%s stack, lines of %s" % (opt.stack, "%g MB" % opt.line_mb if opt.line_mb
                                         else "0 to 120 characters"))
        for kind, what in (("RETR", "POP3 RETR"), ("R", "mailbox R"),
                           ("R1", "mailbox R, a session each")):
            print("%s, node CPU ms per MB" % what)
            print("  %8s" % "MB" + "".join("  %10s" % ("build %d" % (i + 1)) for i in range(len(results))))
            for size in sizes:
                print("  %8g" % size + "".join("  %10.2f" % r[(kind, size)] for r in results))
            print("  %8s" % ("%g/%g" % (sizes[-1], sizes[0])) + "".join(
                "  %10.2f" % (r[(kind, sizes[-1])] / r[(kind, sizes[0])]) for r in results))
        print("mailbox L of %d messages, node CPU ms per listing" % results[0]["listed"])
        print("  %8s" % "" + "".join("  %10.2f" % r[("L", 0)] for r in results))
        for i, q in enumerate(opt.qnwin):
            print("build %d: %s" % (i + 1, q))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
