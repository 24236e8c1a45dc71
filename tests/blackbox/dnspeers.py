"""Name servers for the DNS tests: dnsmasq on a loopback address of its own
(port 53 there belongs to nobody else), a scripted server that answers by
hand (forgeries, failures, silence), and the bytes of DNS messages."""

import random
import shutil
import socket
import struct
import subprocess
import threading
import time

DNSMASQ = shutil.which("dnsmasq")
DIG = shutil.which("dig")


def loopback_address():
    """A 127.x.y.z address whose port 53 is free."""
    for _ in range(50):
        addr = "127.%d.%d.%d" % (random.randint(100, 199), random.randint(1, 250), random.randint(1, 250))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((addr, 53))
            return addr
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free loopback address for port 53")


def dnsmasq_args(addr, *records):
    return [DNSMASQ, "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=%s" % addr, "--port=53", "--pid-file=", "--user=root"] + list(records)


class Dnsmasq:
    """dnsmasq serving the given records (its own options) at addr."""

    def __init__(self, addr, *records, prefix=()):
        self.addr = addr
        self.proc = subprocess.Popen(list(prefix) + dnsmasq_args(addr, *records),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Ready once it answers.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("dnsmasq: %s" % self.proc.stderr.read().decode())
            if prefix or ask(addr, "ready.invalid", timeout=0.3) is not None:
                return
        raise RuntimeError("dnsmasq does not answer at %s" % addr)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


def name_bytes(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def query(ident, name, qtype=1, flags=0x0100):
    return struct.pack(">HHHHHH", ident, flags, 1, 0, 0, 0) + name_bytes(name) + struct.pack(">HH", qtype, 1)


def question_of(msg):
    """(identifier, name, type) of a message's first question."""
    pos, labels = 12, []
    while msg[pos]:
        labels.append(msg[pos + 1:pos + 1 + msg[pos]].decode())
        pos += 1 + msg[pos]
    return struct.unpack(">H", msg[:2])[0], ".".join(labels) + ".", struct.unpack(">H", msg[pos + 1:pos + 3])[0]


def reply(msg, rcode=0, addrs=(), ident=None, ttl=300):
    """The answer to msg: its question, then an A record per address."""
    qid, name, _ = question_of(msg)
    end = 12 + len(name_bytes(name)) + 4
    head = struct.pack(">HHHHHH", qid if ident is None else ident, 0x8180 | rcode, 1, len(addrs), 0, 0)
    out = head + msg[12:end]
    for a in addrs:
        out += b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, ttl, 4) + socket.inet_aton(a)
    return out


def ask(server, name, qtype=1, timeout=2.0, port=53):
    """A query from a fresh socket; the reply bytes or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        s.sendto(query(random.randint(1, 65535), name, qtype), (server, port))
        return s.recv(2048)
    except OSError:
        return None
    finally:
        s.close()


class ScriptedServer:
    """A server at addr:53 that hands each query to answer(msg) -> list of
    datagrams to send back (none: silence) and keeps what it got."""

    def __init__(self, addr, answer):
        self.addr = addr
        self.answer = answer
        self.queries = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((addr, 53))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                msg, peer = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries.append(msg)
            for out in self.answer(msg) or ():
                self.sock.sendto(out, peer)

    def names(self):
        return [question_of(m)[1] for m in self.queries]

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
