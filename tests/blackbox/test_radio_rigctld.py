"""A radio behind hamlib's rigctld (its dummy rig): what the sysop sets with
the RADIO command is what the daemon holds afterwards, and what the daemon
changes comes back to the node. The node's own rig-control text server
answers a script in the same extended forms as rigctld."""

import re
import shutil
import socket
import subprocess
import time

import pytest

from qnnode import example_config, free_ports, stop_processes
from test_shell import FILES, Telnet

pytestmark = pytest.mark.skipif(not shutil.which("rigctld"), reason="rigctld (hamlib) is needed")


class Rigctl:
    """A client of a rigctld-protocol server: one command, its reply up to
    the RPRT line."""

    def __init__(self, port):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                assert time.monotonic() < deadline, "nothing listens on %d" % port
                time.sleep(0.05)
        self.buf = b""

    def ask(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\n")
        while not re.search(rb"RPRT -?\d+\n", self.buf):
            data = self.sock.recv(4096)
            assert data, "closed after %r" % line
            self.buf += data
        m = re.search(rb"RPRT -?\d+\n", self.buf)
        reply, self.buf = self.buf[:m.end()], self.buf[m.end():]
        return reply.decode("latin-1")

    def close(self):
        self.sock.close()


def until(check, what, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


@pytest.fixture
def rig(make_node):
    """rigctld's dummy rig, a node whose radio 1 is a client of it and
    which serves the rig-control text protocol itself, the sysop's telnet
    session, and a client of the daemon."""
    rig_port, telnet, http, hamlib, rigsrv = free_ports(5)
    daemon = subprocess.Popen(["rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", str(rig_port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        direct = Rigctl(rig_port)
        cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0, HAMLIBPORT=hamlib,
                             RIGSRVPORT=rigsrv)
        cfg += "RADIO 1\n\tTYPE 6\n\tCOM 127.0.0.1:%d\nENDRADIO\n" % rig_port
        # The driver connects 5 s after start and asks once a second: a
        # faster clock keeps the test short.
        node = make_node(cfg, files=FILES, clock_rate=20).start()
        node.wait_listening(telnet)
        sysop = Telnet(telnet, "Q8ABC", "userpass")
        assert "Ok" in sysop.cmd("@ sysoppass")
        yield sysop, direct, hamlib, rigsrv, rig_port
        direct.close()
    finally:
        stop_processes(daemon)


def test_settings_reach_the_daemon_and_come_back(rig):
    sysop, direct, _, _, _ = rig
    # Until the driver is connected a setting fails; it succeeds once it is.
    until(lambda: "Frequency: 14074000\n" in (sysop.cmd("RADIO 1 F 14.074"), direct.ask("+f"))[1],
          "the daemon never got the frequency")
    sysop.cmd("RADIO 1 P ON")
    sysop.cmd("RADIO 1 LSB")
    sysop.cmd("RADIO 1 V 128")
    sysop.cmd("RADIO 1 T ON")
    mode = until(lambda: (lambda r: r if "Mode: LSB\n" in r else None)(direct.ask("+m")),
                 "the daemon never got the mode")
    # A passband never set goes as the daemon's "default for the mode", not
    # as an unsigned -1 it would keep.
    passband = int(re.search(r"Passband: (-?\d+)", mode).group(1))
    assert 0 < passband < 100000, mode
    # The settings go to the daemon one after another, each on a pass of
    # its own: a loaded machine may still be sending the later ones.
    def af_level():
        return float(re.search(r"\n(\S+)\nRPRT 0", direct.ask("+l AF")).group(1))
    until(lambda: abs(af_level() - 128 / 255) < 0.002, "the daemon never got the AF level")
    until(lambda: "PTT: 1\n" in direct.ask("+t"), "the daemon never got the PTT")
    until(lambda: "Power Status: 1\n" in direct.ask("+\\get_powerstat"),
          "the daemon never got the power")
    assert "RPRT 0" in direct.ask("T 0")
    # Changed at the daemon (another program tuning the radio): the node
    # reads it back within its polls, as the daemon's own replies say it.
    assert "RPRT 0" in direct.ask("F 7100000")
    assert "RPRT 0" in direct.ask("M USB 0")
    until(lambda: "7.100000 MHz" in sysop.cmd("RADIO 1 F"), "frequency not read back")
    until(lambda: "USB" in sysop.cmd("RADIO 1 MODE"), "mode not read back")
    until(lambda: "OFF" in sysop.cmd("RADIO 1 TX"), "PTT not read back")
    # Frequencies past what the node's radios take are refused, not wrapped.
    assert "bad argument '5000'" in sysop.cmd("RADIO 1 F 5000")
    assert "Frequency: 7100000\n" in direct.ask("+f")


def test_text_server_answers_as_rigctld(rig):
    sysop, direct, hamlib, _, _ = rig
    until(lambda: "Frequency: 14074000\n" in (sysop.cmd("RADIO 1 F 14.074"), direct.ask("+f"))[1],
          "the daemon never got the frequency")
    ours = Rigctl(hamlib)
    # The same script to both in the extended form: set commands echo their
    # arguments, queries name their values, each ends in its RPRT line. (The
    # plain forms differ by design: the node names its values and ends every
    # reply in RPRT, and it keeps another separator character where rigctld
    # ends lines.)
    script = [("+F 14075000", None), ("+f", "Frequency: 14075000\n"),
              ("+M USB 2400", None), ("+m", "Mode: USB\nPassband: 2400\n"),
              ("+T 1", None), ("+t", "PTT: 1\n"), ("+T 0", None), ("+t", "PTT: 0\n"),
              ("+\\get_freq", "Frequency: 14075000\n")]
    for line, value in script:
        if value is None:
            theirs = direct.ask(line)
            assert ours.ask(line) == theirs, line
            continue
        # Right after its set the node answers the new value, whatever its
        # poll had asked the daemon before...
        assert value in ours.ask(line), line
        # ...and its answer is rigctld's once the daemon has had the node's
        # set too (the node passes it on after answering its client).
        replies = until(lambda: (lambda pair: pair if pair[0] == pair[1] else None)(
                            (ours.ask(line), direct.ask(line))),
                        "%r: node and rigctld never agree" % line)
        assert value in replies[0], (line, replies)
    # What the node does not serve is an unknown command, as rigctld says it.
    assert ours.ask("+\\get_powerstat") == "RPRT -4\n"
    ours.close()


def rigctl(port, *args):
    """hamlib's own network client (model 2) against a rigctld-protocol
    server: its exit status and output."""
    p = subprocess.run(["rigctl", "-m", "2", "-r", "127.0.0.1:%d" % port] + list(args),
                       capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout + p.stderr


def wait_frame(sock, wanted, timeout=10.0):
    """Reads the remote radio server's frames (a 16-bit length, then the
    payload) until one is the payload wanted; fails when none comes."""
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        while len(data) >= 2 and len(data) >= 2 + int.from_bytes(data[:2], "big"):
            n = int.from_bytes(data[:2], "big")
            payload, data = data[2:2 + n], data[2 + n:]
            if payload == wanted:
                return
        assert time.monotonic() < deadline, "no frame %r" % wanted
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        data += sock.recv(4096)


def test_remote_radio_server_tunes_the_rig(rig):
    sysop, direct, _, rigsrv, rig_port = rig
    client = socket.create_connection(("127.0.0.1", rigsrv), timeout=5)
    # 145.217632 MHz as a set-frequency frame for radio 1, then report 11
    # (the frequency) asked for: the node holds it, and so does the daemon.
    client.sendall(bytes.fromhex("0006050108A7D860") + bytes.fromhex("00030D010B"))
    wait_frame(client, bytes.fromhex("050108A7D860"))
    until(lambda: rigctl(rig_port, "f") == (0, "145217632\n"),
          "the daemon never got the frequency: %r" % (rigctl(rig_port, "f"),))
    client.close()


def test_rig_library_client_tunes_radio_one(rig):
    sysop, direct, hamlib, _, rig_port = rig
    until(lambda: "Frequency: 14074000\n" in (sysop.cmd("RADIO 1 F 14.074"), direct.ask("+f"))[1],
          "the daemon never got the frequency")
    # hamlib's own network client opens with \chk_vfo and \dump_state, then
    # reads and sets through the node as it would through rigctld; what it
    # sets reaches the daemon behind radio 1.
    assert rigctl(hamlib, "f") == (0, "14074000\n")
    assert rigctl(hamlib, "F", "145217632", "M", "USB", "2400") == (0, "")
    assert rigctl(hamlib, "f", "m") == (0, "145217632\nUSB\n2400\n")
    until(lambda: rigctl(rig_port, "f", "m") == (0, "145217632\nUSB\n2400\n"),
          "the daemon never got what was set: %r" % (rigctl(rig_port, "f", "m"),))
    # The node's block describes radio 1: the frequencies it takes, and a
    # transmitter, since the driver keys one.
    ours = Rigctl(hamlib)
    state = ours.ask("+\\dump_state")
    assert state.startswith("dump_state:\n1\n2\n0\n0.000000 999000000.000000 ") and "\ndone\n" in state, state
    assert "ptt_type=0x1\n" in state, state
    ours.close()
