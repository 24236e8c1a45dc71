// APRS messaging: the protocol (acknowledgements, retries, queries,
// bulletins, the tilde form) and the AMSG session of a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "aprs/amsg.h"
#include "aprs_fixture.h"
#include "base/list.h"
#include "link/heard.h"
#include "session/session.h"
#include "support/fake_stream.h"

namespace {

using aprstest::header;
using aprstest::receive;
using aprstest::sent_texts;

class Amsg : public aprstest::AprsSessions {
  protected:
    Port* port = nullptr;
    void SetUp() override {
        AprsSessions::SetUp();
        port = add_port(1);
        port->aprspath = mem_strdup("WIDE1-1");
        std::snprintf(g_cfg.qth, sizeof g_cfg.qth, "Testville");
    }
    // A user at the node prompt who starts AMSG on port 1.
    Session* user(const char* call, int level = LEVEL_USER) {
        Session* s = sess_create(SV_AX25, SK_L2, FakeTransport::add(call));
        EXPECT_NE(s, nullptr);
        s->level = static_cast<uint8_t>(level);
        char w0[] = "amsg", w1[] = "1";
        char* argv[] = {w0, w1};
        CmdCtx ctx = cmd_ctx_session(s);
        amsg_cmd(ctx, 2, argv);
        EXPECT_EQ(s->kind, KD_AMSG);
        output(s);
        return s;
    }
    static std::string type(Session* s, const std::string& line) {
        input(s, line + "\r");
        return output(s);
    }
    static std::vector<std::string> sent() {
        std::vector<std::string> out = sent_texts();
        ax25test::g_sent.clear();
        return out;
    }
    static int pending() { return list_count(g_amsg_pending); }
    static int kept() { return list_count(g_amsg_kept); }
};

TEST_F(Amsg, MessagesToAUserAreShownAndAcknowledged) {
    Session* s = user("Q1USR-5");
    receive(port, header("Q1ABC", "APQN04"), ":Q1USR    :hello there{123");
    receive(port, header("Q1ABC", "APQN04"), ":Q1USR    :no number");
    receive(port, header("Q1ABC", "APQN04"), ":Q1OTHER  :not for you{9");
    EXPECT_EQ(output(s), "[1] Q1ABC>Q1USR: hello there{123\r[1] Q1ABC>Q1USR: no number\r");
    // Only the numbered message is acknowledged, from the user's callsign.
    EXPECT_EQ(sent(), std::vector<std::string>{"Q1USR>APQN04,WIDE1-1::Q1ABC    :ack123"});
    // The same message again within 30 s is not shown twice, but acknowledged
    // again: the sender did not get the first acknowledgement.
    receive(port, header("Q1ABC", "APQN04"), ":Q1USR    :hello there{123");
    EXPECT_EQ(output(s), "");
    EXPECT_EQ(sent(), std::vector<std::string>{"Q1USR>APQN04,WIDE1-1::Q1ABC    :ack123"});
    // From APRS-IS (no port): the acknowledgement goes back there.
    sess_poll_all();
    EXPECT_EQ(aprs_rx_text(nullptr, "Q1NET>APRS,TCPIP*,qAC,T2:  :Q1USR    :from the net{7"), 0);
    EXPECT_EQ(aprs_rx_text(nullptr, "Q1NET>APRS,TCPIP*,qAC,T2::Q1USR    :from the net{7"), 1);
    EXPECT_EQ(output(s), "[0] Q1NET>Q1USR: from the net{7\r");
    EXPECT_TRUE(sent().empty()); // nothing on the air
}

TEST_F(Amsg, RetriesDoubleUntilTenSendsOrAnAck) {
    Session* s = user("Q1USR");
    type(s, "/T Q1ABC");
    EXPECT_NE(type(s, "are you there").find("*** Message "), std::string::npos);
    ASSERT_EQ(pending(), 1);
    unsigned number = g_amsg_pending->number;
    const std::string frame =
        "Q1USR>APQN04,WIDE1-1::Q1ABC    :are you there{" + std::to_string(number);
    EXPECT_EQ(sent(), std::vector<std::string>{frame});
    // Sends at 0, 20, 60, 140, 300, 620, 1260, 2540, 5100 and 10230 s.
    int sends = 1;
    for (uint32_t s_at : {20u, 60u, 140u, 300u, 620u, 1260u, 2540u, 5100u, 10230u}) {
        (void)s_at;
        advance_ms(182u * 55u * (1u << sends) + 55);
        sends++;
        EXPECT_EQ(sent().size(), 1u) << "send " << sends;
    }
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(kept(), 1);
    advance_ms(400000);
    EXPECT_TRUE(sent().empty());
    // ?APRSM from the target sends it again and starts the series anew.
    receive(port, header("Q1ABC", "APQN04"), ":Q1NODE-1 :?APRSM");
    EXPECT_EQ(sent(), std::vector<std::string>{frame});
    EXPECT_EQ(pending(), 1);
    // An ack addressed to another station does not stop it; one to its
    // sender does.
    receive(port, header("Q1ABC", "APQN04"), ":Q1OTHER  :ack" + std::to_string(number));
    EXPECT_EQ(pending(), 1);
    receive(port, header("Q1ABC", "APQN04"), ":Q1USR    :ack" + std::to_string(number));
    EXPECT_EQ(pending(), 0);
    advance_ms(30000);
    EXPECT_TRUE(sent().empty());
    // "Acknowledged ..." is a message, not an acknowledgement.
    receive(port, header("Q1ABC", "APQN04"), ":Q1USR    :Acknowledged{5");
    EXPECT_EQ(output(s).find("Acknowledged{5"), output(s).npos) << "shown";
}

TEST_F(Amsg, LongLinesAreSplitAndBulletinsRepeat) {
    Session* s = user("Q1USR");
    type(s, "/T Q1ABC");
    type(s, std::string(61, 'a') + std::string(61, 'b') + std::string(8, 'c'));
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0].find(":" + std::string(61, 'a') + "{"), std::string::npos) << frames[0];
    EXPECT_NE(frames[2].find(":cccccccc{"), std::string::npos) << frames[2];
    // Tilde mode: 55 characters and a two-digit number.
    type(s, "/U on");
    type(s, std::string(60, 'd'));
    frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].substr(0, 26), "Q1USR>Q1ABC,WIDE1-1:~ddddd");
    EXPECT_EQ(frames[0].size(), 20u + 1 + 55 + 3);
    EXPECT_EQ(frames[0][frames[0].size() - 3], '~');
}

TEST_F(Amsg, BulletinsGoOutTwelveTimes) {
    Session* s = user("Q1USR");
    type(s, "/T BLN1");
    type(s, "net tonight");
    ASSERT_EQ(pending(), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"Q1USR>APQN04,WIDE1-1::BLN1     :net tonight{" +
                                               std::to_string(g_amsg_pending->number)});
    for (int i = 0; i < 11; i++)
        advance_ms(1200000);
    EXPECT_EQ(sent().size(), 11u);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(kept(), 0); // a bulletin is not kept for resending
}

TEST_F(Amsg, QueriesToThePortCallsign) {
    g_cfg.dx_flags = 0;
    struct Case {
        Port* from;
        const char* info;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {port, ":Q1NODE-1 :?APRSP", {"Q1NODE-1>APQN04,WIDE1-1:!5100.00N/00000.00En Testville"}},
        {port, ":q1node-1 :?aprs?", {"Q1NODE-1>APQN04,WIDE1-1:!5100.00N/00000.00En Testville"}},
        {nullptr, ":Q1NODE-1 :?APRSP", {}}, // from the gateway: no reply
        {port, ":Q1NODE-1 :?APRSD", {}},    // nobody heard direct
        {port,
         ":Q1NODE-1 :?APRSS",
         {"Q1NODE-1>APQN04,WIDE1-1:>Quarnel " + std::string(PROGRAM_VERSION) + ", enabled: RELAY"}},
        {port, ":Q1NODE-1 :?PING?", {"Q1NODE-1>APQN04,WIDE1-1::Q1ABC    :Q1ABC>APQN04,DIGI*:"}},
        {port, ":Q1NODE-2 :?APRSP", {}}, // not this port's call
    };
    for (const Case& c : cases) {
        std::string line = std::string("Q1ABC>APQN04,DIGI*:") + c.info;
        aprs_rx_text(c.from, line.c_str());
        EXPECT_EQ(sent(), c.replies) << c.info;
    }
    // With a station heard direct, ?APRSD lists it.
    port->flags |= PORT_MHEARD;
    mh_update(port, header("Q1DIR", "APRS").source, 0, nullptr, nullptr);
    aprs_rx_text(port, "Q1ABC>APQN04::Q1NODE-1 :?APRSD");
    EXPECT_EQ(sent(),
              std::vector<std::string>{"Q1NODE-1>APQN04,WIDE1-1::Q1ABC    :Directs= Q1DIR"});
    mh_all_free();
}

TEST_F(Amsg, TildeFormQueriesAndMessages) {
    Session* s = user("Q1USR");
    // The echo query to the APRS callsign from the gateway goes back there.
    EXPECT_EQ(aprs_rx_text(nullptr, "Q1ABC>Q1NODE:~\xFE~echo me"), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(aprs_rx_text(port, "Q1ABC>Q1NODE-1:~\xFD~"), 1);
    EXPECT_EQ(sent(),
              std::vector<std::string>{"Q1NODE-1>Q1ABC,WIDE1-1:~~No information available~00"});
    // A tilde message to the user: shown, and its number sent back.
    EXPECT_EQ(aprs_rx_text(port, "Q1ABC>Q1USR:~hi there~42"), 1);
    EXPECT_EQ(output(s), "[1] Q1ABC>Q1USR: hi there~42\r");
    EXPECT_EQ(sent(), std::vector<std::string>{"Q1USR>Q1ABC,WIDE1-1:~42"});
}

TEST_F(Amsg, BulletinsAreStoredOncePerSenderAndExpire) {
    aprs_rx_text(port, "Q1ABC>APQN04::BLN1     :first text{1");
    aprs_rx_text(port, "Q1ABC>APQN04::BLN1     :second text{2");
    aprs_rx_text(port, "Q1ABC>APQN04::BLNAWX   :announcement");
    ASSERT_EQ(list_count(g_amsg_bulletins), 2);
    const AprsBulletin* b1 = g_amsg_bulletins;
    EXPECT_STREQ(b1->text, "second text");
    EXPECT_STREQ(list_next(b1)->group, "WX   ");
    uint32_t start = g_uptime_seconds;
    g_uptime_seconds = start + 14401;
    amsg_expire();
    EXPECT_EQ(list_count(g_amsg_bulletins), 1); // the numbered bulletin went after 4 hours
    EXPECT_EQ(g_amsg_bulletins->id, 'A');
    g_uptime_seconds = start + 345601;
    amsg_expire();
    EXPECT_EQ(list_count(g_amsg_bulletins), 0);
    g_uptime_seconds = start;
}

TEST_F(Amsg, SessionCommands) {
    Session* guest = user("Q1GST", LEVEL_GUEST);
    EXPECT_NE(type(guest, "hello").find("Permission denied"), std::string::npos);
    Session* s = user("Q1USR");
    EXPECT_NE(type(s, "hello").find("use \"/T <call>\" to set target"), std::string::npos);
    EXPECT_NE(type(s, "/t q1abc").find("Target is \"Q1ABC\""), std::string::npos);
    EXPECT_NE(type(s, "/T -x").find("Target is \"\""), std::string::npos);
    EXPECT_NE(type(s, "/M on").find("Monitor is ON"), std::string::npos);
    EXPECT_NE(type(s, "/M yes").find("Monitor is OFF"), std::string::npos);
    EXPECT_NE(type(s, "/C 123").find("Message not found"), std::string::npos);
    EXPECT_NE(type(s, "/D").find("None heard"), std::string::npos);
    EXPECT_NE(type(s, "/Z").find("Invalid command"), std::string::npos);
    EXPECT_NE(type(s, "/Q").find("Leaving APRS messaging mode"), std::string::npos);
    EXPECT_EQ(s->kind, KD_CMD);
    EXPECT_FALSE(amsg_user_online("Q1USR"));
}

} // namespace
