// Intrusion scores: per sender and local port, a weight added for every bad
// datagram that decays after 120 s of quiet. The table is fixed in size; a
// flood of new senders replaces the entry heard from longest ago.
#include "net/net.h"
#include "platform/platform.h"

namespace {
constexpr int k_entries = 128;
constexpr time_t k_decay_s = 120;
struct Score {
    uint32_t addr;
    uint16_t port;
    int32_t score;
    time_t last;
};
Score s_scores[k_entries];

int distinct_ports(uint32_t addr, time_t now) {
    int n = 0;
    for (const Score& s : s_scores)
        if (s.addr == addr && now - s.last <= k_decay_s) n++;
    return n;
}
} // namespace

int ids_track(uint32_t addr, uint16_t port, int weight) {
    time_t now = plat_time_now();
    Score* slot = nullptr;
    Score* oldest = &s_scores[0];
    for (Score& s : s_scores) {
        if (s.addr == addr && s.port == port && s.last) {
            slot = &s;
            break;
        }
        if (s.last < oldest->last) oldest = &s;
    }
    bool fresh = !slot;
    if (fresh) {
        slot = oldest;
        *slot = Score{addr, port, 0, now};
    }
    if (now - slot->last > k_decay_s) slot->score = 0;
    slot->score += weight;
    slot->last = now;
    if (slot->score > IDS_SCORE_THRESHOLD) {
        slot->score = 0;
        return 1;
    }
    if (fresh && distinct_ports(addr, now) == 10) return 2;
    return 0;
}
