#!/usr/bin/python3
"""HTTP requests per second: the node against lighttpd, with ab.

    /usr/bin/python3 bench/web_ab.py BUILD/src/qnwin [-n 20000] [-c 20]

Needs ab (Debian apache2-utils) and lighttpd. Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release); a sanitizer build measures the sanitizer.
Everything runs on loopback in a temporary directory.

Both servers are one event-loop process. The node runs the example
configuration (examples/node, its logging included) on free ports and
serves a 1 KB file from its HTTP root, its own /api/v1/state and
/api/v1/stats; lighttpd serves the same file and saved copies of that JSON.
Each URL gets `ab -l -n N -c C` (HTTP/1.0, one connection per request; -l
because the statistics change length as they count), node and lighttpd
alternated; the file is asked once more by one client at a time, which
shows the time one request takes. The table gives requests per second (and
milliseconds per request for the single client) and the node's share of
lighttpd's; nothing is asserted. At the end the node's STATS * tells
MaxElapsed, the longest interval between two passes of its timer service.
"""

import argparse
import os
import re
import shutil
import subprocess
import tempfile

from bench_node import HERE, free_port, print_max_elapsed, start_node, start_quiet, stop, wait_port


def example_config(http_port, telnet_port):
    """The example node's configuration with its listeners on free host
    ports (the own-stack ports stay as they are)."""
    with open(os.path.join(HERE, "..", "examples", "node", "QUARNEL.CFG")) as f:
        text = f.read()
    text = re.sub(r"(?m)^HTTPPORT (\d+) \d+$", r"HTTPPORT \g<1> %d" % http_port, text)
    text = re.sub(r"(?m)^TELNETPORT (\d+) \d+$", r"TELNETPORT \g<1> %d" % telnet_port, text)
    if ("%d\n" % http_port) not in text or ("%d\n" % telnet_port) not in text:
        raise SystemExit("the example configuration has no HTTPPORT/TELNETPORT pair")
    return text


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
    ap.add_argument("--single", type=int, default=2000, help="requests of the one-client run")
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
    example = os.path.join(HERE, "..", "examples", "node")
    for name in os.listdir(example):
        source, target = os.path.join(example, name), os.path.join(work, "node", name)
        if os.path.isdir(source):
            shutil.copytree(source, target, dirs_exist_ok=True)
        elif name != "QUARNEL.CFG":
            shutil.copy(source, target)
    with open(os.path.join(work, "node", "QUARNEL.CFG"), "w") as f:
        f.write(example_config(node_port, telnet_port))
    with open(os.path.join(work, "lighttpd.conf"), "w") as f:
        f.write('server.document-root = "%s"\nserver.port = %d\nserver.bind = "127.0.0.1"\n'
                'mimetype.assign = (".txt" => "text/plain", ".json" => "application/json")\n'
                % (os.path.join(work, "www"), light_port))
    node = start_node(args.qnwin, os.path.join(work, "node"))
    light = start_quiet([lighttpd, "-D", "-f", os.path.join(work, "lighttpd.conf")])
    try:
        wait_port(node_port)
        wait_port(light_port)
        for name in ("state", "stats"):
            body = subprocess.run(["curl", "-s", "http://127.0.0.1:%d/api/v1/%s" % (node_port, name)],
                                  capture_output=True, timeout=20).stdout
            with open(os.path.join(work, "www", name + ".json"), "wb") as f:
                f.write(body)
        node_url = "http://127.0.0.1:%d" % node_port
        light_url = "http://127.0.0.1:%d" % light_port
        rows = []
        for what, node_path, light_path, c in (("1 KB file", "/kb.txt", "/kb.txt", args.c),
                                               ("/api/v1/state", "/api/v1/state", "/state.json",
                                                args.c),
                                               ("/api/v1/stats", "/api/v1/stats", "/stats.json",
                                                args.c),
                                               ("1 KB file", "/kb.txt", "/kb.txt", 1)):
            n = args.n if c > 1 else args.single
            n_rate, n_failed = ab(node_url + node_path, n, c)
            l_rate, l_failed = ab(light_url + light_path, n, c)
            rows.append((what, c, n, n_rate, l_rate, n_failed, l_failed))
        print("ab -l, requests per second (one connection each)")
        print("%-16s %4s %6s %10s %10s %7s %s" % ("", "-c", "-n", "node", "lighttpd", "ratio",
                                                  "failed (node/lighttpd)"))
        for what, c, n, n_rate, l_rate, n_failed, l_failed in rows:
            print("%-16s %4d %6d %10.0f %10.0f %7.2f %d/%d" % (what, c, n, n_rate, l_rate,
                                                             n_rate / l_rate, n_failed, l_failed))
        for what, c, n, n_rate, l_rate, _, _ in rows:
            if c == 1:
                print("one client, %s: node %.2f ms per request, lighttpd %.2f ms" %
                      (what, 1000.0 / n_rate, 1000.0 / l_rate))
        print_max_elapsed(telnet_port, "Q7QRN", "demo")
    finally:
        stop([node, light])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
