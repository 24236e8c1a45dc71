"""Every honest kind beside a co-user at the regular's own address and
beside co-tenants of its /24 on the host's stack (share_matrix.py)."""

from share_matrix import check_cell, rows


@rows(("host", "co-user at the address"), ("host", "/24 co-tenants"))
def test_every_honest_kind_keeps_its_share_beside_its_neighbours(make_node, stack, attacker):
    check_cell(make_node, stack, attacker)
