"""FBB (Debian package fbb), an independent BBS, as the node's forwarding
partner: it calls the node by telnet, logs in, enters the mailbox with the
BBS command and delivers a personal message and a bulletin; called again
it takes the node's mail in reverse; and a message offered again after a
restart is settled by its "N - BID"."""

import os
import re
import shutil
import subprocess
import tempfile

import pytest

from pms_files import message_files, wait_for
from qnnode import can_connect, free_port
from telnet_client import TelnetClient

XFBBD = shutil.which("xfbbd") or (os.path.exists("/usr/sbin/xfbbd") and "/usr/sbin/xfbbd")
XFBBC = shutil.which("xfbbC") or (os.path.exists("/usr/sbin/xfbbC") and "/usr/sbin/xfbbC")
try:
    import pexpect
except ImportError:
    pexpect = None

pytestmark = pytest.mark.skipif(not (XFBBD and XFBBC and pexpect),
                                reason="fbb (xfbbd, xfbbC) or pexpect not installed")

FBB_PROMPT = r"BBS \(H for help\) >"


class Fbb:
    """One xfbbd in a directory of its own, forwarding to the node QB7NOD at
    127.0.0.1:telnet, and its console."""

    def __init__(self, root, telnet):
        self.root = root
        self.console_port = free_port()
        conf = os.path.join(root, "conf")
        for d in ["conf", "docs", "fbbdos/yapp", "data/wp", "data/sat", "data/log"] + \
                ["mail/mail%d" % i for i in range(10)] + ["binmail/mail%d" % i for i in range(10)]:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        for name in os.listdir("/etc/ax25/fbb"):
            src = os.path.join("/etc/ax25/fbb", name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(conf, name), dirs_exist_ok=True)
            else:
                shutil.copy(src, conf)
        with open("/etc/ax25/fbb/fbbopt.conf") as f:
            options = f.read()
        moved = {"/var/ax25/fbb/mail/mail.in": root + "/mail/mail.in",
                 "/var/ax25/fbb/mail": root + "/mail", "/var/ax25/fbb/binmail": root + "/binmail",
                 "/var/ax25/fbb/fbbdos/yapp": root + "/fbbdos/yapp",
                 "/var/ax25/fbb/fbbdos": root + "/fbbdos", "/var/ax25/fbb": root + "/data",
                 "/etc/ax25/fbb": conf, "/usr/share/doc/fbb": root + "/docs"}
        for old in sorted(moved, key=len, reverse=True):
            options = options.replace(old, moved[old])
        head = ("version = FBB7.0.11\ncallsign = QB7FBB.#1.GBR.EU\nssid = 0\nqraloc = IO91WM\n"
                "city = Testtown\nname = Tester\nsysop = QB7SYS\n")
        self.write("fbb.conf", head + options)
        # Its own telnet port is unused here; the file-forward port and
        # one telnet channel out.
        self.write("conf/port.sys", "1 1\n1 9 %X 0\n0 0 0 0 0 0 0 0 00/01 ---- File-fwd.\n"
                                    "1 4 1 0 250 2 1 10 01/01 TUY Telnet\n" % free_port())
        self.write("conf/passwd.sys", "password\nQB7SYS 63 1023 SYSPW\n")
        # No rule holds or rejects the test's messages.
        self.write("conf/reject.sys", "#\n")
        with open(os.path.join(conf, "bbs.sys")) as f:
            bbs = f.read()
        self.write("conf/bbs.sys", bbs.replace("\n02 \n", "\n02 QB7NOD\n", 1))
        self.write("conf/forward.sys", "A QB7NOD\nP A\nC C QB7NOD 127.0.0.1 %d\n"
                                       "V QB7FBB$WFBBPW$WBBS$W\nB QB7NOD\nF QB7NOD\nG WW\n-------\n"
                   % telnet)
        env = dict(os.environ, FBBCONF=os.path.join(root, "fbb.conf"))
        self.log = open(os.path.join(root, "xfbbd.log"), "wb")
        # Without input it asks, and loops on, "Creating file": every
        # question is answered yes.
        self.yes = subprocess.Popen(["yes", "Y"], stdout=subprocess.PIPE)
        self.proc = subprocess.Popen([XFBBD, "-p", str(self.console_port)], cwd=root, env=env,
                                     stdin=self.yes.stdout, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.yes.stdout.close()
        self.console = None
        wait_for(lambda: can_connect(self.console_port, timeout=0.5), timeout=30,
                 what="FBB's console port")

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def open_console(self):
        c = pexpect.spawn(XFBBC, ["-c", "-r", "-f", "-h", "127.0.0.1", "-p", str(self.console_port),
                                  "-i", "QB7SYS", "-w", "SYSPW"], encoding="latin-1", timeout=30)
        # The sysop's first visit asks who he is: each question is answered.
        while c.expect([FBB_PROMPT, r"(first name|City|ZIP code|[Hh]ome ?BBS)[^:\n]*:"]) == 1:
            c.sendline("QB7FBB")
        self.console = c
        return c

    def command(self, *lines):
        """One command (with the lines it reads after it) up to the next prompt."""
        for line in lines:
            self.console.sendline(line)
        self.console.expect(FBB_PROMPT)
        return self.console.before

    def stored(self):
        """The texts of the messages in FBB's message directories."""
        texts = []
        for d, _, names in os.walk(os.path.join(self.root, "mail")):
            for n in names:
                if n.endswith(".mes"):
                    with open(os.path.join(d, n), "rb") as f:
                        texts.append(f.read().decode("latin-1"))
        return texts

    def stop(self):
        if self.console is not None:
            self.console.close(force=True)
        for p in (self.proc, self.yes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


@pytest.fixture
def fbb():
    made = []

    def start(telnet):
        # FBB keeps its paths in short fixed buffers: a short directory.
        f = Fbb(tempfile.mkdtemp(prefix="fbb", dir="/tmp"), telnet)
        made.append(f)
        return f

    yield start
    for f in made:
        f.stop()
        shutil.rmtree(f.root, ignore_errors=True)


def node_config(telnet):
    return ("NODECALL QB7NOD\nNODEALIAS QNOD\nLOCATOR IO91WM\nLOG 32767\nNUMCONSOLES 0\nPMSTYPE 4\n"
            "TELNETPORT %d %d\nHTTPPORT %d\n"
            "INTERFACE 1\n\tTYPE LOOPBACK\n\tPROTOCOL KISS\n\tMTU 256\nENDINTERFACE\n"
            "PORT 1\n\tID Loopback\n\tINTERFACENUM 1\nENDPORT\n"
            % (free_port(), telnet, free_port()))


def test_fbb_delivers_takes_mail_in_reverse_and_settles_a_duplicate(make_node, fbb):
    telnet = free_port()
    files = {"USERPASS.SYS": "QB7FBB FBBPW\nQ1USR secret\n",
             "PMS/DISTRIB.SYS": "P * QB7FBB QB7FBB\n"}
    node = make_node(node_config(telnet), files=files)
    node.start()
    node.wait_listening(telnet)
    f = fbb(telnet)
    f.open_console()
    f.command("SP QB7NOD @ QB7NOD", "Hello from FBB", "This is the text", "second line", "/EX")
    f.command("SB TEST @ WW", "Bulletin from FBB", "news for all", "/EX")
    f.command("FV")
    f.command("FW QB7NOD")
    got = wait_for(lambda: len(message_files(node)) >= 2 and message_files(node), what="FBB's mail")
    by_subject = {m[1]: m for m in got.values()}
    personal, bulletin = by_subject["Hello from FBB"], by_subject["Bulletin from FBB"]
    assert personal[0][1] == "PN" and personal[0][2] == "QB7SYS"
    assert personal[0][4] == "QB7NOD@QB7NOD" and personal[0][-1] == "&:QB7FBB"
    assert personal[0][5].endswith("_QB7FBB")  # FBB's MID, kept
    # FBB's own R: line follows this mailbox's; the text as typed.
    assert re.match(r"R:\d{6}/\d{4}Z @:QB7NOD .*\nR:\d{6}/\d{4}Z @:QB7FBB", personal[2])
    assert personal[2].endswith("\nThis is the text\nsecond line\n")
    assert bulletin[0][1][0] == "B" and bulletin[0][4] == "TEST@WW"
    assert bulletin[2].endswith("\nnews for all\n")

    # The node's user writes to FBB's sysop; FBB calls and takes it.
    c = TelnetClient(telnet).login("Q1USR", "secret", until=rb"commands\r\n")
    c.line("PMS")
    c.expect(rb"\? >\r\n")
    for line in ["SP QB7SYS @ QB7FBB", "Reverse test", "from the node", "/EX"]:
        c.line(line)
    saved = int(c.expect(rb"\*\*\* Message (\d+) saved").split(b"Message ")[1].split()[0])
    f.command("FR QB7NOD")
    wait_for(lambda: any("from the node" in t for t in f.stored()), what="the mail at FBB")
    wait_for(lambda: message_files(node)[saved][0][1] == "PF", what="status F")
    mid = message_files(node)[saved][0][5]

    # After a restart with the message awaiting forwarding again, FBB
    # refuses the known MID ("N - BID") and the message is settled.
    node.stop()
    path = node.path("PMS/%05d" % saved)
    with open(path, "rb") as fh:
        text = fh.read()
    with open(path, "wb") as fh:
        fh.write(text.replace(b" PF ", b" P$ ", 1))
    node.start()
    node.wait_listening(telnet)
    f.command("FR QB7NOD")
    # (The address is completed from what FBB's R: line taught.)
    node.wait_log(r"Sent: SP QB7SYS @ QB7FBB\.#1\.GBR\.EU < Q1USR \$%s" % re.escape(mid), timeout=60)
    node.wait_log(r"Rcvd: N", timeout=30)
    wait_for(lambda: message_files(node)[saved][0][1] == "PF", what="status F again")
    assert sum("from the node" in t for t in f.stored()) == 1
