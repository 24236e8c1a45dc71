"""A scripted KISS TNC for black-box tests: it sits on the far end of a
serial line (a pseudo-terminal) and speaks KISS with its own encoder and
decoder, so that what the node writes is checked byte by byte and the node
can be fed streams no real TNC would send. Also: AX.25 frames built from
callsigns, for frames the node should answer."""

import os
import select
import time

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def stuff(frame):
    """FEND, the frame with FEND and FESC escaped, FEND."""
    out = bytearray([FEND])
    for b in frame:
        if b == FEND:
            out += bytes([FESC, TFEND])
        elif b == FESC:
            out += bytes([FESC, TFESC])
        else:
            out.append(b)
    out.append(FEND)
    return bytes(out)


def unstuff(body):
    """The bytes between two FENDs, unescaped; None for a bad escape."""
    out = bytearray()
    esc = False
    for b in body:
        if esc:
            if b == TFEND:
                out.append(FEND)
            elif b == TFESC:
                out.append(FESC)
            else:
                return None
            esc = False
        elif b == FESC:
            esc = True
        else:
            out.append(b)
    return None if esc else bytes(out)


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def addr(text, command=False, last=False):
    """A 7-byte AX.25 address from "CALL" or "CALL-n"; bit 7 of the SSID
    byte is the C (or H) bit, the reserved bits are sent as 1."""
    call, _, ssid = text.partition("-")
    call = call.upper().ljust(6)
    out = bytes(ord(c) << 1 for c in call)
    b = 0x60 | (int(ssid or 0) << 1)
    if command:
        b |= 0x80
    if last:
        b |= 0x01
    return out + bytes([b])


def addr_text(seven):
    call = "".join(chr(b >> 1) for b in seven[:6]).strip()
    ssid = (seven[6] >> 1) & 0x0F
    return call if ssid == 0 else "%s-%d" % (call, ssid)


def frame(dst, src, control, info=b"", pid=None, command=True, digis=()):
    """An AX.25 frame: a command has the destination's C bit set, a response
    the source's."""
    out = addr(dst, command=command) + addr(src, command=not command, last=not digis)
    for i, d in enumerate(digis):
        out += addr(d, last=i == len(digis) - 1)
    out += bytes([control])
    if pid is not None:
        out += bytes([pid])
    return out + info


def split(ax25):
    """(destination, source, destination C bit, source C bit, control, rest)."""
    n = 14
    while not ax25[n - 1] & 1:
        n += 7
    return (addr_text(ax25[0:7]), addr_text(ax25[7:14]), bool(ax25[6] & 0x80),
            bool(ax25[13] & 0x80), ax25[n], ax25[n + 1:])


class KissTnc:
    """The TNC end of a serial line, given its descriptor (a pty master or
    one end of a socat pair opened by the test)."""

    def __init__(self, fd):
        self.fd = fd
        self.raw = bytearray()   # every byte the node sent, in order
        self._pending = bytearray()

    def write(self, data):
        os.write(self.fd, bytes(data))

    def send(self, kiss_frame):
        """One KISS frame (command byte first), stuffed."""
        self.write(stuff(kiss_frame))

    def read(self, timeout=0.2):
        """Whatever arrives within the time-out."""
        got = bytearray()
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        self.raw += got
        self._pending += got
        return bytes(got)

    def frames(self, count=1, timeout=5.0, want=None):
        """Complete frames (unstuffed, command byte first) until `count` of
        them satisfy `want` (all frames when None) or the time is up.
        Returns every frame read. Bytes before the first FEND (CONFIG
        strings) are left in `raw` only."""
        out = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.read(0.05)
            while True:
                try:
                    start = self._pending.index(FEND)
                    end = self._pending.index(FEND, start + 1)
                except ValueError:
                    break
                body = bytes(self._pending[start + 1:end])
                del self._pending[:end]
                if body:
                    out.append(unstuff(body))
            if len([f for f in out if want is None or (f is not None and want(f))]) >= count:
                break
        return out
