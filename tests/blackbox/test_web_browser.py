"""The web pages in Debian's Chromium (driven by npm playwright-core), from a
client in another network namespace: every menu page with Basic
credentials and no console or page error, the live log, the terminal's
long poll, a page's dashboard WebSocket, text typed or sent that must not
run as script, and pages of another site that must not borrow the trust
of the browser's address."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from axlink import answer_to_connect, udp_socket
from qnnode import NetnsPair, example_config, free_port, free_ports

HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
NODE_JS = shutil.which("node")
SYSOP_PW = "Wq4kTz8mRp"
CREDENTIALS = {"username": "Q1ABC", "password": SYSOP_PW}
# A 1x1 icon: Chromium asks for /favicon.ico by itself and reports a 404.
FAVICON = bytes.fromhex("00000100010001010000010020003000000016000000280000000100000002000000"
                        "0100200000000000080000000000000000000000000000000000000000000000ff00"
                        "0000000000")
SHOTS = os.environ.get("QN_SCREENSHOTS")  # a folder to keep screenshots in


def missing():
    if not os.path.exists(CHROMIUM):
        return "Debian's chromium is not installed (/usr/bin/chromium)"
    if not NODE_JS or not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        return "node and npm playwright-core (tests/blackbox/node_modules) are needed"
    if not NetnsPair.IP or os.geteuid() != 0:
        return "network namespaces need root and the ip command"
    return None


pytestmark = pytest.mark.skipif(missing() is not None, reason=missing() or "")


class Browser:
    """The driver process in namespace b: one command, one answer."""

    def __init__(self, net):
        cmd = net.exec_args(net.b, NODE_JS, os.path.join(HERE, "browser_driver.js"))
        self.proc = subprocess.Popen(cmd, cwd=HERE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        hello = json.loads(self.proc.stdout.readline() or "{}")
        assert hello.get("ready"), hello

    def __call__(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        out = self.answer()
        assert "error" not in out, out["error"]
        return out

    def answer(self, timeout=60):
        """The next answer; a driver that hangs is ended and fails the test."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            self.proc.kill()
            raise AssertionError("the browser driver gave no answer within %ss" % timeout)
        return json.loads(self.proc.stdout.readline())

    def close(self):
        try:
            self.proc.stdin.write('{"op": "quit"}\n')
            self.proc.stdin.flush()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


class Site:
    """Two nodes in namespace a: `open` trusts nobody by address (Basic
    credentials are asked for), `lan` trusts the browser's address through
    ACCESS.SYS; an AXUDP port on `open` brings links up on demand."""

    def __init__(self, make_node, net):
        self.net = net
        self.axudp = free_ports(2, socket.SOCK_DGRAM)
        self.nodes = {}
        for name, files in (("open", {}), ("lan", {"ACCESS.SYS": "%s 15\n" % net.ADDR_B})):
            http = free_port()
            config = example_config(HTTPPORT="%d %d" % (free_port(), http), NODECALL="Q7QRN",
                                    TELNETPORT="%d %d" % (free_port(), free_port()))
            if name == "open":
                config += ("INTERFACE 2\n\tTYPE AXUDP\n\tMTU 256\nENDINTERFACE\n"
                           "PORT 2\n\tID AXUDP\n\tINTERFACENUM 2\n\tIPLINK 127.0.0.1\n\tUDPLOCAL %d\n"
                           "\tUDPREMOTE %d\nENDPORT\n" % tuple(self.axudp))
            all_files = {"PASSWORD.SYS": "Q1ABC %s\n" % SYSOP_PW, "HTTP/favicon.ico": FAVICON}
            all_files.update(files)
            cmd = net.exec_args(net.a, os.environ["QNWIN"])
            node = make_node(config, files=all_files, binary=cmd[0], args=cmd[1:]).start()
            node.url = "http://%s:%d" % (net.ADDR_A, http)
            self.nodes[name] = node

    def link_up(self):
        """An AX.25 connect request to `open` over AXUDP, sent inside namespace a."""
        script = ("import sys; sys.path.insert(0, %r)\n"
                  "from axlink import answer_to_connect, udp_socket\n"
                  "p = udp_socket(%d); answer_to_connect(p, %d, 'Q7QRN', 'Q3XYZ-4')\n"
                  % (HERE, self.axudp[1], self.axudp[0]))
        subprocess.run(self.net.exec_args(self.net.a, "/usr/bin/python3", "-c", script), check=True,
                       timeout=30)


@pytest.fixture(scope="module")
def net():
    try:
        n = NetnsPair("qnbr")
    except (subprocess.CalledProcessError, OSError) as e:
        pytest.skip("no network namespaces here: %s" % (getattr(e, "stderr", None) or e))
    yield n
    n.close()


@pytest.fixture(scope="module")
def browser(net):
    b = Browser(net)
    yield b
    b.close()


@pytest.fixture
def site(make_node, net, browser):
    s = Site(make_node, net)
    yield s
    browser(op="problems")


def shot(name):
    if not SHOTS:
        return None
    os.makedirs(SHOTS, exist_ok=True)
    return os.path.join(SHOTS, name + ".png")


MENU = ["admin", "info", "links", "nodes", "ports", "routes", "stats", "terminal", "users",
        "syslog", "manual", "nodstats", "stats?mode=2", "portstats?port=1", "?info"]


def test_every_menu_page_with_credentials(site, browser):
    base = site.nodes["open"].url
    for page in MENU:
        out = browser(op="open", url=base + "/" + page, credentials=CREDENTIALS, context="sysop",
                      screenshot=shot(page.replace("?", "_").replace("=", "_")))
        assert out["status"] == 200, (page, out)
        assert "Q7QRN" in out["title"] or "Q7QRN" in out["text"], page
    assert browser(op="problems")["problems"] == []
    # Without credentials the browser is refused.
    out = browser(op="script", url=base + "/info", context="nobody",
                  script="() => fetch('/terminal', {credentials: 'omit'}).then(r => r.status)")
    assert out["value"] == 401


def test_live_log_terminal_and_dashboard(site, browser):
    base = site.nodes["open"].url
    out = browser(op="open", url=base + "/syslog", credentials=CREDENTIALS, context="sysop",
                  wait={"selector": "#status-indicator", "text": "Connected"}, keep=True,
                  screenshot=shot("syslog-live"),
                  evaluate="() => new Promise(r => { fetch('/info'); "
                           "setTimeout(() => r(document.querySelectorAll('.message').length), 1500); })")
    assert "Connected" in out["text"] and out["value"] > 0, out
    # The terminal: the answer arrives through the waiting long poll.
    out = browser(op="terminal", url=base + "/terminal", credentials=CREDENTIALS, context="sysop",
                  line="?", expect="Basic commands", screenshot=shot("terminal-answer"))
    assert out["waiting"] is True, out
    # Typed markup is shown, not run.
    out = browser(op="terminal", url=base + "/terminal", credentials=CREDENTIALS, context="sysop",
                  line="<img src=x onerror=window.__x=1>", expect="<img src=x")
    assert out["x"] == "undefined" and "<img" not in out["html"], out
    out = browser(op="open", url=base + "/exec?cmd=%3Cimg+src%3Dx+onerror%3Dwindow.__x%3D1%3E",
                  credentials=CREDENTIALS, context="sysop", evaluate="() => typeof window.__x")
    assert out["value"] == "undefined", out
    # A page's dashboard socket gets the event of a link coming up (among
    # the events of sessions, the page's own requests included).
    # The socket is open before the link comes up, so the event cannot be
    # missed however slowly the page starts.
    out = browser(op="open", url=base + "/info", context="sysop", credentials=CREDENTIALS, keep=True,
                  evaluate="() => new Promise((resolve) => { window.__ev = [];"
                           " const ws = new WebSocket('ws://' + location.host + '/ws/dashboard');"
                           " ws.onmessage = (m) => window.__ev.push(JSON.parse(m.data)['@type']);"
                           " ws.onopen = () => resolve('open');"
                           " setTimeout(() => resolve('not open'), 30000); })")
    assert out["value"] == "open", out
    site.link_up()
    out = browser(op="evaluate",
                  script="() => new Promise((resolve) => { const f = () => {"
                         " const t = window.__ev.filter((e) => !e.startsWith('Session'));"
                         " if (t.length) resolve(t[0]); }; f(); setInterval(f, 50);"
                         " setTimeout(() => resolve('none'), 30000); })")
    assert out["value"] == "LinkUpEvent", out
    assert browser(op="problems")["problems"] == []


def test_pages_of_another_site_get_no_trust(site, browser):
    lan = site.nodes["lan"].url
    # From the node's own pages the trusted address sees protected resources.
    out = browser(op="script", url=lan + "/info", context="lan",
                  script="() => fetch('/terminal').then(r => r.status)")
    assert out["value"] == 200
    out = browser(op="script", url=lan + "/info", context="lan",
                  script="() => new Promise(r => { const w = new WebSocket('ws://' + location.host "
                         "+ '/ws/dashboard'); w.onopen = () => r('open'); w.onerror = () => r('error'); })")
    assert out["value"] == "open"
    # The same browser on another site's page: refused.
    other = "http://localhost:%d/" % free_port()
    page = "<html><body>other site</body></html>"
    checks = {
        "config": "() => fetch('%s/api/v1/config', {credentials: 'omit'}).then(r => r.status, () => 'blocked')" % lan,
        "terminal": "() => fetch('%s/terminal', {mode: 'no-cors', credentials: 'omit'}).then(r => r.type, () => 'blocked')"
                    % lan,
        "image": "() => new Promise(r => { const i = new Image(); i.onload = () => r('loaded');"
                 " i.onerror = () => r('error'); i.src = '%s/exec?cmd=version'; })" % lan,
        "socket": "() => new Promise(r => { const w = new WebSocket('%s/ws/chat');"
                  " w.onopen = () => r('open'); w.onerror = () => r('error'); })"
                  % lan.replace("http://", "ws://"),
    }
    # What the page sees cannot tell a refusal apart from, say, an opaque
    # answer or a page that is no image: each attempt must leave a refusal
    # of its own in the node's log.
    node = site.nodes["lan"]

    def refusals():
        return len(re.findall(r"HS 40[13] ", node.log_text()))

    for name, script in checks.items():
        before = refusals()
        out = browser(op="script", url=other, context="lan", fulfil={"url": other + "**", "body": page},
                      script=script)
        assert out["value"] in ("blocked", "error", "opaque"), (name, out)
        deadline = time.monotonic() + 10
        while refusals() == before:
            assert time.monotonic() < deadline, (name, "the node did not refuse it")
            time.sleep(0.05)
    log = node.log_text()
    assert "HS 403 Forbidden" in log and "HS 401 Unauthorized" in log
    browser(op="problems")


B_INDEX = ("<html><head><title>Node B</title></head><body><h1>Node B home</h1>\r\n"
           "<a href=\"/info\">information</a>\r\n<a href=\"rel.htm\">relative</a>\r\n</body></html>\r\n")


@pytest.fixture
def netrom_pair(make_node, net):
    """Nodes A (Q1AAA) and B (Q1BBB) in namespace a, joined by AXUDP on its
    loopback, from configurations that advertise nothing of their own; B
    serves a page of its own. The browser reaches A's web server, from
    another address than loopback: the sysop's password is no example one."""
    from netrom_nodes import FILES as NR_FILES, axudp_link, node_config
    ua, ub = free_ports(2, socket.SOCK_DGRAM)
    nodes = {}
    for call, alias, mine, peer, files in (("Q1AAA", "AAA", ua, ub, {}),
                                           ("Q1BBB", "BBB", ub, ua, {"HTTP/index.htm": B_INDEX})):
        http = free_port()
        config = node_config(call, alias, free_port(), http, [axudp_link(1, mine, peer)])
        cmd = net.exec_args(net.a, os.environ["QNWIN"])
        files = dict(NR_FILES, **files)
        files["PASSWORD.SYS"] = "Q1OPR %s\n" % SYSOP_PW
        node = make_node(config, files=files, binary=cmd[0], args=cmd[1:],
                         clock_rate=10).start()
        node.url = "http://%s:%d" % (net.ADDR_A, http)
        nodes[alias] = node
    return nodes["AAA"], nodes["BBB"]


NR_CREDENTIALS = {"username": "Q1OPR", "password": SYSOP_PW}


def poll_page(browser, node, path, text):
    """Reads a page of the node in the browser until it holds text: True,
    or False after 40 seconds."""
    out = browser(op="script", url=node.url + "/info", context="nr", credentials=NR_CREDENTIALS,
                  script="() => new Promise((resolve) => { const t0 = Date.now(); (function poll() {"
                         " fetch(%s).then(r => r.text()).then((s) => {"
                         " if (s.includes(%s)) resolve('found');"
                         " else if (Date.now() - t0 > 40000) resolve('missing');"
                         " else setTimeout(poll, 250); }); })(); })"
                         % (json.dumps(path), json.dumps(text)))
    return out["value"] == "found"


def test_remote_node_pages_through_the_gateway_and_a_preflight(netrom_pair, browser):
    a, b = netrom_pair
    # A learns B from its broadcasts (the node list is read until it does).
    assert poll_page(browser, a, "/nodes", "BBB:Q1BBB")
    # B's page through A: its links lead back through A's gateway.
    out = browser(op="open", url=a.url + "/node/BBB/index.htm", context="nr", credentials=NR_CREDENTIALS,
                  evaluate="() => [...document.querySelectorAll('a')].map(x => x.getAttribute('href'))")
    assert out["status"] == 200 and "Node B home" in out["text"], out
    assert out["value"] == ["/node/BBB/info", "rel.htm"], out
    # Following the link: B's own information page, fetched through A.
    out = browser(op="open", url=a.url + out["value"][0], context="nr", credentials=NR_CREDENTIALS)
    assert out["status"] == 200 and "Q1BBB" in out["text"], out
    # A script on another site asks for a header of its own: the pre-flight
    # allows it, so the browser sends the request at all.
    other = "http://localhost:%d/" % free_port()
    out = browser(op="script", url=other, context="nr-other",
                  fulfil={"url": other + "**", "body": "<html><body>other</body></html>"},
                  script="() => fetch('%s/api/v1/state', {headers: {'X-Quarnel-Test': '1'}})"
                         ".then(r => r.status, () => 'blocked')" % a.url)
    assert out["value"] != "blocked", out


def test_the_terminal_links_a_node_of_this_software_as_the_command_page_does(netrom_pair, browser):
    a, b = netrom_pair
    # A links B once it knows that B runs this software (from B's probes).
    assert poll_page(browser, a, "/exec?cmd=N%20*", 'HREF="/node/Q1BBB/"')
    # A probe can come before B's first broadcast, and only the broadcast
    # names B's alias: the listing the terminal is asked for holds it then.
    assert poll_page(browser, a, "/exec?cmd=N%20*", "BBB:Q1BBB")
    # The same listing typed in the terminal: the cell is a link in the page.
    out = browser(op="terminal", url=a.url + "/terminal", credentials=NR_CREDENTIALS, context="nr",
                  line="n *", expect="BBB:Q1BBB", screenshot=shot("terminal-node-links"))
    links = re.findall(r'<a href="([^"]*)">((?:&nbsp;| )*)BBB:Q1BBB', out["html"])
    assert links and links[0][0] == "/node/Q1BBB/", out["html"]


def page_of_images(make_node, net, images):
    """A node in namespace a, at MAXSESSIONS 20, with a page many.html of
    so many images; the node and its web address as the browser sees it."""
    files = {"HTTP/many.html": "<html><body>%s</body></html>\n"
             % "".join('<img src="i%d.ico">' % i for i in range(images)),
             "HTTP/favicon.ico": FAVICON}
    files.update({"HTTP/i%d.ico" % i: FAVICON for i in range(images)})
    http = free_port()
    cmd = net.exec_args(net.a, os.environ["QNWIN"])
    node = make_node(example_config(HTTPPORT=http, TELNETPORT=free_port(), MAXSESSIONS=20),
                     files=files, binary=cmd[0], args=cmd[1:]).start()
    return node, "http://%s:%d/" % (net.ADDR_A, http)


def test_a_page_of_many_images_loads_whole_for_a_stranger(make_node, net, browser):
    # The node takes a browser's six connections in one pass, before any has
    # sent its request: none of them may push out another, nor may one that
    # gave way make the browser's next connections go first.
    images = 12
    node, base = page_of_images(make_node, net, images)
    broken = []
    for n in range(3):
        # A fresh context each time: connections of its own. The pause keeps
        # the address within the pace the node holds a busy address to.
        time.sleep(4)
        out = browser(op="open", url=base + "many.html",
                      context="many%d" % n,
                      evaluate="() => [...document.images].filter(i => !i.naturalWidth).length")
        broken.append(out["value"])
    print("\n  images not loaded in each of three loads of %d: %s" % (images, broken))
    assert broken == [0, 0, 0]
    assert node.stop(timeout=30) == 0


@pytest.mark.skipif(not shutil.which("curl"), reason="curl is needed")
def test_a_browsers_own_burst_does_not_hold_it_to_the_busy_pace(make_node, net, browser):
    # Six connections of one browser come while the node is held up a
    # moment (it is stopped here, as a slow disk would hold it): they wait
    # in the listener's queue together. That is no sign that the node
    # cannot keep up with who comes, as the pass that follows takes them
    # all; held to the pace of a busy node (a burst of sixteen), the
    # browser would lose pieces of the page of forty it loads next.
    images = 40
    node, base = page_of_images(make_node, net, images)
    broken = []
    for n in range(3):
        node.proc.send_signal(signal.SIGSTOP)
        try:
            six = subprocess.Popen(
                net.exec_args(net.b, shutil.which("curl"), "-s", "-w", "%{http_code}\n",
                              "--parallel", "--parallel-max", "6", "--parallel-immediate",
                              *[a for i in range(6) for a in ("-o", "/dev/null", base + "i%d.ico" % i)]),
                stdout=subprocess.PIPE)
            time.sleep(1)
        finally:
            node.proc.send_signal(signal.SIGCONT)
        codes = six.communicate(timeout=20)[0].split()
        assert codes == [b"200"] * 6, codes
        out = browser(op="open", url=base + "many.html", context="burst%d" % n,
                      evaluate="() => [...document.images].filter(i => !i.naturalWidth).length")
        broken.append(out["value"])
    print("\n  images not loaded in each of three loads of %d: %s" % (images, broken))
    assert node.stop(timeout=30) == 0
    assert broken == [0, 0, 0]
