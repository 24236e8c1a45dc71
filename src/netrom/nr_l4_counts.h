// What the node's reports read of NET/ROM layer 4: the circuits accepted
// and made since start, those open now by who opened them, and the layer 4
// service numbers the node answers.
#pragma once
#include <cstddef>
#include <cstdint>

struct L4CircuitCounts {
    uint32_t accepted, made; // since start
    int in_now, out_now;     // open now: opened by the far end, by this node
};
void l4_circuit_counts(L4CircuitCounts* out);
// The service numbers separated by commas into buffer; returns buffer.
char* l4_services_text(char* buffer, size_t size);
