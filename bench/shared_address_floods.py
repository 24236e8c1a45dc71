"""An address that several honest users share (a small NAT) makes a round
of six services each second (telnet, SMTP, POP3, FTP, MQTT CONNECT, HTTP
GET) beside a flood of the chat port, opened and reset flat out, from:
  - new addresses, each used once (a rotating flood over a /10);
  - 130 addresses, each in a /24 of its own, in turn;
  - 4,096 (or 1,000) addresses in random /24s, picked at random;
  - 65,000 addresses over 256 /24s in turn (as the share matrix's
    rotating flood takes them).
Prints the shared address's answered connections per service, the
flood's connections, and the node's refusal lines for the shared address.

Python cannot open connections fast enough, so the flood is a small C
program this script compiles with cc into a scratch folder (several
threads, each a socket, bind, connect and reset at a time).

Run as root, with one or more node programs to compare in one run (the
first is the base):
  python3 bench/shared_address_floods.py build/src/qnwin [/tmp/qnwin-before]
Options: --seconds N (each flood, 25 by default), --threads N (the
flood's, 1 by default: one already opens some 20,000 a second here),
--only KIND (rotating, crowd, random, random1000 or stretch; all by
default). The lost visits are listed by what the client saw: "closed"
with nothing read is how a connection the accept rate refused ends (its
report names only a few addresses, so the shared one may be summed up
with others), and one the login share refused (an address's round finds
it at its three logins at once: the intrusion log's lines, also printed).
Prints a table; asserts nothing."""

import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from qnnode import NetnsPair, Node, NodeNet, example_config, free_port  # noqa: E402
from test_shared_address import SERVICES, SharedRounds  # noqa: E402

# The flooders' block, answered in the public neighbour's namespace as its
# own; the shared address outside it.
BLOCK, BLOCK_BASE = "100.64.0.0/10", (100 << 24) | (64 << 16)
SHARED_NET, SHARED = "203.0.113.0/24", "203.0.113.2"

FLOODER_C = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* flooder DEST PORT SECONDS THREADS MODE BASE COUNT
   MODE fresh: BASE+1, BASE+2, ... each used once (host parts 0 and 255
   skipped); nets: COUNT addresses BASE + (i << 8) + 2 in turn; random:
   COUNT addresses in random /24s of BASE's /10, picked at random;
   stretch: COUNT addresses over 256 /24s, (i % 256) << 8 | 1 + i / 256,
   each thread through its own stretch of them in turn. */
static struct sockaddr_in dest;
static double seconds;
static int threads, mode;
static uint32_t base, count, *list;
static atomic_long made, failed;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void *run(void *arg) {
    long t = (long)arg;
    uint64_t fresh = t, turn = (uint64_t)t * (count / threads + 1);
    unsigned seed = 12345 + t;
    double end = now() + seconds;
    struct linger hard = {1, 0};
    while (now() < end) {
        uint32_t a;
        if (mode == 0) {
            for (;;) {
                a = base + 1 + (uint32_t)fresh;
                fresh += threads;
                if ((a & 255) != 0 && (a & 255) != 255) break;
            }
        } else if (mode == 1 || mode == 3) {
            a = list[turn++ % count];
        } else {
            a = list[rand_r(&seed) % count];
        }
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) { failed++; continue; }
        setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        struct sockaddr_in me = {0};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(a);
        struct timeval tv = {2, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (bind(s, (struct sockaddr *)&me, sizeof me) == 0 &&
            connect(s, (struct sockaddr *)&dest, sizeof dest) == 0)
            made++;
        else
            failed++;
        close(s);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 8) return 2;
    dest.sin_family = AF_INET;
    inet_pton(AF_INET, argv[1], &dest.sin_addr);
    dest.sin_port = htons(atoi(argv[2]));
    seconds = atof(argv[3]);
    threads = atoi(argv[4]);
    mode = !strcmp(argv[5], "fresh") ? 0 : !strcmp(argv[5], "nets") ? 1
         : !strcmp(argv[5], "stretch") ? 3 : 2;
    base = strtoul(argv[6], NULL, 0);
    count = strtoul(argv[7], NULL, 0);
    list = calloc(count ? count : 1, sizeof *list);
    unsigned seed = 777;
    for (uint32_t i = 0; i < count; i++)
        list[i] = mode == 1   ? base + (i << 8) + 2
                  : mode == 3 ? base + ((i % 256) << 8) + 1 + i / 256
                              : base + ((rand_r(&seed) % 16384u) << 8) + 2 + rand_r(&seed) % 250;
    pthread_t th[64];
    for (long i = 0; i < threads && i < 64; i++) pthread_create(&th[i], NULL, run, (void *)i);
    for (long i = 0; i < threads && i < 64; i++) pthread_join(th[i], NULL);
    printf("%ld %ld\n", (long)made, (long)failed);
    return 0;
}
"""

class Rounds(SharedRounds):
    """SharedRounds that also keeps what each lost visit got: the first
    bytes of an answer that was not the service's, or the error."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.why = {}

    def lost_one(self, keyword, how, got, error):
        super().lost_one(keyword, how, got, error)
        what = "%s: %s %r" % (keyword[:-4].lower(), type(error).__name__ if error else "closed",
                              got[:40])
        self.why[what] = self.why.get(what, 0) + 1


FLOODS = {
    "rotating": ("new addresses, each once", "fresh", 0),
    "crowd": ("130 addresses in 130 /24s", "nets", 130),
    "random": ("4,096 addresses in random /24s", "random", 4096),
    "random1000": ("1,000 addresses in random /24s", "random", 1000),
    "stretch": ("65,000 addresses over 256 /24s", "stretch", 65000),
}


def build_flooder(folder):
    src = os.path.join(folder, "flooder.c")
    exe = os.path.join(folder, "flooder")
    with open(src, "w") as f:
        f.write(FLOODER_C)
    subprocess.run(["cc", "-O2", "-pthread", "-o", exe, src], check=True)
    return exe


def make_net():
    net = NodeNet("qf")
    for block in (BLOCK, SHARED_NET):
        NetnsPair.ip("-n", net.ns["pub"], "route", "add", "local", block, "dev", "lo")
        NetnsPair.ip("-n", net.ns["node"], "route", "add", block, "via", net.PUB, "dev", "vpn")
    return net


def one_run(qnwin, net, flooder, kind, seconds, threads):
    """The node (qnwin) beside one flood: the shared address's rounds, the
    flood's count and the node's lines about the shared address."""
    ports = {k: free_port() for k, _, _ in SERVICES}
    ports["CHATPORT"] = free_port()
    config = example_config(LOG=15871, NUMCONSOLES=0, **ports)
    node = Node(config, files={"USERPASS.SYS": "Q1ABC secret1\n"}, binary=NodeNet.IP,
                args=["netns", "exec", net.ns["node"], os.path.abspath(qnwin)])
    node.start(wait_for=None)
    try:
        node.wait_log(r"started ---")
        _, mode, count = FLOODS[kind]
        flood = subprocess.Popen(net.exec_args("pub", flooder, net.NODE_PUB,
                                               str(ports["CHATPORT"]), str(seconds), str(threads),
                                               mode, str(BLOCK_BASE), str(count)),
                                 stdout=subprocess.PIPE, text=True)
        # The flood first, as an attacker already at it when the users come.
        time.sleep(1)
        rounds = Rounds(net.ns["pub"], net.NODE_PUB, ports, SHARED)
        rounds.start()
        time.sleep(seconds - 2)
        rounds.stop()
        out, _ = flood.communicate(timeout=60)
        made = int(out.split()[0]) if out.strip() else 0
        time.sleep(11)  # the report of the last refusals
        # The login share's refusals go to the intrusion log, the accept
        # rate's to the daily one.
        text = node.log_text()
        for ids in glob.glob(os.path.join(node.dir, "LOG", "*_IDS.LOG")):
            with open(ids, errors="replace") as f:
                text += f.read()
        lines = [l for l in text.splitlines() if SHARED in l and "refused" in l]
        return rounds, made, lines
    finally:
        node.stop(timeout=30)
        node.kill()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("programs", nargs="+")
    p.add_argument("--seconds", type=float, default=25)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--only", choices=sorted(FLOODS), action="append")
    args = p.parse_args()
    scratch = tempfile.mkdtemp(prefix="qnbench_saf")
    flooder = build_flooder(scratch)
    net = make_net()
    table = []
    try:
        for kind in args.only or ["rotating", "crowd", "random", "random1000", "stretch"]:
            for program in args.programs:
                rounds, made, lines = one_run(program, net, flooder, kind, args.seconds,
                                                    args.threads)
                answered, tries = rounds.answered()
                per = {k: "%d/%d" % (sum(r), len(r)) for k, r in rounds.results.items()}
                table.append((FLOODS[kind][0], program, made, answered, tries, per))
                print("%s, %s: flood %d connections (%.0f/s); shared %s"
                      % (FLOODS[kind][0], program, made, made / args.seconds, rounds.summary()),
                      flush=True)
                for l in lines:
                    print("  node: " + l.strip())
                for what, n in sorted(rounds.why.items()):
                    print("  lost %dx %s" % (n, what))
    finally:
        net.close()
        subprocess.run(["rm", "-rf", scratch])
    print()
    print("%-32s %-28s %9s %8s  %s" % ("flood", "program", "flood/s", "shared",
                                       " ".join(k[:-4].lower() for k, _, _ in SERVICES)))
    for what, program, made, answered, tries, per in table:
        print("%-32s %-28s %9.0f %7.1f%%  %s"
              % (what, program[-28:], made / args.seconds, 100.0 * answered / max(tries, 1),
                 " ".join(per[k] for k, _, _ in SERVICES)))


if __name__ == "__main__":
    main()
