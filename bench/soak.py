#!/usr/bin/python3
"""A long run under hostile traffic: does the node stay up, answer its
honest users, and end clean, without a sanitizer report, a leak, growing
descriptors or growing memory?

    sudo /usr/bin/python3 bench/soak.py BUILD/src/qnwin [--minutes 20]

Use the sanitizer build (-DQN_SANITIZE=ON): a sanitizer report or a leak at
exit is what the run looks for. It needs root and the ip command: the node
runs in a network namespace of its own, as tests/blackbox/test_security.py
does, with a public neighbour (the attackers, 20 addresses) and a LAN
neighbour (the honest users, 20 addresses).

While it runs:
- every TCP listener of the node (telnet, HTTP, AGWPE, RHP, the APRS
  server, FTP, chat, MQTT, SMTP, POP3, finger, ttylink, echo, discard,
  SOCKS, the telnet proxy, rlogin) gets connections that send random bytes,
  lines longer than any buffer, telnet option floods, requests that never
  finish, malformed HTTP and WebSocket frames, and wrong passwords; some
  close at once, some stay and trickle;
- the AXUDP port gets random datagrams and AX.25 frames with random
  addresses, control fields and lengths;
- honest users log in by telnet, give a few commands and leave, and fetch
  web pages, many at a time, opening and closing all the run.

Every minute it prints the node's resident memory, its open descriptors,
the bytes of its daily log and the honest users' latency; at the end it stops the node with SIGTERM and
prints what it found. Nothing is asserted: the exit status is 1 when the
node died, exited unclean, or wrote a sanitizer report.
"""

import argparse
import glob
import os
import random
import re
import signal
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from qnnode import Node, NetnsPair, NodeNet, example_config, example_file, free_port  # noqa: E402

LISTENERS = ("TELNETPORT", "HTTPPORT", "AGWPORT", "RHPPORT", "APRSPORT", "FTPPORT", "CHATPORT",
             "MQTTPORT", "SMTPPORT", "POP3PORT", "FINGERPORT", "TTYLINKPORT", "ECHOPORT",
             "DISCARDPORT", "SOCKSPORT", "TELPROXYPORT", "RLOGINPORT")
USERS = ["Q1S%s%s" % (chr(65 + i // 26), chr(65 + i % 26)) for i in range(60)]
ATTACKERS = ["198.51.100.%d" % (10 + i) for i in range(20)]
HONEST = ["192.168.77.%d" % (10 + i) for i in range(20)]
PAGES = ("/", "/nodes", "/mheard", "/api/v1/stats/l2", "/api/v1/sessions", "/aprs", "/links")


class Tally:
    """Counts and latencies shared by the worker threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.latencies = []
        self.failures = []  # the first few honest failures, as they happened

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def failed(self, text):
        with self.lock:
            self.counts["honest failures"] = self.counts.get("honest failures", 0) + 1
            if len(self.failures) < 10:
                self.failures.append("%s %s" % (time.strftime("%H:%M:%S"), text))

    def latency(self, seconds):
        with self.lock:
            self.latencies.append(seconds)

    def take_latencies(self):
        with self.lock:
            got, self.latencies = self.latencies, []
        return got


def expect(sock, buf, pattern, timeout):
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while not rx.search(buf):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(pattern)
        sock.settimeout(left)
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed while waiting for %r after %r" % (pattern, buf[-120:]))
        buf += chunk
    m = rx.search(buf)
    return buf[m.end():]


def honest_telnet(net, ports, tally, rng):
    """One user's visit: log in, a few commands, leave (or just drop)."""
    call = rng.choice(USERS)
    t0 = time.monotonic()
    s = net.connect("lan", ports["TELNETPORT"], timeout=30, source=rng.choice(HONEST))
    try:
        buf = expect(s, b"", rb"Callsign: ", 30)
        s.sendall(call.encode() + b"\r\n")
        buf = expect(s, buf, rb"Password[^:]*: ", 30)
        s.sendall(b"pw" + call.encode() + b"\r\n")
        buf = expect(s, buf, rb"Type \? for the list of commands", 30)
        s.sendall(b"version\r\n")
        buf = expect(s, buf, rb"QnWin multi-protocol router", 30)
        tally.latency(time.monotonic() - t0)
        for cmd in rng.sample(["users", "mheard", "nodes", "ports", "routes", "info", "talk"], 3):
            s.sendall(cmd.encode() + b"\r\n")
        if rng.random() < 0.5:
            s.sendall(b"bye\r\n")
        time.sleep(rng.random() * 2)
        tally.count("honest telnet visits")
    finally:
        s.close()


def honest_web(net, ports, tally, rng):
    t0 = time.monotonic()
    s = net.connect("lan", ports["HTTPPORT"], timeout=30, source=rng.choice(HONEST))
    try:
        s.sendall(("GET %s HTTP/1.0\r\nHost: %s:%d\r\n\r\n"
                   % (rng.choice(PAGES), NodeNet.NODE_LAN, ports["HTTPPORT"])).encode())
        expect(s, b"", rb"HTTP/1\.[01] \d\d\d", 30)
        tally.latency(time.monotonic() - t0)
        tally.count("honest web pages")
    finally:
        s.close()


def honest_worker(net, ports, tally, stop, seed):
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            (honest_telnet if rng.random() < 0.6 else honest_web)(net, ports, tally, rng)
        except (OSError, TimeoutError, ConnectionError) as e:
            tally.failed("%s: %s" % (type(e).__name__, e))
        stop.wait(rng.random() * 0.5)


def junk(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return os.urandom(rng.randrange(1, 4096))
    if kind == 1:
        return b"A" * rng.randrange(1000, 70000) + b"\r\n"
    if kind == 2:
        return bytes([255, rng.choice((251, 252, 253, 254)), rng.randrange(256)]) * rng.randrange(100, 5000)
    if kind == 3:
        return b"GET /" + os.urandom(40).hex().encode() + b" HTTP/1.1\r\n" + b"X: " + b"y" * 9000 + b"\r\n\r\n"
    if kind == 4:
        return (b"POST /api/v1/ax25/mon/packets HTTP/1.1\r\nContent-Length: 999999\r\n\r\n"
                + os.urandom(rng.randrange(2000)))
    if kind == 5:
        return (b"GET /ws/dashboard HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                + os.urandom(rng.randrange(1, 3000)))
    if kind == 6:
        call = "Q1X%s" % "".join(rng.choice("ABCDEFGHIJ") for _ in range(2))
        return ("%s\r\nwrong%d\r\n" % (call, rng.randrange(1000))).encode() * rng.randrange(1, 4)
    if kind == 7:
        return b"\x1b]0;owned\x07\x1b[2J" * rng.randrange(1, 50) + b"\r\n"
    return b"".join(b"%d\r\n" % rng.randrange(10 ** 12) for _ in range(rng.randrange(1, 200)))


def attacker(net, ports, tally, stop, seed):
    """Connections to every listener with junk; some stay and trickle."""
    rng = random.Random(seed)
    held = []
    names = list(ports)
    while not stop.is_set():
        name = rng.choice(names)
        try:
            s = net.connect("pub", ports[name], timeout=5, source=rng.choice(ATTACKERS))
        except OSError:
            tally.count("hostile connects refused")
            stop.wait(0.05)
            continue
        tally.count("hostile connections")
        try:
            s.settimeout(0.5)
            s.sendall(junk(rng))
            try:
                s.recv(65536)
            except (socket.timeout, OSError):
                pass
        except OSError:
            pass
        if rng.random() < 0.2 and len(held) < 10:
            held.append(s)
        else:
            s.close()
        for h in list(held):
            try:
                h.send(bytes([rng.randrange(256)]))
            except OSError:
                held.remove(h)
                h.close()
        if len(held) >= 10 and rng.random() < 0.1:
            held.pop(0).close()
        stop.wait(rng.random() * 0.02)
    for h in held:
        h.close()


def ax25_address(rng, last):
    call = ("Q%d%s" % (rng.randrange(10), "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                                   for _ in range(rng.randrange(1, 4))))).ljust(6)
    return bytes(c << 1 for c in call.encode()[:6]) + bytes([0x60 | (rng.randrange(16) << 1) | last])


def udp_attacker(net, port, tally, stop, seed):
    rng = random.Random(seed)
    s = net.socket("pub", socket.SOCK_DGRAM)
    while not stop.is_set():
        if rng.random() < 0.5:
            data = os.urandom(rng.randrange(0, 400))
        else:
            digis = b"".join(ax25_address(rng, 0) for _ in range(rng.randrange(3)))
            data = (ax25_address(rng, 0) + ax25_address(rng, 0) + digis[:-1]
                    + bytes([(digis[-1:] or b"\x00")[0] | 1]) if digis else
                    ax25_address(rng, 0) + ax25_address(rng, 1))
            data += bytes([rng.choice((0x03, 0x13, 0x2F, 0x3F, 0x43, 0x63, 0x87, 0x00, 0x10, 0xE6)),
                           rng.choice((0xF0, 0xCF, 0xCC, 0xCD, 0x08, 0x01))])
            data += os.urandom(rng.randrange(0, 300))
        try:
            s.sendto(data, (NodeNet.NODE_PUB, port))
            tally.count("hostile datagrams")
        except OSError:
            pass
        stop.wait(0.002)
    s.close()


def node_stats(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        fds = len(os.listdir("/proc/%d/fd" % pid))
        return rss, fds
    except (OSError, AttributeError):
        return None, None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qnwin")
    p.add_argument("--minutes", type=float, default=20)
    p.add_argument("--honest", type=int, default=40, help="honest users at a time")
    p.add_argument("--attackers", type=int, default=12, help="hostile TCP clients at a time")
    args = p.parse_args()
    if os.geteuid() != 0 or not NodeNet.IP:
        sys.exit("needs root and the ip command (network namespaces)")

    net = NodeNet(prefix="sk")
    for addr in ATTACKERS:
        NetnsPair.ip("-n", net.ns["pub"], "addr", "add", addr + "/24", "dev", "vpc")
    for addr in HONEST:
        NetnsPair.ip("-n", net.ns["lan"], "addr", "add", addr + "/24", "dev", "vlc")
    ports = {name: free_port() for name in LISTENERS}
    axudp = free_port(socket.SOCK_DGRAM)
    # The example's own LOG level: how the log grows is part of the run.
    level = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)
    config = example_config(LOG=level, MAXSESSIONS=150, **ports)
    config += ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
               "PORT 2\n\tID internet link\n\tINTERFACENUM 2\n\tIPADDRESS 0.0.0.0\n"
               "\tIPLINK 198.51.100.2\n\tUDPLOCAL %d\n\tUDPREMOTE %d\n\tQUALITY 200\nENDPORT\n"
               % (axudp, axudp))
    files = {"USERPASS.SYS": "".join("%s pw%s\n" % (u, u) for u in USERS),
             "PASSWORD.SYS": "soak%s\n" % os.urandom(8).hex()}
    env = {"ASAN_OPTIONS": "detect_leaks=1:quarantine_size_mb=16:malloc_context_size=12"}
    node = Node(config, files=files, env=env, binary=NodeNet.IP,
                args=["netns", "exec", net.ns["node"], os.path.abspath(args.qnwin)])
    tally = Tally()
    stop = threading.Event()
    threads = []
    samples = []
    died = None
    try:
        node.start(timeout=60)
        pid = node.proc.pid  # ip netns exec replaces itself with the node
        time.sleep(1)
        for i in range(args.honest):
            threads.append(threading.Thread(target=honest_worker, args=(net, ports, tally, stop, i),
                                            daemon=True))
        for i in range(args.attackers):
            threads.append(threading.Thread(target=attacker, args=(net, ports, tally, stop, 1000 + i),
                                            daemon=True))
        threads.append(threading.Thread(target=udp_attacker, args=(net, axudp, tally, stop, 2000),
                                        daemon=True))
        for t in threads:
            t.start()
        start = time.monotonic()
        end = start + args.minutes * 60
        print("minute   RSS kB  fds  log bytes  honest latency median/worst s  failures",
              flush=True)
        while time.monotonic() < end:
            time.sleep(min(60, max(0, end - time.monotonic())))
            if node.proc.poll() is not None:
                died = node.proc.returncode
                break
            rss, fds = node_stats(pid)
            log_bytes = sum(os.path.getsize(f) for f in node.log_files())
            lat = tally.take_latencies()
            samples.append((time.monotonic() - start, rss, fds))
            print("%6.1f %8s %4s %10d  %8.3f / %-8.3f %6d    (%d samples)"
                  % ((time.monotonic() - start) / 60, rss, fds, log_bytes,
                     statistics.median(lat) if lat else -1, max(lat) if lat else -1,
                     tally.counts.get("honest failures", 0), len(lat)), flush=True)
    finally:
        stop.set()
        for t in threads:
            t.join(10)
        time.sleep(2)  # the node sees the last connections close
        idle = node_stats(node.proc.pid) if node.proc and node.proc.poll() is None else (None, None)
        code = died
        if died is None and node.proc:
            t0 = time.monotonic()
            try:
                code = node.stop(timeout=120)
            except Exception:  # noqa: a hung node is a finding, not a crash of the script
                node.kill()
                code = "hung after SIGTERM"
            stop_time = time.monotonic() - t0
        else:
            stop_time = None
        net.close()

    errors = node.errors
    reports = re.findall(r"(ERROR: \w+Sanitizer[^\n]*|runtime error:[^\n]*|SUMMARY: \w+Sanitizer[^\n]*)",
                         errors)
    print("\n---- found ----")
    for what, n in sorted(tally.counts.items()):
        print("%-32s %d" % (what, n))
    for f in tally.failures:
        print("  honest failure at " + f)
    if died is not None:
        print("the node DIED during the run, exit %s" % died)
    print("exit after SIGTERM: %s%s" % (code, "" if stop_time is None else " in %.1f s" % stop_time))
    if samples:
        first = next((s for s in samples if s[1]), samples[0])
        last = samples[-1]
        print("resident memory: %s kB at %.0f s, %s kB at %.0f s" % (first[1], first[0], last[1], last[0]))
        print("descriptors: %s at %.0f s, %s at %.0f s, %s once the clients were gone"
              % (first[2], first[0], last[2], last[0], idle[1]))
    print("sanitizer reports: %d" % len(reports))
    for r in dict.fromkeys(reports):
        print("  " + r)
    if reports:
        with open("soak-stderr.txt", "w") as f:
            f.write(errors)
        print("(the node's stderr is in soak-stderr.txt)")
    # What the node itself refused, summarised from its log: an honest
    # failure may be one of these (a cap the users ran into).
    refusals = {}
    text = node.log_text()
    for path in glob.glob(node.path("LOG/*_IDS.LOG")):
        with open(path, errors="replace") as f:
            text += f.read()
    for line in text.splitlines():
        m = re.search(r"(refused[^0-9]*|[Bb]anned[^0-9]*|[Tt]oo many[^0-9]*)", line)
        if m:
            refusals[m.group(1).strip()] = refusals.get(m.group(1).strip(), 0) + 1
    for what, n in sorted(refusals.items(), key=lambda kv: -kv[1])[:12]:
        print("log: %6d  %s" % (n, what))
    node.kill()
    sys.exit(1 if died is not None or code != 0 or reports else 0)


if __name__ == "__main__":
    main()
