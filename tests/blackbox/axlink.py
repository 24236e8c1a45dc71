"""Helpers of the link tests (AXUDP, AXIP, AXTCP, TCP pipes): the AX.25 frame
check sequence, written here from the CRC-16/X.25 definition, sockets, a
gensio session, and a relay that keeps the I frames it passes."""

import socket
import subprocess
import threading
import time

from kisstnc import frame, split
from qnnode import LOOPBACK


def crc16(data):
    """CRC-16/X.25: reflected polynomial 0x8408, initial 0xFFFF, complemented."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def with_crc(frame):
    """The frame followed by its CRC, low byte first."""
    c = crc16(frame)
    return frame + bytes([c & 0xFF, c >> 8])


def crc_ok(data):
    return len(data) >= 2 and crc16(data[:-2]) == data[-2] | data[-1] << 8


def udp_socket(port=0, host=LOOPBACK):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, port))
    return s


def datagram_to(sock, call, timeout, crc=False):
    """The first datagram addressed to call within timeout, and where it came
    from, or None. Frames the node sends on its own (NODES, ID) are passed
    over; with crc every datagram must carry a good frame check sequence."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data, src = sock.recvfrom(2048)
        except socket.timeout:
            return None
        if crc:
            assert crc_ok(data)
        if split(data[:-2] if crc else data)[0] == call:
            return data, src


def answer_to_connect(peer, node_port, dest, source):
    """Sends a connect request (SABM) from source to dest at the node's UDP
    port out of the socket peer; the node's answer to source, its CRC
    checked, and where it came from."""
    peer.sendto(with_crc(frame(dest, source, 0x3F)), (LOOPBACK, node_port))
    answer = datagram_to(peer, source, 10, crc=True)
    assert answer, "no answer to the connect request from %s" % source
    return answer


def gensio_session(cmd, text, until, count=1, timeout=60):
    """Runs gensio with `text` as its input, keeps the connection until its
    output holds `until` count times (or the time is up); returns the output."""
    g = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = bytearray()

    def pump():
        for chunk in iter(lambda: g.stdout.read1(4096), b""):
            out.extend(chunk)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        g.stdin.write(text)
        g.stdin.flush()
        deadline = time.monotonic() + timeout
        while out.count(until) < count and time.monotonic() < deadline and g.poll() is None:
            time.sleep(0.1)
        g.stdin.close()
        g.wait(30)
    finally:
        if g.poll() is None:
            g.kill()
            g.wait()
        reader.join(5)
    return bytes(out)


class Relay(threading.Thread):
    """A UDP relay between a station (learned from its first datagram) and
    the node at node_port (gensio and a node, or two nodes) that drops
    every nth I or S frame in each direction (none when nth is 0). Set-up and
    clearing frames pass: gensio was seen not to repeat a DISC that is lost,
    and the tests are about the data. The information of every I frame that
    passes is kept with its send number, "up" from the station, "down" from
    the node."""

    def __init__(self, node_port, nth):
        super().__init__(daemon=True)
        self.sock = udp_socket(0)
        self.port = self.sock.getsockname()[1]
        self.node = (LOOPBACK, node_port)
        self.peer = None
        self.nth = nth
        self.counts = {"up": 0, "down": 0}
        self.dropped = 0
        self.iframes = {"up": [], "down": []}
        self.running = True

    def run(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                data, src = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            way = "down" if src == self.node else "up"
            if way == "up":
                self.peer = src
            # The control byte after two addresses (no digipeaters here).
            u_frame = len(data) > 14 and data[14] & 3 == 3
            if not u_frame:
                self.counts[way] += 1
            if not u_frame and self.nth and self.counts[way] % self.nth == 0:
                self.dropped += 1
                continue
            if len(data) > 17 and data[14] & 1 == 0:
                # N(S), and the information behind the PID, less the CRC.
                self.iframes[way].append((data[14] >> 1 & 7, data[16:-2]))
            dest = self.node if way == "up" else self.peer
            if dest:
                self.sock.sendto(data, dest)

    def stop(self):
        self.running = False
        self.join(5)
        self.sock.close()
