"""Every honest kind on the own stack beside forged SYNs that carry a byte
and anonymous MQTT sessions kept busy from two /24s (share_matrix.py)."""

from share_matrix import check_cell, rows


@rows(("own", "forged SYNs with data, busy MQTT 2 nets"))
def test_half_open_connections_do_not_take_the_logins_half(make_node, stack, attacker):
    check_cell(make_node, stack, attacker)
