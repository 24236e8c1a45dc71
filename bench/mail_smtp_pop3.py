#!/usr/bin/python3
"""Mail rates: the node's SMTP server against an independent SMTP server,
the node's POP3 LIST and RETR cost per message at two mailbox sizes, and
mail out: the node's delivery client against an independent relay.

    /usr/bin/python3 bench/mail_smtp_pop3.py BUILD/src/qnwin [--count 1000]
    /usr/bin/python3 bench/mail_smtp_pop3.py BUILD/src/qnwin --list-only [--count 1000]

Needs python3-aiosmtpd (the independent server: aiosmtpd's Sink handler in
its own process, which takes every mail and keeps nothing). Use a release
build of qnwin; a sanitizer build measures the sanitizer. Everything runs
on loopback in a temporary directory.

smtplib sends --count mails of 2 KB to each server in one connection
each (and, when run as root with exim4-daemon-light, to an Exim daemon
that only queues what it takes); the table gives mails per second and
the node's share of the other servers' rates. Then a POP3 client logs in to the node holding --count and
a tenth of that many messages and fetches every one (LIST, then RETR for
each); the time per message at both sizes shows whether a fetch grows
with the mailbox.

Mail out (run as root, with exim4-daemon-light; skipped otherwise): in a
network namespace of its own, whose 127.0.0.1:25 is an aiosmtpd server
that takes every mail and notes when, a node starts with --count jobs of
2 KB in MAIL/MQUEUE and delivers them (RetrySecs 1); then Exim, its queue
filled with the same mails, delivers them in one queue run ("exim -qqf":
one connection, a process a mail) to the same server. Both are timed from
the first mail the server takes to the last: mails per second and the
node's share of Exim's rate. The node's queue runs at its own schedule
(four times in 64 s of uptime, RetrySecs permitting), each run with up
to MaxClients connections of 32 jobs at most: a backlog much larger than
one run measures that schedule, a smaller one the clients. Nothing is
asserted.

--list-only (run as root, with dovecot-pop3d; needs no aiosmtpd): POP3
LIST over --count messages of 2 KB, the node's against Dovecot's. The node
takes its mails by SMTP; Dovecot (its own configuration, in the temporary
directory, as a private instance on a free port) finds the same number in
a Maildir. Each run logs in to each server in turn and times its second
LIST (the first reads Dovecot's index); the median of --runs runs counts, and the node's share of Dovecot's speed.
"""

import argparse
import os
import pathlib
import poplib
import shutil
import smtplib
import statistics
import subprocess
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


def list_time(port, user, password):
    """Seconds a LIST takes in a fresh login, and the messages listed. The
    login's first LIST is not timed: Dovecot reads its index then."""
    p = poplib.POP3("127.0.0.1", port, timeout=120)
    p.user(user)
    p.pass_(password)
    p.list()
    start = time.monotonic()
    _, listing, _ = p.list()
    took = time.monotonic() - start
    p.quit()
    return took, len(listing)


DOVECOT_CONF = """\
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:{d}/mail
first_valid_uid = 1
default_login_user = dovenull
default_internal_user = dovecot
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={d}/home
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
}}
service anvil {{
  chroot =
}}
"""


def dovecot(work, count, procs):
    """A private Dovecot whose one user has count messages: its port."""
    d = os.path.join(work, "dovecot")
    for sub in ("run", "state", "home", "mail/cur", "mail/new", "mail/tmp"):
        os.makedirs(os.path.join(d, sub))
    os.chmod(work, 0o755)
    os.chmod(d, 0o755)
    with open(os.path.join(d, "passwd"), "w") as f:
        f.write("q1usr:{PLAIN}benchpass\n")
    body = BODY.replace("\r\n", "\n")
    for k in range(count):
        name = "%d.M%dP1.bench:2,S" % (1700000000 + k, k)
        with open(os.path.join(d, "mail", "cur", name), "w") as f:
            f.write("From: q1abc@qb7xyz.gbr.eu\nTo: q1usr@bench\n" + body)
    for root, dirs, files in os.walk(d):
        for n in dirs + files:
            shutil.chown(os.path.join(root, n), "nobody", "nogroup")
    port = free_port()
    conf = os.path.join(d, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(DOVECOT_CONF.format(d=d, port=port))
    procs.append(start_quiet(["dovecot", "-F", "-c", conf]))
    wait_port(port)
    return port


def list_only(qnwin, count, runs):
    if os.geteuid() != 0 or not shutil.which("dovecot"):
        raise SystemExit("--list-only needs root and dovecot-pop3d")
    procs = []
    work = tempfile.mkdtemp(prefix="mailbench")
    try:
        smtp, pop3 = node(qnwin, work, "node", procs)
        send(smtp, count)
        dport = dovecot(work, count, procs)
        times = {"node": [], "dovecot": []}
        listed = {}
        for _ in range(runs):
            for name, port in (("node", pop3), ("dovecot", dport)):
                took, n = list_time(port, "q1usr", "benchpass")
                times[name].append(took)
                listed[name] = n
        med = {name: statistics.median(t) for name, t in times.items()}
        print("POP3 LIST, median of %d logins, ms" % runs)
        for name in times:
            print("  %-8s %5d messages %8.2f ms" % (name, listed[name], med[name] * 1000))
        print("  node speed / dovecot speed  %.3f" % (med["dovecot"] / med["node"]))
    finally:
        stop(procs)
        shutil.rmtree(work, ignore_errors=True)


SINK = r"""
import asyncio, sys, time
from aiosmtpd.controller import Controller
class Sink:
    async def handle_DATA(self, server, session, envelope):
        with open(sys.argv[1], "a") as f:
            f.write("%f\n" % time.monotonic())
        return "250 OK"
c = Controller(Sink(), hostname="127.0.0.1", port=25)
c.start()
print("ready", flush=True)
sys.stdin.read()
c.stop()
"""

# Where both Exims keep their files, and as whom they run.
EXIM_BASE = """\
primary_hostname = exim.bench
spool_directory = {d}/spool
log_file_path = {d}/log/%slog
exim_user = Debian-exim
exim_group = Debian-exim
"""

# The relay: every mail to the server on 127.0.0.1:25.
EXIM_CONF = EXIM_BASE + """\
domainlist local_domains =
begin routers
to_sink:
  driver = manualroute
  route_list = * 127.0.0.1::25 byname
  self = send
  transport = remote
begin transports
remote:
  driver = smtp
  allow_localhost
"""

# The server: takes every mail into its queue.
EXIM_SERVER_CONF = EXIM_BASE + """\
local_interfaces = 127.0.0.1
queue_only = true
host_lookup =
recipient_unqualified_hosts = *
sender_unqualified_hosts = *
domainlist local_domains = *
acl_smtp_rcpt = accept_all
begin acl
accept_all:
  accept
"""


def exim_folder(work, name, conf_text):
    """Exim's spool and log under work, owned by Exim's user, and its
    configuration file (root's, readable): the configuration's path."""
    e = pathlib.Path(work) / name
    for sub in ("spool", "log"):
        (e / sub).mkdir(parents=True)
    os.chmod(str(e), 0o755)
    os.chmod(work, 0o755)
    subprocess.run(["chown", "-R", "Debian-exim:Debian-exim", str(e / "spool"), str(e / "log")],
                   check=True)
    conf = e / "exim.conf"
    conf.write_text(conf_text.format(d=e))
    os.chmod(str(conf), 0o644)
    return str(conf)


def exim_server(work, procs):
    """Exim listening on a loopback port, keeping what it takes in its
    queue: the port, or None when it cannot run here."""
    exim = shutil.which("exim4")
    if os.geteuid() != 0 or not exim:
        return None
    port = free_port()
    conf = exim_folder(work, "exim-in", EXIM_SERVER_CONF)
    procs.append(start_quiet([exim, "-C", conf, "-bdf", "-oX", str(port)]))
    wait_port(port)
    return port


MAIL_TEXT = "Subject: bench\n\n" + ("x" * 62 + "\n") * 31


def netns_run(ns, *cmd, **kw):
    return subprocess.run(["ip", "netns", "exec", ns, *cmd], **kw)


def sink_times(path, after=0.0):
    """The times the sink took mails at (monotonic, in its namespace)."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [t for t in (float(x) for x in f if x.strip()) if t > after]


def wait_count(path, count, after, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = sink_times(path, after)
        if len(got) >= count:
            return got
        time.sleep(0.05)
    raise SystemExit("the sink took %d of %d mails" % (len(sink_times(path, after)), count))


def rate(times):
    span = max(times) - min(times)
    return (len(times) - 1) / span if span > 0 else float("inf")


def mail_out(qnwin, work, count, procs):
    """(node mails/s, Exim mails/s), or a reason this part cannot run."""
    exim = shutil.which("exim4")
    if os.geteuid() != 0 or not shutil.which("ip") or not exim:
        return "needs root, the ip command and exim4"
    ns = "qnmailbench%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        netns_run(ns, "ip", "link", "set", "lo", "up", check=True)
        stamps = os.path.join(work, "sink.times")
        sink = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c", SINK, stamps],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(sink)
        if sink.stdout.readline().strip() != "ready":
            return "the aiosmtpd sink did not start"

        # The node, its queue filled before it starts.
        d = os.path.join(work, "out")
        queue = os.path.join(d, "MAIL", "MQUEUE")
        os.makedirs(queue)
        os.makedirs(os.path.join(d, "PMS"))
        for n in range(1, count + 1):
            with open(os.path.join(queue, "%d.txt" % n), "w") as f:
                f.write(MAIL_TEXT)
            with open(os.path.join(queue, "%d.wrk" % n), "w") as f:
                f.write("%d %d\n127.0.0.1\nq1abc@qb7nod.ampr.org\nq2usr@qx2rel.ampr.org\n"
                        % (int(time.time()), len(MAIL_TEXT)))
        with open(os.path.join(d, "MAIL", "SEQUENCE.SYS"), "w") as f:
            f.write("%d\n" % count)
        with open(os.path.join(d, "MAIL", "SMTP.CFG"), "w") as f:
            f.write("RetrySecs = 1\n")
        with open(os.path.join(d, "QUARNEL.CFG"), "w") as f:
            f.write(loopback_config("SMTPPORT %d\nTELNETPORT %d\nHTTPPORT %d\n"
                                    % (free_port(), free_port(), free_port()), call="QB7NOD-1",
                                    more="PMSCALL QB7NOD\nHOSTNAME qb7nod.ampr.org\n"))
        node = subprocess.Popen(["ip", "netns", "exec", ns, os.path.abspath(qnwin)], cwd=d,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs.append(node)
        node_times = wait_count(stamps, count, 0.0, 600)
        node.terminate()
        node.wait(timeout=10)

        # Exim: the same mails queued first, then one queue run.
        conf = exim_folder(work, "exim", EXIM_CONF)
        for _ in range(count):
            netns_run(ns, exim, "-C", conf, "-odq", "-f", "q1abc@exim.bench",
                      "q2usr@qx2rel.ampr.org", input=MAIL_TEXT, text=True, check=True,
                      stderr=subprocess.DEVNULL)
        last = max(node_times)
        netns_run(ns, exim, "-C", conf, "-qqf", check=True, stderr=subprocess.DEVNULL)
        exim_times = wait_count(stamps, count, last, 600)
        return rate(node_times), rate(exim_times)
    finally:
        subprocess.run(["ip", "netns", "delete", ns])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--list-only", action="store_true")
    ap.add_argument("--runs", type=int, default=7)
    opt = ap.parse_args()
    if opt.list_only:
        return list_only(opt.qnwin, opt.count, opt.runs)
    procs = []
    work = tempfile.mkdtemp(prefix="mailbench")
    try:
        peer = free_port()
        procs.append(start_quiet([sys.executable, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % peer,
                                  "-c", "aiosmtpd.handlers.Sink"]))
        wait_port(peer)
        exim_port = exim_server(work, procs)
        big_smtp, big_pop3 = node(opt.qnwin, work, "big", procs)
        small_smtp, small_pop3 = node(opt.qnwin, work, "small", procs)
        node_rate = send(big_smtp, opt.count)
        peer_rate = send(peer, opt.count)
        exim_rate = send(exim_port, opt.count) if exim_port else None
        send(small_smtp, max(opt.count // 10, 1))
        print("SMTP, %d mails of 2 KB in one connection" % opt.count)
        print("  node      %8.1f mails/s" % node_rate)
        print("  aiosmtpd  %8.1f mails/s" % peer_rate)
        print("  node / aiosmtpd  %.2f" % (node_rate / peer_rate))
        if exim_rate:
            print("  exim      %8.1f mails/s (queue only)" % exim_rate)
            print("  node / exim  %.2f" % (node_rate / exim_rate))
        big, n_big = fetch_all(big_pop3)
        small, n_small = fetch_all(small_pop3)
        print("POP3 LIST + RETR of every message")
        print("  %5d messages  %8.3f ms per message" % (n_big, big * 1000))
        print("  %5d messages  %8.3f ms per message" % (n_small, small * 1000))
        print("  ratio  %.2f" % (big / small))
        out = mail_out(opt.qnwin, work, opt.count, procs)
        print("Mail out, %d jobs of 2 KB to an aiosmtpd server" % opt.count)
        if isinstance(out, str):
            print("  skipped: " + out)
        else:
            print("  node      %8.1f mails/s" % out[0])
            print("  exim      %8.1f mails/s" % out[1])
            print("  node / exim  %.2f" % (out[0] / out[1]))
    finally:
        stop(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
