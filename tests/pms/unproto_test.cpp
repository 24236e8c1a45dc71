// The mailbox on the air: FBB list lines, the "Mail for:" beacon and the
// answers to resync requests, paced one frame every five seconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/timer.h"
#include "pms/pms_fixture.h"
#include "pms/pms_unproto.h"
#include "support/ax25_fixture.h"

namespace {

struct UnprotoTest : ax25test::Ax25Ports {
    WorkDir dir;
    testsupport::NodeIdentity id{"QB7NOD", "QNOD"};
    uint32_t mode = g_mode;
    Port* port = nullptr;
    uint32_t ms = 0;

    void SetUp() override {
        Ax25Ports::SetUp();
        pms_reset();
        g_mode = MODE_PMS;
        g_node_time = PmsTest::T0;
        g_cfg.pms_type = 4;
        timer_reset();
        timer_init_clock_at(0);
        plat_mkdir("PMS");
        port = add_port(1);
        port->txok = 0x09;
        port->paclen = 128;
    }
    void TearDown() override {
        pms_reset();
        timer_reset();
        g_mode = mode;
        Ax25Ports::TearDown();
    }
    void start(const std::string& cfg = "") {
        PmsTest::file("PMS.CFG", cfg);
        ASSERT_EQ(pms_init(), 0);
    }
    // The frames sent so far as "dest text", then forgotten.
    static std::vector<std::string> frames() {
        std::vector<std::string> out;
        for (const ax25test::Sent& s : ax25test::g_sent) {
            char dest[12], src[12];
            ax25_addr_to_text(s.frame.data(), dest);
            ax25_addr_to_text(s.frame.data() + 7, src);
            EXPECT_STREQ(src, "QB7NOD");
            EXPECT_EQ(s.frame[14], 0x03); // UI
            EXPECT_EQ(s.frame[15], 0xF0);
            out.push_back(std::string(dest) + " " +
                          std::string(s.frame.begin() + 16, s.frame.end()));
        }
        ax25test::g_sent.clear();
        return out;
    }
    void wait_ms(uint32_t n) {
        for (uint32_t end = ms + n; ms < end;)
            timer_poll_at(ms += TICK_MS);
    }
    // A resync request from Q1OLR for a number, its checksum as given.
    int request(uint32_t number, int checksum = -1) {
        if (checksum < 0)
            checksum = ((number >> 24) + (number >> 16) + (number >> 8) + number) & 0xFF;
        char text[32];
        std::snprintf(text, sizeof text, "?0%08X%02X", number, checksum);
        uint8_t from[7];
        ax25_addr_from_text(from, "Q1OLR");
        return pms_fbb_resync(port, from, reinterpret_cast<const uint8_t*>(text),
                              static_cast<int>(std::strlen(text)));
    }
    static void messages(int n) {
        for (int i = 1; i <= n; i++) {
            char header[64], name[16];
            std::snprintf(header, sizeof header, "%d BN Q1ABC 1700000000 ALL@WW", i);
            std::snprintf(name, sizeof name, "%05d", i);
            PmsTest::file(name,
                          std::string(header) + "\nBulletin " + std::to_string(i) + "\nR:x\n");
        }
    }
};

TEST_F(UnprotoTest, ResyncIsAnsweredFromTheWindowPacedFiveSecondsApart) {
    messages(50);
    start("MaxUnprotos=10\n");
    // 258 is 00000102 with the checksum 03; checksum 04 is no request.
    EXPECT_EQ(request(258, 4), 1);
    EXPECT_EQ(request(20), 1);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(pms_unproto_queued(), 6);
    wait_ms(5000);
    std::vector<std::string> first = frames();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "FBB 40 ! Q1OLR\r");
    wait_ms(5100);
    std::vector<std::string> second = frames();
    ASSERT_EQ(second.size(), 1u);
    // Lines of 41.. packed up to PACLEN.
    std::string expected = "FBB ";
    for (int n = 41; n <= 50; n++) {
        char line[128];
        std::snprintf(line, sizeof line, "%-6d B %6d %-6s@%-6s %-6s %s Bulletin %d\r", n, 4, "ALL",
                      "WW", "Q1ABC", util_fmt_ddmmyy(PmsTest::T0), n);
        if (expected.size() - 4 + std::strlen(line) > 128) break;
        expected += line;
    }
    EXPECT_EQ(second[0], expected);
    wait_ms(30000);
    EXPECT_EQ(pms_unproto_queued(), 0);
    std::vector<std::string> rest = frames();
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_NE(rest.back().find("\r50     B"), std::string::npos);
}

TEST_F(UnprotoTest, RefusalsGoAtOnceAndRepeatedRequestsDoNotPileUp) {
    messages(50);
    start("MaxUnprotos=100\n");
    request(60);
    EXPECT_EQ(frames(), (std::vector<std::string>{"FBB 50 !!\r"}));
    // The window reaches back past message 1: every message is listed,
    // from the first.
    request(0);
    int queued = pms_unproto_queued();
    EXPECT_GT(queued, 1);
    wait_ms(5000);
    std::vector<std::string> first = frames();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("FBB 1      B", 0), 0u) << first[0];
    // Asking again replaces the answer not yet sent; other stations queue
    // their own up to the limit.
    request(0);
    EXPECT_EQ(pms_unproto_queued(), queued);
    for (int i = 0; i < 100; i++) {
        uint8_t from[7];
        char call[10];
        std::snprintf(call, sizeof call, "Q1X%03d", i);
        ax25_addr_from_text(from, call);
        pms_fbb_resync(port, from, reinterpret_cast<const uint8_t*>("?000000000000"), 12);
    }
    EXPECT_EQ(pms_unproto_queued(), PMS_UNPROTO_QUEUE_MAX);
    pms_unproto_drop_port(1);
    EXPECT_EQ(pms_unproto_queued(), 0);
    pms_reset();
    g_mode = MODE_PMS;
    g_cfg.pms_type = 4;
    start("MaxUnprotos=0\n");
    request(10);
    EXPECT_EQ(frames(), (std::vector<std::string>{"FBB 50 / Q1OLR\r"}));
    port->txok = 0x01;
    request(0);
    EXPECT_TRUE(frames().empty());
}

// A resync request reaches the mailbox from the air under any PID but
// those of the layer-3 protocols, whose receivers keep their frames.
TEST_F(UnprotoTest, ResyncRequestsArriveUnderEveryPidButLayerThrees) {
    messages(50);
    start("MaxUnprotos=100\n");
    const struct {
        uint8_t pid;
        bool answered;
    } cases[] = {{0xF0, true},  {0xCE, true},  {0xC3, true}, {0x08, true},
                 {0xCF, false}, {0xCC, false}, {0xCD, false}};
    for (const auto& c : cases) {
        // 60 is 0000003C, checksum 3C; above the highest, answered at once.
        ax25test::Bytes f = ax25test::ui_frame("Q1OLR", "QB7NOD", c.pid, "?00000003C3C");
        ax25_input(port, f.data(), static_cast<int>(f.size()));
        std::vector<std::string> sent = frames();
        if (c.answered)
            EXPECT_EQ(sent, (std::vector<std::string>{"FBB 50 !!\r"})) << std::hex << +c.pid;
        else
            EXPECT_TRUE(sent.empty()) << std::hex << +c.pid;
    }
}

TEST_F(UnprotoTest, BeaconNamesUpToFiftyCallsWithUnreadMailTenALine) {
    start("FbbUnprotos=1\n");
    for (int i = 54; i >= 0; i--) {
        char to[8];
        std::snprintf(to, sizeof to, "Q1A%03d", i);
        ASSERT_EQ(pms_post_personal("Q1ABC", to, "s", "t", 0), 0);
        ASSERT_EQ(pms_post_personal("Q1ABC", to, "s", "t", 0), 0);
    }
    // Each new message went out as an FBB list line ("***" for personal mail).
    std::vector<std::string> lines = frames();
    ASSERT_EQ(lines.size(), 110u);
    EXPECT_EQ(lines[0].rfind("MAIL 1      P ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" Q1A054@QB7NOD Q1ABC  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "***\r");
    pms_mail_for_beacon();
    std::vector<std::string> beacon = frames();
    ASSERT_EQ(beacon.size(), 5u);
    // The first fifty collected (store order: Q1A054 down to Q1A005), sorted.
    EXPECT_EQ(beacon[0], "MAIL Mail for: Q1A005 Q1A006 Q1A007 Q1A008 Q1A009 Q1A010 Q1A011 Q1A012 "
                         "Q1A013 Q1A014");
    EXPECT_EQ(beacon[4].substr(beacon[4].size() - 6), "Q1A054");
    port->txok = 0x08;
    pms_mail_for_beacon();
    EXPECT_TRUE(frames().empty());
}

} // namespace
