"""Black-box fixture for the qnwin node.

A Node runs the binary named by the QNWIN environment variable in a fresh
temporary working directory made from a configuration text and any extra
files, with standard input not a terminal (so the node has no interactive
console and ends in order on SIGTERM or SIGINT). Its standard output and
standard error are collected in the background.

The scaled test clock: the node reads QNWIN_CLOCK_RATE (a factor; 60 makes a
node minute pass in one real second) and QNWIN_CLOCK_START (the node's wall
clock at process start, seconds since 1970) once at start. Tests that wait
for once-a-minute or clock-driven work pass clock_rate / clock_start instead
of sleeping; TZ is set to UTC so that crontab patterns mean what they say.
Nodes given one clock_origin (QNWIN_CLOCK_ORIGIN: the scaled clock reads that
epoch at that real moment) keep the same time however far apart they start,
as machines with synchronised clocks do.
The node's 10 ms loop sleep stays real time, so at rate 60 each pass covers
about 0.6 node seconds and no uptime second is skipped; rates above ~90 may
skip seconds.

Helpers: free_port() picks an unused TCP (or UDP) port by binding port 0;
tcp_connect() opens a raw TCP connection (telnet-ish); udp_send() and
udp_recv() exchange datagrams; open_pty() gives a pseudo-terminal pair for
serial-line tests. Every Node is killed at the end of its test (conftest.py)
even when the test fails.
"""

import os
import pty
import re
import shutil
import signal
import fcntl
import socket
import subprocess
import tempfile
import threading
import time
import glob

LOOPBACK = "127.0.0.1"


# Ports handed to nodes come from below the kernel's ephemeral range, so an
# outgoing connection of another test running in parallel can never take one
# between the moment it is picked and the moment the node binds it. Each
# process walks the range from a random point; a port is only handed out when
# both TCP and UDP can bind it right now.
_PORT_LOW, _PORT_HIGH = 20000, 32000
_next_port = [_PORT_LOW + (os.getpid() * 7919 + int(time.time() * 1000)) % (_PORT_HIGH - _PORT_LOW)]
_port_lock = threading.Lock()
# A port handed out stays this process's until it ends: a lock on a file per
# port keeps a test running in parallel from being handed the same one in
# the moment before the node binds it.
_PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "qnnode-ports")
_port_locks = []


def reserve(name):
    """Holds name (a port, or another resource of the host that test runs in
    parallel share) for this process until it ends; False when another
    process holds it."""
    os.makedirs(_PORT_LOCK_DIR, exist_ok=True)
    fd = os.open(os.path.join(_PORT_LOCK_DIR, str(name)), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _port_locks.append(fd)
    return True


# A node started without a configuration serves the configuration API on
# the first free port from 8086 up. Test processes that start such nodes
# take turns: one holds this lock from its first such node to its end, so a
# test can tell which port its own node took and that it let it go.
_config_only_lock = []


def hold_config_only_ports(timeout=600.0):
    if _config_only_lock:
        return
    os.makedirs(_PORT_LOCK_DIR, exist_ok=True)
    fd = os.open(os.path.join(_PORT_LOCK_DIR, "config-only"), os.O_RDWR | os.O_CREAT, 0o666)
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except OSError:
            if time.monotonic() > deadline:
                os.close(fd)
                raise RuntimeError("the configuration-only ports stay held by another test")
            time.sleep(0.1)
    _config_only_lock.append(fd)


def _port_is_free(port, host):
    if not reserve(port):
        return False
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind((host, port))
            except OSError:
                return False
    return True


def free_port(kind=socket.SOCK_STREAM, host=LOOPBACK):
    """A port free for both TCP and UDP at the moment, outside the ephemeral range."""
    with _port_lock:
        for _ in range(_PORT_HIGH - _PORT_LOW):
            port = _next_port[0]
            _next_port[0] = port + 1 if port + 1 < _PORT_HIGH else _PORT_LOW
            if _port_is_free(port, host):
                return port
    raise RuntimeError("no free port")


def free_ports(n, kind=socket.SOCK_STREAM):
    """n distinct free ports."""
    return [free_port(kind) for _ in range(n)]


def tcp_connect(port, host=LOOPBACK, source=None, timeout=5.0):
    """A connected TCP socket, optionally from a given loopback source address."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    return s


def can_connect(port, host=LOOPBACK, timeout=2.0):
    try:
        with tcp_connect(port, host, timeout=timeout):
            return True
    except OSError:
        return False


def connect_retry(port, source=None, timeout=10.0):
    """A connected TCP socket, trying again until a listener that is still
    starting (or has just dropped a client) takes the connection."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return tcp_connect(port, source=source)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def recv_until(sock, pattern, timeout=5.0):
    """Reads from a TCP socket until the bytes match the regex pattern."""
    data = b""
    deadline = time.monotonic() + timeout
    rx = re.compile(pattern)
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
        if rx.search(data):
            return data
    raise AssertionError("no %r in %r" % (pattern, data))


def recv_to_end(sock, enough=None):
    """All a TCP socket still brings, up to the far end's close or until
    enough(what came so far) is true (the socket's own time-out bounds
    each read)."""
    got = bytearray()
    while not (enough and enough(got)):
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return bytes(got)


def udp_send(port, data, host=LOOPBACK, source_port=0):
    """Sends one datagram; returns the socket it left from (caller closes)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((LOOPBACK, source_port))
    s.sendto(data, (host, port))
    return s


def udp_recv(sock, timeout=5.0, size=65536):
    sock.settimeout(timeout)
    return sock.recvfrom(size)


def stop_processes(*procs, timeout=5.0):
    """Ends helper processes a test started: politely first, then for good."""
    for p in procs:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class PipedProcess:
    """A helper program whose standard input is a pipe and whose output a
    thread collects into `data` (bytes, read under `lock`)."""

    def __init__(self, cmd, stderr=subprocess.STDOUT):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr)
        self.data = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            with self.lock:
                self.data += chunk

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def open_pty():
    """A pseudo-terminal pair: (master fd, slave device path). The node opens
    the slave path as its serial line; the test talks through the master."""
    master, slave = pty.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    return master, name


class Node:
    """One qnwin process in its own working directory."""

    def __init__(self, config=None, files=None, clock_rate=None, clock_start=None,
                 env=None, args=(), binary=None, clock_origin=None):
        self.binary = binary or os.environ.get("QNWIN")
        if not self.binary:
            raise RuntimeError("QNWIN is not set")
        if config is None:
            hold_config_only_ports()
        self.dir = tempfile.mkdtemp(prefix="qnnode-")
        if config is not None:
            self.write("QUARNEL.CFG", config)
        for name, text in (files or {}).items():
            self.write(name, text)
        self.env = dict(os.environ)
        self.env["TZ"] = "UTC"
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        if clock_rate is not None:
            self.env["QNWIN_CLOCK_RATE"] = str(clock_rate)
        if clock_start is not None:
            self.env["QNWIN_CLOCK_START"] = str(int(clock_start))
        if clock_origin is not None:
            self.env["QNWIN_CLOCK_ORIGIN"] = str(int(clock_origin))
        self.env.update(env or {})
        self.args = list(args)
        self.proc = None
        self._out = []
        self._err = []
        self._lock = threading.Lock()
        self._threads = []
        self.returncode = None

    # ---- files of the working directory ----
    def path(self, name):
        return os.path.join(self.dir, name.replace("\\", "/"))

    def write(self, name, text):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(p, mode) as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name), errors="replace") as f:
            return f.read()

    def log_files(self):
        """The daily logs LOG/yymmdd.log, oldest first."""
        return sorted(glob.glob(os.path.join(self.dir, "LOG", "[0-9]" * 6 + ".log")))

    def log_text(self):
        """All daily log lines written so far (a clock-scaled run may cross days)."""
        text = ""
        for p in self.log_files():
            with open(p, errors="replace") as f:
                text += f.read()
        return text

    # ---- the process ----
    # The last line start-up prints before the run loop (configured), or the
    # configuration-only mode's listening line.
    RUNNING = r"Processing BOOTCMDS\.SYS\.\.\.\n|for config data\n"

    def start(self, wait_for=RUNNING, timeout=20.0):
        """Starts the process; waits for the regex wait_for on stdout (None: no wait)."""
        self.proc = subprocess.Popen(
            [self.binary] + self.args, cwd=self.dir, env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream, sink in ((self.proc.stdout, self._out), (self.proc.stderr, self._err)):
            t = threading.Thread(target=self._pump, args=(stream, sink), daemon=True)
            t.start()
            self._threads.append(t)
        if wait_for:
            self.wait_output(wait_for, timeout)
        return self

    def _pump(self, stream, sink):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                sink.append(chunk.decode("utf-8", "replace"))

    @property
    def output(self):
        with self._lock:
            return "".join(self._out)

    @property
    def errors(self):
        with self._lock:
            return "".join(self._err)

    def wait_output(self, pattern, timeout=20.0, start=0):
        """Waits until stdout (from offset start) matches the regex; returns the match."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.output, start)
            if m:
                return m
            if self.proc.poll() is not None:
                time.sleep(0.1)  # let the pumps finish
                m = rx.search(self.output, start)
                if m:
                    return m
                raise AssertionError("node ended (%s) without %r:\n%s\n%s" % (
                    self.proc.returncode, pattern, self.output, self.errors))
            if time.monotonic() > deadline:
                raise AssertionError("no %r within %ss:\n%s\n%s" % (
                    pattern, timeout, self.output, self.errors))
            time.sleep(0.02)

    def wait_log(self, pattern, timeout=20.0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = rx.search(self.log_text())
            if m:
                return m
            time.sleep(0.05)
        raise AssertionError("no %r in the log:\n%s" % (pattern, self.log_text()))

    def wait_listening(self, port, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if can_connect(port, timeout=0.5):
                return
            time.sleep(0.05)
        raise AssertionError("nothing listens on %d:\n%s" % (port, self.output))

    def wait_exit(self, timeout=20.0):
        try:
            self.returncode = self.proc.wait(timeout)
        finally:
            for t in self._threads:
                t.join(2)
        return self.returncode

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        """Signals the node and returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait_exit(timeout)

    def kill(self):
        """Ends the process whatever its state and removes the directory."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def example_file(name):
    """A file of the example node directory, as text."""
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.environ.get("QN_SOURCE_DIR", os.path.join(here, "..", ".."))
    with open(os.path.join(src, "examples", "node", name)) as f:
        return f.read()


def example_config(**keywords):
    """The example node configuration with keyword lines added or replaced,
    e.g. example_config(TELNETPORT=1234, HTTPPORT=4321). Tests log
    everything (LOG 32255, debug included) unless they name LOG."""
    lines = example_file("QUARNEL.CFG").splitlines()
    keywords.setdefault("LOG", 32255)
    wanted = {k.upper(): v for k, v in keywords.items()}
    out = []
    for line in lines:
        word = re.split(r"[ \t=]", line.strip(), 1)[0].upper() if line.strip() else ""
        if word in wanted:
            continue
        out.append(line)
    head = ["%s %s" % (k, v) for k, v in wanted.items() if v is not None]
    return "\n".join(head + out) + "\n"


class NetnsPair:
    """Two network namespaces of this test joined by a veth pair: "va" with
    192.0.2.1/24 in `a`, "vb" with 192.0.2.2/24 in `b`, loopback up in both.
    Both ends are made inside their namespaces, so nothing touches the
    host's own; the names carry the pid and a random part, so parallel tests
    never meet. Raises subprocess.CalledProcessError (or OSError) when
    namespaces cannot be made; close() removes whatever was made."""

    IP = shutil.which("ip")
    ADDR_A, ADDR_B = "192.0.2.1", "192.0.2.2"

    def __init__(self, prefix="qn"):
        self.a, self.b = self.unique_name(prefix + "A"), self.unique_name(prefix + "B")
        self.made = []
        try:
            for ns in (self.a, self.b):
                self.ip("netns", "add", ns)
                self.made.append(ns)
            self.ip("link", "add", "va", "netns", self.a, "type", "veth", "peer", "name", "vb", "netns", self.b)
            for ns, dev, addr in ((self.a, "va", self.ADDR_A), (self.b, "vb", self.ADDR_B)):
                self.ip("-n", ns, "addr", "add", addr + "/24", "dev", dev)
                self.ip("-n", ns, "link", "set", "lo", "up")
                self.ip("-n", ns, "link", "set", dev, "up")
            self.wait_link_up()
        except BaseException:
            self.close()
            raise

    @staticmethod
    def unique_name(prefix):
        """A namespace name no parallel test picks: prefix, pid, random part."""
        return "%s%d%s" % (prefix, os.getpid(), os.urandom(3).hex())

    @classmethod
    def ip(cls, *args):
        return subprocess.run([cls.IP] + list(args), check=True, capture_output=True, text=True,
                              timeout=20).stdout

    def wait_link_up(self, timeout=10.0):
        """Waits until both veth ends carry traffic; a connect before that
        fails with "No route to host"."""
        self.wait_lower_up(((self.a, "va"), (self.b, "vb")), timeout)

    @classmethod
    def wait_lower_up(cls, links, timeout=10.0):
        """Waits until every (namespace, device) of links has its carrier;
        also for veth pairs made elsewhere than in this class."""
        deadline = time.monotonic() + timeout
        while not all("LOWER_UP" in cls.ip("-n", ns, "link", "show", "dev", dev) for ns, dev in links):
            if time.monotonic() > deadline:
                raise OSError("links %s not up within %ss" % (list(links), timeout))
            time.sleep(0.05)

    @classmethod
    def exec_args(cls, ns, *cmd):
        """The command line that runs cmd inside namespace ns."""
        return [cls.IP, "netns", "exec", ns] + list(cmd)

    def close(self):
        for ns in self.made:
            subprocess.run([self.IP, "netns", "del", ns], capture_output=True, timeout=20)
        self.made = []


def join_netns(ns):
    """The calling thread joins the named network namespace (one `ip netns
    add` made); sockets it makes from then on are the namespace's."""
    import ctypes
    fd = os.open("/var/run/netns/" + ns, os.O_RDONLY)
    try:
        if ctypes.CDLL(None, use_errno=True).setns(fd, NodeNet.CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def netns_socket(ns, kind=socket.SOCK_STREAM, proto=0):
    """A socket of the named network namespace ns (one `ip netns add`
    made): made by a thread that joined it, usable from any thread."""
    made = {}

    def make():
        try:
            join_netns(ns)
        except OSError as e:
            made["error"] = e
            return
        made["sock"] = socket.socket(socket.AF_INET, kind, proto)

    t = threading.Thread(target=make)
    t.start()
    t.join()
    if "error" in made:
        raise made["error"]
    return made["sock"]


class NodeNet:
    """A node's own network namespace with two neighbours, as a node on a
    LAN with an Internet side: `pub` reaches it from a public address
    (198.51.100.2 to the node's 198.51.100.1), `lan` from a private one
    (192.168.77.2 to 192.168.77.1). start() runs a Node inside the node's
    namespace, whose loopback is its own; socket(where) makes a socket
    in "node" (loopback clients), "pub" or "lan", usable from any thread of
    the test. Raises like NetnsPair when namespaces cannot be made."""

    IP = shutil.which("ip")
    NODE_PUB, PUB = "198.51.100.1", "198.51.100.2"
    NODE_LAN, LAN = "192.168.77.1", "192.168.77.2"
    CLONE_NEWNET = 0x40000000

    def __init__(self, prefix="qs"):
        self.ns = {w: NetnsPair.unique_name(prefix + w[0].upper()) for w in ("node", "pub", "lan")}
        self.made = []
        try:
            for ns in self.ns.values():
                NetnsPair.ip("netns", "add", ns)
                self.made.append(ns)
                NetnsPair.ip("-n", ns, "link", "set", "lo", "up")
            node = self.ns["node"]
            for where, dev, mine, theirs in (("pub", "vp", self.NODE_PUB, self.PUB),
                                             ("lan", "vl", self.NODE_LAN, self.LAN)):
                NetnsPair.ip("link", "add", dev + "n", "netns", node, "type", "veth", "peer",
                             "name", dev + "c", "netns", self.ns[where])
                for ns, d, addr in ((node, dev + "n", mine), (self.ns[where], dev + "c", theirs)):
                    NetnsPair.ip("-n", ns, "addr", "add", addr + "/24", "dev", d)
                    NetnsPair.ip("-n", ns, "link", "set", d, "up")
            NetnsPair.wait_lower_up(((node, "vpn"), (node, "vln"), (self.ns["pub"], "vpc"),
                                     (self.ns["lan"], "vlc")))
        except BaseException:
            self.close()
            raise

    def node_address(self, where):
        """The node's address as seen from `where`."""
        return {"pub": self.NODE_PUB, "lan": self.NODE_LAN, "node": LOOPBACK}[where]

    def client_address(self, where):
        return {"pub": self.PUB, "lan": self.LAN, "node": LOOPBACK}[where]

    def exec_args(self, where, *cmd):
        return [self.IP, "netns", "exec", self.ns[where]] + list(cmd)

    def node(self, make_node, config, **kwargs):
        """A Node (from the make_node fixture) that runs in the node's namespace."""
        return make_node(config, binary=self.IP,
                         args=["netns", "exec", self.ns["node"], os.environ["QNWIN"]], **kwargs)

    def socket(self, where, kind=socket.SOCK_STREAM, proto=0):
        """A socket of namespace `where`: made by a thread that joined it."""
        return netns_socket(self.ns[where], kind, proto)

    def connect(self, where, port, timeout=5.0, source=None):
        """A TCP connection from `where` to the node's port."""
        s = self.socket(where)
        s.settimeout(timeout)
        if source:
            s.bind((source, 0))
        s.connect((self.node_address(where), port))
        return s

    def close(self):
        for ns in self.made:
            subprocess.run([self.IP, "netns", "del", ns], capture_output=True, timeout=20)
        self.made = []
