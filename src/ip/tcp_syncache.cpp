// The SYN cache: a SYN from an untrusted address gets a SYN-ACK from a
// small slot instead of a connection record; the record is made only when
// the handshake's ACK comes back, and forged half-open handshakes age out.
// A flood keeps every slot taken, and each of its SYNs and stray ACKs
// looks for a slot of its tuple: slots are found through a keyed hash of
// the tuple, so a look-up costs the same with 65535 slots as with 16.
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>

#include "base/list.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "ip/ip.h"
#include "ip/ip_tunnel.h"
#include "ip/tcp.h"
#include "net/net.h"
#include "platform/platform.h"

TcpSynCacheStats g_syncache_stats;

namespace {
struct SynSlot {
    SynSlot* prev;
    SynSlot* next;
    SynSlot* chain; // the next active slot of its bucket
    TcpConnKey key;
    uint32_t irs, isn;
    uint16_t peer_wnd, peer_mss, our_wnd, our_mss;
    int32_t cached_at;
    uint8_t app_id, flags, tos;
};

SynSlot* s_free = nullptr;
SynSlot* s_active = nullptr; // newest first
SynSlot* s_oldest = nullptr; // the last of s_active
int s_size = 0;
int s_life = TCP_SYNCACHE_LIFE_DEFAULT;

// Active slots by tuple: a power of two of buckets, at least one per slot.
std::unique_ptr<SynSlot*[]> s_buckets;
int s_shift = 64;

// The hash's multipliers, drawn once a run: with fixed ones a flood could
// pick tuples that all fall in one bucket and make every look-up a walk.
// Each field has its own, so no trade between address and port bits
// collides either.
struct HashKey {
    uint64_t a[3], b;
};
const HashKey& hash_key() {
    static HashKey k;
    static bool drawn;
    if (!drawn) {
        if (!plat_random_bytes(&k, sizeof k))
            k = {{0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u},
                 0x27D4EB2F165667C5u};
        for (uint64_t& a : k.a)
            a |= 1;
        drawn = true;
    }
    return k;
}

SynSlot** bucket(const TcpConnKey& key) {
    const HashKey& k = hash_key();
    uint64_t h = k.a[0] * key.remote_addr +
                 k.a[1] * ((static_cast<uint32_t>(key.remote_port) << 16) | key.local_port) +
                 k.a[2] * key.local_addr + k.b;
    return &s_buckets[h >> s_shift];
}

void index_add(SynSlot* s) {
    SynSlot** b = bucket(s->key);
    s->chain = *b;
    *b = s;
}

void index_remove(SynSlot* s) {
    for (SynSlot** p = bucket(s->key); *p; p = &(*p)->chain)
        if (*p == s) {
            *p = s->chain;
            return;
        }
}

// Buckets for the cache's size, the active slots placed again. False when
// memory ran out: the old buckets are kept, which still find every slot.
bool reindex() {
    int bits = 4;
    while (bits < 16 && (1 << bits) < s_size)
        bits++;
    std::unique_ptr<SynSlot*[]> fresh(new (std::nothrow) SynSlot*[size_t{1} << bits]());
    if (!fresh) return false;
    s_buckets = std::move(fresh);
    s_shift = 64 - bits;
    for (SynSlot* s = s_active; s; s = list_next(s))
        index_add(s);
    return true;
}

int32_t now_s() {
    return static_cast<int32_t>(g_node_time);
}

void slot_text(char* out, size_t size, const SynSlot* s) {
    char a[16], b[16];
    ip_ntoa(a, s->key.remote_addr);
    ip_ntoa(b, s->key.local_addr);
    snprintf(out, size, "%s -> %s:%u", a, b, static_cast<unsigned>(s->key.local_port));
}

void unlink(SynSlot* s) {
    if (s == s_oldest) s_oldest = s->prev;
    index_remove(s);
    list_remove(&s_active, s);
}

void release(SynSlot* s) {
    unlink(s);
    g_syncache_stats.active--;
    list_push_front(&s_free, s);
}

void synack(const SynSlot* s) {
    TcpHeader h{};
    h.source_port = s->key.local_port;
    h.dest_port = s->key.remote_port;
    h.seq = s->isn;
    h.ack = s->irs + 1 + ((s->flags & TH_FIN) ? 1 : 0);
    h.flags = TH_SYN | TH_ACK;
    h.window = s->our_wnd;
    h.mss = tcp_mss_option(s->key.remote_addr);
    tcp_send_segment(s->key.local_addr, s->key.remote_addr, s->tos, &h, nullptr, 0);
}

// The slot of the tuple; one whose handshake seq belongs to when `seq`.
SynSlot* find_tuple(const TcpConnKey& key, const uint32_t* seq) {
    if (!s_buckets) return nullptr;
    for (SynSlot* s = *bucket(key); s; s = s->chain)
        if (tcp_key_equal(s->key, key) && (!seq || tcp_seq_between(*seq, s->irs, s->irs + 2)))
            return s;
    return nullptr;
}

SynSlot* find(const TcpConnKey& key, uint32_t seq) {
    return find_tuple(key, &seq);
}

bool grow(int n) {
    bool made = true;
    for (int i = 0; i < n && made; i++) {
        SynSlot* s = new (std::nothrow) SynSlot{};
        made = s != nullptr;
        if (made) {
            list_push_front(&s_free, s);
            s_size++;
        }
    }
    // Fewer buckets than slots still find every slot; none, no cache.
    return (reindex() || s_buckets) && made;
}
} // namespace

int tcp_syncache_init(int size) {
    tcp_syncache_free();
    g_syncache_stats = TcpSynCacheStats{};
    return grow(size) ? 0 : -2;
}

void tcp_syncache_free() {
    for (SynSlot** list : {&s_free, &s_active})
        while (*list)
            delete static_cast<SynSlot*>(list_pop(list));
    s_oldest = nullptr;
    s_size = 0;
    s_buckets.reset();
    g_syncache_stats.active = 0;
}

int tcp_syncache_size() {
    return s_size;
}

int tcp_syncache_life() {
    return s_life;
}

void tcp_syncache_set_life(int seconds) {
    s_life = seconds;
}

bool tcp_syncache_has_slots() {
    return s_size > 0 && s_buckets;
}

int tcp_syncache_resize(int n) {
    if (n < 0) return -1;
    if (n > s_size) return grow(n - s_size) ? 0 : -2;
    while (s_size > n && s_free) {
        delete static_cast<SynSlot*>(list_pop(&s_free));
        s_size--;
    }
    while (s_size > n && s_active) {
        SynSlot* s = s_active;
        unlink(s);
        g_syncache_stats.active--;
        delete s;
        s_size--;
    }
    reindex();
    return 0;
}

void tcp_syncache_add(const TcpConnKey& key, const TcpHeader* h, uint8_t tos, uint8_t app_id) {
    if (!tcp_syncache_has_slots()) return;
    TcpSynCacheStats& st = g_syncache_stats;
    st.qualifying++;
    char text[64];
    if (st.active * 2 > s_size && h->mss < 200) {
        SynSlot probe{};
        probe.key = key;
        slot_text(text, sizeof text, &probe);
        ids_event(12, "%s SYN ignored - no MSS!", text);
        st.bad_mss++;
        g_stats.tcp_bogus_syns++;
        return;
    }
    SynSlot* dup = find_tuple(key, nullptr);
    if (dup && tcp_seq_between(h->seq, dup->irs, dup->irs + 2)) {
        if (h->seq == dup->irs) {
            synack(dup);
            dup->cached_at = now_s();
        }
        st.duplicate++;
        return;
    }
    if (h->flags & TH_RST) {
        st.rst++;
        g_stats.tcp_bogus_syns++;
        return;
    }
    if (dup) {
        // A tuple holds one handshake, and a SYN at another sequence
        // number does not take it: anyone who knows the client's port
        // could end its handshake so, without its sequence number. The
        // first handshake's SYN-ACK goes out again, its age kept; a client
        // that began anew resets it (tcp_syncache_reset) and its next SYN
        // is its own.
        synack(dup);
        st.duplicate++;
        return;
    }
    if (!s_free) {
        // The handshake waiting longest makes room: an honest peer answers
        // within a round trip, a forged SYN never, so under a flood of
        // them the oldest is the likeliest forged. Refused instead, every
        // honest SYN would wait for the flood's slots to age out.
        slot_text(text, sizeof text, s_oldest);
        ids_event(13, "%s SYN dropped - Cache full!", text);
        st.full++;
        release(s_oldest);
    }
    SynSlot* s = static_cast<SynSlot*>(list_pop(&s_free));
    *s = SynSlot{};
    s->key = key;
    s->irs = h->seq;
    s->isn = tcp_new_isn(key);
    s->peer_wnd = h->window;
    s->peer_mss = h->mss;
    s->our_wnd = TCP_RCV_WINDOW;
    s->our_mss = tcp_mss_for(key.remote_addr, h->mss);
    s->cached_at = now_s();
    s->app_id = app_id;
    s->flags = h->flags;
    s->tos = tos;
    list_push_front(&s_active, s);
    index_add(s);
    if (!s_oldest) s_oldest = s;
    st.cached++;
    st.active++;
    if (st.active > st.peak) st.peak = st.active;
    synack(s);
}

Tcb* tcp_syncache_complete(const TcpConnKey& key, const TcpHeader* h, bool* refused) {
    *refused = false;
    SynSlot* s = find(key, h->seq);
    if (!s || h->ack != s->isn + 1) return nullptr;
    if (!s->app_id && ip_local_add(key.local_addr) < 0) return nullptr;
    Tcb* t = tcp_tcb_new(key, TCB_FOR_PEER);
    if (!t) {
        if (!s->app_id) ip_local_release(key.local_addr);
        // Refused: the peer is told so (reset), and its slot is free for
        // the next handshake rather than held till it ages out.
        release(s);
        *refused = true;
        return nullptr;
    }
    g_stats.tcp_conn_in++;
    if (s->app_id) {
        t->flags |= TF_CLONED;
        t->app_id = s->app_id;
    }
    t->last_activity = now_s();
    t->incoming = 1;
    t->init_wnd = s->our_wnd;
    tcp_set_state(t, TCP_SYN_RCVD);
    t->tos = s->tos;
    t->rcv_nxt = s->irs + 1;
    t->irs = t->snd_wl1 = s->irs;
    t->snd_wnd = s->peer_wnd;
    t->mss = t->cwnd = s->our_mss;
    t->iss = t->snd_una = t->snd_wl2 = t->rtt_seq = s->isn;
    t->snd_count = 1;
    t->snd_nxt = t->snd_ptr = s->isn + 1;
    release(s);
    g_syncache_stats.completed++;
    return t;
}

bool tcp_syncache_reset(const TcpConnKey& key, uint32_t seq) {
    SynSlot* s = find_tuple(key, nullptr);
    // Only at the very sequence number the SYN-ACK acknowledged, as the
    // peer's stack answers an answer it no longer wants: elsewhere a
    // forged reset would end an honest handshake.
    if (!s || seq != s->irs + 1 + ((s->flags & TH_FIN) ? 1 : 0)) return false;
    release(s);
    return true;
}

void tcp_syncache_age() {
    SynSlot* next = nullptr;
    char text[64];
    for (SynSlot* s = s_active; s; s = next) {
        next = list_next(s);
        if (now_s() - s->cached_at < s_life) continue;
        g_stats.tcp_bogus_syns++;
        if (s->peer_mss)
            g_syncache_stats.timeout_mss++;
        else
            g_syncache_stats.timeout_nomss++;
        slot_text(text, sizeof text, s);
        ids_event(12, "%s TCP SYN (fake IP?)", text);
        release(s);
    }
}

void tcp_cache_status(Out* os) {
    const TcpSynCacheStats& st = g_syncache_stats;
    const struct {
        uint32_t value;
        const char* name;
    } rows[] = {
        {st.qualifying, "Qualifying SYNs rcvd"},  {st.bad_mss, "Dropped - invalid MSS"},
        {st.rst, "Dropped - RST flag"},           {st.full, "Dropped - cache full"},
        {st.duplicate, "Duplicate SYNs"},         {st.cached, "SYNs cached"},
        {st.completed, "Successful connections"}, {st.timeout_mss, "Timeouts - valid MSS"},
        {st.timeout_nomss, "Timeouts - bad MSS"},
    };
    out_puts(os, "SYN cache status:\r\r");
    for (const auto& r : rows)
        out_printf(os, "%10lu %s\r", static_cast<unsigned long>(r.value), r.name);
    out_printf(os, "\rCache size: %d slots, Slot lifetime: %d secs\r", s_size, s_life);
    out_printf(os, "Slots currently active: %d, Peak occupancy: %d\r", st.active, st.peak);
}
