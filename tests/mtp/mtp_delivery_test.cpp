// The MTP delivery scheduler: which queued messages it offers, which it
// expires, how many processes run at once, and the proposal line a
// process sends.
#include <filesystem>
#include <string>

#include "base/netutil.h"
#include "base/process.h"
#include "mtp/mtp.h"
#include "netrom/nr_fixture.h"
#include "support/work_dir.h"

namespace {
using nrtest::NetromTest;

class MtpDeliveryTest : public NetromTest {
  protected:
    WorkDir wd;
    void SetUp() override {
        // Deliveries are processes, all stopped at the end: one another
        // test left running is no part of this test's memory.
        proc_stop_all();
        live = g_mem.live;
        NetromTest::SetUp();
        std::filesystem::create_directories(MTP_DIR);
        Port* p = nr_port(2);
        neighbour("Q3NBR", p);
        update("Q2CAL", "CALB", "Q3NBR", p, 200);
    }
    void TearDown() override {
        mtp_shutdown();
        proc_stop_all();
        NetromTest::TearDown();
    }
    // A message queued as the server would queue it; the scheduler runs
    // when it is spooled.
    // Its number: an expired message is gone by the time this returns.
    static uint32_t queue(const char* to, int64_t ts_offset, uint32_t fails = 0,
                          int64_t last_try_offset = 0) {
        MtpMessage* m = mtp_msg_alloc(3, to, "Q1ABC@Q1NODE");
        std::memcpy(m->body, "abc", 3);
        mtp_mid_new(m);
        m->ts = static_cast<uint32_t>(g_node_time + ts_offset);
        m->fails = fails;
        m->last_try = static_cast<uint32_t>(g_node_time + last_try_offset);
        if (mtp_is_local(to)) m->flags |= MTP_F_LOCAL;
        uint32_t number = m->number;
        mtp_spool_write(m);
        return number;
    }
};

TEST_F(MtpDeliveryTest, OffersWhatIsDueAndExpiresWhatIsOld) {
    const struct {
        const char* what;
        const char* to;
        int64_t ts, last_try;
        uint32_t fails;
        bool held, kept;
    } cases[] = {
        {"due", "u@Q2CAL", 0, 0, 0, true, true},
        {"created in the future", "u@CALB", 36000, 0, 0, true, true},
        {"failed 100 s ago", "u@Q2CAL", -200, -100, 1, false, true},
        {"failed 700 s ago", "u@Q2CAL", -800, -700, 1, true, true},
        {"no next hop: kept until it expires", "u@Q4GONE", -86000, 0, 0, false, true},
        {"expired", "u@Q2CAL", -86400, 0, 0, false, false},
        {"expired without a next hop", "u@Q4GONE", -86400, 0, 0, false, false},
        {"for this node", "u@Q1NODE", -86400, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        uint32_t number = queue(c.to, c.ts, c.fails, c.last_try);
        mtp_delivery_poll(); // the expiry is found on the next run when a process started
        MtpMessage* found = mtp_msg_find(number);
        EXPECT_EQ(found != nullptr, c.kept) << c.what;
        EXPECT_EQ(std::filesystem::exists(std::string(MTP_DIR) + "/" + std::to_string(number)),
                  c.kept)
            << c.what;
        if (found) {
            EXPECT_EQ((found->flags & MTP_F_HELD) != 0, c.held) << c.what;
        }
        mtp_delivery_stop_all();
    }
}

TEST_F(MtpDeliveryTest, AtMostFiveProcessesAndAStoppedOneGivesItsMessageBack) {
    MtpMessage* m[6];
    for (auto& one : m)
        one = mtp_msg_find(queue("u@Q2CAL", 0));
    EXPECT_EQ(g_mtp.running, MTP_DELIVERY_MAX);
    EXPECT_EQ(m[5]->flags & MTP_F_HELD, 0u);
    mtp_delivery_poll();
    EXPECT_EQ(m[5]->flags & MTP_F_HELD, 0u);
    ASSERT_NE(proc_find("MTPD1"), nullptr);
    ASSERT_EQ(proc_kill("MTPD1"), 0);
    // The first message failed once and waits; the sixth goes now.
    EXPECT_EQ(m[0]->fails, 1u);
    EXPECT_EQ(m[0]->flags & MTP_F_HELD, 0u);
    mtp_delivery_poll();
    EXPECT_NE(m[5]->flags & MTP_F_HELD, 0u);
    EXPECT_EQ(m[0]->flags & MTP_F_HELD, 0u);
    EXPECT_NE(proc_find("MTPD6"), nullptr);
}

TEST_F(MtpDeliveryTest, AMessageDeletedWhileHeldLeavesItsProcess) {
    MtpMessage* m = mtp_msg_find(queue("u@Q2CAL", 0));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->flags & MTP_F_HELD, 0u);
    mtp_msg_delete(m);
    // The process finds its message gone and stops without touching it.
    proc_poll();
    EXPECT_EQ(proc_find("MTPD1"), nullptr);
    EXPECT_EQ(g_mtp.running, 0);
}

TEST_F(MtpDeliveryTest, ProposalLineCarriesTtlAndItsCheck) {
    MtpMessage* m = mtp_msg_alloc(4, "u@Q2CAL", "Q1ABC@Q1NODE");
    ASSERT_NE(m, nullptr);
    std::snprintf(m->id, sizeof m->id, "683c40de1Q1NODE");
    m->ts = 0x683c40de;
    m->ttl = 600;
    m->seq = 9;
    char line[300];
    mtp_msg_line(m, line, sizeof line);
    EXPECT_STREQ(line, "MSG to=u@Q2CAL from=Q1ABC@Q1NODE id=683c40de1Q1NODE size=4 ts=683c40de "
                       "seq=9 ttl=600");
    m->flags |= MTP_F_CRC;
    int n = mtp_msg_line(m, line, sizeof line);
    std::string text(line, static_cast<size_t>(n));
    size_t at = text.find(" crc=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stoul(text.substr(at + 5), nullptr, 16),
              net_crc16_fcs(reinterpret_cast<const uint8_t*>(line), static_cast<int>(at)));
    mtp_msg_free(m);
}
} // namespace
