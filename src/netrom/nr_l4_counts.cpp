// Layer 4 figures for the node's reports.
#include "netrom/nr_l4_counts.h"

#include "base/stats.h"
#include "netrom/nr_l4.h"

void l4_circuit_counts(L4CircuitCounts* out) {
    if (!out) return;
    *out = L4CircuitCounts{};
    out->accepted = g_stats.l4_conn_in;
    out->made = g_stats.l4_conn_out_made;
    for (const L4Circuit* c = g_l4_circuits; c; c = list_next(c))
        (c->incoming ? out->in_now : out->out_now)++;
}
