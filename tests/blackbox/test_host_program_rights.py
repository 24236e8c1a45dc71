"""Host programs (RHP, the AGWPE server) are the sysop's tool. A client that
proved only a user's password is that user: it acts under the user's own
callsign, reaches what the node routes from the node's own addresses,
watches radio ports, and holds its share of the handles. The node runs
with two TUN ports whose kernels have public addresses (198.51.0.1 and
198.52.0.1, each in a namespace of its own) and a KISS radio port on a
pseudo-terminal; the attacker is a client on the first kernel's host,
honest users are on the second, and the sysop is a client on the node's
own loopback. Each attack here worked before and is refused now, while
the honest uses go on working."""

import os
import socket
import statistics
import time

import pytest

from agwpe import AgwClient, login_data
from kisstnc import KissTnc, frame, split
from qnnode import NetnsPair, free_ports, netns_socket, open_pty, recv_until
from rhp_client import RhpClient
from tunnet import TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root (namespaces, TUN)")

UNAUTHORISED = {"errCode": 14, "errText": "Unauthorised"}
DUPLICATE = {"errCode": 9, "errText": "Duplicate socket"}
USERS = "Q8ABC userpass\nQ1ATK atkpass\nQ1USR usrpass\nQ2USR usr2pass\n"
# Two applications of the node's: the first answers on the radio port
# (APPLMASK), the second on no port at all.
APPLS = ("APPL 1\n\tAPPLNAME WEBAPP\n\tAPPLCALL Q1NOD-8\n\tAPPLALIAS QAPP\nENDAPPL\n"
         "APPL 2\n\tAPPLCALL Q1NOD-7\nENDAPPL\n")


class Hosts:
    """The node (Q1NOD) with TUN ports 1 and 2 and the radio port 3; RHP,
    AGWPE and telnet on both stacks, and a SOCKS port the node keeps closed."""

    def __init__(self, make_node):
        self.rhp_port, self.agw_port, self.socks_port = free_ports(3)
        master, pty = open_pty()
        radio = ("INTERFACE 3\n\tTYPE ASYNC\n\tPROTOCOL KISS\n\tCOM %s\n\tSPEED 9600\n\tMTU 256\n"
                 "ENDINTERFACE\nPORT 3\n\tID Radio\n\tINTERFACENUM 3\n\tAPPLMASK 2\nENDPORT\n" % pty)
        self.net = TunNet(make_node, mtus=(1500, 1500), top=198, first_net=51, extra_cfg=radio,
                          head_cfg="MAXSESSIONS 40\nNODESINTERVAL 0\nRHPPORT %d\nAGWPORT %d\nSOCKSPORT %d\n"
                                   % (self.rhp_port, self.agw_port, self.socks_port) + APPLS,
                          files={"USERPASS.SYS": USERS, "PASSWORD.SYS": "Q8ABC s3cret-op\n"})
        self.tnc = KissTnc(master)
        self.attacker, self.honest = self.net.hosts
        self.node = self.net.node

    def socket(self, host, port, to=None, source=None):
        """A TCP connection from a kernel's host (from another of its
        addresses when given) to the node's own stack."""
        s = netns_socket(host.ns)
        s.settimeout(10)
        if source:
            s.bind((source, 0))
        s.connect((to or host.node_addr, port))
        return s

    def rhp(self, host, user, password, source=None):
        c = RhpClient(None, sock=self.socket(host, self.rhp_port, source=source))
        assert c.request({"type": "auth", "user": user, "pass": password})["errCode"] == 0
        return c

    def sysop(self):
        """The sysop's client: from the node's own loopback, no password."""
        return RhpClient(self.rhp_port)

    def close(self):
        self.net.close()


@pytest.fixture
def hosts(make_node):
    h = Hosts(make_node)
    yield h
    h.close()


def code(reply):
    return {k: reply.get(k) for k in ("errCode", "errText")}


def test_a_user_reaches_neither_the_hosts_loopback_nor_what_the_node_does_not_route(hosts):
    atk = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
    console, smtp = free_ports(2)
    # The host's loopback as a source (the operator's remote console takes
    # datagrams from there) or as a destination (mail sent "from this
    # machine"), the node itself, and an address the node has no route for
    # (a connection would leave through the host's own sockets).
    for request, want in [
        ({"type": "open", "pfam": "inet", "mode": "dgram", "local": "127.0.0.1:7307", "flags": 0},
         UNAUTHORISED),
        ({"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
          "remote": "127.0.0.1:%d" % smtp}, UNAUTHORISED),
        ({"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
          "remote": "%s:%d" % (hosts.attacker.node_addr, hosts.net.telnet)}, UNAUTHORISED),
        ({"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
          "remote": "203.0.113.9:25"}, {"errCode": 15, "errText": "No Route"}),
    ]:
        assert code(atk.request(request)) == want, request
    # A datagram handle on the node's own address may not send to loopback either.
    d = atk.request({"type": "open", "pfam": "inet", "mode": "dgram", "flags": 0,
                     "local": "%s:5300" % hosts.attacker.node_addr})
    assert d["errCode"] == 0, d
    r = atk.request({"type": "sendto", "handle": d["handle"], "remote": "127.0.0.1:%d" % console,
                     "data": "\u00ff\u00ff"})
    assert code(r) == UNAUTHORISED
    # What the node routes stays open to the user: a TCP connection to the
    # other kernel's host, from the node's address.
    listener = netns_socket(hosts.honest.ns)
    listener.bind((hosts.honest.addr, 7400))
    listener.listen(1)
    listener.settimeout(20)
    r = atk.request({"type": "open", "pfam": "inet", "mode": "stream", "flags": 128, "local": "0.0.0.0:0",
                     "remote": "%s:7400" % hosts.honest.addr})
    assert r["errCode"] == 0, r
    conn, peer = listener.accept()
    assert peer[0] in (hosts.attacker.node_addr, hosts.honest.node_addr)
    conn.close()
    listener.close()
    # The sysop may use the host's loopback.
    s = hosts.sysop()
    r = s.request({"type": "open", "pfam": "inet", "mode": "dgram", "local": "127.0.0.1:%d" % console,
                   "flags": 0})
    assert r["errCode"] == 0, r


def test_the_names_of_the_nodes_own_applications_are_not_a_users_to_take(hosts):
    atk = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
    for name in ("PMS", "CHAT", "BBS", "MYAPP"):
        r = atk.request({"type": "open", "pfam": "unix", "mode": "stream", "local": name, "flags": 1})
        assert code(r) == UNAUTHORISED, name
    # The sysop registers applications, never under a name the node answers
    # to itself; a user who types the name reaches the sysop's program.
    s = hosts.sysop()
    for name in ("PMS", "chat", "BBS", "INFO", "Telnet"):
        r = s.request({"type": "open", "pfam": "unix", "mode": "stream", "local": name, "flags": 1})
        assert code(r) == {"errCode": 9, "errText": "Duplicate socket"}, name
    app = s.request({"type": "open", "pfam": "unix", "mode": "stream", "local": "MYAPP", "flags": 1})
    assert app["errCode"] == 0, app
    user = hosts.socket(hosts.honest, hosts.net.telnet)
    recv_until(user, rb"Callsign: ")
    user.sendall(b"Q1USR\r\n")
    recv_until(user, rb"Password[^:]*: ")
    user.sendall(b"usrpass\r\n")
    recv_until(user, rb"\? for")
    user.sendall(b"MYAPP\r\n")
    accept = s.notice("accept", app["handle"], timeout=10)
    assert accept["remote"].upper() == "Q1USR", accept
    user.close()


def test_the_sysop_takes_no_name_or_callsign_the_node_answers_to(hosts):
    s = hosts.sysop()
    # Named applications: the node's alias and callsign (an SSID too), an
    # APPL's alias, and a service's name as the command parser reads it
    # (blanks and tabs around it, case, an SSID).
    for name in ("QNODE", "Q1NOD", "Q1NOD-3", "QAPP", "WEBAPP", "PMS ", " PMS", "PMS\t", "PMS-1",
                 "bbs ", "qnode-2"):
        r = s.request({"type": "open", "pfam": "unix", "mode": "stream", "local": name, "flags": 1})
        assert code(r) == DUPLICATE, (name, r)
    # A name no user can type as it stands is nobody's.
    r = s.request({"type": "open", "pfam": "unix", "mode": "stream", "local": "MY APP", "flags": 1})
    assert r["errCode"] == 6, r
    # Listeners on the callsigns of the node's applications, on the port
    # that answers them and on one that does not.
    for call in ("Q1NOD-8", "QAPP-5", "Q1NOD-7"):
        r = s.request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 3, "local": call,
                       "flags": 1})
        assert code(r) == DUPLICATE, (call, r)
    # AGWPE registrations of the sysop's client alike.
    agw = AgwClient(hosts.agw_port)
    for call in ("Q1NOD", "QNODE-4", "Q1NOD-8", "QAPP", "Q1NOD-7"):
        assert agw.ask("X", call_from=call)[1] == b"\x00", call
    # What is not the node's stays the sysop's to take.
    assert agw.ask("X", call_from="Q1SYS-6")[1] == b"\x01"
    agw.close()
    r = s.request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 3, "local": "Q1SYS-5",
                   "flags": 1})
    assert r["errCode"] == 0, r
    app = s.request({"type": "open", "pfam": "unix", "mode": "stream", "local": "MYAPP2", "flags": 1})
    assert app["errCode"] == 0, app
    # A user who types its name reaches the sysop's application.
    user = telnet_login_from(hosts, hosts.honest, "Q1USR", "usrpass")
    recv_until(user, rb"\? for")
    t0 = time.monotonic()
    user.sendall(b"myapp2\r\n")
    accept = s.notice("accept", app["handle"], timeout=10)
    print("\nthe sysop's application took the user's call in %.3f s" % (time.monotonic() - t0))
    assert accept["remote"].upper() == "Q1USR", accept
    user.close()


# Names the node answers to, padded or spelt as the command parser still
# reads them: the node's call and alias, an APPL's alias and call, and the
# mailbox's and the BBS's service names (with an SSID, in small letters).
PADDED_NAMES = (" Q1NOD", "Q1NOD\t", " QNODE", "\tQNODE-3", " QAPP", "\tQ1NOD-8", "Q1NOD-8 ",
                "PMS", "PMS-1", "bbs", "Bbs-0")


def call_listener(client, call):
    """The reply to a stream listener on the callsign on the radio port."""
    return client.request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 3,
                           "local": call, "flags": 1})


def test_the_sysops_client_takes_no_padded_name_of_the_nodes(hosts):
    s = hosts.sysop()
    for name in PADDED_NAMES:
        r = call_listener(s, name)
        assert code(r) == DUPLICATE, (name, r)
    agw = AgwClient(hosts.agw_port)
    for name in PADDED_NAMES:
        assert agw.ask("X", call_from=name)[1] == b"\x00", name
    # A callsign no station can call is nobody's to listen on; the node's
    # call with an SSID it does not answer on stays the sysop's programs'.
    for name in (" Q1SYS", "Q1 SYS"):
        r = call_listener(s, name)
        assert r["errCode"] == 6, (name, r)
        assert agw.ask("X", call_from=name)[1] == b"\x00", name
    assert agw.ask("X", call_from="q1nod-2")[1] == b"\x01"
    agw.close()
    r = call_listener(s, "Q1NOD-1")
    assert r["errCode"] == 0, r


def test_a_user_listens_on_no_port_a_node_service_holds(hosts):
    atk = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
    own = hosts.attacker.node_addr
    for local, want in [
        ("%s:%d" % (own, hosts.net.telnet), {"errCode": 9, "errText": "Duplicate socket"}),
        # The node has no SOCKS proxy: the port named for one stays closed,
        # not a user's to answer as the node's proxy.
        ("%s:%d" % (own, hosts.socks_port), {"errCode": 9, "errText": "Duplicate socket"}),
        # A listener of the host's is the sysop's.
        ("0.0.0.0:7401", UNAUTHORISED),
    ]:
        r = atk.request({"type": "open", "pfam": "inet", "mode": "stream", "local": local, "flags": 1})
        assert code(r) == want, local
    # Nor on the node's callsigns (which answer connects themselves).
    for call in ("Q1NOD", "QNODE"):
        r = atk.request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 3, "local": call,
                         "flags": 1})
        assert r["errCode"] in (9, 14), (call, r)
    assert code(hosts.sysop().request({"type": "open", "pfam": "ax25", "mode": "stream", "port": 3,
                                       "local": "Q1NOD", "flags": 1})) == {
        "errCode": 9, "errText": "Duplicate socket"}
    # The next telnet user of the node's own stack meets the node.
    user = hosts.socket(hosts.honest, hosts.net.telnet, to=own)
    assert b"Callsign: " in recv_until(user, rb"Callsign: ", timeout=10)
    user.close()
    assert [m for m in atk.quiet(0.5) if m.get("type") == "accept"] == []
    # A free port of the node's own address is the user's to listen on.
    r = atk.request({"type": "open", "pfam": "inet", "mode": "stream", "local": "%s:7402" % own,
                     "flags": 1})
    assert r["errCode"] == 0, r
    peer = hosts.socket(hosts.honest, 7402, to=own)
    assert atk.notice("accept", r["handle"], timeout=10)["remote"].startswith(hosts.honest.addr)
    peer.close()


def ax25_raw(dst, src, info):
    return frame(dst, src, 0x03, info, pid=0xF0).decode("latin-1")


def radio_frames(tnc, want, timeout=3.0):
    """The AX.25 frames (KISS data frames of port 0) the node put on the radio port."""
    return [split(f[1:]) for f in tnc.frames(1, timeout, want=lambda f: f[:1] == b"\0" and want(f))
            if f and f[:1] == b"\0"]


def test_a_user_acts_under_their_own_callsign_only(hosts):
    atk = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
    # The node shell under another callsign, or under the node's own.
    for local in ("Q2USR", "Q1NOD"):
        r = atk.request({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": local,
                         "remote": "SWITCH"})
        assert code(r) == UNAUTHORISED, local
    r = atk.request({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q1ATK-3",
                     "remote": "SWITCH"})
    assert r["errCode"] == 0, r
    assert atk.notice("recv", r["handle"])["data"] == "Connected to SWITCH\r"
    # Raw frames and UI frames on the radio port: their source is the user's
    # callsign, with any SSID.
    raw = atk.request({"type": "open", "pfam": "ax25", "mode": "raw", "port": 3, "flags": 0})["handle"]
    r = atk.request({"type": "send", "handle": raw, "data": ax25_raw("CQ", "Q2USR", b"forged")})
    assert code(r) == UNAUTHORISED
    ui = atk.request({"type": "socket", "pfam": "ax25", "mode": "dgram"})["handle"]
    assert code(atk.request({"type": "bind", "handle": ui, "local": "Q2USR", "port": 3})) == UNAUTHORISED
    assert atk.request({"type": "send", "handle": raw, "data": ax25_raw("CQ", "Q1ATK-1", b"mine")})["errCode"] == 0
    sent = radio_frames(hosts.tnc, lambda f: b"mine" in f)
    assert [(f[0], f[1]) for f in sent if f[5].endswith(b"mine")] == [("CQ", "Q1ATK-1")]
    # The sysop names any callsign.
    s = hosts.sysop()
    r = s.request({"type": "open", "pfam": "ax25", "mode": "stream", "flags": 128, "local": "Q2USR",
                   "remote": "SWITCH"})
    assert r["errCode"] == 0, r
    # AGWPE: a client from a public address logs in as a user and registers,
    # sends and connects under that user's callsign only.
    agw = AgwClient(None, sock=hosts.socket(hosts.attacker, hosts.agw_port))
    agw.send("P", data=login_data("Q1ATK", "atkpass"))
    assert agw.ask("X", call_from="Q2USR")[1] == b"\x00"
    assert agw.ask("X", call_from="Q1ATK-5")[1] == b"\x01"
    radio = 2  # AGWPE counts ports from 0
    agw.send("M", port=radio, pid=0xF0, call_from="Q2USR", call_to="CQ", data=b"agw forged")
    forged = frame("CQ", "Q2USR", 0x03, b"raw forged", pid=0xF0)
    agw.send("K", port=radio, data=b"\x20" + forged)
    agw.send("M", port=radio, pid=0xF0, call_from="Q1ATK-5", call_to="CQ", data=b"agw mine")
    sent = radio_frames(hosts.tnc, lambda f: b"agw mine" in f)
    assert [(f[0], f[1], f[5]) for f in sent if b"agw" in f[5] or b"raw forged" in f[5]] == [
        ("CQ", "Q1ATK-5", b"\xf0agw mine")]
    agw.close()


def test_one_user_cannot_hold_every_handle(hosts):
    clients, held = [], 0
    for _ in range(8):
        try:
            c = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
        except (OSError, AssertionError, EOFError):
            break
        clients.append(c)
        for _ in range(64):
            if c.request({"type": "socket", "pfam": "ax25", "mode": "dgram"})["errCode"] != 0:
                break
            held += 1
    print("\nthe attacker's %d connections hold %d handles" % (len(clients), held))
    assert len(clients) == 8 and held <= 256
    # Another user, from another address, still gets handles.
    honest = hosts.rhp(hosts.honest, "Q1USR", "usrpass")
    took = []
    for _ in range(5):
        t = time.monotonic()
        r = honest.request({"type": "socket", "pfam": "ax25", "mode": "dgram"})
        took.append(time.monotonic() - t)
        assert r["errCode"] == 0, r
    print("the honest user's socket request took %.1f ms (median of 5)" % (statistics.median(took) * 1000))
    for c in clients:
        c.close()


def test_two_users_leave_handles_for_a_third(hosts):
    # Two users, each from an address of its own, take all the handles
    # they are given.
    second = "198.51.0.3"
    NetnsPair.ip("-n", hosts.attacker.ns, "addr", "add", second + "/24", "dev", hosts.attacker.dev)
    clients, held = [], {}
    for user, password, source in (("Q1ATK", "atkpass", None), ("Q2USR", "usr2pass", second)):
        held[user] = 0
        for _ in range(8):
            c = hosts.rhp(hosts.attacker, user, password, source=source)
            clients.append(c)
            took = 0
            while took < 64 and c.request({"type": "socket", "pfam": "ax25", "mode": "dgram"})["errCode"] == 0:
                took += 1
            held[user] += took
            if took < 64:
                break
    print("\nhandles held: %s" % held)
    # A third user, who holds none, still gets some.
    honest = hosts.rhp(hosts.honest, "Q1USR", "usrpass")
    took, answers = [], []
    for _ in range(5):
        t = time.monotonic()
        answers.append(honest.request({"type": "socket", "pfam": "ax25", "mode": "dgram"}))
        took.append(time.monotonic() - t)
    print("the third user's socket requests: %d of 5 answered 0, %.1f ms (median)"
          % (sum(1 for r in answers if r["errCode"] == 0), statistics.median(took) * 1000))
    assert [code(r) for r in answers if r["errCode"]] == []
    assert held["Q1ATK"] + held["Q2USR"] < 512
    for c in clients + [honest]:
        c.close()


def telnet_login_from(hosts, host, call, password):
    s = hosts.socket(host, hosts.net.telnet)
    recv_until(s, rb"Callsign: ")
    s.sendall(call.encode() + b"\r\n")
    recv_until(s, rb"Password[^:]*: ")
    s.sendall(password.encode() + b"\r\n")
    return s


def test_a_user_taps_radio_ports_only(hosts):
    atk = hosts.rhp(hosts.attacker, "Q1ATK", "atkpass")
    # The IP traffic of a TUN port is the sysop's to watch.
    assert code(atk.request({"type": "open", "pfam": "inet", "mode": "raw", "port": 2, "flags": 3})) == UNAUTHORISED
    every = atk.request({"type": "open", "pfam": "inet", "mode": "raw", "port": 0, "flags": 3})
    assert every["errCode"] == 0, every
    radio = atk.request({"type": "open", "pfam": "ax25", "mode": "trace", "port": 3, "flags": 1})
    assert radio["errCode"] == 0, radio
    s = hosts.sysop()
    watch = s.request({"type": "open", "pfam": "inet", "mode": "raw", "port": 2, "flags": 3})["handle"]
    # Another user logs in over telnet from the second kernel's host; a
    # station on the radio port calls CQ.
    user = telnet_login_from(hosts, hosts.honest, "Q1USR", "usrpass")
    recv_until(user, rb"\? for")
    hosts.tnc.send(b"\0" + frame("CQ", "Q3STN", 0x03, b"on the air", pid=0xF0))
    seen = s.wait(lambda m: m.get("handle") == watch and "usrpass" in m.get("data", ""), timeout=10)
    assert seen["action"] == "rcvd"
    heard = atk.wait(lambda m: m.get("handle") == radio["handle"], timeout=10)
    assert (heard["srce"], heard["data"]) == ("Q3STN", "on the air")
    got = [m for m in atk.quiet(1.0) if m.get("handle") == every["handle"]]
    assert got == [], got[:2]
    user.close()
