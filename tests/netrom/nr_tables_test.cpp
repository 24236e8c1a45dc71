// The neighbour and node tables: routes, node_update, the best route,
// eviction, slot moves and lookups.
#include "base/mem.h"
#include "nr_fixture.h"

namespace nrtest {
namespace {

class NrTables : public NetromTest {};

TEST_F(NrTables, RouteIsFoundByCallSsidAndPortNotDigipeaters) {
    Port* p2 = nr_port(2);
    nr_port(3);
    Ax25Path path{};
    ax25_addr_from_text(path.dest, "Q3XYZ-1");
    path.count = 1;
    ax25_addr_from_text(path.digis[0], "Q4DIG");
    NetromRoute* r = route_find_or_create(&path, p2, 200, 0, 0, 0, 0, 0);
    ASSERT_NE(r, nullptr);
    Ax25Path plain{};
    ax25_addr_from_text(plain.dest, "Q3XYZ-1");
    EXPECT_EQ(route_find(&plain, 2), r);
    ax25_addr_from_text(plain.dest, "Q3XYZ-2");
    EXPECT_EQ(route_find(&plain, 2), nullptr);
    ax25_addr_from_text(plain.dest, "Q3XYZ-1");
    EXPECT_EQ(route_find(&plain, 3), nullptr);
    // Only a route without digipeaters gives its quality to the sender.
    EXPECT_EQ(route_quality_for(plain.dest, 2), -1);
}

TEST_F(NrTables, QualityAbove255AndPortAutoQualityMarkAutoqual) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3XYZ", p, 300);
    EXPECT_EQ(r->quality, 44);
    EXPECT_TRUE(r->flags & RTF_AUTOQUAL);
    Port* auto_port = nr_port(2);
    auto_port->flags |= PORT_QUALITY_HIGH;
    NetromRoute* h = route_heard(addr_of("Q4ABC").data(), auto_port, HEARD_L3);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->flags & RTF_AUTOQUAL);
    EXPECT_NE(h->last_heard, 0u);
    EXPECT_EQ(h->nodes_heard, 0u);
}

TEST_F(NrTables, LinkRecordGetsOneUserPerRouteHoweverOftenHeard) {
    Port* p = nr_port(1);
    NetromRoute* r = nullptr;
    for (int i = 0; i < 300; i++)
        r = route_heard(addr_of("Q3XYZ").data(), p, HEARD_L3);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->axr, nullptr);
    EXPECT_EQ(r->axr->users, 1);
    EXPECT_TRUE(r->axr->flags & AXR_NETROM);
    AxRoute* axr = r->axr;
    route_delete(r);
    EXPECT_EQ(axr->users, 0);
}

TEST_F(NrTables, ReleaseDeletesUnlockedRoutesAndIdsAreNeverReused) {
    Port* p = nr_port(1);
    Ax25Path path{};
    ax25_addr_from_text(path.dest, "Q3LCK");
    NetromRoute* locked = route_find_or_create(&path, p, 100, RTF_LOCKED, 0, 0, 0, 0);
    NetromRoute* plain = neighbour("Q3XYZ", p);
    uint32_t id = plain->id;
    locked->nodes_via = plain->nodes_via = 1;
    route_release(locked);
    route_release(plain);
    EXPECT_EQ(route_find_call(addr_of("Q3LCK").data(), 1), locked);
    EXPECT_EQ(route_find_call(addr_of("Q3XYZ").data(), 1), nullptr);
    NetromRoute* again = neighbour("Q3XYZ", p);
    EXPECT_GT(again->id, id);
    // A locked route is changed only by another locked definition.
    route_find_or_create(&path, p, 222, 0, 0, 0, 0, 0);
    EXPECT_EQ(locked->quality, 100);
    route_find_or_create(&path, p, 222, RTF_LOCKED, 0, 0, 0, 0);
    EXPECT_EQ(locked->quality, 222);
}

TEST_F(NrTables, TripTimeSmoothing) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3XYZ", p);
    struct {
        int before, sample, after;
    } cases[] = {{0, 100, 108}, {108, 5001, 108}, {0, 0, 8}, {800, 0, 700}, {1, 0, 1}};
    for (auto& c : cases) {
        r->link_tt = static_cast<uint16_t>(c.before);
        route_update_tt(r, c.sample);
        EXPECT_EQ(r->link_tt, c.after) << c.before << " + " << c.sample;
    }
}

TEST_F(NrTables, UptimeFiguresSurviveFreshRoutesAndLongUptimes) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3XYZ", p);
    EXPECT_EQ(route_uptime_tenths(r), 0u); // nothing monitored yet: no division by zero
    r->up_secs = 5000000;                  // 58 days: x 1000 passes 32 bits
    r->mon_secs = 10000000;
    EXPECT_EQ(route_uptime_tenths(r), 500u);
}

TEST_F(NrTables, EqualQualityGoesInFrontAndPushesTheWorstOut) {
    Port* p = nr_port(1);
    NetromRoute* a = neighbour("Q3AAA", p);
    NetromRoute* b = neighbour("Q3BBB", p);
    NetromRoute* c = neighbour("Q3CCC", p);
    NetromRoute* d = neighbour("Q3DDD", p);
    update("Q5DST", "DST", "Q3AAA", p, 200);
    update("Q5DST", "DST", "Q3BBB", p, 150);
    update("Q5DST", "DST", "Q3CCC", p, 100);
    NetromNode* n = find("Q5DST");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(c->nodes_via, 1);
    update("Q5DST", "DST", "Q3DDD", p, 150);
    EXPECT_EQ(n->slots[0].route, a);
    EXPECT_EQ(n->slots[1].route, d);
    EXPECT_EQ(n->slots[2].route, b);
    // The route that fell out had no other reference: it is gone.
    EXPECT_EQ(route_find_call(addr_of("Q3CCC").data(), 1), nullptr);
    EXPECT_EQ(a->nodes_via + b->nodes_via + d->nodes_via, 3);
}

TEST_F(NrTables, QualityUpdatesOfAnExistingSlot) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p);
    NetromNode* n = update("Q5DST", "DST", "Q3AAA", p, 150);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(update("Q6NEW", "NEW", "Q3AAA", p, 0), nullptr); // quality 0 creates nothing
    n->slots[0].obs = 1;
    update("Q5DST", "DST", "Q3AAA", p, 0);
    EXPECT_EQ(n->slots[0].quality, 0);
    EXPECT_EQ(n->slots[0].obs, 1);
    // A zero quality without alias must not make a dead slot look fresh.
    update("Q5DST", "", "Q3AAA", p, 0);
    EXPECT_EQ(n->slots[0].obs, 1);
    EXPECT_EQ(n->slots[0].quality, 0);
    // An update without alias revives the quality it brings.
    update("Q5DST", "", "Q3AAA", p, 120);
    EXPECT_EQ(n->slots[0].obs, g_cfg.obs_init);
    EXPECT_EQ(n->slots[0].quality, 120);
    // Locks: an unlocked update leaves a locked slot; a locked one replaces it.
    update("Q5DST", "DST", "Q3AAA", p, 90, 0, 0, 0, SLOT_LOCKED);
    EXPECT_EQ(n->slots[0].quality, 90);
    EXPECT_EQ(n->slots[0].flags & SLOT_LOCKED, SLOT_LOCKED);
    update("Q5DST", "DST", "Q3AAA", p, 200);
    EXPECT_EQ(n->slots[0].quality, 90);
    update("Q5DST", "DST", "Q3AAA", p, 210, 0, 0, 0, SLOT_LOCKED);
    EXPECT_EQ(n->slots[0].quality, 210);
}

TEST_F(NrTables, AliasRulesAndTheNeighbourAsItsOwnNode) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3AAA", p);
    r->flags |= RTF_NONRF;
    NetromNode* n = update("Q3AAA", "AAA", "Q3AAA", p, 200);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->slots[0].hop_byte, 1 | HOP_NONRF);
    EXPECT_EQ(n->slots[0].trip_time, 1);
    for (const char* temp : {"#TEMP", "#tmp", "#Temp"}) {
        update("Q3AAA", temp, "Q3AAA", p, 200);
        EXPECT_STREQ(n->alias, "AAA") << temp;
    }
    update("Q3AAA", "bbb", "Q3AAA", p, 200);
    EXPECT_STREQ(n->alias, "bbb");
    EXPECT_EQ(node_find_name("BBB"), n);
    EXPECT_EQ(node_find_name("AAA"), nullptr);
    EXPECT_EQ(node_find_name(""), nullptr);
    // An unknown neighbour enters nothing.
    EXPECT_EQ(update("Q5DST", "DST", "Q9UNK", p, 200), nullptr);
}

TEST_F(NrTables, BestRouteWeighsQualityAgainstTripTime) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p, 200, 100);
    neighbour("Q3BBB", p, 200, 100);
    // Totals 1000 and 1080: within 100, so the one with fewer hops wins.
    update("Q5DST", "", "Q3AAA", p, 0, 1, 900, 3);
    NetromNode* n = update("Q5DST", "", "Q3BBB", p, 0, 1, 980, 2);
    ASSERT_NE(n, nullptr);
    int b = node_best_route(n);
    ASSERT_GE(b, 0);
    EXPECT_EQ(via_of(n->slots[b]), "Q3BBB");
    // Totals 1000 and 1200: the smaller total.
    update("Q5DST", "", "Q3BBB", p, 0, 1, 1100, 2);
    b = node_best_route(n);
    EXPECT_EQ(via_of(n->slots[b]), "Q3AAA");
}

TEST_F(NrTables, MixedSlotsTakeTheGreaterEffectiveQuality) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p, 200, 0);
    neighbour("Q3BBB", p, 200, 100);
    update("Q5DST", "DST", "Q3AAA", p, 180);
    NetromNode* n = update("Q5DST", "", "Q3BBB", p, 0, 1, 200, 2);
    ASSERT_NE(n, nullptr);
    // max(0, 65280 / 556 = 117) = 117 < 180: the quality route.
    int b = node_best_route(n);
    EXPECT_EQ(via_of(n->slots[b]), "Q3AAA");
}

TEST_F(NrTables, FailedNeighbourIsUsedOnlyWhenNothingElseIs) {
    Port* p = nr_port(1);
    NetromRoute* a = neighbour("Q3AAA", p, 200, 0);
    neighbour("Q3BBB", p, 200, 0);
    update("Q5DST", "DST", "Q3AAA", p, 180);
    NetromNode* n = update("Q5DST", "", "Q3BBB", p, 90);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(via_of(n->slots[node_best_route(n)]), "Q3AAA");
    route_link_down(a);
    EXPECT_EQ(via_of(n->slots[node_best_route(n)]), "Q3BBB");
    // A locked route is the sysop's choice, failed or not.
    a->flags |= RTF_LOCKED;
    EXPECT_EQ(via_of(n->slots[node_best_route(n)]), "Q3AAA");
    a->flags &= static_cast<uint8_t>(~RTF_LOCKED);
    // Alone, the failed neighbour is still tried.
    NetromNode* m = update("Q6DST", "", "Q3AAA", p, 150);
    ASSERT_NE(m, nullptr);
    ASSERT_GE(node_best_route(m), 0);
    EXPECT_EQ(via_of(m->slots[node_best_route(m)]), "Q3AAA");
}

TEST_F(NrTables, HorizonAndHopLimitsOfTripTimeUpdates) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3AAA", p, 200, 50);
    r->maxtt = 1000; // the horizon
    // Equal to the horizon: taken, but not a time route (time_obs stays 0).
    NetromNode* n = update("Q5DST", "", "Q3AAA", p, 0, 1, 1000, 2);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->slots[0].time_obs, 0);
    EXPECT_EQ(node_best_route(n), -1);
    EXPECT_EQ(update("Q6DST", "", "Q3AAA", p, 0, 1, 1001, 2), nullptr);
    EXPECT_EQ(update("Q6DST", "", "Q3AAA", p, 0, 1, 500, 16), nullptr); // beyond maxhops 15
    NetromNode* m = update("Q6DST", "", "Q3AAA", p, 0, 1, 500, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->slots[0].time_obs, g_cfg.obs_init);
    EXPECT_EQ(node_best_route(m), 0);
}

TEST_F(NrTables, PreferenceThreeNeverChoosesANonRadioNeighbour) {
    Port* p = nr_port(1);
    NetromRoute* r = neighbour("Q3AAA", p);
    r->flags |= RTF_NONRF;
    NetromNode* n = update("Q3AAA", "AAA", "Q3AAA", p, 200);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(node_best_route(n), 0);
    g_cfg.preference = 3;
    EXPECT_EQ(node_best_route(n), -1);
}

TEST_F(NrTables, SlotOpenAndRemoveKeepTheUsedSlotPointingAtItsRoute) {
    NetromNode n{};
    struct {
        int used, op_open, at, after;
    } cases[] = {{2, 1, 0, -1}, {1, 1, 0, 2},  {0, 1, 1, 0},
                 {2, 0, 1, 1},  {1, 0, 1, -1}, {0, 0, 2, 0}};
    for (auto& c : cases) {
        n.used_slot = static_cast<int8_t>(c.used);
        if (c.op_open)
            node_slot_open(&n, c.at);
        else
            node_slot_remove(&n, c.at);
        EXPECT_EQ(n.used_slot, c.after)
            << (c.op_open ? "open " : "remove ") << c.at << " with " << c.used;
    }
}

TEST_F(NrTables, SortOrderAndFirstMatchByName) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p);
    update("Q5ONE", "ZULU", "Q3AAA", p, 100);
    update("Q5TWO", "", "Q3AAA", p, 100);
    update("Q5THR", "alpha", "Q3AAA", p, 100);
    update("Q5FOU", "ALPHA", "Q3AAA", p, 100);
    std::vector<std::string> order;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        order.push_back(ax25_addr_text(n->call));
    // No alias first; equal aliases keep their arrival order.
    EXPECT_EQ(order, (std::vector<std::string>{"Q5TWO", "Q5THR", "Q5FOU", "Q5ONE"}));
    EXPECT_EQ(node_find_name("Alpha"), find("Q5THR"));
    // An alias change moves the entry.
    update("Q5THR", "ZZZ", "Q3AAA", p, 100);
    EXPECT_EQ(node_find_name("ALPHA"), find("Q5FOU"));
    EXPECT_EQ(node_index_check(), 0);
}

TEST_F(NrTables, SortByCallPutsTheSsidAfterTheBareCall) {
    nr_cleanup();
    g_cfg.sort_by_call = 1;
    ASSERT_EQ(nr_init(), 0);
    Port* p = nr_port(1);
    neighbour("Q3AAA", p);
    update("Q5ABC-1", "A", "Q3AAA", p, 100);
    update("Q5ABC", "Z", "Q3AAA", p, 100);
    ASSERT_EQ(node_count(), 2);
    EXPECT_EQ(std::string(ax25_addr_text(g_nr_nodes->call)), "Q5ABC");
    EXPECT_EQ(std::string(ax25_addr_text(list_next(g_nr_nodes)->call)), "Q5ABC-1");
}

TEST_F(NrTables, PositionBounds) {
    NetromNode n{};
    struct {
        int32_t lat, lon;
        bool valid;
    } cases[] = {
        {0, 5000, false}, {539999, 1079999, true}, {540000, 100, false}, {-539999, -1079999, true}};
    for (auto& c : cases) {
        EXPECT_EQ(node_set_position(&n, {c.lat, c.lon}), 1);
        EXPECT_EQ((n.flags & NF_POSITION) != 0, c.valid) << c.lat << "," << c.lon;
        EXPECT_EQ(n.position.lat, c.lat);
    }
    EXPECT_EQ(node_set_position(&n, {-539999, -1079999}), 0);
}

class NrEviction : public NetromTest {
  protected:
    void SetUp() override {
        NetromTest::SetUp();
        nr_cleanup();
        g_cfg.max_nodes = 3;
        ASSERT_EQ(nr_init(), 0);
        p = nr_port(1);
        neighbour("Q3AAA", p);
    }
    Port* p = nullptr;
};

TEST_F(NrEviction, VictimsByUsabilityQualityAndLocks) {
    update("Q5ONE", "ONE", "Q3AAA", p, 100);
    update("Q5TWO", "TWO", "Q3AAA", p, 150);
    update("Q5THR", "THR", "Q3AAA", p, 200);
    ASSERT_EQ(node_count(), 3);
    // Below every aliased entry: refused.
    EXPECT_EQ(update("Q6LOW", "LOW", "Q3AAA", p, 50), nullptr);
    EXPECT_EQ(g_stats.l3_overflows, 1u);
    // Without alias it takes the place of the worst.
    ASSERT_NE(update("Q6NOA", "", "Q3AAA", p, 50), nullptr);
    EXPECT_EQ(find("Q5ONE"), nullptr);
    // Better than the worst aliased one: that one goes.
    ASSERT_NE(update("Q6MID", "MID", "Q3AAA", p, 170), nullptr);
    EXPECT_EQ(find("Q5TWO"), nullptr);
    // An entry without a usable slot goes first; locked entries never.
    NetromNode* noa = find("Q6NOA");
    noa->slots[0].obs = 0;
    find("Q5THR")->slots[0].flags |= SLOT_LOCKED;
    // Set by hand: the table is told, as its own updates tell it.
    node_evict_touch(noa);
    node_evict_touch(find("Q5THR"));
    ASSERT_NE(update("Q6NEW", "NEW", "Q3AAA", p, 60), nullptr);
    EXPECT_EQ(find("Q6NOA"), nullptr);
    EXPECT_NE(find("Q5THR"), nullptr);
    EXPECT_EQ(node_count(), 3);
    EXPECT_EQ(node_index_check(), 0);
}

// A full table whose nodes are renamed by every broadcast, and never asked
// to take a newcomer, keeps its marks to one a node or so.
TEST_F(NrEviction, RenamesWithoutNewcomersKeepTheMarksBounded) {
    update("Q5ONE", "ONE", "Q3AAA", p, 100);
    update("Q5TWO", "TWO", "Q3AAA", p, 150);
    update("Q5THR", "THR", "Q3AAA", p, 200);
    ASSERT_NE(update("Q6NOA", "", "Q3AAA", p, 50), nullptr); // a choice: the index is built
    for (int i = 0; i < 1000; i++)
        ASSERT_NE(update("Q5THR", i % 2 ? "THR" : "RHT", "Q3AAA", p, 200), nullptr);
    EXPECT_LE(node_evict_marks(), static_cast<size_t>(2 * node_count()));
    ASSERT_NE(update("Q6NEW", "NEW", "Q3AAA", p, 250), nullptr);
    EXPECT_EQ(find("Q5TWO"), nullptr);
    EXPECT_EQ(node_count(), 3);
    EXPECT_EQ(node_index_check(), 0);
}

TEST_F(NrEviction, NoNodesAtAllWithMaxnodesZero) {
    nr_cleanup();
    g_cfg.max_nodes = 0;
    ASSERT_EQ(nr_init(), 0);
    Port* q = nr_port(2);
    neighbour("Q3BBB", q);
    EXPECT_EQ(update("Q5ONE", "ONE", "Q3BBB", q, 100), nullptr);
    EXPECT_EQ(node_count(), 0);
}

// The records and both hashes come whole or not at all: a refused
// allocation leaves nothing behind, and the next start works.
TEST_F(NrEviction, PoolThatCannotBeHadWholeIsNone) {
    nr_cleanup();
    int live = g_mem.live;
    mem_fail_next(1);
    EXPECT_EQ(node_pool_init(3), -2);
    EXPECT_EQ(g_mem.live, live);
    EXPECT_EQ(node_find_call(addr_of("Q5ONE").data()), nullptr);
    EXPECT_EQ(node_alloc(255, 0), nullptr);
    ASSERT_EQ(nr_init(), 0);
    Port* q = nr_port(2);
    neighbour("Q3BBB", q);
    for (const char* call : {"Q5ONE", "Q5TWO", "Q5THR"})
        ASSERT_NE(update(call, "", "Q3BBB", q, 100), nullptr) << call;
    EXPECT_EQ(node_count(), 3);
    EXPECT_EQ(node_index_check(), 0);
}

TEST_F(NrTables, ObsolescenceAgesUnlockedSlotsAndFreesEmptyNodes) {
    Port* p = nr_port(1);
    neighbour("Q3AAA", p);
    neighbour("Q3BBB", p);
    NetromNode* n = update("Q5DST", "DST", "Q3AAA", p, 150);
    update("Q5DST", "DST", "Q3BBB", p, 100, 0, 0, 0, SLOT_LOCKED);
    ASSERT_NE(n, nullptr);
    for (int pass = 1; pass <= g_cfg.obs_init; pass++) {
        node_obsolescence_timer(nullptr);
        if (pass < g_cfg.obs_init) {
            EXPECT_EQ(n->slots[0].quality, 150) << pass;
        }
    }
    // The unlocked slot lost its quality and went; the locked one stays.
    ASSERT_EQ(find("Q5DST"), n);
    EXPECT_EQ(via_of(n->slots[0]), "Q3BBB");
    EXPECT_EQ(n->slots[0].obs, g_cfg.obs_init);
    EXPECT_EQ(route_find_call(addr_of("Q3AAA").data(), 1), nullptr);
    n->slots[0].flags = 0;
    for (int pass = 0; pass < g_cfg.obs_init; pass++)
        node_obsolescence_timer(nullptr);
    EXPECT_EQ(find("Q5DST"), nullptr);
}

} // namespace
} // namespace nrtest
