// The node table: a fixed pool of NetromNode records, the active list in
// sort order, and the indexes that keep lookups and sorted inserts from
// walking the list: two open-addressed hash tables (callsign, alias) and an
// ordered index (sort key and arrival number, in compact blocks) that gives
// an insert its place.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/key_blocks.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/stats.h"
#include "netrom/nr.h"

NetromNode* g_nr_nodes;
NodeTableCounts g_node_counts;

namespace {
NetromNode* s_pool; // every record, active or free
size_t s_pool_count, s_hash_size;
NetromNode* s_free_nodes;
// The callsign and alias indexes: open-addressed tables (linear probing,
// never more than half full) whose slots hold the key beside the node, so
// that a lookup, above all one that finds nothing, reads one slot's cache
// line and no node record. Several nodes may share an alias.
struct KeySlot {
    uint8_t key[AX25_ADDR_LEN];
    uint8_t used;
    NetromNode* n;
};
KeySlot* s_call_slots;
KeySlot* s_alias_slots;
uint32_t s_hash_mask;
KeyBlocks s_order; // the active list's order: sort key, then arrival
uint32_t s_arrivals;
int s_active;

// FNV-1a, then mixed: the table takes the low bits, and those of FNV-1a
// depend only on the low bits of the bytes; a callsign's bytes all have
// their lowest bit clear, which would leave every other slot unused.
uint32_t key_home(const uint8_t* key) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < AX25_ADDR_LEN; i++)
        h = (h ^ key[i]) * 16777619u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h & s_hash_mask;
}

void call_key(const uint8_t* call, uint8_t* key) {
    ax25_addr_key(call, key);
}

// An alias matches whatever its case: the key is upper case, zero-padded.
void alias_key(const char* alias, uint8_t* key) {
    std::memset(key, 0, AX25_ADDR_LEN);
    for (int i = 0; i < 6 && alias[i]; i++)
        key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(alias[i])));
}

void slot_add(KeySlot* t, const uint8_t* key, NetromNode* n) {
    uint32_t i = key_home(key);
    while (t[i].used)
        i = (i + 1) & s_hash_mask;
    std::memcpy(t[i].key, key, AX25_ADDR_LEN);
    t[i].used = 1;
    t[i].n = n;
}

// Takes the node's slot out and moves up the slots after it that would
// otherwise no longer be found from their home slot.
void slot_remove(KeySlot* t, const uint8_t* key, const NetromNode* n) {
    uint32_t i = key_home(key);
    while (t[i].used && t[i].n != n)
        i = (i + 1) & s_hash_mask;
    if (!t[i].used) return;
    for (uint32_t j = (i + 1) & s_hash_mask; t[j].used; j = (j + 1) & s_hash_mask) {
        uint32_t home = key_home(t[j].key);
        // Whether home lies cyclically in (i, j]: then j stays where it is.
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        t[i] = t[j];
        i = j;
    }
    t[i] = KeySlot{};
}

// ---- ordered index ----
int key_cmp(const NetromNode* a, const NetromNode* b) {
    return node_order(a, b);
}
} // namespace

int node_order(const NetromNode* a, const NetromNode* b) {
    int c = std::strcmp(a->sort_key, b->sort_key);
    if (c) return c;
    return a->arrival < b->arrival ? -1 : a->arrival > b->arrival;
}

namespace {

// The order key: the sort key padded with zeros, then the arrival number,
// big-endian, so that keys order as node_order does.
BlockKey order_key(const char* sort_key, uint32_t arrival, uint8_t tail) {
    uint8_t b[16] = {};
    for (int i = 0; i < AX25_CALL_TEXT_MAX && sort_key[i]; i++)
        b[i] = static_cast<uint8_t>(sort_key[i]);
    for (int i = 0; i < 4; i++)
        b[AX25_CALL_TEXT_MAX + i] = static_cast<uint8_t>(arrival >> (24 - 8 * i));
    b[14] = b[15] = tail;
    return block_key_pack(b);
}

BlockKey order_key(const NetromNode* n) {
    return order_key(n->sort_key, n->arrival, 0);
}

void make_sort_key(NetromNode* n) {
    char text[AX25_CALL_TEXT_MAX];
    if (g_cfg.sort_by_call)
        ax25_addr_to_text(n->call, text);
    else
        std::snprintf(text, sizeof text, "%.6s", n->alias);
    for (char* c = text; *c; c++)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    std::memcpy(n->sort_key, text, sizeof n->sort_key);
}

// Takes the node into the list and the indexes, behind the entries whose
// key is equal or smaller.
void link_sorted(NetromNode* n) {
    make_sort_key(n);
    n->arrival = ++s_arrivals;
    n->links.prev = n->links.next = nullptr;
    // The list gets the place the index gives; the tail is found through the
    // index too, so neither needs a walk of the list.
    NetromNode* after = node_after_key(n->sort_key);
    if (after) {
        list_insert_before(&g_nr_nodes, n, after);
    } else if (NetromNode* last = node_last()) {
        last->links.next = &n->links;
        n->links.prev = &last->links;
    } else {
        g_nr_nodes = n;
    }
    if (!s_order.insert(order_key(n), n)) {
        // Out of memory for the index: the table can no longer be kept in order.
        std::fprintf(stderr, "node table index: out of memory\n");
        std::abort();
    }
    node_evict_linked(n);
}

void unlink_sorted(NetromNode* n) {
    node_evict_unlinked(n); // while its place in the list is still its key
    s_order.erase(order_key(n));
    list_remove(&g_nr_nodes, n);
}

void alias_in(NetromNode* n) {
    if (!n->alias[0]) return;
    uint8_t key[AX25_ADDR_LEN];
    alias_key(n->alias, key);
    slot_add(s_alias_slots, key, n);
}

void alias_out(NetromNode* n) {
    if (!n->alias[0]) return;
    uint8_t key[AX25_ADDR_LEN];
    alias_key(n->alias, key);
    slot_remove(s_alias_slots, key, n);
}

void hash_in(NetromNode* n) {
    uint8_t key[AX25_ADDR_LEN];
    call_key(n->call, key);
    slot_add(s_call_slots, key, n);
    alias_in(n);
}

void hash_out(NetromNode* n) {
    uint8_t key[AX25_ADDR_LEN];
    call_key(n->call, key);
    slot_remove(s_call_slots, key, n);
    alias_out(n);
}

bool slot_empty(const NodeRouteSlot& s) {
    return !(s.flags & SLOT_DIRECT) && !s.route;
}
} // namespace

int node_pool_init(int count) {
    if (count <= 0) return 0;
    uint32_t size = 64;
    while (size < static_cast<uint32_t>(count) * 2)
        size <<= 1;
    // The records are one block, like the hashes: a full table is read at
    // random, and records scattered among the heap's other allocations
    // would cost an address translation miss on top of the cache miss.
    s_pool_count = static_cast<size_t>(count);
    s_hash_size = size;
    s_pool = static_cast<NetromNode*>(mem_alloc_table(s_pool_count * sizeof(NetromNode)));
    s_call_slots = static_cast<KeySlot*>(mem_alloc_table(size * sizeof(KeySlot)));
    s_alias_slots = static_cast<KeySlot*>(mem_alloc_table(size * sizeof(KeySlot)));
    // The order index takes its memory for a full table now: blocks it
    // would otherwise take (and fault in) while the table turns over.
    if (!s_pool || !s_call_slots || !s_alias_slots || !s_order.reserve(s_pool_count)) {
        node_pool_free();
        return -2;
    }
    s_hash_mask = size - 1;
    // Pushed at the front, the last first: a table that fills takes the
    // records in address order.
    for (int i = count - 1; i >= 0; i--)
        list_push_front(&s_free_nodes, &s_pool[i]);
    return 0;
}

void node_pool_free() {
    node_evict_rebuild();
    g_nr_nodes = nullptr;
    s_free_nodes = nullptr;
    mem_free_table(s_pool, s_pool_count * sizeof(NetromNode));
    mem_free_table(s_call_slots, s_hash_size * sizeof(KeySlot));
    mem_free_table(s_alias_slots, s_hash_size * sizeof(KeySlot));
    s_pool = nullptr;
    s_pool_count = s_hash_size = 0;
    s_call_slots = s_alias_slots = nullptr;
    s_hash_mask = 0;
    s_order.clear();
    s_active = 0;
    s_arrivals = 0;
    g_node_counts = NodeTableCounts{};
}

NetromNode* node_find_call(const uint8_t* call) {
    if (!call || !s_call_slots) return nullptr;
    uint8_t key[AX25_ADDR_LEN];
    call_key(call, key);
    for (uint32_t i = key_home(key); s_call_slots[i].used; i = (i + 1) & s_hash_mask)
        if (std::memcmp(s_call_slots[i].key, key, AX25_ADDR_LEN) == 0) return s_call_slots[i].n;
    return nullptr;
}

void node_prefetch(const uint8_t* call, const uint8_t* wire_alias) {
    if (!s_call_slots) return;
    uint8_t key[AX25_ADDR_LEN];
    call_key(call, key);
    __builtin_prefetch(&s_call_slots[key_home(key)]);
    char alias[7] = {};
    for (int i = 0; i < 6 && wire_alias[i] != ' ' && wire_alias[i]; i++)
        alias[i] = static_cast<char>(wire_alias[i]);
    alias_key(alias, key);
    __builtin_prefetch(&s_alias_slots[key_home(key)]);
}

// The first in list order of the node with that callsign and the nodes
// with that alias.
NetromNode* node_find_name(const char* text) {
    uint8_t call[AX25_ADDR_LEN];
    if (!text || !ax25_addr_from_text(call, text) || !s_alias_slots) return nullptr;
    NetromNode* best = node_find_call(call);
    if (std::strlen(text) > 6) return best;
    uint8_t key[AX25_ADDR_LEN];
    alias_key(text, key);
    for (uint32_t i = key_home(key); s_alias_slots[i].used; i = (i + 1) & s_hash_mask) {
        NetromNode* n = s_alias_slots[i].n;
        if (std::memcmp(s_alias_slots[i].key, key, AX25_ADDR_LEN) == 0 &&
            (!best || key_cmp(n, best) < 0))
            best = n;
    }
    return best;
}

NetromNode* node_last() {
    return static_cast<NetromNode*>(s_order.last());
}

int node_count() {
    return s_active;
}

NetromNode* node_after_key(const char* key) {
    // Above every arrival of that key.
    return static_cast<NetromNode*>(s_order.first_above(order_key(key, 0xFFFFFFFFu, 0xFF)));
}

NetromNode* node_alloc(int quality, int no_alias) {
    NetromNode* n = static_cast<NetromNode*>(list_pop(&s_free_nodes));
    if (n) return n;
    NodeTableCounts& c = g_node_counts;
    g_stats.l3_overflows++;
    if (!no_alias) c.aliased_overflows++;
    // With no aliased update counted yet the estimate has nothing to go on.
    if (c.counted_updates > c.aliased_overflows) {
        uint64_t s = static_cast<uint64_t>(c.counted_updates) *
                     static_cast<uint32_t>(g_cfg.max_nodes) /
                     (c.counted_updates - c.aliased_overflows);
        if (s > c.suggested) c.suggested = static_cast<uint32_t>(s);
    }
    return node_evict(quality, no_alias);
}

NetromNode* node_evict_walk(int quality, int no_alias) {
    EvictField f{0, 255, nullptr, nullptr, nullptr};
    int greatest_age = 0;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        EvictStanding st = node_evict_standing(n);
        if (st.cls == EVICT_ROUTELESS) return n;
        if (st.cls != EVICT_ELIGIBLE) continue;
        f.last = n;
        if (st.aliased) {
            if (st.m > f.largest) f.largest = st.m;
            if (st.m < f.smallest) {
                f.smallest = st.m;
                f.holder = n;
            }
        }
        if (st.age > greatest_age) {
            greatest_age = st.age;
            f.stalest = n;
        }
    }
    return node_evict_decide(f, quality, no_alias);
}

namespace {
// A full table gives up a node for every new destination; at 65,535 nodes
// each place its removal writes (its record's lines, its slots in the
// hashes, its neighbours in the list) is a cache miss. Asked for at once,
// they arrive together instead of one after another.
void prefetch_removal(const NetromNode* n) {
    const char* p = reinterpret_cast<const char*>(n);
    for (size_t off = 64; off < sizeof *n; off += 64)
        __builtin_prefetch(p + off, 1);
    uint8_t key[AX25_ADDR_LEN];
    call_key(n->call, key);
    __builtin_prefetch(&s_call_slots[key_home(key)], 1);
    if (n->alias[0]) {
        alias_key(n->alias, key);
        __builtin_prefetch(&s_alias_slots[key_home(key)], 1);
    }
    if (n->links.prev) __builtin_prefetch(n->links.prev, 1);
    if (n->links.next) __builtin_prefetch(n->links.next, 1);
    s_order.prefetch(order_key(n));
}
} // namespace

NetromNode* node_evict(int quality, int no_alias) {
    NetromNode* victim = node_evict_choice(quality, no_alias);
    if (victim) prefetch_removal(victim);
#ifndef NDEBUG
    // Test builds hold the index to the walk it stands for at every choice.
    if (victim != node_evict_walk(quality, no_alias)) {
        std::fprintf(stderr, "node eviction index differs from the walk\n");
        std::abort();
    }
#endif
    if (!victim) return nullptr;
    node_unlink(victim);
    node_clear(victim);
    return victim;
}

void node_insert(NetromNode* n) {
    node_sort_insert(n);
    hash_in(n);
    n->active = 1;
    s_active++;
    NodeTableCounts& c = g_node_counts;
    c.count = static_cast<uint32_t>(s_active);
    if (c.count > g_stats.l3_nodes_peak) g_stats.l3_nodes_peak = c.count;
    if (c.count > c.suggested) c.suggested = c.count;
}

void node_sort_insert(NetromNode* n) {
    link_sorted(n);
}

void node_unlink(NetromNode* n) {
    if (!n->active) return;
    hash_out(n);
    unlink_sorted(n);
    n->active = 0;
    s_active--;
}

void node_free(NetromNode* n) {
    if (!n) return;
    node_unlink(n);
    node_clear(n);
    list_push_front(&s_free_nodes, n);
    g_node_counts.count = static_cast<uint32_t>(s_active);
}

void node_clear(NetromNode* n) {
    for (NodeRouteSlot& s : n->slots)
        if (!(s.flags & SLOT_DIRECT) && s.route) route_release(s.route);
    std::memset(n, 0, sizeof *n);
}

void node_set_alias(NetromNode* n, const char* alias) {
    bool resort = n->active && !g_cfg.sort_by_call;
    if (n->active) {
        alias_out(n);
        if (resort) unlink_sorted(n);
    }
    std::snprintf(n->alias, sizeof n->alias, "%.6s", alias);
    if (char* sp = std::strchr(n->alias, ' ')) *sp = 0;
    if (n->active) {
        alias_in(n);
        if (resort) link_sorted(n);
        node_evict_touch(n);
    }
}

void node_slot_remove(NetromNode* n, int i) {
    if (i < 0 || i >= NODE_SLOTS) return;
    if (n->used_slot == i)
        n->used_slot = -1;
    else if (n->used_slot > i)
        n->used_slot--;
    for (int k = i; k < NODE_SLOTS - 1; k++)
        n->slots[k] = n->slots[k + 1];
    n->slots[NODE_SLOTS - 1] = NodeRouteSlot{};
    node_evict_touch(n);
}

void node_slot_open(NetromNode* n, int i) {
    if (i < 0 || i >= NODE_SLOTS) return;
    if (n->used_slot >= i) {
        n->used_slot++;
        if (n->used_slot > NODE_SLOTS - 1) n->used_slot = -1;
    }
    for (int k = NODE_SLOTS - 1; k > i; k--)
        n->slots[k] = n->slots[k - 1];
    n->slots[i] = NodeRouteSlot{};
    node_evict_touch(n);
}

NetromNode* node_add_local(const uint8_t* call, const char* alias, int quality) {
    NodeUpdate u{};
    ax25_addr_key(call, u.dest);
    std::snprintf(u.alias, sizeof u.alias, "%.6s", alias ? alias : "");
    u.quality = static_cast<uint8_t>(quality);
    u.flags = SLOT_LOCKED;
    return node_update(&u);
}

NetromNode* node_add_peer(const uint8_t* call, const char* alias, const uint8_t* peer, int port) {
    char first[7] = {};
    std::snprintf(first, sizeof first, "%.6s", alias ? alias : "");
    if (char* sp = std::strchr(first, ' ')) *sp = 0;
    NetromNode* n = node_find_call(call);
    if (!n) {
        n = node_alloc(255, 0);
        if (!n) return nullptr;
        ax25_addr_key(call, n->call);
        std::memcpy(n->alias, first, sizeof n->alias);
        n->used_slot = -1;
        n->flags = NF_SAME_SW;
        n->hops = 1;
        n->slots[0].flags = SLOT_DIRECT;
        ax25_addr_key(peer, n->slots[0].peer);
        n->slots[0].peer_port = static_cast<uint8_t>(port);
        node_insert(n);
        return n;
    }
    if (n->flags & NF_LOCAL) return nullptr;
    n->flags |= NF_SAME_SW;
    n->hops = 1;
    if (first[0]) node_set_alias(n, first);
    if (!(n->slots[0].flags & SLOT_DIRECT)) {
        if (n->slots[2].route) route_release(n->slots[2].route);
        node_slot_open(n, 0);
        n->slots[0].flags = SLOT_DIRECT;
    }
    ax25_addr_key(peer, n->slots[0].peer);
    n->slots[0].peer_port = static_cast<uint8_t>(port);
    node_evict_touch(n);
    return n;
}

int node_set_position(NetromNode* n, GeoPos pos) {
    if (pos.lat == n->position.lat && pos.lon == n->position.lon) return 0;
    n->position = pos;
    bool valid = pos.lat && pos.lon && pos.lat >= -539999 && pos.lat <= 539999 &&
                 pos.lon >= -1079999 && pos.lon <= 1079999;
    if (valid)
        n->flags |= NF_POSITION;
    else
        n->flags &= ~NF_POSITION;
    return 1;
}

void node_set_position_call(const uint8_t* call, GeoPos pos) {
    if (NetromNode* n = node_find_call(call)) node_set_position(n, pos);
}

int node_route_count(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return 1;
    int c = 0;
    for (const NodeRouteSlot& s : n->slots)
        c += !slot_empty(s);
    return c;
}

const char* node_route_via_text(const NetromNode* n, int i) {
    static char text[AX25_CALL_TEXT_MAX];
    text[0] = 0;
    if (i < 0 || i >= NODE_SLOTS) return text;
    if ((n->flags & NF_LOCAL) && i == 0) return ax25_addr_to_text(n->call, text);
    const uint8_t* via = node_slot_via(&n->slots[i]);
    return via ? ax25_addr_to_text(via, text) : text;
}

int node_route_field(const NetromNode* n, int kind, int i) {
    if (i < 0 || i >= NODE_SLOTS || kind < 1 || kind > 6) return -1;
    if (n->flags & NF_LOCAL) {
        if (i != 0) return -1;
        switch (kind) {
        case 1:
            return 0;
        case 2:
            return n->slots[0].quality;
        case 3:
            return n->slots[0].obs;
        default:
            return -1;
        }
    }
    const NodeRouteSlot& s = n->slots[i];
    if (slot_empty(s)) return -1;
    if (s.flags & SLOT_DIRECT) {
        const int v[] = {s.peer_port, 255, g_cfg.obs_init, 1, 1, g_cfg.obs_init};
        return v[kind - 1];
    }
    switch (kind) {
    case 1:
        return s.route->port;
    case 2:
        return s.quality;
    case 3:
        return s.obs;
    case 4:
        return s.trip_time;
    case 5:
        return s.hop_byte & 0x1F;
    default:
        return s.time_obs;
    }
}

const uint8_t* node_slot_via(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return s->peer;
    return s->route ? s->route->addr.dest : nullptr;
}

int node_slot_port(const NodeRouteSlot* s) {
    if (s->flags & SLOT_DIRECT) return s->peer_port;
    return s->route ? s->route->port : 0;
}

namespace {
// The names of the bits that are set, in table order, each with a blank
// in front.
struct BitName {
    uint8_t bit;
    const char* name;
};
const char* bit_names(uint8_t bits, const BitName* table, int count, char* out, size_t size) {
    size_t n = 0;
    out[0] = 0;
    for (int i = 0; i < count; i++) {
        if (!(bits & table[i].bit)) continue;
        int w = std::snprintf(out + n, size - n, "%s", table[i].name);
        if (w < 0 || static_cast<size_t>(w) >= size - n) break;
        n += static_cast<size_t>(w);
    }
    return out;
}
} // namespace

const char* node_caps_text(const NetromNode* n, char* out, size_t size) {
    static constexpr BitName k_caps[] = {{0x01, " INP3"}, {0x02, " L3ROUT"}, {0x04, " NRR"},
                                         {0x08, " NCMP"}, {0x10, " L4X"},    {0x20, " NDP"},
                                         {0x40, " GNET"}, {0x80, " IP/NR"}};
    return bit_names(n->feature_count ? n->features[0] : 0, k_caps, 8, out, size);
}

const char* node_services_text(const NetromNode* n, char* out, size_t size) {
    static constexpr BitName k_services[] = {{0x10, " BBS"},    {0x02, " PMS"}, {0x04, " QNCHAT"},
                                             {0x08, " RTCHAT"}, {0x40, " RMS"}, {0x20, " DXCLUS"}};
    return bit_names(n->feature_count >= 2 ? n->features[1] : 0, k_services, 6, out, size);
}

int node_is_same_software(const NetromNode* n) {
    return (n->sw_type >= 2 && n->sw_type <= 8) || (n->flags & NF_SAME_SW);
}

const char* nr_software_type_name(int type) {
    static const char* const names[] = {"?",    "BPQ16", "QN16", "ZU16",  "QNWin", "QN32",
                                        "RU32", "QNLin", "QNPi", "BPQ32", "LinBPQ"};
    return type >= 1 && type <= 10 ? names[type] : "?";
}

const char* node_software_name(const NetromNode* n) {
    if (n->sw_type >= 1 && n->sw_type <= 10) return nr_software_type_name(n->sw_type);
    if (n->flags & NF_SAME_SW) return "Quarnel";
    if (n->flags & NF_BPQ) return "BPQ";
    return "?";
}

const char* node_service_name(const NetromNode* n) {
    if (n->feature_count < 2) {
        if (n->flags & NF_PROXY) return "PROXY";
        if (n->flags & NF_LOCAL) return "LOCAL";
        return "?";
    }
    uint8_t sv = n->features[1];
    if (sv & 0x01) return "HOST";
    switch (sv) {
    case 2:
        return "PMS";
    case 4:
    case 12:
        return "QNCHAT";
    case 8:
        return "RTCHAT";
    case 16:
        return "BBS";
    case 32:
        return "DXCLUS";
    case 64:
        return "RMS";
    default:
        return "-";
    }
}

int node_has_details(const NetromNode* n) {
    return n->frames_routed || n->rtt || n->hops || n->ip_addr || n->updated || n->confirmed ||
           n->sw_type || n->feature_count || n->version[0] || n->locator[0] || n->qth[0] ||
           (n->flags & (NF_SAME_SW | NF_POSITION | NF_TZ)) || l3_link_queue_length(n->call) ||
           ax25_addr_compare(n->reporter, n->call) == AX25_ADDR_SAME;
}

const char* node_ip_text(const NetromNode* n) {
    static char text[24];
    uint32_t a = n->ip_addr;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255, n->ip_bits);
    return text;
}

int node_index_check() {
    int count = 0;
    const NetromNode* prev = nullptr;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        count++;
        if (!n->active || node_find_call(n->call) != n) return -1;
        if (prev && key_cmp(prev, n) >= 0) return -2;
        NetromNode* after = node_after_key(n->sort_key);
        for (const NetromNode* m = list_next(n); m && m != after; m = list_next(m))
            if (std::strcmp(m->sort_key, n->sort_key) != 0) return -3;
        prev = n;
    }
    return count == s_active ? 0 : -4;
}
