#!/usr/bin/python3
"""HTTP requests per second: the node against lighttpd, with ab.

    /usr/bin/python3 bench/web_ab.py BUILD/src/qnwin [-n 20000] [-c 20]

Needs ab (Debian apache2-utils) and lighttpd. Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release); a sanitizer build measures the sanitizer.
Everything runs on loopback in a temporary directory.

Both servers are one event-loop process. The node serves a 1 KB file from
its HTTP root and its own /api/v1/stats; lighttpd serves the same file and
a saved copy of that JSON. Each URL gets `ab -l -n N -c C` (HTTP/1.0, one
connection per request; -l because the statistics change length as they
count). The table gives requests per second and the node's share of
lighttpd's; nothing is asserted. At the end the node's STATS * tells
MaxElapsed, the longest interval between two passes of its timer service.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from telnet_client import TelnetClient  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on %d" % port)


def ab(url, n, c):
    out = subprocess.run(["ab", "-l", "-q", "-n", str(n), "-c", str(c), url], capture_output=True,
                         text=True, timeout=600).stdout
    rate = re.search(r"Requests per second:\s+([\d.]+)", out)
    failed = re.search(r"Failed requests:\s+(\d+)", out)
    if not rate:
        raise SystemExit("ab gave no rate for %s:\n%s" % (url, out))
    return float(rate.group(1)), int(failed.group(1)) if failed else -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("-n", type=int, default=20000)
    ap.add_argument("-c", type=int, default=20)
    args = ap.parse_args()
    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    if not shutil.which("ab") or not os.path.exists(lighttpd):
        raise SystemExit("ab (apache2-utils) and lighttpd are needed")
    work = tempfile.mkdtemp(prefix="qnweb-")
    node_port, telnet_port, light_port = free_port(), free_port(), free_port()
    kb = ("Quarnel web benchmark, one kilobyte of text.\n" * 30)[:1023] + "\n"
    os.makedirs(os.path.join(work, "node", "HTTP"))
    os.makedirs(os.path.join(work, "www"))
    for root in ("node/HTTP", "www"):
        with open(os.path.join(work, root, "kb.txt"), "w") as f:
            f.write(kb)
    with open(os.path.join(work, "node", "QUARNEL.CFG"), "w") as f:
        f.write("NODECALL Q7QRN\nNODEALIAS QNBNCH\nLOCATOR FN31PR\nLOG 0\nNUMCONSOLES 0\n"
                "HTTPPORT %d %d\nTELNETPORT %d %d\n"
                "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
                "PORT 1\n\tID Loopback\n\tINTERFACENUM 1\nENDPORT\n"
                % (free_port(), node_port, free_port(), telnet_port))
    with open(os.path.join(work, "node", "USERPASS.SYS"), "w") as f:
        f.write("Q7QRN bench\n")
    with open(os.path.join(work, "lighttpd.conf"), "w") as f:
        f.write('server.document-root = "%s"\nserver.port = %d\nserver.bind = "127.0.0.1"\n'
                'mimetype.assign = (".txt" => "text/plain", ".json" => "application/json")\n'
                % (os.path.join(work, "www"), light_port))
    node = subprocess.Popen([os.path.abspath(args.qnwin)], cwd=os.path.join(work, "node"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    light = subprocess.Popen([lighttpd, "-D", "-f", os.path.join(work, "lighttpd.conf")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(node_port)
        wait_port(light_port)
        stats = subprocess.run(["curl", "-s", "http://127.0.0.1:%d/api/v1/stats" % node_port],
                               capture_output=True, timeout=20).stdout
        with open(os.path.join(work, "www", "stats.json"), "wb") as f:
            f.write(stats)
        rows = []
        for what, node_path, light_path in (("1 KB file", "/kb.txt", "/kb.txt"),
                                            ("/api/v1/stats", "/api/v1/stats", "/stats.json")):
            n_rate, n_failed = ab("http://127.0.0.1:%d%s" % (node_port, node_path), args.n, args.c)
            l_rate, l_failed = ab("http://127.0.0.1:%d%s" % (light_port, light_path), args.n, args.c)
            rows.append((what, n_rate, l_rate, n_failed, l_failed))
        print("ab -l -n %d -c %d, requests per second" % (args.n, args.c))
        print("%-16s %12s %12s %8s %s" % ("", "node", "lighttpd", "ratio", "failed (node/lighttpd)"))
        for what, n_rate, l_rate, n_failed, l_failed in rows:
            print("%-16s %12.0f %12.0f %8.2f %d/%d" % (what, n_rate, l_rate, n_rate / l_rate,
                                                       n_failed, l_failed))
        c = TelnetClient(telnet_port)
        c.login("Q7QRN", "bench", until=rb"list of commands")
        c.line("stats *")
        m = c.wait(rb"MaxElapsed=(\d+)", timeout=10)
        print("node STATS MaxElapsed=%s ms" % m.group(1).decode())
        c.close()
    finally:
        for p in (node, light):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
