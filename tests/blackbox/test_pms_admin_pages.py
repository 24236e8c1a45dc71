"""The sysop's editing pages of the mailbox (rule files, forwarding
partners, users, white pages) through the real web server: curl shows
every page and does every action as a POST, and the same changes asked by
GET, by another site's page or by a user who is no sysop leave the files
as they were. Chromium fills and sends the forms of the pages themselves,
and hostile stored texts and links stay text."""

import json
import os
import subprocess
import urllib.parse

from pms_files import wait_for
from qnnode import free_port
# The namespace pair of the web mail tests serves these too.
from test_pms_web import FILES, SYSOP_PW, browser_net, config, post_from_other_site  # noqa: F401
from test_web_browser import Browser

PMS_FILES = {
    "PMS/HOLD.SYS": "; held for review\nL P Q1ABC * *\n",
    "PMS/REJECT.SYS": "* * * * 5000\n",
    "PMS/DISTRIB.SYS": "P * QB7XYZ QB7AAA\nB * WW QB7BBB 100\n",
    "PMS/FWD.SYS": "@QB7AAA FP\n0-6\n0-23\nC QB7AAA\n-----\n@QB7BBB F\n0-6\n0-23\n-----\n",
    "PMS/USERS.DAT": "Q1ABC 1700000000 7 25 0 3 4 0 600\nQ2XYZ 1700000000 1 25 0 0 0 0 0\n",
    "PMS/WP.DAT": "Q1ABC ? 1699000000 0 2 QB7NOD .GBR.EU AB12 <svg/onload=x> <b id=qx>x</b>\n"
                  "Q3GGG ? 1699000000 0 0 QB7AAA .DEU.EU ? Gus ?\n",
}


def admin_node(make_node, **kw):
    http = free_port()
    files = dict(FILES)
    files.update(PMS_FILES)
    node = make_node(config(http), files=files, **kw).start()
    node.http = http
    return node


def curl(node, path, fields=None, get=False, origin=None, user="Q1ABC", password=SYSOP_PW,
         host="127.0.0.1", prefix=()):
    """(HTTP status, page) of one request by curl: fields as a form POST,
    or in the query string when get is set."""
    url = "http://%s:%d%s" % (host, node.http, path)
    args = [*prefix, "curl", "-sS", "--max-time", "20", "-u", "%s:%s" % (user, password),
            "-w", "\n%{http_code}"]
    if fields is not None and get:
        url += ("&" if "?" in url else "?") + urllib.parse.urlencode(fields)
    elif fields is not None:
        args += ["--data-raw", urllib.parse.urlencode(fields)]
    if origin:
        args += ["-H", "Origin: " + origin]
    r = subprocess.run(args + [url], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    page, _, status = r.stdout.decode("latin-1").rpartition("\n")
    return int(status), page


def pms_file(node, name):
    """A file of the node's PMS directory, without the white-pages entry
    the mailbox keeps of itself."""
    with open(node.path("PMS/" + name), encoding="latin-1") as f:
        return "".join(line for line in f if not line.startswith("QB7NOD "))


PAGES = [
    ("/bbsconfig?hold=show", "Rules for Holding New Messages (HOLD.SYS)"),
    ("/bbsconfig?reject=show", "Message Rejection Rules (REJECT.SYS)"),
    ("/bbsfwd", "Forwarding Partners"),
    ("/bbsfwd?detail=qb7aaa", "Forwarding Details for QB7AAA"),
    ("/bbsfwd?distrib=QB7AAA", "Mail Distribution to"),
    ("/bbsusers", "Users of This Mailbox"),
    ("/bbsusers?detail=Q1ABC", "View / Edit User Record"),
    ("/bbswp", "Filter&nbsp;By:"),
    ("/bbswp?edit=q3ggg", "Edit White Pages Entry for Q3GGG"),
]

# (page, form fields, file, what the file holds afterwards)
ACTIONS = [
    ("/bbsconfig", {"hold": "show", "add": "true", "src": "L", "type": "B", "to": "*",
                    "from": "q2xyz", "at": "*"},
     "HOLD.SYS", "; held for review\nL P Q1ABC * *\n    L    B       *       Q2XYZ   *\n"),
    ("/bbsconfig", {"hold": "show", "save": "2", "src": "*", "type": "P", "to": "Q4ABC",
                    "from": "*", "at": "WW"},
     "HOLD.SYS", "; held for review\nL P Q1ABC * *\n    *    P       Q4ABC   *       WW\n"),
    ("/bbsconfig", {"hold": "del", "remove": "1"},
     "HOLD.SYS", "; held for review\n    *    P       Q4ABC   *       WW\n"),
    ("/bbsconfig", {"reject": "show", "add": "true", "type": "P", "to": "Q9ZZZ", "from": "*",
                    "at": "*", "maxlen": "0"},
     "REJECT.SYS", "* * * * 5000\n    P    Q9ZZZ   *       *       0\n"),
    ("/bbsconfig", {"reject": "del", "remove": "1"},
     "REJECT.SYS", "    P    Q9ZZZ   *       *       0\n"),
    ("/bbsfwd", {"distrib": "QB7AAA", "add": "true", "type": "B", "to": "*", "at": "EU",
                 "maxlen": "500"},
     "DISTRIB.SYS", "P * QB7XYZ QB7AAA\nB * WW QB7BBB 100\n    B    *       EU      QB7AAA  500\n"),
    ("/bbsfwd", {"distrib": "QB7AAA", "remove": "1"},
     "DISTRIB.SYS", "B * WW QB7BBB 100\n    B    *       EU      QB7AAA  500\n"),
    ("/bbsfwd", {"add": "qb7ccc"},
     "FWD.SYS", "@QB7AAA FP\n0-6\n0-23\nC QB7AAA\n-----\n@QB7BBB F\n0-6\n0-23\n-----\n"
                "@QB7CCC F\n0-6\n0-23\n-----\n"),
    ("/bbsfwd", {"update": "QB7AAA", "days": "1-5", "hours": "8-17",
                 "script": "C QB7AAA\r\nS hello\r\n", "pollok": "1"},
     "FWD.SYS", "@QB7AAA P\n1-5\n8-17\nC QB7AAA\nS hello\n-----\n@QB7BBB F\n0-6\n0-23\n-----\n"
                "@QB7CCC F\n0-6\n0-23\n-----\n"),
    ("/bbsfwd", {"delete": "QB7BBB"},
     "FWD.SYS", "@QB7AAA P\n1-5\n8-17\nC QB7AAA\nS hello\n-----\n@QB7CCC F\n0-6\n0-23\n-----\n"),
    ("/bbsusers", {"add": "q5new"},
     "USERS.DAT", "Q1ABC 1700000000 7 25 0 3 4 0 600\nQ2XYZ 1700000000 1 25 0 0 0 0 0\n"
                  "q5new 0 0 25 0 0 0 0 0\n"),
    ("/bbsusers", {"update": "Q2XYZ", "name": "al", "qth": "", "zip": "", "homebbs": "",
                   "hroute": "", "isbbs": "1"},
     "USERS.DAT", "Q1ABC 1700000000 7 25 0 3 4 0 600\nQ2XYZ 1700000000 1 25 0 0 0 4 0\n"
                  "q5new 0 0 25 0 0 0 0 0\n"),
    ("/bbsusers", {"delete": "Q2XYZ"},
     "USERS.DAT", "Q1ABC 1700000000 7 25 0 3 4 0 600\nq5new 0 0 25 0 0 0 0 0\n"),
    ("/bbswp", {"update": "Q3GGG", "zip": "zz9", "name": "gustav"},
     "WP.DAT", "Q1ABC ? 1699000000 0 2 QB7NOD .GBR.EU AB12 <svg/onload= <b id=qx>x</b>\n"
               "Q3GGG ? 1699000000 0 0 QB7AAA .DEU.EU ZZ9 Gustav ?\n"),
]


def test_every_page_and_action_by_curl(make_node):
    node = admin_node(make_node)
    node.wait_listening(node.http)
    for path, title in PAGES:
        status, page = curl(node, path)
        assert status == 200 and title in page, (path, status, page[-2000:])
    status, page = curl(node, "/bbswp")
    assert "&lt;b id=qx&gt;x&lt;/b&gt;" in page and "<b id=qx>" not in page

    for path, fields, name, after in ACTIONS:
        before = pms_file(node, name)
        # Refused: the same change by GET or from another site's page.
        status, page = curl(node, path, fields, get=True)
        assert status == 200 and pms_file(node, name) == before, (path, fields, "GET")
        status, page = curl(node, path, fields, origin="http://other.example")
        assert pms_file(node, name) == before, (path, fields, "Origin")
        status, page = curl(node, path, fields)
        assert status == 200 and "alert(" not in page, (path, fields, page[-2000:])
        assert pms_file(node, name) == after, (path, fields)

    # A refusal of the page itself: the file stays.
    before = pms_file(node, "FWD.SYS")
    status, page = curl(node, "/bbsfwd", {"update": "QB7AAA", "days": "0-6", "hours": "0-23",
                                          "script": "C X\n-----\n@Q9EVL FP"})
    assert 'alert("Invalid field")' in page and pms_file(node, "FWD.SYS") == before
    status, page = curl(node, "/bbsfwd", {"add": "QB7CCC"})
    assert 'alert("Partner already exists!")' in page and pms_file(node, "FWD.SYS") == before
    # A white-pages delete holds in memory until the next write.
    curl(node, "/bbswp", {"delete": "Q3GGG"})
    status, page = curl(node, "/bbswp")
    assert "Q3GGG" not in page


def test_forms_in_chromium(make_node, browser_net):
    net = browser_net
    browser = Browser(net)
    try:
        http = free_port()
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        files = dict(FILES)
        files.update(PMS_FILES)
        node = make_node(config(http), files=files, binary=cmd[0], args=cmd[1:]).start()
        node.http = http
        base = "http://%s:%d" % (net.ADDR_A, http)
        creds = {"username": "Q1ABC", "password": SYSOP_PW}
        # From an address the node does not trust, only a sysop's
        # credentials reach the pages: a user's get the login again.
        before = pms_file(node, "FWD.SYS")
        for user, password, want in (("Q1USR", "secret", 401), ("Q1ABC", SYSOP_PW, 200)):
            status, page = curl(node, "/bbsfwd", {"delete": "QB7AAA"}, user=user,
                                password=password, host=net.ADDR_A,
                                prefix=net.exec_args(net.b))
            assert status == want, (user, status, page[-500:])
        assert before.startswith("@QB7AAA FP\n") and not pms_file(node, "FWD.SYS").startswith("@QB7AAA")
        node.write("PMS/FWD.SYS", before)

        def fill_and_send(url, values, button):
            browser(op="open", url=url, credentials=creds, context="sysop", keep=True)
            script = ("() => { const v = %s; for (const k in v) {"
                      " const e = document.querySelector('[name=\"' + k + '\"]');"
                      " if (e.type === 'checkbox') e.checked = v[k]; else e.value = v[k]; }"
                      " const b = [...document.querySelectorAll('input[type=submit]')]"
                      ".find(x => x.value === %r); b.click(); return b.form.method; }"
                      % (json.dumps(values), button))
            return browser(op="evaluate", script=script)["value"]

        # A partner added from the list, then its details saved from its form.
        assert fill_and_send(base + "/bbsfwd", {"add": "q1new"}, "Add Partner") == "post"
        wait_for(lambda: "@Q1NEW F\n0-6\n0-23\n-----\n" in pms_file(node, "FWD.SYS"),
                 what="the partner added by the form")
        fill_and_send(base + "/bbsfwd?detail=Q1NEW",
                      {"days": "1,3", "hours": "6-9", "script": "C Q1NEW\nS hi", "pollok": True},
                      "Save Changes")
        wait_for(lambda: "@Q1NEW FP\n1,3\n6-9\nC Q1NEW\nS hi\n-----\n" in pms_file(node, "FWD.SYS"),
                 what="the partner's details saved by the form")
        # A rule row saved from its edit row.
        fill_and_send(base + "/bbsconfig?hold=edit&edit=1", {"at": "eu"}, "Save changes")
        wait_for(lambda: "    L    P       Q1ABC   *       EU\n" in pms_file(node, "HOLD.SYS"),
                 what="the rule saved by the form")

        # Hostile texts: a link's partner name, stored white-pages fields.
        for page in ("/bbsfwd?distrib=%3Cimg%20src=x%20onerror=document.title=1%3E",
                     "/bbswp", "/bbsusers", "/bbsusers?detail=Q1ABC"):
            out = browser(op="open", url=base + page, credentials=creds, context="sysop",
                          evaluate="() => !document.querySelector('svg, img, #qx')")
            assert out["status"] == 200 and out["title"] != "1" and out["value"], (page, out)
        # Another site's page posts a delete in the sysop's browser: refused.
        other = "http://localhost:%d/" % free_port()
        out = post_from_other_site(browser, other, creds, base + "/bbsfwd", "delete=QB7AAA")
        assert out["value"] == "opaque", out
        assert "@QB7AAA FP\n" in pms_file(node, "FWD.SYS")
    finally:
        browser.close()
