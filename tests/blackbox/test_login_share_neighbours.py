"""Who gives way when an address or a /24 is at its bound: a co-user at the
victim's own address holding three logins (silent, or each sending a byte)
and opening again whatever is closed, and co-tenants of the victim's /24."""

import re
import time

import pytest

from floods import LOG_LEVEL, HonestLogins, add_sources
from login_share_clients import (FLOOD_SECONDS, TWO_PORTS, VICTIM, Holders, SlowLogins, rate_of,
                                 regular_user, run_beside, telnet_node)
from qnnode import example_config, free_port
from test_login_squatters import CHAT_GREETING, Squatters

# What a user of each service says to log in, and what it waits for each
# time: (line or None, answer).
DIALOGUES = {
    "POP3PORT": [(None, rb"\+OK"), (b"USER q1abc", rb"\+OK"), (b"PASS secret1", rb"\+OK"),
                 (b"QUIT", rb"\+OK")],
    "FTPPORT": [(None, rb"220"), (b"USER Q1ABC", rb"331"), (b"PASS secret1", rb"230"),
                (b"QUIT", rb"221")],
    "SMTPPORT": [(None, rb"220"), (b"HELO q1abc", rb"250"), (b"QUIT", rb"221")],
    "CHATPORT": [(None, CHAT_GREETING), (b"/U Q1ABC Ann", rb"You are now logged to channel")],
}


class Cotenants(Squatters):
    """Squatters that open one connection at a time from the next of a
    few addresses in turn, at `rate` a second among them."""

    def __init__(self, ns, dest, ports, sources, rate, seconds):
        turns = [sources[i % len(sources)] for i in range(int(rate * seconds) + 10)]
        super().__init__(ns, dest, ports, turns, rate=rate)


@pytest.mark.parametrize("say, pause", [(b"", 0.0), (b"Q", 0.3)], ids=["silent", "a byte each"])
def test_a_co_user_at_the_victims_address_keeps_nobody_out(node_net, make_node, say, pause):
    # MAXSESSIONS 20. An attacker at the victim's own (NAT) address holds
    # three telnet connections and opens again each the node closes: at
    # once, silent; or a moment later (it would flood its own address
    # out otherwise), each sending a byte as it comes, as a person starting
    # to type. The address's other users log in meanwhile: a slow one
    # after another, fast ones every 2 s. (For their first 20 s the
    # attacker's three keep further logins from the address out: it has
    # held them a while when the users come.)
    net, victim = node_net, VICTIM
    node, port = telnet_node(net, make_node)
    attacker = Squatters(net.ns["pub"], net.NODE_PUB, [port], [victim], each=3, say=say,
                         pause=pause)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40),
             HonestLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1", every=2)]
    run_beside(attacker, users, lead=25)
    for u in users:
        assert rate_of([u])[0] >= 0.9, u.summary()
    assert attacker.opened >= 3
    assert node.stop(timeout=30) == 0


def test_co_tenants_of_the_victims_slash24_keep_nobody_out(node_net, make_node):
    # MAXSESSIONS 20 (five logins a /24). Sixteen addresses of the victim's
    # /24 open one silent telnet connection a second among them, each held
    # until the node closes it. A regular user of that /24 logs in slowly.
    net, victim = node_net, VICTIM
    tenants = ["198.51.100.%d" % n for n in range(10, 26)]
    node, port = telnet_node(net, make_node, tenants)
    regular_user(net, port, victim)
    attacker = Cotenants(net.ns["pub"], net.NODE_PUB, [port], tenants, 1, FLOOD_SECONDS + 10)
    users = [SlowLogins(net.ns["pub"], net.NODE_PUB, port, victim, "Q1ABC", "secret1",
                        timeout=40)]
    run_beside(attacker, users)
    assert rate_of(users)[0] >= 0.9, users[0].summary()
    assert attacker.closed_by_node > 10, "the co-tenants never had to give way"
    assert node.stop(timeout=30) == 0


class ServiceLogins(HonestLogins):
    """HonestLogins on another service: its dialogue (DIALOGUES)."""

    def __init__(self, *args, dialogue, **kwargs):
        super().__init__(*args, **kwargs)
        self.dialogue = dialogue

    def login(self, sock):
        got = b""
        try:
            for line, answer in self.dialogue:
                if line:
                    sock.sendall(line + b"\r\n")
                while not re.search(answer, got):
                    data = sock.recv(4096)
                    assert data, "closed"
                    got += data
                got = b""
        finally:
            sock.close()


def test_a_co_user_at_the_victims_address_keeps_no_service_out(node_net, make_node):
    # MAXSESSIONS 20. The co-user at the victim's address holds three silent
    # telnet connections and opens each the node closes again half a second
    # later, when the user who made it close has logged in. The address's
    # users log in on telnet, POP3, FTP, SMTP and chat, a round of the five
    # every 2 s, and a slow one on telnet.
    net, victim = node_net, VICTIM
    add_sources(net, [victim])
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT") + tuple(DIALOGUES)}
    config = {k: "%d %d" % (free_port(), p) if k in TWO_PORTS else p for k, p in ports.items()}
    node = net.node(make_node, example_config(MAXSESSIONS=20, NUMCONSOLES=0, LOG=LOG_LEVEL,
                                              **config),
                    files={"USERPASS.SYS": "Q1ABC secret1\n", "POPUSERS.SYS": "q1abc secret1\n"})
    node.start()
    node.wait_log(r"started ---")
    pub = net.ns["pub"]
    attacker = Holders(pub, net.NODE_PUB, ports["TELNETPORT"], [victim], b"", each=3,
                       reopen=0.5)
    users = [HonestLogins(pub, net.NODE_PUB, ports["TELNETPORT"], victim, "Q1ABC", "secret1",
                          every=2)]
    users += [ServiceLogins(pub, net.NODE_PUB, ports[k], victim, "Q1ABC", "secret1", every=2,
                            dialogue=d) for k, d in DIALOGUES.items()]
    slow = SlowLogins(pub, net.NODE_PUB, ports["TELNETPORT"], victim, "Q1ABC", "secret1",
                      timeout=40)
    attacker.start()
    time.sleep(25)
    # A round: one service after another.
    for u in users:
        u.start()
        time.sleep(0.4)
    slow.start()
    try:
        time.sleep(60)
    finally:
        for u in users + [slow]:
            u.halt.set()
        for u in users + [slow]:
            u.stop()
        attacker.stop()
    print("\n  co-user: %d connections opened, %d closed by the node"
          % (attacker.opened, attacker.closed_by_node))
    for name, u in zip(["telnet"] + list(DIALOGUES) + ["slow telnet"], users + [slow]):
        print("  %s %s" % (name, u.summary()))
    for u in users + [slow]:
        assert rate_of([u])[0] >= 0.9, u.summary()
    assert node.stop(timeout=30) == 0
