// The mailbox session over a scripted AX.25 transport: greetings, prompts,
// guests, message entry by users and partners with their refusals, the
// reverse turn after a partner's "F>", and what the end of a session keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/util.h"
#include "pms/pms_api.h"
#include "pms/pms_entry.h"
#include "pms/mailbox_fixture.h"
#include "pms/pms_session.h"
#include "pms/pms_users.h"
#include "session/session.h"
#include "support/fake_stream.h"

namespace {

TEST_F(MailboxTest, GreetingByEntryAndMailboxKind) {
    start();
    ASSERT_NE(post("Q1USR"), nullptr);
    Session* s = connect("Q1USR-3");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, KD_PMS);
    EXPECT_STREQ(mailbox(s)->user.call, "Q1USR");
    EXPECT_EQ(out(s), "[QN-504p-HM$]\rWelcome to QB7NOD's PMS\rYou have 1 new message \r"
                      "Please use the 'NH' command to set your 'home' BBS.\r"
                      "\r[0] B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >\r");
    EXPECT_EQ(g_pms.activity, 1);

    // A full BBS: service 50 and "PMS b" greet as a BBS; the PMS command
    // alone greets as a PMS that hides bulletins.
    g_cfg.pms_type = 4;
    ASSERT_NE(post("Q1BBS"), nullptr);
    ASSERT_NE(post("Q1BBS"), nullptr);
    Session* b = connect("Q1BBS", SV_BBS);
    EXPECT_EQ(b->kind, KD_BBS);
    std::string greeting = out(b);
    EXPECT_NE(greeting.find("Welcome to QB7NOD BBS\rYou have 2 new messages\r"), std::string::npos);
    struct Command {
        const char* line;
        const char* welcome;
        bool hides_bulletins;
        int kind;
    } commands[] = {
        {"PMS b", "Connected to BBS\r[QN-504p-HM$]\rWelcome to QB7NOD BBS\r", false, KD_BBS},
        {"PMS", "Connected to PMS\r[QN-504p-HM$]\rWelcome to QB7NOD's PMS\r", true, KD_PMS},
    };
    for (const Command& c : commands) {
        Session* shell = connect("Q1SHL", SV_AX25);
        shell->kind = KD_CMD;
        out(shell);
        char line[16];
        std::snprintf(line, sizeof line, "%s", c.line);
        ArgWords<2> argv;
        int argc = util_parse_args(line, argv);
        CmdCtx ctx = cmd_ctx_session(shell);
        pms_cmd_pms(ctx, argc, argv);
        sess_uplink_flush(shell);
        EXPECT_EQ(out(shell).rfind(c.welcome, 0), 0u) << c.line;
        EXPECT_EQ((mailbox(shell)->mode & PMS_MODE_NO_BULLETINS) != 0, c.hides_bulletins) << c.line;
        EXPECT_EQ(shell->kind, c.kind);
        EXPECT_TRUE(shell->flags & SF_RETURN_TO_NODE);
    }
}

TEST_F(MailboxTest, GuestsAreMarkedAndMayOnlyWriteToTheSysop) {
    start();
    struct Guest {
        const char *call, *marked;
    } guests[] = {{"Q1ABC", "Q1ABC~"}, {"QB7ABC-2", "~B7ABC"}};
    for (const Guest& g : guests) {
        Session* s = connect(g.call, SV_AX25);
        s->level = LEVEL_GUEST;
        ASSERT_EQ(pms_session_new(s), 0);
        s->kind = KD_PMS;
        sess_uplink_flush(s);
        EXPECT_STREQ(mailbox(s)->user.call, g.marked);
        EXPECT_EQ(out(s).find("'NH'"), std::string::npos);
        type(s, "SP Q1DEF\nSB ALL\nSP SYSOP");
        std::string text = out(s);
        EXPECT_EQ(text.rfind("Permission denied\r", 0), 0u) << text;
        EXPECT_NE(text.find("\rPermission denied\r"), std::string::npos) << text;
        EXPECT_NE(text.find("To: SYSOP @ QB7NOD\rEnter subject"), std::string::npos) << text;
        sess_close(s);
    }
    // Guests leave no user record or connection history.
    EXPECT_FALSE(exists("USERS.DAT"));
    EXPECT_FALSE(exists("JLIST.DAT"));
}

TEST_F(MailboxTest, ProposalLinesParse) {
    struct Case {
        const char* line;
        int result;
        char type;
        const char *to, *at, *from, *mid;
    } cases[] = {
        {"SB ALL @ WW < Q1ABC $ABC_123", 1, 'B', "ALL", "WW", "Q1ABC", "ABC_123"},
        {"sp q1def@qb7xyz.#23.gbr.eu<q1abc $Mixed_Case1", 1, 'P', "Q1DEF", "QB7XYZ.#23.GBR.EU",
         "Q1ABC", "Mixed_Case1"},
        {"SP  Q1DEF  @  EU  <  Q1ABC  ", 1, 'P', "Q1DEF", "EU", "Q1ABC", ""},
        {"S Q1DEF", 1, ' ', "Q1DEF", "", "", ""},
        {"SB ALL @ WW < Q1ABC $123456789ABCD", -1, 'B', "ALL", "WW", "Q1ABC", "123456789ABCD"},
        {"SB ALL @ WW < Q1ABC $12 34", -1, 'B', "ALL", "WW", "Q1ABC", "12 34"},
        {"SP Q1DEF HELLO", 0, 'P', "Q1DEF HELLO", "", "", ""},
        {"SB ALL @ NORTH EU", 0, 'B', "ALL", "NORTH EU", "", ""},
        {"SP", 0, 'P', "", "", "", ""},
        {"L 12", 0, 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        PmsProposal p;
        EXPECT_EQ(pms_parse_proposal(c.line, &p), c.result) << c.line;
        if (!c.type) continue;
        EXPECT_EQ(p.type, c.type) << c.line;
        EXPECT_STREQ(p.to, c.to) << c.line;
        EXPECT_STREQ(p.at, c.at) << c.line;
        EXPECT_STREQ(p.from, c.from) << c.line;
        EXPECT_STREQ(p.mid, c.mid) << c.line;
    }
}

TEST_F(MailboxTest, UserEntersMessagesEndedEveryWay) {
    start();
    Session* s = connect("Q1USR");
    out(s);
    type(s, "SP q1def\nHello there\nfirst line\nsecond line\n/ex");
    EXPECT_EQ(out(s), "To: Q1DEF @ QB7NOD\rEnter subject (or empty line to abort):\r"
                      "\rEnter message, ending ctrl-Z or /EX (/QQ to abort)\r"
                      "\r*** Message 1 saved\r"
                      "\r[0] B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >\r");
    const PmsMessage* m = pms_msg_find(1);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->from, "Q1USR");
    EXPECT_STREQ(m->subject, "Hello there");
    EXPECT_EQ(m->status, 'N');
    EXPECT_NE(read("00001").find("\n\nfirst line\nsecond line\n"), std::string::npos);
    EXPECT_EQ(mailbox(s)->user.msgs_sent, 1u);

    // Ctrl-Z alone or at the end of the last line gives the same text.
    type(s, "SP Q1DEF\nz\nhello\n\x1A");
    type(s, "SP Q1DEF\nz\nhello\x1A");
    std::string two = read("00002"), three = read("00003");
    EXPECT_EQ(two.substr(two.size() - 8), "\n\nhello\n");
    EXPECT_EQ(three.substr(three.size() - 8), "\n\nhello\n");
    // /QQ and an empty subject abort.
    out(s);
    type(s, "SP Q1DEF\nz\nnot this\n/qq\nSP Q1DEF\n\n");
    std::string aborted = out(s);
    EXPECT_NE(aborted.find("(/QQ to abort)\rOperation aborted\r"), std::string::npos);
    EXPECT_NE(aborted.find("to abort):\rOperation aborted\r"), std::string::npos);
    EXPECT_EQ(g_pms.count, 3);
    EXPECT_EQ(mailbox(s)->state, PMS_IN_COMMAND);
}

TEST_F(MailboxTest, UserSendingPartnerProposalsIsStopped) {
    start();
    Session* s = connect("Q1USR");
    out(s);
    type(s, "SB ALL @ EU < Q1ABC");
    EXPECT_EQ(out(s), "NO - Protocol violation (no SID)\r");
    EXPECT_TRUE(ended(s));
}

TEST_F(MailboxTest, PartnerDeliversAndDuplicatesAreRefused) {
    file("DISTRIB.SYS", "B * * QB7AAA\n");
    g_cfg.pms_type = 3;
    start();
    pms_mid_add('B', "ABC_123");
    pms_mid_add('P', "DEF_456");
    Session* s = connect("QB7BBB");
    out(s);
    type(s, "[FBB-7.0.11-AB1FHMRX$]");
    EXPECT_EQ(out(s), ">\r");
    PmsSession* ps = mailbox(s);
    EXPECT_EQ(ps->sid_flags, PMS_SID_A | PMS_SID_B | PMS_SID_F | PMS_SID_H | PMS_SID_MID |
                                 PMS_SID_R | PMS_SID_BID);
    EXPECT_FALSE(s->flags & SF_RETURN_TO_NODE);
    type(s, "SB ALL @ WW < Q1ABC $abc_123\nSP Q1DEF < Q1ABC $DEF_456\nSX Q1DEF < Q1ABC\n"
            "SP Q1 DEF < Q1ABC\nSB ALL @ WW < Q1ABC $123456789ABCD");
    EXPECT_EQ(out(s), "NO - BID\r>\rNO - MID\r>\rNO - Type\r>\rNO - Malformed\r>\r"
                      "NO - Malformed\r>\r");
    type(s, "SB ALL @ WW < Q1ABC $NEW_1\nNews\nline one\nline two\n/EX");
    EXPECT_EQ(out(s), "OK\r>\r");
    const PmsMessage* m = pms_msg_find(1);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->subject, "News");
    EXPECT_STREQ(m->mid, "NEW_1");
    EXPECT_STREQ(m->origin, "QB7BBB");
    EXPECT_EQ(m->status, '$');
    // A partner's message carries only the R: line this mailbox adds.
    std::string f = read("00001");
    EXPECT_NE(f.find("\nNews\nR:231114/2213Z @:QB7NOD"), std::string::npos);
    EXPECT_NE(f.find("\nline one\nline two\n"), std::string::npos);
    EXPECT_EQ(f.find("From: "), std::string::npos);
    EXPECT_EQ(pms_fwd_queue_pending("QB7AAA", PMS_QUEUE_PARTNER), 1);
    // Anything but a proposal or "F>" from a partner ends the mailbox.
    type(s, "L");
    EXPECT_TRUE(ended(s));
}

TEST_F(MailboxTest, PartnerTakesItsQueueInReverse) {
    file("DISTRIB.SYS", "* * * QB7BBB\n");
    start();
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, "first\nsecond", 13);
    ASSERT_EQ(pms_create_message('P', "Q1DEF", "QB7XYZ", "Q1ABC", "one", text, 0), 0);
    ASSERT_EQ(pms_create_message('B', "ALL", "WW", "Q1ABC", "two", text, 0), 0);
    ASSERT_EQ(pms_create_message('B', "ALL", "EU", "Q1ABC", "three", text, 0), 0);
    mbuf_free_chain(&text);
    char mid1[16], mid2[16];
    std::strcpy(mid1, pms_msg_find(1)->mid);
    std::strcpy(mid2, pms_msg_find(2)->mid);
    Session* s = connect("QB7BBB-1");
    out(s);
    // Features H and M without $: the bulletin goes without its BID.
    type(s, "[XYZ-1.0-HM]\nF>");
    EXPECT_EQ(out(s), std::string(">\rSP Q1DEF @ QB7XYZ < Q1ABC $") + mid1 + "\r");
    EXPECT_TRUE(pms_fwd_queue_busy("QB7BBB"));
    type(s, "OK");
    std::string sent = out(s);
    EXPECT_NE(sent.find("one\r"), std::string::npos);
    // Line feeds go out as carriage returns; a text without a final line
    // end gets one before "/EX".
    EXPECT_EQ(sent.substr(sent.size() - 19), "\r\rfirst\rsecond\r/EX\r");
    type(s, "F>");
    EXPECT_EQ(out(s), "SB ALL @ WW < Q1ABC\r");
    EXPECT_EQ(pms_msg_find(1)->status, 'F');
    // "N - BID": the partner has it; settled as forwarded.
    type(s, "N - BID");
    EXPECT_EQ(out(s), "SB ALL @ EU < Q1ABC\r");
    EXPECT_EQ(pms_msg_find(2)->status, 'F');
    EXPECT_NE(std::string(mid2), "");
    // A line that is no answer ends the exchange; the message stays queued.
    type(s, "Huh?");
    EXPECT_TRUE(ended(s));
    EXPECT_EQ(pms_msg_find(3)->status, '$');
    EXPECT_FALSE(pms_fwd_queue_busy("QB7BBB"));
    EXPECT_EQ(pms_fwd_queue_pending("QB7BBB", PMS_QUEUE_PARTNER), 1);
    EXPECT_EQ(pms_fwd_job_find(pms_fwd_queue_find("QB7BBB", 0), 3)->state, PMS_JOB_QUEUED);
}

// The partner QB7BBB connects, is offered message 1 in reverse and takes it
// while its connection has room for a few packets only: its session, and
// in *got what it received in the pass of its "OK".
Session* reverse_with_little_room(MailboxTest& t, std::string* got) {
    Session* s = t.connect("QB7BBB-1");
    MailboxTest::out(s);
    MailboxTest::type(s, "[XYZ-1.0-HM]\nF>");
    EXPECT_NE(MailboxTest::out(s).find("SP Q1DEF"), std::string::npos);
    FakeConn& c = MailboxTest::conn(s);
    c.room_sends = static_cast<int>(c.sent_sizes.size()) + 4;
    MailboxTest::type(s, "OK");
    *got = MailboxTest::out(s);
    c.room_sends = -1;
    return s;
}

// A text sent in reverse waits for room over several passes; an edit of
// the message meanwhile replaces the text it was sent from. The sending
// goes on after the lines already sent, in the new text, and a text let go
// of before the partner's "OK" is loaded again, not sent empty.
TEST_F(MailboxTest, ATextSentInReverseGoesOnAfterAnEditOfTheMessage) {
    file("DISTRIB.SYS", "* * * QB7BBB\n");
    start();
    auto lines = [](char mark, int n) {
        std::string text;
        for (int i = 1; i <= n; i++)
            text += mark + std::to_string(i) + std::string(60, mark) + "\n";
        return text;
    };
    std::string old_text = lines('a', 400), new_text = lines('b', 400);
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, old_text.c_str(), static_cast<int>(old_text.size() + 1));
    ASSERT_EQ(pms_create_message('P', "Q1DEF", "QB7XYZ", "Q1ABC", "one", text, 0), 0);
    ASSERT_EQ(pms_create_message('P', "Q1DEG", "QB7XYZ", "Q1ABC", "two", text, 0), 0);
    mbuf_free_chain(&text);
    PmsMsgEdit edit{};
    edit.text = new_text.c_str();

    // Room for a few packets only, then none until the edit is made.
    std::string before;
    Session* s = reverse_with_little_room(*this, &before);
    ASSERT_EQ(before.find("/EX"), std::string::npos) << "all went in one pass";
    ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(1), &edit, 0), 0);
    for (int i = 0; i < 50; i++)
        sess_poll_all();
    // The text goes by line numbers: the old text's lines (its header
    // lines, then a1, a2 ...) up to where the edit came, the new text's
    // lines (b1 ... b400, no header) from the next number on, then the end.
    std::string all = before + out(s);
    size_t at = all.find('\r') + 1; // after the subject
    size_t header = std::count(
        all.begin() + static_cast<long>(at),
        all.begin() + static_cast<long>(all.find("\ra1" + std::string(60, 'a')) + 1), '\r');
    int number = 0;
    char mark = 'a';
    for (size_t end; (end = all.find('\r', at)) != std::string::npos && all[at] != '/';
         at = end + 1) {
        std::string line = all.substr(at, end - at);
        ++number;
        if (line[0] == 'b') mark = 'b';
        if (mark == 'b') {
            ASSERT_EQ(line, 'b' + std::to_string(number) + std::string(60, 'b'))
                << "line " << number;
        } else if (number > static_cast<int>(header)) {
            ASSERT_EQ(line, 'a' + std::to_string(number - header) + std::string(60, 'a'))
                << "line " << number;
        }
    }
    EXPECT_NE(all.find("\ra2" + std::string(60, 'a')), std::string::npos); // some of the old went
    EXPECT_EQ(number, 400);
    EXPECT_EQ(mark, 'b');
    EXPECT_EQ(all.substr(at), "/EX\r");

    // The second message's text is let go of by an edit before the "OK".
    type(s, "F>");
    ASSERT_NE(out(s).find("SP Q1DEG"), std::string::npos);
    ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(2), &edit, 0), 0);
    type(s, "OK");
    for (int i = 0; i < 50; i++)
        sess_poll_all();
    std::string second = out(s);
    EXPECT_NE(second.find("\rb1" + std::string(60, 'b') + "\r"), std::string::npos)
        << second.substr(0, 80);
    EXPECT_NE(second.find("b400" + std::string(60, 'b') + "\r/EX\r"), std::string::npos);
}

// A line longer than all a connection and its stream keep (a megabyte)
// goes in reverse a part at a time as the partner's connection takes it,
// not in one pass, where the part beyond what is kept was lost.
TEST_F(MailboxTest, AVeryLongLineGoesInReverseAPartAtATime) {
    file("DISTRIB.SYS", "* * * QB7BBB\n");
    start();
    std::string line(3 << 20, ' ');
    for (size_t i = 0; i < line.size(); i++)
        line[i] = static_cast<char>('a' + i % 26);
    std::string body = "first\n" + line + "\nlast\n";
    Mbuf* text = nullptr;
    mbuf_enqueue_copy(&text, body.c_str(), static_cast<int>(body.size() + 1));
    ASSERT_EQ(pms_create_message('P', "Q1DEF", "QB7XYZ", "Q1ABC", "one", text, 0), 0);
    mbuf_free_chain(&text);

    std::string before;
    Session* s = reverse_with_little_room(*this, &before);
    EXPECT_LT(before.size(), 64u * 1024) << "the long line went in one pass";
    for (int i = 0; i < 5; i++)
        sess_poll_all();
    std::string all = before + out(s);
    EXPECT_NE(all.find("\rfirst\r" + line + "\rlast\r/EX\r"), std::string::npos)
        << all.size() << " bytes sent";
}

TEST_F(MailboxTest, EndOfSessionKeepsTheUserAndTheConnectionLists) {
    start();
    Session* s = connect("Q1USR");
    type(s, "SP Q1DEF\nsubject\ntext\n/EX");
    g_node_time = T0 + 75;
    sess_close(s);
    EXPECT_EQ(read("USERS.DAT"), "Q1USR 1700000075 1 25 0 1 0 0 75\n");
    std::string j = read("JLIST.DAT");
    EXPECT_EQ(j.rfind("Q1USR 1700000075 75 1700000075 1 75 0 1 ", 0), 0u) << j;
    std::string k = read("JKLIST.DAT");
    EXPECT_EQ(k.rfind("Q1USR 1700000000 1700000075 75 0 1 ", 0), 0u) << k;
    EXPECT_EQ(g_pms.activity, 0);
    // The next session of the same user starts from the stored record.
    Session* again = connect("Q1USR-5");
    EXPECT_EQ(mailbox(again)->user.times_on, 1u);
    EXPECT_EQ(mailbox(again)->user.msgs_sent, 1u);
}

TEST_F(MailboxTest, JsonLinesGoToTheCommandHandlerWithoutAPrompt) {
    start();
    Session* s = connect("Q1USR");
    out(s);
    type(s, "{\"cmd\": \"status\"}");
    std::string text = out(s);
    EXPECT_EQ(text.find("B,H,I,J"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{", 0), 0u) << text;
    type(s, "");
    EXPECT_EQ(out(s), "() Invalid command - enter ? for command list\r"
                      "\r[0] B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >\r");
}

} // namespace
