"""A network namespace with a veth pair for Ethernet tests: v0 for the node
(opened by packet capture), v1 for the test's side (the kernel, tshark, or
frames injected as they stand). Both ends are inside the namespace, so the
host's own interfaces are never touched."""

import os
import subprocess
import sys

from qnnode import NetnsPair

IP = NetnsPair.IP
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Run inside the namespace: GRO and TSO off on the named devices through
# the ethtool ioctl (so captures are never merged into super-frames).
OFFLOAD_OFF = r"""
import array, fcntl, socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for dev in sys.argv[1:]:
    for cmd in (0x1f, 0x2c):  # ETHTOOL_STSO, ETHTOOL_SGRO
        ev = array.array("I", [cmd, 0])
        ifr = struct.pack("16sP", dev.encode(), ev.buffer_info()[0]).ljust(40, b"\0")
        fcntl.ioctl(s, 0x8946, ifr)  # SIOCETHTOOL
"""

# Run inside the namespace before its links exist.
IPV6_OFF = r"""
import os
for conf in ("all", "default"):
    path = "/proc/sys/net/ipv6/conf/%s/disable_ipv6" % conf
    if os.path.exists(path):  # a kernel without IPv6 sends nothing of it
        with open(path, "w") as f:
            f.write("1")
"""

# Run inside the namespace: sends each hex-coded frame out of a device.
INJECT = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for h in sys.argv[2:]:
    s.send(bytes.fromhex(h))
    time.sleep(0.005)
"""


class Veth:
    """A namespace with the veth pair v0 (the node's) and v1 (the test's);
    both ends inside it, so the host's own interfaces are never touched."""

    def __init__(self):
        self.ns = NetnsPair.unique_name("qnE")
        self.made = False
        try:
            NetnsPair.ip("netns", "add", self.ns)
            self.made = True
            # No IPv6 in the namespace: the kernel's own solicitations and
            # reports on the new links would land among the test's frames
            # (a good frame between oversize ones ends their run).
            self.run_py(IPV6_OFF)
            NetnsPair.ip("-n", self.ns, "link", "add", "v0", "type", "veth", "peer", "name", "v1")
            for dev in ("v0", "v1"):
                # Room for oversize test frames; MTU 9000 on both ends.
                NetnsPair.ip("-n", self.ns, "link", "set", dev, "mtu", "9000", "up")
            NetnsPair.ip("-n", self.ns, "link", "set", "lo", "up")
            self.run_py(OFFLOAD_OFF, "v0", "v1")
            # Frames injected before the carrier is up would be lost.
            NetnsPair.wait_lower_up(((self.ns, "v0"), (self.ns, "v1")))
        except BaseException:
            self.close()
            raise

    def exec_args(self, *cmd):
        return NetnsPair.exec_args(self.ns, *cmd)

    def run_py(self, script, *args):
        subprocess.run(self.exec_args(PY, "-c", script, *args), check=True, capture_output=True, timeout=30)

    def inject(self, *frames):
        self.run_py(INJECT, "v1", *[f.hex() for f in frames])

    def close(self):
        if self.made:
            subprocess.run([IP, "netns", "del", self.ns], capture_output=True, timeout=20)
            self.made = False




# A sysop the tests log in as (tunnet.ns_sysop with the node's call Q1NOD).
SYSOP_FILES = {"USERPASS.SYS": "Q8ABC userpass\n", "PASSWORD.SYS": "Q8ABC sysoppass\n",
               "ACCESS.SYS": "127.0.0.0/8 7\n"}


def kernel_lan(kernel_cidr):
    """A Veth whose kernel end (v1) has the address kernel_cidr and puts its
    own UDP checksums in (a veth never fills offloaded ones); the test is
    skipped where namespaces cannot be made."""
    import pytest
    try:
        v = Veth()
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespace or veth pair here: %s" % getattr(e, "stderr", e))
    v.run = lambda *a: subprocess.run(v.exec_args(*a), capture_output=True, text=True, timeout=30)
    try:
        v.run("ip", "addr", "add", kernel_cidr, "dev", "v1")
        v.run("ethtool", "-K", "v1", "tx", "off")
    except BaseException:
        v.close()
        raise
    return v


def lan_node(make_node, v, mac, port_lines, top="", files=None, **kwargs):
    """Starts the node Q1NOD inside v's namespace with port 1 on v0 (mac,
    then the port's own lines); v.node and v.telnet are set."""
    from qnnode import free_ports
    telnet, http = free_ports(2)
    cfg = ("NODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\nTELNETPORT %d\nHTTPPORT %d\n%s"
           "INTERFACE 1\n\tTYPE EXTERNAL\n\tPROTOCOL ETHER\n\tCOM v0\n\tETHADDR %s\n\tMTU 1500\nENDINTERFACE\n"
           "PORT 1\n\tID Ethernet\n\tINTERFACENUM 1\n%sENDPORT\n" % (telnet, http, top, mac.upper(), port_lines))
    in_ns = v.exec_args(os.environ["QNWIN"])
    v.node = make_node(cfg, files=dict(SYSOP_FILES, **(files or {})), binary=in_ns[0], args=in_ns[1:],
                       **kwargs).start()
    v.telnet = telnet


# Run inside the namespace: a sysop's monitor of port 1 until each pattern
# was seen `count` times or the time is up; everything shown goes to stdout.
NS_MONITOR = r"""
import socket, sys, time
sys.path.insert(0, sys.argv[1])
from tunnet import Sysop
s = Sysop(int(sys.argv[2]), sys.argv[3])
s.cmd("mport 1")
# Traces may come between the answer to MON ON and the marker's, and after
# it: both are kept.
buf = s.command("mon on", s.prompt, 10).encode("latin-1") + s.buf
sys.stdout.write("ON\n")
sys.stdout.flush()
count, patterns = int(sys.argv[5]), [p.encode() for p in sys.argv[6:]]
end = time.monotonic() + float(sys.argv[4])
s.sock.settimeout(0.2)
while time.monotonic() < end and min(buf.count(p) for p in patterns) < count:
    try:
        chunk = s.sock.recv(4096)
    except socket.timeout:
        continue
    if not chunk:
        break
    buf += chunk
sys.stdout.buffer.write(buf.replace(b"\r\n", b"\r"))
"""


class NsMonitor:
    """The monitor of port 1 as a sysop inside v's namespace sees it (lines
    ended by CR as the node sends them), from when it is made until each of
    the patterns has been shown `count` times."""

    def __init__(self, v, *patterns, count=1, seconds=60):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen(v.exec_args(PY, "-c", NS_MONITOR, here, str(v.telnet), "Q1NOD", str(seconds),
                                                 str(count), *patterns),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.proc.stdout.readline()
        assert first == b"ON\n", first + self.proc.stderr.read()

    def text(self, timeout=90):
        out, err = self.proc.communicate(timeout=timeout)
        assert self.proc.returncode == 0, err
        return out.decode("latin-1")
