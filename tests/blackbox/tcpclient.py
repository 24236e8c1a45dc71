"""A client of the node's own TCP run inside a test's network namespace:
a telnet login, or bulk data through the echo service or into discard."""

import os

from tunnet import PY

HERE = os.path.dirname(os.path.abspath(__file__))

# Run inside the namespace: one client of the node's own stack.
#   login HOST PORT: logs in and runs VERSION; prints the answer.
#   echo HOST PORT N: N bytes of text lines through the echo service while
#     reading the echo; prints OK or what differs.
#   discard HOST PORT N: N bytes into discard, then the close; prints what
#     came back after the banner.
NS_CLIENT = r"""
import random, socket, sys, threading
sys.path.insert(0, sys.argv[1])
from qnnode import recv_until
mode, host, port = sys.argv[2], sys.argv[3], int(sys.argv[4])
s = socket.create_connection((host, port), timeout=60)
if mode == "login":
    recv_until(s, rb"Callsign: ", 20)
    s.sendall(b"Q8ABC\r\n")
    recv_until(s, rb"assword: ", 20)
    s.sendall(b"Zr7kw2pQ\r\n")
    recv_until(s, rb"LA for languages\r\n", 20)
    s.sendall(b"VERSION\r\n")
    sys.stdout.write(recv_until(s, rb"router", 20).decode("latin-1"))
    s.close()
    sys.exit(0)
n = int(sys.argv[5])
recv_until(s, rb"finish\r\n\r\n", 20)
rnd = random.Random(7)
letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,"
lines = []
size = 0
while size < n:
    line = bytes(rnd.choice(letters) for _ in range(rnd.randint(1, 200))) + b"\r\n"
    lines.append(line)
    size += len(line)
data = b"".join(lines)
# Each call may wait a minute: sendall's limit would be the whole transfer's,
# and recv_until left its own short one behind.
s.settimeout(60)
failed = []
def send():
    try:
        view = memoryview(data)
        while view:
            view = view[s.send(view[:65536]):]
        s.shutdown(socket.SHUT_WR)
    except OSError as e:
        failed.append(e)
t = threading.Thread(target=send)
t.start()
got = bytearray()
while True:
    b = s.recv(65536)
    if not b:
        break
    got += b
t.join()
if failed:
    print("SEND FAILED %r after %d back" % (failed[0], len(got)))
    sys.exit(0)
if mode == "echo":
    if bytes(got) == data:
        print("OK %d" % len(data))
    else:
        i = next((k for k in range(min(len(got), len(data))) if got[k] != data[k]), min(len(got), len(data)))
        print("DIFFER at %d of %d (got %d)" % (i, len(data), len(got)))
else:
    print("BACK %d" % len(got))
"""


def ns_client(host, *args, timeout=240):
    r = host.run(PY, "-c", NS_CLIENT, HERE, *[str(a) for a in args], timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout
