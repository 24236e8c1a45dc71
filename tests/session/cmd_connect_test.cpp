#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/rt_capture.h"
#include "base/config.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "session/command.h"
#include "session/session.h"
#include "support/node_identity.h"
#include "support/words.h"

namespace {

using testsupport::Words;

std::vector<std::string> g_sent_frames;
int capture(Port*, Ax25Header* h, const uint8_t*, int) {
    char line[64], source[AX25_CALL_TEXT_MAX], dest[AX25_CALL_TEXT_MAX];
    snprintf(line, sizeof line, "%s>%s %02X", ax25_addr_to_text(h->source, source),
             ax25_addr_to_text(h->dest, dest), h->control & 0xEF);
    g_sent_frames.push_back(line);
    return 0;
}

class Connect : public ::testing::Test {
  protected:
    L2FrameOutput saved_out = g_l2_frame_output;
    testsupport::NodeIdentity node{"Q0NODE", "NODE"};
    void SetUp() override {
        ASSERT_EQ(l2_init(), 0);
        ASSERT_NE(port_alloc(1), nullptr);
        g_l2_frame_output = capture;
        g_sent_frames.clear();
    }
    void TearDown() override {
        l2_deinit();
        port_free_all();
        g_l2_frame_output = saved_out;
    }
    // The text a user session sees for one command line.
    std::string run(std::initializer_list<const char*> words, int level = LEVEL_USER,
                    const char* user = "Q8ABC") {
        rt::CaptureSession cs(level);
        cs.s.service = SV_TELN;
        cs.s.kind = KD_CMD;
        snprintf(cs.s.uplink.name, sizeof cs.s.uplink.name, "%s", user);
        Words w(words);
        cmd_connect(cs.ctx(), w.argc(), w.v());
        std::string out = cs.text();
        last_flags = cs.s.flags;
        last_kind = cs.s.kind;
        stream_close(&cs.s.downlink);
        return out;
    }
    uint32_t last_flags = 0;
    int last_kind = 0;
};

TEST_F(Connect, ParseTable) {
    struct Case {
        std::initializer_list<const char*> words;
        int text;
        const char* target;
        int port;
        const char* digis;
        int service;
        bool cx, stay;
    } cases[] = {
        {{"c"}, 12, "", 0, "", -1, false, false},
        {{"c", "1"}, 12, "", 0, "", -1, false, false},
        {{"c", "99", "Q1ABC"}, 18, "", 0, "", -1, false, false},
        {{"c", "0", "Q1ABC"}, 18, "", 0, "", -1, false, false},
        {{"c", "v"}, 12, "", 0, "", -1, false, false},
        {{"c", "s"}, 12, "", 0, "", -1, false, false},
        {{"c", "q1abc"}, 0, "Q1ABC", 0, "", -1, false, false},
        {{"connect", "q1abc-7"}, 0, "Q1ABC-7", 0, "", -1, false, false},
        {{"CX", "1", "q1abc"}, 0, "Q1ABC", 1, "", -1, true, false},
        {{"c", "1", "q1abc", "S"}, 0, "Q1ABC", 1, "", -1, false, true},
        {{"c", "q1abc", "stay"}, 0, "Q1ABC", 0, "", -1, false, true},
        {{"c", "q1abc", "v", "d1,d2", "d3"}, 0, "Q1ABC", 0, "D1,D2,D3", -1, false, false},
        {{"c", "q1abc", "VIA", "d1", "s"}, 0, "Q1ABC", 0, "D1", -1, false, true},
        {{"c", "q1abc", "via"}, 12, "", 0, "", -1, false, false},
        {{"c", "q1abc", "v", ",,"}, 12, "", 0, "", -1, false, false},
        {{"c", "q1abc", "foo"}, 12, "", 0, "", -1, false, false},
        {{"c", "q1abc", "17", "ignored"}, 0, "Q1ABC", 0, "", 17, false, false},
        {{"c", "q1abc", "999999"}, 12, "", 0, "", -1, false, false},
        {{"c", "q1abc", "v", "1,2,3,4,5,6,7,8"},
         0,
         "Q1ABC",
         0,
         "1,2,3,4,5,6,7,8",
         -1,
         false,
         false},
        {{"c", "q1abc", "v", "1,2,3,4,5,6,7,8,9"}, 2000, "", 0, "", -1, false, false},
        {{"c", "q1abc", "v", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         2000,
         "",
         0,
         "",
         -1,
         false,
         false},
        {{"c", "q1abc", "v", "TOOLONGCALL"}, 19, "", 0, "", -1, false, false},
        {{"c", "A.VERY.LONG.TARGET.NAME"}, 19, "", 0, "", -1, false, false},
    };
    for (const Case& c : cases) {
        Words w(c.words);
        ConnectRequest rq;
        std::string line;
        for (const char* x : c.words)
            line += std::string(x) + " ";
        ASSERT_EQ(connect_parse(w.argc(), w.v(), &rq), c.text) << line;
        if (c.text) continue;
        EXPECT_STREQ(rq.target, c.target) << line;
        EXPECT_EQ(rq.port, c.port) << line;
        EXPECT_STREQ(rq.digis, c.digis) << line;
        EXPECT_EQ(rq.service, c.service) << line;
        EXPECT_EQ(rq.cx, c.cx) << line;
        EXPECT_EQ(rq.stay, c.stay) << line;
    }
}

TEST(ConnectSsidPrev, Steps) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Q8ABC-15", "Q8ABC-14"},
                 {"Q8ABC-10", "Q8ABC-9"},
                 {"Q8ABC-1", "Q8ABC"},
                 {"Q8ABC", "Q8ABC-15"},
                 {"Q8ABC-0", "Q8ABC-15"}};
    for (const Case& c : cases) {
        char buf[10];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(cmd_ssid_prev(buf, sizeof buf), 0) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char tight[7] = "Q8ABC";
    EXPECT_EQ(cmd_ssid_prev(tight, sizeof tight), -1); // "-15" would not fit
    EXPECT_STREQ(tight, "Q8ABC");
    char bad[] = "Q8ABC-16";
    EXPECT_EQ(cmd_ssid_prev(bad, sizeof bad), -1);
    EXPECT_STREQ(bad, "Q8ABC-16");
}

TEST_F(Connect, RefusalTexts) {
    struct Case {
        std::initializer_list<const char*> words;
        int level;
        const char* text;
    } cases[] = {
        {{"c", "q1abc"}, LEVEL_GUEST, "Permission denied\r"},
        {{"c", "1"}, LEVEL_USER, "Syntax error\r"},
        {{"c", "99", "q1abc"}, LEVEL_USER, "Invalid port\r"},
        {{"c", "q1abc", "v", "1,2,3,4,5,6,7,8,9"}, LEVEL_USER, "Too many digis\r"},
        {{"c", "ABCDEFGHIJ"}, LEVEL_USER, "Bad callsign\r"},
        {{"c", "q1abc", "v", "ABCDEFGHIJ"}, LEVEL_USER, "Bad callsign\r"},
        {{"c", "1.2.3.4"}, LEVEL_USER, "Facility disabled\r"},
        {{"c", "q0node"}, LEVEL_USER, "Connected to NODE:Q0NODE\r"},
        {{"c", "node"}, LEVEL_USER, "Connected to NODE:Q0NODE\r"},
    };
    for (const Case& c : cases) {
        std::string out = run(c.words, c.level);
        EXPECT_NE(out.find(c.text), std::string::npos) << *c.words.begin() << " -> " << out;
    }
    EXPECT_TRUE(g_sent_frames.empty());
}

TEST_F(Connect, PortRulesAndDownlinkingRights) {
    Port* p1 = port_find(1);
    p1->cflags = 0x01; // neither downlinking bit
    EXPECT_NE(run({"c", "q1abc"}).find("Downlinking not allowed on port 1\r"), std::string::npos);
    // Sysops may; so may a user when the port allows users (0x04).
    EXPECT_EQ(run({"c", "q1abc"}, LEVEL_SYSOP).find("Downlinking"), std::string::npos);
    p1->cflags = 0x05;
    EXPECT_EQ(run({"c", "q1abc", "v", "d1"}).find("Downlinking"), std::string::npos);
    l2_deinit();
    ASSERT_EQ(l2_init(), 0);
    ASSERT_NE(port_alloc(2), nullptr);
    EXPECT_NE(run({"c", "q1abc"})
                  .find("Port number required, syntax: C # CALLSIGN\rUse P to list ports\r"),
              std::string::npos);
}

TEST_F(Connect, SourceSsidIsComplementedThenStepsDown) {
    std::string out = run({"c", "q1abc", "s"});
    EXPECT_EQ(last_kind, KD_DLO) << out;
    EXPECT_TRUE(last_flags & SF_RETURN_TO_NODE);
    ASSERT_EQ(g_sent_frames.size(), 1u) << out;
    EXPECT_EQ(g_sent_frames[0], "Q8ABC-15>Q1ABC 2F");
    // The same user again: that pair is linked, so SSID 14.
    run({"c", "q1abc"});
    EXPECT_FALSE(last_flags & SF_RETURN_TO_NODE);
    ASSERT_EQ(g_sent_frames.size(), 2u);
    EXPECT_EQ(g_sent_frames[1], "Q8ABC-14>Q1ABC 2F");
    // SSID 3 connects out as 12; CX asks for SABME.
    run({"cx", "1", "q1xyz"}, LEVEL_USER, "Q8ABC-3");
    ASSERT_EQ(g_sent_frames.size(), 3u);
    EXPECT_EQ(g_sent_frames[2], "Q8ABC-12>Q1XYZ 6F");
    EXPECT_EQ(g_l2_force_mod128, 0);
    // A leading "!" is dropped from the target.
    run({"c", "!q1bang"});
    ASSERT_EQ(g_sent_frames.size(), 4u);
    EXPECT_EQ(g_sent_frames[3], "Q8ABC-15>Q1BANG 2F");
}

// Known NET/ROM nodes: QB7RT with a route, QB7NR without one.
int fake_nodes(const char* name, uint8_t call[7]) {
    if (std::strcmp(name, "QB7RT") != 0 && std::strcmp(name, "QB7NR") != 0) return -1;
    ax25_addr_from_text(call, name);
    return std::strcmp(name, "QB7RT") == 0 ? 1 : 0;
}

// A host-stream row that records what it was asked to open.
int g_hst_opened = -1;
int hst_open(Out*, int number, const void*, const void*, int) {
    g_hst_opened = number;
    return 5;
}
int hst_status(int, int, void*) {
    return 1;
}
constexpr StreamOps HST_OPS = {hst_open, nullptr, nullptr, nullptr, nullptr, hst_status};

TEST_F(Connect, ResolutionOrder) {
    auto saved_lookup = g_sess_node_lookup;
    g_sess_node_lookup = fake_nodes;
    const StreamOps* saved_hst = g_stream_ops[SK_HST];
    stream_register_ops(SK_HST, &HST_OPS);
    Appl* a = appl_new(3);
    ASSERT_NE(a, nullptr);
    ax25_addr_from_text(a->call, "Q1APP");
    a->flags = 0x01;
    struct Case {
        std::initializer_list<const char*> words;
        const char* text;  // expected in the output, or null for none
        const char* frame; // frame sent, or null for none
    } cases[] = {
        // An APPL's callsign wins over everything.
        {{"c", "q1app"}, "Trying Q1APP", nullptr},
        // A NET/ROM node without route; with a port given, the AX.25
        // station on that port.
        {{"c", "qb7nr"}, "No route to QB7NR\r", nullptr},
        {{"c", "1", "qb7nr"}, nullptr, "Q8ABC-15>QB7NR 2F"},
        // A node with a route is a circuit, port or not.
        {{"c", "qb7rt"}, "System busy", nullptr}, // no circuits in this build
        {{"c", "1", "qb7rt"}, "System busy", nullptr},
        {{"c", "1", "!qb7rt"}, nullptr, "Q8ABC-15>QB7RT 2F"},
        // CX never goes over NET/ROM: an AX.25 link with SABME.
        {{"cx", "qb7nr"}, nullptr, "Q8ABC-15>QB7NR 6F"},
        // The node callsign with a port is an AX.25 station like any other.
        {{"c", "1", "q0node"}, nullptr, "Q8ABC-15>Q0NODE 2F"},
    };
    for (const Case& c : cases) {
        g_sent_frames.clear();
        l2_deinit(); // no links left from the case before
        ASSERT_EQ(l2_init(), 0);
        std::string out = run(c.words);
        if (c.text) {
            EXPECT_NE(out.find(c.text), std::string::npos) << *(c.words.begin() + 1) << ": " << out;
        }
        if (c.frame) {
            ASSERT_EQ(g_sent_frames.size(), 1u) << out;
            EXPECT_EQ(g_sent_frames[0], c.frame);
        } else {
            EXPECT_TRUE(g_sent_frames.empty()) << out;
        }
    }
    EXPECT_EQ(g_hst_opened, 3);
    appl_free_all();
    g_sess_node_lookup = saved_lookup;
    stream_register_ops(SK_HST, saved_hst);
}

} // namespace
