"""Every honest kind beside silent churn from fresh addresses on the host's
stack and squatters reopening at once what the node closes on the own
stack (share_matrix.py: the honest kinds, the bar, the cells nobody can
win)."""

from share_matrix import check_cell, rows


@rows(("host", "churn 1/s"), ("own", "squatters 4x3"))
def test_every_honest_kind_keeps_its_share_beside_churn_and_squatters(make_node, stack, attacker):
    check_cell(make_node, stack, attacker)
