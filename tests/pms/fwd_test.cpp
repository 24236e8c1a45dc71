// Forwarding sessions over a scripted link: the partner file's days and
// hours, connect scripts, the dialogue (SIDs, proposals by the partner's
// features, answers, bodies, the reverse turn), how many sessions run,
// the idle rule, and failed jobs.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/process.h"
#include "pms/pms_fixture.h"
#include "pms/pms_fwd.h"
#include "session/session.h"
#include "support/fake_stream.h"

namespace {

// Sunday 2023-11-12 12:00 UTC: Sunday in every zone from UTC-11 to UTC+11.
constexpr time_t SUNDAY_NOON = 1699790400;

std::vector<std::string> s_log;
std::vector<int> s_log_levels;
void capture_log(int system, int level, const char* text) {
    if (system != LOG_PMSD && system != LOG_PMS) return;
    s_log.push_back(text);
    s_log_levels.push_back(level);
}

struct FwdTest : PmsTest {
    FakeTransport ax{SK_L2};
    FakeTransport nr{SK_L4};
    LogSink saved_sink = g_log_console_sink;
    int32_t saved_levels[2] = {g_log_systems[LOG_PMS].level, g_log_systems[LOG_PMSD].level};
    int link = -1;

    void SetUp() override {
        PmsTest::SetUp();
        g_node_time = SUNDAY_NOON;
        g_log_flags = 1;
        g_log_systems[LOG_PMS].level = LVL_DEBUG;
        g_log_systems[LOG_PMSD].level = LVL_DEBUG;
        s_log.clear();
        s_log_levels.clear();
        g_log_console_sink = capture_log;
    }
    void TearDown() override {
        proc_stop_all();
        g_log_console_sink = saved_sink;
        g_log_systems[LOG_PMS].level = saved_levels[0];
        g_log_systems[LOG_PMSD].level = saved_levels[1];
        PmsTest::TearDown();
    }
    // The link the next connect gets, connected at once unless told.
    int offer_link(int state = LS_CONNECTED) {
        link = FakeTransport::add("QB7AAA");
        FakeTransport::conns[link].link_state = state;
        FakeTransport::open_result = link;
        return link;
    }
    FakeConn& partner() { return FakeTransport::conns[link]; }
    std::string sent() {
        std::string text = partner().sent;
        partner().sent.clear();
        return text;
    }
    // The partner's lines (each ended with CR), then a few passes.
    void says(const std::string& lines, int passes = 4) {
        if (!lines.empty()) partner().input.push_back(lines);
        run(passes);
    }
    static void run(int passes = 4) {
        for (int i = 0; i < passes; i++)
            proc_poll();
    }
    static bool logged(const std::string& text) { return level_of(text) >= 0; }
    // The level of the first log line holding the text; -1 when none does.
    static int level_of(const std::string& text) {
        for (size_t i = 0; i < s_log.size(); i++)
            if (s_log[i].find(text) != std::string::npos) return s_log_levels[i];
        return -1;
    }
    // One partner, QB7AAA, called on port 1 at any time for any mail.
    void one_partner() {
        file("FWD.SYS", "@QB7AAA F\n*\n*\nC 1 QB7AAA\n-\n");
        file("DISTRIB.SYS", "* * * QB7AAA\n");
        start();
    }
    // A run to it, up to the proposal of the first message.
    void up_to_the_first_proposal() {
        offer_link();
        ASSERT_EQ(pms_fwd_start("QB7AAA", PMS_FWD_FORWARD), 0);
        run();
        says("[FBB-7.0.11-AHM$]\r>\r>\r");
    }
    // Partners, each with its FWD.SYS entry (T 60, C 1 call), its DISTRIB.SYS
    // line and one personal message waiting; their connects stay pending.
    void partners_with_mail(std::initializer_list<const char*> calls) {
        std::string fwd, distrib;
        for (const char* c : calls) {
            fwd += std::string("@") + c + " F\n*\n*\nT 60\nC 1 " + c + "\n-\n";
            distrib += std::string("* * ") + c + " " + c + "\n";
        }
        file("FWD.SYS", fwd);
        file("DISTRIB.SYS", distrib);
        start();
        for (const char* c : calls)
            make('P', "Q1DEF", c);
        offer_link(LS_CONNECTING);
    }
    static PmsMessage* make(char type, const char* to, const char* at,
                            const char* text = "body\n") {
        Mbuf* b = nullptr;
        mbuf_enqueue_copy(&b, text, static_cast<int>(std::strlen(text)) + 1);
        int rc = pms_create_message(type, to, at, "Q1ABC", "subj", b, 0);
        mbuf_free_chain(&b);
        return rc == 0 ? pms_msg_find(static_cast<unsigned>(g_pms.highest)) : nullptr;
    }
};

TEST(PmsSid, FeatureLettersAfterTheLastDash) {
    struct Case {
        const char* sid; // the text after '['
        int flags;
    } cases[] = {
        {"XYZ-1.0-HM$]", PMS_SID_H | PMS_SID_MID | PMS_SID_BID},
        {"FBB-7.0.11-AB1FHMRX$]",
         PMS_SID_A | PMS_SID_B | PMS_SID_F | PMS_SID_H | PMS_SID_MID | PMS_SID_R | PMS_SID_BID},
        {"PMS-3.2-C$]", PMS_SID_PMS | PMS_SID_C | PMS_SID_BID},
        {"kpc-1-H]", PMS_SID_PMS | PMS_SID_H},
        {"QN-504p-HM$]", PMS_SID_H | PMS_SID_MID | PMS_SID_BID},
        {"XHM]", PMS_SID_H | PMS_SID_MID}, // no dash: from the second character
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pms_sid_flags(c.sid), c.flags) << c.sid;
    EXPECT_TRUE(pms_is_sid("[QN-504p-HM$]"));
    EXPECT_FALSE(pms_is_sid("[0] B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >"));
    EXPECT_FALSE(pms_is_sid("[NODASH]"));
}

TEST_F(FwdTest, DialogueProposesByFeaturesSendsBodiesAndTakesTheReverseTurn) {
    file("FWD.SYS", "; partners\n@QB7AAA F\n*\n*\nC 1 QB7AAA\n-\n");
    file("DISTRIB.SYS", "* * * QB7AAA\n");
    g_cfg.pms_type = 3;
    start();
    PmsMessage* p = make('P', "Q1DEF", "QB7XYZ", "line one\nline two");
    PmsMessage* b = make('B', "ALL", "WW", "news\n");
    ASSERT_TRUE(p && b);
    offer_link();
    ASSERT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), 0);
    run();
    EXPECT_TRUE(pms_fwd_queue_busy("QB7AAA"));
    EXPECT_TRUE(partner().used);
    // The SID is answered after the partner's prompt, not before.
    says("[FBB-7.0.11-AHM]\rWelcome\r");
    EXPECT_EQ(sent(), "");
    says("Hello >\r");
    EXPECT_EQ(sent(), "[QN-504p-HM$]\r");
    // Features H and M without $: the personal message with its MID and
    // address, the bulletin without its BID.
    says(">\r");
    EXPECT_EQ(sent(), std::string("SP Q1DEF @ QB7XYZ < Q1ABC $") + p->mid + "\r");
    says("OK\r", 8);
    std::string body = sent();
    EXPECT_EQ(body.rfind("subj\rR:", 0), 0u) << body;
    // Line feeds go as CRs; a text without a final line end gets one.
    EXPECT_EQ(body.substr(body.size() - 23), "\rline one\rline two\r/EX\r");
    EXPECT_EQ(p->status, '$');
    says(">\r");
    EXPECT_EQ(p->status, 'F');
    EXPECT_EQ(sent(), "SB ALL @ WW < Q1ABC\r");
    // The partner has it: refused, and settled like a delivery.
    says("NO\r>\r");
    EXPECT_EQ(b->status, 'F');
    EXPECT_EQ(sent(), "F>\r");
    // The partner's turn: one known MID, one new message.
    pms_mid_add('P', "KNOWN_1");
    says("SP Q1DEF < Q1GHI $KNOWN_1\r");
    EXPECT_EQ(sent(), "NO - MID\rF>\r");
    says("SP QB7NOD < Q1GHI $NEW_1\rHello sysop\rtext\r/EX\r", 8);
    EXPECT_EQ(sent(), "OK\rF>\r");
    const PmsMessage* got = pms_msg_find(static_cast<unsigned>(g_pms.highest));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->subject, "Hello sysop");
    EXPECT_STREQ(got->origin, "QB7AAA");
    EXPECT_STREQ(got->mid, "NEW_1");
    EXPECT_EQ(got->status, 'N');
    says("*** DONE\r");
    EXPECT_EQ(pms_fwd_running(), 0);
    EXPECT_EQ(partner().closes, 1);
    EXPECT_EQ(g_pms.activity, 0);
    EXPECT_EQ(pms_fwd_queue_find("QB7AAA", PMS_QUEUE_PARTNER), nullptr); // purged
}

TEST_F(FwdTest, AHangUpAfterTheDeliveriesIsNoWarningButOneInTheMiddleIs) {
    g_log_flags |= LOGF_SERVICES;
    one_partner();
    PmsMessage* p = make('P', "Q1DEF", "QB7XYZ");
    up_to_the_first_proposal();
    says("OK\r", 8);
    says(">\r");
    EXPECT_EQ(p->status, 'F');
    EXPECT_NE(sent().find("F>\r"), std::string::npos);
    // Given the turn with nothing to send, the partner hangs up.
    partner().link_state = LS_NONE;
    run();
    EXPECT_EQ(pms_fwd_running(), 0);
    EXPECT_EQ(level_of("Disc aborts job QB7AAA"), LVL_INFO);

    // A hang-up while a message is under way is worth the operator's eye.
    s_log.clear();
    s_log_levels.clear();
    PmsMessage* q = make('P', "Q1DEF", "QB7XYZ");
    up_to_the_first_proposal();
    EXPECT_NE(sent().find("SP Q1DEF @ QB7XYZ"), std::string::npos);
    partner().link_state = LS_NONE;
    run();
    EXPECT_EQ(pms_fwd_running(), 0);
    EXPECT_EQ(level_of("Disc aborts job QB7AAA"), LVL_NOTICE);
    EXPECT_EQ(q->status, '$');
}

TEST_F(FwdTest, AnAnswerThatIsNeitherOkNorNoKeepsTheMessageQueued) {
    one_partner();
    PmsMessage* p = make('P', "Q1DEF", "QB7XYZ");
    up_to_the_first_proposal();
    EXPECT_NE(sent().find("SP Q1DEF @ QB7XYZ < Q1ABC $"), std::string::npos);
    says("*** Error: something else\r");
    EXPECT_EQ(pms_fwd_running(), 0);
    EXPECT_EQ(p->status, '$');
    EXPECT_EQ(pms_fwd_job_find(pms_fwd_queue_find("QB7AAA", 0), p->number)->state, PMS_JOB_QUEUED);
    EXPECT_FALSE(pms_fwd_queue_busy("QB7AAA"));
}

TEST_F(FwdTest, PartnerFileEntryIsChosenByDayAndHour) {
    file("FWD.SYS", "@QB7AAA F\n1-5\n*\nC 2 QB7AAA\n-\n"
                    "@QB7AAA F\n0,6\n*\nC 1 QB7AAA\nS BBS\n-\n"
                    "@QB7BBB F\n*\n0-3\nC 1 QB7BBB\n-\n");
    file("DISTRIB.SYS", "* * QB7XYZ QB7AAA\n* * QB7UVW QB7BBB\n");
    start();
    make('P', "Q1DEF", "QB7XYZ");
    make('P', "Q1DEF", "QB7UVW");
    offer_link();
    ASSERT_EQ(pms_fwd_start("QB7AAA", PMS_FWD_FORWARD), 0);
    run();
    // Sunday: the second entry, its script sends BBS once connected.
    EXPECT_EQ(sent(), "BBS\r");
    EXPECT_TRUE(logged("Connection to QB7AAA initiated"));
    // No hour of QB7BBB's entry now: no connect, the queue stays.
    FakeTransport::open_result = -1;
    ASSERT_EQ(pms_fwd_start("QB7BBB", PMS_FWD_FORWARD), 0);
    run();
    EXPECT_TRUE(logged("No valid fwd entries for QB7BBB"));
    EXPECT_EQ(pms_fwd_queue_pending("QB7BBB", PMS_QUEUE_PARTNER), 1);
    EXPECT_FALSE(pms_fwd_queue_busy("QB7BBB"));
}

TEST_F(FwdTest, AtMostMaxFwdsSessionsEachOnItsOwnQueue) {
    partners_with_mail({"QB7AAA", "QB7BBB", "QB7CCC", "QB7DDD", "QB7EEE"});
    pms_fwd_kick();
    EXPECT_EQ(pms_fwd_running(), 3);
    int busy = 0;
    for (PmsFwdQueue* q = g_pms_queues; q; q = list_next(q)) {
        busy += q->busy;
        EXPECT_EQ(q->busy != 0, q == g_pms_queues || q == list_next(g_pms_queues) ||
                                    q == list_next(list_next(g_pms_queues)))
            << q->call;
    }
    EXPECT_EQ(busy, 3);
    EXPECT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), -1);
    // A connect that stays pending longer than the script's T 60 fails.
    run();
    g_node_time += 61;
    run();
    EXPECT_TRUE(logged("Failed to downlink to QB7AAA"));
    EXPECT_EQ(pms_fwd_running(), 0);
    pms_fwd_kick();
    EXPECT_EQ(pms_fwd_running(), 3);
}

// A run started while another works takes a partner with mail waiting, not
// one whose jobs were all cancelled since (no purge runs meanwhile).
TEST_F(FwdTest, RunsStartOnlyOnPartnersWithMailWaiting) {
    partners_with_mail({"QB7AAA", "QB7BBB", "QB7CCC"});
    ASSERT_EQ(pms_fwd_start("QB7BBB", PMS_FWD_FORWARD), 0);
    ASSERT_EQ(pms_fwd_queue_cancel("QB7AAA", PMS_QUEUE_PARTNER), 0);
    g_pms_cfg.max_fwds = 2;
    ASSERT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), 0);
    EXPECT_TRUE(pms_fwd_queue_busy("QB7CCC"));
    EXPECT_FALSE(pms_fwd_queue_busy("QB7AAA"));
    EXPECT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), -1);
}

TEST_F(FwdTest, SilentPartnerIsDroppedButASlowLiveLinkIsNot) {
    file("FWD.SYS", "@QB7AAA F\n*\n*\nC 1 QB7AAA\n-\n");
    file("DISTRIB.SYS", "* * * QB7AAA\n");
    g_log_flags |= LOGF_SERVICES;
    start();
    PmsMessage* p = make('P', "Q1DEF", "QB7XYZ");
    offer_link();
    ASSERT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), 0);
    run();
    says("[FBB-7.0.11-AHM$]\r>\r>\r");
    // A congested link takes the body only after five minutes; the wait
    // for the partner's prompt counts from the last byte sent.
    partner().room = false;
    says("OK\r");
    g_node_time += 300;
    run();
    partner().room = true;
    run();
    EXPECT_NE(sent().find("/EX\r"), std::string::npos);
    g_node_time += 100;
    run();
    says(">\r");
    EXPECT_EQ(p->status, 'F');
    EXPECT_EQ(sent(), "F>\r");
    // The partner's own message comes a line every 100 seconds: alive.
    for (const char* line : {"SP QB7NOD < Q1GHI\r", "slow\r", "one\r", "two\r", "/EX\r"}) {
        g_node_time += 100;
        says(line);
        EXPECT_EQ(pms_fwd_running(), 1) << line;
    }
    EXPECT_STREQ(pms_msg_find(static_cast<unsigned>(g_pms.highest))->subject, "slow");
    // Then it says nothing: dropped once 120 seconds have passed.
    g_node_time += 120;
    run();
    EXPECT_EQ(pms_fwd_running(), 1);
    g_node_time += 1;
    run();
    EXPECT_EQ(pms_fwd_running(), 0);
    EXPECT_TRUE(logged("Timeout aborts job QB7AAA"));
}

TEST_F(FwdTest, UnreadableMessageIsGivenUpAfterMaxFwdFails) {
    file("PMS.CFG", "MaxFwdFails=1\n");
    file("DISTRIB.SYS", "* * * QB7AAA\n");
    start();
    PmsMessage* p = make('P', "Q1DEF", "QB7XYZ");
    ASSERT_NE(p, nullptr);
    std::remove("PMS/00001");
    PmsFwdQueue* q = pms_fwd_queue_find("QB7AAA", PMS_QUEUE_PARTNER);
    EXPECT_EQ(pms_fwd_next_job(q, LOG_PMSD, 0), nullptr);
    EXPECT_EQ(pms_fwd_job_find(q, 1)->state, PMS_JOB_FAILED);
    EXPECT_EQ(p->status, '$');
    pms_fwd_queues_purge(); // failed jobs are tried again
    EXPECT_EQ(pms_fwd_job_find(q, 1)->state, PMS_JOB_QUEUED);
    EXPECT_EQ(pms_fwd_next_job(q, LOG_PMSD, 0), nullptr);
    EXPECT_EQ(p->status, 'X');
    EXPECT_EQ(pms_fwd_job_find(q, 1)->state, PMS_JOB_DONE);
    pms_fwd_queues_purge();
    EXPECT_EQ(pms_fwd_queue_find("QB7AAA", PMS_QUEUE_PARTNER), nullptr);
}

uint8_t s_node[7];
int node_lookup(const char* name, uint8_t call[7]) {
    if (std::strcmp(name, "QB7NET") != 0) return -1;
    std::memcpy(call, s_node, 7);
    return 1;
}

TEST_F(FwdTest, NetromScriptConnectsOnwardAndWaitsForItsTexts) {
    ax25_addr_from_text(s_node, "QB7NET");
    auto saved = g_sess_node_lookup;
    g_sess_node_lookup = node_lookup;
    file("FWD.SYS", "@QB7AAA F\n*\n*\nC QB7NET\nC QB7AAA\nW Connected\n-\n");
    file("DISTRIB.SYS", "* * * QB7AAA\n");
    start();
    make('P', "Q1DEF", "QB7XYZ");
    link = FakeTransport::add("QB7NET");
    nr.conns[link].link_state = LS_CONNECTED;
    FakeTransport::open_result = link;
    ASSERT_EQ(pms_fwd_start(nullptr, PMS_FWD_FORWARD), 0);
    run();
    EXPECT_EQ(sent(), "C QB7AAA\r");
    says("QB7NET} Connected to QB7AAA\r");
    EXPECT_TRUE(logged("Awaiting their SID") == false);
    says("*** Connected\r");
    EXPECT_TRUE(logged("Matched: *** Connected"));
    says("[FBB-7.0.11-AHM$]\r>\r");
    EXPECT_EQ(sent(), "[QN-504p-HM$]\r");
    g_sess_node_lookup = saved;
}

} // namespace
