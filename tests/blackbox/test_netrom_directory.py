"""The directory client against a scripted directory server on port 11093
(messages of a 16-bit length, a type byte and a body): the node's full
announcement and its item order, a second announcement when the directory
asks for it, the list request with the directory's date, records of other
nodes (two messages in one segment) becoming peers and nodes, and status
250 closing the connection."""

import random
import socket
import struct
import time

import pytest

from netrom_nodes import FILES, Sysop, axudp_link, node_config
from qnnode import free_ports
from kisstnc import addr, addr_text

NODE = "Q1AAA"
ODN_PORT = 11093
ITEM_ORDER = [1, 3, 4, 7, 5, 10, 8]


class Directory:
    """A directory server on a loopback address of the test's own, so that
    tests running side by side do not share port 11093."""

    def __init__(self):
        while True:
            self.host = "127.0.%d.%d" % (random.randint(10, 250), random.randint(2, 250))
            self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                self.srv.bind((self.host, ODN_PORT))
                break
            except OSError:
                self.srv.close()
        self.srv.listen(2)
        self.conn = None
        self.buf = b""

    def accept(self, timeout=30.0):
        self.srv.settimeout(timeout)
        self.conn, _ = self.srv.accept()
        self.buf = b""

    def read(self, timeout=15.0):
        """The next message: (type, body)."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2:
                n = struct.unpack(">H", self.buf[:2])[0]
                if len(self.buf) >= n + 2:
                    msg, self.buf = self.buf[2:n + 2], self.buf[n + 2:]
                    return msg[0], msg[1:]
            left = deadline - time.monotonic()
            assert left > 0, "no message from the node"
            self.conn.settimeout(left)
            data = self.conn.recv(4096)
            assert data, "the node closed the connection"
            self.buf += data

    def send(self, *messages):
        """Messages (type, body) in one segment."""
        self.conn.sendall(b"".join(struct.pack(">HB", len(body) + 1, t) + body
                                   for t, body in messages))

    def closed(self, timeout=15.0):
        self.conn.settimeout(timeout)
        try:
            return self.conn.recv(4096) == b""
        except ConnectionResetError:
            return True

    def close(self):
        if self.conn:
            self.conn.close()
        self.srv.close()


def items_of(body):
    """(header, callsign, alias, [(type, value)]) of a node-information body."""
    h = body[0]
    head = body[1:1 + h]
    pos = 1 + h
    call = addr_text(body[pos:pos + 7])
    pos += 7
    n = body[pos]
    alias = body[pos + 1:pos + 1 + n].decode()
    pos += 1 + n
    items = []
    while pos + 2 <= len(body):
        t, ln = body[pos], body[pos + 1]
        items.append((t, body[pos + 2:pos + 2 + ln]))
        pos += 2 + ln
    assert pos == len(body), "items end where the message ends"
    return head, call, alias, items


def record(call, alias, items, inet, flag=1):
    """A node record as the directory sends it: header of count, flag byte
    and internet address."""
    body = bytes([6, 0, flag]) + struct.pack(">I", inet) + addr(call) + bytes([len(alias)])
    body += alias.encode()
    for t, v in items:
        body += bytes([t, len(v)]) + v
    return body


def service(call, alias, kind):
    return (6, addr(call) + bytes([len(alias)]) + alias.encode() + bytes([kind]))


@pytest.fixture
def directory():
    d = Directory()
    yield d
    d.close()


def announcing_node(make_node, directory, extra):
    """A node with an open directory port, started, and its first message
    to the directory: (node, telnet port, local UDP port, body, header,
    items)."""
    telnet, http = free_ports(2)
    udp_local, udp_remote = free_ports(2, socket.SOCK_DGRAM)
    link = axudp_link(1, udp_local, udp_remote, peer="255.255.255.255")
    node = make_node(node_config(NODE, "AAA", telnet, http, [link],
                                 extra="SERVER %s\n%s" % (directory.host, extra)), files=FILES)
    node.start()
    node.wait_listening(telnet)
    directory.accept()
    t, body = directory.read()
    assert t == 2
    head, call, alias, items = items_of(body)
    assert (call, alias) == (NODE, "AAA")
    return node, telnet, udp_local, body, head, items


def test_announcement_list_and_records(make_node, directory):
    node, telnet, udp_local, body, head, items = announcing_node(
        make_node, directory, "IPADDRESS 44.1.2.3\nQTH Hilltop\n")
    assert head == bytes([0]), "one header byte: no services announced"
    types = [i[0] for i in items]
    assert types == [k for k in ITEM_ORDER if k in types], types
    values = dict(items)
    assert struct.unpack(">H", values[1])[0] == udp_local
    assert values[3] == b"IO91WM"
    assert values[7] == b"Hilltop"
    assert values[5] == socket.inet_aton("44.1.2.3")
    assert 10 in values and 8 in values

    # Status 2: the directory lost us, so the full announcement again.
    directory.send((5, bytes([2])))
    t, again = directory.read()
    assert (t, again) == (2, body)
    # Any other status: the list request with the date of the last list.
    directory.send((5, bytes([0])))
    t, req = directory.read()
    assert (t, req) == (4, bytes([1]) + struct.pack(">II", 0, 1021))

    # The date, a record of another node with a service before and one
    # after its position, and a body too short to read, in one segment.
    pos = (4, struct.pack(">ii", 51 * 6000, -2 * 6000))
    rec = record("Q4DIR", "DIR", [(1, struct.pack(">H", 12345)), service("Q4DIR-1", "DIRBBS", 1),
                                  pos, service("Q4DIR-2", "DIRCHT", 2), (10, b"504p")],
                 inet=0x7F000309)
    directory.send((5, bytes([0]) + struct.pack(">I", 0x12345678)), (2, rec),
                   (2, record("Q4SHT", "", [], 0x7F00030A)[:13]))
    sysop = Sysop(telnet, NODE, "AAA")
    deadline = time.monotonic() + 20
    while True:
        out = sysop.cmd("n *")
        if "DIRCHT:Q4DIR-2" in out:
            break
        assert time.monotonic() < deadline, out
        time.sleep(0.3)
    assert "DIR:Q4DIR" in out and "DIRBBS:Q4DIR-1" in out
    assert "Q4SHT" not in out
    peers = sysop.cmd("odn")
    assert "Q4DIR" in peers and "127.0.3.9" in peers and "12345" in peers, peers

    # A status of 200 or more: the node closes the connection.
    directory.send((5, bytes([250])))
    assert directory.closed()
    node.wait_log("Link to %s closed by Quarnel" % directory.host.replace(".", r"\."))


def test_proxies_and_applications_are_announced_as_services(make_node, directory):
    """What a user reaches here by NET/ROM is announced after the details:
    a callsign proxy, and an APPL with callsign, alias and a quality; an
    APPL without a quality is no NET/ROM node and stays out."""
    extra = ("PROXY Q1PRX PRXALI 200 127.0.0.1 9\n"
             + "APPL 1\n\tAPPLNAME BBS\n\tAPPLCALL Q1BBS\n\tAPPLALIAS MAIL\n\tAPPLQUAL 200\nENDAPPL\n"
             + "APPL 2\n\tAPPLNAME CONV\n\tAPPLCALL Q1CNV\n\tAPPLALIAS CNV\nENDAPPL\n")
    _, _, _, _, head, items = announcing_node(make_node, directory, extra)
    assert head == bytes([2]), head
    types = [i[0] for i in items]
    # The details in their order, then the services.
    assert types == [k for k in ITEM_ORDER if k in types] + [6, 6], types
    services = [(addr_text(v[:7]), v[8:8 + v[7]].decode(), v[8 + v[7]]) for t, v in items if t == 6]
    assert services == [("Q1PRX", "PRXALI", 3), ("Q1BBS", "MAIL", 3)], services
