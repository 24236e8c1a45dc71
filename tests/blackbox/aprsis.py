"""A small APRS-IS server for the gateway tests: it accepts connections,
records every line a client sends (the login first) and sends lines to the
client; one that refuses closes every connection at once."""

import socket
import threading
import time

from qnnode import LOOPBACK, free_port


class AprsIsServer:
    def __init__(self, refuse=False):
        self.port = free_port()
        self.refuse = refuse
        self.lines = []
        self.connections = 0
        self.client = None
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((LOOPBACK, self.port))
        self._sock.listen(4)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self._sock.settimeout(0.2)
        while not self._stop:
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections += 1
            if self.refuse:
                conn.close()
                continue
            conn.sendall(b"# aprsis test server\r\n")
            self.client = conn
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        buf = b""
        conn.settimeout(0.2)
        while not self._stop:
            try:
                data = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                with self._lock:
                    self.lines.append(line.rstrip(b"\r").decode("latin-1"))

    def send(self, line):
        self.client.sendall(line.encode("latin-1") + b"\r\n")

    def wait_line(self, predicate, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                for l in self.lines:
                    if predicate(l):
                        return l
            time.sleep(0.05)
        raise AssertionError("no such line; the server got %r" % self.lines)

    def wait_connections(self, n, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.connections < n:
            assert time.monotonic() < deadline, "%d connections, wanted %d" % (self.connections, n)
            time.sleep(0.05)

    def close(self):
        self._stop = True
        self._sock.close()
        if self.client:
            self.client.close()
