"""Idle strangers that hold something while newcomers take the pool: MQTT
subscribers and chat users in a channel are users of services people stay
in, whom only their own limits end: they keep their subscriptions and
names while idle echo connections give way, and a publish to their topic
afterwards still reaches them."""

import socket
import struct
import time

from floods import LOG_LEVEL, USERS
from login_share_clients import closed_by_node, fresh_sources, public_block
from qnnode import example_config, free_port, join_netns
from telnet_client import TelnetClient

CHAT_GREETING = rb'Please login using "/U callsign name"'


def mqtt_connect(client):
    body = (struct.pack("!H", 4) + b"MQTT" + bytes([4, 0x02]) + struct.pack("!H", 0) +
            struct.pack("!H", len(client)) + client)
    return bytes([0x10, len(body)]) + body


def mqtt_subscribe(topic):
    body = struct.pack("!H", 1) + struct.pack("!H", len(topic)) + topic + b"\x00"
    return bytes([0x82, len(body)]) + body


def mqtt_publish(topic, payload):
    body = struct.pack("!H", len(topic)) + topic + payload
    return bytes([0x30, len(body)]) + body


def holder(dest, port, source, *messages):
    """A connection from source that sends each message, reading what comes
    between them, and then says nothing."""
    s = socket.socket()
    s.settimeout(5)
    s.bind((source, 0))
    s.connect((dest, port))
    for m in messages:
        s.sendall(m)
        time.sleep(0.3)
        s.recv(4096)
    return s


def test_idle_subscribers_and_chatters_keep_what_they_hold(node_net, make_node):
    # MAXSESSIONS 10 (five anonymous sessions at most): two MQTT
    # subscribers to q/#, two chat users in the first channel, the rest
    # echo connections after a byte until the node refuses one, all from
    # addresses of their own; the node's clock runs ten times as fast, so
    # they are idle enough within seconds. Then as many newcomers come and
    # stay, one after another: the idle echo connections give way to them,
    # the subscribers and the chat users do not.
    net = node_net
    public_block(net)
    ports = {k: free_port() for k in ("TELNETPORT", "HTTPPORT", "CHATPORT", "ECHOPORT")}
    mqtt = free_port()
    node = net.node(make_node, example_config(MAXSESSIONS=10, NUMCONSOLES=0, LOG=LOG_LEVEL,
                                              MQTTPORT="%d %d" % (free_port(), mqtt), **ports),
                    files=USERS, clock_rate=10)
    node.start()
    node.wait_log(r"started ---")
    sources = iter(fresh_sources(100))
    join_netns(net.ns["pub"])
    dest = net.NODE_PUB
    subs = [holder(dest, mqtt, next(sources), mqtt_connect(b"sub%d" % n), mqtt_subscribe(b"q/#"))
            for n in range(2)]
    chatters = [holder(dest, ports["CHATPORT"], next(sources), b"/U %s Idle\r\n" % call)
                for call in (b"Q1CHA", b"Q1CHB")]
    echoes = []
    while True:
        s = holder(dest, ports["ECHOPORT"], next(sources), b"x")
        if closed_by_node(s, 0.3):
            break
        echoes.append(s)
    time.sleep(12)  # two minutes of the node's clock
    # Newcomers (echo connections that have just sent a byte) come, one
    # after another.
    stay = [holder(dest, ports["ECHOPORT"], next(sources), b"x") for _ in subs + chatters + echoes]
    gave_way = node.log_text().count("Gave way: idle")
    print("\n  %d idle echo holders beside two subscribers and two chat users, %d gave way"
          % (len(echoes), gave_way))
    assert echoes, "no echo connection got in"
    assert gave_way == len(echoes), node.log_text()[-3000:]
    assert not any(closed_by_node(s, 0.3) for s in subs + chatters)
    # Room for what follows: the newcomers leave.
    for s in stay:
        s.close()
    time.sleep(1)
    pub = holder(dest, mqtt, next(sources), mqtt_connect(b"pub"))
    pub.sendall(mqtt_publish(b"q/x", b"after"))
    for sub in subs:
        sub.settimeout(10)
        got = b""
        while b"after" not in got:
            data = sub.recv(4096)
            if not data:
                break
            got += data
        assert b"after" in got, got
    # The publisher leaves: a place in the anonymous half for a chat user.
    pub.close()
    time.sleep(1)
    chat = TelnetClient.__new__(TelnetClient)
    chat.sock = holder(dest, ports["CHATPORT"], next(sources))
    chat.buf, chat.strip_ansi = b"", False
    chat.expect(CHAT_GREETING, timeout=30)
    chat.line("/U Q1CHC Cy")
    chat.expect(rb"You are now logged to channel", timeout=30)
    listed = chat.expect(rb"\(End of list\)\r\n", timeout=30)
    print("  who-list of the newcomer: %r" % listed[-300:])
    assert b"Q1CHA" in listed and b"Q1CHB" in listed, listed
    for s in subs + chatters + echoes + [chat.sock]:
        s.close()
    assert node.stop(timeout=30) == 0
