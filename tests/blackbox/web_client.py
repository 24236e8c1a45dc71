"""Raw HTTP and WebSocket clients for the web server tests: a request as
bytes and everything the node answers until it closes, and a minimal
WebSocket client that writes frames exactly as a test builds them."""

import base64
import os
import socket
import struct
import time

from qnnode import tcp_connect


def read_to_close(s, timeout=5.0):
    """Everything the node sends on the socket until it closes (or the
    time is up)."""
    out = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return out


def raw_request(port, data, timeout=5.0, host="127.0.0.1"):
    """Sends the bytes and reads until the node closes the connection."""
    s = tcp_connect(port, host=host, timeout=timeout)
    try:
        s.sendall(data)
        return read_to_close(s, timeout)
    finally:
        s.close()


def status_line(reply):
    return reply.split(b"\r\n", 1)[0]


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else reply


def client_frame(first, payload, mask=True, length_form=None):
    """A frame as a client sends it: first byte, length (7, 16 or 64 bits),
    mask key and masked payload."""
    n = len(payload)
    form = length_form or (7 if n < 126 else 16 if n < 65536 else 64)
    m = 0x80 if mask else 0
    if form == 7:
        head = bytes([first, m | n])
    elif form == 16:
        head = bytes([first, m | 126]) + struct.pack(">H", n)
    else:
        head = bytes([first, m | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class RawWebSocket:
    """A WebSocket connection whose frames the test writes byte by byte."""

    def __init__(self, port, path="/ws/dashboard", host="127.0.0.1"):
        self.sock = tcp_connect(port, host=host)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("closed during the handshake: %r" % self.buf)
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101 "), head

    def send(self, data):
        self.sock.sendall(data)

    def _need(self, n, timeout):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no frame within %ss" % timeout)
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buf += chunk

    def frame(self, timeout=5.0):
        """The next server frame: (first byte, payload)."""
        self._need(2, timeout)
        first, code = self.buf[0], self.buf[1] & 0x7F
        assert not self.buf[1] & 0x80, "server frames are not masked"
        head = 2
        if code == 126:
            self._need(4, timeout)
            code, head = struct.unpack(">H", self.buf[2:4])[0], 4
        elif code == 127:
            self._need(10, timeout)
            code, head = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(head + code, timeout)
        payload = self.buf[head:head + code]
        self.buf = self.buf[head + code:]
        return first, payload

    def closed(self, timeout=5.0):
        """True when the node closes the connection (after any frames)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.buf += chunk
        return False

    def close(self):
        self.sock.close()
