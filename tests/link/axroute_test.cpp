// Neighbour records: the record pool, reuse of old records, the decaying
// retry ratio and the throughput figures.
#include <gtest/gtest.h>

#include "support/rt_capture.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/axroute.h"
#include "link/port.h"
#include "platform/platform.h"

namespace {

class AxRouteTest : public ::testing::Test {
protected:
    int saved_max = g_cfg.max_links;
    void SetUp() override {
        timer_reset();
        g_cfg.max_links = 2; // a pool of 4 records
        ASSERT_EQ(axr_init(), 0);
    }
    void TearDown() override {
        axr_free_all();
        g_cfg.max_links = saved_max;
        timer_reset();
    }
    static const uint8_t* call(const char* text) {
        static uint8_t addr[8][AX25_ADDR_LEN];
        static int next;
        uint8_t* a = addr[next++ & 7];
        EXPECT_GE(ax25_addr_from_text(a, text), 0);
        return a;
    }
};

TEST_F(AxRouteTest, FindGetByCallSsidAndPort) {
    AxRoute* a = axr_get(call("Q1ABC-1"), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(axr_get(call("Q1ABC-1"), 1), a);
    EXPECT_EQ(axr_find(call("Q1ABC-2"), 1), nullptr);
    EXPECT_EQ(axr_find(call("Q1ABC-1"), 2), nullptr);
    EXPECT_NE(axr_get(call("Q1ABC-1"), 2), a);
}

TEST_F(AxRouteTest, FullPoolReusesTheOldestUnusedRecordOnly) {
    uint32_t now = static_cast<uint32_t>(plat_time_now());
    const char* calls[] = {"Q1A", "Q1B", "Q1C", "Q1D"};
    AxRoute* r[4];
    for (int i = 0; i < 4; i++) {
        r[i] = axr_new(call(calls[i]), 1);
        ASSERT_NE(r[i], nullptr);
        r[i]->users = 1;
    }
    EXPECT_EQ(axr_new(call("Q1E"), 1), nullptr); // every record in use
    r[1]->users = 0;
    r[1]->last_heard = now - 100;
    r[2]->users = 0;
    r[2]->last_heard = now - 50;
    AxRoute* e = axr_new(call("Q1E"), 1);
    EXPECT_EQ(e, r[1]);
    EXPECT_EQ(axr_find(call("Q1B"), 1), nullptr);
    EXPECT_NE(axr_find(call("Q1C"), 1), nullptr);

    // Unref: a record never heard goes at once; a heard one stays a day.
    e->users = 1;
    axr_unref(e);
    EXPECT_EQ(axr_find(call("Q1E"), 1), nullptr);
    r[0]->last_heard = now;
    axr_unref(r[0]);
    EXPECT_NE(axr_find(call("Q1A"), 1), nullptr);
    r[0]->last_heard = now - AXR_KEEP_SECS - 1;
    axr_expire();
    EXPECT_EQ(axr_find(call("Q1A"), 1), nullptr);
}

TEST_F(AxRouteTest, RetryRatioRisesByResendsAndDecaysByOnePercentRoundedUp) {
    AxRoute* r = axr_get(call("Q1ABC"), 1);
    for (int i = 0; i < 10; i++) axr_count_resent(r, 10);
    EXPECT_EQ(r->retry_ratio, 1000);
    EXPECT_EQ(r->retry_peak, 1000);
    axr_count_sent(r, 10);
    EXPECT_EQ(r->retry_ratio, 990);
    axr_count_sent(r, 10);
    EXPECT_EQ(r->retry_ratio, 980);
    for (int i = 0; i < 2000; i++) axr_count_sent(r, 1);
    EXPECT_EQ(r->retry_ratio, 0);
    EXPECT_EQ(r->retry_low, 0);
    for (int i = 0; i < 700; i++) axr_count_resent(r, 1);
    EXPECT_EQ(r->retry_ratio, 65535); // saturates instead of wrapping

    AxRoute* p = axr_get(call("Q1XYZ"), 1);
    EXPECT_EQ(axr_retry_percent(p), 0);
    EXPECT_EQ(axr_lost_percent(p), 0);
    for (int i = 0; i < 7; i++) axr_count_sent(p, 1);
    for (int i = 0; i < 3; i++) axr_count_resent(p, 1);
    EXPECT_EQ(axr_retry_percent(p), 4286);
    for (int i = 0; i < 3; i++) axr_count_rcvd(p, 1);
    axr_count_lost(p, 1);
    EXPECT_EQ(axr_lost_percent(p), 33);
}

TEST_F(AxRouteTest, ThroughputAboveSixteenBitsIsKept) {
    AxRoute* r = axr_get(call("Q1NET"), 1);
    g_ticks = 100;
    axr_rate_start(r);
    axr_rate_update(r); // no tick has passed: no measurement
    EXPECT_EQ(r->rate_peak, 0u);
    for (int i = 0; i < 100; i++) axr_count_sent(r, 1000);  // 100 kB
    axr_count_resent(r, 10000);
    g_ticks = 118; // one second
    axr_rate_update(r);
    EXPECT_EQ(r->rate_peak, 100000u);
    EXPECT_EQ(r->rate_best, 90000u); // less the resent bytes
    EXPECT_EQ(r->rate_mean, 9000u);
    EXPECT_EQ(r->rate_start, 0);
}

TEST_F(AxRouteTest, AxroutesCommandFiltersAndFormats) {
    Port* port = port_alloc(1);
    ASSERT_NE(port, nullptr);
    AxRoute* a = axr_get(call("Q1ABC-1"), 1);
    a->maxframe = 4;
    a->paclen = 236;
    a->frack = 7000;
    a->srtt = 2100;
    for (int i = 0; i < 7; i++) axr_count_sent(a, 100);
    for (int i = 0; i < 3; i++) axr_count_resent(a, 100);
    a->flags = AXR_LINKED;
    AxRoute* b = axr_get(call("Q1XYZ"), 2);
    b->flags = AXR_NETROM;

    struct {
        std::vector<const char*> args;
        std::vector<const char*> present, absent;
        bool listed = true;
    } cases[] = {
        {{}, {"AXRoutes:", "Por Callsign", ">1  Q1ABC-1    4 236  7   2      7      3  42%      0      0   0% ",
              " 2  Q1XYZ    ! "},
         {}},
        {{"1"}, {"Q1ABC-1"}, {"Q1XYZ"}},
        {{"q1xyz"}, {"Q1XYZ"}, {"Q1ABC"}},
        {{"x"}, {"Total_bytes", ">1  Q1ABC-1       700      0     0     0     0"}, {"Por Callsign   M"}},
        {{"3"}, {"Invalid port"}, {"Por Callsign"}, false},
        {{"$$$"}, {"Bad callsign"}, {"Por Callsign"}, false},
        {{"Q1NONE"}, {"AXRoutes:"}, {"Por Callsign"}}, // nothing listed: no heading
    };
    for (auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("AXROUTES")};
        for (const char* a1 : c.args) argv.push_back(const_cast<char*>(a1));
        rt::CaptureSession cs;
        axr_cmd(cs.out(), static_cast<int>(argv.size()), argv.data());
        std::string out = cs.text();
        std::string name = c.args.empty() ? "" : c.args[0];
        for (const char* p : c.present) EXPECT_NE(out.find(p), std::string::npos) << name << ": " << p << "\n" << out;
        for (const char* p : c.absent) EXPECT_EQ(out.find(p), std::string::npos) << name << ": " << p << "\n" << out;
        EXPECT_EQ(out.find("(End of list)") != std::string::npos, c.listed) << name;
    }
    port_free_all();
}

} // namespace
