"""Long replies from the node to the Linux kernel's TCP, through a TUN port
in a network namespace (the node's own stack): a stored message of 70 kB
to 1 MB fetched by poplib and read by a telnet user with R, and a file of a
megabyte by HTTP, with the client's sending side closed right after the
request or a second later; the half-close on the host's stack as well.
Everything arrives whole and byte for byte."""

import os
import random
import subprocess

import pytest

from qnnode import free_ports
from tunnet import PY, TSHARK, TunNet

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not TSHARK,
                                reason="needs root (namespaces, TUN) and tshark")

HERE = os.path.dirname(os.path.abspath(__file__))
# Passwords that are no shipped examples: logins from beyond loopback are
# refused while an example is in use.
FILES = {"USERPASS.SYS": "Q2USR Zr7kw2pQ\n", "PASSWORD.SYS": "Q8SYS Lm3vX9tQ2w\n",
         "POPUSERS.SYS": "q2usr popsecret\n"}
PROMPT = rb"B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,\? >\r\n"


def body_lines(size, seed):
    """Text lines of about size bytes in all (their LF ends counted), each
    numbered, none beginning with a full stop or longer than a stored line."""
    rnd = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:-"
    lines, total = [], 0
    while total < size:
        line = "%06d %s" % (len(lines) + 1, "".join(rnd.choice(letters) for _ in range(rnd.randint(0, 120))))
        lines.append(line.rstrip())
        total += len(lines[-1]) + 1
    return lines


def message_file(lines):
    """Message 1, personal mail from Q1ABC to Q2USR, with the lines as its text."""
    return "1 PN Q1ABC 1700000000 Q2USR\nLong one\n" + "".join(l + "\n" for l in lines)


def mail_net(make_node, lines):
    pop3 = free_ports(1)[0]
    files = dict(FILES, **{"PMS/00001": message_file(lines)})
    net = TunNet(make_node, mtus=(1500,), files=files,
                 extra_cfg="PMSCALL Q1NOD\nPOP3PORT %d\n" % pop3)
    return net, pop3


def ns_python(host, script, *args, timeout=240):
    """Runs script in the host's namespace with args; its standard output."""
    r = host.run(PY, "-c", script, HERE, *[str(a) for a in args], timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


# Run inside the namespace: poplib fetches message 1 and writes its lines,
# LF-terminated, to the file named.
NS_POP3 = r"""
import poplib, sys
host, port, path = sys.argv[2], int(sys.argv[3]), sys.argv[4]
p = poplib.POP3(host, port, timeout=30)
p.user("Q2USR")
p.pass_("popsecret")
_, lines, octets = p.retr(1)
with open(path, "wb") as f:
    f.write(b"".join(l + b"\n" for l in lines))
p.quit()
print(octets)
"""


@pytest.mark.parametrize("size", [70_000, 1_000_000])
def test_poplib_retrieves_a_long_message_whole(make_node, tmp_path, size):
    lines = body_lines(size, size)
    net, pop3 = mail_net(make_node, lines)
    try:
        (a,) = net.hosts
        path = tmp_path / "retr.txt"
        ns_python(a, NS_POP3, a.node_addr, pop3, path)
        header, _, text = path.read_bytes().partition(b"\n\n")
        assert b"Subject: Long one" in header, header
        assert text == "".join(l + "\n" for l in lines).encode(), (len(text), size)
    finally:
        net.close()


# Run inside the namespace: Q2USR logs in by telnet, enters the mailbox and
# reads message 1 with R; what came after the command, to the file named.
NS_READ = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qnnode import recv_until
from telnet_client import telnet_login
host, port, path = sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = telnet_login(port, "Q2USR", "Zr7kw2pQ", until=rb"LA for languages\r\n", timeout=20, host=host)
s.sendall(b"PMS\r\n")
recv_until(s, rb"\? >\r\n", 20)
s.sendall(b"NP 0\r\n")
recv_until(s, rb"Pagination is OFF[\s\S]*\? >\r\n", 20)
s.sendall(b"R 1\r\n")
got = recv_until(s, rb"\[ end of message 1 \]\r\n", 60)
with open(path, "wb") as f:
    f.write(got)
s.close()
"""


def test_a_telnet_user_reads_a_long_message_whole(make_node, tmp_path):
    lines = body_lines(82_000, 82)
    net, _ = mail_net(make_node, lines)
    try:
        (a,) = net.hosts
        path = tmp_path / "read.txt"
        ns_python(a, NS_READ, a.node_addr, net.telnet, path)
        got = path.read_bytes().decode("latin-1")
        _, _, text = got.partition("Subj: Long one\r\n\r\n")
        text = text.partition("[ end of message 1 ]\r\n")[0].replace("\r\n", "\n")
        assert text == "".join(l + "\n" for l in lines) + "\n", (len(text), got[:300])
    finally:
        net.close()


# Run inside the namespace (or on the host with the loopback address): an
# HTTP/1.0 GET of the path. With after >= 0 the client closes its sending
# side once that many bytes of the reply have come, as nc -N and many
# scripts do (0: right after the request). Reads to the end and writes the
# whole reply to the file named.
NS_GET = r"""
import socket, sys
host, port, target, after, path = sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6]
s = socket.create_connection((host, port), timeout=60)
s.sendall(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
got = bytearray()
while True:
    if len(got) >= after >= 0:
        s.shutdown(socket.SHUT_WR)
        after = -1
    b = s.recv(65536 if after < 0 else after - len(got))
    if not b:
        break
    got += b
with open(path, "wb") as f:
    f.write(got)
"""


def http_body(path):
    reply = path.read_bytes()
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200") or head.startswith(b"HTTP/1.1 200"), head[:200]
    return body


BLOB = bytes(random.Random(1).getrandbits(8) for _ in range(1 << 20))


# The client's sending side: open to the end, closed right after the
# request, closed with the reply under way (the own stack has at most a
# window of 64 kB out, so most of the megabyte is still to come).
@pytest.mark.parametrize("half_close", [-1, 0, 65536])
def test_a_megabyte_by_http_whatever_the_client_does_with_its_sending_side(make_node, tmp_path,
                                                                           half_close):
    net = TunNet(make_node, mtus=(1500,), files={"HTTP/big.bin": BLOB})
    try:
        (a,) = net.hosts
        path = tmp_path / "reply.bin"
        ns_python(a, NS_GET, a.node_addr, net.http, "/big.bin", half_close, path)
        body = http_body(path)
        assert body == BLOB, len(body)
    finally:
        net.close()


def test_the_host_stack_also_answers_a_client_that_half_closed(make_node, tmp_path):
    """Many clients at once, each closing its sending side after the request,
    all on the host's stack: every reply whole."""
    net = TunNet(make_node, mtus=(1500,), files={"HTTP/big.bin": BLOB})
    try:
        paths = [tmp_path / ("reply%d.bin" % i) for i in range(8)]
        procs = [subprocess.Popen([PY, "-c", NS_GET, HERE, "127.0.0.1", str(net.http), "/big.bin", "0",
                                   str(p)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                 for p in paths]
        try:
            for p in procs:
                out, _ = p.communicate(timeout=240)
                assert p.returncode == 0, out
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait(10)
        for p in paths:
            body = http_body(p)
            assert body == BLOB, (p.name, len(body))
    finally:
        net.close()
