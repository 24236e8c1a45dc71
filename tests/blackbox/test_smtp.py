"""Mail into the node by SMTP from swaks, an independent SMTP client: a
local callsign's mail lands in the mailbox, where the user lists and
reads it by telnet; the server's refusals are what a client sees."""

import shutil
import smtplib
import subprocess

import pytest

from pms_files import message_files
from qnnode import free_port
from telnet_client import TelnetClient
from test_pms import A1, B1, PROMPT, mailbox_node

SWAKS = shutil.which("swaks")
pytestmark = pytest.mark.skipif(not SWAKS, reason="swaks is not installed")


def smtp_node(make_node):
    smtp, telnet = free_port(), free_port()
    n = mailbox_node(make_node, "NODEA", "QB7NOD", [(free_port(), free_port(), A1, B1)],
                     telnet=telnet, extra="SMTPPORT %d %d" % (free_port(), smtp))
    n.wait_listening(smtp)
    return n, smtp, telnet


def swaks(port, *args):
    return subprocess.run([SWAKS, "--server", "127.0.0.1:%d" % port, "--helo", "client.example",
                           "--timeout", "20", *args],
                          capture_output=True, text=True, timeout=60)


def test_mail_for_a_callsign_is_read_in_the_mailbox(make_node):
    node, smtp, telnet = smtp_node(make_node)
    r = swaks(smtp, "--from", "q1abc@qb7xyz.gbr.eu", "--to", "q1usr",
              "--header", "Subject: hello from swaks", "--body", "first line\n.\nlast line")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "<-  250 Message delivered" in r.stdout
    header, subject, body = message_files(node)[1]
    assert header[1:3] == ["PN", "Q1ABC"] and header[4] == "Q1USR"
    assert subject == "hello from swaks"
    c = TelnetClient(telnet).login("Q1USR", "secret", until=rb"commands\.?\r\n")
    c.line("PMS")
    c.expect(rb"You have 1 new message \r\n")
    c.expect(PROMPT)
    c.line("LM")
    c.expect(rb"    1 PN [0-9:]+ +\d+  Q1USR  +Q1ABC  hello from swaks\r\n")
    c.expect(PROMPT)
    c.line("R 1")
    c.expect(rb"Subj: hello from swaks\r\n")
    c.expect(rb"first line\r\n\.\r\nlast line\r\n")
    c.expect(rb"\[ end of message 1 \]\r\n")
    c.line("K 1")
    c.expect(rb"Msg 1 deleted\r\n")


def test_long_lines_from_smtplib_may_be_split_but_lose_nothing(make_node):
    node, smtp, _ = smtp_node(make_node)
    lines = ["L" * 1200,                      # cut after 1000
             "A" * 999 + " " + "B" * 10,      # cut just after a blank
             "C" * 1000,                      # exactly the longest line
             "after"]
    text = ("From: q1abc@qb7xyz.gbr.eu\r\nTo: q1usr@qb7nod\r\nSubject: long lines\r\n\r\n"
            + "\r\n".join(lines) + "\r\n")
    with smtplib.SMTP("127.0.0.1", smtp, timeout=20) as client:
        client.sendmail("q1abc@qb7xyz.gbr.eu", ["q1usr"], text)
    header, subject, body = message_files(node)[1]
    assert subject == "long lines"
    got = body.split("\n\n", 1)[1].split("\n")
    # Pieces of a long line follow each other; joined again they are the
    # line as sent.
    assert got[:2] == ["L" * 1000, "L" * 200], got
    assert got[2:4] == ["A" * 999 + " ", "B" * 10], got
    assert got[4:7] == ["C" * 1000, "after", ""], got


@pytest.mark.parametrize("args,expect", [
    (["--from", "john@example.com", "--to", "q1usr"], "<** 550 <john@example.com> address unknown"),
    (["--from", "q1abc", "--to", "x.ampr.org@any.host"],
     "<** 550 <x.ampr.org@any.host> address unknown"),
    (["--from", "q1abc", "--to", "q1usr", "--quit-after", "RCPT"], "<-  250 Ok"),
])
def test_refusals_as_a_client_sees_them(make_node, args, expect):
    _, smtp, _ = smtp_node(make_node)
    r = swaks(smtp, *args)
    assert expect in r.stdout, r.stdout + r.stderr
