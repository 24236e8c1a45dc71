"""A scripted RHP client for the black-box tests: JSON objects with a two-byte
big-endian length over TCP, one request at a time, notifications kept in
arrival order until a test asks for them."""

import json
import socket
import struct
import time

from qnnode import LOOPBACK, tcp_connect


class RhpClient:
    def __init__(self, port, host=LOOPBACK, source=None, timeout=5.0, sock=None):
        """A connection to host:port, or the client over sock, a connected
        socket the caller made (one of another network namespace)."""
        self.sock = sock or tcp_connect(port, host, source=source, timeout=timeout)
        self.buf = b""
        self.kept = []  # messages read but not yet asked for

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, obj):
        text = json.dumps(obj).encode("latin-1")
        self.sock.sendall(struct.pack(">H", len(text)) + text)

    def _message(self):
        """The next whole message in buf, or None (a framing of another
        kind overrides this)."""
        if len(self.buf) >= 2:
            n = struct.unpack(">H", self.buf[:2])[0]
            if len(self.buf) >= 2 + n:
                text, self.buf = self.buf[2:2 + n], self.buf[2 + n:]
                return json.loads(text.decode("latin-1"))
        return None

    def _read_one(self, deadline):
        while True:
            m = self._message()
            if m is not None:
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise EOFError("the node closed the connection")
            self.buf += chunk

    def wait(self, match, timeout=5.0):
        """The first message (kept or new) for which match(msg) is true."""
        for i, m in enumerate(self.kept):
            if match(m):
                return self.kept.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            m = self._read_one(deadline)
            if m is None:
                raise AssertionError("no matching message within %ss; kept %r" % (timeout, self.kept))
            if match(m):
                return m
            self.kept.append(m)

    def reply(self, kind, timeout=5.0):
        return self.wait(lambda m: m.get("type") == kind + "Reply", timeout)

    def request(self, obj, timeout=5.0):
        """Sends a request and returns the next reply, whatever its type
        (an unauthorised request gets an "authReply"); notifications are kept."""
        self.send(obj)
        return self.wait(lambda m: m.get("type", "").endswith("Reply"), timeout)

    def notice(self, kind, handle, timeout=5.0):
        return self.wait(lambda m: m.get("type") == kind and m.get("handle") == handle, timeout)

    def quiet(self, timeout=0.5):
        """Messages that arrive within the time (none expected, usually)."""
        got = list(self.kept)
        self.kept = []
        deadline = time.monotonic() + timeout
        while True:
            m = self._read_one(deadline)
            if m is None:
                return got
            got.append(m)

    def close(self):
        self.sock.close()
