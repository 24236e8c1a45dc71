// INP3: what each neighbour is told (full sets, triggered changes, split
// horizon and poisoning, the hop limit) and what a received RIF does to
// the table (time routes, the neighbour's own entry, node details, frames
// that run past their end).
#include <map>

#include "nr_fixture.h"

namespace nrtest {
namespace {

struct Told {
    uint16_t tt;
    uint8_t hop_byte;
    int options; // bytes of options
};

Bytes operator+(Bytes x, const Bytes& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// A RIF entry: call, hop byte, trip time and raw options.
Bytes rif_entry(const char* call, uint8_t hop, uint16_t tt, const Bytes& options = {}) {
    Bytes e = addr_of(call);
    e.push_back(hop);
    e.push_back(static_cast<uint8_t>(tt >> 8));
    e.push_back(static_cast<uint8_t>(tt));
    e.insert(e.end(), options.begin(), options.end());
    e.push_back(0);
    return e;
}

Bytes option(int type, const Bytes& data) {
    Bytes o{static_cast<uint8_t>(data.size() + 2), static_cast<uint8_t>(type)};
    o.insert(o.end(), data.begin(), data.end());
    return o;
}

Bytes be32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class NrInp3 : public NetromTest {
  protected:
    Port* p = nullptr;
    NetromRoute *a = nullptr, *b = nullptr;
    Ax25Link* link_a = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        a = neighbour("Q3AAA", p, 200, 10);
        b = neighbour("Q3BBB", p, 200, 1);
        for (NetromRoute* r : {a, b})
            r->flags |= RTF_INP3;
        update("Q3AAA", "AAA", "Q3AAA", p, 200);
        update("Q3BBB", "BBB", "Q3BBB", p, 200);
        link_a = up_link(p, "Q3AAA");
        ASSERT_NE(link_a, nullptr);
        link_a->maxframe = 7;
    }
    // A node at total trip time `total` through B (whose link is 1).
    NetromNode* via_b(const char* call, const char* alias, int total, int hops = 2) {
        return update(call, alias, "Q3BBB", p, 0, 1, total - 1, hops);
    }
    // What A was told, by callsign, from the RIFs on its link.
    std::map<std::string, Told> told() {
        std::map<std::string, Told> out;
        for (const Bytes& f : link_frames(link_a)) {
            if (f.empty() || f[0] != 0xFF) continue;
            size_t pos = 1;
            while (pos + 10 <= f.size()) {
                uint8_t call[7];
                ax25_addr_key(f.data() + pos, call);
                Told t{static_cast<uint16_t>(f[pos + 8] << 8 | f[pos + 9]), f[pos + 7], 0};
                pos += 10;
                while (pos < f.size() && f[pos]) {
                    t.options += f[pos];
                    pos += f[pos];
                }
                pos++;
                out[ax25_addr_text(call)] = t;
            }
        }
        l2_txq_clear(link_a);
        return out;
    }
    void receive_rif(const char* from, const Bytes& body) {
        Bytes f{0xFF};
        f.insert(f.end(), body.begin(), body.end());
        nr_nodes_receive(addr_of(from).data(), p, f.data(), static_cast<int>(f.size()));
    }
};

// A trip time a neighbour reports for a node whose slot the sysop locked
// changes the trip time, never the lock: the lock was dropped, so the next
// quality broadcast could change what the sysop set, and the saved node
// file lost the lock on its next load (its QNODE line follows the NODE line).
TEST_F(NrInp3, AReportedTripTimeKeepsTheSysopsLock) {
    NetromNode* n = update("Q5LCK", "LCK", "Q3BBB", p, 140, 0, 0, 0, SLOT_LOCKED);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->slots[0].flags & SLOT_LOCKED);
    auto call = addr_of("Q5LCK");
    Bytes rif(call.begin(), call.begin() + AX25_ADDR_LEN);
    rif.insert(rif.end(), {2, 0x01, 0x40, 0}); // two hops, 320 ms
    receive_rif("Q3BBB", rif);
    n = node_find_call(call.data());
    ASSERT_NE(n, nullptr);
    int locked = -1;
    for (int i = 0; i < NODE_SLOTS; i++)
        if (n->slots[i].route == b) locked = i;
    ASSERT_GE(locked, 0);
    EXPECT_GT(n->slots[locked].trip_time, 1) << "the report was taken";
    EXPECT_TRUE(n->slots[locked].flags & SLOT_LOCKED);
    EXPECT_EQ(n->slots[locked].quality, 140);
    // A broadcast with another quality leaves the locked slot as it is.
    update("Q5LCK", "LCK", "Q3BBB", p, 90);
    EXPECT_EQ(n->slots[locked].quality, 140);
}

TEST_F(NrInp3, FullSetStartsWithThisNodeAndHonoursSplitHorizonAndTheHopLimit) {
    via_b("Q5FAR", "FAR", 300);
    b->maxhops = 30;
    NetromNode* deep = via_b("Q5DEEP", "DEEP", 400, 30);
    ASSERT_NE(deep, nullptr);
    update("Q5NEAR", "NEAR", "Q3AAA", p, 0, 1, 50, 2); // learned from A itself
    inp3_tick(0);
    std::map<std::string, Told> t = told();
    ASSERT_TRUE(t.count("Q1NODE"));
    EXPECT_EQ(t["Q1NODE"].tt, 0);
    EXPECT_EQ(t["Q1NODE"].hop_byte, 1);
    EXPECT_GT(t["Q1NODE"].options, 0);
    ASSERT_TRUE(t.count("Q5FAR"));
    EXPECT_EQ(t["Q5FAR"].tt, 300);
    EXPECT_EQ(t["Q5FAR"].hop_byte, 3);
    EXPECT_GT(t["Q5FAR"].options, 0); // its alias
    EXPECT_EQ(t["Q5DEEP"].tt, 60000);
    EXPECT_EQ(t["Q5DEEP"].hop_byte, 31);
    EXPECT_EQ(t["Q5DEEP"].options, 0);
    EXPECT_FALSE(t.count("Q5NEAR"));
    // B is A's neighbour through B: its own node is told with B's link.
    EXPECT_EQ(t["Q3BBB"].tt, 2);
    EXPECT_EQ(t["Q3BBB"].hop_byte, 2);
}

TEST_F(NrInp3, TriggeredUpdatesTellOnlyChangesThatMatter) {
    struct Case {
        int reported, now;
        int told; // -1: nothing
    } cases[] = {
        {100, 70, 70},   // better by more than a quarter and by 30
        {100, 80, -1},   // better, not by enough
        {100, 120, -1},  // worse within the margin of 133
        {100, 300, 433}, // worse: the margin is added
        {4, 20, 28},     // small: a margin of 8
        {300, 300, -1},
    };
    NetromNode* n = via_b("Q5FAR", "FAR", 100);
    ASSERT_NE(n, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reported << " -> " << c.now);
        n->reported_tt = static_cast<uint16_t>(c.reported);
        n->slots[0].trip_time = static_cast<uint16_t>(c.now - 1);
        told();
        inp3_tick(-1);
        std::map<std::string, Told> t = told();
        if (c.told < 0) {
            EXPECT_FALSE(t.count("Q5FAR"));
        } else {
            ASSERT_TRUE(t.count("Q5FAR"));
            EXPECT_EQ(t["Q5FAR"].tt, c.told);
            EXPECT_EQ(t["Q5FAR"].options, 0);
        }
    }
}

TEST_F(NrInp3, ChangeArithmetic) {
    EXPECT_EQ(inp3_tt_change(100, 70), 1);
    EXPECT_EQ(inp3_tt_change(100, 80), 0);
    EXPECT_EQ(inp3_tt_change(100, 120), -1);
    EXPECT_EQ(inp3_tt_change(100, 60000), -1);
    EXPECT_EQ(inp3_tt_change(60000, 60000), 0);
    EXPECT_EQ(inp3_tt_change(14, 1), 1);
    EXPECT_EQ(inp3_tt_change(11, 1), 0); // better by a quarter but not by more than 100 ms
}

TEST_F(NrInp3, RouteThroughTheNeighbourIsPoisonedInTriggeredUpdates) {
    NetromNode* n = update("Q5NEAR", "NEAR", "Q3AAA", p, 0, 1, 50, 2);
    ASSERT_NE(n, nullptr);
    n->reported_tt = 40;
    n->reported_slot_tt = 30;
    inp3_tick(-1);
    std::map<std::string, Told> t = told();
    ASSERT_TRUE(t.count("Q5NEAR"));
    EXPECT_EQ(t["Q5NEAR"].tt, 60000);
    EXPECT_EQ(t["Q5NEAR"].hop_byte, 31);
    // The same slot trip time as reported: not told again.
    n->reported_tt = 40;
    n->reported_slot_tt = 50;
    inp3_tick(-1);
    EXPECT_FALSE(told().count("Q5NEAR"));
}

TEST_F(NrInp3, NeighbourLimitsAndNonRadioMark) {
    NetromNode* n = via_b("Q5FAR", "FAR", 300);
    ASSERT_NE(n, nullptr);
    // Full sets age the time routes; each pass here starts fresh.
    auto full = [n] {
        n->slots[0].time_obs = 5;
        inp3_tick(0);
    };
    a->their_maxtt = 200;
    full();
    EXPECT_FALSE(told().count("Q5FAR"));
    a->their_maxtt = 10000;
    a->their_maxhops = 2; // the node would be 3 hops from A
    full();
    EXPECT_FALSE(told().count("Q5FAR"));
    a->their_maxhops = 15;
    a->their_version = 5;
    b->flags |= RTF_NONRF;
    full();
    EXPECT_EQ(told()["Q5FAR"].hop_byte, 0x80 | 3);
}

TEST_F(NrInp3, ReceivedEntriesBecomeTimeRoutesWithDetails) {
    Bytes body = rif_entry("Q3BBB", 5, 3000); // the neighbour's own entry: 1 hop, 1
    Bytes far = rif_entry("Q5FAR", 2, 250,
                          option(0, ax25test::text_bytes("FAR")) + option(18, be32(1748779000)) +
                              option(21, ax25test::text_bytes("JO01AB")) +
                              option(17, Bytes{7, 0x3F, 0x07}));
    body.insert(body.end(), far.begin(), far.end());
    receive_rif("Q3BBB", body);
    NetromNode* own = find("Q3BBB");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->slots[0].trip_time, 1);
    EXPECT_EQ(own->slots[0].hop_byte & 0x1F, 1);
    NetromNode* n = find("Q5FAR");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->alias, "FAR");
    EXPECT_EQ(n->slots[0].trip_time, 250);
    EXPECT_EQ(n->slots[0].hop_byte & 0x1F, 2);
    EXPECT_EQ(n->slots[0].time_obs, 5);
    EXPECT_EQ(n->updated, 1748779000u);
    EXPECT_STREQ(n->locator, "JO01AB");
    EXPECT_EQ(n->sw_type, 7);
    EXPECT_EQ(n->feature_count, 2u);
    EXPECT_GE(node_best_route(n), 0);
    // An older stamp leaves the details alone.
    Bytes older = rif_entry(
        "Q5FAR", 2, 250, option(18, be32(1748778000)) + option(21, ax25test::text_bytes("IO91")));
    receive_rif("Q3BBB", older);
    EXPECT_STREQ(n->locator, "JO01AB");
    EXPECT_EQ(n->updated, 1748779000u);
}

TEST_F(NrInp3, FramesRunningPastTheirEndAreIgnoredWhole) {
    Bytes good = rif_entry("Q5ONE", 2, 100);
    struct Case {
        const char* what;
        Bytes tail;
    } cases[] = {
        {"option past the end", Bytes{0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 2, 0, 100, 9, 0}},
        {"entry cut short", Bytes{0x60, 0x60, 0x60}},
        {"no end byte", Bytes{0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0x60, 2, 0, 100}},
        {"option length 1", Bytes{0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0x60, 2, 0, 100, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body = good;
        body.insert(body.end(), c.tail.begin(), c.tail.end());
        receive_rif("Q3BBB", body);
        EXPECT_EQ(find("Q5ONE"), nullptr);
    }
    receive_rif("Q3BBB", good);
    EXPECT_NE(find("Q5ONE"), nullptr);
}

TEST_F(NrInp3, OptionsOfTheWrongSizeAreLeftOut) {
    Bytes opts = option(1, Bytes{44, 1, 2, 3, 40}) // mask above 32
                 + option(16, Bytes{1, 2, 3})      // short position
                 + option(17, Bytes{7, 1, 2, 3})   // three service bytes
                 + option(22, Bytes(40, 'A'))      // QTH cut to 32
                 + option(18, be32(1748779000));
    receive_rif("Q3BBB", rif_entry("Q5FAR", 2, 250, opts));
    NetromNode* n = find("Q5FAR");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ip_addr, 0u);
    EXPECT_FALSE(n->flags & NF_POSITION);
    EXPECT_EQ(n->sw_type, 0);
    EXPECT_EQ(std::string(n->qth), std::string(32, 'A'));
}

TEST_F(NrInp3, NewNodesNeedAMeasuredLinkAndLimitsKept) {
    b->link_tt = 0;
    receive_rif("Q3BBB", rif_entry("Q5FAR", 2, 250));
    EXPECT_EQ(find("Q5FAR"), nullptr);
    b->link_tt = 1;
    receive_rif("Q3BBB", rif_entry("Q5FAR", 2, 6000)); // above maxtt 5000
    EXPECT_EQ(find("Q5FAR"), nullptr);
    receive_rif("Q3BBB", rif_entry("Q5FAR", 20, 250)); // above maxhops 15
    EXPECT_EQ(find("Q5FAR"), nullptr);
    receive_rif("Q3BBB", rif_entry("Q1NODE", 2, 250)); // our own call
    EXPECT_EQ(find("Q1NODE"), nullptr);
}

TEST_F(NrInp3, AgingLowersTimeRoutesButKeepsMeasuredNeighbours) {
    NetromNode* n = via_b("Q5FAR", "FAR", 300);
    ASSERT_NE(n, nullptr);
    NetromNode* own = find("Q3BBB");
    ASSERT_NE(own, nullptr);
    int before = own->slots[0].time_obs;
    inp3_age();
    EXPECT_EQ(n->slots[0].time_obs, 4);
    EXPECT_EQ(own->slots[0].time_obs, before);
    EXPECT_EQ(inp3_stamp(), static_cast<uint32_t>(g_node_time));
    // Details more than 427000 seconds old are forgotten.
    n->updated = static_cast<uint32_t>(g_node_time) - 427001;
    n->sw_type = 7;
    inp3_forget_stale(n);
    EXPECT_EQ(n->sw_type, 0);
    EXPECT_EQ(n->updated, 0u);
}

} // namespace
} // namespace nrtest
