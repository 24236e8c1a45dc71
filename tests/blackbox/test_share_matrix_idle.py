"""Every honest kind beside idle holders of each anonymous service, one
connection from each of 20 addresses, on both stacks (share_matrix.py)."""

from share_matrix import check_cell, rows


@rows(("host", "idle holders x20"), ("own", "idle holders x20"))
def test_every_honest_kind_keeps_its_share_beside_idle_holders(make_node, stack, attacker):
    check_cell(make_node, stack, attacker)
