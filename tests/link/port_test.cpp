#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/mbuf.h"

#include "base/errtext.h"
#include "node/main.h"
#include "base/mem.h"
#include "base/settings.h"
#include "link/iface.h"
#include "link/listener.h"
#include "link/port.h"
#include "link/port_setting.h"
#include "support/node_identity.h"

namespace {

// Interfaces made with iface_new (numbers 1 async, 2 loopback with KISS,
// 3 AXIP) and the ports a test makes; the node's calls are set and restored.
class Ports : public ::testing::Test {
protected:
    testsupport::NodeIdentity node{"Q1QRN", "QNODE"};
    uint32_t saved_mode = g_mode;
    Interface* async = nullptr;
    Interface* kiss = nullptr;
    Interface* axip = nullptr;

    void SetUp() override {
        g_mode = 0;
        async = make_iface(1, IF_ASYNC, PR_KISS, 9600);
        kiss = make_iface(2, IF_LOOPBACK, PR_KISS, 0);
        axip = make_iface(3, IF_AXIP, PR_AXIP, 0);
    }
    void TearDown() override {
        port_free_all();
        iface_free_all();
        g_mode = saved_mode;
    }
    static Interface* make_iface(int number, int type, int protocol, uint32_t speed) {
        Interface* i = iface_new(number);
        EXPECT_NE(i, nullptr);
        i->type = static_cast<uint8_t>(type);
        i->protocol = static_cast<uint8_t>(protocol);
        i->speed = speed;
        return i;
    }
    // Feeds PORT block lines; the result of the last one.
    int lines(Port* p, std::initializer_list<std::pair<const char*, const char*>> block) {
        int rc = 0;
        for (const auto& [k, v] : block) {
            g_error_text[0] = 0;
            rc = port_config_keyword(p, k, v);
            if (rc != 0) break;
        }
        return rc;
    }
    ListenerCall* registered(Port* p, const char* text) {
        uint8_t a[AX25_ADDR_LEN];
        EXPECT_EQ(ax25_addr_from_text(a, text), 1);
        ListenerCall* c = ax25_listen_find(p->registry, a);
        return c && ax25_addr_compare(c->call, a) == AX25_ADDR_SAME ? c : nullptr;
    }
};

TEST_F(Ports, NewPortNumbers) {
    struct Case {
        int number;
        const char* error;
    } cases[] = {{0, "Invalid port number\r"}, {256, "Invalid port number\r"}, {7, nullptr},
                 {7, "Duplicate port\r"},      {3, nullptr},                   {255, nullptr}};
    for (const Case& c : cases) {
        g_error_text[0] = 0;
        Port* p = port_new(c.number);
        EXPECT_EQ(p == nullptr, c.error != nullptr) << c.number;
        if (c.error) {
            EXPECT_STREQ(g_error_text, c.error) << c.number;
        }
    }
    // One list, sorted by number.
    ASSERT_EQ(port_count(), 3);
    EXPECT_EQ(g_ports->number, 3);
    EXPECT_EQ(list_next(g_ports)->number, 7);
    EXPECT_EQ(port_find(255)->number, 255);
    EXPECT_EQ(port_find(4), nullptr);
}

TEST_F(Ports, BlockLinesAndTheirErrors) {
    Port* p = port_new(1);
    ASSERT_NE(p, nullptr);
    constexpr const char* BAD_PARAM = "Bad parameter within 'PORT' block";
    struct Case {
        const char* keyword;
        const char* value;
        const char* error; // null: accepted
    } cases[] = {
        {"initstr", "ATZ", "Define INTERFACENUM first"},
        {"interfacenum", "9", "No such interface"},
        {"interfacenum", "2", nullptr},
        {"initstr", "ATZ", "Not an ASYNC interface!"},
        {"interfacenum", "1", nullptr},
        {"initstr", "ATZ", "Interface is not up"},
        {"frequency", "999", "Frequency must be in Hz!"},
        {"frequency", "1000", nullptr},
        {"quality", "300", nullptr},
        {"quality", "512", "Number out of range"},
        {"rfbauds", "9600", nullptr},
        {"channel", "p", nullptr},
        {"channel", "Q", "Invalid argument"},
        {"maxframe", "63", nullptr},
        {"maxframe", "64", "Number out of range"},
        {"txdelay", "2551", "Number out of range"},
        {"txdelay", "250", nullptr},
        {"beaconinterval", "5", BAD_PARAM},
        {"mhsize", "20", BAD_PARAM},
        {"nosuchword", "1", BAD_PARAM},
        {"cwid", "Q1QRNXYZW", "Bad CWID length"},
        {"cwid", "Q1_RN", "Invalid character in CWID"},
        {"cwid", "q1qrn/p", nullptr},
        {"unproto", "MAIL,Q1ABC-16", "Bad or missing callsign"},
        {"unproto", "MAIL,D1,D2-3", nullptr},
        {"mheard", "51", "Number out of range"},
        {"mheard", "Y", nullptr},
        {"portalias", "QAL", nullptr},
        {"portalias", "QAL2", nullptr},
        {"portcall", "Q1ABC-1", nullptr},
        {"portcall", "Q1ABC-2", nullptr},
        {"id", "Radio port", nullptr},
    };
    for (const Case& c : cases) {
        g_error_text[0] = 0;
        int rc = port_config_keyword(p, c.keyword, c.value);
        std::string line = std::string(c.keyword) + " " + c.value;
        EXPECT_EQ(rc, c.error ? -1 : 0) << line;
        if (c.error) {
            EXPECT_STREQ(g_error_text, c.error) << line;
        }
    }
    EXPECT_EQ(p->frequency, 1000u);
    EXPECT_EQ(p->quality, 44);
    EXPECT_TRUE(p->flags & PORT_QUALITY_HIGH);
    EXPECT_EQ(p->speed, 96);
    EXPECT_EQ(p->channel, 15);
    EXPECT_EQ(p->maxframe, 63);
    EXPECT_EQ(p->txdelay, 250);
    EXPECT_STREQ(p->cwid, "q1qrn/p");
    EXPECT_EQ(p->unproto.count, 2);
    EXPECT_STREQ(ax25_addr_text(p->unproto.dest), "MAIL");
    EXPECT_TRUE(p->flags & PORT_MHEARD);
    EXPECT_EQ(p->iface, async);
    // The first alias and call are the port's own; every alias is registered
    // for any SSID, further calls as own calls for the exact SSID.
    EXPECT_STREQ(ax25_addr_text(p->portalias), "QAL");
    EXPECT_STREQ(ax25_addr_text(p->portcall), "Q1ABC-1");
    ASSERT_NE(registered(p, "QAL2"), nullptr);
    EXPECT_EQ(registered(p, "QAL2")->flags, 5);
    ASSERT_NE(registered(p, "Q1ABC-2"), nullptr);
    EXPECT_EQ(registered(p, "Q1ABC-2")->flags, 4);
    EXPECT_EQ(registered(p, "Q1ABC-1"), nullptr); // registered at start
}

TEST_F(Ports, StartFailures) {
    Port* p = port_new(1);
    EXPECT_EQ(port_start(p), -1);
    EXPECT_STREQ(g_error_text, "Missing PORT ID");
    ASSERT_EQ(lines(p, {{"id", "one"}}), 0);
    EXPECT_EQ(port_start(p), -1);
    EXPECT_STREQ(g_error_text, "Define INTERFACE before PORT");

    // Two ports on one channel of a KISS interface: the second start fails,
    // and freeing it leaves the first port's claim alone.
    ASSERT_EQ(lines(p, {{"interfacenum", "2"}, {"channel", "B"}, {"endport", ""}}), 1);
    Port* q = port_new(2);
    ASSERT_EQ(lines(q, {{"id", "two"}, {"interfacenum", "2"}, {"channel", "B"}}), 0);
    EXPECT_EQ(lines(q, {{"endport", ""}}), -1);
    EXPECT_STREQ(g_error_text, "Channel already in use");
    port_free(q);
    EXPECT_EQ(kiss->chan_port[1], 1);
    port_free(p);
    EXPECT_EQ(kiss->chan_port[1], 0);

    // IP-link ports share their interface.
    for (int n : {3, 4}) {
        Port* x = port_new(n);
        EXPECT_EQ(lines(x, {{"id", "link"}, {"interfacenum", "3"}, {"endport", ""}}), 1) << n;
    }
}

TEST_F(Ports, StartFillsInWhatTheBlockLeftOut) {
    Port* a = port_new(1);
    ASSERT_EQ(lines(a, {{"id", "a"}, {"interfacenum", "1"}, {"rfbauds", "50"}, {"mheard", "Y"}, {"endport", ""}}), 1);
    // No PORTCALL or PORTALIAS: the node's call and alias, registered as the
    // node address (6) and an alias for any SSID (7).
    EXPECT_STREQ(ax25_addr_text(a->portcall), "Q1QRN");
    EXPECT_STREQ(ax25_addr_text(a->portalias), "QNODE");
    ASSERT_NE(registered(a, "Q1QRN"), nullptr);
    EXPECT_EQ(registered(a, "Q1QRN")->flags, 6);
    ASSERT_NE(registered(a, "QNODE"), nullptr);
    EXPECT_EQ(registered(a, "QNODE")->flags, 7);
    EXPECT_FALSE(a->flags & PORT_OWN_CALL);
    EXPECT_EQ(a->speed, 96);  // RFBAUDS below 100: the interface's speed
    EXPECT_EQ(a->mhsize, 15); // MHEARD Y: the default size
    EXPECT_EQ(a->send, kiss_port_send);
    EXPECT_EQ(a->has_radio, 1u);

    Port* b = port_new(2);
    ASSERT_EQ(lines(b, {{"id", "b"}, {"interfacenum", "2"}, {"portcall", "Q1QRN-2"}, {"endport", ""}}), 1);
    EXPECT_TRUE(b->flags & PORT_OWN_CALL);
    EXPECT_EQ(b->speed, 12); // neither RFBAUDS nor an interface speed
    EXPECT_EQ(b->has_radio, 0u);
    EXPECT_EQ(port_speed_factor(b), 60);
}

TEST_F(Ports, PipeTargetAndFilter) {
    Port* p = port_new(1);
    ASSERT_EQ(lines(p, {{"pipe", "2 Q1ABC,Q1XYZ-3"}}), 0);
    EXPECT_EQ(p->pipe_port, 2);
    uint8_t other_ssid[AX25_ADDR_LEN];
    ASSERT_EQ(ax25_addr_from_text(other_ssid, "Q1XYZ"), 1);
    EXPECT_TRUE(ax25_calllist_match(other_ssid, p->pipe_filter));
    ASSERT_EQ(lines(p, {{"pipe", "3"}}), 0); // a target alone keeps the filter
    EXPECT_EQ(p->pipe_port, 3);
    EXPECT_NE(p->pipe_filter, nullptr);
    ASSERT_EQ(lines(p, {{"pipe", "0"}}), 0);
    EXPECT_EQ(p->pipe_port, 0);
    EXPECT_EQ(p->pipe_filter, nullptr);
}

TEST_F(Ports, CtextFiles) {
    std::string long_line(300, 'x');
    FILE* f = std::fopen("CTEXT97.SYS", "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "Welcome  \t\n\n%s\nBye", long_line.c_str());
    std::fclose(f);
    Mbuf* lines = nullptr;
    ASSERT_EQ(port_ctext_load(97, &lines), 0);
    std::vector<std::string> got;
    for (const Mbuf* b = lines; b; b = list_next(b)) got.emplace_back(reinterpret_cast<const char*>(b->data));
    // Trailing blanks go, each line ends with CR, a long line is cut and its
    // rest is not read as a line of its own.
    std::vector<std::string> want = {"Welcome\r", "\r", std::string(CFG_LINE_MAX, 'x') + "\r", "Bye\r"};
    EXPECT_EQ(got, want);

    // Saved with LF for each CR.
    ASSERT_EQ(port_ctext_save(97, lines), 0);
    mbuf_free_chain(&lines);
    f = std::fopen("CTEXT97.SYS", "r");
    ASSERT_NE(f, nullptr);
    char text[600] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    std::remove("CTEXT97.SYS");
    EXPECT_EQ(std::string(text, n), "Welcome\n\n" + std::string(CFG_LINE_MAX, 'x') + "\nBye\n");

    // A missing file leaves the list as it is.
    EXPECT_EQ(port_ctext_load(98, &lines), 0);
    EXPECT_EQ(lines, nullptr);
}

TEST_F(Ports, ListenersByPortNumber) {
    Port* a = port_new(1);
    Port* b = port_new(2);
    uint8_t host[AX25_ADDR_LEN];
    ASSERT_EQ(ax25_addr_from_text(host, "Q1HOST-4"), 1);
    EXPECT_EQ(ax25_listen(9, host, LISTEN_DATAGRAM, 0, nullptr, 1, 0), -1);
    EXPECT_EQ(ax25_listen(2, host, LISTEN_AGW, 31, nullptr, 1, 0), 0);
    EXPECT_EQ(ax25_listen(2, host, LISTEN_AGW, 31, nullptr, 1, 0), -9);
    EXPECT_EQ(registered(a, "Q1HOST-4"), nullptr);
    // Port 0: every port there is now, not the ones made later.
    EXPECT_EQ(ax25_listen(0, host, LISTEN_RAW, 1, nullptr, 2, LISTEN_OWN_CALL), 0);
    Port* c = port_new(3);
    EXPECT_NE(registered(a, "Q1HOST-4"), nullptr);
    EXPECT_EQ(registered(c, "Q1HOST-4"), nullptr);
    // The entry on port 2 existed already and keeps its flags.
    EXPECT_EQ(ax25_own_call_find(host, a), registered(a, "Q1HOST-4"));
    EXPECT_EQ(ax25_own_call_find(host, b), nullptr);
    ASSERT_EQ(ax25_listen_call(c, host, 27, 0), 0);
    EXPECT_NE(ax25_listen_session_entry(registered(c, "Q1HOST-4")), nullptr);

    ax25_unlisten(0, host, LISTEN_RAW, 1);
    EXPECT_EQ(registered(a, "Q1HOST-4"), nullptr);
    EXPECT_NE(registered(b, "Q1HOST-4"), nullptr); // its AGW listener stays
    ax25_unlisten(2, host, LISTEN_AGW, 31);
    EXPECT_EQ(registered(b, "Q1HOST-4"), nullptr);
}

} // namespace

namespace {

// What the rows promise the readers that have no handler for them: a plain
// number has a field of 1, 2 or 4 bytes inside Port, a node-wide form has
// its setter or its variable, and every keyword is found as itself.
TEST(PortSettingRows, EveryRowHasWhatItsReadersNeed) {
    auto plain = [](const PortSetting& r) { return r.width == 1 || r.width == 2 || r.width == 4; };
    for (const PortSetting& r : g_port_settings) {
        ASSERT_NE(r.key.name, nullptr);
        SCOPED_TRACE(r.key.name);
        bool command = r.flags & PS_COMMAND;
        EXPECT_EQ(port_setting_find(r.key.name), &r);
        EXPECT_LE(r.offset + r.width, sizeof(Port));
        EXPECT_TRUE(!(r.flags & PS_BLOCK) || r.configure || plain(r));
        EXPECT_TRUE(!(r.flags & PS_NODE_WIDE) || (command && (r.set || r.node_value) &&
                                                  (r.show || r.node_value)));
        EXPECT_TRUE(!command || r.set || (r.value != PV_TEXT && plain(r)));
        EXPECT_TRUE(!command || r.show || plain(r));
        EXPECT_TRUE(!command || r.value != PV_TEXT || (r.set && r.show));
        // Every number a PORT block may give fits the field that keeps it:
        // none is cut down to another value without a word.
        if ((r.flags & PS_BLOCK) && !r.configure && r.key.type == CFG_T_INT && plain(r)) {
            EXPECT_LE(static_cast<uint64_t>(r.key.maximum), (1ull << (8 * r.width)) - 1);
        }
    }
}

} // namespace
