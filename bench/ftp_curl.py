#!/usr/bin/python3
"""FTP download and upload speed: the node's server against vsftpd, with curl.

    /usr/bin/python3 bench/ftp_curl.py BUILD/src/qnwin [--mb 200] [--runs 3]

Needs curl and vsftpd. Use a release build of qnwin (-DCMAKE_BUILD_TYPE=
Release); a sanitizer build measures the sanitizer. Everything runs on
loopback in a temporary directory.

Both servers get the same file of --mb megabytes. curl fetches it (RETR,
passive) and sends it back (STOR) --runs times against each, the two
servers taking turns at going first; the table gives the median megabytes
per second and the median of the node's share of vsftpd's in each round;
nothing is asserted.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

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
    ap.add_argument("--runs", type=int, default=5)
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
        # The node: one user whose area holds the file.
        node_dir = os.path.join(work, "node")
        area = os.path.join(node_dir, "FTP", "q8abc")
        os.makedirs(os.path.join(area, "up"))
        shutil.copy(data, os.path.join(area, "big.dat"))
        ftp_port, telnet, http = free_port(), free_port(), free_port()
        with open(os.path.join(node_dir, "QUARNEL.CFG"), "w") as f:
            # The default FTPQUOTA (10 MB a user) would refuse the upload.
            f.write(loopback_config("FTPPORT %d\nTELNETPORT %d\nHTTPPORT %d\nFTPQUOTA 0\n"
                                    % (ftp_port, telnet, http)))
        with open(os.path.join(node_dir, "USERPASS.SYS"), "w") as f:
            f.write("Q8ABC benchpass\n")
        procs.append(start_node(opt.qnwin, node_dir))
        # vsftpd: anonymous, the same file in its root.
        root = os.path.join(work, "anon")
        os.makedirs(os.path.join(root, "up"))
        os.chmod(os.path.join(root, "up"), 0o777)
        shutil.copy(data, os.path.join(root, "big.dat"))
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
        names = list(servers)
        rates = {name: ([], []) for name in names}
        for i in range(opt.runs):
            order = names if i % 2 == 0 else names[::-1]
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
    finally:
        stop(procs)
        if os.path.isdir(os.path.join(work, "anon")):
            os.chmod(os.path.join(work, "anon"), 0o755)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
