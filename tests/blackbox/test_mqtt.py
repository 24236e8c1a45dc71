"""The MQTT broker against mosquitto's clients (always MQTT 3.1.1) and raw
sockets: retained messages, QoS 1 and 2, long payloads, the filter rules,
the node's own requests and who may make it transmit, the feed switches,
and the upstream client against a mosquitto broker."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

import pytest

from axlink import udp_socket
from qnnode import example_config, free_port, free_ports, recv_until
from telnet_client import telnet_login
from web_client import body_of, raw_request, status_line

SUB = shutil.which("mosquitto_sub")
PUB = shutil.which("mosquitto_pub")
RR = shutil.which("mosquitto_rr")
BROKER = shutil.which("mosquitto") or ("/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)
pytestmark = pytest.mark.skipif(not (SUB and PUB), reason="mosquitto clients not installed")

CALL = "Q7QRN"
SYSOP_PW = "Wq4kTz8mRp"
FILES = {"PASSWORD.SYS": "Q1ABC %s\nQ8ABC sysoppass\n" % SYSOP_PW, "USERPASS.SYS": "Q8ABC userpass\n"}


def mqtt_node(make_node, files=None, extra="", **keywords):
    """A started node with a host MQTT port (.mqtt)."""
    mq = free_port()
    kw = {"MQTTPORT": "%d %d" % (free_port(), mq), "TELNETPORT": "%d %d" % tuple(free_ports(2)),
          "HTTPPORT": "%d %d" % tuple(free_ports(2)), "NODECALL": CALL}
    kw.update(keywords)
    all_files = dict(FILES)
    all_files.update(files or {})
    node = make_node(example_config(**kw) + extra, files=all_files).start()
    node.mqtt = mq
    node.http = int(kw["HTTPPORT"].split()[1])
    node.telnet = int(kw["TELNETPORT"].split()[1])
    node.wait_listening(mq)
    return node


def run(*args, timeout=15, **kw):
    return subprocess.run(list(args), capture_output=True, timeout=timeout, **kw)


def pub(port, *args, timeout=15, **kw):
    return run(PUB, "-h", "127.0.0.1", "-p", str(port), "-V", "mqttv311", *args, timeout=timeout, **kw)


def sub_args(port, *args):
    return [SUB, "-h", "127.0.0.1", "-p", str(port), "-V", "mqttv311", *args]


def start_sub(port, *args):
    """A subscriber that has its SUBACK before this returns (-d prints it)."""
    # Line-buffered, so the SUBACK line is seen when it comes.
    p = subprocess.Popen(["stdbuf", "-oL"] + sub_args(port, "-d", *args), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    deadline = time.time() + 10
    seen = b""
    while time.time() < deadline:
        line = p.stdout.readline()
        seen += line
        if b"SUBACK" in line:
            return p
        if not line and p.poll() is not None:
            break
    p.kill()
    raise AssertionError("no SUBACK: %r" % seen)


def lines_of(p, timeout=20):
    out, _ = p.communicate(timeout=timeout)
    noise = ("Client ", "Subscribed ", "Timed out")
    return [l for l in out.decode(errors="replace").splitlines() if not l.startswith(noise)]


# ---- raw frames ----

def enc_len(n):
    out = b""
    while True:
        b = n % 128
        n //= 128
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def frame(kind, flags, body):
    return bytes([kind << 4 | flags]) + enc_len(len(body)) + body


def s16(text):
    data = text.encode() if isinstance(text, str) else text
    return struct.pack(">H", len(data)) + data


def connect_frame(level=4, user=None, password=None, client=b"raw"):
    flags = 0x02 | (0x80 if user else 0) | (0x40 if password else 0)
    body = s16("MQTT") + bytes([level, flags]) + struct.pack(">H", 60) + s16(client)
    if user:
        body += s16(user)
    if password:
        body += s16(password)
    return frame(1, 0, body)


def read_frame(sock, timeout=5.0):
    """One frame: (type, flags, body), or None when the node closed."""
    sock.settimeout(timeout)
    head = sock.recv(1)
    if not head:
        return None
    mult, length = 1, 0
    while True:
        b = sock.recv(1)[0]
        length += (b & 0x7F) * mult
        mult *= 128
        if not b & 0x80:
            break
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return head[0] >> 4, head[0] & 15, body


def raw_client(node, **kw):
    s = socket.create_connection(("127.0.0.1", node.mqtt), timeout=5)
    s.sendall(connect_frame(**kw))
    assert read_frame(s) == (2, 0, b"\x00\x00")
    return s


def subscribe(sock, *filters, pid=7):
    body = struct.pack(">H", pid) + b"".join(s16(f) + bytes([q]) for f, q in filters)
    sock.sendall(frame(8, 2, body))
    return read_frame(sock)


def closed(sock, timeout=5.0):
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def datagrams(sock, seconds, until=None):
    """What arrives within the time (the node also sends its own beacons);
    stops early at a datagram holding until."""
    got = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        sock.settimeout(max(0.05, deadline - time.time()))
        try:
            data, _ = sock.recvfrom(4096)
        except socket.timeout:
            break
        got.append(data)
        if until is not None and until in data:
            break
    return got


# ---- mosquitto clients ----

def test_retained_qos1_long_payload_and_qos2(make_node):
    node = mqtt_node(make_node)
    port = node.mqtt
    assert pub(port, "-r", "-q", "1", "-t", "t/r", "-m", "v1").returncode == 0
    got = run(*sub_args(port, "-q", "1", "-t", "t/#", "-C", "1", "-W", "10", "-F", "%r %q %t %p"))
    assert got.stdout.decode().strip() == "1 1 t/r v1"
    # An empty retained message clears it: a new subscriber waits in vain.
    assert pub(port, "-n", "-r", "-t", "t/r").returncode == 0
    got = run(*sub_args(port, "-t", "t/r", "-C", "1", "-W", "2"))
    assert got.returncode == 27 and got.stdout == b""

    # 20000 bytes cross the two-byte length field: delivered exact.
    payload = bytes((i * 7 + 3) % 251 for i in range(20000))
    s = start_sub(port, "-q", "1", "-t", "big/x", "-C", "1", "-W", "10", "-N")
    assert pub(port, "-q", "1", "-t", "big/x", "-s", input=payload).returncode == 0
    out, _ = s.communicate(timeout=10)
    assert payload in out

    # QoS 2 completes its handshake, so the publisher exits in time.
    assert pub(port, "-q", "2", "-t", "q/two", "-m", "x", timeout=5).returncode == 0


def test_mqtt5_is_refused_with_the_reason(make_node):
    node = mqtt_node(make_node)
    got = run(PUB, "-h", "127.0.0.1", "-p", str(node.mqtt), "-V", "5", "-t", "a", "-m", "b")
    assert got.returncode == 132, got.returncode
    assert b"Unsupported Protocol Version" in got.stderr + got.stdout


def test_qos_is_the_lower_of_message_and_grant(make_node):
    node = mqtt_node(make_node)
    port = node.mqtt
    s0 = start_sub(port, "-q", "0", "-t", "g/+", "-C", "1", "-W", "10", "-F", "%q %t %p")
    s1 = start_sub(port, "-q", "1", "-t", "g/#", "-C", "1", "-W", "10", "-F", "%q %t %p")
    assert pub(port, "-q", "1", "-t", "g/a", "-m", "m").returncode == 0
    assert lines_of(s0)[-1] == "0 g/a m"
    assert lines_of(s1)[-1] == "1 g/a m"


def test_status_requests_answer_the_asker_only(make_node):
    node = mqtt_node(make_node)
    port = node.mqtt
    other = start_sub(port, "-t", "quarnel/status/#", "-C", "1", "-W", "3")
    # Every getter that needs no record of its own (wall and blog posts
    # are asked for below, once there are some).
    for name in ("links", "routes", "nodes", "circuits", "users", "jlist", "mheard", "channels", "recent",
                 "allwx", "node", "mail/msglist", "stats"):
        assert rr(port, name) is not None, name
    # The answers went to the asker alone.
    assert lines_of(other) == []
    # The call in another case is no request: an ordinary message.
    s = start_sub(port, "-t", "quarnel/get/#", "-C", "1", "-W", "15", "-F", "%t")
    assert pub(port, "-t", "quarnel/get/%s/nodes" % CALL.lower(), "-n").returncode == 0
    assert lines_of(s) == ["quarnel/get/%s/nodes" % CALL.lower()]


def test_list_names_answer_json_arrays(make_node):
    """The status documents the table gives as arrays are arrays, not the
    REST resource's object around one; "users" lists a telnet user."""
    node = mqtt_node(make_node)
    user = telnet_login(node.telnet, "Q8ABC", "userpass")
    try:
        answers = {name: rr(node.mqtt, name)
                   for name in ("links", "routes", "nodes", "circuits", "users", "jlist", "mheard",
                                "channels", "recent", "allwx")}
    finally:
        user.close()
    assert {n: type(a).__name__ for n, a in answers.items() if not isinstance(a, list)} == {}
    assert "Q8ABC" in [u.get("user", "").upper() for u in answers["users"]], answers["users"]


def events_until(p, done, timeout=20):
    """The JSON events a running subscriber (-F "EVENT %x": each payload on
    one line) prints, read until done(events) holds; then the subscriber is
    stopped."""
    events = []
    deadline = time.monotonic() + timeout
    try:
        while not done(events) and time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            if line.startswith(b"EVENT "):
                events.append(json.loads(bytes.fromhex(line[6:].decode())))
    finally:
        p.kill()
        p.wait()
    return events


def test_session_events_name_the_user_to_the_sysops_client_only(make_node):
    node = mqtt_node(make_node)
    topic = ("-t", "quarnel/event/%s/session" % CALL, "-F", "EVENT %x")
    anonymous = start_sub(node.mqtt, *topic)
    sysop = start_sub(node.mqtt, "-u", "Q1ABC", "-P", SYSOP_PW, *topic)
    user = telnet_login(node.telnet, "Q8ABC", "userpass")
    user.sendall(b"BYE\r\n")
    recv_until(user, rb"Goodbye")
    user.close()

    def telnet(events):
        return [(e["@type"], e["user"]) for e in events if e["type"] == "Teln"]

    def both(events):
        return len(telnet(events)) == 2

    assert telnet(events_until(anonymous, both)) == [("SessionBegins", "private"),
                                                     ("SessionEnds", "private")]
    seen = telnet(events_until(sysop, both))
    assert [t for t, _ in seen] == ["SessionBegins", "SessionEnds"], seen
    # Before the login the session has only its address; then the callsign.
    assert seen[0][1].startswith("127.0.0.1") and seen[1][1] == "q8abc", seen


def test_put_needs_the_sysops_credentials(make_node):
    peer = udp_socket()
    peer_port = peer.getsockname()[1]
    node_port = free_port(socket.SOCK_DGRAM)
    extra = ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
             "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
             "\tUDPREMOTE %d\nENDPORT\n" % (node_port, peer_port))
    node = mqtt_node(make_node, extra=extra)
    port = node.mqtt
    # An AX.25 UI frame Q1ABC-0 -> Q2XYZ-0, PID F0, "hi".
    def call(c, last):
        c = c.ljust(6).encode()
        return bytes(b << 1 for b in c) + bytes([0x60 | (1 if last else 0)])
    ax = call("Q2XYZ", False) + call("Q1ABC", True) + b"\x03\xf0hi"
    topic = "quarnel/put/%s/ax25/2" % CALL
    watcher = start_sub(port, "-t", "quarnel/put/#", "-C", "1", "-W", "3")
    assert pub(port, "-t", topic, "-s", input=ax).returncode == 0
    assert pub(port, "-t", topic, "-u", "Q1ABC", "-P", "wrong", "-s", input=ax).returncode == 0
    assert not any(ax in d for d in datagrams(peer, 2.0))
    assert lines_of(watcher) == []  # consumed, never distributed
    # The frame put is sent, and the monitor feed shows it as it shows every
    # frame the node sends.
    axmon = start_sub(port, "-t", "quarnel/axmon/%s/#" % CALL, "-C", "1", "-W", "10", "-F", "%t %p")
    assert pub(port, "-t", topic, "-u", "Q1ABC", "-P", SYSOP_PW, "-s", input=ax).returncode == 0
    assert any(ax in d for d in datagrams(peer, 5.0, until=ax))
    shown = "\n".join(lines_of(axmon))
    assert shown.startswith("quarnel/axmon/%s/sent/2/UI {" % CALL), shown
    assert '"from": "Q1ABC"' in shown and '"to": "Q2XYZ"' in shown, shown


def rr(port, name, timeout=15):
    """A status request and its JSON answer (None when none came)."""
    got = run(RR, "-h", "127.0.0.1", "-p", str(port), "-V", "mqttv311", "-t",
              "quarnel/get/%s/%s" % (CALL, name), "-e", "quarnel/status/%s/%s" % (CALL, name.split("/")[0]),
              "-n", "-W", str(timeout), timeout=timeout + 10)
    return json.loads(got.stdout.decode()) if got.returncode == 0 else None


def test_chat_and_wall_take_puts_and_answer_requests(make_node):
    node = mqtt_node(make_node, WALLFLAGS=1, BLOGFLAGS=1)
    port = node.mqtt
    sysop = ("-u", "Q1ABC", "-P", SYSOP_PW)
    chat = {"sender": "Q1ABC", "channel": "5", "name": "Tess", "text": "hello via mqtt"}
    wall = {"sender": "Q1ABC", "text": "on the wall"}
    blog = {"sender": "Q1ABC", "replyto": "0", "subject": "News", "text": "in the blog"}
    # Without the sysop's credentials nothing reaches the modules.
    assert pub(port, "-t", "quarnel/put/%s/chat" % CALL, "-m", json.dumps(chat)).returncode == 0
    assert pub(port, "-t", "quarnel/put/%s/wall" % CALL, "-m", json.dumps(wall)).returncode == 0
    assert pub(port, "-t", "quarnel/put/%s/blog" % CALL, "-m", json.dumps(blog)).returncode == 0
    assert rr(port, "recent") == [] and rr(port, "wall/msg/1", timeout=2) is None
    assert rr(port, "blog/msg/1", timeout=2) is None
    for kind, data in (("chat", chat), ("wall", wall), ("blog", blog)):
        assert pub(port, "-t", "quarnel/put/%s/%s" % (CALL, kind), *sysop, "-m", json.dumps(data)).returncode == 0
    recent = rr(port, "recent")
    assert [(r["channel"], r["sender"], r["name"], r["text"]) for r in recent] == [
        (5, "Q1ABC", "Tess", "hello via mqtt")], recent
    channels = rr(port, "channels")
    assert [c["number"] for c in channels] == [5], channels
    post = rr(port, "wall/msg/1")
    assert "on the wall" in json.dumps(post), post
    article = rr(port, "blog/msg/1")
    assert "in the blog" in json.dumps(article), article
    # A put without its keys is consumed and changes nothing.
    assert pub(port, "-t", "quarnel/put/%s/chat" % CALL, *sysop, "-m", '{"text": "x"}').returncode == 0
    assert len(rr(port, "recent")) == 1


def post(node, path, body):
    return raw_request(node.http, b"POST %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (path, len(body), body))


def test_rest_resource_publishes_and_counts(make_node):
    node = mqtt_node(make_node, LOCATOR="JO01aa", QTH="Testville")
    s = start_sub(node.mqtt, "-t", "rest/#", "-t", "quarnel/config/+", "-C", "2", "-W", "10", "-F", "%t %x")
    reply = post(node, b"/api/v1/mqtt/msgs", b'{"topic": "rest/a", "message": "from \\"REST\\""}')
    assert status_line(reply).endswith(b"200 Ok") and json.loads(body_of(reply)) == {"status": "message sent"}
    # A request topic through the resource: the node information goes to
    # every subscriber of the configuration topic.
    reply = post(node, b"/api/v1/mqtt/msgs", b'{"topic": "quarnel/get/%s/config", "message": ""}' % CALL.encode())
    assert json.loads(body_of(reply)) == {"status": "message sent"}
    got = [(t, bytes.fromhex(x).decode()) for t, x in (l.split(" ") for l in lines_of(s))]
    assert got[0] == ("rest/a", 'from "REST"')
    topic, info = got[1]
    info = json.loads(info)
    assert topic == "quarnel/config/%s" % CALL
    assert info["qth"] == "Testville" and info["locator"].upper() == "JO01AA"
    assert info["software"]["name"] == "QnWin"
    for body in (b'{"topic": "a"}', b'{"topic": "a", "message": "x", "qos": 3}', b"{"):
        assert b" 400 " in status_line(post(node, b"/api/v1/mqtt/msgs", body)), body
    assert b" 404 " in status_line(post(node, b"/api/v1/mqtt/other", b"{}"))
    stats = json.loads(body_of(raw_request(node.http, b"GET /api/v1/mqtt/stats HTTP/1.0\r\n\r\n")))
    broker = stats["mqtt"]["broker"]
    assert broker["clientsTotal"] >= 1 and broker["msgsRcvd"] >= 0 and broker["maxTopics"] >= 2
    assert stats["mqtt"]["publisher"]["isConnected"] is False


def test_interactive_client_subscribes_and_publishes(make_node):
    """The sysop's MQTT command against the node's own broker: SUB shows the
    SUBACK and later messages, PUB -r1 sends a retained QoS 1 message."""
    node = mqtt_node(make_node)
    t = telnet_login(node.telnet, "Q8ABC", "userpass", until=rb"list of commands")
    t.sendall(b"@ sysoppass\r\n")
    recv_until(t, rb"Ok\r\n")
    t.sendall(b"MQTT 127.0.0.1 %d\r\n" % node.mqtt)
    recv_until(t, rb"Connected to ")
    t.sendall(b"SUB t/#\r\n")
    recv_until(t, rb"Sub ack \[\d+\]")
    assert pub(node.mqtt, "-t", "t/x", "-m", "to the client").returncode == 0
    recv_until(t, rb"Topic: t/x, len 13\r\nto the client\r\n")
    t.sendall(b"PUB -r1 test/a hello world\r\n")
    got = run(*sub_args(node.mqtt, "-q", "1", "-t", "test/a", "-C", "1", "-W", "10", "-F", "%r %q %t %p"))
    assert got.stdout.decode().strip() == "1 1 test/a hello world"
    t.sendall(b"BYE\r\n")
    t.close()


def test_an_mtp_message_to_mqtt_reaches_the_subscribers(make_node):
    """A message to mqtt@<node> whose body is {"type": "publish", ...} is
    published to the local subscribers; a body that is no JSON only logs."""
    node = mqtt_node(make_node)
    s = start_sub(node.mqtt, "-t", "t/from/mtp", "-C", "1", "-W", "10", "-F", "%t %p")
    t = telnet_login(node.telnet, "Q8ABC", "userpass", until=rb"list of commands")
    t.sendall(b"MTP\r\n")
    recv_until(t, rb"MTPv2 READY")
    for body in (b"not json", b'{"type": "publish", "topic": "t/from/mtp", "payload": "via mtp"}'):
        t.sendall(b"POST mqtt@%s\r\n%s\r\n/EX\r\n" % (CALL.encode(), body))
        recv_until(t, rb"saved")
    assert lines_of(s, timeout=15) == ["t/from/mtp via mtp"]
    node.wait_log(r"Error parsing JSON from MTP: 'not json")
    t.close()


# ---- raw sockets ----

def test_raw_frames_refused_and_split(make_node):
    node = mqtt_node(make_node)
    # Reserved frame types and a PUBLISH at QoS 3 end the connection.
    for bad in (frame(0, 0, b""), frame(15, 0, b""), frame(3, 6, s16("a/b") + b"\x00\x01x"),
                frame(3, 0, s16("a/+") + b"x"), frame(3, 0, s16(b"a\x00b") + b"x")):
        s = raw_client(node)
        s.sendall(bad)
        assert closed(s), bad
        s.close()
    # A level other than 4 learns why before the close.
    s = socket.create_connection(("127.0.0.1", node.mqtt), timeout=5)
    s.sendall(connect_frame(level=3))
    assert read_frame(s) == (2, 0, b"\x00\x01")
    assert closed(s)
    s.close()

    # Frames written a byte at a time, and a length in four bytes.
    sub = raw_client(node)
    assert subscribe(sub, ("s/#", 1)) == (9, 0, b"\x00\x07\x01")
    p = raw_client(node)
    msg = frame(3, 2, s16("s/x") + b"\x00\x05" + b"split")
    for b in msg:
        p.send(bytes([b]))
    assert read_frame(p) == (4, 0, b"\x00\x05")
    assert read_frame(sub) == (3, 2, s16("s/x") + b"\x00\x05split")
    padded = b"\x30" + bytes([0x86, 0x80, 0x80, 0x00]) + s16("s/y") + b"y"
    p.sendall(padded)
    assert read_frame(sub) == (3, 0, s16("s/y") + b"y")


def test_subscribe_limits_and_filters(make_node):
    node = mqtt_node(make_node)
    s = raw_client(node)
    filters = [("f/%d" % i, 0) for i in range(509)]
    kind, _, body = subscribe(s, *filters)
    assert kind == 9 and body[2:] == b"\x00" * 509
    # The 510th filter in one SUBSCRIBE ends the connection.
    s2 = raw_client(node)
    body = struct.pack(">H", 1) + b"".join(s16("g/%d" % i) + b"\x00" for i in range(510))
    s2.sendall(frame(8, 2, body))
    assert closed(s2)
    # Requested QoS 3 ends it too; QoS 2 is granted as 1.
    s3 = raw_client(node)
    assert subscribe(s3, ("a/b", 2)) == (9, 0, b"\x00\x07\x01")
    s3.sendall(frame(8, 2, struct.pack(">H", 2) + s16("a/c") + b"\x03"))
    assert closed(s3)


def test_feed_switch_follows_the_subscription(make_node):
    """A client on a host socket that subscribes to the raw AX.25 feed gets
    a copy of every frame the node sends on a port."""
    peer = udp_socket()
    node_port = free_port(socket.SOCK_DGRAM)
    extra = ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
             "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
             "\tUDPREMOTE %d\nENDPORT\n" % (node_port, peer.getsockname()[1]))
    node = mqtt_node(make_node, extra=extra)
    s = raw_client(node)
    assert subscribe(s, ("quarnel/ax25/%s/#" % CALL, 0))[0] == 9
    # The sysop's put makes the node send a frame, which the feed copies.
    def call(c, last):
        return bytes(b << 1 for b in c.ljust(6).encode()) + bytes([0x60 | (1 if last else 0)])
    ax = call("Q2XYZ", False) + call("Q1ABC", True) + b"\x03\xf0fd"
    assert pub(node.mqtt, "-t", "quarnel/put/%s/ax25/2" % CALL, "-u", "Q1ABC", "-P", SYSOP_PW,
               "-s", input=ax).returncode == 0
    kind, _, body = read_frame(s, timeout=10)
    assert kind == 3 and body.startswith(s16("quarnel/ax25/%s/sent/2" % CALL)) and ax in body


# ---- the upstream client against mosquitto ----

class Upstream:
    """A mosquitto broker on a free port, its log in a file."""

    def __init__(self, tmp_path):
        self.port = free_port()
        self.conf = tmp_path / "up.conf"
        self.conf.write_text("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                             "log_dest stderr\nlog_type all\n" % self.port)
        self.log = tmp_path / "up.log"
        self.proc = None

    def start(self):
        self.err = open(self.log, "ab")
        self.proc = subprocess.Popen([BROKER, "-c", str(self.conf)], stderr=self.err)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not listen")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.err.close()
            self.proc = None

    def text(self):
        return self.log.read_text(errors="replace")

    def status(self, timeout=20):
        """The retained status of the node: "retain qos payload"."""
        got = run(*[SUB, "-h", "127.0.0.1", "-p", str(self.port), "-V", "mqttv311",
                    "-t", "quarnel/event/+/status", "-C", "1", "-W", str(timeout), "-F", "%r %q %t %p"],
                  timeout=timeout + 5)
        return got.stdout.decode().strip()

    def wait_log(self, pattern, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if pattern in self.text():
                return
            time.sleep(0.1)
        raise AssertionError("%r not in the broker's log:\n%s" % (pattern, self.text()[-2000:]))


@pytest.fixture
def upstream(tmp_path):
    if not BROKER:
        pytest.skip("mosquitto not installed")
    up = Upstream(tmp_path).start()
    yield up
    up.stop()


def uplink_node(make_node, up):
    # The client starts at the housekeeping run 10 s into each half minute
    # of uptime: the clock runs ten times faster.
    config = example_config(MQTTSERVADDR="127.0.0.1", MQTTSERVPORT=up.port, NODECALL=CALL,
                            TELNETPORT="%d %d" % tuple(free_ports(2)),
                            HTTPPORT="%d %d" % tuple(free_ports(2)))
    return make_node(config, clock_rate=10).start()


def test_upstream_online_offline_and_reconnect(make_node, upstream):
    node = uplink_node(make_node, upstream)
    upstream.wait_log("as qnl%s-" % CALL)
    assert "(p2, c1, k300)" in upstream.text()
    assert upstream.status() == "1 0 quarnel/event/%s/status online" % CALL
    # The node's request topics are subscribed upstream.
    upstream.wait_log("quarnel/get/%s/#" % CALL)
    upstream.wait_log("quarnel/put/%s/#" % CALL)

    # A broker restart: the node is back within a housekeeping period.
    upstream.stop()
    open(upstream.log, "w").close()
    upstream.start()
    upstream.wait_log("as qnl%s-" % CALL, timeout=30)
    assert upstream.status() == "1 0 quarnel/event/%s/status online" % CALL

    # Shutdown says offline, retained.
    node.stop()
    assert upstream.status() == "1 0 quarnel/event/%s/status offline" % CALL


def test_upstream_will_says_offline_when_killed(make_node, upstream):
    node = uplink_node(make_node, upstream)
    upstream.wait_log("as qnl%s-" % CALL)
    assert upstream.status() == "1 0 quarnel/event/%s/status online" % CALL
    node.proc.send_signal(signal.SIGKILL)
    node.proc.wait(timeout=10)
    assert upstream.status() == "1 0 quarnel/event/%s/status offline" % CALL


def voluntary_switches(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise AssertionError("no voluntary_ctxt_switches in /proc/%d/status" % pid)


def test_an_idle_node_with_the_uplink_connected_sleeps(make_node, upstream):
    # Connected and with nothing to send, the uplink waits on its socket:
    # the node's loop wakes about once a second, not every 10 ms (about a
    # hundred times a second, the pace of a process that polls).
    telnet = free_ports(2)
    config = example_config(MQTTSERVADDR="127.0.0.1", MQTTSERVPORT=upstream.port, NODECALL=CALL,
                            TELNETPORT="%d %d" % tuple(telnet),
                            HTTPPORT="%d %d" % tuple(free_ports(2)))
    node = make_node(config, files=FILES).start()
    upstream.wait_log("as qnl%s-" % CALL, timeout=40)
    upstream.wait_log("quarnel/put/%s/#" % CALL)
    time.sleep(2)
    before, t0 = voluntary_switches(node.proc.pid), time.monotonic()
    time.sleep(5)
    per_second = (voluntary_switches(node.proc.pid) - before) / (time.monotonic() - t0)
    assert per_second < 20, "%.1f wake-ups a second" % per_second
    # Asleep, the uplink still carries what the node publishes next: a
    # login's session event reaches the upstream broker.
    sub = subprocess.Popen([SUB, "-h", "127.0.0.1", "-p", str(upstream.port), "-V", "mqttv311",
                            "-t", "quarnel/event/%s/session" % CALL, "-C", "1", "-W", "20"],
                           stdout=subprocess.PIPE)
    upstream.wait_log("quarnel/event/%s/session" % CALL)
    user = telnet_login(telnet[1], "Q8ABC", "userpass")
    out, _ = sub.communicate(timeout=30)
    user.close()
    assert b"SessionBegins" in out, out
