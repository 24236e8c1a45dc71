// NCMP, the NET/ROM control message protocol.
#include "netrom/nr.h"

// stand-in: unreachable reports until NCMP is built
void ncmp_send_unreachable(const L3Header*, int) {}

// stand-in: NCMP input until NCMP is built. A message for this node is
// consumed; one in transit is relayed.
int ncmp_receive(const L3Header*, const uint8_t*, int, int local) {
    return local ? 1 : 0;
}

// stand-in: NCMP start-up until NCMP is built
void ncmp_init() {}

// stand-in: NCMP clean-up until NCMP is built
void ncmp_cleanup() {}

// stand-in: the information-request daemon until NCMP is built
void ncmp_daemon_start() {}

const char* ncmp_reason_name(int reason) {
    static constexpr const char* NAMES[8] = {
        "Host Unknown",        "Host Unreachable", "Network Unreachable",    "Protocol Unreachable",
        "Service Unreachable", "TTL Exceeded",     "Fragmentation Required", "Source Quench"};
    return reason >= 0 && reason < 8 ? NAMES[reason] : "Unknown";
}
