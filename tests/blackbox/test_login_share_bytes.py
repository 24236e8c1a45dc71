"""Telnet connections that each sent one byte at "Callsign:" and nothing
since hold the doors' share (MAXSESSIONS 20: ten, from ten /24s). Honest
first-time users log in meanwhile, some at once, some after 5 to 15 s of
thought: a byte followed by nothing for longer than a person takes over a
prompt is no more than silence, so the old holders give way before the
thinking user, who has sent nothing yet. On both TCP stacks; figures
printed (pytest -s)."""

import os

import pytest

import share_matrix as sm
from test_login_share_idle import IdleHolders

HOLDERS = 10
# The holders have been quiet longer than a person takes over a prompt
# (20 s) by the time the users come; they stay within LOGINTIME (60 s).
LEAD = 22
SECONDS = 36


def byte_holders(cell):
    return sm.Together([IdleHolders(cell.ns, cell.dest, cell.ports, sm.fresh_sources(HOLDERS),
                                    [], kinds=[("TELNETPORT", b"x")])])


ATTACKER = sm.Attacker("a byte at the prompt x10", sm.POOL20, byte_holders, lead=LEAD)
GROUP = ("logins", [("fast login, first-time", sm.FastFirst),
                    ("20-s login, first-time", sm.SlowFirst)])


@pytest.mark.parametrize("stack", ["host", "own"])
def test_a_byte_sent_long_ago_keeps_no_door_from_a_thinking_user(make_node, stack):
    if os.geteuid() != 0:
        pytest.skip("namespaces and TUN devices need root")
    figures, shown = sm.run_group(make_node, stack, ATTACKER, GROUP, SECONDS)
    print("\n  %s stack, the holders %s" % (stack, shown))
    for what, done, tries, closed in figures:
        print("  %s: %d of %d, closed at work: %s" % (what, done, tries, closed))
    holders_closed = int(shown.split(" closed by the node")[0].split()[-1])
    assert holders_closed >= 1, "no holder gave way: the share was never full (%s)" % shown
    for what, done, tries, closed in figures:
        assert tries >= 2 and done >= sm.BAR * tries and not closed, \
            "%s: %d of %d, closed at work %s" % (what, done, tries, closed)
