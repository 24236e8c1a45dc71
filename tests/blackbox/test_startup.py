"""Start-up, the run loop's clock-driven work and shutdown, seen from outside."""

import calendar
import re
import socket

import pytest

from qnnode import can_connect, example_config, example_file, free_ports, hold_config_only_ports, tcp_connect

# 2025-06-01 12:00:30 UTC: the node's clock starts here in clock-scaled tests.
NOON = calendar.timegm((2025, 6, 1, 12, 0, 30, 0, 0, 0))
BANNER = "\nQnWin v504p (13/12/25)\n"


def config(**extra):
    http, telnet = free_ports(2)
    return example_config(HTTPPORT=http, TELNETPORT=telnet, NUMCONSOLES=0, **extra)


def lowest_free_http_port():
    """Holds the lowest port of 8086..8099 that is free now, so the node must
    pass over it. Other tests never use this range while this one holds it."""
    hold_config_only_ports()
    for port in range(8086, 8099):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("0.0.0.0", port))
            s.listen(1)
            return s, port
        except OSError:
            s.close()
    raise AssertionError("no free port in 8086..8098")


def test_without_configuration_it_serves_the_config_api_on_the_first_free_port(make_node):
    held, taken = lowest_free_http_port()
    try:
        # The invitation to stop comes last: the output read before it may
        # lack it on a busy machine.
        node = make_node().start(wait_for=r"Use ctrl-c to exit\.\.\.\n")
        out = node.output
        assert out.startswith(BANNER)
        assert "Configuration file QUARNEL.CFG not found" in out
        assert "\nInitialisation failure: Error 14\n" in out
        assert "\nQnWin starting without config...\n" in out
        port = int(re.search(r"Listening http://127\.0\.0\.1:(\d+)/api/v1/config for config data",
                             out).group(1))
        assert 8086 <= port < 8100 and port != taken
        if port > taken:
            assert "Error 10048 opening HTTP Server port %d\n" % taken in out
        assert "Use ctrl-c to exit...\n" in out
        with tcp_connect(port):
            pass
        assert node.stop() == 0
        assert not can_connect(port)
    finally:
        held.close()


def test_a_valid_configuration_starts_logs_and_stops_in_order(make_node):
    # The clock at its real rate: the start line falls in minute 12:00
    # however long a loaded machine takes to start the node.
    node = make_node(config(), clock_rate=1, clock_start=NOON)
    node.start()
    out = node.output
    assert out.startswith(BANNER)
    assert "Initialising...\n" in out
    assert "\nReading file QUARNEL.CFG\n" in out
    assert "\nFinished reading QUARNEL.CFG\n" in out
    assert "\nQnWin starting...\n" in out
    assert "Processing BOOTCMDS.SYS...\n" in out
    assert "Running without console support" in out
    assert "\033" not in out, "no screen control on a pipe"
    node.wait_log(r"1200\d\d --- \S*qnwin version 504p started ---")
    assert node.stop() == 0
    out = node.output
    assert "\nQnWin stopped\n" in out
    assert "\033" not in out, "no screen control on a pipe, at the stop either"
    assert "\nQnWin finished\n" not in out, "the process ends in main_stop"
    # The daily log ends as the boot log does: the exit, then the stop line.
    assert re.search(r"\d{6} --- Console exit ---\n(.|\n)*\d{6} --- \S*qnwin version 504p "
                     r"stopped ---\n$", node.log_text()), node.log_text()
    boot = node.read("LOG/BOOTLOG.TXT")
    assert re.search(r"started ---\n(.|\n)*--- Console exit ---\n(.|\n)*version 504p stopped ---",
                     boot), boot


@pytest.mark.parametrize("changed, named", [
    ((), "USERPASS.SYS and PASSWORD.SYS"),
    (("USERPASS.SYS",), "PASSWORD.SYS"),
    (("USERPASS.SYS", "PASSWORD.SYS"), None),
], ids=["both", "sysop-only", "none"])
def test_the_example_passwords_are_named_once_at_start(make_node, changed, named):
    # The example node as it ships, its log setting included.
    log = re.search(r"^LOG (\d+)", example_file("QUARNEL.CFG"), re.M).group(1)
    files = {name: example_file(name) for name in ("USERPASS.SYS", "PASSWORD.SYS")}
    for name in changed:
        files[name] = "Q7QRN Another5\n"
    node = make_node(config(LOG=log), files=files).start()
    assert node.stop() == 0
    warning = "WARNING: the example passwords are still in %s: logins are taken from this machine only"
    places = {"console": node.output, "daily log": node.log_text(), "boot log": node.read("LOG/BOOTLOG.TXT")}
    for where, text in places.items():
        if named:
            assert text.count(warning % named) == 1, (where, text)
        assert text.count("WARNING: the example passwords") == (1 if named else 0), (where, text)


def test_crontab_runs_on_the_minute_of_the_scaled_clock(make_node):
    # Node time starts at 12:01:30; at 12:02, three real seconds later, the
    # crontab line ends the node. The minute lasts six more seconds, so a
    # node slow to start on a loaded machine still runs in it.
    node = make_node(config(), files={"CRONTAB.SYS": "2 12 * * * EXIT 7\n"},
                     clock_rate=10, clock_start=NOON + 60)
    node.start()
    assert node.wait_exit(timeout=30) == 0, "EXIT 7 ends with exit code 0"
    log = node.log_text()
    m = re.search(r"(\d{6}) --- Console exit ---", log)
    assert m, log
    assert m.group(1).startswith("1202"), "ran in minute 12:02, not before: " + m.group(1)
    assert "\nQnWin stopped\n" in node.output


def test_bootcmds_exit_ends_the_node_before_its_loop(make_node):
    node = make_node(config(), files={"BOOTCMDS.SYS": "EXIT 1\n"})
    node.start(wait_for=None)
    assert node.wait_exit(timeout=20) == 0
    out = node.output
    assert "Processing BOOTCMDS.SYS...\n" in out
    assert "\nQnWin stopped\n" in out


def test_configuration_error_ends_the_first_start(make_node):
    bad = config().replace("NODECALL Q7QRN", "NODECALL Q7QRN\nNUMCONSOLES 9")
    node = make_node(bad)
    node.start(wait_for=None)
    assert node.wait_exit(timeout=20) == 255
    out = node.output
    assert re.search(r"QUARNEL.CFG: ERROR in line \d+ \[NUMCONSOLES 9\] - Number out of range",
                     out), out
    assert "Press a key to exit..." in out
