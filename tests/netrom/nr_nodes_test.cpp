// NODES broadcasts: frames decoded by the frame table, the receiver's
// arithmetic and errors, polls, the paced sender and the port scheduler.
#include <set>

#include "nr_fixture.h"

namespace nrtest {
namespace {

struct Entry {
    std::string dest, alias, via;
    int quality;
};

// A NODES frame by its table: 0xFF, the sender's alias, 21-byte entries.
Bytes nodes_frame(const char* alias, const std::vector<Entry>& entries) {
    Bytes f{0xFF};
    uint8_t pad[6];
    nr_alias_pad(pad, alias);
    f.insert(f.end(), pad, pad + 6);
    for (const Entry& e : entries) {
        Bytes d = addr_of(e.dest.c_str()), v = addr_of(e.via.c_str());
        f.insert(f.end(), d.begin(), d.end());
        nr_alias_pad(pad, e.alias.c_str());
        f.insert(f.end(), pad, pad + 6);
        f.insert(f.end(), v.begin(), v.end());
        f.push_back(static_cast<uint8_t>(e.quality));
    }
    return f;
}

class NrNodes : public NetromTest {
  protected:
    Port* p = nullptr;
    uint32_t ms = 0;
    void SetUp() override {
        NetromTest::SetUp();
        p = nr_port(1);
        timer_init_clock_at(0);
    }
    void nodes_in(const Bytes& frame, const char* from = "Q3NBR") {
        nr_nodes_receive(addr_of(from).data(), p, frame.data(), static_cast<int>(frame.size()));
    }
    void ticks(int n) {
        for (int i = 0; i < n; i++)
            timer_poll_at(ms += TICK_MS);
    }
    // The NODES frames the port sent, decoded: (sender alias, entries).
    std::vector<std::pair<std::string, std::vector<Entry>>> sent_nodes() {
        std::vector<std::pair<std::string, std::vector<Entry>>> out;
        for (const auto& s : ax25test::g_sent) {
            Ax25Header h{};
            int hl = ax25_hdr_parse(&h, s.frame.data(), static_cast<int>(s.frame.size()));
            EXPECT_GT(hl, 0);
            EXPECT_EQ(std::string(ax25_addr_text(h.dest)), "NODES");
            EXPECT_EQ(s.frame[hl], PID_NETROM);
            const uint8_t* d = s.frame.data() + hl + 1;
            int len = static_cast<int>(s.frame.size()) - hl - 1;
            if (d[0] != 0xFF) continue;
            EXPECT_EQ((len - 7) % 21, 0);
            char alias[7];
            nr_alias_parse(d + 1, alias);
            std::vector<Entry> entries;
            for (int off = 7; off + 21 <= len; off += 21) {
                char ea[7];
                nr_alias_parse(d + off + 7, ea);
                entries.push_back(
                    {ax25_addr_text(d + off), ea, ax25_addr_text(d + off + 13), d[off + 20]});
            }
            out.emplace_back(alias, entries);
        }
        return out;
    }
};

TEST_F(NrNodes, ReceiverScalesByTheSenderAndLearnsIt) {
    nodes_in(nodes_frame("NBR", {{"Q5DST", "DST", "Q3OTH", 200}}));
    NetromNode* sender = find("Q3NBR");
    ASSERT_NE(sender, nullptr);
    EXPECT_STREQ(sender->alias, "NBR");
    NetromNode* d = find("Q5DST");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->slots[0].quality, nr_quality_scale(200, 200));
    EXPECT_EQ(via_of(d->slots[0]), "Q3NBR");
    EXPECT_EQ(g_stats.l3_bcasts_heard, 1u);
    // From an (X)NET neighbour the quality is a trip time first.
    route_find_call(addr_of("Q3NBR").data(), 1)->flags |= RTF_XNET;
    nodes_in(nodes_frame("NBR", {{"Q5XNT", "XNT", "Q3OTH", 255}}));
    EXPECT_EQ(find("Q5XNT")->slots[0].quality, nr_quality_scale(254, 200));
}

TEST_F(NrNodes, EntriesThatAreSkippedOrBad) {
    node_add_local(addr_of("Q1NODE-7").data(), "MINE", 100);
    nr_register_call(addr_of("Q1NODE-7").data(), 50, 0);
    nodes_in(nodes_frame("NBR", {
                                    {"Q1NODE-7", "MINE", "Q3OTH", 200}, // one of our own calls
                                    {"Q5BCK", "BCK", "Q1NODE", 200},    // routed back through us
                                    {"Q5LOW", "LOW", "Q3OTH", 10},      // below MINQUAL once scaled
                                    {"Q5NOA", "", "Q3OTH", 200},        // no alias
                                    {"Q5OK1", "OK1", "Q3OTH", 200},
                                }));
    EXPECT_EQ(find("Q1NODE-7")->flags & NF_LOCAL, NF_LOCAL);
    for (const char* skipped : {"Q5BCK", "Q5LOW", "Q5NOA"})
        EXPECT_EQ(find(skipped), nullptr) << skipped;
    EXPECT_NE(find("Q5OK1"), nullptr);
    // A bad entry does not stop the ones behind it.
    Bytes f =
        nodes_frame("NBR", {{"Q5BAD", "B\x01D", "Q3OTH", 200}, {"Q5OK2", "OK2", "Q3OTH", 200}});
    nodes_in(f);
    EXPECT_EQ(find("Q5BAD"), nullptr);
    EXPECT_NE(find("Q5OK2"), nullptr);
    // Lengths: one entry is 28 bytes; 29 is a bad length; fewer than 7 bytes are ignored.
    Bytes one = nodes_frame("NBR", {{"Q5LEN", "LEN", "Q3OTH", 200}});
    ASSERT_EQ(one.size(), 28u);
    Bytes longer = one;
    longer.push_back(0);
    nodes_in(longer);
    EXPECT_EQ(find("Q5LEN"), nullptr);
    uint32_t frames = g_stats.l3_bcasts_heard;
    Bytes empty = nodes_frame("NBR", {});
    nodes_in(Bytes(empty.begin(), empty.end() - 1));
    EXPECT_EQ(g_stats.l3_bcasts_heard, frames);
    nodes_in(one);
    EXPECT_NE(find("Q5LEN"), nullptr);
    // A bad sender alias ends the frame.
    nodes_in(nodes_frame("N\x01R", {{"Q5ALI", "ALI", "Q3OTH", 200}}), "Q3XXX");
    EXPECT_EQ(find("Q5ALI"), nullptr);
}

TEST_F(NrNodes, AnEmptyBroadcastMakesItsSenderANeighbourAndANode) {
    Bytes empty = nodes_frame("FRESH", {});
    ASSERT_EQ(empty.size(), 7u);
    nodes_in(empty, "Q3NEW");
    NetromNode* sender = find("Q3NEW");
    ASSERT_NE(sender, nullptr);
    EXPECT_STREQ(sender->alias, "FRESH");
    EXPECT_NE(route_find_call(addr_of("Q3NEW").data(), 1), nullptr);
    EXPECT_EQ(g_stats.l3_bcasts_heard, 1u);
}

TEST_F(NrNodes, PollIsSevenBytesAndIsAnsweredWithinFiveHundredFortyTicks) {
    Bytes poll{0xFE};
    uint8_t pad[6];
    nr_alias_pad(pad, "NBR");
    poll.insert(poll.end(), pad, pad + 6);
    ASSERT_EQ(poll.size(), 7u);
    nodes_in(poll);
    const Timer& t = nr_port_state(1)->timer;
    ASSERT_EQ(t.state, TIMER_RUNNING);
    EXPECT_GE(t.remaining, 1);
    EXPECT_LE(t.remaining, 540);
    node_add_local(addr_of("Q1NODE-7").data(), "MINE", 100);
    ticks(541);
    auto frames = sent_nodes();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, "NODE");
    ASSERT_EQ(frames[0].second.size(), 1u);
    EXPECT_EQ(frames[0].second[0].dest, "Q1NODE-7");
    EXPECT_EQ(frames[0].second[0].via, "Q1NODE");
    EXPECT_EQ(frames[0].second[0].quality, 100);
    // Our own poll goes out with the alias.
    ax25test::g_sent.clear();
    ASSERT_EQ(nr_nodes_poll(p), 0);
    ASSERT_EQ(ax25test::g_sent.size(), 1u);
    const Bytes& f = ax25test::g_sent[0].frame;
    EXPECT_EQ(Bytes(f.end() - 7, f.end()), (Bytes{0xFE, 'N', 'O', 'D', 'E', ' ', ' '}));
}

TEST_F(NrNodes, TwentyFiveEntriesGoAsThreePacedFramesAndTheBroadcastEnds) {
    for (int i = 0; i < 25; i++) {
        std::string call = "Q1L" + std::to_string(10 + i);
        node_add_local(addr_of(call.c_str()).data(), ("L" + std::to_string(10 + i)).c_str(), 120);
    }
    nr_nodes_broadcast(p);
    EXPECT_EQ(sent_nodes().size(), 1u);
    ticks(2000);
    auto frames = sent_nodes();
    ASSERT_EQ(frames.size(), 3u);
    std::set<std::string> seen;
    std::vector<size_t> sizes;
    for (auto& f : frames) {
        sizes.push_back(f.second.size());
        for (auto& e : f.second)
            seen.insert(e.dest);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
    EXPECT_EQ(seen.size(), 25u);
    EXPECT_EQ(nr_port_state(1)->timer.state, TIMER_STOPPED);
    EXPECT_EQ(nr_port_state(1)->last_bcast, nr_now());
}

TEST_F(NrNodes, EmptyTableStillSendsOneHeaderFrameButAPortWithNodesOffNone) {
    nr_nodes_broadcast(p);
    ticks(200);
    ASSERT_EQ(ax25test::g_sent.size(), 1u);
    auto frames = sent_nodes();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].second.empty());
    for (auto off : {+[](Port* q) { q->quality = 0; }, +[](Port* q) { q->nodesinterval = 0; },
                     +[](Port* q) { q->flags |= PORT_OWN_CALL; }}) {
        Port* q = nr_port(static_cast<int>(ports.size()) + 1);
        off(q);
        ax25test::g_sent.clear();
        nr_nodes_broadcast(q);
        EXPECT_EQ(nr_nodes_poll(q), NRL3_NOTSUPP);
        EXPECT_TRUE(ax25test::g_sent.empty());
    }
}

TEST_F(NrNodes, OnlyNeighboursWithATripTimeHaveTheirNodesAdvertised) {
    neighbour("Q3AAA", p, 200, 0);
    neighbour("Q3BBB", p, 200, 50);
    update("Q5VIA", "VIA", "Q3AAA", p, 180);
    update("Q5TTL", "TTL", "Q3BBB", p, 170);
    p->mintxqual = 0;
    nr_nodes_broadcast(p);
    auto frames = sent_nodes();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].second.size(), 1u);
    EXPECT_EQ(frames[0].second[0].dest, "Q5TTL");
    EXPECT_EQ(frames[0].second[0].via, "Q3BBB");
    EXPECT_EQ(frames[0].second[0].quality, 170);
}

TEST_F(NrNodes, FastestDuePortBroadcastsInTheSeventyFirstSecond) {
    Port* slow = p;
    Port* fast = nr_port(2);
    slow->speed = 12;
    fast->speed = 96;
    nr_nodes_schedule(70);
    EXPECT_EQ(nr_port_state(2)->last_bcast, 0u);
    nr_nodes_schedule(71);
    EXPECT_NE(nr_port_state(2)->last_bcast, 0u);
    EXPECT_EQ(nr_port_state(1)->last_bcast, 0u);
    nr_nodes_schedule(72); // the latch is spent for this cycle
    EXPECT_EQ(nr_port_state(1)->last_bcast, 0u);
    nr_nodes_schedule(145);
    nr_nodes_schedule(146);
    EXPECT_NE(nr_port_state(1)->last_bcast, 0u);
}

} // namespace
} // namespace nrtest
