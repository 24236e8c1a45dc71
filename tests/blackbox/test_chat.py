"""The chat server of one node: users reach it by the node's CHAT command over
telnet and by the chat TCP port, register, talk in channels, and come back to
the node shell when they leave; what they set survives a restart. Web
programs follow the chat and post into it over the /ws/chat WebSocket."""

import asyncio
import json
import re

import pytest

from netrom_nodes import FILES as SYSOP_FILES, Sysop
from qnnode import example_config, free_port, free_ports
from test_mqtt import SUB, lines_of, start_sub
from telnet_client import TelnetClient

PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {"USERPASS.SYS": "Q8RTN secret\nQ9XYZ other\n"}


def chat_node(make_node, **keywords):
    telnet, chat, http = free_port(), free_port(), free_port()
    keywords.setdefault("NUMCONSOLES", 0)
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, CHATPORT=chat,
                                    **keywords), files=FILES)
    node.start()
    node.wait_listening(chat)
    node.http = http
    return node, telnet, chat


def chat_user(port, call, name):
    """A user of the chat TCP port, logged in and welcomed."""
    c = TelnetClient(port)
    c.expect(rb'Please login using "/U callsign name"\r\n')
    c.line("/U %s %s" % (call, name))
    c.expect(rb"You are now logged to channel 1000\r\n")
    c.expect(rb"\(End of list\)\r\n")
    return c


def test_users_of_the_node_and_of_the_chat_port_talk_in_one_channel(make_node):
    node, telnet, chat = chat_node(make_node)
    shell = TelnetClient(telnet).login("Q8RTN", "secret")
    shell.line("CHAT")
    shell.expect(rb"Trying chat\r\n")
    shell.expect(rb'Please register using "/N yourname"\r\n')
    shell.line("/N bob")
    shell.expect(rb"You are now logged to channel 1000\r\n")
    tcp = chat_user(chat, "Q9XYZ", "ann")
    shell.expect(rb"\*\*\* Q9XYZ@QNDEMO \(Ann\) has joined the channel")
    tcp.line("hello bob")
    shell.expect(rb"<Q9XYZ@QNDEMO> \(Ann\): hello bob\r\n")
    shell.line("hi ann")
    tcp.expect(rb"<Q8RTN:Bob>: hi ann\r\n")
    # Leaving the chat brings the telnet user back to the node.
    shell.line("/B")
    shell.expect(re.escape(PROMPT) + rb"Welcome back\r\n")
    assert "Current sessions" in shell.command("USERS", PROMPT)


def test_a_quiet_user_gets_the_keepalive(make_node):
    # Between lines a chat user's session waits without being run on every
    # pass; its keepalive comes all the same. The clock runs 60 times as
    # fast: a keepalive of 120 s comes every 2 s.
    telnet, chat = free_port(), free_port()
    node = make_node(example_config(TELNETPORT=telnet, CHATPORT=chat, NUMCONSOLES=0),
                     files=FILES, clock_rate=60)
    node.start()
    node.wait_listening(chat)
    quiet = chat_user(chat, "Q9XYZ", "ann")
    quiet.line("/KE 120")
    quiet.expect(rb"Interval = 120 secs\r\n")
    for _ in range(2):
        quiet.expect(rb"\d\d:\d\d Chat Keepalive\r\n", timeout=15)


def test_a_tcp_caller_must_log_in_and_what_users_set_survives_a_restart(make_node):
    node, telnet, chat = chat_node(make_node)
    c = TelnetClient(chat)
    c.expect(rb"Please login")
    c.line("hello")
    c.expect(rb'Please login using "/U callsign name"\r\n')
    c.line("/U Q9XYZ ann")
    c.expect(rb"You are now logged to channel 1000\r\n")
    c.line("/Q Hilltop")
    c.expect(rb"QTH is Hilltop\r\n")
    c.line("/T 1000 meeting")
    c.expect(rb"Channel 1000 topic is: meeting\r\n")
    c.line("/B")
    c.close()
    node.stop()
    node.start()
    node.wait_listening(chat)
    again = TelnetClient(chat)
    again.expect(rb"Please login")
    again.line("/U Q9XYZ-5")
    again.expect(rb"Hello Ann\r\n")
    again.line("/Q")
    again.expect(rb"QTH is Hilltop\r\n")
    again.line("/T 1000")
    again.expect(rb"Channel 1000 topic is: meeting\r\n")


def test_two_websocket_clients_follow_the_chat_and_one_posts_into_it(make_node):
    websockets = pytest.importorskip("websockets")
    node, telnet, chat = chat_node(make_node)
    url = "ws://127.0.0.1:%d/ws/chat" % node.http

    async def event(ws, kind):
        """The next event of that kind (events of other kinds come too)."""
        while True:
            e = json.loads(await asyncio.wait_for(ws.recv(), 15))
            if e["event"] == kind:
                return e

    async def talk():
        async with websockets.connect(url) as one, websockets.connect(url) as two:
            node.wait_log(r"\d+ WS session started[\s\S]*\d+ WS session started")
            ann = chat_user(chat, "Q9XYZ", "ann")
            ann.line("hello web")
            for ws in (one, two):
                e = await event(ws, "msg")
                assert (e["channel"], e["user"], e["name"], e["text"]) == (1000, "Q9XYZ", "Ann", "hello web"), e
            # A post from the web: the user sees it, both clients get its
            # message event, and the poster then gets its text back.
            await one.send(json.dumps({"sender": "Q2WEB", "channel": "1000", "name": "webby",
                                       "text": "from the web"}))
            for ws in (one, two):
                e = await event(ws, "msg")
                assert (e["channel"], e["user"], e["text"]) == (1000, "Q2WEB", "from the web"), e
            assert await asyncio.wait_for(one.recv(), 15) == "from the web"
            ann.expect(rb"Q2WEB[^\r]*from the web\r\n", 15)
            # A message without a name posts nothing.
            await one.send(json.dumps({"sender": "Q2WEB", "channel": "1000", "text": "nameless"}))
            node.wait_log(r"\d+ Missing JSON Field")
            ann.line("after that")
            e = await event(two, "msg")
            assert e["text"] == "after that", e
            assert b"nameless" not in ann.buf

    asyncio.run(talk())


@pytest.mark.skipif(not SUB, reason="mosquitto clients not installed")
def test_chat_events_reach_the_nodes_own_broker_without_an_upstream(make_node):
    """With a broker port and no upstream broker, a subscriber of the node's
    own broker gets the chat events as the WebSocket clients do."""
    mqtt = free_ports(2)
    node, telnet, chat = chat_node(make_node, MQTTPORT="%d %d" % tuple(mqtt))
    node.wait_listening(mqtt[1])
    sub = start_sub(mqtt[1], "-F", "%t %x", "-C", "5", "-W", "20", "-t", "quarnel/event/Q7QRN/chat/#")
    ann = chat_user(chat, "Q9XYZ", "ann")
    ann.line("/J 300")
    ann.expect(rb"You are now logged to channel 300\r\n")
    ann.line("hello broker")
    ann.line("/N annie")
    ann.line("/T 300 evening")
    ann.expect(rb"Channel 300 topic is: evening\r\n")
    events = {}
    for line in lines_of(sub, timeout=30):
        topic, payload = line.split(" ", 1)
        events[topic.rsplit("/chat/", 1)[1]] = json.loads(bytes.fromhex(payload))
    assert set(events) == {"join/1000", "join/300", "msg/300", "name", "topic/300"}, events
    assert events["msg/300"]["text"] == "hello broker"
    assert events["name"]["name"] == "Annie"
    assert events["topic/300"]["topic"] == "evening"


def test_links_the_sysop_adds_outlast_a_restart(make_node):
    telnet, chat, http = free_port(), free_port(), free_port()
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=http, CHATPORT=chat, NUMCONSOLES=0,
                                    CHATLINKS="Q1OLD,Q1GONE"), files=SYSOP_FILES)

    def chat_links(*edits):
        node.start()
        node.wait_listening(chat)
        sysop = Sysop(telnet, "Q7QRN", "QNDEMO").t
        sysop.line("CHAT")
        sysop.expect(rb'Please register using "/N yourname"\r\n')
        for line, answer in edits:
            sysop.line(line)
            sysop.expect(re.escape(answer))
        sysop.line("/LINKS *")
        listed = sysop.expect(rb"\(End of list\)\r\n")
        sysop.line("/B")
        sysop.expect(rb"Welcome back\r\n")
        node.stop()
        return listed.split(b"Defined Chatlinks:\r\n", 1)[1]

    assert chat_links(("/LINKS A Q1NEW", b"Ok\r\n"), ("/LINKS D Q1GONE", b"Ok\r\n"),
                      ("/LINKS A q1old", b"Link already exists\r\n")).startswith(
        b"Q1OLD\r\nQ1NEW\r\n(End of list)")
    assert chat_links().startswith(b"Q1OLD\r\nQ1NEW\r\n(End of list)")


def test_what_one_user_set_reaches_the_others_listings_in_caret_form(make_node):
    # 0x9B is a whole CSI and 0x85 a line feed to a terminal that reads
    # 8-bit controls: a name, a status line, a topic and a private message
    # that carry them show them as ESC and a letter would show ("^[[",
    # "^[E") in every listing another user asks for, not only in the lines
    # and alerts the channel delivers.
    node, telnet, chat = chat_node(make_node)
    evil = chat_user(chat, "Q5EVL", "Ev\x9bil")
    for line, answer in (("/J 300", rb"You are now logged to channel 300\r\n"),
                         ("/P Bad\x85guy", rb"\r\n"),
                         ("/T 300 T\x9b2J", rb"Channel 300 topic is: [^\r]*\r\n")):
        evil.line(line)
        evil.expect(answer)
    honest = TelnetClient(chat)
    honest.expect(rb'Please login using "/U callsign name"\r\n')
    honest.line("/U Q1HON Ann")
    seen = honest.expect(rb"\(End of list\)\r\n")  # the short who-list of a new user
    shown = {"short who-list": seen}
    for command in ("/WHO", "/T 300"):
        honest.line(command)
        shown[command] = honest.expect(rb"(\(End of list\)|topic is: [^\r]*)\r\n")
    evil.line("/MSG Q1HON psst\x9b0m")
    shown["private message"] = honest.expect(rb"psst[^\r]*\r\n")
    honest.line("/B")
    honest.close()
    evil.line("/MSG Q1HON@QNDEMO later\x85on")  # kept for when Q1HON comes back
    evil.line("/T 300")  # answered once the message before it is kept
    evil.expect(rb"Channel 300 topic is: [^\r]*\r\n")
    back = TelnetClient(chat)
    back.expect(rb"Please login")
    back.line("/U Q1HON Ann")
    back.expect(rb"\(End of list\)\r\n")
    back.line("/RM")
    shown["stored message"] = back.expect(rb"later[^\r]*\r\n")
    for what, got in shown.items():
        assert b"\x9b" not in got and b"\x85" not in got, (what, got)
    assert b"T^[[2J" in shown["short who-list"], shown
    assert b"Ev^[[il" in shown["/WHO"] and b"Bad^[Eguy" in shown["/WHO"], shown
    assert b"topic is: T^[[2J" in shown["/T 300"], shown
    assert re.search(rb"<\*Q5EVL@QNDEMO\*> \(Ev\^\[\[il\): psst\^\[\[0m\r\n",
                     shown["private message"]), shown
    assert b"later^[Eon\r\n" in shown["stored message"], shown
