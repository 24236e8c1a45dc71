"""Every honest kind beside a rotating flood from addresses never reused,
on both stacks (share_matrix.py)."""

from share_matrix import check_cell, rows


@rows(("host", "rotating flood"), ("own", "rotating flood"))
def test_every_honest_kind_keeps_its_share_beside_a_rotating_flood(make_node, stack, attacker):
    check_cell(make_node, stack, attacker)
