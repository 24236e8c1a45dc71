"""The chat server of one node: users reach it by the node's CHAT command over
telnet and by the chat TCP port, register, talk in channels, and come back to
the node shell when they leave; what they set survives a restart."""

import re

from qnnode import example_config, free_port
from telnet_client import TelnetClient

PROMPT = b"\r\nQ7QRN:QNDEMO} "
FILES = {"USERPASS.SYS": "Q8RTN secret\nQ9XYZ other\n"}


def chat_node(make_node, **keywords):
    telnet, chat = free_port(), free_port()
    keywords.setdefault("NUMCONSOLES", 0)
    node = make_node(example_config(TELNETPORT=telnet, HTTPPORT=free_port(), CHATPORT=chat,
                                    **keywords), files=FILES)
    node.start()
    node.wait_listening(chat)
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
