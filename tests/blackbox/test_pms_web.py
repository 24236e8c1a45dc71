"""The mailbox for programs and browsers: the REST resources under
/api/v1/mail with a sysop's Basic credentials, the "mail" getter and put
over MQTT with the mosquitto clients, and the web mail in Chromium, where
hostile stored texts must stay text and another site's page must not
delete mail in the user's name."""

import base64
import json
import os
import shutil
import subprocess
import urllib.error
import urllib.request

import pytest

from pms_files import message_files, wait_for
from qnnode import free_port
from test_web_browser import FAVICON, Browser, missing as browser_missing
from web_client import raw_request, status_line

SYSOP_PW = "Wq4kTz8mRp"
RR = shutil.which("mosquitto_rr")
PUB = shutil.which("mosquitto_pub")
CALL = "QB7NOD"
HOSTILE_SUBJECT = "<img src=x onerror=document.title=1>"
HOSTILE_TEXT = "line one\n</textarea><script>document.title=2</script>\nline three"


def config(http, mqtt=None):
    lines = ["NODECALL %s-1" % CALL, "NODEALIAS NODEA", "PMSCALL %s" % CALL, "LOCATOR IO91WM",
             "LOG 32767", "NUMCONSOLES 0", "NODESINTERVAL 0", "HTTPPORT %d" % http,
             "TELNETPORT %d" % free_port()]
    if mqtt:
        lines.append("MQTTPORT %d %d" % (free_port(), mqtt))
    lines += ["INTERFACE 1", "\tTYPE LOOPBACK", "\tPROTOCOL KISS", "\tMTU 256", "ENDINTERFACE",
              "PORT 1", "\tID Loopback", "\tINTERFACENUM 1", "ENDPORT"]
    return "\n".join(lines) + "\n"


FILES = {"PASSWORD.SYS": "Q1ABC %s\n" % SYSOP_PW, "USERPASS.SYS": "Q1USR secret\n",
         "HTTP/favicon.ico": FAVICON}


def mail_node(make_node, **kw):
    http, mqtt = free_port(), free_port()
    node = make_node(config(http, mqtt), files=dict(FILES), **kw).start()
    node.http, node.mqtt = http, mqtt
    node.wait_listening(http)
    node.wait_listening(mqtt)
    return node


def rest(node, method, path, body=None, auth=True):
    """(status, decoded JSON or None) of one request."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (node.http, path), method=method,
                                 data=json.dumps(body).encode() if isinstance(body, dict) else body)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    if auth:
        token = base64.b64encode(("Q1ABC:%s" % SYSOP_PW).encode()).decode()
        req.add_header("Authorization", "Basic " + token)
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            text = r.read()
            return r.status, json.loads(text) if text else None
    except urllib.error.HTTPError as e:
        return e.code, None


def post_message(node, subject, text, to="Q1USR"):
    status, notice = rest(node, "POST", "/api/v1/mail/msgs",
                          {"from": "Q1ABC", "to": to, "type": "P", "subject": subject, "text": text})
    assert status == 200, status
    return int(notice["id"])


def test_rest_messages_and_records(make_node):
    node = mail_node(make_node)
    number = post_message(node, "first", "hello\nthere")
    assert number == 1
    files = message_files(node)
    assert files[1][0][1] == "PN" and files[1][1] == "first" and "hello\nthere\n" in files[1][2]
    # Six keys leave the last of the five out: refused, nothing stored.
    status, _ = rest(node, "POST", "/api/v1/mail/msgs",
                     b'{"x": 1, "from": "Q1ABC", "to": "Q1USR", "type": "P", "subject": "s", "text": "t"}')
    assert status == 400 and set(message_files(node)) == {1}
    status, listing = rest(node, "GET", "/api/v1/mail/msgs?type=p&status=u")
    assert status == 200 and [m["id"] for m in listing["msgs"]] == [1], listing
    status, one = rest(node, "GET", "/api/v1/mail/msgs/1")
    # After the R: lines: the mail headers the mailbox adds, then the text.
    headers, _, text = one["text"].partition("\n\n")
    assert status == 200 and "\nSubject: first\n" in headers + "\n" and text == "hello\nthere\n", one
    status, notice = rest(node, "PUT", "/api/v1/mail/msgs/1", {"status": "H"})
    assert status == 200 and notice == {"resource": "Message", "id": "1", "action": "updated"}
    assert message_files(node)[1][0][1] == "PH"
    assert rest(node, "GET", "/api/v1/mail/stats")[0] == 404
    status, settings = rest(node, "GET", "/api/v1/mail/settings")
    assert status == 200 and settings["mailboxCallsign"] == CALL, settings
    status, users = rest(node, "POST", "/api/v1/mail/users",
                         {"callsign": "Q5NEW", "homebbs": CALL, "hroute": ".#44.QQ.EU"})
    assert status == 200, users
    status, users = rest(node, "GET", "/api/v1/mail/users/q5*")
    assert users["users"][0]["callsign"] == "Q5NEW" and users["users"][0]["homebbs"] == CALL
    assert rest(node, "DELETE", "/api/v1/mail/msgs/1")[0] == 200
    assert message_files(node) == {}
    assert rest(node, "DELETE", "/api/v1/mail/msgs/1")[0] == 404


def test_a_refusal_before_the_resource_carries_no_earlier_notice(make_node):
    """The JSON notice of a write is its own reply's: a request refused
    before it reaches a resource (a body too large), sent next from another
    connection, gets an empty body."""
    node = mail_node(make_node)
    for subject in ("one", "two"):
        post_message(node, subject, "text")
        reply = raw_request(node.http, b"POST /api/v1/mail/msgs HTTP/1.0\r\n"
                                       b"Content-Type: application/json\r\n"
                                       b"Content-Length: 2000000000\r\n\r\n")
        assert status_line(reply) == b"HTTP/1.0 413 Payload Too Large", reply[:300]
        assert reply.endswith(b"Content-Length: 0\r\n\r\n") and b"resource" not in reply, reply


@pytest.mark.skipif(not (RR and PUB), reason="mosquitto clients not installed")
def test_mqtt_mail_getter_and_put(make_node):
    node = mail_node(make_node)
    topic = "quarnel/put/%s-1/mail" % CALL
    payload = json.dumps({"from": "Q1ABC", "to": "Q1USR", "type": "P", "subject": "by mqtt",
                          "text": "over the broker"})
    base = ["-h", "127.0.0.1", "-p", str(node.mqtt), "-V", "mqttv311"]
    # Without a sysop's credentials a put posts nothing.
    assert subprocess.run([PUB, *base, "-t", topic, "-m", payload], timeout=15).returncode == 0
    assert subprocess.run([PUB, *base, "-u", "Q1ABC", "-P", SYSOP_PW, "-t", topic, "-m", payload],
                          timeout=15).returncode == 0
    files = wait_for(lambda: message_files(node), what="a message made by MQTT")
    assert list(files) == [1] and files[1][1] == "by mqtt" and files[1][0][2] == "Q1ABC", files
    # The getter answers the asker, at its level: a guest sees no one's
    # personal mail, the sysop sees it.
    def ask(*credentials):
        got = subprocess.run([RR, *base, *credentials, "-t", "quarnel/get/%s-1/mail/msglist" % CALL,
                              "-e", "quarnel/status/%s-1/mail" % CALL, "-n", "-W", "15"],
                             capture_output=True, timeout=30)
        assert got.returncode == 0, got.stderr
        return json.loads(got.stdout.decode())
    assert ask()["msgs"] == []
    listing = ask("-u", "Q1ABC", "-P", SYSOP_PW)
    assert [m["subject"] for m in listing["msgs"]] == ["by mqtt"], listing


@pytest.fixture(scope="module")
def browser_net():
    from qnnode import NetnsPair
    reason = browser_missing()
    if reason:
        pytest.skip(reason)
    try:
        n = NetnsPair("qnpw")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield n
    n.close()


@pytest.fixture(scope="module")
def mail_browser(browser_net):
    b = Browser(browser_net)
    yield b
    b.close()


def test_web_mail_in_chromium(make_node, browser_net, mail_browser):
    net, browser = browser_net, mail_browser
    http = free_port()
    cmd = net.exec_args(net.a, os.environ["QNWIN"])
    node = make_node(config(http), files=dict(FILES), binary=cmd[0], args=cmd[1:]).start()
    node.http = http
    base = "http://%s:%d" % (net.ADDR_A, http)
    creds = {"username": "Q1ABC", "password": SYSOP_PW}
    # Stored texts that would run as script if written raw.
    for _ in range(2):
        status, error = node_rest(net, node, {"from": "Q1ABC", "to": "Q1ABC", "type": "P",
                                              "subject": HOSTILE_SUBJECT, "text": HOSTILE_TEXT})
        assert status == 200, error
    for page in ("/pms", "/pms?read=1", "/pms?reply=1", "/mobile/pms"):
        out = browser(op="open", url=base + page, credentials=creds, context="sysop",
                      evaluate="() => (document.querySelector('textarea') || {value: ''}).value")
        assert out["status"] == 200, (page, out)
        assert out["title"] not in ("1", "2"), (page, out["title"])
        assert HOSTILE_SUBJECT in out["text"] or "</textarea>" in out["value"], (page, out)
    out = browser(op="open", url=base + "/pms?reply=1", credentials=creds, context="sysop",
                  evaluate="() => document.querySelector('textarea').value")
    assert "</textarea><script>document.title=2</script>" in out["value"], out
    # Another site's page posts a delete in the sysop's browser: refused.
    other = "http://localhost:%d/" % free_port()
    out = post_from_other_site(browser, other, creds, base + "/pms", "delete=1")
    assert out["value"] == "opaque", out
    assert set(message_files(node)) == {1, 2}
    # The node's own page does the same: the message goes.
    own = ("() => fetch('/pms', {method: 'POST', headers: {'Content-Type':"
           " 'application/x-www-form-urlencoded'}, body: 'delete=2'}).then(r => r.status)")
    assert browser(op="script", url=base + "/pms", context="sysop", credentials=creds,
                   script=own)["value"] == 200
    wait_for(lambda: 2 not in message_files(node), what="the own page's delete")
    assert 1 in message_files(node)

    # The sysop's pages; a setting changes from the own page only.
    for page in ("/bbstatus", "/bbsconfig", "/bbslog"):
        out = browser(op="open", url=base + page, credentials=creds, context="sysop")
        assert out["status"] == 200 and "Administration" in out["text"], (page, out)
    change = ("() => fetch('/bbsconfig', {method: 'POST', mode: 'no-cors', credentials: 'include',"
              " headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: 'maxpu=7'})"
              ".then(r => r.type, () => 'blocked')")
    browser(op="script", url=base + "/bbsconfig", context="sysop", credentials=creds, script=change)
    out = post_from_other_site(browser, other, creds, base + "/bbsconfig", "maxpu=3")
    assert out["value"] == "opaque", out
    status, settings = node_rest(net, node, None, "/api/v1/mail/settings")
    assert status == 200 and settings["maxAgePU_d"] == 7, settings
    # The other site's page sees its refusals; the node's own pages see none.
    problems = [p for p in browser(op="problems")["problems"] if not p.startswith(other)]
    assert problems == [], problems


def post_from_other_site(browser, other, creds, url, body):
    """A form POST of body to url from the page of another site (the URL
    other) in the sysop's browser. The answer's "value" is "opaque" when
    the browser sent it and the node answered, "blocked" on a network
    refusal."""
    script = ("() => fetch('%s', {method: 'POST', mode: 'no-cors', credentials: 'include',"
              " headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: '%s'})"
              ".then(r => r.type, () => 'blocked')" % (url, body))
    return browser(op="script", url=other, context="sysop", credentials=creds,
                   fulfil={"url": other + "**", "body": "<html><body>other site</body></html>"},
                   script=script)


def node_rest(net, node, body, path="/api/v1/mail/msgs"):
    """A POST of body (a GET without one) from inside the node's namespace:
    (status, the JSON answer or the error text)."""
    script = ("import base64, json, sys, urllib.request\n"
              "req = urllib.request.Request('http://127.0.0.1:%d%s', method=%r, data=%r)\n"
              "req.add_header('Content-Type', 'application/json')\n"
              "req.add_header('Authorization', 'Basic ' + base64.b64encode(b'Q1ABC:%s').decode())\n"
              "r = urllib.request.urlopen(req, timeout=20)\n"
              "print(r.status); sys.stdout.write(r.read().decode())\n"
              % (node.http, path, "POST" if body else "GET",
                 json.dumps(body).encode() if body else None, SYSOP_PW))
    r = subprocess.run(net.exec_args(net.a, "/usr/bin/python3", "-c", script), capture_output=True,
                       text=True, timeout=30)
    status, _, answer = r.stdout.partition("\n")
    try:
        answer = json.loads(answer) if answer else r.stderr
    except ValueError:
        pass
    return int(status or 0), answer
