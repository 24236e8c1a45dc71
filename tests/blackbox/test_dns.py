"""Name services of the node against real name servers: its resolver asks
dnsmasq (and a scripted server for forgeries and failures) on loopback
addresses of their own; its server answers dig over a veth pair in a
namespace, from DOMAIN.SYS, and forwards the rest to dnsmasq there."""

import os
import re
import subprocess

import pytest

from dnspeers import DIG, DNSMASQ, Dnsmasq, ScriptedServer, loopback_address, question_of, reply
from qnnode import free_ports
from telnet_client import TelnetClient

pytestmark = pytest.mark.skipif(not DNSMASQ or os.geteuid() != 0,
                                reason="needs dnsmasq and root (port 53 on loopback addresses)")

USERS = {"USERPASS.SYS": "Q8ABC userpass\n", "PASSWORD.SYS": "Q8ABC sysoppass\n",
         "ACCESS.SYS": "127.0.0.0/8 7\n"}
HOST_RX = rb"(Host name information for (\S+):\r\n\r\n  Hostname: (\S+)\r\n  Address:  (\S+)\r\n|Host \"(\S+)\" unknown\r\n)"


def host(t, name, timeout=30):
    """HOST name: (hostname, address), or None for an unknown host."""
    t.line("host " + name)
    m = t.wait(HOST_RX, timeout)
    t.buf = t.buf[m.end():]
    if m.group(3):
        return m.group(3).decode(), m.group(4).decode()
    return None


@pytest.fixture
def servers():
    made = []
    yield made
    for s in made:
        s.close()


def test_resolver_tries_servers_in_turn_and_believes_only_true_replies(make_node, servers):
    silent = ScriptedServer(loopback_address(), lambda m: None)
    servers.append(silent)
    masq = Dnsmasq(loopback_address(), "--local-ttl=3600", "--host-record=q1abc.example.net,44.1.2.3",
                   "--cname=www.example.net,alias.example.net",
                   "--cname=alias.example.net,q1abc.example.net", "--local=/example.net/")
    servers.append(masq)

    def scripted(m):
        qid, name, _ = question_of(m)
        if name == "forged.fake.test.":
            # A forgery with the wrong identifier first, then the answer.
            return [reply(m, addrs=["44.66.6.6"], ident=qid ^ 0x5555), reply(m, addrs=["44.9.9.9"])]
        if name == "broken.fake.test.":
            return [reply(m, rcode=2)]
        return [reply(m, rcode=3)]
    fake = ScriptedServer(loopback_address(), scripted)
    servers.append(fake)
    telnet, http = free_ports(2)
    cfg = ("HTTPPORT %d\nNODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\n"
           "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\nPORT 1\nID radio\nINTERFACENUM 1\nENDPORT\nTELNETPORT %d\nDOMAIN example.net\n"
           "DNS %s\nDNS %s\nDNS %s fake.test\n" % (http, telnet, silent.addr, masq.addr, fake.addr))
    node = make_node(cfg, files=USERS, clock_rate=10).start()
    t = TelnetClient(telnet)
    t.login("Q8ABC", "userpass", until=rb"LA for languages\r\n")

    # The silent server gets the question four times, then dnsmasq answers.
    assert host(t, "q1abc") == ("q1abc.example.net.", "44.1.2.3")
    assert silent.names() == ["q1abc.example.net."] * 4
    # An alias chain, resolved from the reply and found in DOMAIN.SYS.
    assert host(t, "www") == ("www.example.net.", "44.1.2.3")
    assert host(t, "nosuch") is None
    # The suffix server alone is asked for its domain.
    assert host(t, "forged.fake.test") == ("forged.fake.test.", "44.9.9.9")
    assert host(t, "broken.fake.test") is None
    assert fake.names() == ["forged.fake.test.", "broken.fake.test."]
    assert "fake.test" not in " ".join(silent.names())
    zone = node.read("DOMAIN.SYS")
    assert re.search(r"^q1abc\.example\.net\.\t\d+\tIN\tA\t44\.1\.2\.3$", zone, re.M), zone
    assert re.search(r"^www\.example\.net\.\t\d+\tIN\tCNAME\talias\.example\.net\.$", zone, re.M), zone
    assert "44.66.6.6" not in zone
    # A later question is answered from the cache, without a query.
    asked = len(silent.queries)
    assert host(t, "q1abc") == ("q1abc.example.net.", "44.1.2.3")
    assert len(silent.queries) == asked
    t.line("@ sysoppass")
    t.expect(rb"Ok\r\n")
    t.line("dns list")
    listing = t.expect(rb"\(End of list\)\r\n").decode()
    rows = re.findall(r"^(\d+\.\d+\.\d+\.\d+) +\d+ +\d+ +\d+ +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)\r$",
                      listing, re.M)
    assert [r[0] for r in rows] == [silent.addr, masq.addr, fake.addr], listing
    # queries, replies, retries, failures and source port of the silent server
    sent = len(silent.queries)
    assert rows[0][1:] == (str(sent), "0", str(sent), str(sent // 4), "0"), listing
    assert "\t\tDomain: fake.test.\r" in listing
    t.close()


def test_a_suffix_server_first_in_the_list_hands_general_names_on(make_node, servers):
    # A server for its own domain that is silent, listed before dnsmasq.
    suffixed = ScriptedServer(loopback_address(), lambda m: None)
    servers.append(suffixed)
    masq = Dnsmasq(loopback_address(), "--host-record=q1abc.example.net,44.1.2.3", "--local=/example.net/")
    servers.append(masq)
    telnet, http = free_ports(2)
    cfg = ("HTTPPORT %d\nNODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\n"
           "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\nPORT 1\nID radio\nINTERFACENUM 1\nENDPORT\n"
           "TELNETPORT %d\nDOMAIN example.net\nDNS %s fake.test\nDNS %s\n"
           % (http, telnet, suffixed.addr, masq.addr))
    make_node(cfg, files=USERS, clock_rate=10).start()
    t = TelnetClient(telnet)
    try:
        t.login("Q8ABC", "userpass", until=rb"LA for languages\r\n")
        # Asked of the first server only because it is first: after its four
        # tries the general server answers.
        assert host(t, "q1abc") == ("q1abc.example.net.", "44.1.2.3")
        assert suffixed.names() == ["q1abc.example.net."] * 4
    finally:
        t.close()


def test_zone_file_round_trip_keeps_ages_and_comments(make_node, servers):
    masq = Dnsmasq(loopback_address(), "--host-record=q2abc.example.net,44.2.2.2", "--local=/example.net/")
    servers.append(masq)
    telnet, http = free_ports(2)
    cfg = ("HTTPPORT %d\nNODECALL Q1NOD\nNODEALIAS QNODE\nLOCATOR IO91WM\nNUMCONSOLES 0\n"
           "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\nPORT 1\nID radio\nINTERFACENUM 1\nENDPORT\nTELNETPORT %d\nDOMAIN example.net\n"
           "DNS %s\n" % (http, telnet, masq.addr))
    files = dict(USERS)
    files["DOMAIN.SYS"] = ("; the node's own names\ngw1 IN A 44.8.0.1\ngw10 7200 IN A 44.8.0.10\n"
                           "old 3600 IN A 44.8.0.99\n")
    node = make_node(cfg, files=files, clock_rate=10)
    # Written 4000 s before the node starts: "old" has run out, "gw10" has 3200 s left.
    path = node.path("DOMAIN.SYS")
    st = os.stat(path)
    os.utime(path, (st.st_atime - 4000, st.st_mtime - 4000))
    node.start()
    t = TelnetClient(telnet)
    t.login("Q8ABC", "userpass", until=rb"LA for languages\r\n")
    assert host(t, "gw1") == ("gw1.example.net.", "44.8.0.1")
    assert host(t, "gw10") == ("gw10.example.net.", "44.8.0.10")
    assert host(t, "old") is None  # asked of dnsmasq, which knows no such name
    assert host(t, "q2abc") == ("q2abc.example.net.", "44.2.2.2")
    zone = node.read("DOMAIN.SYS")
    lines = zone.splitlines()
    assert "; the node's own names" in lines
    assert "gw1.example.net.\t0\tIN\tA\t44.8.0.1" in lines
    ttl = [int(l.split("\t")[1]) for l in lines if l.startswith("gw10.example.net.")]
    # The node's clock runs ten times as fast: some of the 3200 s have gone since.
    assert len(ttl) == 1 and 2800 <= ttl[0] <= 3200, zone
    assert not any(l.startswith("old.example.net.\t") and "44.8.0.99" in l for l in lines), zone
    negative = [l for l in lines if l.startswith("old.example.net.\t") and l.endswith("\tIN\tA\t0.0.0.0")]
    assert len(negative) == 1 and 0 < int(negative[0].split("\t")[1]) <= 600, zone
    assert os.path.exists(node.path("DOMAIN.BAK"))
    t.close()


@pytest.mark.skipif(not DIG, reason="needs dig")
def test_server_answers_dig_from_the_zone_and_forwards_the_rest(make_node, servers):
    from test_ip_ether import start_lan
    v = start_lan(make_node, extra_cfg="DOMAIN example.net\nDNS 10.60.0.1\n")
    try:
        v.node.write("DOMAIN.SYS", "gw1 IN A 10.60.0.7\ngw10 IN A 10.60.0.8\ngw20 IN A 10.60.0.9\n")
        # Written a minute ago: the node may keep it in memory (its records never age).
        zone = v.node.path("DOMAIN.SYS")
        st = os.stat(zone)
        os.utime(zone, (st.st_atime - 60, st.st_mtime - 60))
        masq = Dnsmasq("10.60.0.1", "--host-record=far.example.org,44.7.7.7", "--local=/example.org/",
                       prefix=v.exec_args())
        servers.append(masq)

        def dig(*args):
            r = v.ip(DIG, "@10.60.0.2", "+tries=1", "+time=5", *args)
            return r.stdout

        out = dig("gw1.example.net", "A")
        assert "status: NOERROR" in out, out
        assert re.search(r"^gw1\.example\.net\.\s+\d+\s+IN\s+A\s+10\.60\.0\.7$", out, re.M), out
        # A zone name has no AAAA: said at once, not left to time out.
        out = dig("gw1.example.net", "AAAA")
        assert "status: NOERROR" in out and "ANSWER: 0" in out, out
        out = dig("+short", "gw10.example.net")
        assert out.split() == ["10.60.0.8"], out
        # The sysop edits the file in place, to the same size: the next query sees it.
        v.node.write("DOMAIN.SYS", "gw1 IN A 10.60.0.7\ngw10 IN A 10.60.0.8\ngw20 IN A 10.60.0.5\n")
        out = dig("+short", "gw20.example.net")
        assert out.split() == ["10.60.0.5"], out
        # Forwarded to dnsmasq and relayed.
        out = dig("far.example.org")
        assert re.search(r"^far\.example\.org\.\s+\d+\s+IN\s+A\s+44\.7\.7\.7$", out, re.M), out
        out = dig("nosuch.example.org")
        assert "status: NXDOMAIN" in out, out
        # What the node learned from dnsmasq is no word of its own: no data
        # for another type, and no answer from its cache, is authoritative.
        for args in (("far.example.org", "AAAA"), ("far.example.org", "MX"), ("nosuch.example.org",)):
            out = dig(*args)
            assert ("NOERROR" if len(args) > 1 else "NXDOMAIN") in out, out
            assert "aa" not in dig_flags(out), (args, out)
        # A name too long for the node to hold can be neither forwarded nor
        # kept: the node says at once that it could not find out.
        out = dig("q" * 60 + ".example.org")
        assert "status: SERVFAIL" in out and "aa" not in dig_flags(out), out
    finally:
        v.close()


def dig_flags(out):
    """The header flags dig shows (qr, aa, rd, ra ...)."""
    m = re.search(r";; flags: ([a-z ]*);", out)
    assert m, out
    return m.group(1).split()


@pytest.mark.skipif(not DIG, reason="needs dig")
def test_server_answers_names_longer_than_it_holds(make_node):
    from test_ip_ether import start_lan
    # No name server: the node's word is final, whatever the name's length.
    v = start_lan(make_node, extra_cfg="DOMAIN example.net\n")
    try:
        for n in (40, 65, 70, 76, 200):
            # Labels of 39 characters, the whole name n long.
            name = "".join("." if i % 40 == 39 else "q" for i in range(n - 12)) + ".example.net"
            assert len(name) == n
            out = v.ip(DIG, "@10.60.0.2", "+tries=1", "+time=5", name).stdout
            assert "status: NXDOMAIN" in out, (n, out)
            assert "aa" in dig_flags(out), (n, out)
            assert re.search(r"^;%s\.\s+IN\s+A$" % name, out, re.M), (n, out)  # the question echoed
        out = v.ip(DIG, "@10.60.0.2", "+tries=1", "+time=5", "q" * 40 + "." + "q" * 30 + ".example.net", "AAAA").stdout
        assert "status: NOTIMP" in out, out
    finally:
        v.close()
