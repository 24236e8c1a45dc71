// A long random sequence of updates, frees, evictions and obsolescence
// passes; after every step the tables must agree with themselves.
#include <map>
#include <random>
#include <set>
#include <strings.h>

#include "nr_fixture.h"

namespace nrtest {
namespace {

class NrInvariants : public NetromTest {
  protected:
    void check(int step) {
        std::map<const NetromRoute*, int> refs;
        std::set<const NetromNode*> seen;
        int count = 0;
        for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
            count++;
            ASSERT_TRUE(seen.insert(n).second) << "step " << step;
            ASSERT_TRUE(n->active) << "step " << step;
            ASSERT_GE(n->used_slot, -1) << "step " << step;
            ASSERT_LE(n->used_slot, 2) << "step " << step;
            for (const NodeRouteSlot& s : n->slots)
                if (!(s.flags & SLOT_DIRECT) && s.route) refs[s.route]++;
        }
        ASSERT_EQ(count, node_count()) << "step " << step;
        ASSERT_LE(count, g_cfg.max_nodes);
        int routes = 0;
        for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
            routes++;
            ASSERT_EQ(r->nodes_via, refs.count(r) ? refs[r] : 0)
                << ax25_addr_text(r->addr.dest) << " step " << step;
            refs.erase(r);
        }
        ASSERT_TRUE(refs.empty()) << "a slot names a deleted route, step " << step;
        ASSERT_EQ(node_index_check(), 0) << "step " << step;
        // The hashed lookups answer what a walk of the list answers.
        for (const std::string& c : calls) {
            const NetromNode* walk = nullptr;
            for (NetromNode* n = g_nr_nodes; n && !walk; n = list_next(n))
                if (c == ax25_addr_text(n->call)) walk = n;
            ASSERT_EQ(node_find_call(addr_of(c.c_str()).data()), walk) << c << " step " << step;
        }
        for (const std::string& a : aliases) {
            const NetromNode* walk = nullptr;
            for (NetromNode* n = g_nr_nodes; n && !walk; n = list_next(n))
                if (strcasecmp(n->alias, a.c_str()) == 0) walk = n;
            ASSERT_EQ(node_find_name(a.c_str()), walk) << a << " step " << step;
        }
        // The eviction index chooses what the walk of the list chooses, for
        // newcomers of every quality, with and without an alias.
        for (int quality : {0, 1, 60, 128, 200, 255})
            for (int no_alias : {0, 1})
                ASSERT_EQ(node_evict_choice(quality, no_alias), node_evict_walk(quality, no_alias))
                    << "quality " << quality << " no_alias " << no_alias << " step " << step;
    }
    std::vector<std::string> calls, aliases;
};

TEST_F(NrInvariants, RandomSequenceKeepsReferencesListsAndIndexesConsistent) {
    nr_cleanup();
    g_cfg.max_nodes = 25;
    ASSERT_EQ(nr_init(), 0);
    Port* p = nr_port(1);
    std::vector<std::string> neighbours = {"Q3AAA", "Q3BBB", "Q3CCC", "Q3DDD", "Q3EEE"};
    for (int i = 0; i < 40; i++)
        calls.push_back("Q5N" + std::to_string(10 + i));
    for (const char* a : {"ALPHA", "BRAVO", "alpha", "DELTA", "ECHO"})
        aliases.push_back(a);
    std::mt19937 rng(20250601);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 4000; step++) {
        for (size_t i = 0; i < neighbours.size(); i++)
            if (!route_find_call(addr_of(neighbours[i].c_str()).data(), 1))
                neighbour(neighbours[i].c_str(), p, 200,
                          static_cast<int>(i % 2 ? 40 * (i + 1) : 0));
        int op = static_cast<int>(pick(100));
        if (op < 70) {
            const std::string& dest =
                pick(5) ? calls[pick(calls.size())] : neighbours[pick(neighbours.size())];
            std::string alias = pick(4) ? aliases[pick(aliases.size())] : "";
            const std::string& via = neighbours[pick(neighbours.size())];
            int kind = pick(4) == 0 ? 1 : 0;
            int quality = pick(6) == 0 ? 0 : static_cast<int>(pick(256));
            update(dest.c_str(), alias.c_str(), via.c_str(), p, kind ? 0 : quality, kind,
                   kind ? static_cast<int>(pick(6000)) : 0, static_cast<int>(pick(18)),
                   pick(10) == 0 ? SLOT_LOCKED : 0);
        } else if (op < 82) {
            if (NetromNode* n = find(calls[pick(calls.size())].c_str())) node_free(n);
        } else if (op < 88) {
            node_obsolescence_timer(nullptr);
        } else if (op < 94) {
            const std::string& peer = calls[pick(calls.size())];
            node_add_peer(addr_of(peer.c_str()).data(), aliases[pick(aliases.size())].c_str(),
                          addr_of(peer.c_str()).data(), 1);
        } else {
            if (NetromRoute* r =
                    route_find_call(addr_of(neighbours[pick(neighbours.size())].c_str()).data(), 1))
                route_drop(r);
        }
        check(step);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(g_stats.l3_overflows, 0u); // the table was full and evicted
}

// The same kind of sequence with what the choice of a node to give up also
// depends on changing under it: the neighbours' link times, the
// obsolescence settings, aliases, and a table of more nodes than there is
// room for at every moment.
TEST_F(NrInvariants, EvictionChoiceFollowsEveryChange) {
    nr_cleanup();
    g_cfg.max_nodes = 60;
    ASSERT_EQ(nr_init(), 0);
    Port* p = nr_port(1);
    std::vector<std::string> neighbours = {"Q3AAA", "Q3BBB", "Q3CCC", "Q3DDD"};
    for (int i = 0; i < 120; i++)
        calls.push_back("Q6N" + std::to_string(100 + i));
    for (const char* a : {"ALPHA", "BRAVO", "CHARLY", "DELTA", "ECHO", "FOXTRT"})
        aliases.push_back(a);
    std::mt19937 rng(20261213);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 3000; step++) {
        for (size_t i = 0; i < neighbours.size(); i++)
            if (!route_find_call(addr_of(neighbours[i].c_str()).data(), 1))
                neighbour(neighbours[i].c_str(), p, 150 + static_cast<int>(i) * 20,
                          static_cast<int>(i % 2 ? 30 * (i + 1) : 0));
        int op = static_cast<int>(pick(100));
        if (op < 75) {
            const std::string& dest = calls[pick(calls.size())];
            std::string alias = pick(5) ? aliases[pick(aliases.size())] : "";
            const std::string& via = neighbours[pick(neighbours.size())];
            int kind = pick(3) == 0 ? 1 : 0;
            update(dest.c_str(), alias.c_str(), via.c_str(), p,
                   kind ? 0 : static_cast<int>(pick(256)), kind,
                   kind ? static_cast<int>(pick(3000)) : 0, static_cast<int>(pick(10)),
                   pick(20) == 0 ? SLOT_LOCKED : 0);
        } else if (op < 83) {
            if (NetromRoute* r =
                    route_find_call(addr_of(neighbours[pick(neighbours.size())].c_str()).data(), 1))
                r->link_tt = static_cast<uint16_t>(pick(3) ? 1 + pick(2000) : 0);
        } else if (op < 87) {
            node_obsolescence_timer(nullptr);
        } else if (op < 90) {
            g_cfg.obs_min = static_cast<int32_t>(pick(4));
        } else if (op < 93) {
            g_cfg.obs_init = static_cast<int32_t>(3 + pick(4));
        } else if (op < 97) {
            if (NetromNode* n = find(calls[pick(calls.size())].c_str()))
                node_set_alias(n, aliases[pick(aliases.size())].c_str());
        } else {
            if (NetromNode* n = find(calls[pick(calls.size())].c_str())) node_free(n);
        }
        check(step);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(g_stats.l3_overflows, 100u);
}

} // namespace
} // namespace nrtest
