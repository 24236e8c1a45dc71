"""An idle NET/ROM circuit between the node and the Linux kernel's NET/ROM
(the qemu guest of test_netrom_kernel) outlives the node's keep-alive: a
program on the kernel's side holds a circuit to the node's shell open and
says nothing for several keep-alive times (L4T3 20 s here). The node's
question must never reach that program as an empty read, which it takes
for the end of the connection, and the circuit still carries a line
afterwards."""

import os
import re

import pytest

from netrom_nodes import FILES, Sysop, node_config
from qnnode import Node, free_ports
from test_netrom_kernel import NOON, guest, kernel_circuits, kernel_learns, wait_for  # noqa: F401

NODE, ALIAS = "Q1QNK", "QNKEEP"
T3 = 20

# The kernel-side program: a NET/ROM socket (SOCK_SEQPACKET, one packet a
# read) connected to the node's shell from the guest's node call. It prints
# what it reads, "EOF" for an empty read, and after `idle` seconds of
# silence sends one line and prints the answer.
READER = r'''
import ctypes, os, select, socket, sys, time
AF_NETROM = 6
def call(text):
    name, _, ssid = text.partition("-")
    return bytes((ord(ch) << 1) for ch in name.ljust(6)) + bytes([(int(ssid or 0) << 1) | 0x60])
dest, idle, line = sys.argv[1], float(sys.argv[2]), sys.argv[3]
s = socket.socket(AF_NETROM, socket.SOCK_SEQPACKET, 0)
addr = AF_NETROM.to_bytes(2, sys.byteorder) + call(dest) + bytes(3) + (0).to_bytes(4, sys.byteorder)
libc = ctypes.CDLL(None, use_errno=True)
if libc.connect(s.fileno(), addr, len(addr)) != 0:
    print("CONNECT FAILED", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(1)
start = last = time.monotonic()
def say(*what):
    print("%4.0f s" % (time.monotonic() - start), *what, flush=True)
say("CONNECTED")
said = False
while True:
    ready = select.select([s], [], [], 1.0)[0]
    if not ready:
        if not said and time.monotonic() - last >= idle:
            s.send(line.encode() + b"\r")
            say("SENT")
            said = True
        continue
    try:
        data = s.recv(4096)
    except OSError as e:
        say("ERROR", e.strerror)
        break
    if not data:
        say("EOF")
        break
    say("READ %d %r" % (len(data), data))
    if not said:
        last = time.monotonic()
s.close()
'''


@pytest.fixture(scope="module")
def node(guest):
    """The node, a KISS TCP client of the guest, asking an idle circuit
    after 20 s; the kernel knows it from its broadcasts, and it knows the
    kernel's node from an entry of its own."""
    telnet, http = free_ports(2)
    kiss = ("INTERFACE 1\n\tTYPE TCP\n\tPROTOCOL KISS\n\tIOADDR 127.0.0.1\n\tINTNUM %d\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Kernel peer over KISS TCP\n\tINTERFACENUM 1\n\tFRACK 3000\n\tQUALITY 200\nENDPORT\n"
            % guest.kiss_port)
    n = Node(node_config(NODE, ALIAS, telnet, http, [kiss], "L4T3 %d\n" % T3), files=FILES, clock_start=NOON)
    try:
        n.start()
        n.wait_listening(telnet)
        n.wait_log(r"Iface 1 Connected to server", timeout=120)
        n.sysop = Sysop(telnet, NODE, ALIAS)
        kernel_learns(guest, n, [NODE])
        assert "Ok" in n.sysop.cmd("r add Q1KRN-2 1 200")
        assert n.sysop.cmd("n add Q1KRN-2:KRNND Q1KRN-2 1 200") == "Ok\r"
        yield n
    finally:
        n.kill()


def test_an_idle_circuit_from_a_kernel_program_outlives_the_keepalive(guest, node):
    share = os.path.join(guest.run_dir, "share")
    with open(os.path.join(share, "reader.py"), "w") as f:
        f.write(READER)
    idle = 4 * T3 + 10
    guest.ctl("(python3 /peer/share/reader.py %s %d version > /peer/share/reader.out 2>&1 & "
              "echo $! > /peer/share/reader.pid)" % (NODE, idle))

    def reader():
        try:
            with open(os.path.join(share, "reader.out"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def frames():
        """The kernel's trace of every frame on its port."""
        with open(os.path.join(share, "axlisten.log"), errors="replace") as f:
            return f.read()

    try:
        wait_for("the kernel's circuit to the node", lambda: "CONNECTED" in reader(), timeout=60)
        node.wait_log(r"NRL4: New conn from Q1KRN-2, theirCct=\d+, ourCct=\d+", timeout=30)
        # Silent for four keep-alive times and more; the reader speaks after that.
        wait_for("the reader's line", lambda: "SENT" in reader() or "EOF" in reader(), timeout=idle + 60)
        assert "EOF" not in reader() and "ERROR" not in reader(), reader() + frames()[-6000:]
        assert [c for c in kernel_circuits(guest) if NODE in c], guest.ctl("cat /proc/net/nr")
        # The circuit still carries the line and the shell's answer.
        wait_for("the node's answer", lambda: re.search(r"READ \d+ .*QnWin", reader()), timeout=60)
        assert not re.search(r"NRL4: Q1KRN-2 requests disconnect|retried out", node.log_text())
        # The node asked with empty INFO frames (20 bytes with the network
        # header) and the kernel answered each with an INFO ACK.
        trace = frames()
        asked = re.findall(r"len 20 *\n *NET/ROM: %s->Q1KRN-2 .*\n *info: .*" % NODE, trace)
        answers = re.findall(r"NET/ROM: Q1KRN-2->%s .*\n *info ack: .*" % NODE, trace)
        assert len(asked) >= 3 and len(answers) >= len(asked), trace[-6000:]
    finally:
        guest.ctl("kill $(cat /peer/share/reader.pid) 2>/dev/null; true")
