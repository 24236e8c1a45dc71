"""Honest users at work beside strangers who keep sessions of their own
busy: users of the services people stay in without a password (chat by
callsign, APRS without a passcode, MQTT without a password, an SMTP peer
in the middle of its mail) and an echo user who sends within the minute
are never closed to make room, however quiet they are next to the
attacker and however many logins come meanwhile. All from public
addresses in a network namespace; figures printed (pytest -s)."""

import time

import pytest

from floods import HonestLogins, add_sources
from login_share_clients import (AprsReader, Chatter, EchoUser, Holders, MailPeer, MqttSubscriber,
                                 fresh_sources, public_block, rate_of, share_node)
from test_login_share_idle_state import mqtt_connect
from test_login_squatters import Squatters

SECONDS = 150


@pytest.mark.skipif(not (MqttSubscriber.SUB and MqttSubscriber.PUB),
                    reason="mosquitto clients not installed")
def test_users_at_work_are_never_closed_for_newcomers(node_net, make_node):
    # MAXSESSIONS 20. The honest users come first, one by one: two chat users who ask
    # who is there every 60 and every 120 s, a read-only APRS client, an
    # anonymous MQTT subscriber on a quiet topic (three QoS 1 messages come
    # during the run), an SMTP peer sending a line of its mail every 3 s,
    # an echo user with a byte every 20 s. Then the attackers: ten echo
    # connections from ten /24s with a byte every 45 s, opened again at
    # once when closed; forty addresses each holding an anonymous MQTT
    # CONNECT, opened again 5 s after each close; a silent telnet
    # connection every 3 s from fresh addresses; and an honest telnet login
    # every 3 s.
    net = node_net
    public_block(net)
    honest = ["203.0.113.%d" % n for n in range(2, 10)]
    add_sources(net, honest)
    node, ports = share_node(net, make_node, 20, "CHATPORT", "APRSPORT", "ECHOPORT", "MQTTPORT",
                             "SMTPPORT")
    sources = iter(fresh_sources(2000))
    users = [Chatter(net, ports["CHATPORT"], honest[0], 60, "Q1CHA"),
             Chatter(net, ports["CHATPORT"], honest[1], 120, "Q1CHB"),
             AprsReader(net, ports["APRSPORT"], honest[2]),
             MailPeer(net, ports["SMTPPORT"], honest[3]),
             EchoUser(net, ports["ECHOPORT"], honest[4])]
    sub = MqttSubscriber(net, ports["MQTTPORT"], honest[5])
    sub.start()
    # One after another, as people come: six doors of one /24 opened in the
    # same instant are more than its part of the share, and the first of
    # them would make room for the sixth.
    for u in users:
        u.start()
        deadline = time.monotonic() + 10
        while not u.begun and u.is_alive() and time.monotonic() < deadline:
            time.sleep(0.05)
    time.sleep(5)
    pub = net.ns["pub"]
    attackers = [
        Holders(pub, net.NODE_PUB, ports["ECHOPORT"], [next(sources) for _ in range(10)], b"x",
                again=b"x", every=45),
        Holders(pub, net.NODE_PUB, ports["MQTTPORT"], [next(sources) for _ in range(40)],
                lambda n: mqtt_connect(b"hold%d" % n), reopen=5),
        Squatters(pub, net.NODE_PUB, [ports["TELNETPORT"]], [next(sources) for _ in range(60)],
                  rate=1 / 3),
    ]
    logins = HonestLogins(pub, net.NODE_PUB, ports["TELNETPORT"], honest[6], "Q1ABC", "secret1",
                          every=3)
    for a in attackers:
        a.start()
    logins.start()
    try:
        for n in range(3):
            time.sleep(SECONDS / 3)
            sub.publish("news %d" % n)
        time.sleep(5)
    finally:
        logins.halt.set()
        for u in users:
            u.halt.set()
        for u in users:
            u.stop()
        logins.stop()
        for a in attackers:
            a.stop()
        sub.stop()
    print("\n  attackers: " + ", ".join("%d opened, %d closed by the node" % (a.opened, a.closed_by_node)
                                        for a in attackers))
    for u in users:
        print("  " + u.summary())
    print("  " + sub.summary())
    print("  logins " + logins.summary())
    print("  gave way: %d idle, %d at the prompt; %d anonymous newcomers refused" % (
        node.log_text().count("Gave way: idle"), node.log_text().count("Gave way: not logged in"),
        node.log_text().count("Refused: anonymous sessions")))
    for u in users:
        assert u.begun and not u.closed and not u.failed, u.summary()
    assert users[3].taken, "the mail was not taken"
    assert sub.connects == 1 and len(sub.got) == 3, sub.summary()
    assert rate_of([logins])[0] >= 0.9, logins.summary()
    assert attackers[2].closed_by_node > 10, "the silent connections never had to give way"
    assert node.stop(timeout=30) == 0
