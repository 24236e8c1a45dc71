// Which node a full table gives up for a new destination. The rule is a
// walk of the whole list (node_evict_walk): the first node without a
// usable route; else the aliased node of the lowest quality, if a better
// one is coming or the newcomer has no alias; else the stalest; else, for
// a newcomer without an alias, the last one that may go. At 65,535 nodes
// that walk costs close to a millisecond for every new destination, so the
// same choice is kept in an ordered index: each node's standing (what the
// walk computes for it) in sets ordered the way the walk breaks ties, by
// list order. A node's standing is computed again when its routes change
// (it is marked and taken up at the next choice); the whole index is built
// afresh after the obsolescence sweep, or when the settings or the routes
// the standing depends on have changed since it was built. A full table is
// far larger than the cache: the index keeps its record of a node in the
// node itself (no map to look it up in) and its sets are compact blocks of
// packed keys, so a change costs a few cache misses, not one per level.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/key_blocks.h"
#include "base/log.h"
#include "base/settings.h"
#include "netrom/nr.h"

EvictStanding node_evict_standing(const NetromNode* n) {
    if (n->flags & NF_LOCAL) return EvictStanding{EVICT_KEPT, false, 0, 0};
    int b = node_best_route(n);
    if (b < 0) return EvictStanding{EVICT_ROUTELESS, false, 0, 0};
    const NodeRouteSlot& s = n->slots[b];
    if (s.flags & (SLOT_LOCKED | SLOT_DIRECT)) return EvictStanding{EVICT_KEPT, false, 0, 0};
    int obsmin = g_cfg.obs_min, obsinit = g_cfg.obs_init;
    int q = s.obs >= obsmin ? s.quality : 0;
    int t = 0;
    if (s.time_obs >= obsmin && s.trip_time && s.route && s.route->link_tt)
        t = nr_quality_from_tt(static_cast<uint16_t>(s.trip_time + s.route->link_tt));
    int a1 = q ? obsinit - s.obs : 255, a2 = t ? obsinit - s.time_obs : 255;
    return EvictStanding{EVICT_ELIGIBLE, n->alias[0] != 0, q > t ? q : t,
                         static_cast<uint8_t>(a1 < a2 ? a1 : a2)};
}

namespace {
// A node as the sets file it: the value it is ranked by, then its place in
// the list (sort key and arrival), packed into one compact key, so that a
// search reads the sets' own contiguous keys and not the scattered node
// records (at 65,535 nodes every node read is a cache miss).
BlockKey ranked(const NetromNode* n, int value) {
    uint8_t b[16] = {};
    b[0] = static_cast<uint8_t>(value);
    for (int i = 0; i < AX25_CALL_TEXT_MAX && n->sort_key[i]; i++)
        b[1 + i] = static_cast<uint8_t>(n->sort_key[i]);
    for (int i = 0; i < 4; i++)
        b[1 + AX25_CALL_TEXT_MAX + i] = static_cast<uint8_t>(n->arrival >> (24 - 8 * i));
    return block_key_pack(b);
}

struct RouteSeen {
    const NetromRoute* r;
    uint32_t id;
    uint16_t link_tt;
    uint8_t dest[AX25_ADDR_LEN];
};

// Each set in list order within a value.
bool s_built;
std::vector<NetromNode*> s_marked;
KeyBlocks s_routeless;  // value 0
KeyBlocks s_by_quality; // aliased eligible nodes, lowest quality first
KeyBlocks s_by_age;     // eligible nodes of some age, stalest (255 - age) first
int32_t s_obs_min, s_obs_init, s_preference;
std::vector<RouteSeen> s_routes;

EvictStanding filed(const NetromNode* n) {
    return EvictStanding{n->evict_cls, n->evict_aliased != 0, n->evict_m, n->evict_age};
}

void take_out(NetromNode* n) {
    if (!n->evict_listed) return;
    if (n->evict_cls == EVICT_ROUTELESS) s_routeless.erase(ranked(n, 0));
    if (n->evict_cls == EVICT_ELIGIBLE) {
        if (n->evict_aliased) s_by_quality.erase(ranked(n, n->evict_m));
        if (n->evict_age > 0) s_by_age.erase(ranked(n, 255 - n->evict_age));
    }
    n->evict_listed = 0;
}

bool same(const EvictStanding& a, const EvictStanding& b) {
    return a.cls == b.cls && a.aliased == b.aliased && a.m == b.m && a.age == b.age;
}

void put_in(NetromNode* n, const EvictStanding& st) {
    n->evict_cls = st.cls;
    n->evict_aliased = st.aliased;
    n->evict_m = static_cast<uint8_t>(st.m);
    n->evict_age = static_cast<uint8_t>(st.age);
    bool ok = true;
    if (st.cls == EVICT_ROUTELESS) ok = s_routeless.insert(ranked(n, 0), n);
    if (st.cls == EVICT_ELIGIBLE) {
        if (st.aliased) ok = s_by_quality.insert(ranked(n, n->evict_m), n);
        if (n->evict_age > 0) ok = s_by_age.insert(ranked(n, 255 - n->evict_age), n) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "node eviction index: out of memory\n");
        std::abort();
    }
    n->evict_listed = 1;
    n->evict_marked = 0;
}

void clear_all() {
    s_built = false;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        n->evict_listed = n->evict_marked = 0;
    s_marked.clear();
    s_routeless.clear();
    s_by_quality.clear();
    s_by_age.clear();
    s_routes.clear();
}

void note_routes() {
    s_routes.clear();
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        RouteSeen seen{r, r->id, r->link_tt, {}};
        std::memcpy(seen.dest, r->addr.dest, AX25_ADDR_LEN);
        s_routes.push_back(seen);
    }
}

// Whether what every standing depends on is as it was at the build.
bool still_current() {
    if (g_cfg.obs_min != s_obs_min || g_cfg.obs_init != s_obs_init ||
        g_cfg.preference != s_preference)
        return false;
    size_t i = 0;
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r)), i++) {
        if (i >= s_routes.size()) return false;
        const RouteSeen& seen = s_routes[i];
        if (seen.r != r || seen.id != r->id || seen.link_tt != r->link_tt ||
            std::memcmp(seen.dest, r->addr.dest, AX25_ADDR_LEN) != 0)
            return false;
    }
    return i == s_routes.size();
}

void build() {
    clear_all();
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        put_in(n, node_evict_standing(n));
    // Room for the churn that follows, taken now: a full table replaces
    // members of each set all over it. Without it (no memory) the sets
    // take blocks as they need them.
    for (KeyBlocks* set : {&s_routeless, &s_by_quality, &s_by_age})
        (void)set->reserve(set->size());
    s_obs_min = g_cfg.obs_min;
    s_obs_init = g_cfg.obs_init;
    s_preference = g_cfg.preference;
    note_routes();
    s_built = true;
}

void bring_up_to_date() {
    if (!s_built || !still_current()) {
        build();
        return;
    }
    for (NetromNode* n : s_marked) {
        if (!n->evict_marked) continue; // left the list since
        EvictStanding now = node_evict_standing(n);
        // Most changes (a known destination heard again) leave it standing
        // where it stood.
        if (n->evict_listed && same(now, filed(n))) {
            n->evict_marked = 0;
            continue;
        }
        take_out(n);
        put_in(n, now);
    }
    s_marked.clear();
}

void mark(const NetromNode* n) {
    // The marks wait for the next choice, and a node that leaves the list
    // and comes back (renamed) is marked again. A full table whose nodes a
    // neighbour renames in every broadcast, with no newcomer to choose for,
    // would pile marks up without end: past one a node the index is dropped
    // and built afresh at the next choice, which costs about what taking
    // up that many marks would.
    if (s_marked.size() > static_cast<size_t>(node_count())) {
        clear_all();
        return;
    }
    NetromNode* m = const_cast<NetromNode*>(n);
    m->evict_marked = 1;
    s_marked.push_back(m);
}
} // namespace

// The index keeps its record in the node; a node outside the list (or any
// node while the index is not built) has none.
void node_evict_linked(const NetromNode* n) {
    NetromNode* m = const_cast<NetromNode*>(n);
    m->evict_listed = m->evict_marked = 0;
    if (s_built) mark(n);
}

void node_evict_unlinked(const NetromNode* n) {
    NetromNode* m = const_cast<NetromNode*>(n);
    if (s_built) {
        take_out(m);
        // In a full table the next choice most likely falls on the new
        // first of a set: its record is fetched while this removal runs.
        for (const KeyBlocks* set : {&s_routeless, &s_by_quality, &s_by_age})
            if (const auto* next = static_cast<const NetromNode*>(set->first())) {
                __builtin_prefetch(next);
                __builtin_prefetch(&next->evict_cls);
            }
    }
    m->evict_listed = m->evict_marked = 0;
}

void node_evict_touch(const NetromNode* n) {
    if (!s_built || !n || !n->active || n->evict_marked) return;
    mark(n);
}

void node_evict_rebuild() {
    clear_all();
}

size_t node_evict_marks() {
    return s_marked.size();
}

NetromNode* node_evict_decide(const EvictField& f, int quality, int no_alias) {
    if (quality < f.smallest && !no_alias) return nullptr;
    if (f.largest > f.smallest && (quality > f.smallest || no_alias) && f.holder) return f.holder;
    if (f.stalest) return f.stalest;
    return no_alias ? f.last : nullptr;
}

NetromNode* node_evict_choice(int quality, int no_alias) {
    bring_up_to_date();
    if (!s_routeless.empty()) return static_cast<NetromNode*>(s_routeless.first());
    EvictField f{0, 255, nullptr, nullptr, nullptr};
    if (!s_by_quality.empty()) {
        auto* low = static_cast<NetromNode*>(s_by_quality.first());
        auto* high = static_cast<const NetromNode*>(s_by_quality.last());
        if (low->evict_m < f.smallest) {
            f.smallest = low->evict_m;
            f.holder = low;
        }
        if (high->evict_m > f.largest) f.largest = high->evict_m;
    }
    if (!s_by_age.empty()) f.stalest = static_cast<NetromNode*>(s_by_age.first());
    // The last node that may go matters only for a newcomer without an
    // alias when none is stale: found from the end of the list, past the
    // few that are kept (the node's own calls, locked and direct routes).
    if (no_alias && !f.stalest)
        for (NetromNode* n = node_last(); n && !f.last;
             n = reinterpret_cast<NetromNode*>(n->links.prev))
            if (n->evict_listed && n->evict_cls == EVICT_ELIGIBLE) f.last = n;
    return node_evict_decide(f, quality, no_alias);
}
