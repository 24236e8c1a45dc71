// What is kept of a connection in TIME-WAIT whose record gave way to a
// newcomer before its time was up: the last sequence numbers of its
// four-tuple, until TIME-WAIT would have ended. A SYN on that tuple that
// does not go beyond what the old connection received may be an old
// duplicate of it; taken, it would open a new connection at the old
// sequence numbers, where the old one's duplicates land as new data. So it
// is answered as TIME-WAIT answers it, with an acknowledgement of where the
// old connection ended, and nothing is made.
//
// A small table of sets, each a few ways, a keyed hash choosing the set:
// a look-up reads one set whatever the table holds, and nobody can aim
// tuples at one set. A newcomer to a full set takes the way that ends
// first; what an attacker churning tuples pushes out is only the memory
// of others' closed connections, never a live one.
#include <cstring>

#include "base/runtime.h"
#include "base/timer.h"
#include "ip/tcp.h"
#include "platform/platform.h"

namespace {
constexpr int k_ways = 4;
constexpr int k_sets = 256;
static_assert((k_sets & (k_sets - 1)) == 0, "a power of two of sets");
// As long as TIME-WAIT lasts: twice the longest life of a segment.
constexpr int32_t k_keep_s = static_cast<int32_t>((TCP_TIME_WAIT_TICKS * TICK_MS + 999) / 1000);

struct Gone {
    TcpConnKey key;
    uint32_t rcv_nxt, snd_nxt;
    int32_t until; // node time; 0 for a free way
};
Gone s_table[k_sets][k_ways];
uint32_t s_hash_key;
bool s_keyed;

int32_t now_s() {
    return static_cast<int32_t>(g_node_time);
}

Gone* set_of(const TcpConnKey& key) {
    if (!s_keyed) {
        if (!plat_random_bytes(&s_hash_key, sizeof s_hash_key)) s_hash_key = plat_tick_ms();
        s_keyed = true;
    }
    uint32_t h = (key.remote_addr ^ s_hash_key) * 0x9E3779B1u;
    h ^= (static_cast<uint32_t>(key.remote_port) << 16 | key.local_port) + key.local_addr;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return s_table[h & (k_sets - 1)];
}

bool live(const Gone& g) {
    return g.until && now_s() - g.until < 0;
}
} // namespace

void tcp_gone_remember(const Tcb* t) {
    Gone* set = set_of(t->key);
    Gone* way = &set[0];
    for (int i = 0; i < k_ways; i++) {
        if (tcp_key_equal(set[i].key, t->key) || !live(set[i])) {
            way = &set[i];
            break;
        }
        if (set[i].until - way->until < 0) way = &set[i];
    }
    *way = Gone{t->key, t->rcv_nxt, t->snd_nxt, now_s() + k_keep_s};
}

bool tcp_gone_answers_syn(const TcpConnKey& key, uint32_t seq, uint32_t* snd_nxt,
                          uint32_t* rcv_nxt) {
    Gone* set = set_of(key);
    for (int i = 0; i < k_ways; i++) {
        Gone& g = set[i];
        if (!tcp_key_equal(g.key, key) || !live(g)) continue;
        // Beyond where the old connection ended: a new one, which the old
        // one's duplicates can no longer reach.
        if (tcp_seq_gt(seq, g.rcv_nxt)) {
            g.until = 0;
            return false;
        }
        *snd_nxt = g.snd_nxt;
        *rcv_nxt = g.rcv_nxt;
        return true;
    }
    return false;
}

void tcp_gone_clear() {
    std::memset(static_cast<void*>(s_table), 0, sizeof s_table);
}
