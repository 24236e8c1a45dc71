// What the node's reports read of NET/ROM layer 4: the circuits accepted
// and made since start, and those open now by who opened them.
#pragma once
#include <cstddef>
#include <cstdint>

struct L4CircuitCounts {
    uint32_t accepted, made; // since start
    int in_now, out_now;     // open now: opened by the far end, by this node
};
void l4_circuit_counts(L4CircuitCounts* out);
