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
// the standing depends on have changed since it was built.
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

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
struct InList {
    bool operator()(const NetromNode* a, const NetromNode* b) const { return node_order(a, b) < 0; }
};
struct Ranked {
    int value;
    const NetromNode* n;
};
// Lowest quality first; equal ones in list order.
struct ByQuality {
    bool operator()(const Ranked& a, const Ranked& b) const {
        return a.value != b.value ? a.value < b.value : node_order(a.n, b.n) < 0;
    }
};
// Stalest first; equal ones in list order.
struct ByAge {
    bool operator()(const Ranked& a, const Ranked& b) const {
        return a.value != b.value ? a.value > b.value : node_order(a.n, b.n) < 0;
    }
};

struct Entry {
    EvictStanding standing;
    bool indexed; // in the sets under its standing
    bool marked;  // its standing may have changed
};

struct RouteSeen {
    const NetromRoute* r;
    uint32_t id;
    uint16_t link_tt;
    uint8_t dest[AX25_ADDR_LEN];
};

bool s_built;
std::unordered_map<const NetromNode*, Entry> s_entries;
std::vector<const NetromNode*> s_marked;
std::set<const NetromNode*, InList> s_routeless;
std::set<Ranked, ByQuality> s_by_quality; // aliased eligible nodes
std::set<Ranked, ByAge> s_by_age;         // eligible nodes of some age
int32_t s_obs_min, s_obs_init, s_preference;
std::vector<RouteSeen> s_routes;

void take_out(const NetromNode* n, Entry& e) {
    if (!e.indexed) return;
    const EvictStanding& st = e.standing;
    if (st.cls == EVICT_ROUTELESS) s_routeless.erase(n);
    if (st.cls == EVICT_ELIGIBLE) {
        if (st.aliased) s_by_quality.erase(Ranked{st.m, n});
        if (st.age > 0) s_by_age.erase(Ranked{st.age, n});
    }
    e.indexed = false;
}

bool same(const EvictStanding& a, const EvictStanding& b) {
    return a.cls == b.cls && a.aliased == b.aliased && a.m == b.m && a.age == b.age;
}

void put_in(const NetromNode* n, Entry& e, const EvictStanding& standing) {
    e.standing = standing;
    const EvictStanding& st = e.standing;
    if (st.cls == EVICT_ROUTELESS) s_routeless.insert(n);
    if (st.cls == EVICT_ELIGIBLE) {
        if (st.aliased) s_by_quality.insert(Ranked{st.m, n});
        if (st.age > 0) s_by_age.insert(Ranked{st.age, n});
    }
    e.indexed = true;
    e.marked = false;
}

void clear_all() {
    s_built = false;
    s_entries.clear();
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
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n)))
        put_in(n, s_entries[n], node_evict_standing(n));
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
    for (const NetromNode* n : s_marked) {
        auto it = s_entries.find(n);
        if (it == s_entries.end() || !it->second.marked) continue;
        Entry& e = it->second;
        EvictStanding now = node_evict_standing(n);
        // Most changes (a known destination heard again) leave it standing
        // where it stood.
        if (e.indexed && same(now, e.standing)) {
            e.marked = false;
            continue;
        }
        take_out(n, e);
        put_in(n, e, now);
    }
    s_marked.clear();
}
} // namespace

void node_evict_linked(const NetromNode* n) {
    if (!s_built) return;
    Entry& e = s_entries[n];
    e = Entry{};
    e.marked = true;
    s_marked.push_back(n);
}

void node_evict_unlinked(const NetromNode* n) {
    if (!s_built) return;
    auto it = s_entries.find(n);
    if (it == s_entries.end()) return;
    take_out(n, it->second);
    s_entries.erase(it);
}

void node_evict_touch(const NetromNode* n) {
    if (!s_built || !n) return;
    auto it = s_entries.find(n);
    if (it == s_entries.end() || it->second.marked) return;
    it->second.marked = true;
    s_marked.push_back(n);
}

void node_evict_rebuild() {
    clear_all();
}

NetromNode* node_evict_decide(const EvictField& f, int quality, int no_alias) {
    if (quality < f.smallest && !no_alias) return nullptr;
    if (f.largest > f.smallest && (quality > f.smallest || no_alias) && f.holder) return f.holder;
    if (f.stalest) return f.stalest;
    return no_alias ? f.last : nullptr;
}

NetromNode* node_evict_choice(int quality, int no_alias) {
    bring_up_to_date();
    if (!s_routeless.empty()) return const_cast<NetromNode*>(*s_routeless.begin());
    EvictField f{0, 255, nullptr, nullptr, nullptr};
    if (!s_by_quality.empty()) {
        const Ranked& low = *s_by_quality.begin();
        if (low.value < f.smallest) {
            f.smallest = low.value;
            f.holder = const_cast<NetromNode*>(low.n);
        }
        if (s_by_quality.rbegin()->value > f.largest) f.largest = s_by_quality.rbegin()->value;
    }
    if (!s_by_age.empty()) f.stalest = const_cast<NetromNode*>(s_by_age.begin()->n);
    // The last node that may go matters only for a newcomer without an
    // alias when none is stale: found from the end of the list, past the
    // few that are kept (the node's own calls, locked and direct routes).
    if (no_alias && !f.stalest)
        for (NetromNode* n = node_last(); n && !f.last;
             n = reinterpret_cast<NetromNode*>(n->links.prev)) {
            auto it = s_entries.find(n);
            if (it != s_entries.end() && it->second.standing.cls == EVICT_ELIGIBLE) f.last = n;
        }
    return node_evict_decide(f, quality, no_alias);
}
