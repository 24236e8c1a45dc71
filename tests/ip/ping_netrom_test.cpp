// NPING and NTRACERT over NCMP: a node table with a neighbour and a node
// behind it, the echo requests taken off the link, and the answers handed
// in as frames from the neighbour, through the NCMP receiver to the session.
#include "ip/ping.h"
#include "netrom/nr_fixture.h"
#include "support/ip_session_fake.h"
#include "support/rt_capture.h"

namespace nrtest {
namespace {

using iptest::g_app;

class NcmpPing : public NetromTest {
  protected:
    Port* p = nullptr;
    Ax25Link* link = nullptr;
    IpAppHooks saved_hooks = g_ip_app_hooks;
    // A sysop's session: the commands run in it and their steps print to it.
    rt::CaptureSession cs{LEVEL_SYSOP};
    void SetUp() override {
        NetromTest::SetUp();
        cs.s.number = iptest::FAKE_SESSION;
        p = nr_port(1);
        neighbour("Q3NBR", p, 200);
        update("Q3NBR", "NBR", "Q3NBR", p, 200);
        update("Q5FAR", "FAR", "Q3NBR", p, 150);
        link = up_link(p, "Q3NBR");
        ASSERT_NE(link, nullptr);
        g_app = iptest::FakeApp{};
        g_ip_app_hooks = iptest::fake_app_hooks();
        g_nr_hooks.ping_reply = ping_node_reply;
        g_nr_hooks.ping_error = [](const uint8_t* target, const uint8_t* reporter, uint16_t id,
                                   uint16_t seq, int, int reason) {
            ping_node_error(target, reporter, id, seq, reason);
        };
    }
    void TearDown() override {
        if (g_app.step) iptest::fake_leave(g_app.session);
        ping_reset();
        g_ip_app_hooks = saved_hooks;
        cs.text();
        NetromTest::TearDown();
    }
    // What the command prints as the sysop types it.
    std::string command(const char* line) {
        cs.text();
        rt::g_sent.clear();
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", line);
        ArgWords<CMD_MAX_WORDS> argv;
        int argc = util_parse_args(buf, argv);
        if (line[1] == 't')
            trace_cmd(cs.ctx(), argc, argv);
        else
            ping_cmd(cs.ctx(), argc, argv);
        return cs.text();
    }
    // What the session's step prints.
    std::string step() {
        cs.text();
        rt::g_sent.clear();
        if (g_app.step) g_app.step(nullptr, g_app.data);
        return cs.text();
    }
    // The NCMP echo requests sent towards the neighbour: layer 3 header and message.
    std::vector<Bytes> requests() {
        l3_fair_send();
        std::vector<Bytes> out;
        for (const Bytes& f : link_frames(link))
            if (f.size() >= 24 && f[15] == 0x0F && f[16] == 0x00 && (f[17] & 0x0F) == 2)
                out.push_back(f);
        l2_txq_clear(link);
        return out;
    }
    // A message from `origin` to this node arriving through the neighbour.
    void arrive(const char* origin, int ttl, const Bytes& msg) {
        receive(p, "Q3NBR", l3_frame(origin, "Q1NODE", ttl, msg));
    }
    // The reply to a request as its target sends it: the code is the TTL the
    // request arrived with.
    static Bytes echo_reply(const Bytes& request, int arrived_ttl) {
        Bytes m(request.begin() + 15, request.end());
        m[2] = static_cast<uint8_t>((m[2] & 0xF0) | 3);
        m[3] = static_cast<uint8_t>(arrived_ttl);
        return m;
    }
    // An unreachable report (reason) returning the request.
    static Bytes unreachable(const Bytes& request, int reason) {
        Bytes m{0x0F, 0x00, 5, static_cast<uint8_t>(reason), 0};
        m.insert(m.end(), request.begin(), request.end());
        return m;
    }
};

TEST_F(NcmpPing, ReplyShowsHopsAndTeachesTheTable) {
    EXPECT_EQ(command("nping far"),
              "hit <RETURN> to quit...\r\rPinging FAR:Q5FAR with 0 bytes of data:\r");
    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0];
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), addr_of("Q1NODE"));
    EXPECT_EQ(Bytes(r.begin() + 7, r.begin() + 14), addr_of("Q5FAR"));
    EXPECT_EQ(r[14], g_cfg.l3_ttl);
    EXPECT_EQ(r[18], g_cfg.l3_ttl) << "the code of a request is its TTL";
    EXPECT_EQ((r[20] << 8) | r[21], 5) << "identifier: the session's number";
    EXPECT_EQ(step(), "") << "no reply yet";
    // Two hops away: the request arrived with one TTL less.
    arrive("Q5FAR", 20, echo_reply(r, g_cfg.l3_ttl - 1));
    EXPECT_EQ(step(), "Echo reply from FAR:Q5FAR: rtt 0 msec, 2 hop(s)\r");
    EXPECT_TRUE(g_app.left);
    NetromNode* far = find("Q5FAR");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->hops, 2);
    EXPECT_TRUE(far->flags & NF_SAME_SW);
    // A reply for nobody (the ping is over, no trace waits) changes nothing.
    arrive("Q5FAR", 20, echo_reply(r, 1));
    EXPECT_EQ(far->hops, 2);
    EXPECT_EQ(command("nping q9none"), "Host \"q9none\" unknown\r");
}

TEST_F(NcmpPing, UnreachableReportEndsThePingWithTheReporterAndReason) {
    command("nping Q5FAR");
    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    arrive("Q3NBR", 20, unreachable(sent[0], 1));
    EXPECT_EQ(step(), "\n*** Ping Failed - gateway Q3NBR reports Host Unreachable\n");
    EXPECT_TRUE(g_app.left);
}

TEST_F(NcmpPing, TraceNamesTheNodeThatSpentTheTtlThenTheTarget) {
    EXPECT_EQ(command("ntracert far 3 500"), "Tracing route to far [FAR:Q5FAR], max. 3 hops\r\r");
    std::string shown;
    for (int hop = 1; hop <= 2; hop++) {
        for (int i = 0; i < 3; i++) {
            std::vector<Bytes> sent = requests();
            ASSERT_EQ(sent.size(), 1u) << hop;
            EXPECT_EQ(sent[0][14], hop) << "the TTL is the hop";
            if (hop == 1)
                arrive("Q3NBR", 20, unreachable(sent[0], NCMP_TTL_EXCEEDED));
            else
                arrive("Q5FAR", 20, echo_reply(sent[0], 1));
            shown += step();
        }
    }
    EXPECT_EQ(shown, " 1    <55 ms   <55 ms   <55 ms   [NBR:Q3NBR]\r"
                     " 2    <55 ms   <55 ms   <55 ms   [FAR:Q5FAR]\r"
                     "\rTrace complete.\r");
    EXPECT_TRUE(g_app.left);
}

} // namespace
} // namespace nrtest
