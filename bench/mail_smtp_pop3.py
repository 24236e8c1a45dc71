#!/usr/bin/python3
"""Mail rates: the node's SMTP server against an independent SMTP server,
and the node's POP3 LIST and RETR cost per message at two mailbox sizes.

    /usr/bin/python3 bench/mail_smtp_pop3.py BUILD/src/qnwin [--count 1000]

Needs python3-aiosmtpd (the independent server: aiosmtpd's Sink handler in
its own process, which takes every mail and keeps nothing). Use a release
build of qnwin; a sanitizer build measures the sanitizer. Everything runs
on loopback in a temporary directory.

smtplib sends --count mails of 2 KB to each server in one connection
each; the table gives mails per second and the node's share of the other
server's rate. Then a POP3 client logs in to the node holding --count and
a tenth of that many messages and fetches every one (LIST, then RETR for
each); the time per message at both sizes shows whether a fetch grows
with the mailbox. Nothing is asserted.
"""

import argparse
import os
import poplib
import shutil
import smtplib
import sys
import tempfile
import time

from bench_node import free_port, loopback_config, start_node, start_quiet, stop, wait_port


BODY = ("Subject: bench\r\n\r\n" + ("x" * 62 + "\r\n") * 32)[:2048]


def send(port, count, rcpt="q1usr"):
    """Mails per second of count mails in one connection."""
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        s.helo("bench.example")
        start = time.monotonic()
        for _ in range(count):
            s.sendmail("q1abc@qb7xyz.gbr.eu", [rcpt], BODY)
        return count / (time.monotonic() - start)


def node(qnwin, work, name, procs):
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "PMS"))
    smtp, pop3 = free_port(), free_port()
    with open(os.path.join(d, "QUARNEL.CFG"), "w") as f:
        f.write(loopback_config("SMTPPORT %d\nPOP3PORT %d\nTELNETPORT %d\nHTTPPORT %d\n"
                                % (smtp, pop3, free_port(), free_port()),
                                call="QB7NOD-1", more="PMSCALL QB7NOD\n"))
    with open(os.path.join(d, "POPUSERS.SYS"), "w") as f:
        f.write("q1usr benchpass\n")
    procs.append(start_node(qnwin, d))
    wait_port(smtp)
    wait_port(pop3)
    return smtp, pop3


def fetch_all(port):
    """Seconds per message of LIST and a RETR of every message."""
    p = poplib.POP3("127.0.0.1", port, timeout=120)
    p.user("q1usr")
    p.pass_("benchpass")
    start = time.monotonic()
    _, listing, _ = p.list()
    for line in listing:
        p.retr(int(line.split()[0]))
    took = time.monotonic() - start
    p.quit()
    return took / max(len(listing), 1), len(listing)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("--count", type=int, default=1000)
    opt = ap.parse_args()
    procs = []
    work = tempfile.mkdtemp(prefix="mailbench")
    try:
        peer = free_port()
        procs.append(start_quiet([sys.executable, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % peer,
                                  "-c", "aiosmtpd.handlers.Sink"]))
        wait_port(peer)
        big_smtp, big_pop3 = node(opt.qnwin, work, "big", procs)
        small_smtp, small_pop3 = node(opt.qnwin, work, "small", procs)
        node_rate = send(big_smtp, opt.count)
        peer_rate = send(peer, opt.count)
        send(small_smtp, max(opt.count // 10, 1))
        print("SMTP, %d mails of 2 KB in one connection" % opt.count)
        print("  node      %8.1f mails/s" % node_rate)
        print("  aiosmtpd  %8.1f mails/s" % peer_rate)
        print("  node / aiosmtpd  %.2f" % (node_rate / peer_rate))
        big, n_big = fetch_all(big_pop3)
        small, n_small = fetch_all(small_pop3)
        print("POP3 LIST + RETR of every message")
        print("  %5d messages  %8.3f ms per message" % (n_big, big * 1000))
        print("  %5d messages  %8.3f ms per message" % (n_small, small * 1000))
        print("  ratio  %.2f" % (big / small))
    finally:
        stop(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
