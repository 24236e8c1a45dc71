"""The node's own IP stack against the Linux kernel's: a node whose TUN
interfaces are moved into network namespaces of the test, each namespace a
host with an address on its TUN and the node as its gateway. Shared by the
IP black-box tests and the forwarding benchmark.

The node makes each TUN device in the root namespace (its name unique to
the test) and keeps it attached while the test moves it into its namespace
and configures the kernel's side there."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

from qnnode import NetnsPair, free_ports
from telnet_client import TelnetClient

IP = NetnsPair.IP
TSHARK = shutil.which("tshark")
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Loopback clients log in with a callsign and a password; "@" makes them
# sysops of the trusted level (loopback is a trusted address).
FILES = {
    "USERPASS.SYS": "Q8ABC userpass\n",
    "PASSWORD.SYS": "Q8ABC sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}

# Run inside a namespace: sends each datagram of standard input (one hex
# line each) out of a TUN device as it stands (an AF_PACKET socket takes
# hostile bytes the kernel's own IP output would never build).
INJECT = r"""
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
for line in sys.stdin:
    if line.strip():
        s.sendto(bytes.fromhex(line.strip()), (sys.argv[1], 0x0800))
"""


def unique_dev(tag):
    """A device name no parallel test picks (15 characters at most)."""
    return ("q%s%x%s" % (tag, os.getpid() & 0xFFFF, os.urandom(2).hex()))[:15]


class Host:
    """One namespace: its name, the node's TUN device in it and addresses."""

    def __init__(self, ns, dev, addr, node_addr, prefix=24, mtu=1500):
        self.ns, self.dev, self.addr, self.node_addr = ns, dev, addr, node_addr
        self.prefix, self.mtu = prefix, mtu

    def args(self, *cmd):
        return [IP, "netns", "exec", self.ns] + list(cmd)

    def run(self, *cmd, timeout=30, check=False, input_text=None):
        return subprocess.run(self.args(*cmd), capture_output=True, text=True, timeout=timeout,
                              check=check, input=input_text)

    def ping(self, dest, *opts, count=1, wait=2):
        return self.run("ping", "-n", "-c", str(count), "-W", str(wait), *opts, dest)

    def inject(self, *datagrams):
        self.run(PY, "-c", INJECT, self.dev, check=True,
                 input_text="".join(d.hex() + "\n" for d in datagrams))


class Capture:
    """tshark on a host's TUN device, started before the traffic and read
    when it ends: one line of the asked fields per packet (the first of a
    field that occurs more than once, or the last with occurrence "l");
    decode holds tshark's "decode as" rules. The capture runs long and the
    wait is generous because tshark starts slowly on a busy machine (a
    second capture started after this one can take most of a short run);
    waiting ends as soon as what is wanted was seen."""

    def __init__(self, host, fields, filt=None, seconds=90, decode=(), occurrence="f"):
        cmd = [TSHARK, "-l", "-n", "-i", host.dev, "-o", "ip.check_checksum:TRUE", "-o",
               "udp.check_checksum:TRUE", "-a", "duration:%d" % seconds, "-T", "fields", "-E",
               "occurrence=" + occurrence]
        for d in decode:
            cmd += ["-d", d]
        for f in fields:
            cmd += ["-e", f]
        if filt:
            cmd += ["-f", filt]
        self.proc = subprocess.Popen(host.args(*cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        # "Capturing on" comes before the capture runs; this tshark says
        # when it does.
        seen = ""
        while "Capture started" not in seen:
            line = self.proc.stderr.readline()
            if not line:
                raise AssertionError("tshark did not start: " + seen)
            seen += line
        self.got = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.strip():
                with self.lock:
                    self.got.append(line.rstrip("\n").split("\t"))

    def lines(self, want=None, timeout=30.0):
        """The captured lines; with want (a predicate on the list) waiting
        stops as soon as it holds, else at tshark's end."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                got = list(self.got)
            if want and want(got):
                return got
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        with self.lock:
            return list(self.got)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)


class TunNet:
    """A node with one TUN port per host; host i lives in its own namespace,
    addresses top.(first_net+i).0.1/24 for the kernel and top.(first_net+i).0.2
    (top 10 unless given) for the node's port (the first is also the node's IPADDRESS), each
    kernel routing everything through the node. extra_cfg goes behind the
    TUN ports (further interfaces start at number len(mtus) + 1). With
    node_ns the node runs in that namespace (its host sockets are that
    namespace's) and makes its TUN devices there."""

    def __init__(self, make_node, mtus=(1500,), extra_cfg="", iproute="", files=None,
                 clock_rate=None, first_net=44, call="Q1NOD", head_cfg="", top=10, node_ns=None):
        self.hosts = []
        self.call = call
        self.telnet, self.http = free_ports(2)
        cfg = ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\n"
               "TELNETPORT %d\nHTTPPORT %d\nIPADDRESS %d.%d.0.2\n"
               % (call, self.telnet, self.http, top, first_net)) + head_cfg
        routes = ""
        for i, mtu in enumerate(mtus):
            net = first_net + i
            dev = unique_dev(chr(ord("a") + i))
            ns = NetnsPair.unique_name("qnT")
            self.hosts.append(Host(ns, dev, "%d.%d.0.1" % (top, net), "%d.%d.0.2" % (top, net), mtu=mtu))
            cfg += ("INTERFACE %d\n\tTYPE TUN\n\tPROTOCOL IP\n\tCOM %s\n\tMTU %d\nENDINTERFACE\n"
                    "PORT %d\n\tID Tun%d\n\tINTERFACENUM %d\n\tIPADDRESS %d.%d.0.2\n"
                    "\tNETMASK 255.255.255.0\nENDPORT\n" % (i + 1, dev, mtu, i + 1, i, i + 1, top, net))
            routes += "ip route add %d.%d.0.0/24 * %d d\n" % (top, net, i + 1)
        cfg += extra_cfg
        all_files = dict(FILES, **{"IPROUTE.SYS": routes + iproute})
        all_files.update(files or {})
        self.made = []
        inside = {}
        if node_ns:
            inside = {"binary": IP, "args": ["netns", "exec", node_ns, os.environ["QNWIN"]]}
        self.node = make_node(cfg, files=all_files, clock_rate=clock_rate, **inside)
        self.node.start()
        try:
            for h in self.hosts:
                NetnsPair.ip("netns", "add", h.ns)
                self.made.append(h.ns)
                NetnsPair.ip("-n", h.ns, "link", "set", "lo", "up")
                NetnsPair.ip(*(["-n", node_ns] if node_ns else []), "link", "set", h.dev, "netns", h.ns)
                NetnsPair.ip("-n", h.ns, "addr", "add", "%s/%d" % (h.addr, h.prefix), "dev", h.dev)
                NetnsPair.ip("-n", h.ns, "link", "set", h.dev, "mtu", str(h.mtu), "up")
                NetnsPair.ip("-n", h.ns, "route", "add", "default", "via", h.node_addr)
            # No IPv6 chatter of the kernel's among the test's datagrams.
            for h in self.hosts:
                h.run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % h.dev)
        except BaseException:
            self.close()
            raise

    def sysop(self, password="userpass", sysop_password="sysoppass"):
        """A telnet session of the trusted sysop; cmd(line) gives the
        answer's text without the prompt."""
        return Sysop(self.telnet, self.call, password, sysop_password)

    def monitor(self, password="userpass", sysop_password="sysoppass"):
        """A sysop's telnet session with the monitor of port 1 on: what it
        shows is read with wait(); the caller closes it."""
        t = TelnetClient(self.telnet)
        try:
            t.login("Q8ABC", password, until=rb"LA for languages\r\n")
            t.line("@ " + sysop_password)
            t.line("mport 1")
            t.line("mon on")
            t.wait(rb"Monitor is ON")
        except BaseException:
            t.close()
            raise
        return t

    def stats(self, section="ip"):
        with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/stats/%s" % (self.http, section),
                                    timeout=10) as r:
            return json.loads(r.read())

    def ids_log(self):
        """The intrusion events logged so far (LOG flag 0x100)."""
        text = ""
        for p in sorted(glob.glob(self.node.path("LOG/*_IDS.LOG"))):
            with open(p, errors="replace") as f:
                text += f.read()
        return text

    def wait_ids(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(pattern, self.ids_log())
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("no %r among the IDS events:\n%s" % (pattern, self.ids_log()))

    def close(self):
        for ns in self.made:
            subprocess.run([IP, "netns", "del", ns], capture_output=True, timeout=20)
        self.made = []


class Sysop(TelnetClient):
    """A trusted sysop over telnet. What the node sends after an answer (a
    monitor trace, a notice) stays in `buf` for the next read, so a caller
    reading on through expect() or `buf` loses none of it."""

    def __init__(self, port, call="Q1NOD", password="userpass", sysop_password="sysoppass"):
        super().__init__(port)
        self.prompt = b"\r\n%s:QNODE} " % call.encode()
        self.login("Q8ABC", password, until=rb"LA for languages\r\n")
        assert self.cmd("@ " + sysop_password) == "Ok\n"

    def cmd(self, line, timeout=10.0):
        """The node's answer to one line, CR LF turned into LF: what comes
        between its prompt and the prompt of a marker line sent behind it."""
        text = self.command(line, self.prompt, timeout)
        assert self.prompted, text
        return text.replace("\r\n", "\n")


# Run inside a namespace: a sysop's telnet session to a node that runs in
# the same namespace; the answer of each line, NUL-terminated.
NS_SYSOP = r"""
import sys
sys.path.insert(0, sys.argv[1])
from tunnet import Sysop
s = Sysop(int(sys.argv[2]), sys.argv[3])
for line in sys.argv[4:]:
    sys.stdout.write(s.cmd(line) + "\0")
s.close()
"""


def ns_sysop(ns, port, call, *lines):
    """The answers to command lines of a sysop session from inside ns."""
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run([IP, "netns", "exec", ns, PY, "-c", NS_SYSOP, here, str(port), call] + list(lines),
                       capture_output=True, text=True, timeout=60, check=True)
    return r.stdout.split("\0")[:len(lines)]


# Run inside a namespace: a sysop watching port 1 with the monitor until
# the pattern shows or 60 s pass; what the monitor sent goes to stdout.
NS_MONITOR = r"""
import re, socket, sys, time
sys.path.insert(0, sys.argv[1])
from tunnet import Sysop
s = Sysop(int(sys.argv[2]), sys.argv[3])
s.sock.sendall(b"mport 1\r\nmon on\r\n")
rx = re.compile(sys.argv[4].encode())
got = s.buf  # whatever followed the login's last answer
deadline = time.monotonic() + 60
while not rx.search(got) and time.monotonic() < deadline:
    s.sock.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        chunk = s.sock.recv(4096)
    except socket.timeout:
        break
    if not chunk:
        break
    got += chunk
sys.stdout.write(got.decode("latin-1"))
"""


def ns_monitor(ns, port, call, pattern):
    """What a sysop's monitor of port 1, from inside ns, showed until the
    regex pattern matched (line ends as CR LF)."""
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run([IP, "netns", "exec", ns, PY, "-c", NS_MONITOR, here, str(port), call, pattern],
                       capture_output=True, timeout=90, check=True)
    return r.stdout.decode("latin-1")
