// Node services of the session layer: PROXY lines and proxy lookups, the
// recent-login records, the live log to sessions (guarded against a line
// logged while one is sent), and the daylight and uptime texts.
#include <gtest/gtest.h>

#include <string>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/runtime.h"
#include "session/info.h"
#include "session/proxy.h"
#include "session/sess_list.h"
#include "session/session.h"

namespace {

uint8_t call(const char* text, uint8_t* out) {
    return static_cast<uint8_t>(ax25_addr_from_text(out, text));
}

TEST(Proxies, ConfigLinesAndLookups) {
    proxy_free_all();
    struct Line {
        const char* text;
        bool taken;
    } lines[] = {
        {"Q1PRX PRXALI 200 127.0.0.1 6300 login -a", true},
        {"Q1AXS AXSALI 150 Q1STN-2 1", true},
        {"Q1BAD BADALI 100 127.0.0.1", false},       // four words
        {"Q1BAD BADALI 100 127.0.0.1 0", false},     // number 0
        {"Q1BAD BADALI 100 0.0.0.0 6300", false},    // address 0
        {"Q1BAD BADALI 100 127.0.0.1 70000", false}, // no such port
        {"Q1BAD BADALI 100 127.0.0.1 login", false}, // no number
        {"Q1BAD BADALI 100 0 9", false},             // no such serial interface
        {"Q1NOL NOLALI 100 127.0.0.1 6301 -x", true},
    };
    for (const Line& l : lines)
        EXPECT_EQ(proxy_config_line(l.text), l.taken ? 0 : -1) << l.text;
    ASSERT_EQ(proxy_count(), 3);
    const ProxyEntry* tcp = g_proxies;
    EXPECT_STREQ(tcp->alias, "PRXALI");
    EXPECT_STREQ(tcp->login, "login");
    EXPECT_EQ(tcp->ascii, 1);
    EXPECT_EQ(sock_addr_port(&tcp->target), 6300u);
    const ProxyEntry* ax = list_next(tcp);
    EXPECT_EQ(ax->target.b[0], SA_AX25);
    EXPECT_EQ(ax->number, 1);
    const ProxyEntry* nologin = list_next(ax);
    EXPECT_STREQ(nologin->login, "");
    EXPECT_EQ(nologin->ascii, 0);

    uint8_t a[7];
    call("Q1PRX", a);
    EXPECT_EQ(proxy_find(a), tcp);
    call("Q1PRX-1", a);
    EXPECT_EQ(proxy_find(a), nullptr); // the callsign only with its own SSID
    call("PRXALI-7", a);
    EXPECT_EQ(proxy_find(a), tcp); // the alias with any
    proxy_free_all();
}

TEST(RecentLogins, OneRecordPerCallsignAndTheOldestGoes) {
    sess_recent_reset();
    Session s{};
    for (int i = 0; i < 3; i++) {
        std::snprintf(s.uplink.name, sizeof s.uplink.name, "%s", i == 1 ? "q1abc" : "Q1ABC");
        s.number = static_cast<uint16_t>(i + 1);
        sess_recent_add(&s);
    }
    int used = 0;
    for (const RecentLogin* r = g_recent_logins; r; r = list_next(r))
        used += r->call[0] != 0;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(g_recent_logins->session, 3);
    for (int i = 0; i < RECENT_LOGINS; i++) {
        std::snprintf(s.uplink.name, sizeof s.uplink.name, "Q2A%03d", i);
        sess_recent_add(&s);
    }
    // Twenty-one callsigns: the first is gone, the newest leads.
    for (const RecentLogin* r = g_recent_logins; r; r = list_next(r))
        EXPECT_STRNE(r->call, "Q1ABC");
    EXPECT_STREQ(g_recent_logins->call, "Q2A019");
    sess_recent_reset();
}

// A transport that logs a line whenever it sends, as a real one may: the
// log hands the line straight back to the live-log broadcast.
std::string s_sent[2];
int s_sends;
int logging_send(Mbuf* b, int h) {
    s_sent[h].append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->count));
    mbuf_free(b);
    s_sends++;
    sess_monitor_broadcast(LOG_SESS, LVL_INFO, "sent a buffer");
    return 0;
}
constexpr StreamOps LOGGING_OPS = {nullptr, nullptr, nullptr, logging_send, nullptr, nullptr};

TEST(LiveLog, SessionsThatFollowItGetEachLineOnce) {
    Session* saved_list = g_sessions;
    Session all{}, mailbox{};
    g_sessions = nullptr;
    for (Session* s : {&all, &mailbox}) {
        s->kind = KD_CMD;
        s->uplink.ops = &LOGGING_OPS;
        list_append(&g_sessions, s);
    }
    all.live_log = 2;
    mailbox.live_log = 1;
    mailbox.uplink.handle = 1;
    s_sent[0].clear();
    s_sent[1].clear();
    s_sends = 0;
    sess_monitor_broadcast(LOG_SYST, LVL_NOTICE, "system line");
    sess_monitor_broadcast(LOG_PMS, LVL_INFO, "mailbox line");
    EXPECT_EQ(s_sent[0], "system line\rmailbox line\r");
    EXPECT_EQ(s_sent[1], "mailbox line\r");
    // The lines the transport logged while sending were not sent round again.
    EXPECT_EQ(s_sends, 3);
    g_sessions = saved_list;
}

TEST(NodeInformation, DaylightAndUptime) {
    const int rise = 7 * 60, set = 19 * 60;
    EXPECT_STREQ(info_daylight_at(rise - 61, rise, set), "dark");
    EXPECT_STREQ(info_daylight_at(rise - 60, rise, set), "dawn");
    EXPECT_STREQ(info_daylight_at(rise, rise, set), "daylight");
    EXPECT_STREQ(info_daylight_at(set, rise, set), "daylight");
    EXPECT_STREQ(info_daylight_at(set + 60, rise, set), "dusk");
    EXPECT_STREQ(info_daylight_at(set + 61, rise, set), "dark");
    int d, h, m, s;
    info_uptime_split(86400 + 3600 + 60 + 1, &d, &h, &m, &s);
    EXPECT_EQ(d + h + m + s, 4);
    EXPECT_EQ(d * h * m * s, 1);
}

} // namespace
