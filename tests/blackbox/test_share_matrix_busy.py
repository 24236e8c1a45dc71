"""Every honest kind beside anonymous MQTT sessions kept busy from three
addresses on the host's stack, and beside a forged SYN every 1.2 s on the
own stack (share_matrix.py)."""

from share_matrix import check_cell, rows


@rows(("host", "busy MQTT 3 addresses"), ("own", "forged SYN every 1.2 s"))
def test_every_honest_kind_keeps_its_share_beside_busy_holders_or_forged_syns(make_node, stack,
                                                                             attacker):
    check_cell(make_node, stack, attacker)
