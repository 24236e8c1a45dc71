"""Mail out of the mailbox by POP3 to independent clients: Python's
poplib and curl fetch what swaks delivered by SMTP, a text line of one
full stop arrives whole, DELE at QUIT marks the message read, and a
message from a partner gets each header it lacks once."""

import email
import poplib
import shutil
import subprocess

import pytest

from pms_files import message_files
from qnnode import free_port
from test_pms import A1, B1, mailbox_node

SWAKS = shutil.which("swaks")
CURL = shutil.which("curl")
pytestmark = pytest.mark.skipif(not SWAKS, reason="swaks is not installed")


def mail_node(make_node, files=None):
    smtp, pop3, telnet = free_port(), free_port(), free_port()
    n = mailbox_node(make_node, "NODEA", "QB7NOD", [(free_port(), free_port(), A1, B1)],
                     telnet=telnet,
                     extra="SMTPPORT %d %d\nPOP3PORT %d %d" % (free_port(), smtp, free_port(), pop3),
                     files=dict({"POPUSERS.SYS": "q1usr popsecret\n"}, **(files or {})))
    n.wait_listening(smtp)
    n.wait_listening(pop3)
    return n, smtp, pop3


def deliver(smtp, subject, body):
    r = subprocess.run([SWAKS, "--server", "127.0.0.1:%d" % smtp, "--helo", "client.example",
                        "--from", "q1abc@qb7xyz.gbr.eu", "--to", "q1usr",
                        "--header", "Subject: " + subject, "--body", body],
                       capture_output=True, text=True, timeout=60)
    assert "<-  250 Message delivered" in r.stdout, r.stdout + r.stderr


def test_poplib_fetches_and_deletes(make_node):
    node, smtp, pop3 = mail_node(make_node)
    deliver(smtp, "first", "one\n.\nlast")
    deliver(smtp, "second", "two")
    p = poplib.POP3("127.0.0.1", pop3, timeout=20)
    p.user("Q1USR")
    p.pass_("popsecret")
    count, _ = p.stat()
    assert count == 2
    _, lines, _ = p.retr(1)
    text = b"\n".join(lines)
    assert b"Subject: first" in text
    assert b"\n\none\n.\nlast\n" in text, text
    _, top, _ = p.top(2, 0)
    assert b"Subject: second" in b"\n".join(top) and top[-1] == b""
    p.dele(1)
    p.quit()
    statuses = {n: h[1] for n, (h, _, _) in message_files(node).items()}
    assert statuses == {1: "PR", 2: "PN"}


def test_a_wrong_password_is_refused(make_node):
    _, smtp, pop3 = mail_node(make_node)
    p = poplib.POP3("127.0.0.1", pop3, timeout=20)
    p.user("Q1USR")
    with pytest.raises(poplib.error_proto, match="Access denied"):
        p.pass_("nope")


@pytest.mark.skipif(not CURL, reason="curl is not installed")
def test_curl_lists_and_retrieves(make_node):
    _, smtp, pop3 = mail_node(make_node)
    deliver(smtp, "for curl", "curl text")
    url = "pop3://q1usr:popsecret@127.0.0.1:%d/" % pop3
    listing = subprocess.run([CURL, "-s", "--max-time", "20", url], capture_output=True,
                             text=True, timeout=60)
    assert listing.stdout.startswith("1 "), listing.stdout + listing.stderr
    mail = subprocess.run([CURL, "-s", "--max-time", "20", url + "1"], capture_output=True,
                          text=True, timeout=60)
    assert "Subject: for curl" in mail.stdout and "curl text" in mail.stdout, mail.stdout


def test_long_lines_arrive_whole(make_node):
    # Lines about the size of the store's old read buffer, and one far past
    # it: each comes to the client as the one line that was stored.
    node, smtp, pop3 = mail_node(make_node)
    lines = [("%03d" % n) + "abcdefghij" * 90 for n in (900, 255, 256, 254)]
    lines = [line[:int(line[:3])] for line in lines]
    deliver(smtp, "long lines", "\n".join(["short"] + lines + ["end"]))
    [(_, _, stored)] = message_files(node).values()
    assert all("\n%s\n" % line in stored for line in lines), stored
    p = poplib.POP3("127.0.0.1", pop3, timeout=20)
    p.user("q1usr")
    p.pass_("popsecret")
    _, got, _ = p.retr(1)
    p.quit()
    body = [line.decode("latin-1") for line in got[got.index(b"") + 1:]]
    # (swaks ends its text with an empty line of its own)
    assert body[:6] == ["short"] + lines + ["end"] and not "".join(body[6:]), \
        [len(line) for line in body]


def test_a_partners_message_gets_each_missing_header_once(make_node):
    # Messages as a partner sends them: routing lines, then some headers of
    # their own. The mail adds the others, the subject from the message's
    # record and the date from its last routing line.
    rlines = "R:231114/2200Z @:QB7XYZ.#23.GBR.EU\nR:231114/2213Z @:QB7ABC.GBR.EU\n"
    own = {1: "Subject: own subject\n", 2: "Date: Wed, 15 Nov 2023 08:00:00 +0000\n"}
    files = {"PMS/%05d" % n: "%d PN Q1ABC 1700000000 Q1USR\nthe record's subject\n%s%s\ntext\n"
             % (n, rlines, headers) for n, headers in own.items()}
    _, _, pop3 = mail_node(make_node, files)
    p = poplib.POP3("127.0.0.1", pop3, timeout=20)
    p.user("q1usr")
    p.pass_("popsecret")
    mails = {n: email.message_from_bytes(b"\n".join(p.retr(n)[1])) for n in own}
    p.quit()
    want = {1: ("own subject", "Tue, 14 Nov 2023 22:13:00 +0000"),
            2: ("the record's subject", "Wed, 15 Nov 2023 08:00:00 +0000")}
    for n, (subject, date) in want.items():
        mail = mails[n]
        assert mail.get_all("Subject") == [subject], (n, mail.items())
        assert mail.get_all("Date") == [date], (n, mail.items())
        assert mail.get_all("From") == ["<q1abc@qb7abc.gbr.eu>"], (n, mail.items())
        assert len(mail.get_all("To") or []) == 1, (n, mail.items())
        assert mail.get_payload() == "text", (n, mail.get_payload())
