// MTP's files and decisions: spool files written and read back, message
// numbers that survive a lost LASTMSG.SYS, the 30-day identifier window,
// the routes and which addresses are this node's.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "mtp/mtp.h"
#include "netrom/nr_fixture.h"
#include "support/work_dir.h"

namespace {
using nrtest::NetromTest;

class MtpFiles : public NetromTest {
  protected:
    WorkDir wd;
    Port* p = nullptr;
    char saved_haddr[sizeof g_pmshaddr]{};
    void SetUp() override {
        NetromTest::SetUp();
        // The trace lines name the node without a mailbox's hierarchical
        // address, which another test may have left set.
        std::memcpy(saved_haddr, g_pmshaddr, sizeof saved_haddr);
        g_pmshaddr[0] = 0;
        std::filesystem::create_directories(MTP_DIR);
        p = nr_port(2);
        neighbour("Q3NBR", p);
        update("Q1CAL", "CALA", "Q3NBR", p, 200);
        update("Q2CAL", "CALB", "Q3NBR", p, 200);
    }
    void TearDown() override {
        mtp_shutdown();
        std::memcpy(g_pmshaddr, saved_haddr, sizeof saved_haddr);
        NetromTest::TearDown();
    }
    static std::string spool(const std::string& name) { return std::string(MTP_DIR) + "/" + name; }
    static std::string next_hop(const char* host) {
        char out[32] = "";
        return mtp_next_hop(host, out, sizeof out) ? out : "(none)";
    }
};

TEST_F(MtpFiles, SpoolFilesRoundTrip) {
    MtpMessage* m = mtp_msg_alloc(5, "prog@Q2CAL", "Q1ABC@Q1NODE");
    ASSERT_NE(m, nullptr);
    std::memcpy(m->body, "a\0b\rc", 5);
    mtp_mid_new(m);
    m->seq = 7;
    m->qos = 2;
    m->rcvd = m->ts;
    ASSERT_EQ(mtp_spool_write(m), 0);
    const std::string text = WorkDir::read(spool("1"));
    EXPECT_EQ(text, "to=prog@Q2CAL from=Q1ABC@Q1NODE id=" + std::string(m->id) +
                        " size=5 ts=683c40de rcvd=683c40de seq=7 qos=2\n"
                        "trace=250601/120030Z@Q1NODE\n\n" +
                        std::string("a\0b\rc", 5));
    EXPECT_STREQ(m->id, "683c40de1Q1NODE");
    EXPECT_EQ(WorkDir::read(spool("LASTMSG.SYS")), "1");
    EXPECT_TRUE(mtp_mid_known(m->id));

    mtp_shutdown();
    ASSERT_EQ(mtp_spool_load(), 1);
    const MtpMessage* back = mtp_msg_find(1);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->to, "prog@Q2CAL");
    EXPECT_STREQ(back->host, "Q2CAL");
    EXPECT_STREQ(back->from, "Q1ABC@Q1NODE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->body), back->size),
              std::string("a\0b\rc", 5));
    EXPECT_EQ(back->seq, 7u);
    EXPECT_EQ(back->qos, 2u);
    EXPECT_EQ(back->ts, 0x683c40deu);
    EXPECT_EQ(back->trace_count, 1);
    EXPECT_EQ(back->flags & MTP_F_LOCAL, 0u);
}

TEST_F(MtpFiles, NumbersNeverReuseASpooledOne) {
    auto file = [](const char* to, int size) {
        return std::string("to=") + to + " from=a@Q1NODE id=x" + std::to_string(size) +
               " size=" + std::to_string(size) + " ts=683c40de\n\n" +
               std::string(static_cast<size_t>(size), 'z');
    };
    WorkDir::write(spool("5"), file("u@Q1NODE", 3));
    WorkDir::write(spool("12"), file("u@Q2CAL", 0));
    WorkDir::write(spool("17.SYS"), file("u@Q2CAL", 1));
    WorkDir::write(spool("17.old"), file("u@Q2CAL", 2));
    WorkDir::write(spool("20"), "to=u@Q2CAL from=a@Q1NODE size=0\n\n"); // no id=: skipped
    WorkDir::write(spool("21"), file("u@Q2CAL", 9).substr(0, 55));      // body cut short
    // LASTMSG.SYS is lost: numbering goes on above every spool file.
    EXPECT_EQ(mtp_spool_load(), 3);
    EXPECT_NE(mtp_msg_find(5), nullptr);
    EXPECT_NE(mtp_msg_find(17), nullptr);
    EXPECT_EQ(mtp_msg_find(20), nullptr);
    EXPECT_EQ(mtp_msg_find(21), nullptr);
    EXPECT_TRUE(mtp_msg_find(5)->flags & MTP_F_LOCAL);
    EXPECT_EQ(mtp_next_number(), 22u);
    EXPECT_EQ(WorkDir::read(spool("LASTMSG.SYS")), "22");
}

TEST_F(MtpFiles, IdentifiersAreForgottenAfterThirtyDays) {
    const unsigned today = static_cast<unsigned>(g_node_time / 86400);
    char mids[128];
    std::snprintf(mids, sizeof mids, "%04x recent\n%04x old\n%04x older\n", today - 29, today - 30,
                  today - 31);
    WorkDir::write(spool("MIDS.SYS"), mids);
    EXPECT_EQ(mtp_mids_load(), 1);
    EXPECT_TRUE(mtp_mid_known("recent"));
    EXPECT_FALSE(mtp_mid_known("old"));
    EXPECT_FALSE(mtp_mid_known("rece")); // whole identifiers only
    mtp_mid_remember("new");
    std::snprintf(mids, sizeof mids, "%04x new\n%04x recent\n", today, today - 29);
    EXPECT_EQ(WorkDir::read(spool("MIDS.SYS")), mids);
}

// A sender that posts without pause must not grow the identifier table for
// the whole window: past its bound the oldest goes, on load and on adding.
TEST_F(MtpFiles, IdentifierTableKeepsItsBound) {
    const unsigned today = static_cast<unsigned>(g_node_time / 86400);
    std::string mids;
    for (int i = 0; i <= MTP_MIDS_MAX; i++) // newest first, one too many
        mids += (std::ostringstream() << std::hex << today << " id" << std::dec << i << "\n").str();
    WorkDir::write(spool("MIDS.SYS"), mids);
    EXPECT_EQ(mtp_mids_load(), MTP_MIDS_MAX);
    EXPECT_TRUE(mtp_mid_known("id0"));
    EXPECT_TRUE(mtp_mid_known(("id" + std::to_string(MTP_MIDS_MAX - 1)).c_str()));
    EXPECT_FALSE(mtp_mid_known(("id" + std::to_string(MTP_MIDS_MAX)).c_str()));

    mtp_mid_remember("new");
    EXPECT_TRUE(mtp_mid_known("new"));
    EXPECT_TRUE(mtp_mid_known(("id" + std::to_string(MTP_MIDS_MAX - 2)).c_str()));
    EXPECT_FALSE(mtp_mid_known(("id" + std::to_string(MTP_MIDS_MAX - 1)).c_str()));
    const std::string saved = WorkDir::read(spool("MIDS.SYS"));
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), MTP_MIDS_MAX);
}

TEST_F(MtpFiles, RoutesPickTheNextHop) {
    WorkDir::write(spool("ROUTES.SYS"), "; comment\ndefault Q1CAL\nQ5 Q2CAL\nlonely\nQ7 Q9GONE\n");
    ASSERT_EQ(mtp_routes_load(), 0);
    EXPECT_EQ(next_hop("Q5CALL"), "Q2CAL");
    EXPECT_EQ(next_hop("Q6CALL"), "Q1CAL");
    EXPECT_EQ(next_hop("Q2CAL.example"), "Q2CAL"); // a node the table knows
    // A route whose next hop is unknown makes its destinations unroutable,
    // default or not.
    EXPECT_EQ(next_hop("Q7XYZ"), "(none)");
    EXPECT_FALSE(mtp_is_routable("u@Q7XYZ"));
    EXPECT_TRUE(mtp_is_routable("u@Q6CALL"));
    // Routes match the host part: a user name does not pick one.
    EXPECT_TRUE(mtp_is_routable("Q7@Q6CALL"));
    EXPECT_EQ(mtp_route_add("Q5", "Q2CAL"), -9);
    EXPECT_EQ(mtp_route_delete("Q8", "Q2CAL"), -10);
    EXPECT_EQ(mtp_route_delete("lonely", "x"), -10);
    ASSERT_EQ(mtp_route_delete("Q7", "Q9GONE"), 0);
    ASSERT_EQ(mtp_routes_save(), 0);
    EXPECT_EQ(WorkDir::read(spool("ROUTES.SYS")), "default Q1CAL\nQ5 Q2CAL\n");
}

TEST_F(MtpFiles, WhatIsThisNode) {
    std::snprintf(g_hostname, sizeof g_hostname, "%s", "q1node.example");
    const struct {
        const char* address;
        bool local, routable;
    } cases[] = {
        {"u@Q1NODE", true, false},         {"u@q1node-2", true, false},
        {"u@Q1NODE.example", true, false}, {"u@Q1NODE.EXAMPLE", true, false},
        {"u@Q1NODEX", false, false}, // another station whose call begins with ours
        {"u@Q1NOD", false, false},         {"Q1NODE", false, false},
        {"u@Q1CAL", false, true},          {"u@CALB", false, true},
        {"u@Q4ZZZ", false, false},         {"u@44.1.2.3", false, false}, // no IP route
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mtp_is_local(c.address), c.local) << c.address;
        EXPECT_EQ(mtp_is_routable(c.address), c.routable) << c.address;
    }
    g_hostname[0] = 0;
}

TEST_F(MtpFiles, IdentifiersCarryTheCallAndTheNumber) {
    std::snprintf(g_nodecall, sizeof g_nodecall, "Q1NODE-12");
    WorkDir::write(spool("LASTMSG.SYS"), "65535");
    mtp_spool_load();
    MtpMessage* m = mtp_msg_alloc(0, "a@b", "c@d");
    ASSERT_NE(m, nullptr);
    mtp_mid_new(m);
    EXPECT_EQ(m->number, 65536u);
    EXPECT_STREQ(m->id, "683c40de1Q1NODEC");
    mtp_msg_free(m);
}
} // namespace
