// Layer 4 figures for the node's reports.
#include "netrom/nr_l4_counts.h"

// stand-in: circuit counts (none) until layer 4 is built
void l4_circuit_counts(L4CircuitCounts* out) {
    if (out) *out = L4CircuitCounts{};
}

// stand-in: layer 4 service list (empty) until layer 4 is built
char* l4_services_text(char* buffer, size_t size) {
    if (buffer && size > 0) buffer[0] = 0;
    return buffer;
}
