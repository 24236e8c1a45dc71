#!/usr/bin/python3
"""MQTT messages per second, publisher -> broker -> subscriber: the node's
broker against mosquitto, with mosquitto's own clients (MQTT 3.1.1).

    /usr/bin/python3 bench/mqtt_rate.py BUILD/src/qnwin [-n 50000] [-s 32]

Needs mosquitto and mosquitto-clients. Use a release build of qnwin
(-DCMAKE_BUILD_TYPE=Release); a sanitizer build measures the sanitizer.
Everything runs on loopback in a temporary directory.

For each broker, `mosquitto_sub -C N` subscribes first; once it has its
SUBACK, N lines of S bytes go into `mosquitto_pub -l -q 0` on the same
topic. The rate is the messages delivered divided by the time from the
publisher's start to the subscriber's exit (or its time-out when messages
were lost). The table gives delivered/N, messages per second and the node's
share of mosquitto's; nothing is asserted. At the end the node's STATS *
tells MaxElapsed, the longest interval between two passes of its timer
service.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

from bench_node import (free_port, loopback_config, print_max_elapsed, start_node,
                        start_quiet, stop, wait_port)


def run_once(port, n, size, wait_s):
    """(delivered, seconds)."""
    sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(port),
                            "-V", "mqttv311", "-d", "-t", "bench/rate", "-C", str(n), "-W", str(wait_s),
                            "-F", "%X"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = b""
    while True:
        line = sub.stdout.readline()
        seen += line
        if not line:
            raise SystemExit("the subscriber ended before its SUBACK: %r" % seen)
        if b"SUBACK" in line:
            break
    payload = ("x" * size + "\n") * n
    start = time.monotonic()
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-V", "mqttv311", "-q", "0",
                    "-t", "bench/rate", "-l"], input=payload.encode(), timeout=600, check=True)
    delivered = 0
    for line in sub.stdout:
        if line.startswith(b"Client "):
            delivered += b"received PUBLISH" in line
    sub.wait(timeout=wait_s + 10)
    return delivered, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("-n", type=int, default=50000)
    ap.add_argument("-s", type=int, default=32)
    ap.add_argument("-w", type=int, default=60, help="the subscriber's time-out, seconds")
    args = ap.parse_args()
    broker = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    if not shutil.which("mosquitto_sub") or not os.path.exists(broker):
        raise SystemExit("mosquitto and mosquitto-clients are needed")
    work = tempfile.mkdtemp(prefix="qnmqtt-")
    node_port, telnet_port, mosq_port = free_port(), free_port(), free_port()
    os.makedirs(os.path.join(work, "node"))
    with open(os.path.join(work, "node", "QUARNEL.CFG"), "w") as f:
        f.write(loopback_config("MQTTPORT %d %d\nTELNETPORT %d %d\n"
                                % (free_port(), node_port, free_port(), telnet_port)))
    with open(os.path.join(work, "node", "USERPASS.SYS"), "w") as f:
        f.write("Q7QRN bench\n")
    with open(os.path.join(work, "mosquitto.conf"), "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % mosq_port)
    node = start_node(args.qnwin, os.path.join(work, "node"))
    mosq = start_quiet([broker, "-c", os.path.join(work, "mosquitto.conf")])
    try:
        wait_port(node_port)
        wait_port(mosq_port)
        n_got, n_s = run_once(node_port, args.n, args.s, args.w)
        m_got, m_s = run_once(mosq_port, args.n, args.s, args.w)
        n_rate, m_rate = n_got / n_s, m_got / m_s
        print("%d messages of %d bytes, QoS 0, one publisher and one subscriber" % (args.n, args.s))
        print("%-10s %12s %12s" % ("", "delivered", "msgs/s"))
        print("%-10s %6d/%-5d %12.0f" % ("node", n_got, args.n, n_rate))
        print("%-10s %6d/%-5d %12.0f" % ("mosquitto", m_got, args.n, m_rate))
        print("ratio node/mosquitto %.2f" % (n_rate / m_rate if m_rate else 0.0))
        print_max_elapsed(telnet_port, "Q7QRN", "bench")
    finally:
        stop([node, mosq])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
