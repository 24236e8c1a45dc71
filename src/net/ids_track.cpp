// Intrusion trackers: per remote address, a weight that reports add to and
// the distinct ports it probed. A tracker loses 10 of its weight for every
// 120 s without a report and goes when 9 or less is left. The table is
// fixed in size; a flood of new senders replaces the tracker reported
// longest ago.
#include "base/runtime.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr int k_trackers = 256;
constexpr int k_ports = 10;
constexpr int64_t k_period_s = 120;

struct Tracker {
    uint32_t addr;
    int32_t weight;
    uint16_t ports[k_ports];
    int port_count;
    int64_t last; // 0: free
};
Tracker s_trackers[k_trackers];

// The decay of the periods that passed without a report.
void decay(Tracker& t, int64_t now) {
    while (t.last && now - t.last >= k_period_s) {
        if (t.weight >= 10) t.weight -= 10;
        if (t.weight <= 9) {
            t = Tracker{};
            return;
        }
        t.last += k_period_s;
    }
}
} // namespace

int ids_track(uint32_t addr, uint16_t port, int weight) {
    int64_t now = node_time_now();
    Tracker* slot = nullptr;
    Tracker* oldest = nullptr;
    for (Tracker& t : s_trackers) {
        decay(t, now);
        if (t.last && t.addr == addr) slot = &t;
        if (!oldest || t.last < oldest->last) oldest = &t;
    }
    if (!slot) {
        slot = oldest;
        *slot = Tracker{};
        slot->addr = addr;
    }
    slot->weight += weight;
    slot->last = now;
    if (slot->weight > IDS_WEIGHT_THRESHOLD) return 1;
    if (port == 0) return 0;
    for (int i = 0; i < slot->port_count; i++)
        if (slot->ports[i] == port) return 0;
    if (slot->port_count < k_ports) slot->ports[slot->port_count++] = port;
    return slot->port_count == k_ports ? 2 : 0;
}

int ids_tracker_weight(uint32_t addr) {
    int64_t now = node_time_now();
    for (Tracker& t : s_trackers) {
        decay(t, now);
        if (t.last && t.addr == addr) return t.weight;
    }
    return -1;
}

void ids_track_clear() {
    for (Tracker& t : s_trackers)
        t = Tracker{};
}
