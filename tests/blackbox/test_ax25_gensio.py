"""AX.25 connected mode against gensio, an AX.25 stack nobody on this
project wrote, over the node's KISS port.

The radio is two pseudo-terminal pairs joined by a relay in this file: the
node's KISS interface on one, gensio's kiss filter on the other. The relay
passes whole KISS frames, keeps a copy of every AX.25 frame (so controls,
P/F and N(R) are checked byte by byte, modulo 128 included), can drop every
Nth frame, and keeps draining the node's side when gensio is gone.

- a station connects in with modulo 8, and with modulo 128 (refused with DM
  while the port's window is 7 or less, after which gensio falls back to
  SABM);
- a telnet user connects out to an echoing gensio server: what the user
  sends crosses the link both ways and must come back byte for byte, with
  windows 1, 4 and 7, and again with frames lost on the way;
- gensio killed in the middle: the node polls and drops the link at the
  eleventh T1 expiry with N2 = 10."""

import os
import random
import re
import select
import shutil
import signal
import threading
import time
import tty

import pytest

from gensio_peer import USERPASS, client_args, gensio, kiss_node_config, telnet_login  # noqa: F401
from qnnode import free_port, recv_until

NODECALL, NODEALIAS = "Q1NOD", "QNTEST"
CTEXT = "Welcome to the link test node"
PROMPT = NODECALL + ":" + NODEALIAS + "}"
FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD

pytestmark = pytest.mark.skipif(not shutil.which("gensiot"), reason="needs gensiot (gensio-bin)")


def unstuff(data):
    out, esc = bytearray(), False
    for b in data:
        if esc:
            out.append(FEND if b == TFEND else FESC if b == TFESC else b)
            esc = False
        elif b == FESC:
            esc = True
        else:
            out.append(b)
    return bytes(out)


def call_of(addr7):
    call = bytes(b >> 1 for b in addr7[:6]).decode("latin-1").strip()
    ssid = (addr7[6] >> 1) & 0x0F
    return call + ("-%d" % ssid if ssid else "")


class Frame:
    """One AX.25 frame seen by the relay: direction "node" (sent by the
    node) or "peer", addresses, and the control read at the modulo given."""

    def __init__(self, direction, raw, when):
        self.direction, self.raw, self.when = direction, raw, when
        self.dropped = False
        self.dest, self.source = call_of(raw[0:7]), call_of(raw[7:14])
        n = 14
        while not raw[n - 1] & 1 and n + 7 <= len(raw):
            n += 7
        self.ctl_pos = n
        self.command = bool(raw[6] & 0x80) and not raw[13] & 0x80

    def control(self, modulo=8):
        c = self.raw[self.ctl_pos]
        if modulo == 128 and c & 3 != 3 and len(self.raw) > self.ctl_pos + 1:
            return c | self.raw[self.ctl_pos + 1] << 8
        return c

    def kind(self, modulo=8):
        c = self.control(modulo)
        if c & 1 == 0:
            return "I"
        if c & 3 == 1:
            return {0x01: "RR", 0x05: "RNR", 0x09: "REJ", 0x0D: "SREJ"}[c & 0x0F]
        return {0x2F: "SABM", 0x6F: "SABME", 0x43: "DISC", 0x0F: "DM", 0x63: "UA",
                0x87: "FRMR", 0x03: "UI"}.get(c & 0xEF, "U?")

    def pf(self, modulo=8):
        c = self.control(modulo)
        if modulo == 128 and c & 3 != 3:
            return bool(c & 0x100)
        return bool(c & 0x10)

    def nr(self, modulo=8):
        c = self.control(modulo)
        return (c >> 9) & 0x7F if modulo == 128 else (c >> 5) & 7

    def ns(self, modulo=8):
        c = self.control(modulo)
        return (c >> 1) & (0x7F if modulo == 128 else 7)

    def info(self, modulo=8):
        n = self.ctl_pos + (2 if modulo == 128 and self.raw[self.ctl_pos] & 3 != 3 else 1)
        return self.raw[n:]


class Relay:
    """Two pty pairs and a thread passing KISS frames between their masters."""

    def __init__(self, drop_every=0, drop_from=("node", "peer")):
        self.drop_every = drop_every
        self.drop_from = drop_from
        self.out = {"node": bytearray(), "peer": bytearray()}
        self.dropping = False
        self.count = 0
        self.frames = []
        self.dropped = 0
        self.lock = threading.Lock()
        self.fds = {}
        self.slaves = []
        for side in ("node", "peer"):
            master, slave = os.openpty()
            tty.setraw(slave)
            os.set_blocking(master, False)
            self.fds[side] = master
            self.slaves.append(slave)  # held open: gensio's exit must not hang up the pty
            setattr(self, side + "_tty", os.ttyname(slave))
        self.peer_gone = False
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        bufs = {side: bytearray() for side in self.fds}
        by_fd = {fd: side for side, fd in self.fds.items()}
        while not self.stop:
            writing = [self.fds[side] for side in self.fds if self.out[side]]
            ready, writable, _ = select.select(list(by_fd), writing, [], 0.05)
            for fd in writable:
                side = by_fd[fd]
                try:
                    n = os.write(fd, self.out[side])
                    del self.out[side][:n]
                except (BlockingIOError, OSError):
                    pass
            for fd in ready:
                side = by_fd[fd]
                try:
                    data = os.read(fd, 65536)
                except (BlockingIOError, OSError):
                    continue
                buf = bufs[side]
                buf += data
                while True:
                    start = buf.find(FEND)
                    if start < 0:
                        buf.clear()
                        break
                    end = buf.find(FEND, start + 1)
                    if end < 0:
                        del buf[:start]
                        break
                    body = bytes(buf[start + 1:end])
                    del buf[:end]
                    if body:
                        self._frame(side, body)

    def _frame(self, side, body):
        other = "peer" if side == "node" else "node"
        data = unstuff(body)
        if data and data[0] & 0x0F == 0 and len(data) > 15:
            with self.lock:
                f = Frame(side, data[1:], time.monotonic())
                self.frames.append(f)
                drop = False
                if self.dropping and self.drop_every and side in self.drop_from:
                    self.count += 1
                    drop = self.count % self.drop_every == 0
                if drop:
                    self.dropped += 1
                    f.dropped = True
            if drop:
                return
        if other == "peer" and self.peer_gone:
            self.out["peer"].clear()  # nobody reads there any more
            return
        # Held until the far end reads: a frame is lost only when the test
        # drops it.
        self.out[other] += bytes([FEND]) + body + bytes([FEND])

    def seen(self):
        with self.lock:
            return list(self.frames)

    def close(self):
        self.stop = True
        self.thread.join(2)
        for fd in list(self.fds.values()) + self.slaves:
            os.close(fd)


@pytest.fixture
def relay():
    made = []

    def make(drop_every=0, drop_from=("node", "peer")):
        r = Relay(drop_every, drop_from)
        made.append(r)
        return r

    yield make
    for r in made:
        r.close()


def node_config(tty_path, port_extra="", telnet=None):
    lines = [x.strip() for x in port_extra.splitlines() if x.strip()]
    return kiss_node_config(NODECALL, NODEALIAS, CTEXT, tty_path, telnet, lines)


def trace(frames, modulo=8):
    """The frames as text, for failure messages."""
    out = []
    for f in frames:
        k = f.kind(modulo)
        out.append("%.3f %s%s %s%s%s%s" % (
            f.when, f.direction, " (dropped)" if f.dropped else "", k, " P" if f.pf(modulo) else "", " c" if f.command else " r",
            (" ns=%d" % f.ns(modulo) if k == "I" else "") + (" nr=%d" % f.nr(modulo) if k in ("I", "RR", "RNR", "REJ") else "")))
    return "\n".join(out)


# ---- connecting in ----

@pytest.mark.parametrize("extended,maxframe,modulo", [(0, 3, 8), (1, 3, 8), (1, 8, 128)])
def test_a_station_connects_in(make_node, relay, gensio, extended, maxframe, modulo):
    r = relay()
    node = make_node(node_config(r.node_tty, "\tFRACK 3000\n\tMAXFRAME %d\n" % maxframe)).start()
    peer = gensio(client_args(r.peer_tty, "Q1USR-2", NODEALIAS, extended))
    peer.wait_for(re.escape(CTEXT))
    mark = len(peer.text())
    peer.send(b"version\r")
    peer.wait_for(r"multi-protocol router", start=mark)
    peer.wait_for(re.escape(PROMPT), start=mark)
    peer.send(b"bye\r")
    peer.proc.wait(15)
    node.wait_log(r"disconnected from Q1USR-2")
    frames = r.seen()
    setup = [(f.direction, f.kind(), f.pf()) for f in frames if f.kind() in ("SABM", "SABME", "UA", "DM")]
    if extended and modulo == 8:
        # Modulo 128 refused while the window is 7 or less: DM with F, then
        # gensio falls back to SABM.
        assert setup[:4] == [("peer", "SABME", True), ("node", "DM", True),
                             ("peer", "SABM", True), ("node", "UA", True)], setup
    else:
        want = "SABME" if extended else "SABM"
        assert setup[:2] == [("peer", want, True), ("node", "UA", True)], setup
    node_i = [f for f in frames if f.direction == "node" and f.kind(modulo) == "I"]
    assert node_i, "the node sent no I frames"
    # I frames are numbered 0, 1, 2... in the link's modulo, PID text.
    assert [f.ns(modulo) for f in node_i[:3]] == [0, 1, 2][:len(node_i[:3])]
    assert all(f.info(modulo)[:1] == b"\xf0" for f in node_i)
    # The node's source SSID carries the modulo-128 mark on modulo-128
    # links only; the link's modulo never came from gensio's reserved bits
    # (which are 0).
    for f in node_i:
        assert (f.raw[13] & 0x40 == 0) == (modulo == 128)
    peer_frames = [f for f in frames if f.direction == "peer"]
    assert all(f.raw[13] & 0x60 == 0 for f in peer_frames)
    # The node's acknowledgements name what gensio sent.
    peer_i = [f for f in peer_frames if f.kind(modulo) == "I"]
    last_ack = [f.nr(modulo) for f in frames if f.direction == "node" and f.kind(modulo) in ("RR", "I")]
    assert peer_i and last_ack[-1] == len(peer_i) % modulo
    assert node.proc.poll() is None


# ---- data through a link made by the node ----

def echo_server_args(tty_path):
    return ["-i", "echo", "-a", "ax25(laddr=Q1SRV),conacc,kiss,serialdev,%s,9600n81" % tty_path]


def connect_out(make_node, r, gensio, port_extra):
    telnet = free_port()
    node = make_node(node_config(r.node_tty, port_extra, telnet), files=USERPASS)
    node.start()
    node.wait_listening(telnet)
    server = gensio(echo_server_args(r.peer_tty))
    time.sleep(0.5)
    user = telnet_login(telnet, CTEXT)
    user.sendall(b"c 1 q1srv\r\n")
    recv_until(user, rb"Connected to Q1SRV", timeout=15)
    return node, server, user


def lines_of(seed, count, width=60):
    rnd = random.Random(seed)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-+=()/*!?"
    return [("%05d " % i) + "".join(rnd.choice(alphabet) for _ in range(width)) for i in range(count)]


def echo_round_trip(user, lines, timeout=60, in_flight=4096):
    """Sends the lines, never more than in_flight bytes ahead of what came
    back, and returns the lines that came back from the echoing far end."""
    want = b"".join(line.encode() + b"\r\n" for line in lines)
    got = b""
    sent = 0
    deadline = time.monotonic() + timeout
    user.setblocking(False)
    try:
        while time.monotonic() < deadline:
            if sent < len(want) and sent - len(got) < in_flight:
                sent += user.send(want[sent:sent + min(1024, in_flight)])
            r, _, _ = select.select([user], [], [], 0.05)
            if r:
                chunk = user.recv(65536)
                if not chunk:
                    break
                got += chunk
            if got.count(b"\r") >= len(lines) and lines[-1].encode() in got:
                break
    finally:
        user.setblocking(True)
    return [x for x in re.split(rb"\r\n|\r|\n", got) if x]


def gensio_gave_up_on_its_own(frames, server_text, modulo):
    """gensio reported its own timeout although the node answered its last
    poll: the last poll gensio sent is followed by the node's response with F."""
    if "read error: Operation timed out" not in server_text:
        return False
    polls = [i for i, f in enumerate(frames) if f.direction == "peer" and f.command and f.pf(modulo)]
    if not polls:
        return False
    return any(f.direction == "node" and not f.command and f.pf(modulo) for f in frames[polls[-1] + 1:])


@pytest.mark.parametrize("window", [1, 4, 7])
def test_bulk_data_crosses_the_link_both_ways_unchanged(make_node, relay, gensio, window):
    # (A window above 7 would connect with SABME; gensio's server then sends
    # XID on the new link, which the node rejects with FRMR, and gensio
    # never resets the link: no data flows.)
    modulo = 8
    lines = lines_of(window, 150)  # about 10 KB each way
    # gensio is paced harder at window 7: with 4 KB in flight it failed about
    # one run in ten on a busy machine (window 4: none in 30). gensio's own
    # window on modulo 8 is 4; against the node's 7 it sets P on every I
    # frame and resends its whole window on every final response, and 0.2
    # to 4 s into the transfer it closed the connection with "read error:
    # Operation timed out" (also with retries=100), sending neither DISC
    # nor DM, while the node polled every T1 for its last frame and dropped
    # the link with DM after N2. With 2 KB in flight it passed 120 runs out
    # of 120 under the same load, and the node still fills its window of 7
    # in a good share of them.
    # Even so, a clean-clone CI run once saw it give up the same way with
    # 2 KB in flight, its last polls each answered by the node within a
    # millisecond. So a run that ends in gensio's own timeout, with the
    # node's final response after gensio's last poll, is tried once more on
    # a fresh link; any other failure, or a second one, fails the test.
    for attempt in (1, 2):
        r = relay()
        node, server, user = connect_out(make_node, r, gensio, "\tFRACK 3000\n\tMAXFRAME %d\n" % window)
        back = echo_round_trip(user, lines, in_flight=2048 if window > 4 else 4096)
        if [x.decode() for x in back] == lines:
            break
        why = trace(r.seen()[-80:], modulo) + "\n" + server.text()[-300:]
        assert attempt == 1 and gensio_gave_up_on_its_own(r.seen(), server.text(), modulo), why
        user.close()
    frames = r.seen()
    assert [f.kind() for f in frames if f.direction == "node"][0] == ("SABME" if modulo == 128 else "SABM")
    node_i = [f for f in frames if f.direction == "node" and f.kind(modulo) == "I"]
    # Never more than the window outstanding: count I frames the node sent
    # past the last N(R) the peer gave.
    va, vs, worst = 0, 0, 0
    for f in frames:
        if f.direction == "node" and f.kind(modulo) == "I":
            vs = (f.ns(modulo) + 1) % modulo
        elif f.direction == "peer" and f.kind(modulo) in ("RR", "RNR", "REJ", "I"):
            va = f.nr(modulo)
        worst = max(worst, (vs - va) % modulo)
    assert 1 <= worst <= window, trace(frames, modulo)
    assert len(node_i) >= len(b"".join(x.encode() for x in lines)) // 256
    assert all(f.info(modulo)[:1] == b"\xf0" for f in node_i)
    user.close()
    assert node.proc.poll() is None


@pytest.mark.parametrize("lossy", ["node", "peer"])
def test_lost_frames_are_recovered_without_loss_or_duplication(make_node, relay, gensio, lossy):
    # Every 5th frame of one side is lost. (Losses both ways at once drive
    # gensio into retransmitting its whole window on every final response,
    # and it has been seen to stop retransmitting altogether.)
    r = relay(drop_every=5, drop_from=(lossy,))
    node, server, user = connect_out(make_node, r, gensio, "\tFRACK 2000\n\tMAXFRAME 4\n")
    r.dropping = True
    lines = lines_of(99, 60)
    back = echo_round_trip(user, lines, timeout=45)
    assert [x.decode() for x in back] == lines, trace(r.seen()[-80:])
    assert r.dropped >= 3
    frames = r.seen()
    node_frames = [f for f in frames if f.direction == "node"]
    if lossy == "node":
        # The node sent frames again: after gensio's REJ the first resent
        # frame carries P; after T1 the node polls.
        sent = [(f.ns(), f.info()) for f in node_frames if f.kind() == "I"]
        assert len(sent) > len(set(sent)), trace(frames)
        assert any(f.kind() == "I" and f.pf() for f in node_frames) or \
            any(f.kind() == "RR" and f.pf() and f.command for f in node_frames), trace(frames)
    else:
        # The node asked for what it missed with REJ.
        assert any(f.kind() == "REJ" for f in node_frames), trace(frames)
    user.close()
    assert node.proc.poll() is None


def send_quietly(sock, data):
    """Sends what the far end takes; a connection that closes ends it."""
    try:
        sock.sendall(data)
    except OSError:
        pass


def test_a_silent_peer_is_dropped_at_the_eleventh_t1_expiry(make_node, relay, gensio):
    r = relay()
    node, server, user = connect_out(make_node, r, gensio, "\tFRACK 1000\n\tMAXFRAME 2\n\tRETRIES 10\n")
    # Keep the node sending, then pull the plug on gensio. Each line leaves
    # as a frame of its own once it ends: the text is long enough for the
    # node to be sending still when gensio goes.
    text = b"".join(x.encode() + b"\r\n" for x in lines_of(5, 2000))
    threading.Thread(target=lambda: send_quietly(user, text), daemon=True).start()
    deadline = time.monotonic() + 10
    while not any(f.direction == "peer" and f.kind() == "I" for f in r.seen()):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    r.peer_gone = True
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait()
    node.wait_log(r"disconnected from Q1SRV", timeout=40)
    frames = r.seen()
    # The node's polls count from gensio's last response: a poll gensio
    # itself sent just before it went (a command) answers none of them.
    last_peer = max(i for i, f in enumerate(frames) if f.direction == "peer" and not f.command)
    after = [(f.kind(), f.pf(), f.command) for f in frames[last_peer + 1:] if f.direction == "node"]
    # N2 polls in all: the I frame that filled the window carries the first
    # when the silence began with a full window, and T1 recovery counts on
    # from it as from a first RR poll.
    polls = [k for k in after if k in (("RR", True, True), ("RNR", True, True), ("I", True, True))]
    assert len(polls) == 10, after
    assert after[-1] == ("DM", True, False), after
    # The polls are a T1 apart (FRACK 1000 ms once the KISS backlog has
    # drained; the first poll may still wait behind queued I frames). A
    # delayed acknowledgement of the peer's last I frame (RR response) can
    # fall among them and is no poll.
    times = [f.when for f in frames[last_peer + 1:] if f.direction == "node" and
             ((f.kind() in ("RR", "RNR") and f.pf() and f.command) or f.kind() == "DM")]
    gaps = [b - a for a, b in zip(times[-10:], times[-9:])]
    assert all(0.7 < g < 2.5 for g in gaps), (gaps, after)
    user.close()
    assert node.proc.poll() is None
