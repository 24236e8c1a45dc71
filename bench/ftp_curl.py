#!/usr/bin/python3
"""FTP download and upload speed: the node's server against vsftpd, with curl.

    /usr/bin/python3 bench/ftp_curl.py BUILD/src/qnwin [--mb 200] [--runs 3]
                                     [--files 1000 --file-kb 2] [--quota-kb N]
                                     [--hard-link] [--ftplib-only]

Needs curl and vsftpd. Use a release build of qnwin (-DCMAKE_BUILD_TYPE=
Release); a sanitizer build measures the sanitizer. Everything runs on
loopback in a temporary directory.

Both servers get the same file of --mb megabytes. curl fetches it (RETR,
passive) and sends it back (STOR) --runs times against each, the two
servers taking turns at going first; the table gives the median megabytes
per second and the median of the node's share of vsftpd's in each round;
nothing is asserted.

Then the exchanges that wait: --files files of --file-kb kilobytes are
fetched one by one (RETR each) and sent back one by one (STOR each), by
one curl over one control connection, against each server in turn, --runs
times; the median time counts. Each file costs a PASV, a data connection
and a few replies, so this measures how long a server takes to answer,
not how fast it moves bytes. --files 0 skips it; --mb 0 skips the big file.
The node's user has an upload quota (FTPQUOTA), so each STOR costs what it
costs a real user: by default the configured one (10 MB) grown to hold
everything the run stores, so that it is checked but never refuses;
--quota-kb sets it (0: no quota).
The same is then done by Python's ftplib (PASV, RETR or STOR, one file at
a time on one control connection): curl sometimes waits a second before
it opens a data connection when a PASV reply reaches it very early, and
that wait is curl's, not the server's (--ftplib-only leaves curl's out).
The two servers take turns at going first, and the ratio is the median of
the rounds' own ratios.

--hard-link puts the big file into the user's area (and vsftpd's root) as
a second name of the test's own copy rather than a copy of it: a file
whose other name lies outside the area, as a sysop's link to a shared
file makes it, and which the quota's count must still follow.
"""

import argparse
import ftplib
import os
import shutil
import subprocess
import sys
import statistics
import tempfile
import time

from bench_node import free_port, loopback_config, start_node, start_quiet, stop, wait_port


def curl(args):
    """Bytes per second curl reports for one transfer."""
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "600"] + args, capture_output=True,
                       text=True, timeout=700)
    if r.returncode != 0:
        raise SystemExit("curl %s failed: %s" % (" ".join(args), r.stderr))
    return float(r.stdout)


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def timed_batch(config):
    """Seconds one curl takes for every transfer of a config file (-K)."""
    start = time.monotonic()
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "600", "-K", config],
                       capture_output=True, text=True, timeout=700)
    if r.returncode != 0:
        raise SystemExit("curl -K %s failed: %s" % (config, r.stderr))
    return time.monotonic() - start


def ftplib_batch(port, user, password, names, src, run):
    """Seconds ftplib takes to fetch each small file, then to send each back."""
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=60)
    ftp.login(user, password)
    start = time.monotonic()
    for n in names:
        ftp.retrbinary("RETR " + n, lambda b: None)
    got = time.monotonic() - start
    start = time.monotonic()
    for n in names:
        with open(os.path.join(src, n), "rb") as f:
            ftp.storbinary("STOR up/p%d%s" % (run, n), f)
    put = time.monotonic() - start
    ftp.quit()
    return got, put


def print_times(times):
    """Median seconds per server, and the median of each round's vsftpd
    time over the node's (the node's speed as a share of vsftpd's)."""
    print("%-8s %10s %10s" % ("", "RETR", "STOR"))
    med = {name: (statistics.median(g), statistics.median(p)) for name, (g, p) in times.items()}
    for name, (g, p) in med.items():
        print("%-8s %10.2f %10.2f" % (name, g, p))
    ratios = [[v / n for n, v in zip(times["node"][k], times["vsftpd"][k])] for k in (0, 1)]
    print("%-8s %10.3f %10.3f" % ("ratio", statistics.median(ratios[0]), statistics.median(ratios[1])))
    for k, word in enumerate(("RETR", "STOR")):
        print("  %s ratios: %s" % (word, " ".join("%.3f" % r for r in ratios[k])))


def batch_configs(work, name, login, url, names, src, run):
    """Two curl config files: fetch each small file, then send each back
    (under new names each run, so no upload replaces a file)."""
    user = login[1]
    get = os.path.join(work, "%s-get.curl" % name)
    put = os.path.join(work, "%s-put%d.curl" % (name, run))
    with open(get, "w") as f:
        f.write('user = "%s"\n' % user)
        for n in names:
            f.write('url = "%s%s"\noutput = "/dev/null"\n' % (url, n))
    with open(put, "w") as f:
        f.write('user = "%s"\n' % user)
        for n in names:
            f.write('url = "%sup/r%d%s"\nupload-file = "%s"\n'
                    % (url, run, n, os.path.join(src, n)))
    return get, put


def order_of(servers, run):
    """The servers in the order of a round: they take turns at going first,
    so a slower spell of the machine falls on both."""
    names = list(servers)
    return names if run % 2 == 0 else names[::-1]


DEFAULT_QUOTA_KB = 10240  # FTPQUOTA when the configuration names none

VSFTPD_CONF = """listen=YES
listen_address=127.0.0.1
listen_port={port}
background=NO
anonymous_enable=YES
local_enable=NO
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
pasv_address=127.0.0.1
secure_chroot_dir={empty}
seccomp_sandbox=NO
xferlog_enable=NO
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnwin")
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--file-kb", type=int, default=2)
    ap.add_argument("--quota-kb", type=int, default=None)
    ap.add_argument("--ftplib-only", action="store_true")
    ap.add_argument("--hard-link", action="store_true")
    opt = ap.parse_args()
    for tool in ("curl", "vsftpd"):
        if not shutil.which(tool):
            raise SystemExit("%s is not installed" % tool)
    work = tempfile.mkdtemp(prefix="ftpbench-")
    os.chmod(work, 0o755)
    procs = []
    try:
        data = os.path.join(work, "big.dat")
        with open(data, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(opt.mb):
                f.write(block)
        small = os.path.join(work, "small")
        os.makedirs(small)
        names = ["f%04d.dat" % k for k in range(opt.files)]
        for n in names:
            with open(os.path.join(small, n), "wb") as f:
                f.write(os.urandom(opt.file_kb * 1024))
        # The node: one user whose area holds the file.
        node_dir = os.path.join(work, "node")
        area = os.path.join(node_dir, "FTP", "q8abc")
        os.makedirs(os.path.join(area, "up"))
        place = os.link if opt.hard_link else shutil.copy
        place(data, os.path.join(area, "big.dat"))
        for n in names:
            shutil.copy(os.path.join(small, n), os.path.join(area, n))
        ftp_port, telnet, http = free_port(), free_port(), free_port()
        quota = opt.quota_kb
        if quota is None:
            # What the area holds at the end: the files, and each run's
            # uploads (the big file once, the small ones by curl and ftplib).
            stored_kb = (opt.mb * 1024 + opt.files * opt.file_kb) * (opt.runs + 1) \
                + opt.files * opt.file_kb * opt.runs * 2
            quota = max(DEFAULT_QUOTA_KB, stored_kb * 5 // 4)
        with open(os.path.join(node_dir, "QUARNEL.CFG"), "w") as f:
            f.write(loopback_config("FTPPORT %d\nTELNETPORT %d\nHTTPPORT %d\nFTPQUOTA %d\n"
                                    % (ftp_port, telnet, http, quota)))
        with open(os.path.join(node_dir, "USERPASS.SYS"), "w") as f:
            f.write("Q8ABC benchpass\n")
        procs.append(start_node(opt.qnwin, node_dir))
        # vsftpd: anonymous, the same file in its root.
        root = os.path.join(work, "anon")
        os.makedirs(os.path.join(root, "up"))
        os.chmod(os.path.join(root, "up"), 0o777)
        place(data, os.path.join(root, "big.dat"))
        for n in names:
            shutil.copy(os.path.join(small, n), os.path.join(root, n))
        os.chmod(root, 0o555)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        vs_port = free_port()
        conf = os.path.join(work, "vs.conf")
        with open(conf, "w") as f:
            f.write(VSFTPD_CONF.format(port=vs_port, root=root, empty=empty))
        procs.append(start_quiet(["vsftpd", conf]))
        wait_port(ftp_port)
        wait_port(vs_port)

        servers = {
            "node": (["-u", "Q8ABC:benchpass"], "ftp://127.0.0.1:%d/" % ftp_port),
            "vsftpd": (["-u", "anonymous:bench@example.org"], "ftp://127.0.0.1:%d/" % vs_port),
        }
        if opt.mb > 0:
            names_ = list(servers)
            rates = {name: ([], []) for name in names_}
            for i in range(opt.runs):
                order = names_ if i % 2 == 0 else names_[::-1]
                for name in order:
                    login, url = servers[name]
                    rates[name][0].append(curl(login + ["-o", "/dev/null", "-w", "%{speed_download}",
                                                        url + "big.dat"]))
                for name in order:
                    login, url = servers[name]
                    rates[name][1].append(curl(login + ["-T", data, "-w", "%{speed_upload}", url + "up/"]))
            mb = 1024.0 * 1024.0
            print("%d MB file, median of %d rounds, MB/s" % (opt.mb, opt.runs))
            print("%-8s %10s %10s" % ("", "RETR", "STOR"))
            for name, (get, put) in rates.items():
                print("%-8s %10.1f %10.1f" % (name, median(get) / mb, median(put) / mb))
            ratios = [[n / v for n, v in zip(rates["node"][k], rates["vsftpd"][k])] for k in (0, 1)]
            print("%-8s %10.2f %10.2f" % ("ratio", median(ratios[0]), median(ratios[1])))
            for k, word in enumerate(("RETR", "STOR")):
                print("  %s ratios: %s" % (word, " ".join("%.2f" % r for r in ratios[k])))
        if opt.files > 0 and not opt.ftplib_only:
            times = {name: ([], []) for name in servers}
            for run in range(opt.runs):
                for name in order_of(servers, run):
                    login, url = servers[name]
                    get, put = batch_configs(work, name, login, url, names, small, run)
                    times[name][0].append(timed_batch(get))
                    times[name][1].append(timed_batch(put))
            print("%d files of %d KB one by one, median of %d runs, seconds"
                  % (opt.files, opt.file_kb, opt.runs))
            print_times(times)
        if opt.files > 0:
            times = {name: ([], []) for name in servers}
            for run in range(opt.runs):
                for name in order_of(servers, run):
                    login, url = servers[name]
                    user, password = login[1].split(":", 1)
                    port = int(url.rsplit(":", 1)[1].strip("/"))
                    g, p = ftplib_batch(port, user, password, names, small, run)
                    times[name][0].append(g)
                    times[name][1].append(p)
            print("the same with ftplib, median of %d runs, seconds" % opt.runs)
            print_times(times)
    finally:
        stop(procs)
        if os.path.isdir(os.path.join(work, "anon")):
            os.chmod(os.path.join(work, "anon"), 0o755)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
