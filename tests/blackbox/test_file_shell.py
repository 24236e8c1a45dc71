"""The file shell over telnet: a sysop enters DOS mode, creates a file from
the console, lists and shows it, runs an operating-system command that
would read standard input without the node waiting for it, edits a file
with the line editor reached through EDIT, and leaves; a user may not enter."""

import re

from qnnode import example_config, free_ports
from telnet_client import TelnetClient

FILES = {
    "USERPASS.SYS": "Q8ABC userpass\nQ8USR userpass\n",
    "PASSWORD.SYS": "Q8ABC sysoppass\n",
    "ACCESS.SYS": "127.0.0.0/8 7\n",
}
NODE_PROMPT = b"Q7QRN:QNDEMO} "


def in_dos_mode(make_node, files=FILES):
    """A node, its sysop in DOS mode over telnet and the file-shell prompt
    (a regex) of the node's folder."""
    port, http = free_ports(2)
    n = make_node(example_config(TELNETPORT=port, HTTPPORT=http, NUMCONSOLES=0),
                  files=files).start()
    n.wait_listening(port)
    n.telnet_port = port
    t = TelnetClient(port).login("Q8ABC", "userpass")
    t.line("@ sysoppass")
    t.expect(rb"Ok\r\n")
    t.line("dos")
    t.expect(rb"DOS mode: \(type EXIT to finish\)\r\n")
    prompt = re.escape(("\r\n%s> " % n.dir).encode())
    t.expect(prompt)
    return n, t, prompt


def test_sysop_works_in_the_file_shell(make_node):
    n, t, prompt = in_dos_mode(make_node)
    port = n.telnet_port

    t.line("copy con made.txt")
    t.expect(rb"Send the file\. use \^Z or /EX to save, \^A to abort\r\n")
    t.line("first line")
    t.line("/ex")
    t.expect(rb"1 file\(s\) copied\r\n" + prompt)
    assert n.read("made.txt") == "first line\n"

    t.line("type made.txt")
    assert t.expect(prompt).startswith(b"first line\r\n")
    t.line("dir")
    listing = t.expect(prompt)
    assert re.search(rb"\d\d:\d\d\s+11  made\.txt\r\n", listing), listing

    # cat reads standard input: it must end at once rather than hold the node.
    t.line("!cat")
    t.line("!echo still here")
    t.expect(rb"still here\r\n")

    t.line("edit made.txt")
    t.expect(re.escape(('"%s/made.txt" - 1 lines' % n.dir).encode()))
    t.line("A second line")
    t.line("SQ")
    t.expect(prompt)
    assert n.read("made.txt") == "first line\nsecond line\n"

    t.line("exit")
    t.expect(re.escape(NODE_PROMPT) + rb"DOS session terminated\r\n")
    t.close()

    user = TelnetClient(port).login("Q8USR", "userpass")
    user.line("dos")
    user.expect(rb"Command needs SYSOP status\r\n")
    user.close()


def test_a_line_behind_an_escape_is_answered_after_the_commands_output(make_node):
    """The session waits while its operating-system command runs: what the
    sysop typed behind it, at once and in the same packet, is answered
    after the command's output, whether it is a file-shell command, another
    escape or, in the node shell, a node command."""
    n, t, prompt = in_dos_mode(make_node, dict(FILES, **{"kept.txt": "qnkept\n"}))
    # (An escape's output ends without a prompt.)
    for behind, answer in (("type kept.txt", rb"qnkept\r\n" + prompt),
                           ("!echo qnsecond", rb"qnsecond\r\n"),
                           ("cd /", rb"\r\n/> ")):
        t.send(b"!sleep 0.3; echo qnorder\r\n" + behind.encode() + b"\r\n")
        got = t.expect(answer, timeout=10)
        assert got.startswith(b"qnorder\r\n"), (behind, got)
    t.line("cd " + n.dir)
    t.expect(prompt)
    t.line("exit")
    t.expect(rb"DOS session terminated\r\n")
    t.send(b"!sleep 0.3; echo qnorder\r\nversion\r\n")
    got = t.expect(rb"Quarnel", timeout=10)
    assert b"qnorder\r\n" in got, got
    t.close()
