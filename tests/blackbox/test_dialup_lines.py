"""A modem line that a call turns into SLIP or KISS. SLIP: the far end is
the Linux kernel's IP stack in a namespace of the test, reached through a
TUN device that a bridge here feeds with the SLIP frames of the line (the
kernel has no SLIP line discipline); the node pings it and the kernel opens
a TCP connection to the node. The call is made by the caller with XLINK on
a dial-in line, or by the node's own dialling script. KISS: a dialling
script ends in KISS mode, and direwolf on the far end of the modem is the
TNC the port then sends through and hears from."""

import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import threading
import time

import pytest

from qnnode import NetnsPair, free_port
from kisstnc import frame
from test_ppp_slirp import HayesModem, wait_file
from test_radio_direwolf import Direwolf, bell202
from tunnet import PY, Sysop, unique_dev

IP = NetnsPair.IP
NODE = "Q8SLP"
KERNEL, NODE_IP = "10.61.0.1", "10.61.0.2"
# Not the example passwords: with those only loopback may log in, and a
# caller on the modem line must too. Q8ABC is the sysop on telnet.
PASSWORDS = ("Telnet5x", "Sysop7x")
FILES = {"USERPASS.SYS": "Q8ABC %s\nQ8DIN Dialin7\n" % PASSWORDS[0], "PASSWORD.SYS": "Q8ABC %s\n" % PASSWORDS[1],
         "ACCESS.SYS": "127.0.0.0/8 7\n"}

END, ESC, ESC_END, ESC_ESC = 0xC0, 0xDB, 0xDC, 0xDD


def slip_frame(datagram):
    out = bytearray([END])
    for b in datagram:
        out += {END: bytes([ESC, ESC_END]), ESC: bytes([ESC, ESC_ESC])}.get(b, bytes([b]))
    out.append(END)
    return bytes(out)


class SlipDecoder:
    """Bytes of the line in, whole datagrams out; a frame with a bad escape
    is counted and dropped."""

    def __init__(self):
        self.buf, self.esc, self.bad = bytearray(), False, 0

    def feed(self, data):
        frames = []
        for b in data:
            if self.esc:
                self.esc = False
                if b in (ESC_END, ESC_ESC):
                    self.buf.append(END if b == ESC_END else ESC)
                else:
                    self.bad += 1
            elif b == ESC:
                self.esc = True
            elif b == END:
                if self.buf:
                    frames.append(bytes(self.buf))
                self.buf = bytearray()
            else:
                self.buf.append(b)
        return frames


class KernelOverSlip:
    """A namespace whose TUN device (KERNEL, point to point with NODE_IP)
    is joined to a serial line by SLIP framing."""

    TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000

    def __init__(self):
        self.ns = NetnsPair.unique_name("qnslip")
        self.dev = unique_dev("sl")
        self.tun = None
        self.stop = threading.Event()
        self.thread = None
        subprocess.run([IP, "netns", "add", self.ns], check=True)
        try:
            self.tun = os.open("/dev/net/tun", os.O_RDWR)
            fcntl.ioctl(self.tun, self.TUNSETIFF,
                        struct.pack("16sH", self.dev.encode(), self.IFF_TUN | self.IFF_NO_PI))
            subprocess.run([IP, "link", "set", "dev", self.dev, "netns", self.ns], check=True)
            # No IPv6 chatter on the line: only what the test sends.
            self.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
            self.run(IP, "addr", "add", KERNEL, "peer", NODE_IP, "dev", self.dev)
            self.run(IP, "link", "set", "lo", "up")
            self.run(IP, "link", "set", self.dev, "up")
        except BaseException:
            self.close()
            raise

    def run(self, *cmd, timeout=30, check=True):
        return subprocess.run([IP, "netns", "exec", self.ns] + list(cmd), capture_output=True, text=True,
                              timeout=timeout, check=check)

    def bridge(self, fd):
        """From now on the line's bytes are SLIP, both ways, until close."""
        def pump():
            dec = SlipDecoder()
            while not self.stop.is_set():
                r, _, _ = select.select([fd, self.tun], [], [], 0.2)
                if fd in r:
                    try:
                        data = os.read(fd, 4096)
                    except OSError:
                        return
                    for datagram in dec.feed(data):
                        os.write(self.tun, datagram)
                if self.tun in r:
                    os.write(fd, slip_frame(os.read(self.tun, 65536)))
        self.thread = threading.Thread(target=pump, daemon=True)
        self.thread.start()

    def unbridge(self):
        self.stop.set()
        if self.thread:
            self.thread.join(5)

    def close(self):
        self.unbridge()
        if self.tun is not None:
            os.close(self.tun)
        subprocess.run([IP, "netns", "delete", self.ns], capture_output=True)


# Run inside the namespace: connects to the node's telnet service (the
# same port on its own stack as on the host's) across
# the SLIP line and prints what it read up to the login prompt.
TELNET_FROM_KERNEL = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
got = b""
while b"Callsign: " not in got:
    data = s.recv(1024)
    if not data:
        break
    got += data
print(got.decode("latin-1"))
"""

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not os.path.exists("/dev/net/tun"),
                                reason="needs root (a namespace and a TUN device)")


def node_config(tty, telnet):
    return ("NODECALL %s\nNODEALIAS QNODE\nLOCATOR IO91WM\nHTTPPORT %d\nTELNETPORT %d\nNUMCONSOLES 0\n"
            "IPADDRESS %s\n"
            "INTERFACE 1\n\tTYPE ASYNC\n\tCOM %s\n\tSPEED 38400\n\tPROTOCOL MODEM\n\tMTU 1500\nENDINTERFACE\n"
            "PORT 1\n\tID Dial-up\n\tINTERFACENUM 1\n\tIPADDRESS %s\nENDPORT\n") % (
                NODE, free_port(), telnet, NODE_IP, tty, NODE_IP)


class Line:
    """The far end of the node's modem line: a pty master the test reads."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.tty = os.ttyname(self.slave)
        self.seen = b""

    def until(self, pattern, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.seen):
            assert time.monotonic() < deadline, self.seen
            r, _, _ = select.select([self.master], [], [], 0.2)
            if r:
                self.seen += os.read(self.master, 1024)
        found, self.seen = self.seen, b""
        return found

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def xlink_slip(line, seam):
    """A caller logs in on the dial-in line and turns it into SLIP."""
    open(os.path.join(seam, "dcd"), "w").close()
    os.write(line.master, b"\r")
    line.until(rb"Callsign: ")
    os.write(line.master, b"Q8DIN\r")
    line.until(rb"Password[^:]*: ")
    os.write(line.master, b"Dialin7\r")
    line.until(rb"LA for languages")
    os.write(line.master, b"xlink slip\r")
    line.until(rb"200 Entering slip mode\r")


def dial_slip(line, seam, sysop, node):
    """The node dials out; the modem on the line answers and raises DCD."""
    node.write("call.scr", "send ATDT5551234\nwait 30000 CONNECT exiterr\nmode slip\n")
    assert sysop.cmd("dial 1 call.scr") == "Ok\n"
    line.until(rb"ATDT5551234\r\n")
    open(os.path.join(seam, "dcd"), "w").close()
    os.write(line.master, b"CONNECT 38400\r\n")
    wait_file(node, "DUNLOG.TXT", "Script finished on port 1")


def wait_protocol(sysop, name, timeout=20.0):
    deadline = time.monotonic() + timeout
    while "Ptcl=%s," % name not in sysop.cmd("iface display 1"):
        assert time.monotonic() < deadline, sysop.cmd("iface display 1")
        time.sleep(0.1)


def ping_once(sysop, target):
    sysop.sock.sendall(b"ping %s\r\n" % target.encode())
    return sysop.expect(rb"Echo reply from [\d.]+: rtt \d+ msec\r\n", 40)


@pytest.mark.parametrize("call", [xlink_slip, dial_slip], ids=["xlink", "dial"])
def test_a_slip_call_carries_ping_and_tcp_to_the_kernel_and_ends_with_the_carrier(make_node, tmp_path, call):
    seam = str(tmp_path / "seam")
    os.mkdir(seam)
    kernel = KernelOverSlip()
    line = Line()
    try:
        telnet = free_port()
        files = dict(FILES, **{"IPROUTE.SYS": "ip route add 10.61.0.0/24 * 1 d\n"})
        node = make_node(node_config(line.tty, telnet), files=files, env={"QN_MODEM_SEAM": seam}).start()
        node.wait_listening(telnet)
        sysop = Sysop(telnet, NODE, *PASSWORDS)
        try:
            if call is dial_slip:
                assert sysop.cmd("dun log 1") == "DUN Logging Level = 1\n"
                call(line, seam, sysop, node)
            else:
                call(line, seam)
            kernel.bridge(line.master)

            # The kernel answers the node's echo request across the line.
            assert b"Echo reply from 10.61.0.1" in ping_once(sysop, KERNEL)
            # The kernel's TCP reaches the node's telnet service and reads
            # its login prompt back over the line.
            r = kernel.run(PY, "-c", TELNET_FROM_KERNEL, NODE_IP, str(telnet), timeout=60, check=False)
            assert "Callsign: " in r.stdout, r.stdout + r.stderr

            # The carrier goes: the line is a modem line again, and a caller
            # who rings next gets the login prompt.
            assert "Ptcl=20," in sysop.cmd("iface display 1")
            kernel.unbridge()
            os.unlink(os.path.join(seam, "dcd"))
            wait_protocol(sysop, "modem")
            if call is dial_slip:
                dun = wait_file(node, "DUNLOG.TXT", "Dialer stopped")
                assert dun.count("No DCD") == 1, dun
            open(os.path.join(seam, "dcd"), "w").close()
            os.write(line.master, b"\r")
            line.until(rb"Callsign: ")
        finally:
            sysop.close()
    finally:
        kernel.close()
        line.close()


@pytest.mark.skipif(not all(shutil.which(p) for p in ("direwolf", "socat")), reason="needs direwolf and socat")
def test_a_call_dialled_into_kiss_mode_carries_the_ports_frames_both_ways(make_node, tmp_path):
    seam = str(tmp_path / "seam")
    os.mkdir(seam)
    tnc = Direwolf()
    modem = None
    try:
        tnc.start()
        modem = HayesModem(tnc.tty_b, seam)
        telnet = free_port()
        node = make_node(node_config(modem.node_tty, telnet),
                         files=dict(FILES, **{"call.scr": "send ATZ\nwait 3000 OK exiterr\nsend ATDT5551234\n"
                                                    "wait 30000 CONNECT exiterr\nmode kiss\n"}),
                         env={"QN_MODEM_SEAM": seam}).start()
        node.wait_listening(telnet)
        sysop = Sysop(telnet, NODE, *PASSWORDS)
        try:
            assert sysop.cmd("dun log 1") == "DUN Logging Level = 1\n"
            assert sysop.cmd("dial 1 call.scr") == "Ok\n"
            wait_file(node, "DUNLOG.TXT", "Script finished on port 1")
            assert "Ptcl=22," in sysop.cmd("iface display 1")
            # A TEST command direwolf hears reaches the node through the
            # call, and the node's response goes out through direwolf.
            tnc.play(bell202(frame(NODE, "Q1ABC", 0xF3, b"ping 1")))
            tnc.wait_log(re.escape("[0L] %s>Q1ABC:(TEST res, f=1)ping 1" % NODE), timeout=30)

            modem.drop_carrier()
            dun = wait_file(node, "DUNLOG.TXT", "Dialer stopped")
            assert dun.count("No DCD") == 1, dun
            wait_protocol(sysop, "modem")
        finally:
            sysop.close()
    finally:
        if modem:
            modem.close()
        tnc.stop()
