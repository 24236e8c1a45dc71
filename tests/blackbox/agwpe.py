"""The AGWPE host protocol for the black-box tests: frames (a 36-byte
header, then the data), a scripted client of the node's AGWPE server, and a
scripted packet engine the node's AGWPE client interface connects to."""

import socket
import struct
import time

from qnnode import LOOPBACK, free_port, tcp_connect

HEADER = 36


def agw_frame(kind, port=0, pid=0, call_from="", call_to="", data=b"", length=None):
    """One frame; length overrides the header's data length (for bad headers)."""
    n = len(data) if length is None else length
    return struct.pack("<B3xcxBx10s10sII", port, kind.encode(), pid, call_from.encode(),
                       call_to.encode(), n, 0) + data


def parse_header(head):
    port, kind, pid, cf, ct, n, _ = struct.unpack("<B3xcxBx10s10sII", head)
    return {"port": port, "kind": kind.decode("latin-1"), "pid": pid,
            "from": cf.split(b"\0")[0].decode("latin-1"),
            "to": ct.split(b"\0")[0].decode("latin-1"), "len": n}


def split_frames(data):
    """(header dict, data) of every whole frame in a byte string."""
    out = []
    while len(data) >= HEADER:
        h = parse_header(data[:HEADER])
        if len(data) < HEADER + h["len"]:
            break
        out.append((h, data[HEADER:HEADER + h["len"]]))
        data = data[HEADER + h["len"]:]
    return out


def login_data(user, password):
    """The data of a "P" frame: user name and password in 255-byte fields."""
    return user.encode().ljust(255, b"\0") + password.encode().ljust(255, b"\0")


class FrameReader:
    """Cuts a TCP byte stream into AGWPE frames."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not chunk:
            raise EOFError("connection closed; %d bytes left over" % len(self.buf))
        self.buf += chunk
        return True

    def frame(self, timeout=5.0):
        """The next frame as (header dict, data), or None at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= HEADER:
                h = parse_header(self.buf[:HEADER])
                if len(self.buf) >= HEADER + h["len"]:
                    data = self.buf[HEADER:HEADER + h["len"]]
                    self.buf = self.buf[HEADER + h["len"]:]
                    return h, data
            if not self._fill(deadline):
                return None

    def wait(self, want, timeout=5.0):
        """Frames until one for which want(header, data) is true: (that one,
        the frames before it)."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            f = self.frame(max(0.01, deadline - time.monotonic()))
            if f is None:
                raise AssertionError("no wanted frame; got %r" % seen)
            if want(*f):
                return f, seen
            seen.append(f)

    def frames(self, count, timeout=5.0):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            f = self.frame(max(0.01, deadline - time.monotonic()))
            if f is None:
                break
            out.append(f)
        return out

    def closed(self, timeout=5.0):
        """True when the far end closes within the timeout (frames before the
        close are dropped)."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self._fill(deadline)
        except (EOFError, ConnectionResetError):
            return True
        return False


class AgwClient(FrameReader):
    """A host program connected to the node's AGWPE server."""

    def __init__(self, port, source=None, sock=None):
        """A connection to the node's port, or the client over sock, a
        connected socket the caller made (one of another network namespace)."""
        super().__init__(sock or tcp_connect(port, source=source))

    def send(self, kind, **kw):
        self.sock.sendall(agw_frame(kind, **kw))

    def ask(self, kind, timeout=5.0, **kw):
        """Sends a frame and returns the first frame of the same kind back."""
        self.send(kind, **kw)
        (h, data), _ = self.wait(lambda h, d: h["kind"] == kind, timeout)
        return h, data

    def login(self, user, password):
        self.send("P", data=login_data(user, password))

    def close(self):
        self.sock.close()


class FakeEngine(FrameReader):
    """A listening packet engine: the node's agw interface connects to it."""

    def __init__(self):
        self.port = free_port()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((LOOPBACK, self.port))
        self.listener.listen(4)
        super().__init__(None)

    def accept(self, timeout=10.0):
        self.listener.settimeout(timeout)
        self.sock, _ = self.listener.accept()
        self.buf = b""
        return self

    def send_raw(self, data):
        self.sock.sendall(data)

    def close(self):
        if self.sock:
            self.sock.close()
        self.listener.close()
