"""An address holds at most three logins not done, on either TCP stack:
with three young ones at "Callsign:", what else it does at once gets it
no fourth. Closing or resetting a connection of its own to a service
without a login just before the fourth comes made room for it (a busy
node had yet to read the close), and so did a web connection told
"CONNECT local:23", which begins a telnet login of its own. Each case
prints how many fourth logins got a prompt (pytest -s)."""

import os
import select
import signal
import socket
import struct
import time

import pytest

from floods import add_sources
from login_share_clients import closed_by_node, share_node
from qnnode import netns_socket
from test_own_stack_doors import own_stack_net

ADDRESS = "203.0.113.9"
TRIES = 8


def prompted(sock, timeout=3.0):
    """Whether the login prompt came on sock before the node closed it."""
    sock.settimeout(timeout)
    got = b""
    try:
        while b"Callsign" not in got:
            more = sock.recv(4096)
            if not more:
                return False
            got += more
    except OSError:
        return False
    return True


class Node:
    """The node on one stack; opens connections from ADDRESS to its ports
    ("telnet", "echo", "http")."""

    def __init__(self, stack, make_node, node_net):
        self.net = None
        if stack == "host":
            add_sources(node_net, [ADDRESS])
            self.node, ports = share_node(node_net, make_node, 50, "ECHOPORT")
            self.ns, self.dest = node_net.ns["pub"], node_net.NODE_PUB
            self.ports = {"telnet": ports["TELNETPORT"], "echo": ports["ECHOPORT"],
                          "http": ports["HTTPPORT"]}
        else:
            self.net = own_stack_net(make_node, [ADDRESS], "MAXSESSIONS 50\n")
            host = self.net.hosts[0]
            self.node, self.ns, self.dest = self.net.node, host.ns, host.node_addr
            self.ports = {"telnet": self.net.telnet, "echo": 7, "http": self.net.http}

    def open(self, port, wait=True):
        s = netns_socket(self.ns)
        s.bind((ADDRESS, 0))
        if wait:
            s.settimeout(10)
            s.connect((self.dest, self.ports[port]))
        else:
            s.setblocking(False)
            s.connect_ex((self.dest, self.ports[port]))
        return s

    def three(self):
        doors = [self.open("telnet") for _ in range(3)]
        assert all(prompted(d) for d in doors)
        return doors

    def close(self):
        if self.net:
            self.net.close()


def closed_just_before(node, how):
    """A silent connection to the echo or web port, closed or reset as the
    fourth login comes; whether the fourth got in."""
    port, reset = how
    other = node.open(port)
    time.sleep(0.15)  # its session has begun
    fourth = node.open("telnet", wait=False)
    if reset:
        other.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    other.close()
    got = prompted(fourth, 2) and not closed_by_node(fourth, 0.7)
    fourth.close()
    return got


def connect_local_telnet(node, _):
    """A web connection asks CONNECT local:23; whether a login prompt came."""
    web = node.open("http")
    web.sendall(b"CONNECT local:23 HTTP/1.0\r\n\r\n")
    got = prompted(web, 2) and not closed_by_node(web, 0.5)
    web.close()
    return got


CASES = [
    ("an echo connection closed", closed_just_before, ("echo", False)),
    ("an echo connection reset", closed_just_before, ("echo", True)),
    ("a silent web connection reset", closed_just_before, ("http", True)),
    ("CONNECT local:23 at the web port", connect_local_telnet, None),
]


@pytest.mark.skipif(os.geteuid() != 0, reason="namespaces and TUN devices need root")
@pytest.mark.parametrize("stack", ["host", "own"])
@pytest.mark.parametrize("what,attempt,how", CASES, ids=[c[0] for c in CASES])
def test_an_address_at_its_three_gets_no_fourth_login(request, make_node, stack, what, attempt,
                                                      how):
    node = Node(stack, make_node, request.getfixturevalue("node_net") if stack == "host" else None)
    try:
        got, doors, since = 0, [], None
        for _ in range(TRIES):
            # The three stay younger than the 20 s after which one of them
            # may give way to the address's next login.
            if since is None or time.monotonic() - since > 12:
                for d in doors:
                    d.close()
                time.sleep(1)
                doors, since = node.three(), time.monotonic()
            if attempt(node, how):
                got += 1
                time.sleep(0.3)  # the node has read its close: three again
        kept = sum(not closed_by_node(d, 0.2) for d in doors)
        print("\n  %s stack, %s: %d of %d fourth logins got a prompt; %d of the three kept"
              % (stack, what, got, TRIES, kept))
        assert got == 0
        assert kept == 3
        assert node.node.stop(timeout=30) == 0
    finally:
        node.close()


def leave_at_prompts(users, timeout):
    """Each of the users' sockets closed as soon as its prompt came (or the
    node closed it); how many got the prompt within timeout seconds."""
    got, seen, left = 0, {u: b"" for u in users}, set(users)
    deadline = time.monotonic() + timeout
    while left and time.monotonic() < deadline:
        ready, _, _ = select.select(list(left), [], [], 0.1)
        for u in ready:
            try:
                more = u.recv(4096)
            except OSError:
                more = b""
            seen[u] += more
            if b"Callsign" in seen[u] or not more:
                got += b"Callsign" in seen[u]
                left.discard(u)
                u.close()
    for u in left:
        u.close()
    return got


@pytest.mark.skipif(os.geteuid() != 0, reason="namespaces and TUN devices need root")
@pytest.mark.parametrize("stack", ["host", "own"])
def test_an_addresss_logins_at_once_all_get_in_when_each_leaves_at_its_prompt(request, make_node,
                                                                             stack):
    """Five users behind one address open telnet at once, each leaving as
    soon as the prompt came, while the node is held up a moment (a busy
    node takes them in one pass): the fourth and fifth wait for the first
    three to go rather than being refused."""
    node = Node(stack, make_node, request.getfixturevalue("node_net") if stack == "host" else None)
    try:
        got = []
        for _ in range(3):
            node.node.proc.send_signal(signal.SIGSTOP)
            try:
                users = [node.open("telnet", wait=False) for _ in range(5)]
                time.sleep(0.5)  # all five handshakes made (or under way)
            finally:
                node.node.proc.send_signal(signal.SIGCONT)
            got.append(leave_at_prompts(users, 8))
            time.sleep(1)
        print("\n  %s stack: prompts of five at once: %s" % (stack, got))
        assert got == [5, 5, 5]
        assert node.node.stop(timeout=30) == 0
    finally:
        node.close()
