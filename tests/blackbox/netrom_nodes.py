"""Helpers of the NET/ROM tests: node configurations joined by AXUDP links,
a sysop at a node's telnet prompt, NODES and layer 3 frames built and
decoded from the frame tables (NODES: 0xFF, the sender's alias, then 21-byte
entries of destination, alias, best neighbour and quality; layer 3: origin,
destination, TTL, payload), and a scripted AXUDP station."""

import os
import re
import shutil
import socket
import subprocess
import threading
import time

from axlink import crc_ok, udp_socket, with_crc
from kisstnc import addr, addr_text, frame, split
from qnnode import LOOPBACK, free_ports
from telnet_client import TelnetClient

FILES = {
    "USERPASS.SYS": "Q1OPR userpass\n",
    "PASSWORD.SYS": "Q1OPR sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
TSHARK = shutil.which("tshark")


def axudp_link(number, local, remote, extra="", mine="127.0.0.1", peer="127.0.0.1", quality=200):
    """An AXUDP interface with one port of the same number, bound to the
    loopback address `mine` and linked to `peer`: a node with several links
    tells its neighbours apart by their addresses."""
    return ("INTERFACE %d\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
            "PORT %d\n\tID link %d\n\tINTERFACENUM %d\n\tIPADDRESS %s\n\tIPLINK %s\n\tUDPLOCAL %d\n"
            "\tUDPREMOTE %d\n\tQUALITY %d\n%sENDPORT\n"
            % (number, number, number, number, mine, peer, local, remote, quality, extra))


def chain_of_three(start):
    """Nodes A - B - C over AXUDP, started by start(call, alias, links,
    extra=...). Each end of a link has its own loopback address, so B tells
    A from C by it; B knows a link trip time for both neighbours (the sixth
    number of its ROUTES lines), so it advertises the nodes behind them."""
    ab, ba, bc, cb = free_ports(4, socket.SOCK_DGRAM)
    a1, b1, b2, c2 = "127.0.1.1", "127.0.1.2", "127.0.2.2", "127.0.2.3"
    routes = "ROUTES\nQ1AAA 1 200 0 0 0 5000 15 100\nQ1CCC 2 200 0 0 0 5000 15 100\n***\n"
    a = start("Q1AAA", "AAA", [axudp_link(1, ab, ba, mine=a1, peer=b1)])
    b = start("Q1BBB", "BBB", [axudp_link(1, ba, ab, mine=b1, peer=a1),
                               axudp_link(2, bc, cb, mine=b2, peer=c2)], extra=routes)
    c = start("Q1CCC", "CCC", [axudp_link(1, cb, bc, mine=c2, peer=b2)])
    return a, b, c


# GlobalNet addresses of the chain's A, B and C.
GNET_A, GNET_B, GNET_C = "10.0.0.1", "10.0.0.2", "10.0.0.3"


def globalnet_chain(a, b, c):
    """Gives the chain A - B - C its GlobalNet addresses: A and C a route to
    the other two through B, B a route to each of them."""
    for node, own, routes in ((a, GNET_A, [(GNET_B, "Q1BBB"), (GNET_C, "Q1BBB")]),
                              (b, GNET_B, [(GNET_A, "Q1AAA"), (GNET_C, "Q1CCC")]),
                              (c, GNET_C, [(GNET_A, "Q1BBB"), (GNET_B, "Q1BBB")])):
        assert node.sysop.cmd("gnet address %s" % own) == "GlobalNet Address = %s\r" % own
        for dest, gw in routes:
            assert node.sysop.cmd("gnet route add %s %s" % (dest, gw)) == "Ok\r"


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
        return self.t.command(line, self.prompt.encode(), timeout).replace("\r\n", "\r")

    def close(self):
        self.t.sock.close()


def start(make_node, call, alias, links, extra="", files=FILES):
    """A node of the NET/ROM tests, started, with a sysop at its prompt
    (node.sysop) and a NODES entry of its own to broadcast."""
    telnet, http = free_ports(2)
    node = make_node(node_config(call, alias, telnet, http, links, extra), files=files)
    node.start()
    node.wait_listening(telnet)
    node.telnet, node.call, node.alias = telnet, call, alias
    node.sysop = Sysop(telnet, call, alias)
    # An application node of its own, which the far node lists behind this one.
    assert node.sysop.cmd("n add %s-7:%sCHT %s 0 150" % (call, alias, call)) == "Ok\r"
    return node


def learn(node, other, pattern, timeout=30.0):
    """Broadcasts from `other` until the node's N * matches."""
    deadline = time.monotonic() + timeout
    while True:
        other.sysop.cmd("bcast 1")
        out = node.sysop.cmd("n *")
        if re.search(pattern, out):
            return out
        if time.monotonic() > deadline:
            raise AssertionError("no %r in:\n%s" % (pattern, out))
        time.sleep(0.5)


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


def l3_frame(origin, dest, ttl, payload):
    """A NET/ROM layer 3 frame: origin, destination, TTL, payload."""
    return addr(origin) + addr(dest) + bytes([ttl]) + payload


def l4_info(index, ident, text=b"data"):
    """A layer 4 INFO payload of circuit (index, id)."""
    return bytes([index, ident, 0, 0, 5]) + text


class AxudpPeer:
    """A scripted AX.25 station on an AXUDP link to the node: it sends UI
    frames, opens a connected-mode link (modulo 8) and carries layer 3
    frames in I frames with PID 0xCF, acknowledging what the node sends."""

    def __init__(self, call, node_call, node_port, local_port, host=LOOPBACK, node_host=LOOPBACK):
        self.call, self.node_call, self.node_port, self.node_host = call, node_call, node_port, node_host
        self.sock = udp_socket(local_port, host)
        self.vs = self.vr = 0
        self.l3 = []      # layer 3 frames the node sent over the link
        self.ui = []      # (destination, information behind the PID) of UI frames
        self.answering = None

    def send(self, ax25):
        self.sock.sendto(with_crc(ax25), (self.node_host, self.node_port))

    def ui_frame(self, dest, info, pid=0xCF):
        self.send(frame(dest, self.call, 0x03, info, pid=pid))

    def connect(self, timeout=10.0):
        self.send(frame(self.node_call, self.call, 0x3F))  # SABM with P
        self.pump(timeout, until=lambda f: f[4] & 0xEF == 0x63)
        self.vs = self.vr = 0

    def send_l3(self, data):
        ctl = (self.vr << 5) | (self.vs << 1)
        self.vs = (self.vs + 1) % 8
        self.send(frame(self.node_call, self.call, ctl, data, pid=0xCF))

    def pump(self, timeout, until=None):
        """Reads the node's frames for up to timeout seconds (or until one
        satisfies `until`), answering I frames with RR and polls with a
        response; returns the frame that ended the wait, else None."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data, _ = self.sock.recvfrom(4096)
            except socket.timeout:
                return None
            if not crc_ok(data):
                continue
            f = split(data[:-2])
            dst, src, dst_c, src_c, ctl, rest = f
            if ctl & 0xEF == 0x03:  # UI frames: NODES broadcasts and polls too
                self.ui.append((dst, rest[1:]))
            elif dst != self.call:
                continue
            elif ctl & 0x01 == 0:  # I frame
                if (ctl >> 1) & 7 == self.vr:
                    self.vr = (self.vr + 1) % 8
                    if rest[:1] == b"\xcf":
                        self.l3.append(rest[1:])
                # An I frame with P (the node polls when its window fills)
                # is answered with F.
                self.send(frame(self.node_call, self.call, 0x01 | (self.vr << 5) | (ctl & 0x10),
                                command=False))
            elif ctl & 0xEF == 0x2F:  # SABM: the node opens a link to this station
                self.vs = self.vr = 0
                self.send(frame(self.node_call, self.call, 0x63 | (ctl & 0x10), command=False))
            elif ctl & 0x03 == 0x01 and ctl & 0x10 and dst_c:  # S command with P
                self.send(frame(self.node_call, self.call, 0x11 | (self.vr << 5), command=False))
            if until and until(f):
                return f

    def answer_in_background(self):
        """Answers the node from a thread until close(): links it opens,
        polls and I frames. A station answered only while a test pumps it is
        a dead neighbour to the node's link supervision in between, which
        rightly fails its route and drops the nodes behind it."""
        stop = threading.Event()

        def run():
            while not stop.is_set():
                try:
                    self.pump(0.2)
                except OSError:
                    return

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        self.answering = (stop, thread)

    def close(self):
        if self.answering:
            stop, thread = self.answering
            stop.set()
            thread.join(5)
        self.sock.close()


def call_of(field):
    """A callsign from tshark's bytes form of an address ("a2:62:...")."""
    b = [int(x, 16) for x in field.split(":")]
    call = "".join(chr(c >> 1) for c in b[:6]).strip()
    ssid = (b[6] >> 1) & 0x0F
    return call if ssid == 0 else "%s-%d" % (call, ssid)


def captures(node):
    caps = [os.path.join(node.dir, "LOG", f) for f in os.listdir(node.path("LOG")) if f.endswith("_3.pcap")]
    assert caps, "no AX.25 capture"
    return caps


def nodes_names(node):
    """The sender names (netrom.name) of the NODES broadcasts in the node's
    capture; tshark leaves the entries undecoded."""
    names = set()
    for cap in captures(node):
        out = subprocess.run([TSHARK, "-r", cap, "-Y", "netrom.name", "-T", "fields", "-e", "netrom.name"],
                             capture_output=True, text=True, timeout=60).stdout
        names.update(n.strip() for n in out.splitlines() if n.strip())
    return names


def netrom_fields(node, first="ax25.src"):
    """(ax25 source, netrom src, netrom dst, ttl, op) of the layer 3 frames in
    the node's AX.25 capture, as tshark decodes them; `first` names another
    address field for the first column ("ax25.dst")."""
    rows = []
    for cap in captures(node):
        out = subprocess.run([TSHARK, "-r", cap, "-Y", "netrom.ttl", "-T", "fields", "-e", first,
                              "-e", "netrom.src", "-e", "netrom.dst", "-e", "netrom.ttl", "-e", "netrom.op"],
                             capture_output=True, text=True, timeout=60).stdout
        for line in out.splitlines():
            src, nsrc, ndst, ttl, op = line.split("\t")
            rows.append((call_of(src), call_of(nsrc), call_of(ndst), int(ttl, 16), int(op, 16)))
    return rows


class LossyRelay:
    """UDP between two AXUDP ports: `a` and `b` are the ports the nodes
    listen on; each node sends to its own side of the relay (`port_for_a`,
    `port_for_b`). The n-th datagram (both ways counted together) is passed
    ('p'), dropped ('d'), repeated ('r') or held back behind the next one
    ('h', or 0.2 s when none follows) as the cycled table says; counts what
    it did."""

    def __init__(self, a, b, table="p", host="127.0.0.1", observe=None):
        import threading
        self.table, self.host, self.observe = table, host, observe
        self.sock_a = udp_socket(0, host)   # receives from node A, sends to A
        self.sock_b = udp_socket(0, host)   # receives from node B, sends to B
        self.port_for_a = self.sock_a.getsockname()[1]
        self.port_for_b = self.sock_b.getsockname()[1]
        self.dest = {self.sock_a: (self.sock_b, (host, b)), self.sock_b: (self.sock_a, (host, a))}
        self.n = 0
        self.counts = {"p": 0, "d": 0, "r": 0, "h": 0}
        self.held = None
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.sock_a, self.sock_b], [], [], 0.2)
            if not ready:
                self.release_held()
            for s in ready:
                try:
                    data = s.recv(4096)
                except OSError:
                    return
                if self.observe:  # "ab" from A towards B, "ba" back
                    self.observe("ab" if s is self.sock_a else "ba", data)
                self.forward(s, data)

    def forward(self, s, data):
        out, to = self.dest[s]
        action = self.table[self.n % len(self.table)]
        self.n += 1
        self.counts[action] += 1
        if action == "h" and self.held is None:
            self.held = (out, to, data)
            return
        if action != "d":
            out.sendto(data, to)
        if action == "r":
            out.sendto(data, to)
        self.release_held()

    def release_held(self):
        if self.held:
            hout, hto, hdata = self.held
            self.held = None
            hout.sendto(hdata, hto)

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock_a.close()
        self.sock_b.close()


class DelayRelay:
    """An AXUDP link between two nodes that delivers every datagram, in
    order, `delay` seconds after it was sent: a slower path, on which lines
    the two nodes send each other in the same moment cross. Node A at
    (a_host, a_port) sends to (b_host, port_for_a) and hears B from there;
    node B at (b_host, b_port) sends to (a_host, port_for_b), so each node
    sees its neighbour's address as it would without the relay. `alter`,
    given the way ("ab" from A towards B, "ba" back) and a datagram, returns
    the datagram to deliver, or None to lose it."""

    def __init__(self, a_host, a_port, b_host, b_port, delay, alter=None):
        self.delay, self.alter = delay, alter
        self.sock_a = udp_socket(0, b_host)  # receives from A, sends to A
        self.sock_b = udp_socket(0, a_host)  # receives from B, sends to B
        self.port_for_a = self.sock_a.getsockname()[1]
        self.port_for_b = self.sock_b.getsockname()[1]
        self.dest = {self.sock_a: (self.sock_b, (b_host, b_port)),
                     self.sock_b: (self.sock_a, (a_host, a_port))}
        self.queue = []  # (due, out socket, to, data), in the order received
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self.receive, daemon=True),
                        threading.Thread(target=self.deliver, daemon=True)]
        for t in self.threads:
            t.start()

    def receive(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.sock_a, self.sock_b], [], [], 0.1)
            for s in ready:
                try:
                    data = s.recv(4096)
                except OSError:
                    return
                out, to = self.dest[s]
                if self.alter:
                    data = self.alter("ab" if s is self.sock_a else "ba", data)
                    if data is None:
                        continue
                with self.lock:
                    self.queue.append((time.monotonic() + self.delay, out, to, data))

    def deliver(self):
        while self.running:
            now = time.monotonic()
            with self.lock:
                n = 0
                while n < len(self.queue) and self.queue[n][0] <= now:
                    n += 1
                due = self.queue[:n]
                del self.queue[:n]
            for _, out, to, data in due:
                try:
                    out.sendto(data, to)
                except OSError:
                    pass
            time.sleep(0.005)

    def close(self):
        self.running = False
        for t in self.threads:
            t.join(2)
        self.sock_a.close()
        self.sock_b.close()


def circuit_info(ax25):
    """Where the NET/ROM packet of an AX.25 I frame that carries a layer 4
    INFO begins, with the INFO's circuit (its two circuit bytes and the
    layer 3 destination) and send sequence; None for any other frame."""
    n = 0
    while True:
        if n + 7 > len(ax25):
            return None
        n += 7
        if ax25[n - 1] & 1:
            break
    if n >= len(ax25) or ax25[n] & 1:
        return None  # not an I frame
    # The PID follows a control field of one byte (modulo 8) or two.
    pid = n + 1 if n + 1 < len(ax25) and ax25[n + 1] == 0xCF else n + 2
    l3 = pid + 1
    if pid >= len(ax25) or ax25[pid] != 0xCF or len(ax25) < l3 + 20:
        return None
    l4 = l3 + 15
    if ax25[l4 + 4] & 0x0F != 5:
        return None
    return l3, bytes(ax25[l4:l4 + 2] + ax25[l3 + 7:l3 + 14]), ax25[l4 + 2]


class CircuitRelay(LossyRelay):
    """A relay that leaves the AX.25 links whole (every I frame arrives, in
    order, so the links recover nothing) and does its harm to the layer 4
    INFO inside them instead: the first sending of INFO n gets the action at
    n modulo the table's length, so a table of 32 acts the same at every
    sequence's turn, the 255 -> 0 wrap included. 'd' loses it (its layer 3
    destination becomes KEEPLI, which the receiving node drops unread), 'r'
    delivers it and again in place of the next INFO that way (which is lost
    with it), 'h' swaps it with the next INFO that way (or lets it go alone
    after 0.2 s). Everything else passes. Counts what it did."""

    def __init__(self, a, b, table="p", host="127.0.0.1"):
        self.seen = {"ab": set(), "ba": set()}
        self.repeat = {"ab": None, "ba": None}
        self.holding = {"ab": None, "ba": None}
        super().__init__(a, b, table, host)

    def forward(self, s, data):
        out, to = self.dest[s]
        way = "ab" if s is self.sock_a else "ba"
        for w, h in self.holding.items():
            if h and time.monotonic() - h[4] > 0.2:
                self.release(w)
        ax25 = bytearray(data[:-2])
        info = circuit_info(ax25) if crc_ok(data) else None
        held = self.holding[way]
        if info is None:
            if held and len(ax25) > 14 and not split(ax25)[4] & 1:
                self.release(way)  # another I frame: the held one goes first
            out.sendto(data, to)
            return
        l3, circuit, seq = info
        if self.repeat[way] is not None:
            ax25[l3:] = self.repeat[way]
            self.repeat[way] = None
            self.counts["r"] += 1
            self.send_after_held(way, out, to, ax25)
            return
        key = (circuit, seq)
        first = key not in self.seen[way]
        self.seen[way].add(key)
        self.seen[way].discard((circuit, (seq + 128) & 0xFF))  # a sequence's earlier round
        action = self.table[seq % len(self.table)] if first else "p"
        if held:
            # Swapped: the held frame's place carries this INFO and this
            # frame's place the held one.
            self.holding[way] = None
            ax25[l3:], held[2][held[3]:] = held[2][held[3]:], ax25[l3:]
            out.sendto(with_crc(bytes(held[2])), to)
            out.sendto(with_crc(bytes(ax25)), to)
            self.counts["h"] += 1
            return
        if action == "h":
            self.holding[way] = (out, to, ax25, l3, time.monotonic())
            return
        if action == "d":
            ax25[l3 + 7:l3 + 14] = addr("KEEPLI")
            self.counts["d"] += 1
        elif action == "r":
            self.repeat[way] = bytes(ax25[l3:])
        else:
            self.counts["p"] += 1
        out.sendto(with_crc(bytes(ax25)), to)

    def send_after_held(self, way, out, to, ax25):
        self.release(way)
        out.sendto(with_crc(bytes(ax25)), to)

    def release(self, way):
        held = self.holding[way]
        if held:
            self.holding[way] = None
            held[0].sendto(with_crc(bytes(held[2])), held[1])

    def release_held(self):
        for way in ("ab", "ba"):
            self.release(way)


def captured_netrom(node):
    """The NET/ROM layer 3 frames (behind PID 0xCF) of I and UI frames in
    the node's AX.25 captures (pcap link type 3), both directions, read byte
    by byte."""
    import struct
    frames = []
    for cap in captures(node):
        with open(cap, "rb") as f:
            data = f.read()
        pos = 24
        while pos + 16 <= len(data):
            incl = struct.unpack_from("<I", data, pos + 8)[0]
            pkt = data[pos + 16:pos + 16 + incl]
            pos += 16 + incl
            n = 0
            while n < len(pkt) and not pkt[n] & 1:
                n += 1
            n += 1  # past the last address byte
            if n + 2 > len(pkt) or not (pkt[n] & 1 == 0 or pkt[n] & 0xEF == 0x03):
                continue
            if pkt[n + 1] == 0xCF and len(pkt) > n + 2 + 15:
                frames.append(pkt[n + 2:])
    return frames
