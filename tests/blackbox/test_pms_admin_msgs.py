"""The sysop's message pages (/bbsmsgs) as curl and Chromium reach them:
the list and the view, each action changing the stored files, every
change refused when it comes by a link or from another site's page, and
hostile stored texts kept as text; an edit form filled in and saved in
Chromium."""

import os
import shutil
import subprocess

import pytest

from pms_files import message_files, wait_for
from qnnode import free_port
from test_pms_web import (CALL, FILES, HOSTILE_SUBJECT, HOSTILE_TEXT, SYSOP_PW,  # noqa: F401
                          browser_net, config, mail_node, node_rest, post_from_other_site,
                          post_message)
from test_web_browser import Browser

CURL = shutil.which("curl")
REFUSED = "Changes are made with the page&#39;s own buttons."


def curl(node, path, data=None, origin=None, user="Q1ABC:" + SYSOP_PW):
    """(status, page) of a GET, or of a form POST when data is given."""
    cmd = [CURL, "-s", "-u", user, "-w", "\n%{http_code}", "--max-time", "20"]
    if origin:
        cmd += ["-H", "Origin: " + origin]
    for key, value in (data or {}).items():
        cmd += ["--data-urlencode", "%s=%s" % (key, value)]
    cmd.append("http://127.0.0.1:%d%s" % (node.http, path))
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=30, check=True).stdout
    page, _, status = out.rpartition("\n")
    return int(status), page


def statuses(node):
    return {n: f[0][1] for n, f in message_files(node).items()}


@pytest.mark.skipif(not CURL, reason="curl not installed")
def test_message_pages_by_curl(make_node, tmp_path):
    node = mail_node(make_node)
    for subject in ("plain", HOSTILE_SUBJECT, "third"):
        post_message(node, subject, HOSTILE_TEXT)
    status, page = curl(node, "/bbsmsgs")
    assert status == 200
    assert "/bbsmsgs?edit=3" in page and "/bbsmsgs?view=1" in page, page
    assert HOSTILE_SUBJECT not in page and "&lt;img src=x" in page
    status, page = curl(node, "/bbsmsgs?view=2")
    assert "<b>Msg#:</b>&nbsp;2" in page and "<script>" not in page, page
    assert "value=\"Export to File\"" in page

    # Every change: not by a link, not from another site's page.
    changes = [{"hold": "1"}, {"delete": "1"}, {"update": "1", "subject": "x"},
               {"export": "1", "pathname": str(tmp_path / "x.txt")},
               {"send": "Send", "msgtype": "P", "to": "Q1USR", "at": "", "subject": "s",
                "MsgBody": "t"}]
    for change in changes:
        query = "&".join("%s=%s" % kv for kv in change.items() if kv[1])
        assert REFUSED in curl(node, "/bbsmsgs?" + query)[1], change
        assert REFUSED in curl(node, "/bbsmsgs", change, origin="http://other.example")[1], change
    assert statuses(node) == {1: "PN", 2: "PN", 3: "PN"} and not os.listdir(tmp_path)
    assert message_files(node)[1][1] == "plain"

    # The same by a POST of the node's own form (a client without Origin).
    assert "value=\"Release\"" in curl(node, "/bbsmsgs", {"hold": "1"})[1]
    assert statuses(node)[1] == "PH"
    page = curl(node, "/bbsmsgs?review=1")[1]
    assert "Held by sysop<br>" in page and "&lt;/textarea&gt;&lt;script&gt;" in page, page
    assert "?review=1" in curl(node, "/bbsmsgs?held=y")[1]
    curl(node, "/bbsmsgs", {"update": "1", "subject": "edited", "to": "q5new", "status": "N"})
    files = message_files(node)
    assert files[1][0][1] == "PN" and files[1][0][4].startswith("Q5NEW") and files[1][1] == "edited"
    assert "Held by sysop" not in _read(node.path("PMS/HELD.DAT"))
    out = tmp_path / "one.txt"
    page = curl(node, "/bbsmsgs", {"export": "1", "pathname": str(out), "mbl": "on"})[1]
    assert "Msg 1 exported to file" in page, page
    assert out.read_text().startswith("SP Q5NEW ") and out.read_text().endswith("/EX\n")
    page = curl(node, "/bbsmsgs", {"import": "y", "pathname": str(out)})[1]
    assert "&lt;/textarea&gt;&lt;script&gt;" in page and "Send Message" in page, page
    page = curl(node, "/bbsmsgs", {"send": "Send Message", "msgtype": "B", "to": "all",
                                   "at": "ww", "subject": "from a file", "MsgBody": "text"})[1]
    assert "Message 4 saved" in page, page
    # The sysop callsign (by default the mailbox's call) is the sender.
    assert message_files(node)[4][0][2] == CALL
    curl(node, "/bbsmsgs", {"hold": "2"})
    page = curl(node, "/bbsmsgs", {"release": "2", "held": "y"})[1]
    assert "Status Summary" in page and statuses(node)[2] == "PN", page
    page = curl(node, "/bbsmsgs", {"delete": "3"})[1]
    assert "Message 3 deleted" in page and 3 not in message_files(node)


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def test_edit_form_round_trip_in_chromium(make_node, browser_net):  # noqa: F811
    net = browser_net
    browser = Browser(net)
    try:
        http = free_port()
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        node = make_node(config(http), files=dict(FILES), binary=cmd[0], args=cmd[1:]).start()
        node.http = http
        base = "http://%s:%d" % (net.ADDR_A, http)
        creds = {"username": "Q1ABC", "password": SYSOP_PW}
        for _ in range(2):
            status, error = node_rest(net, node, {"from": "Q1ABC", "to": "Q1USR", "type": "P",
                                                  "subject": HOSTILE_SUBJECT,
                                                  "text": HOSTILE_TEXT})
            assert status == 200, error
        for page in ("/bbsmsgs", "/bbsmsgs?view=1", "/bbsmsgs?edit=1", "/bbsmsgs?export=1"):
            out = browser(op="open", url=base + page, credentials=creds, context="sysop")
            assert out["status"] == 200 and out["title"] not in ("1", "2"), (page, out)
        # The edit form as the sysop fills it in: the body keeps its
        # "</textarea>" line, the new subject and status are stored.
        out = browser(op="open", url=base + "/bbsmsgs?edit=1", credentials=creds, context="sysop",
                      keep=True, evaluate="() => document.querySelector('textarea').value")
        assert "</textarea><script>document.title=2</script>" in out["value"], out
        browser(op="evaluate", script="() => { const f = document.querySelector('textarea').form;"
                " f.subject.value = 'edited in the browser'; f.status.value = 'H';"
                " f.querySelector('input[value=\"Save Changes\"]').click(); return true; }")
        files = wait_for(lambda: (lambda f: f if f[1][1] == "edited in the browser" else None)(
            message_files(node)), what="the edited subject")
        assert files[1][0][1] == "PH" and "</textarea><script>document.title=2</script>" in files[1][2]
        # Another site's page posts a delete in the sysop's browser: refused.
        other = "http://localhost:%d/" % free_port()
        out = post_from_other_site(browser, other, creds, base + "/bbsmsgs", "delete=2")
        assert out["value"] == "opaque", out
        assert set(message_files(node)) == {1, 2}
        # The view's own Delete button removes it.
        browser(op="open", url=base + "/bbsmsgs?view=2", credentials=creds, context="sysop",
                keep=True)
        browser(op="evaluate", script="() => { document.querySelector("
                "'input[value=\"Delete\"]').click(); return true; }")
        wait_for(lambda: 2 not in message_files(node), what="the own page's delete")
        problems = [p for p in browser(op="problems")["problems"] if not p.startswith(other)]
        assert problems == [], problems
    finally:
        browser.close()
