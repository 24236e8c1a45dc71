"""A scripted telnet user for the black-box tests: a connection that keeps
what it reads and reads on up to what it expects, and the login dialogue
(callsign, password, welcome line) the telnet tests start with."""

import re
import socket
import time

from qnnode import LOOPBACK, PipedProcess, recv_until, tcp_connect

WELCOME = rb"Type \? for the list of commands\.\r\n"
# A marker line sent behind a command: the node answers it as an invalid
# command, so the end of the command's answer is known without waiting.
MARK = "zzmark"
INVALID = "(%s) Invalid command - enter ? for command list"
# "Password: ", or with the guest hint where guests may come in.
PASSWORD = rb"Password[^:]*: "


def debian_telnet(port, dialogue, timeout=20.0):
    """Runs the Debian telnet client (/usr/bin/telnet) against the port as a
    user at a terminal: each (line, asked) of the dialogue is typed once the
    bytes `asked` have come, and the input stays open until the node has
    closed the connection, since the client ends with its input and would
    drop what the node had not sent yet. Everything the client printed."""
    client = PipedProcess(["/usr/bin/telnet", "127.0.0.1", str(port)])

    def wait_for(text):
        deadline = time.monotonic() + timeout
        while True:
            with client.lock:
                if text in client.data:
                    return
            assert time.monotonic() < deadline, (text, client.data)
            time.sleep(0.05)

    try:
        for line, asked in dialogue:
            wait_for(asked)
            client.send(line + b"\n")
        wait_for(b"Connection closed by foreign host.")
        client.proc.stdin.close()
        client.proc.wait(10)
    finally:
        client.kill()
    with client.lock:
        return client.data


def telnet_login(port, call, password, until=WELCOME, timeout=5.0, prompt=PASSWORD, host=LOOPBACK):
    """A socket logged in as call: the password answers its prompt (the regex
    `prompt`), and what the node sends is read up to the regex `until`."""
    s = tcp_connect(port, host=host, timeout=timeout)
    recv_until(s, rb"Callsign: ", timeout)
    s.sendall(call.encode("latin-1") + b"\r\n")
    recv_until(s, prompt, timeout)
    s.sendall(password.encode("latin-1") + b"\r\n")
    recv_until(s, until, timeout)
    return s


class TelnetClient:
    """A connection whose bytes are kept in `buf` until a caller takes them."""

    def __init__(self, port, source=None, strip_ansi=False):
        self.sock = tcp_connect(port, source=source)
        self.buf = b""
        self.strip_ansi = strip_ansi  # drop colour sequences (RLOG turns ANSI on)

    def wait(self, pattern, timeout=5.0):
        """Reads until the regex matches what is kept; the match (nothing is
        taken from `buf`)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.buf)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %r" % (pattern, self.buf))
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError("closed before %r; got %r" % (pattern, self.buf))
            self.buf += chunk
            if self.strip_ansi:
                self.buf = re.sub(rb"\x1b\[[0-9;]*m", b"", self.buf)

    def expect(self, pattern, timeout=5.0):
        """The bytes up to and including the first match of the regex."""
        m = self.wait(pattern, timeout)
        got, self.buf = self.buf[:m.end()], self.buf[m.end():]
        return got

    def send(self, data):
        self.sock.sendall(data)

    def line(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")

    def login(self, call, password, until=WELCOME):
        """The login dialogue; with `until` None it stops once the password
        is sent, leaving the node's answer to the caller."""
        self.expect(rb"Callsign: ")
        self.line(call)
        self.expect(PASSWORD)
        self.line(password)
        if until is not None:
            self.expect(until)
        return self

    def command(self, text, prompt, timeout=5.0, newline=b"\r\n"):
        """What the node prints for one shell line (CR LF line ends), up to
        the prompt in front of the marker's answer. `prompt` is the node's
        prompt as it arrives ("\\r\\nCALL:ALIAS} "); the one the answer
        starts from (left over from the line before) is taken off; a node
        that sends bare CRs (to a terminal program) is read with `newline`
        b"\\r". Nothing
        read is thrown away: text that came before the line's answer (a
        monitor trace, a notice) is part of what is returned, so a caller
        that checks the answer also checks that nothing else came."""
        tail = prompt + (INVALID % MARK).encode() + newline
        self.line(text)
        self.line(MARK)
        got = self.expect(re.escape(tail), timeout)[:-len(tail)]
        self.prompted = got.startswith(prompt)
        if self.prompted:
            got = got[len(prompt):]
        return got.decode("latin-1")

    def close(self):
        self.sock.close()
