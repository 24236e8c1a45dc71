"""Kernel clients at a public address, whose handshakes the own stack's SYN
cache answers: at once and many, with answers lost, beginning again from
the same port, beside a forged flood while the sysop resizes the cache,
and beside one forged SYN of the client's own tuple."""

import os
import random
import select
import socket
import subprocess
import threading
import time

import pytest

from floods import ForgedSyns
from qnnode import join_netns
from test_own_stack_doors import ask_page
from tunnet import TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="TUN devices and namespaces need root")

HONEST = "203.0.113.2"
# Clients of their own, three connections each at most: an address's
# connections beyond are held to a pace by design.
CLIENTS = ["203.0.113.%d" % n for n in range(10, 50)]


@pytest.fixture
def net(make_node):
    n = TunNet(make_node, head_cfg="MAXSESSIONS 250\nMAXTCP 250\nSYNCACHESIZE 2000\n"
                                    "SYNCACHELIFE 12\n",
               iproute="ip route add 198.51.100.0/24 * 1 d\nip route add 203.0.113.0/24 * 1 d\n")
    try:
        for address in [HONEST] + CLIENTS:
            n.hosts[0].run("ip", "addr", "add", address + "/32", "dev", n.hosts[0].dev, check=True)
        yield n
    finally:
        n.close()


def in_ns(ns, fn, *args):
    """fn(*args) in a thread inside ns: its result (or exception)."""
    out = {}

    def run():
        join_netns(ns)
        try:
            out["r"] = fn(*args)
        except BaseException as e:  # handed back to the test
            out["e"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(120)
    if "e" in out:
        raise out["e"]
    return out["r"]


def page(dest, port, sport=0, timeout=10):
    """One connection from HONEST (from sport if given) asking a page:
    "HTTP/1." or the error."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.settimeout(timeout)
    try:
        s.bind((HONEST, sport))
        s.connect((dest, port))
    except OSError as e:
        s.close()
        return repr(e)
    return ask_page(s)


def many_at_once(dest, port, n, first=0):
    """n connections begun at once, two from each of CLIENTS in turn from
    the first, each asking a page: what became of each."""
    socks, got = [], []
    for i in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((CLIENTS[(first + i // 2) % len(CLIENTS)], 0))
        s.connect_ex((dest, port))
        socks.append(s)
    for s in socks:
        _, up, _ = select.select([], [s], [], 15)
        err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) if up else "no answer"
        if err:
            got.append(str(err))
            s.close()
            continue
        s.setblocking(True)
        s.settimeout(15)
        got.append(ask_page(s))
    return got


def nft(host, *rule):
    host.run("nft", *rule, check=True)


def test_many_connections_at_once_all_complete(net):
    a = net.hosts[0]
    # Every handshake completes; how many pages one /24 gets at once is
    # the web server's share, not the cache's.
    got = in_ns(a.ns, many_at_once, a.node_addr, net.http, 80)
    print("\n  80 at once: %d pages, %d closed unanswered" % (got.count("HTTP/1."), got.count("")))
    assert all(g in ("HTTP/1.", "") for g in got), sorted(set(got))
    assert got.count("HTTP/1.") >= 20, got


def test_lost_answers_and_a_client_beginning_again_from_its_port(net):
    a = net.hosts[0]
    nft(a, "add", "table", "ip", "qsyn")
    nft(a, "add", "chain", "ip", "qsyn", "in", "{ type filter hook input priority 0 ; }")
    try:
        # The first SYN-ACK (and the one to the retransmitted SYN at 1 s)
        # lost: the client's SYN at 3 s gets in, at the same sequence number.
        nft(a, "add", "rule", "ip", "qsyn", "in", "tcp", "sport", str(net.http), "tcp", "dport",
            "41001", "tcp", "flags", "&", "(syn|ack)", "==", "syn|ack", "drop")
        threading.Timer(2.0, nft, (a, "flush", "chain", "ip", "qsyn", "in")).start()
        t0 = time.monotonic()
        assert in_ns(a.ns, page, a.node_addr, net.http, 41001) == "HTTP/1."
        print("\n  retransmitted SYNs: in after %.1f s" % (time.monotonic() - t0))
        # A client that gives up while its answers are lost and begins again
        # from the same port (another sequence number) gets in.
        nft(a, "add", "rule", "ip", "qsyn", "in", "tcp", "sport", str(net.http), "tcp", "dport",
            "41002", "tcp", "flags", "&", "(syn|ack)", "==", "syn|ack", "drop")
        got = in_ns(a.ns, page, a.node_addr, net.http, 41002, 1.5)
        assert got != "HTTP/1.", got
        nft(a, "flush", "chain", "ip", "qsyn", "in")
        t0 = time.monotonic()
        got = in_ns(a.ns, page, a.node_addr, net.http, 41002)
        print("  beginning again from its port: %s after %.1f s" % (got, time.monotonic() - t0))
        sysop = net.sysop()
        print(sysop.cmd("TCP CACHE STATUS"))
        sysop.close()
        assert got == "HTTP/1."
    finally:
        a.run("nft", "delete", "table", "ip", "qsyn")


def test_a_full_cache_resized_under_a_forged_flood_still_answers_a_client(net):
    a = net.hosts[0]
    forged = ForgedSyns(a.ns, a.node_addr, net.http,
                        ["198.51.100.%d" % n for n in range(10, 250)], 1500)
    forged.start()
    try:
        time.sleep(2)
        sysop = net.sysop()
        # The configuration's size and lifetime, until the sysop changes them.
        status = sysop.cmd("TCP CACHE STATUS")
        assert "Cache size: 2000 slots, Slot lifetime: 12 secs" in status, status
        got = []
        for i, size in enumerate(("9999", "10", "0", "3000", "1000")):
            answer = sysop.cmd("TCP CACHE SIZE " + size)
            assert "SYN cache size = %s slots" % size in answer, answer
            now = in_ns(a.ns, many_at_once, a.node_addr, net.http, 6, 3 * i)
            print("  size %s: %d of 6" % (size, now.count("HTTP/1.")))
            got += now
            time.sleep(0.5)
        status = sysop.cmd("TCP CACHE STATUS")
        sysop.close()
    finally:
        forged.stop()
    print("\n  %d forged SYNs; %d of %d pages\n%s" % (forged.sent, got.count("HTTP/1."), len(got),
                                                    status))
    assert got.count("HTTP/1.") == len(got), got
    assert net.node.stop(timeout=30) == 0


def forged_syn_of(dest, dport, sport, seq):
    return ForgedSyns.syn(type("F", (), {"dest": dest, "port": dport})(), HONEST, sport, seq)


def handshake_beside_a_forged_syn(host, dest, port, sport):
    """A page asked from sport while one forged SYN of that very tuple, at
    a sequence number of its own, reaches the node between the client's
    SYN and its first segment behind it (held back 0.5 s, as a slow path
    or a lost ACK would)."""
    nft(host, "add", "rule", "ip", "qsyn", "out", "ip", "saddr", HONEST, "tcp", "sport", str(sport),
        "tcp", "flags", "&", "syn", "==", "0", "drop")
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

    def forge():
        time.sleep(0.2)
        raw.sendto(forged_syn_of(dest, port, sport, random.getrandbits(32)), (dest, 0))
        time.sleep(0.3)
        nft(host, "flush", "chain", "ip", "qsyn", "out")

    t = threading.Thread(target=forge, daemon=True)
    t.start()
    try:
        return page(dest, port, sport)
    finally:
        t.join()
        raw.close()


def test_one_forged_syn_of_a_clients_tuple_leaves_its_handshake_alone(net):
    # The attacker knows the client's port (it guesses, or sees it); it
    # needs no sequence number.
    a = net.hosts[0]
    nft(a, "add", "table", "ip", "qsyn")
    nft(a, "add", "chain", "ip", "qsyn", "out", "{ type filter hook output priority 0 ; }")
    try:
        got = [in_ns(a.ns, handshake_beside_a_forged_syn, a, a.node_addr, net.http, 42000 + i)
               for i in range(6)]
    finally:
        a.run("nft", "delete", "table", "ip", "qsyn")
    print("\n  6 handshakes beside a forged SYN of their tuple: %s" % got)
    assert got == ["HTTP/1."] * 6, got
