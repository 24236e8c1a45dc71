// PING and TRACERT on a raw-IP port whose output is recorded, with a stand-in
// for the session the commands run in: what each step prints for replies,
// errors and silence, on the test clock.
#include "support/ip_fixture.h"
#include "support/ip_session_fake.h"

#include "base/mem.h"
#include "ip/icmp.h"
#include "ip/ip_cmd.h"
#include "ip/ping.h"

using namespace iptest;

namespace {
const uint32_t TARGET = addr(44, 9, 0, 9);

// An echo reply to hand in at a tick.
struct Due {
    uint32_t tick;
    uint32_t from;
    IcmpHeader h;
};
std::vector<Due> g_due;

class Ping : public IpStack {
  protected:
    IpAppHooks saved_hooks = g_ip_app_hooks;
    // The session the commands run in and their steps print to.
    rt::CaptureSession cs;
    void SetUp() override {
        IpStack::SetUp();
        cs.s.number = FAKE_SESSION;
        g_app = FakeApp{};
        g_due.clear();
        g_ip_app_hooks = fake_app_hooks();
        ASSERT_EQ(ip_route_add(addr(44, 9, 0, 0), 16, nullptr, 1, 'd', 1, 0, false), 0);
    }
    void TearDown() override {
        if (g_app.step) fake_leave(g_app.session);
        ping_reset();
        g_ip_app_hooks = saved_hooks;
        cs.text();
        IpStack::TearDown();
    }
    // The command line, then the session's steps tick by tick until it leaves
    // or the tick is reached. Each tick: the replies due are handed in, the
    // session steps, and answer() sees what was sent (in the same tick).
    std::string session(const std::string& line, int level, uint32_t until,
                        void (*answer)(const Bytes& request) = nullptr) {
        testsupport::Words words(line);
        std::vector<char*>& argv = words.argv;
        cs.text();
        rt::g_sent.clear();
        cs.s.level = static_cast<uint8_t>(level);
        if (line.rfind("tr", 0) == 0)
            trace_cmd(cs.ctx(), static_cast<int>(argv.size()), argv.data());
        else
            ping_cmd(cs.ctx(), static_cast<int>(argv.size()), argv.data());
        size_t seen = 0;
        auto answer_new = [&] {
            for (; seen < g_out.size(); seen++)
                if (answer) answer(g_out[seen].data);
        };
        answer_new();
        for (uint32_t t = g_ticks + 1; t <= until && g_app.step; t++) {
            timer_poll_at(t * TICK_MS);
            for (const Due& d : g_due)
                if (d.tick == t) ping_reply(d.from, 0, d.h.id, d.h.seq);
            g_app.step(nullptr, g_app.data);
            answer_new();
        }
        std::string text = cs.text();
        for (char& c : text)
            if (c == '\r') c = '\n';
        return text;
    }
    // What the session's next step prints.
    std::string step() {
        cs.text();
        rt::g_sent.clear();
        g_app.step(nullptr, g_app.data);
        return cs.text();
    }
    static IcmpHeader echo_of(const Bytes& d) {
        IpHeader ip = header_of(d);
        IcmpHeader h{};
        int hl = 20 + ip.option_length;
        EXPECT_EQ(icmp_parse(&h, d.data() + hl, static_cast<int>(d.size()) - hl), 8);
        return h;
    }
};
} // namespace

TEST_F(Ping, AUserWithoutRepliesStopsAfterSixRequests) {
    std::string text = session("ping 44.9.0.9 0 1", LEVEL_USER, 5000);
    EXPECT_EQ(text, "hit <RETURN> to quit...\n\nPinging 44.9.0.9 with 0 bytes of data:\n"
                    "No reply from 44.9.0.9\n");
    ASSERT_EQ(g_out.size(), 6u);
    for (const Sent& s : g_out)
        EXPECT_EQ(echo_of(s.data).id, 5) << "the session's number";
    EXPECT_TRUE(g_app.left);
    EXPECT_EQ(ping_count(), 0);
    // A sysop's ping goes on until RETURN.
    g_out.clear();
    text = session("ping 44.9.0.9 0 1", LEVEL_SYSOP, g_ticks + 18 * 9);
    EXPECT_GE(g_out.size(), 9u);
    EXPECT_FALSE(g_app.left);
    g_app.line = true;
    step();
    EXPECT_TRUE(g_app.left);
}

TEST_F(Ping, RepliesShowTimesAndStatistics) {
    // A single request answered nine ticks after it went.
    std::string once = session("ping 44.9.0.9", LEVEL_SYSOP, 40, [](const Bytes& request) {
        IcmpHeader h = echo_of(request);
        g_due.push_back({static_cast<uint32_t>(h.seq) + 9, TARGET, h});
    });
    EXPECT_EQ(once, "hit <RETURN> to quit...\n\nPinging 44.9.0.9 with 0 bytes of data:\n"
                    "Echo reply from 44.9.0.9: rtt 495 msec\n");
    EXPECT_TRUE(g_app.left);

    // Repeating, every request answered at once: the heading before the
    // first row, then a row per reply; RETURN ends it.
    g_due.clear();
    g_out.clear();
    std::string text =
        session("ping 44.9.0.9 56 1", LEVEL_SYSOP, g_ticks + 18 * 2 + 5, [](const Bytes& request) {
            IcmpHeader h = echo_of(request);
            ping_reply(TARGET, 0, h.id, h.seq);
        });
    EXPECT_EQ(text, "hit <RETURN> to quit...\n\nPinging 44.9.0.9 with 56 bytes of data:\n"
                    "Target          Interval   Sent   Rcvd     %     Rtt     Ave\n"
                    "44.9.0.9            1.00      1      1  100%    0.00    0.00\n"
                    "44.9.0.9            1.00      2      2  100%    0.00    0.00\n"
                    "44.9.0.9            1.00      3      3  100%    0.00    0.00\n");
    ASSERT_FALSE(g_app.left);
    g_app.line = true;
    EXPECT_NE(step().find("Operation aborted\r"), std::string::npos);
    EXPECT_TRUE(g_app.left);
    EXPECT_EQ(ping_count(), 0);
}

TEST_F(Ping, ErrorsAndBadArguments) {
    EXPECT_EQ(session("ping 44.9.0.9 1473", LEVEL_SYSOP, 1), "Invalid data length (max 1472)\n");
    EXPECT_EQ(session("ping 44.9.0.9 10 100001", LEVEL_SYSOP, 1),
              "Invalid interval (min:1 max:100,000 secs)\n");
    EXPECT_EQ(session("ping 10.44.0.9", LEVEL_USER, 1), "Permission denied\n");
    EXPECT_EQ(session("nping Q1ABC", LEVEL_USER, 1), "Host \"Q1ABC\" unknown\n");
    // A gateway's report ends the ping with its reason.
    std::string text = session("ping 44.9.0.9", LEVEL_SYSOP, 2);
    IcmpHeader h = echo_of(g_out.back().data);
    ping_icmp_error(TARGET, addr(10, 44, 0, 1), h.id, h.seq, ICMP_UNREACH, ICMP_UNREACH_HOST);
    EXPECT_EQ(step(), "\n*** Ping Failed - gateway 10.44.0.1 reports " +
                          std::string(icmp_type_text(ICMP_UNREACH, ICMP_UNREACH_HOST)) + "\n");
    EXPECT_TRUE(g_app.left);
}

TEST_F(Ping, TraceReportsEachHopAndEnds) {
    // Hop 1 answers in the same tick, hop 2 never, hop 3 is the target two ticks later.
    std::string text =
        session("tracert 44.9.0.9 5 500", LEVEL_SYSOP, 400, [](const Bytes& request) {
            IcmpHeader h = echo_of(request);
            uint8_t ttl = header_of(request).ttl;
            if (ttl == 1)
                ping_icmp_error(TARGET, addr(10, 44, 0, 1), h.id, h.seq, ICMP_TIME_EXCEEDED, 0);
            if (ttl == 3) g_due.push_back({static_cast<uint32_t>(h.seq) + 2, TARGET, h});
        });
    EXPECT_EQ(text, "Tracing route to 44.9.0.9 [44.9.0.9], max. 5 hops\n\n"
                    " 1    <55 ms   <55 ms   <55 ms   [10.44.0.1]\n"
                    " 2      *        *        *      Request timed out.\n"
                    " 3    110 ms   110 ms   110 ms   [44.9.0.9]\n"
                    "\nTrace complete.\n");
    EXPECT_TRUE(g_app.left);
    EXPECT_EQ(g_out.size(), 9u);
    EXPECT_EQ(trace_count(), 0);
}
