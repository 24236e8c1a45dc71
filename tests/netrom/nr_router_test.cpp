// The router, the fair sender and the input: sizes and errors, the fair
// order on one neighbour's link, loopback, and the relay table of frames
// arriving from a port.
#include <set>

#include "base/json.h"
#include "link/ax25_pid.h"
#include "nr_fixture.h"
#include "web/web_sources.h"

namespace nrtest {
namespace {

class NrRouter : public NetromTest {
  protected:
    Port* p = nullptr;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5DST", "DST", "Q3NBR", p, 150);
        update("Q5TWO", "TWO", "Q3NBR", p, 150);
        node_add_local(addr_of("Q1NODE-7").data(), "LOCAL", 100);
        nr_register_call(addr_of("Q1NODE-7").data(), 50, 0);
    }
    int send(const char* dest, const Bytes& payload, int ttl = 0) {
        return l3_send(g_nodecall_addr, addr_of(dest).data(), ttl, payload.data(),
                       static_cast<int>(payload.size()));
    }
};

TEST_F(NrRouter, SizesAndUnknownOrQueuedOutDestinations) {
    EXPECT_EQ(send("Q5DST", Bytes(242, 1)), NRL3_SIZE);
    EXPECT_EQ(send("Q5DST", Bytes(241, 1)), 0);
    EXPECT_EQ(send("Q9UNK", Bytes(20, 1)), NRL3_UNKNOWN);
    // The queue limit counts bytes; the frame that passes it is the last taken.
    int rc = 0, frames = 0;
    while ((rc = send("Q5DST", Bytes(241, 1))) == 0)
        frames++;
    EXPECT_EQ(rc, NRL3_QUEUE);
    EXPECT_EQ(frames, 100000 / 256 + 1 - 1);
    EXPECT_EQ(g_stats.l3_out_dropped, 1u);
    // The link towards the neighbour is requested by the poll.
    l3_fair_send();
    L3Link* l = l3_link_find(addr_of("Q5DST").data());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->state, L3L_CONNECTING);
    EXPECT_NE(l2_find_link(1, &l->neighbour), nullptr);
}

TEST_F(NrRouter, FairSenderAlternatesCircuitsAndSendsExtensionsBeforeRepeats) {
    Ax25Link* link = up_link(p, "Q3NBR");
    ASSERT_NE(link, nullptr);
    link->maxframe = 7;
    ASSERT_EQ(send("Q5DST", l4_info(1, 1, "a1")), 0);
    ASSERT_EQ(send("Q5DST", l4_info(1, 1, "a2")), 0);
    ASSERT_EQ(send("Q5DST", l4_info(2, 2, "b1")), 0);
    ASSERT_EQ(send("Q5DST", l4_info(2, 2, "b2")), 0);
    Bytes ext{0x0F, 0x00, 0, 0, 0, 'x'};
    ASSERT_EQ(send("Q5DST", ext), 0);
    l3_fair_send();
    std::vector<Bytes> sent = link_frames(link);
    ASSERT_EQ(sent.size(), 5u);
    std::vector<std::string> order;
    for (const Bytes& f : sent)
        order.emplace_back(f.end() - 2, f.end());
    // One circuit, the other; then both are in the ring and the extension
    // behind them goes before either is sent again, least recent first.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", std::string("\0x", 2), "a2", "b2"}));
    EXPECT_EQ(g_stats.l3_pkts_sent, 5u);
    EXPECT_EQ(find("Q5DST")->frames_routed, 5u);
    // Emptied: the L3 link went in the same pass.
    EXPECT_EQ(l3_link_find(addr_of("Q5DST").data()), nullptr);
}

TEST_F(NrRouter, TwoDestinationsBehindOneNeighbourBothGetFrames) {
    Ax25Link* link = up_link(p, "Q3NBR");
    ASSERT_NE(link, nullptr);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(send("Q5DST", l4_info(1, 1, "dd")), 0);
        ASSERT_EQ(send("Q5TWO", l4_info(2, 2, "tt")), 0);
    }
    l3_fair_send();
    std::vector<Bytes> sent = link_frames(link);
    ASSERT_EQ(sent.size(), 10u);
    std::set<std::string> first_half;
    for (int i = 0; i < 4; i++)
        first_half.emplace(sent[i].end() - 2, sent[i].end());
    EXPECT_EQ(first_half.size(), 2u) << "one destination took the first four frames";
}

TEST_F(NrRouter, LocalDestinationComesBackThroughTheInputNextTick) {
    ASSERT_EQ(send("Q1NODE-7", l4_info(1, 1)), 0);
    EXPECT_EQ(g_stats.l3_pkts_rcvd, 0u);
    l3_fair_send();
    EXPECT_EQ(g_stats.l3_pkts_rcvd, 1u);
    // A looped frame for no local call is a routing loop, not relayed.
    Bytes f = l3_frame("Q1NODE", "Q5DST", 5, l4_info(1, 1));
    l3_input_frame(nullptr, nullptr, f.data(), static_cast<int>(f.size()), L3_LOOPED);
    EXPECT_EQ(l3_link_queue_length(addr_of("Q5DST").data()), 0);
    EXPECT_EQ(g_stats.l3_out_dropped, 1u);
}

// What the node does with frames that arrive from the neighbour.
TEST_F(NrRouter, RelayTable) {
    struct Case {
        const char* what;
        const char* origin;
        const char* dest;
        int ttl;
        Bytes payload;
        int relayed_ttl; // -1 not relayed
        uint32_t rcvd, discarded, errors;
    } cases[] = {
        {"TTL 2 goes on with 1", "Q6ORG", "Q5DST", 2, l4_info(1, 1), 1, 0, 0, 0},
        {"TTL 1 is spent", "Q6ORG", "Q5DST", 1, l4_info(1, 1), -1, 0, 1, 0},
        {"TTL 0 does not wrap to 255", "Q6ORG", "Q5DST", 0, l4_info(1, 1), -1, 0, 1, 0},
        {"own origin to own call: loop", "Q1NODE", "Q1NODE-7", 5, l4_info(1, 1), -1, 0, 1, 0},
        {"KEEPLI-3 is consumed", "Q6ORG", "KEEPLI-3", 5, l4_info(1, 1), -1, 0, 0, 0},
        {"text: logged, still relayed", "Q6ORG", "Q5DST", 5, Bytes{'H', 'E', 'L', 'L', 'O', '!'}, 4,
         0, 0, 1},
        {"for a local call: delivered", "Q6ORG", "Q1NODE-7", 5, l4_info(1, 1), -1, 1, 0, 0},
        {"NCMP in transit is relayed", "Q6ORG", "Q5DST", 5, Bytes{0x0F, 0, 0, 0, 0, 1}, 4, 0, 0, 0},
        {"NCMP for this node is consumed", "Q6ORG", "Q1NODE", 5, Bytes{0x0F, 0, 0, 0, 0, 1}, -1, 1,
         0, 0},
    };
    for (Case& c : cases) {
        clear_l3_counters();
        l3_links_free();
        receive(p, "Q3NBR", l3_frame(c.origin, c.dest, c.ttl, c.payload));
        L3Link* l = l3_link_find(addr_of(c.dest).data());
        if (c.relayed_ttl < 0) {
            EXPECT_TRUE(!l || !l->queue) << c.what;
        } else {
            ASSERT_TRUE(l && l->queue) << c.what;
            EXPECT_EQ(l->queue->data[14], c.relayed_ttl) << c.what;
            EXPECT_EQ(g_stats.l3_relayed, 1u) << c.what;
        }
        EXPECT_EQ(g_stats.l3_pkts_rcvd, c.rcvd) << c.what;
        EXPECT_EQ(g_stats.l3_in_ignored, c.discarded) << c.what;
        EXPECT_EQ(g_stats.l3_in_faulty, c.errors) << c.what;
    }
    // Without a port nothing is learned: port 0 would make the origin local.
    EXPECT_EQ(l3_learn_origin(nullptr, addr_of("Q7NOP").data(), addr_of("Q3NBR").data()), nullptr);
    EXPECT_EQ(find("Q7NOP"), nullptr);
    // The origin of a relayed frame is learned through the neighbour.
    NetromNode* origin = find("Q6ORG");
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(via_of(origin->slots[0]), "Q3NBR");
    EXPECT_GT(origin->frames_in, 0u);
}

// What the statistics and the web pages read of the tables and counters.
TEST_F(NrRouter, CountsAndNameLookupForTheWebAndStatistics) {
    EXPECT_EQ(nr_neighbour_count(), 1);
    EXPECT_EQ(l3_link_count(), 0);
    ASSERT_EQ(send("Q5DST", l4_info(1, 1)), 0);
    ASSERT_EQ(send("Q5TWO", l4_info(1, 1)), 0);
    EXPECT_EQ(l3_link_count(), 2);
    EXPECT_EQ(g_stats.l3_links_peak, 2u);
    char call[16] = "x";
    EXPECT_EQ(nr_node_find_name("dst", call, sizeof call), 1);
    EXPECT_STREQ(call, "Q5DST");
    EXPECT_EQ(nr_node_find_name("Q9NONE", call, sizeof call), 0);
    EXPECT_STREQ(call, "");
    receive(p, "Q3NBR", l3_frame("Q6ORG", "Q5DST", 5, l4_info(1, 1)));
    JsonNode* root = json_new_object();
    ASSERT_EQ(l3_stats_json(root), 0);
    JsonNode* l3 = json_find(root, "netromL3");
    const JsonNode* frames = l3 ? json_find(l3, "frames") : nullptr;
    ASSERT_NE(frames, nullptr);
    struct {
        const char* name;
        const char* value;
    } cases[] = {{"heard", "1"}, {"rcvd", "0"}, {"sent", "0"}, {"relayed", "1"}};
    for (auto& c : cases)
        EXPECT_STREQ(json_get_value(frames, c.name), c.value) << c.name;
    json_free(root);
}

TEST_F(NrRouter, QualityZeroPortDiscardsWithoutParsing) {
    Port* dead = nr_port(2, 0);
    receive(dead, "Q3NBR", Bytes{1, 2, 3});
    EXPECT_EQ(g_stats.l3_in_ignored, 1u);
    EXPECT_EQ(g_stats.l3_in_faulty, 0u);
    EXPECT_EQ(dead->cnt.l3_heard, 1u);
}

std::vector<Bytes> g_ip;
void record_ip(Port*, const uint8_t* data, int len, int origin) {
    Bytes b(data, data + len);
    b.push_back(static_cast<uint8_t>(origin));
    g_ip.push_back(b);
}

TEST_F(NrRouter, IpInBothFamiliesReachesTheIpInput) {
    g_ip.clear();
    g_nr_hooks.ip_input = record_ip;
    receive(p, "Q3NBR", l3_frame("Q6ORG", "Q1NODE", 5, Bytes{0xC3, 0x0C, 0, 0, 0, 0x45, 0xAA}));
    receive(p, "Q3NBR", l3_frame("Q6ORG", "Q1NODE", 5, Bytes{0x0C, 0x0C, 0, 0, 0, 0x45, 0xBB}));
    receive(p, "Q3NBR",
            l3_frame("Q6ORG", "Q1NODE", 5, Bytes{0x0C, 0x0D, 0, 0, 0, 0x45, 0xCC})); // not IP
    ASSERT_EQ(g_ip.size(), 2u);
    EXPECT_EQ(g_ip[0], (Bytes{0x45, 0xAA, 1}));
    EXPECT_EQ(g_ip[1], (Bytes{0x45, 0xBB, 1}));
}

TEST_F(NrRouter, BudlistLevelDecidesHowManyListedFramesPass) {
    ax25_calllist_add("Q6BAD", &g_l3_exclude);
    auto passed = [&](int level) {
        g_cfg.blevel = level;
        clear_l3_counters();
        for (int i = 0; i < 2560; i++)
            receive(p, "Q3NBR", l3_frame("Q6BAD", "Q1NODE-7", 5, l4_info(1, 1)));
        return g_stats.l3_pkts_rcvd;
    };
    EXPECT_EQ(passed(255), 2560u);
    uint32_t few = passed(0);
    EXPECT_GT(few, 0u);
    EXPECT_LT(few, 40u); // about one in 256
    ax25_calllist_free(&g_l3_exclude);
}

// Layer 3 over a connected link reaches the router through the NET/ROM
// PID; the link becomes a NET/ROM link (text on it is then nobody's) when
// the router runs and the port is one of the node's NET/ROM ports.
TEST_F(NrRouter, LayerThreeOverALinkMakesItANetromLink) {
    const Ax25PidReceiver* rx = ax25_pid_find(AX25_SLOT_DATA, PIDC_NETROM);
    ASSERT_NE(rx, nullptr);
    Port* other = add_port(2, 0, "Q1NODE-2");
    other->quality = 200;
    struct Case {
        const char* name;
        uint32_t mode;
        Port* port;
        uint8_t use;
        uint8_t use_after;
        uint32_t packets_in;
    } cases[] = {
        {"new link", MODE_NETROM, p, L2U_NONE, L2U_NETROM, 1},
        {"outgoing link", MODE_NETROM, p, L2U_OUTGOING, L2U_NETROM, 1},
        {"a user's link", MODE_NETROM, p, L2U_SESS_ON_TEXT, L2U_SESS_ON_TEXT, 1},
        {"port call not the node call", MODE_NETROM, other, L2U_NONE, L2U_NONE, 1},
        {"router off", 0, p, L2U_NONE, L2U_NONE, 0},
    };
    Bytes frame = l3_frame("Q3NBR", "Q1NODE", 5, l4_info(1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ax25Link* l = up_link(c.port, "Q3NBR");
        ASSERT_NE(l, nullptr);
        l->use = c.use;
        g_mode = c.mode;
        clear_l3_counters();
        EXPECT_EQ(rx->data(l, frame.data(), static_cast<int>(frame.size())), AX25_DATA_DONE);
        EXPECT_EQ(l->use, c.use_after);
        EXPECT_EQ(g_stats.l3_pkts_in, c.packets_in);
        l2_link_free(l);
    }
    g_mode = 0xFFFF;
    p->quality = 0; // a port without a quality carries no routing
    Ax25Link* l = up_link(p, "Q3NBR");
    ASSERT_NE(l, nullptr);
    rx->data(l, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(l->use, L2U_NONE);
}

} // namespace
} // namespace nrtest
