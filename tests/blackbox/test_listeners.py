"""Host listeners of the configured TCP services: opened at start, closed at
shutdown and on RESTART, and bound again by the restarted node."""

import calendar
import socket
import subprocess

import pytest

from qnnode import can_connect, example_config, free_ports, tcp_connect

NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))


def test_service_keywords_open_host_listeners_that_close_at_shutdown(make_node):
    http, telnet, finger = free_ports(3)
    cfg = example_config(HTTPPORT=http, TELNETPORT="23 %d" % telnet, FINGERPORT=finger,
                         NUMCONSOLES=0)
    node = make_node(cfg).start()
    for port in (http, telnet, finger):
        node.wait_listening(port)
    with tcp_connect(telnet):
        pass
    assert node.stop() == 0
    for port in (http, telnet, finger):
        assert not can_connect(port), port


def test_restart_closes_the_listeners_and_binds_them_again(make_node):
    http, telnet = free_ports(2)
    cfg = example_config(HTTPPORT=http, TELNETPORT=telnet, NUMCONSOLES=0)
    # The restart comes at 12:01, three real seconds after the start, and the
    # minute lasts six more: a node slow to start on a loaded machine is
    # still in it when its crontab runs first.
    node = make_node(cfg, files={"CRONTAB.SYS": "1 12 * * * RESTART\n"},
                     clock_rate=10, clock_start=NOON)
    node.start()
    node.wait_listening(telnet)
    first = node.wait_output(r"QnWin finished\n", timeout=30)
    # The whole start-up runs again in the same process.
    node.wait_output(r"QnWin v504p .*\n(.|\n)*Processing BOOTCMDS.SYS", start=first.end())
    node.wait_listening(telnet)
    node.wait_listening(http)
    assert node.proc.poll() is None
    assert node.stop() == 0
    log = node.log_text()
    assert "--- Restart by REST ---" in log
    assert not can_connect(telnet)


@pytest.mark.parametrize("keyword, listener", [("TELNETPORT", "Telnet server"),
                                               ("HTTPPORT", "HTTP Server")])
def test_a_taken_service_port_stops_the_start_naming_its_line(make_node, keyword, listener):
    ports = dict(zip(("HTTPPORT", "TELNETPORT"), free_ports(2)))
    taken = ports[keyword]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("0.0.0.0", taken))
    s.listen(1)
    try:
        cfg = example_config(NUMCONSOLES=0, **ports)
        # The line the operator has to change.
        line = cfg.splitlines().index("%s %d" % (keyword, taken)) + 1
        node = make_node(cfg).start(wait_for=None)
        assert node.wait_exit(timeout=20) == 255
        assert "ERROR - Error 10048 (Address already in use) opening %s port %d (%s, line %d of " \
            "the configuration)" % (listener, taken, keyword, line) in node.output, node.output
    finally:
        s.close()


def test_socksport_leaves_its_port_closed_and_logs_why(make_node):
    # The node has no SOCKS proxy: a port that accepted connections and then
    # said nothing would only hang its clients. The line is still taken.
    socks, http = free_ports(2)
    cfg = example_config(HTTPPORT=http, SOCKSPORT=socks, NUMCONSOLES=0)
    node = make_node(cfg).start()
    node.wait_listening(http)
    assert not can_connect(socks)
    r = subprocess.run(["curl", "-sS", "--max-time", "10", "--socks5", "127.0.0.1:%d" % socks,
                        "http://127.0.0.1:%d/" % http], capture_output=True, text=True,
                       timeout=30)
    assert r.returncode == 7, (r.returncode, r.stderr)  # could not connect to the proxy
    line = "SOCKSPORT %d" % socks
    number = cfg.splitlines().index(line) + 1
    assert ("SOCKSPORT in line %d ignored: the SOCKS service is not provided, its port stays "
            "closed" % number) in node.log_text()
