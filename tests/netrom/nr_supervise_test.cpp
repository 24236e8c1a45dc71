// Link supervision: the L3RTT probe and its echo, trip times and quality
// estimates, the link going up and down, and record route in transit.
#include <cstdio>
#include <cstring>
#include <string>

#include "nr_fixture.h"

namespace nrtest {
namespace {

class NrSupervise : public NetromTest {
  protected:
    Port* p = nullptr;
    NetromRoute* r = nullptr;
    Ax25Link* link = nullptr;
    uint32_t saved_uptime = g_uptime_seconds;
    uint16_t saved_ticks = g_ticks;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        r = neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        link = up_link(p, "Q3NBR");
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override {
        g_uptime_seconds = saved_uptime;
        g_ticks = saved_ticks;
        NetromTest::TearDown();
    }
    // The L3RTT frames queued on the neighbour's link.
    std::vector<Bytes> probes() {
        std::vector<Bytes> out;
        for (const Bytes& f : link_frames(link))
            if (f.size() > 20 && std::memcmp(f.data() + 7, g_l3rtt_call, 7) == 0) out.push_back(f);
        return out;
    }
    void step_at(uint32_t uptime) {
        g_uptime_seconds = uptime;
        route_supervise_step(r);
    }
    // An L3RTT frame: origin, TTL and the text behind the INFO header.
    static Bytes l3rtt(const char* origin, int ttl, const std::string& text) {
        Bytes payload{0, 0, 0, 0, 5};
        payload.insert(payload.end(), text.begin(), text.end());
        return l3_frame(origin, "L3RTT", ttl, payload);
    }
    void rtt_receive(const Bytes& f) {
        L3Header h;
        ASSERT_EQ(l3_header_parse(&h, f.data(), static_cast<int>(f.size())), 15);
        l3_rtt_receive(r, &h, f.data() + 15, static_cast<int>(f.size()) - 15);
    }
};

TEST_F(NrSupervise, LinkComesUpWithAProbeAndTheProbeCarriesTheLimits) {
    step_at(100);
    EXPECT_EQ(r->link_state, RTS_OPEN);
    EXPECT_EQ(r->up_count, 1u);
    EXPECT_EQ(r->history[0].event, 1);
    std::vector<Bytes> sent = probes();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& f = sent[0];
    EXPECT_EQ(f[14], 2); // TTL
    EXPECT_EQ(Bytes(f.begin() + 15, f.begin() + 20), (Bytes{0, 0, 0, 0, 5}));
    std::string text(f.begin() + 20, f.end());
    EXPECT_EQ(text.rfind("L3RTT: ", 0), 0u) << text;
    EXPECT_NE(text.find(" NODE   LEVEL3_V2.1 Quarnel504p $M5000 $N $H15 $V4\r"), std::string::npos)
        << text;
    EXPECT_EQ(r->probes, 1u);
}

TEST_F(NrSupervise, OwnProbeReturnedGivesTheTripTime) {
    r->link_state = RTS_OPEN;
    g_ticks = 1000;
    char text[120];
    std::snprintf(text, sizeof text,
                  "L3RTT: %10u %10u %10u %10u %-6s LEVEL3_V2.1 Quarnel504p $M5000\r", 1000u - 36u,
                  0u, 0u, 0u, "NODE");
    r->probes = 2;
    rtt_receive(l3rtt("Q1NODE", 1, text));
    EXPECT_EQ(r->rtt, 101);                     // 36 ticks: 36 * 100 / 36 + 1
    EXPECT_EQ(r->link_tt, (101 + 7 * 111) / 8); // the first sample as if the old were it + 10
    EXPECT_TRUE(r->flags & RTF_L3RTT);
    EXPECT_EQ(r->probes, 0u);
    // Six words are not a reply.
    r->link_tt = 0;
    rtt_receive(l3rtt("Q1NODE", 1, "L3RTT: 964 0 0 0 NODE"));
    EXPECT_EQ(r->link_tt, 0);
}

TEST_F(NrSupervise, NeighbourProbeIsEchoedAndItsSoftwareRead) {
    struct Case {
        const char* software;
        uint8_t flags, kind;
    } cases[] = {
        {"LEVEL3_V2.1 QnLin503 $M3000 $N $H10 $F1 $V5", RTF_SAME_SW | RTF_INP3, 1},
        {"LEVEL3_V2.1 (X)NET-1.0", RTF_XNET, 2},
        {"LEVEL3_V2.1 TNN1.79 $M30000 $N", RTF_INP3, 3},
        {"LEVEL3_V2.1 BPQ32-6.0", 0, 4},
        {"LEVEL3_V2.1 other", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.software);
        r->flags = 0;
        l2_txq_clear(link);
        std::string text =
            std::string("L3RTT:      12345         55          0          0 QNBR   ") + c.software +
            "\r";
        rtt_receive(l3rtt("Q3NBR", 2, text));
        std::vector<Bytes> back = probes();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][14], 1);
        EXPECT_EQ(Bytes(back[0].begin(), back[0].begin() + 7), addr_of("Q3NBR"));
        EXPECT_EQ(r->rev_tt, 55);
        EXPECT_EQ(r->flags & (RTF_SAME_SW | RTF_INP3 | RTF_XNET), c.flags);
        EXPECT_EQ(r->peer_kind, c.kind);
        EXPECT_EQ((link->flags & L2F_INP3) != 0, (c.flags & RTF_INP3) != 0);
        link->flags &= static_cast<uint8_t>(~L2F_INP3);
    }
    // The first case's limits.
    rtt_receive(
        l3rtt("Q3NBR", 2, "L3RTT: 1 2 3 4 QNBR LEVEL3_V2.1 QnLin503 $M3000 $N $H10 $F1 $V5\r"));
    EXPECT_EQ(r->their_maxtt, 3000);
    EXPECT_EQ(r->their_maxhops, 10);
    EXPECT_EQ(r->their_flags, 1);
    EXPECT_EQ(r->their_version, 5);
    EXPECT_TRUE(find("Q3NBR")->flags & NF_SAME_SW);
    // Without "$V" the version is 3.
    rtt_receive(l3rtt("Q3NBR", 2, "L3RTT: 1 2 3 4 QNBR LEVEL3_V2.1 TNN1.79 $M30000 $N\r"));
    EXPECT_EQ(r->their_version, 3);
}

TEST_F(NrSupervise, SpentTtlIsNotEchoed) {
    for (int ttl : {1, 0}) {
        SCOPED_TRACE(ttl);
        rtt_receive(l3rtt("Q3NBR", ttl, "L3RTT: 1 2 3 4 QNBR LEVEL3_V2.1 x\r"));
        EXPECT_TRUE(probes().empty());
    }
}

TEST_F(NrSupervise, UnansweredProbesAreReportedOnceAndStop) {
    r->link_state = RTS_OPEN;
    for (uint32_t u : {320u, 620u, 920u, 1220u, 1520u})
        step_at(u);
    EXPECT_EQ(probes().size(), 3u);
    EXPECT_EQ(r->probes, 4u);
    // Steps away from the 20th second of the interval send nothing.
    step_at(1530);
    EXPECT_EQ(probes().size(), 3u);
}

TEST_F(NrSupervise, ProbeIntervalZeroSendsNoneAndShortOnesAreStretched) {
    r->link_state = RTS_OPEN;
    g_cfg.l3rtt_interval = 0;
    for (uint32_t u = 0; u < 2000; u += 10)
        step_at(u);
    EXPECT_TRUE(probes().empty());
    g_cfg.l3rtt_interval = 5;
    for (uint32_t u = 0; u < 1000; u += 10)
        step_at(u);
    // At 20, 430 and 840: the 20th second of 41 falls on a ten-second step
    // every 410 seconds.
    EXPECT_EQ(probes().size(), 3u);
}

TEST_F(NrSupervise, QualityEstimateFollowsTheTripTime) {
    r->link_state = RTS_OPEN;
    r->flags |= RTF_L3RTT | RTF_AUTOQUAL;
    r->link_tt = 70; // 65280 / 326 = 200
    step_at(340);
    EXPECT_EQ(r->q_est, 200);
    EXPECT_EQ(r->q_max, 200);
    EXPECT_EQ(r->q_min, 200);
    EXPECT_EQ(r->q_dev, 0);
    EXPECT_EQ(r->quality, 200);
    r->link_tt = 400; // 99
    step_at(640);
    EXPECT_EQ(r->q_min, 99);
    EXPECT_EQ(r->q_max, 200);
    EXPECT_EQ(r->q_dev, 101);
    EXPECT_EQ(r->q_est, (99 + 7 * 200) / 8);
    EXPECT_EQ(r->quality, 99);
}

TEST_F(NrSupervise, WithoutL3rttTheLinkStatisticsGiveTheTripTime) {
    r->link_state = RTS_OPEN;
    ASSERT_NE(r->axr, nullptr);
    r->axr->srtt = 2000; // e = 101
    step_at(130);
    EXPECT_EQ(r->link_tt, (101 + 7 * 111) / 8);
}

TEST_F(NrSupervise, LinkFailureDropsTheRouteAndItsTimeRoutes) {
    r->link_state = RTS_OPEN;
    r->link_tt = 30;
    r->flags |= RTF_INP3 | RTF_L3RTT | RTF_SAME_SW;
    l2_set_state(link, L2_CONNECTING);
    step_at(100);
    EXPECT_EQ(r->link_state, RTS_FAILED);
    EXPECT_EQ(r->quality, 0);
    EXPECT_EQ(r->link_tt, 0);
    EXPECT_EQ(r->flags & (RTF_INP3 | RTF_L3RTT | RTF_SAME_SW), 0);
    EXPECT_EQ(r->failures, 1u);
    EXPECT_EQ(g_stats.l3_link_failures, 1u);
    EXPECT_EQ(r->history[0].event, 0);
    EXPECT_EQ(l2_find_link(1, &r->addr), nullptr);
    // A NODES broadcast from it brings it back.
    Bytes nodes{0xFF, 'Q', 'N', 'B', 'R', ' ', ' '};
    nr_nodes_receive(addr_of("Q3NBR").data(), p, nodes.data(), static_cast<int>(nodes.size()));
    EXPECT_EQ(r->link_state, RTS_CLOSED);
    EXPECT_EQ(r->quality, 200);
}

// A link failure dates from the moment the link began to wait for its
// neighbour in vain. A NODES broadcast from the neighbour heard after that
// (it restarted and no longer knows the link) stays in force: the route
// keeps its quality and stays the best way to the neighbour, and a new
// link is asked for. A broadcast heard before it is no such news, and the
// route falls as ever, also when the neighbour answered the link after
// the broadcast and only then went silent.
TEST_F(NrSupervise, LinkFailureOlderThanTheLastNodesLeavesWhatTheNodesGave) {
    struct Case {
        const char* name;
        int nodes_at;     // node-clock seconds from the link's first unanswered frame
        int answered_at;  // the neighbour answered the link then (-1: never)
        bool retried_out; // the link gives up by itself, else supervision after four polls
        bool kept;
    } cases[] = {
        {"broadcast while the link waits", 5, -1, false, true},
        {"broadcast while the link waits, then it retries out", 5, -1, true, true},
        {"broadcast in the second the wait began", 0, -1, false, false},
        {"broadcast before the wait", -5, -1, false, false},
        {"broadcast before the wait, link retried out", -5, -1, true, false},
        {"answered after the broadcast, then silent", 5, 8, false, false},
    };
    const Bytes nodes{0xFF, 'Q', 'N', 'B', 'R', ' ', ' '};
    const time_t start = g_node_time;
    // A link's end reaches NET/ROM as it does in the node (the node
    // subscribes at start-up; here only for this test).
    struct Watch {
        static void changed(Ax25Link* l, uint8_t) {
            if ((l->state & L2_STATE_MASK) == L2_UNCONNECTED) route_l2_link_lost(l);
        }
        Watch() { l2_state_subscribe(changed); }
        ~Watch() { l2_state_unsubscribe(changed); }
    } watch;
    // The long way to the neighbour.
    neighbour("Q4ALT", p, 100);
    update("Q3NBR", "NBR", "Q4ALT", p, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_node_time = start;
        g_stats.l3_link_failures = 0;
        r = neighbour("Q3NBR", p, 200, 30);
        r->link_state = RTS_OPEN;
        r->failures = 0;
        link = l2_find_link(1, &r->addr);
        if (!link) link = up_link(p, "Q3NBR");
        ASSERT_NE(link, nullptr);
        auto hear_nodes = [&] {
            nr_nodes_receive(addr_of("Q3NBR").data(), p, nodes.data(),
                             static_cast<int>(nodes.size()));
        };
        if (c.nodes_at < 0) {
            g_node_time = start + c.nodes_at;
            hear_nodes();
            g_node_time = start;
        }
        // A probe goes out and is never acknowledged.
        step_at(320);
        ASSERT_EQ(link->unanswered_since, static_cast<uint32_t>(start));
        if (c.nodes_at >= 0) {
            g_node_time = start + c.nodes_at;
            hear_nodes();
        }
        if (c.answered_at >= 0) {
            // The neighbour acknowledges the probe, then falls silent: the
            // link's next poll waits from then on.
            g_node_time = start + c.answered_at;
            Bytes rr = ax25test::make_frame("Q3NBR", "Q1NODE", nullptr,
                                            static_cast<uint16_t>(AX25_CTL_RR | (link->vs << 5)),
                                            AX25_CR_RESPONSE);
            l2_input(p, nullptr, rr.data(), static_cast<int>(rr.size()), nullptr);
            ASSERT_EQ(link->outstanding, 0);
            g_node_time = start + c.answered_at + 5;
            l2_t3_expiry(link);
        }
        int id = link->id;
        if (c.retried_out) {
            for (int i = 0; i < 20 && l2_link_by_id(id); i++)
                l2_t1_expiry(link);
            ASSERT_EQ(l2_link_by_id(id), nullptr);
            step_at(330);
        } else {
            for (int i = 0; i < 20 && link->retries < 4; i++)
                l2_t1_expiry(link);
            ASSERT_EQ(link->retries, 4);
            step_at(330);
            EXPECT_EQ(l2_link_by_id(id), nullptr); // the old link is given up
        }
        const NetromNode* n = find("Q3NBR");
        ASSERT_NE(n, nullptr);
        int best = node_best_route(n);
        ASSERT_GE(best, 0);
        EXPECT_EQ(r->history[0].event, 0);
        if (c.kept) {
            EXPECT_EQ(r->quality, 200);
            EXPECT_EQ(r->link_tt, 30);
            EXPECT_EQ(n->slots[best].route, r);
            EXPECT_EQ(r->failures, 0u);
            EXPECT_EQ(g_stats.l3_link_failures, 0u);
            // A new link is on its way.
            EXPECT_EQ(r->link_state, RTS_OPENING);
            Ax25Link* renewed = l2_find_link(1, &r->addr);
            ASSERT_NE(renewed, nullptr);
            EXPECT_NE(renewed->id, id);
            EXPECT_EQ(l2_link_status(renewed), LS_CONNECTING);
        } else {
            EXPECT_EQ(r->link_state, RTS_FAILED);
            EXPECT_EQ(r->quality, 0);
            EXPECT_NE(n->slots[best].route, r);
            EXPECT_EQ(r->failures, 1u);
            EXPECT_EQ(g_stats.l3_link_failures, 1u);
            EXPECT_EQ(l2_find_link(1, &r->addr), nullptr);
        }
        if (Ax25Link* l = l2_find_link(1, &r->addr)) l2_link_free(l);
    }
}

TEST_F(NrSupervise, UnsupervisedRouteIsNeverProbedAndItsIdleLinkDropped) {
    r->maxtt = 0xFFFF;
    step_at(320);
    EXPECT_TRUE(probes().empty());
    EXPECT_NE(l2_find_link(1, &r->addr), nullptr);
    link->last_activity = 0;
    step_at(1000);
    Ax25Link* l = l2_find_link(1, &r->addr);
    EXPECT_TRUE(!l || (l->state & L2_STATE_MASK) == L2_DISCONNECTING);
}

// ---- record route ----

class NrRecordRoute : public NetromTest {
  protected:
    Port* p = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        up_link(p, "Q3NBR");
    }
    static Bytes nrr(int id, std::initializer_list<std::pair<const char*, int>> entries) {
        Bytes b{0x00, 0x01, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0};
        for (const auto& e : entries) {
            Bytes a = addr_of(e.first);
            b.insert(b.end(), a.begin(), a.end());
            b.push_back(static_cast<uint8_t>(e.second));
        }
        return b;
    }
    static std::vector<Bytes> queued() {
        std::vector<Bytes> out;
        for (L3Link* k = g_l3_links; k; k = list_next(k))
            for (Mbuf* m = k->queue; m; m = m->next)
                out.emplace_back(m->data, m->data + m->count);
        return out;
    }
};

TEST_F(NrRecordRoute, TurnsAtTheEndAndForUnknownNodes) {
    struct Case {
        const char* dest;
        int local;
        const char* turn_dest; // where the frame goes after this node
        bool turned;
    } cases[] = {
        {"Q1NODE", 1, "Q3NBR", true}, // for this node: back to the requester
        {"Q9UNK", 0, "Q3NBR", true},  // no route: back as well
        {"Q5FAR", 0, "Q5FAR", false}, // in transit: on toward its destination
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        l3_links_free();
        Bytes payload = nrr(7, {{"Q3NBR", 20}});
        L3Header h{};
        std::memcpy(h.origin, addr_of("Q3NBR").data(), 7);
        std::memcpy(h.dest, addr_of(c.dest).data(), 7);
        h.ttl = 19;
        EXPECT_EQ(l3_nrr_receive(&h, payload.data(), static_cast<int>(payload.size()), c.local), 1);
        std::vector<Bytes> out = queued();
        ASSERT_EQ(out.size(), 1u);
        const Bytes& f = out[0];
        EXPECT_EQ(Bytes(f.begin() + 7, f.begin() + 14), addr_of(c.turn_dest));
        ASSERT_EQ(f.size(), 15u + 5 + 16);
        // The entry added here: this node (or the destination it stands
        // for) and the TTL, marked when the frame turned.
        EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 35), addr_of(c.local ? c.dest : "Q1NODE"));
        EXPECT_EQ((f[35] & 0x80) != 0, c.turned);
        EXPECT_EQ(f[35] & 0x7F, 19);
        EXPECT_EQ(f[14], c.turned && !c.local ? 25 : (c.turned ? 19 : 18));
    }
}

TEST_F(NrRecordRoute, ReplyReachesOnlyTheSessionThatAsked) {
    std::vector<std::pair<int, std::string>> replies;
    static std::vector<std::pair<int, std::string>>* sink;
    sink = &replies;
    g_nr_hooks.session_reply = [](int s, const char* text) {
        sink->emplace_back(s, text);
        return 0;
    };
    // A turned route with a gap of three hops and the turn.
    Bytes payload =
        nrr(9, {{"Q1NODE", 25}, {"Q3NBR", 24}, {"Q5FAR", 20}, {"Q6END", 19 | 0x80}, {"Q5FAR", 23}});
    L3Header h{};
    std::memcpy(h.origin, addr_of("Q6END").data(), 7);
    std::memcpy(h.dest, g_nodecall_addr, 7);
    h.ttl = 22;
    EXPECT_EQ(l3_nrr_receive(&h, payload.data(), static_cast<int>(payload.size()), 1), 1);
    EXPECT_TRUE(replies.empty()); // nobody asked
    nrr_request_sent(9);
    EXPECT_EQ(l3_nrr_receive(&h, payload.data(), static_cast<int>(payload.size()), 1), 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, 9);
    EXPECT_EQ(replies[0].second, "Route reply: Q1NODE Q3NBR ? ? ? Q5FAR Q6END* Q5FAR Q1NODE");
    // Answered once.
    EXPECT_EQ(l3_nrr_receive(&h, payload.data(), static_cast<int>(payload.size()), 1), 1);
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(NrRecordRoute, LongRequestsAreDroppedAndSpentOnesExpire) {
    Bytes big = nrr(1, {});
    big.resize(234, 0x60);
    L3Header h{};
    std::memcpy(h.origin, addr_of("Q3NBR").data(), 7);
    std::memcpy(h.dest, addr_of("Q5FAR").data(), 7);
    h.ttl = 10;
    EXPECT_EQ(l3_nrr_receive(&h, big.data(), static_cast<int>(big.size()), 0), 0);
    Bytes small = nrr(1, {{"Q3NBR", 10}});
    h.ttl = 1;
    EXPECT_EQ(l3_nrr_receive(&h, small.data(), static_cast<int>(small.size()), 0), 1);
    EXPECT_TRUE(queued().empty());
}

} // namespace

// The record route's text is cut to the caller's buffer, never past it,
// and stays terminated; the length returned is what it holds.
TEST(NrrRouteText, CutToItsBuffer) {
    uint8_t entries[16] = {};
    ax25_addr_from_text(entries, "Q5FAR");
    entries[7] = 7;
    ax25_addr_from_text(entries + 8, "Q3NBR");
    entries[15] = 0x80 | 6; // the turn mark
    struct Case {
        int size;
        const char* text;
    } cases[] = {{64, "Q5FAR Q3NBR*"},
                 {13, "Q5FAR Q3NBR*"},
                 {12, "Q5FAR Q3NBR"},
                 {8, "Q5FAR Q"},
                 {2, "Q"},
                 {1, ""}};
    for (const Case& c : cases) {
        char out[80]; // room past the largest size, to see nothing is written there
        std::memset(out, 'x', sizeof out);
        int n = nrr_route_text(entries, sizeof entries, out, c.size);
        EXPECT_STREQ(out, c.text) << "size " << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << "size " << c.size;
        EXPECT_EQ(out[c.size], 'x') << "size " << c.size << ": written past the buffer";
    }
}

} // namespace nrtest
