// APPL applications: the APPLTYPE targets the configuration accepts and
// refuses, the lookups by name, number and callsign, registration on the
// ports an APPLMASK names, and a session of an APPL without a TCP target
// going to a host-mode channel.
#include <gtest/gtest.h>

#include <string>

#include "base/config.h"
#include "base/errtext.h"
#include "support/ax25_fixture.h"
#include "session/appl.h"
#include "session/sock_tables.h"
#include "support/fake_stream.h"

namespace {

TEST(ApplType, TcpTargetsNeedAnAddressAndAPort) {
    struct Case {
        const char* value;
        int accepted;
        uint32_t addr;
        uint16_t port;
    } cases[] = {
        {"TCP,9000", 1, 0x7F000001, 9000},
        {"tcp,10.1.2.3:23", 1, 0x0A010203, 23},
        {"TCP,65535", 1, 0x7F000001, 65535},
        {"ftp,21", 1, 0, 0}, // not a TCP target: ignored
        {"TCP,10.1.2.3", 0, 0, 0},
        {"TCP,", 0, 0, 0},
        {"TCP,0", 0, 0, 0},
        {"TCP,65536", 0, 0, 0},
        {"TCP,10.1.2.3:", 0, 0, 0},
        {"TCP,10.1.2:80", 0, 0, 0},
        {"TCP,host:80", 0, 0, 0},
        {"TCP,80x", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Appl* a = appl_new(0);
        ASSERT_NE(a, nullptr);
        int rc = cfg_appl_keyword(a, "APPLTYPE", c.value);
        EXPECT_EQ(rc == 0, c.accepted != 0) << c.value;
        bool target = c.accepted && c.port;
        EXPECT_EQ(a->tcp_target != 0, target) << c.value;
        EXPECT_EQ(a->tcp_addr, c.addr) << c.value;
        EXPECT_EQ(a->tcp_port, c.port) << c.value;
        if (!c.accepted) {
            EXPECT_NE(std::string(g_error_text).find("TCP target"), std::string::npos) << c.value;
        }
        appl_free_all();
    }
}

struct ApplTest : ax25test::Ax25Ports {
    void TearDown() override {
        host_reset();
        ax25test::Ax25Ports::TearDown();
    }
    static Appl* appl(int number, const char* lines) {
        Appl* a = appl_new(number);
        char copy[256];
        std::snprintf(copy, sizeof copy, "%s", lines);
        for (char* line = std::strtok(copy, "\n"); line; line = std::strtok(nullptr, "\n")) {
            char* value = std::strchr(line, ' ');
            *value++ = 0;
            EXPECT_EQ(cfg_appl_keyword(a, line, value), 0) << line;
        }
        return a;
    }
    static bool heard(Port* p, const char* call) {
        uint8_t addr[7];
        ax25_addr_from_text(addr, call);
        ListenerCall* e = ax25_listen_find(p->registry, addr);
        return e && ax25_listen_session_entry(e);
    }
};

TEST_F(ApplTest, LookupsByNameNumberAndCallsign) {
    appl(2, "APPLNAME bbs\nAPPLCALL Q1BBS-4\nAPPLALIAS MAIL\nAPPLFLAGS 2");
    appl(2, "APPLNAME second");
    appl(5, "APPLCALL Q1CHT");
    EXPECT_EQ(appl_find_name("BBS")->number, 2);
    EXPECT_EQ(appl_find_name("chat"), nullptr);
    EXPECT_STREQ(appl_find(2)->name, "bbs"); // the first of the two blocks
    EXPECT_EQ(appl_flags(2), 0x01 | 0x02 | 0x04 | 0x20);
    EXPECT_EQ(appl_flags(7), 0);
    char text[16];
    EXPECT_EQ(appl_call_text(2, text), 1);
    EXPECT_STREQ(text, "Q1BBS-4");
    EXPECT_EQ(appl_call_text(7, text), 0);
    EXPECT_STREQ(text, "");
    struct Case {
        const char* target;
        int number;
    } cases[] = {
        {"Q1BBS-4", 2}, {"q1bbs-4", 2}, {"Q1BBS", -1}, {"Q1BBS-5", -1},
        {"MAIL", 2},    {"MAIL-9", 2},  {"Q1CHT", 5},  {"Q1CHT-1", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(appl_find_by(c.target), c.number) << c.target;
}

TEST_F(ApplTest, RegistrationFollowsTheApplmask) {
    Port* p1 = add_port(1);
    Port* p2 = add_port(2, 1);
    p2->applmask = 0x02; // APPL 2 only
    appl(0, "APPLNAME bbs\nAPPLCALL Q1BBS\nAPPLALIAS MAIL");
    appl(1, "APPLCALL Q1CHT");
    ASSERT_EQ(appl_register_all(), 0) << g_error_text;
    EXPECT_TRUE(heard(p1, "Q1BBS"));
    EXPECT_TRUE(heard(p1, "MAIL-7")); // the alias with any SSID
    EXPECT_FALSE(heard(p2, "Q1BBS"));
    EXPECT_TRUE(heard(p2, "Q1CHT"));
    NamedApp* named = sock_app_find("BBS");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->kind, SK_HST);
    EXPECT_EQ(named->number, 0);
    // The same callsign again on a port fails the whole registration.
    appl(2, "APPLCALL Q1CHT");
    EXPECT_EQ(appl_register_all(), -1);
    EXPECT_STREQ(g_error_text, "Duplicate callsign");
    host_reset();
    EXPECT_EQ(g_appls, nullptr);
    EXPECT_EQ(sock_app_find("BBS"), nullptr);
}

struct ApplSession : ::testing::Test {
    FakeTransport ax{SK_L2};
    FakeTransport ded{SK_DED};
    const StreamOps* saved_hst = g_stream_ops[SK_HST];
    void SetUp() override {
        sess_shutdown();
        g_cfg.max_sessions = 4;
        ASSERT_EQ(sess_pool_init(), 0);
        stream_register_ops(SK_HST, nullptr); // no host streams in this node
    }
    void TearDown() override {
        sess_shutdown();
        appl_free_all();
        stream_register_ops(SK_HST, saved_hst);
    }
};

TEST_F(ApplSession, AnApplWithoutTcpTargetTakesAHostModeChannel) {
    Appl* a = appl_new(3);
    ax25_addr_from_text(a->call, "Q1APP");
    a->flags = 0x01;
    int user = FakeTransport::add("Q1ABC");
    int channel = FakeTransport::add("Q1APP");
    FakeTransport::open_result = channel;
    Session* s = sess_create(SV_APPL_BASE + 3, SK_L2, user);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->downlink.kind, SK_DED);
    EXPECT_EQ(s->downlink.handle, channel);
    EXPECT_STREQ(s->downlink.name, "Q1APP");
    EXPECT_EQ(s->kind, KD_CCT);
    // No free channel: the connection is refused.
    FakeTransport::open_result = -1;
    EXPECT_EQ(sess_create(SV_APPL_BASE + 3, SK_L2, FakeTransport::add("Q2XYZ")), nullptr);
}
} // namespace
