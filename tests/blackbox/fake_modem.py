"""A scripted HF modem program's host interface, as VARA and ARDOP offer
it: a command connection (CTRL, CR-ended text lines) on one TCP port and a
data connection on the next. The node connects to both; the test reads the
node's command lines and answers with the modem's lines, data and records."""

import re
import socket
import time

from qnnode import LOOPBACK, free_port


def port_pair():
    """Two consecutive ports free now."""
    for _ in range(200):
        p = free_port()
        with socket.socket() as s:
            try:
                s.bind((LOOPBACK, p + 1))
            except OSError:
                continue
        return p
    raise RuntimeError("no free port pair")


def _listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((LOOPBACK, port))
    s.listen(4)
    return s


class FakeModem:
    def __init__(self, port=None):
        self.port = port or port_pair()
        self.listen_ctrl = _listener(self.port)
        self.listen_data = _listener(self.port + 1)
        self.ctrl = self.data = None
        self.ctrl_buf = b""
        self.data_buf = b""

    def accept(self, timeout=10.0):
        """Takes the node's next CTRL and DATA connections."""
        for attr, lst in (("ctrl", self.listen_ctrl), ("data", self.listen_data)):
            lst.settimeout(timeout)
            conn, _ = lst.accept()
            setattr(self, attr, conn)
        self.ctrl_buf = self.data_buf = b""
        return self

    def drop(self):
        """The modem closes both connections."""
        for c in (self.ctrl, self.data):
            if c:
                c.close()
        self.ctrl = self.data = None

    def close(self):
        self.drop()
        self.listen_ctrl.close()
        self.listen_data.close()

    # ---- CTRL ----
    def line(self, text):
        self.ctrl.sendall(text.encode("latin-1") + b"\r")

    def _read(self, conn, attr, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        conn.settimeout(left)
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            return False
        if not chunk:
            raise EOFError("the node closed the connection")
        setattr(self, attr, getattr(self, attr) + chunk)
        return True

    def command(self, pattern=rb".*", timeout=5.0):
        """The node's next command line matching the regex (earlier ones are
        skipped), without its CR."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while True:
            while b"\r" in self.ctrl_buf:
                line, self.ctrl_buf = self.ctrl_buf.split(b"\r", 1)
                if rx.fullmatch(line):
                    return line.decode("latin-1")
            if not self._read(self.ctrl, "ctrl_buf", deadline):
                raise AssertionError("no command %r; left %r" % (pattern, self.ctrl_buf))

    def no_command(self, pattern, timeout=1.0):
        """True when no command line matching the regex comes within the time."""
        try:
            self.command(pattern, timeout)
        except AssertionError:
            return True
        return False

    # ---- DATA ----
    def send_data(self, data):
        self.data.sendall(data)

    def read_data(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.data_buf) < count:
            if not self._read(self.data, "data_buf", deadline):
                break
        out, self.data_buf = self.data_buf[:count], self.data_buf[count:]
        return out

    def data_until(self, pattern, timeout=5.0):
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while not rx.search(self.data_buf):
            if not self._read(self.data, "data_buf", deadline):
                raise AssertionError("no %r on DATA; got %r" % (pattern, self.data_buf))
        m = rx.search(self.data_buf)
        out, self.data_buf = self.data_buf[:m.end()], self.data_buf[m.end():]
        return out

    def closed(self, timeout=5.0):
        """True when the node closes the CTRL connection within the time."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self._read(self.ctrl, "ctrl_buf", deadline)
        except (EOFError, ConnectionResetError):
            return True
        return False


def ardop_record(kind, payload=b"", length=None):
    """A DATA record: 2-byte big-endian length (of type and payload), the
    three type letters, the payload; length overrides the length field."""
    body = kind.encode() + payload
    n = len(body) if length is None else length
    return n.to_bytes(2, "big") + body
