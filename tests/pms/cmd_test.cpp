// The mailbox command language as a station sees it: the command table's
// matching and refusals, what each level may list, read, kill, hold and
// copy, the pauses of long listings and messages, the edit dialogues and
// the forwarding controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pms/mailbox_fixture.h"
#include "pms/pms_api.h"
#include "pms/pms_cmds.h"
#include "pms/pms_fwdq.h"
#include "pms/pms_screen.h"
#include "pms/pms_session.h"
#include "pms/pms_store.h"
#include "pms/pms_wp.h"

namespace {

constexpr const char* PROMPT = "B,H,I,J,K,KM,L,LM,LN,M,N,R,SB,SP,SR,U,? >";

struct MailCommandTest : MailboxTest {
    // Header line "number TS from received to[@at] [MID]".
    static void msg(unsigned number, const char* ts, const char* from, const char* to,
                    const std::string& body = "R:231114/2213Z @:QB7NOD\nhello\n",
                    const char* subject = "subject", uint32_t received = T0 - 100) {
        char header[160];
        std::snprintf(header, sizeof header, "%u %s %s %u %s", number, ts, from, received, to);
        message_file(number, header, subject, body);
    }
    // A station at a level, its greeting read.
    Session* user(const char* call, int level = LEVEL_USER) {
        Session* s = connect(call);
        s->level = level;
        out(s);
        return s;
    }
    // The text a line gets in answer, the prompt included.
    static std::string ask(Session* s, const std::string& line) {
        type(s, line);
        return out(s);
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // Numbers listed by a listing (first column of each list line).
    static std::string listed(const std::string& text) {
        std::string numbers;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\r', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            unsigned n;
            char t, st;
            if (std::sscanf(line.c_str(), "%u %c%c", &n, &t, &st) == 3 && line.size() > 40)
                numbers += (numbers.empty() ? "" : " ") + std::to_string(n);
            pos = end + 1;
        }
        return numbers;
    }
};

TEST_F(MailCommandTest, TableMatchesByOrderAndRefusesByLevelAndWords) {
    msg(12, "PN", "Q1ABC", "Q1USR");
    start();
    Session* guest = user("Q1GST", LEVEL_GUEST);
    Session* u = user("Q1USR");
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    struct Case {
        Session* who;
        const char* line;
        const char* answer;
    } cases[] = {
        {u, "H", "Use \"?\" to list commands and brief syntax, or \"H\" for detailed help"},
        {u, "HOLDX 12", "(HOLDX) Invalid command - enter ? for command list\r"},
        {u, "LPRIV", "(LPRIV) Invalid command"},
        {u, "NCOLOR on", "(NCOLOR) Invalid command"},
        {u, "HO 12", "Command needs SYSOP status\r"},
        {sysop, "HO 12", "\r1 Messages Held\r"},
        {guest, "RM", "Command needs SYSOP status\r"},
        {u, "LS", "Syntax: LS[ubj] <text>\r"},
        {u, "LS ?", "Syntax: LS[ubj] <text>\r"},
        {u, "? list", "Syntax: L[ist]\r"},
        {u, "? L", "Syntax for [L] not found\r"},
        {u, "I@", "Syntax: I@ <bbs>\r"},
        {u, "IN", "Information about this mailbox:"}, // Info comes first
        {u, "E 1", "Command needs SYSOP status\r"},
    };
    for (const Case& c : cases) {
        std::string text = ask(c.who, c.line);
        EXPECT_TRUE(has(text, c.answer)) << c.line << ": " << text;
    }
    EXPECT_EQ(pms_msg_find(12)->status, PMS_ST_HELD);
}

TEST_F(MailCommandTest, QuestionMarkListsWhatTheLevelMayUse) {
    start();
    Session* u = user("Q1USR");
    EXPECT_EQ(ask(u, "?"), "Help:\r\rUse  \"? *\" to list available commands in brief\r"
                           "Use  \"? **\" for a more detailed list\r"
                           "\rUse \"? <cmd>\" for syntax of <cmd>\r"
                           "Wildcards are accepted, e.g.  \"? I*\"\r"
                           "\r[0] " +
                               std::string(PROMPT) + "\r");
    // Seven names a line, only rows of levels 0 and 1.
    std::string brief = ask(u, "? *");
    EXPECT_EQ(brief.rfind("Full command list:\r\r  ?         Bye       CB        CP        Help"
                          "      Info      I@        \r  IC        IH",
                          0),
              0u)
        << brief;
    EXPECT_FALSE(has(brief, "EC  ")) << brief;
    EXPECT_FALSE(has(brief, "Hold")) << brief;
    std::string lrows = ask(u, "? L*");
    EXPECT_TRUE(has(lrows, "\r  Command    Syntax               Description\r"
                           "  ---------- -------------------- ------"))
        << lrows;
    EXPECT_TRUE(has(lrows, "  LS         LS[ubj] <text>       List mail whose subject contains"))
        << lrows;
    EXPECT_FALSE(has(lrows, "  LH ")) << lrows; // a sysop's row
    EXPECT_FALSE(has(lrows, "  Kill")) << lrows;
}

TEST_F(MailCommandTest, EveryCommandThePromptOffersHasItsSyntax) {
    start();
    Session* u = user("Q1USR");
    // The prompt's words, each asked for as it is shown there.
    const std::string prompt = PROMPT;
    size_t pos = 0;
    for (size_t comma; (comma = prompt.find(',', pos)) != std::string::npos; pos = comma + 1) {
        std::string word = prompt.substr(pos, comma - pos);
        std::string text = ask(u, "? " + word);
        EXPECT_TRUE(has(text, "Syntax: ")) << word << ": " << text;
    }
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"? SP", "Syntax: SP [call] [@ bbs]"},
        {"? sb", "Syntax: SB <category> [@ area]"},
        {"? R", "(R runs Read) Syntax: R[ead] <n [...]>\r"},
        {"? KM", "Syntax: KM\r"},
    };
    for (const Case& c : cases) {
        std::string text = ask(u, c.line);
        EXPECT_TRUE(has(text, c.answer)) << c.line << ": " << text;
    }
    // A guest is not pointed at a row above his level.
    EXPECT_FALSE(has(ask(user("Q1GST", LEVEL_GUEST), "? R"), "runs"));
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    EXPECT_TRUE(has(ask(sysop, "? FP"), "Syntax: FP [fwdlist]\r"));
    for (const PmsCommandEntry* row = g_pms_commands; row->name; row++)
        EXPECT_TRUE(row->syntax && row->syntax[0] && row->help && row->help[0]) << row->name;
}

TEST_F(MailCommandTest, InfoCountsMessagesAndDatesThem) {
    msg(1, "BN", "Q1ABC", "ALL", "R:231114/2213Z @:QB7NOD\nhello\n", "s", T0 - 86400);
    start();
    Session* u = user("Q1USR");
    std::string one = ask(u, "I");
    EXPECT_TRUE(has(one, "There are currently 1 messages: 0 private and 1 bulletins\r\r")) << one;
    EXPECT_FALSE(has(one, "The oldest")) << one;
    EXPECT_TRUE(has(one, "  The newest is dated Mon, 13 Nov 2023 22:13:20")) << one;
    ASSERT_NE(post("Q1USR"), nullptr);
    std::string two = ask(u, "INFO");
    EXPECT_TRUE(has(two, "2 messages: 1 private and 1 bulletins")) << two;
    EXPECT_TRUE(has(two, "  The oldest is dated Mon, 13 Nov 2023 22:13:20")) << two;
    EXPECT_TRUE(has(two, "  The newest is dated Tue, 14 Nov 2023 22:13:20")) << two;
}

TEST_F(MailCommandTest, ListingsShowEachLevelWhatItMaySee) {
    msg(1, "PN", "Q1ABC", "Q1USR"); // to the user
    msg(2, "PN", "Q1USR", "Q1ABC"); // from the user
    msg(3, "PN", "Q1ABC", "Q1XYZ"); // someone else's
    msg(4, "PN", "Q1ABC", "ALL");   // to all
    msg(5, "BN", "Q1ABC", "NEWS");  // a bulletin
    msg(6, "PH", "Q1ABC", "Q1USR"); // held, though to the user
    msg(7, "BH", "Q1ABC", "NEWS");  // a held bulletin
    start();
    struct Case {
        int level;
        const char* line;
        const char* numbers;
    } cases[] = {
        {LEVEL_USER, "L 1", "1 2 4 5"},
        {LEVEL_SYSOP, "L 1", "1 2 3 4 5 6 7"},
        {LEVEL_GUEST, "L 1", "4 5"},
        {LEVEL_USER, "LL 2", "5 4"},
        {LEVEL_USER, "LB", "5"},
        {LEVEL_USER, "LM", "1"},
        {LEVEL_USER, "M", "2"},
        {LEVEL_USER, "L> Q1XYZ", ""},
        {LEVEL_SYSOP, "L> Q1XYZ", "3"},
        {LEVEL_USER, "LU", "1 2 4 5"},
        {LEVEL_USER, "LS SUBJ", "1 2 4 5"},
        {LEVEL_USER, "LT hello", "1 2 4 5"},
        {LEVEL_USER, "L 2 4", "2 4"},
    };
    for (const Case& c : cases) {
        Session* s = user(c.level == LEVEL_GUEST ? "Q1GST" : "Q1USR", c.level);
        std::string text = ask(s, c.line);
        EXPECT_EQ(listed(text), c.numbers) << c.level << " " << c.line << ": " << text;
        if (!c.numbers[0]) {
            EXPECT_TRUE(has(text, "No messages found\r")) << text;
        }
        sess_close(s);
    }
    // A bare L goes on from what the user listed last time.
    Session* again = user("Q1USR");
    mailbox(again)->user.last_listed = 2;
    EXPECT_EQ(listed(ask(again, "L")), "4 5");
}

TEST_F(MailCommandTest, ListLineColumns) {
    start();
    struct Case {
        unsigned size;
        uint32_t age;
    } cases[] = {
        {12345, 59999}, // the time of day until 60000 seconds have passed
        {9999, 60000},
    };
    unsigned n = 1;
    for (const Case& c : cases) {
        std::string body(c.size - 1, 'x');
        body += "\n";
        msg(n, "BN", "Q1ABC", "ALL", body, "sizes", T0 - c.age);
        n++;
    }
    start();
    Session* u = user("Q1USR");
    std::string text = ask(u, "L");
    EXPECT_TRUE(has(text, "    1 BN 05:33  12K  ALL            Q1ABC  sizes\r")) << text;
    EXPECT_TRUE(has(text, "    2 BN 14/11 9999  ALL            Q1ABC  sizes\r")) << text;
}

TEST_F(MailCommandTest, LongListingPausesAPageAtATime) {
    for (unsigned n = 1; n <= 16; n++)
        msg(n, "BN", "Q1ABC", "ALL");
    start();
    Session* u = user("Q1USR");
    mailbox(u)->user.page_length = 10;
    std::string first = ask(u, "LA 100");
    EXPECT_EQ(listed(first), "1 2 3 4 5 6 7 8");
    EXPECT_TRUE(has(first, "\r[0] (A)bort list, (R)ead msg(s), or (CR) to continue >\r")) << first;
    // Each page has its heading; the eighth line of the second page is the
    // last message, so the next empty line finds nothing more.
    std::string second = ask(u, "");
    EXPECT_EQ(listed(second), "9 10 11 12 13 14 15 16");
    EXPECT_TRUE(has(second, " Msg# TS Rcvd")) << second;
    std::string third = ask(u, "");
    EXPECT_TRUE(has(third, "No messages found\r")) << third;
    EXPECT_TRUE(has(third, PROMPT)) << third;
    // A paused listing: a number reads it, A ends the listing.
    ask(u, "LA 100");
    std::string read = ask(u, "3");
    EXPECT_TRUE(has(read, "Msg#: 3  Type: BN")) << read;
    ask(u, "LA 100");
    EXPECT_TRUE(has(ask(u, "A"), "Operation aborted\r"));
    EXPECT_FALSE(mailbox(u)->mode & PMS_MODE_LIST_PAUSED);
}

TEST_F(MailCommandTest, ReadingShowsTheTextPagesItAndMarksOwnMailRead) {
    msg(5, "PN", "Q1ABC", "Q1USR",
        "R:231114/2213Z @:QB7NOD\nR:231114/2200Z @:QB7OTH\n\nfirst line\nsecond line\n", "five");
    msg(6, "PN", "Q1ABC", "Q1USR",
        "R:231114/2213Z @:QB7NOD\nDate: today\nFrom: q1abc\n\ntext of six\n", "six");
    msg(7, "PN", "Q1ABC", "Q1USR");
    // Straight after the R: lines, without an empty line: still shown.
    msg(8, "PN", "Q1ABC", "Q1USR", "R:231114/2213Z @:QB7NOD\ntext right away\n");
    start();
    Session* u = user("Q1USR");
    std::string five = ask(u, "R 5 6 7");
    EXPECT_TRUE(has(five, "Msg#: 5  Type: PN  Size: ")) << five;
    EXPECT_TRUE(has(five, "\rFrom: Q1ABC\rTo:   Q1USR\rSubj: five\r\r\rfirst line\rsecond line\r"
                          "\r[ end of message 5 ]\r"))
        << five;
    EXPECT_FALSE(has(five, "R:2311")) << five;
    EXPECT_TRUE(has(five, "\r[5] (N)ext message, (R)eply, or (Q)uit reading list >\r")) << five;
    EXPECT_EQ(pms_msg_find(5)->status, PMS_ST_READ);
    std::string six = ask(u, "N");
    EXPECT_TRUE(has(six, "Subj: six\r\r\rtext of six\r")) << six;
    EXPECT_FALSE(has(six, "Date: today")) << six;
    // Q abandons 7: unread, and the main prompt is back.
    std::string quit = ask(u, "Q");
    EXPECT_TRUE(has(quit, PROMPT)) << quit;
    EXPECT_EQ(pms_msg_find(7)->status, PMS_ST_NEW);
    EXPECT_TRUE(has(ask(u, "R 8"), "text right away\r"));
    // RH shows the routing lines.
    std::string rh = ask(u, "RH 5");
    EXPECT_TRUE(has(rh, "R:231114/2213Z @:QB7NOD\rR:231114/2200Z @:QB7OTH\r\rfirst line")) << rh;
    // While a reading list waits, command lines are not run.
    ask(u, "R 5 6");
    std::string held = ask(u, "K 6");
    EXPECT_TRUE(has(held, "[5] (N)ext message")) << held;
    EXPECT_NE(pms_msg_find(6), nullptr);
}

// A message whose file has no text lines (an editor can leave one so) is
// read as an empty text, by one reader after another, each time to its end.
TEST_F(MailCommandTest, AMessageWithoutTextIsReadToItsEnd) {
    msg(9, "PN", "Q1ABC", "Q1USR", "", "nothing");
    msg(10, "PN", "Q1ABC", "Q1USR");
    start();
    for (int reader = 0; reader < 2; reader++) {
        Session* u = user("Q1USR");
        std::string got = ask(u, "R 9");
        EXPECT_TRUE(has(got, "Subj: nothing\r\r\r[ end of message 9 ]\r")) << got;
        EXPECT_FALSE(has(got, "Error")) << got;
        EXPECT_TRUE(has(ask(u, "R 10"), "hello\r\r[ end of message 10 ]\r"));
        sess_close(u);
    }
    EXPECT_EQ(pms_msg_find(9)->status, PMS_ST_READ);
}

TEST_F(MailCommandTest, ASendersEscapeSequencesReachNoReadersTerminal) {
    msg(5, "PN", "Q1ABC", "Q1USR", "R:231114/2213Z @:QB7NOD\n\nhi \x1b]0;pwned\x07 \x1b[2J\tend\n",
        "subj \x1b[5m");
    start();
    Session* u = user("Q1USR");
    std::string shown = ask(u, "L") + ask(u, "R 5");
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    EXPECT_TRUE(has(shown, "\rhi ^[]0;pwned^G ^[[2J\tend\r")) << shown;
    EXPECT_TRUE(has(shown, "Subj: subj ^[[5m\r")) << shown;
}

TEST_F(MailCommandTest, ReadingPausesInsideAMessage) {
    std::string body = "R:231114/2213Z @:QB7NOD\n\n";
    for (int i = 1; i <= 14; i++)
        body += "line " + std::to_string(i) + "\n";
    msg(1, "PN", "Q1ABC", "Q1USR", body);
    start();
    Session* u = user("Q1USR");
    mailbox(u)->user.page_length = 10;
    // The header block takes 6 lines of the 8 a page shows.
    std::string first = ask(u, "R 1");
    EXPECT_TRUE(has(first, "\rline 1\r\r[1] (A)bort msg, (C)ancel pagination, or (CR) to continue"))
        << first;
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_NEW);
    std::string second = ask(u, "");
    EXPECT_EQ(second.rfind("line 2\r", 0), 0u) << second;
    EXPECT_TRUE(has(second, "line 9\r\r[1] (A)bort msg")) << second;
    // C: no more pages, now or in later sessions.
    std::string rest = ask(u, "C");
    EXPECT_TRUE(has(rest, "line 10\r")) << rest;
    EXPECT_TRUE(has(rest, "line 14\r\r[ end of message 1 ]\r")) << rest;
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_READ);
    EXPECT_EQ(mailbox(u)->user.page_length, 0);
    // A message whose last line ends the page exactly ends without a pause.
    std::string fits = "R:231114/2213Z @:QB7NOD\n";
    for (int i = 1; i <= 2; i++)
        fits += "row " + std::to_string(i) + "\n";
    msg(2, "PN", "Q1ABC", "Q1USR", fits);
    ASSERT_EQ(pms_msg_load_header("PMS/00002", 2), 0);
    mailbox(u)->user.page_length = 10;
    std::string whole = ask(u, "R 2");
    EXPECT_TRUE(has(whole, "row 2\r\r[ end of message 2 ]\r")) << whole;
    EXPECT_FALSE(has(whole, "(C)ancel pagination")) << whole;
    EXPECT_EQ(pms_msg_find(2)->status, PMS_ST_READ);
}

// A text longer than the connection takes at once goes out as it takes
// more, a part each pass with room, whole and in order; the user's next
// line waits for its end, and the prompt follows it.
TEST_F(MailCommandTest, ALongTextGoesOutAsTheConnectionTakesIt) {
    std::string lines;
    for (int i = 1; i <= 2000; i++)
        lines += "line " + std::to_string(i) + "\n";
    msg(1, "PN", "Q1ABC", "Q1USR", lines);
    start();
    Session* u = user("Q1USR");
    mailbox(u)->user.page_length = 0;
    FakeConn& c = conn(u);
    c.room_sends = 4;
    std::string got = ask(u, "R 1\nL");
    int parts = 1;
    for (; parts < 500 && !has(got, PROMPT); parts++) {
        EXPECT_FALSE(has(got, "[ end of message 1 ]")) << parts;
        c.room_sends = static_cast<int>(c.sent_sizes.size()) + 4;
        sess_poll_all();
        got += out(u);
    }
    EXPECT_GT(parts, 10);
    std::string text = got.substr(got.find("Subj: subject\r\r") + 15);
    for (char& ch : lines)
        if (ch == '\n') ch = '\r';
    EXPECT_EQ(text.substr(0, lines.size()), lines);
    EXPECT_EQ(text.substr(lines.size()).rfind("\r[ end of message 1 ]\r", 0), 0u);
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_READ);
    // The L typed behind the R is answered after the prompt.
    c.room_sends = -1;
    got = out(u) + ask(u, "");
    EXPECT_EQ(listed(got), "1") << got;
}

// A reading that waits for room goes on where it stopped, the routing
// block still hidden, when the stored texts were let go of meanwhile (and
// the message loaded again) or another text was loaded and let go of.
TEST_F(MailCommandTest, AWaitingReadingGoesOnAtItsPlaceWhateverIsLetGoOf) {
    std::string body = "R:231114/2213Z @:QB7NOD\nR:231114/2200Z @:QB7XYZ\nFrom: q1abc@qb7nod\n\n";
    std::string shown = "\r";
    for (int i = 1; i <= 1500; i++) {
        std::string line = "line " + std::to_string(i) + (i % 500 ? "" : std::string(3000, 'x'));
        body += line + "\n";
        shown += line + "\r";
    }
    msg(1, "PN", "Q1ABC", "Q1USR", body);
    msg(2, "BN", "Q1ABC", "ALL");
    start();
    for (int meanwhile : {0, 1, 2}) {
        Session* u = user("Q1USR");
        mailbox(u)->user.page_length = 0;
        FakeConn& c = conn(u);
        c.room_sends = static_cast<int>(c.sent_sizes.size()) + 2;
        std::string got = ask(u, "R 1");
        int parts = 1;
        for (; parts < 500 && !has(got, PROMPT); parts++) {
            if (meanwhile == 1) pms_activity_end();
            if (meanwhile == 2 && pms_msg_load_body(pms_msg_find(2)))
                pms_msg_release_body(pms_msg_find(2));
            c.room_sends = static_cast<int>(c.sent_sizes.size()) + 2;
            sess_poll_all();
            got += out(u);
        }
        EXPECT_GT(parts, 3) << meanwhile;
        size_t at = got.find("Subj: subject\r\r");
        ASSERT_NE(at, std::string::npos) << got.substr(0, 300);
        EXPECT_EQ(got.substr(at + 15, shown.size()), shown) << meanwhile;
        EXPECT_EQ(got.substr(at + 15 + shown.size()).rfind("\r[ end of message 1 ]\r", 0), 0u)
            << meanwhile;
        sess_close(u);
    }
}

// A reading goes on with the text it began, to its end, when the message's
// text is replaced, shorter or longer, while the text waits for room or at
// a page's end, or when every text is let go of after the file was written
// anew: no line of the other text. So it does when the message is killed
// while the text waits for room; killed at a page's end, the reading ends
// there with an error and the prompt.
TEST_F(MailCommandTest, AReadingGoesOnWithTheTextItBeganWhenItsMessageChanges) {
    std::string old_text = marked_lines('a', 1500, '\n'), shorter = marked_lines('b', 3, '\n'),
                longer = marked_lines('b', 3000, '\n'), shown = marked_lines('a', 1500, '\r');
    enum Change { KILL, SHORTER, LONGER, RELOADED };
    struct Case {
        Change change;
        int page_length; // 0: the text waits for room; else it pauses at a page's end
    } cases[] = {{KILL, 0}, {SHORTER, 0}, {LONGER, 0}, {RELOADED, 0}, {LONGER, 100}, {KILL, 100}};
    start();
    for (const Case& c : cases) {
        msg(1, "PN", "Q1ABC", "Q1USR", old_text);
        if (!pms_msg_find(1)) {
            ASSERT_EQ(pms_msg_load_header("PMS/00001", 1), 0);
        }
        Session* u = user("Q1USR");
        mailbox(u)->user.page_length = c.page_length;
        FakeConn& fc = conn(u);
        if (!c.page_length) fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 2;
        std::string got = ask(u, "R 1");
        ASSERT_FALSE(has(got, "[ end of message 1 ]")) << "all went at once";
        PmsMsgEdit edit{};
        edit.text = c.change == SHORTER ? shorter.c_str() : longer.c_str();
        if (c.change == KILL) {
            pms_msg_kill(pms_msg_find(1));
        } else if (c.change == RELOADED) {
            msg(1, "PN", "Q1ABC", "Q1USR", longer);
            pms_activity_end();
        } else {
            ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(1), &edit, 0), 0);
        }
        for (int parts = 0; parts < 500 && !has(got, PROMPT); parts++) {
            if (c.page_length) {
                got += ask(u, "");
                continue;
            }
            fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 2;
            sess_poll_all();
            got += out(u);
        }
        // The text's lines as shown, the page prompts taken out.
        std::string text;
        for (size_t at = 0, end; (end = got.find('\r', at)) != std::string::npos; at = end + 1)
            if (got[at] == 'a' || got[at] == 'b') text += got.substr(at, end + 1 - at);
        size_t shown_lines = std::count(text.begin(), text.end(), '\r');
        if (c.change == KILL && c.page_length) {
            EXPECT_EQ(text, shown.substr(0, text.size()));
            EXPECT_GT(shown_lines, 0u);
            EXPECT_TRUE(has(got, "\rError!\r")) << got.substr(got.size() - 200);
        } else {
            EXPECT_TRUE(text == shown)
                << c.change << " " << c.page_length << ": " << shown_lines << " lines shown";
            EXPECT_TRUE(has(got, "\r[ end of message 1 ]\r")) << c.change;
        }
        EXPECT_TRUE(has(got, PROMPT)) << c.change << " " << c.page_length;
        sess_close(u);
    }
}

// Lines longer than a part of the reading, read by several readers at
// once, each stopped for room at its own place when the message is killed
// or its text replaced: before the first line, inside a line, inside the
// last. With pages off each reader gets every line of the text it began,
// whole, and the message's end. With pages on, the page under way goes out
// whole, and the killed message's reading ends at the page's end with an
// error on a line of its own.
TEST_F(MailCommandTest, AReadingStoppedInsideALongLineGoesOnWholeWhenItsMessageChanges) {
    constexpr int LINES = 6;
    std::string stored, shown;
    for (int i = 0; i < LINES; i++) {
        std::string line = std::to_string(i) + std::string(20000, static_cast<char>('a' + i));
        stored += line + "\n";
        shown += line + "\r";
    }
    const size_t line_size = shown.size() / LINES;
    const size_t stops[] = {0, line_size * 3 / 2, line_size * (LINES - 1) + line_size / 2};
    const std::string header_end = "Subj: subject\r\r", paused = "\r[1] (A)bort msg";
    enum Change { KILL, EDIT };
    struct Case {
        Change change;
        int page_length; // 0: pages off; 10: two text lines a page
    } cases[] = {{KILL, 0}, {EDIT, 0}, {KILL, 10}};
    start();
    for (const Case& c : cases) {
        msg(1, "PN", "Q1ABC", "Q1USR", stored);
        if (!pms_msg_find(1)) {
            ASSERT_EQ(pms_msg_load_header("PMS/00001", 1), 0);
        }
        std::vector<Session*> readers;
        std::vector<std::string> got; // what each reader got after the header
        auto take = [&](size_t r) {
            std::string more = out(readers[r]);
            if (got[r].empty() && has(more, header_end))
                more = more.substr(more.find(header_end) + header_end.size());
            got[r] += more;
        };
        for (size_t stop : stops) {
            if (c.page_length && stop > 2 * line_size) continue; // past the first page
            Session* u = user("Q1USR");
            mailbox(u)->user.page_length = c.page_length;
            FakeConn& fc = conn(u);
            readers.push_back(u);
            got.emplace_back();
            fc.room_sends = static_cast<int>(fc.sent_sizes.size());
            type(u, "R 1");
            take(readers.size() - 1);
            for (int parts = 0; parts < 100 && got.back().size() < stop; parts++) {
                fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 1;
                sess_poll_all();
                take(readers.size() - 1);
            }
            ASSERT_EQ(got.back().size() % line_size != 0, stop != 0) << "stopped at a line's end";
        }
        if (c.change == KILL) {
            pms_msg_kill(pms_msg_find(1));
        } else {
            PmsMsgEdit edit{};
            edit.text = "new\n";
            ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(1), &edit, 0), 0);
        }
        // The readers take a part each in turn until each has stopped.
        for (int parts = 0; parts < 1000; parts++) {
            bool waiting = false;
            for (size_t r = 0; r < readers.size(); r++) {
                FakeConn& fc = conn(readers[r]);
                fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 1;
                waiting = waiting || !(has(got[r], PROMPT) || has(got[r], paused));
            }
            if (!waiting) break;
            sess_poll_all();
            for (size_t r = 0; r < readers.size(); r++)
                take(r);
        }
        for (size_t r = 0; r < readers.size(); r++) {
            std::string& text = got[r];
            std::string end = text.substr(text.size() > 80 ? text.size() - 80 : 0);
            if (!c.page_length) {
                EXPECT_TRUE(text.rfind(shown + "\r[ end of message 1 ]\r", 0) == 0)
                    << c.change << " reader " << r << ": " << text.size() << " characters, ..."
                    << end;
                sess_close(readers[r]);
                continue;
            }
            size_t page = text.find(paused);
            ASSERT_NE(page, std::string::npos) << "reader " << r << ": ..." << end;
            EXPECT_TRUE(page % line_size == 0 && page > 0 &&
                        text.substr(0, page) == shown.substr(0, page))
                << "reader " << r << ": " << page << " characters, ..." << end;
            std::string after = ask(readers[r], "");
            EXPECT_EQ(after.rfind("Error!\r", 0), 0u) << after;
            EXPECT_TRUE(has(after, PROMPT)) << after;
            sess_close(readers[r]);
        }
    }
}

// A reading paused in a message that is killed meanwhile (edited first or
// not) ends with an error when it goes on, also when the numbers have
// wrapped and a new message has the number: that one stays unread.
TEST_F(MailCommandTest, AReadingOfAKilledMessageEndsThoughANewOneHasItsNumber) {
    start();
    for (bool edited : {false, true}) {
        msg(1, "PN", "Q1ABC", "Q1USR", marked_lines('a', 30));
        if (!pms_msg_find(1)) {
            ASSERT_EQ(pms_msg_load_header("PMS/00001", 1), 0);
        }
        Session* u = user("Q1USR");
        mailbox(u)->user.page_length = 10;
        std::string got = ask(u, "R 1");
        ASSERT_TRUE(has(got, "(C)ancel pagination")) << got;
        if (edited) {
            PmsMsgEdit edit{};
            edit.text = "new text\n";
            ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(1), &edit, 0), 0);
        }
        pms_msg_kill(pms_msg_find(1));
        g_pms.highest = PMS_NUMBER_MAX;
        PmsMessage* newer = post("Q1USR", "Q1DEF", "a new one\n");
        ASSERT_NE(newer, nullptr);
        ASSERT_EQ(newer->number, 1);
        got = ask(u, "C");
        EXPECT_EQ(got.rfind("Error!\r", 0), 0u) << edited << ": " << got;
        EXPECT_EQ(newer->status, PMS_ST_NEW) << edited;
        EXPECT_TRUE(has(ask(u, "R 1"), "a new one\r"));
        sess_close(u);
        pms_msg_kill(newer);
    }
}

// A listing written a part at a time goes on after the last message it
// listed, oldest or newest first, when that message and one ahead of it
// are killed between parts: each message still there is listed once.
TEST_F(MailCommandTest, AListingInPartsGoesOnAfterKilledMessages) {
    for (unsigned n = 1; n <= 600; n++)
        msg(n, "BN", "Q1ABC", "ALL");
    start();
    std::vector<bool> gone(601, false);
    for (bool newest_first : {false, true}) {
        Session* u = user("Q1USR");
        mailbox(u)->user.page_length = 0;
        FakeConn& c = conn(u);
        c.room_sends = static_cast<int>(c.sent_sizes.size()) + 1;
        std::string got = ask(u, newest_first ? "LB 1000" : "L");
        std::vector<bool> ahead(601, false);
        std::vector<bool> gone_before = gone;
        int parts = 1;
        for (; parts < 500 && !has(got, PROMPT); parts++) {
            std::string numbers = listed(got);
            int last = std::atoi(numbers.c_str() + numbers.rfind(' ') + 1);
            int next_but_one = newest_first ? last - 2 : last + 2;
            for (int n : {last, next_but_one})
                if (PmsMessage* m = n > 0 ? pms_msg_find(static_cast<unsigned>(n)) : nullptr) {
                    pms_msg_kill(m);
                    gone[static_cast<size_t>(n)] = true;
                    ahead[static_cast<size_t>(n)] = n == next_but_one;
                }
            c.room_sends = static_cast<int>(c.sent_sizes.size()) + 1;
            sess_poll_all();
            got += out(u);
        }
        EXPECT_GT(parts, 3) << newest_first;
        std::string want;
        for (int i = 1; i <= 600; i++) {
            size_t n = static_cast<size_t>(newest_first ? 601 - i : i);
            if (!ahead[n] && !gone_before[n]) want += (want.empty() ? "" : " ") + std::to_string(n);
        }
        EXPECT_EQ(listed(got), want) << newest_first;
        sess_close(u);
    }
}

TEST_F(MailCommandTest, KillFollowsWhoMayRemoveWhat) {
    start();
    Session* u = user("Q1USR");
    struct Case {
        int level;
        const char* line;
        const char* answer;
        const char* left; // message numbers left of 11..15
    } cases[] = {
        {LEVEL_USER, "K 12", "Permission denied\r", "11 12 13 14 15"},
        {LEVEL_USER, "K 12 13 14", "Msg 13 deleted\r", "11 12 14 15"},
        {LEVEL_USER, "K 99", "Msg 99 not found\r", "11 12 13 14 15"},
        {LEVEL_USER, "K X", "Syntax: K[>|<|F|M|R|ill] <number> [number ...]\r", "11 12 13 14 15"},
        {LEVEL_SYSOP, "K> Q8ABC", "Permission denied\r", "11 12 13 14 15"},
        {LEVEL_TRUSTED, "K> Q8ABC", "\r2 messages killed\r", "11 13 14"},
        {LEVEL_USER, "K< Q1USR", "\r1 messages killed\r", "11 12 14 15"},
        {LEVEL_SYSOP, "K@ EU", "\r1 messages killed\r", "11 12 13 15"},
        {LEVEL_USER, "KM", "\r1 messages killed\r", "12 13 14 15"},
    };
    for (const Case& c : cases) {
        pms_kill_matching("*", "*", "*");
        msg(11, "PR", "Q1ABC", "Q1USR"); // the user's, read
        msg(12, "PN", "Q1ABC", "Q8ABC");
        msg(13, "PN", "Q1USR", "Q1XYZ");
        msg(14, "BN", "Q1ABC", "NEWS@EU");
        msg(15, "PN", "Q1ABC", "Q8ABC");
        for (unsigned n = 11; n <= 15; n++) {
            char path[16];
            std::snprintf(path, sizeof path, "PMS/%05u", n);
            ASSERT_EQ(pms_msg_load_header(path, n), 0);
        }
        u->level = c.level;
        std::string text = ask(u, c.line);
        EXPECT_TRUE(has(text, c.answer)) << c.line << ": " << text;
        std::string left;
        for (const PmsMessage* m = g_pms.messages; m; m = list_next(m))
            left += (left.empty() ? "" : " ") + std::to_string(m->number);
        EXPECT_EQ(left, c.left) << c.line;
    }
}

TEST_F(MailCommandTest, HeldMailIsNeverProposedUntilReleased) {
    file("DISTRIB.SYS", "* * QB7XYZ QB7BBB\n");
    // The partner collects its mail itself: no outgoing run takes the queue.
    file("PMS.CFG", "FwdKickOnRcv=0\n");
    msg(1, "P$", "Q1ABC", "Q1DEF@QB7XYZ");
    start();
    ASSERT_EQ(pms_fwd_queue_pending("QB7BBB", PMS_QUEUE_PARTNER), 1);
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    EXPECT_TRUE(has(ask(sysop, "HOLD 1"), "\r1 Messages Held\r"));
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_HELD);
    // The partner's turn finds nothing to take: the exchange ends.
    Session* partner = connect("QB7BBB-1");
    out(partner);
    type(partner, "[XYZ-1.0-HM]\nF>");
    EXPECT_TRUE(ended(partner));
    EXPECT_EQ(pms_fwd_job_find(pms_fwd_queue_find("QB7BBB", 0), 1)->state, PMS_JOB_QUEUED);
    // A user does not see it; Unread leaves its status alone.
    Session* u = user("Q1DEF");
    EXPECT_EQ(listed(ask(u, "L")), "");
    EXPECT_TRUE(has(ask(u, "R 1"), "Access to message 1 denied\r"));
    ask(sysop, "U 1");
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_HELD);
    // Released: awaiting forwarding again, in its queue once.
    std::string released = ask(sysop, "UH ALL");
    EXPECT_TRUE(has(released, "Msg 1 released\r")) << released;
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_FWD);
    EXPECT_EQ(pms_fwd_queue_pending("QB7BBB", PMS_QUEUE_PARTNER), 1);
    Session* again = connect("QB7BBB-1");
    out(again);
    type(again, "[XYZ-1.0-HM]\nF>");
    EXPECT_EQ(out(again), ">\rSP Q1DEF @ QB7XYZ < Q1ABC\r");
}

TEST_F(MailCommandTest, ScreeningHoldsAreKeptUnderTheMessageNumberUntilReleased) {
    file("HOLD.SYS", "L * HOLDME * *\n");
    file("BADWORDS.SYS", "rude*\n");
    start();
    Session* u = user("Q1USR");
    EXPECT_TRUE(has(ask(u, "SP HOLDME\nsubject\na line\n/EX"), "*** Message 1 saved\r"));
    // Saved at once, under the number the message got.
    EXPECT_EQ(read("HELD.DAT"), "1 Matched [L]\n");
    EXPECT_TRUE(has(ask(u, "SP Q1DEF\nrude words\nfine\n/EX"), "*** Message 2 saved\r"));
    EXPECT_EQ(read("HELD.DAT"), "1 Matched [L]\n2 [rude] in subject\n");
    EXPECT_EQ(pms_held_count(), 2);
    // A message that fails to be stored leaves no entry behind.
    PmsMessage* orphan = pms_msg_new();
    pms_msg_fill(orphan, "P", "Q1DEF", "", "", nullptr, nullptr);
    pms_msg_hold(orphan, "Matched [L]");
    EXPECT_LT(pms_msg_save(orphan, 0, LOG_PMS, 0), 0);
    pms_msg_free(orphan);
    EXPECT_EQ(pms_held_count(), 2);
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    std::string released = ask(sysop, "UH ALL");
    EXPECT_TRUE(has(released, "Msg 1 released\r")) << released;
    EXPECT_TRUE(has(released, "Msg 2 released\r")) << released;
    EXPECT_EQ(g_pms_held, nullptr);
    EXPECT_FALSE(exists("HELD.DAT"));
}

// Mail at a partner named with its SSID waits in that partner's queue, and
// FF starts it; mail that only a node queue holds is not waiting for any
// forwarding run.
TEST_F(MailCommandTest, ForwardingRunsServeMailAtPartnersWithAnSsid) {
    file("FWD.SYS", "@QB7NWB-1 F\n*\n*\nC 1 QB7NWB-1\n-\n");
    file("PMS.CFG", "FwdKickOnRcv=0\n");
    msg(1, "P$", "Q1ABC", "Q1DEF@QB7XYZ-7");
    start();
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    EXPECT_TRUE(has(ask(sysop, "FF"), "Nothing waiting to be forwarded\r"));
    std::string saved = ask(sysop, "SP QB7NWB @ QB7NWB-1\nfor the partner\ntext\n/EX");
    EXPECT_TRUE(has(saved, "*** Message 2 saved\r")) << saved;
    EXPECT_EQ(pms_fwd_queue_pending("QB7NWB-1", PMS_QUEUE_PARTNER), 1);
    EXPECT_TRUE(has(ask(sysop, "FF"), "Forwarding run initiated\r"));
}

// A user's personal message goes to this mailbox or to a partner that
// forwards it; one routing would leave where nothing takes it on is
// refused before its text is typed, and the user is told why.
TEST_F(MailCommandTest, MailNothingWouldForwardIsRefusedAtEntry) {
    std::snprintf(g_nodecall, sizeof g_nodecall, "QB7NOD-1"); // the mailbox runs under it
    file("FWD.SYS", "@QB7NWB-1 F\n*\n*\nC 1 QB7NWB-1\n-\n@QB7AAA F\n*\n*\nC 1 QB7AAA\n-\n");
    file("DISTRIB.SYS", "P ^Q1NOT * QB7AAA\nP * *.GBR.EU QB7AAA\nP * QB7W?? QB7AAA\n");
    file("PMS.CFG", "FwdKickOnRcv=0\n");
    msg(1, "PN", "Q1GHI", "Q1USR");
    start();
    PmsWpUpdate home{"U", "QB7UVW", ".#23.DEU.EU", nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(pms_wp_update("Q1GHI", &home), 0);
    Session* u = user("Q1USR");
    struct Case {
        const char* line;
        bool taken;
    } cases[] = {
        {"SP QB7NOD @ QB7NOD-1", true},          // this node's own callsign
        {"SP QB7NWB @ QB7NWB-1", true},          // a FWD.SYS partner
        {"SP Q1DEF @ QB7XYZ.#23.GBR.EU", true},  // a hierarchical DISTRIB.SYS route
        {"SP Q1DEF @ QB7WXY", true},             // a wildcard DISTRIB.SYS route
        {"SP Q1DEF @ QNNET", true},              // the node network
        {"SB ALL @ WW", true},                   // bulletins are read here too
        {"SP Q1DEF @ QB7XYZ-7", false},          // a node that is no partner
        {"SP Q1DEF @ QB7XYZ.#08.DEU.EU", false}, // no DISTRIB.SYS line
        {"SP Q1NOT @ QB7XYZ.#23.GBR.EU", false}, // a don't-forward line
        {"SR 1", false},                         // the sender's home has no route
    };
    for (const Case& c : cases) {
        std::string said = ask(u, c.line);
        EXPECT_EQ(has(said, "To: "), c.taken) << c.line << ": " << said;
        EXPECT_EQ(has(said, ": this mailbox cannot forward mail there\r"), !c.taken)
            << c.line << ": " << said;
        EXPECT_EQ(mailbox(u)->draft != nullptr, c.taken) << c.line;
        if (c.taken) ask(u, "");
        EXPECT_EQ(mailbox(u)->state, PMS_IN_COMMAND) << c.line;
    }
    EXPECT_TRUE(has(ask(u, "SP Q1DEF @ QB7XYZ-7"), "No route to QB7XYZ-7: "));
    // Mail at the node's own callsign is kept here for its reader, and
    // nothing waits for a forwarding run.
    EXPECT_TRUE(has(ask(u, "SP QB7NOD @ QB7NOD-1\nhere\ntext\n/EX"), "*** Message 2 saved\r"));
    const PmsMessage* kept = pms_msg_find(2);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->status, 'N');
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    EXPECT_TRUE(has(ask(sysop, "FF"), "Nothing waiting to be forwarded\r"));
}

TEST_F(MailCommandTest, UnreadOnlyTurnsReadMailBackToNew) {
    start();
    Session* u = user("Q1USR");
    struct Case {
        const char* ts;
        char after;
    } cases[] = {{"PR", PMS_ST_NEW}, {"P$", PMS_ST_FWD}, {"PX", PMS_ST_FAILED}, {"PN", PMS_ST_NEW}};
    unsigned n = 20;
    for (const Case& c : cases) {
        msg(n, c.ts, "Q1ABC", "Q1USR");
        char path[16];
        std::snprintf(path, sizeof path, "PMS/%05u", n);
        ASSERT_EQ(pms_msg_load_header(path, n), 0);
        EXPECT_TRUE(has(ask(u, "U " + std::to_string(n)), "Ok\r")) << c.ts;
        EXPECT_EQ(pms_msg_find(n)->status, c.after) << c.ts;
        n++;
    }
    msg(30, "PR", "Q1ABC", "Q1XYZ");
    ASSERT_EQ(pms_msg_load_header("PMS/00030", 30), 0);
    EXPECT_TRUE(has(ask(u, "U 30"), "Permission denied\r"));
    EXPECT_EQ(pms_msg_find(30)->status, PMS_ST_READ);
}

TEST_F(MailCommandTest, AMessageKilledElsewhereWhileTheReaderWaits) {
    msg(1, "PN", "Q1ABC", "Q1USR");
    msg(2, "PN", "Q1ABC", "Q1USR");
    start();
    Session* u = user("Q1USR");
    std::string first = ask(u, "R 1 2");
    EXPECT_TRUE(has(first, "[1] (N)ext message")) << first;
    // Removed by someone else (the web, another user) while the reader
    // sits at the prompt: reply, read and the prompt all do without it.
    pms_msg_kill(pms_msg_find(1));
    pms_msg_kill(pms_msg_find(2));
    std::string reply = ask(u, "R");
    EXPECT_TRUE(has(reply, "Read a message first, or use 'SR <msg>'\r")) << reply;
    EXPECT_TRUE(has(ask(u, "N"), "Msg 2 not found\r"));
    EXPECT_TRUE(has(ask(u, "SR"), "Read a message first"));
    // The same inside a paused message.
    std::string body = "R:231114/2213Z @:QB7NOD\n\n";
    for (int i = 0; i < 30; i++)
        body += "line\n";
    msg(3, "PN", "Q1ABC", "Q1USR", body);
    ASSERT_EQ(pms_msg_load_header("PMS/00003", 3), 0);
    EXPECT_TRUE(has(ask(u, "R 3"), "(C)ancel pagination"));
    pms_msg_kill(pms_msg_find(3));
    std::string gone = ask(u, "");
    EXPECT_TRUE(has(gone, "Error!\r")) << gone;
    EXPECT_TRUE(has(gone, PROMPT)) << gone;
}

TEST_F(MailCommandTest, HeaderEditDialogue) {
    msg(12, "PN", "Q1ABC", "Q1USR");
    start();
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    std::string shown = ask(sysop, "EH 12");
    EXPECT_TRUE(has(shown, "\tMsg ID: <>\r\r  t<Y>pe  <S>tatus  <T>o  <F>rom  <A>t  s<U>bject  "
                           "<M>id  <CR> = done\r>"))
        << shown;
    ask(sysop, "T");
    EXPECT_STREQ(pms_msg_find(12)->to, "Q1USR");
    ask(sysop, "S H");
    EXPECT_EQ(pms_msg_find(12)->status, PMS_ST_HELD);
    ASSERT_NE(g_pms_held, nullptr);
    EXPECT_STREQ(g_pms_held->reason, "Held by sysop");
    ask(sysop, "S U");
    EXPECT_EQ(pms_msg_find(12)->status, PMS_ST_NEW);
    EXPECT_EQ(g_pms_held, nullptr);
    // An addressee given with its place, written together or apart: the
    // index keeps each where it belongs.
    ask(sysop, "T q8abc@qb7xyz");
    EXPECT_STREQ(pms_msg_find(12)->to, "Q8ABC");
    EXPECT_STREQ(pms_msg_find(12)->at, "QB7XYZ");
    ask(sysop, "T q8abd @ qb7abc");
    EXPECT_STREQ(pms_msg_find(12)->to, "Q8ABD");
    EXPECT_STREQ(pms_msg_find(12)->at, "QB7ABC");
    ask(sysop, "T q8abc");
    EXPECT_STREQ(pms_msg_find(12)->at, "QB7ABC");
    // A control byte would end the word where the index is read back.
    for (const char* bad : {"T q9\x7F", "F q9\x7F", "A qb7\x7F", "M \x7Fid"})
        ask(sysop, bad);
    EXPECT_STREQ(pms_msg_find(12)->to, "Q8ABC");
    EXPECT_STREQ(pms_msg_find(12)->from, "Q1ABC");
    EXPECT_STREQ(pms_msg_find(12)->at, "QB7ABC");
    EXPECT_STREQ(pms_msg_find(12)->mid, "");
    ask(sysop, "U Mixed Case subject");
    ask(sysop, "Y B");
    std::string done = ask(sysop, "");
    EXPECT_TRUE(has(done, "\rEdit done.\r")) << done;
    EXPECT_TRUE(has(done, PROMPT)) << done;
    const PmsMessage* m = pms_msg_find(12);
    EXPECT_STREQ(m->to, "Q8ABC");
    EXPECT_STREQ(m->subject, "Mixed Case subject");
    EXPECT_EQ(m->type, PMS_TYPE_B);
    std::string file = read("00012");
    EXPECT_EQ(file.rfind("12 BN Q1ABC", 0), 0u) << file;
    EXPECT_TRUE(has(file, "Q8ABC@QB7ABC")) << file;
    EXPECT_TRUE(has(file, "\nMixed Case subject\n")) << file;
    PmsMessage again{};
    char line[256];
    ASSERT_EQ(pms_header_parse(pms_header_line(m, line, sizeof line), &again), 0);
    EXPECT_STREQ(again.to, "Q8ABC");
    EXPECT_STREQ(again.at, "QB7ABC");
}

TEST_F(MailCommandTest, CopiesAndRepliesGoOnlyFromReadableMail) {
    msg(12, "PN", "Q1ABC", "Q1USR", "R:231114/2213Z @:QB7NOD\nthe text\n", "hello");
    msg(13, "BH", "Q1ABC", "NEWS", "R:231114/2213Z @:QB7NOD\nheld\n", "held one");
    msg(14, "PN", "Q1ABC", "Q1XYZ", "R:231114/2213Z @:QB7NOD\nprivate\n", "Re: theirs");
    msg(15, "BN", "Q1ABC", "NEWS", "R:231114/2213Z @:QB7NOD\nnews\n", "Re: news");
    start();
    Session* u = user("Q1USR");
    std::string copied = ask(u, "CP 12 Q8ABC @ QB7XYZ");
    EXPECT_TRUE(has(copied, "*** Message 16 saved\r")) << copied;
    EXPECT_EQ(copied.find(PROMPT), copied.rfind(PROMPT)) << copied; // one prompt
    const PmsMessage* copy = pms_msg_find(16);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, PMS_TYPE_P);
    EXPECT_STREQ(copy->to, "Q8ABC");
    EXPECT_STREQ(copy->at, "QB7XYZ");
    EXPECT_STREQ(copy->from, "Q1USR");
    EXPECT_STREQ(copy->subject, "hello");
    std::string file = read("00016");
    EXPECT_TRUE(has(file, "\nCopy of message, originally from Q1ABC to Q1USR :-\n\nthe text\n"))
        << file;
    // Held, or another's private mail: neither copied nor replied to.
    EXPECT_TRUE(has(ask(u, "CB 13 ALL"), "Access to message 13 denied\r"));
    EXPECT_TRUE(has(ask(u, "CB 14 ALL"), "Access to message 14 denied\r"));
    EXPECT_TRUE(has(ask(u, "SR 14"), "Access to message 14 denied\r"));
    EXPECT_EQ(pms_msg_find(17), nullptr);
    // Replies: "Re: " once.
    std::string reply = ask(u, "SR 12");
    EXPECT_TRUE(has(reply, "To: Q1ABC @ QB7NOD\r")) << reply;
    EXPECT_TRUE(has(reply, "Enter message, ending ctrl-Z or /EX")) << reply;
    ask(u, "thanks\n/EX");
    EXPECT_STREQ(pms_msg_find(17)->subject, "Re: hello");
    ask(u, "SR 15\nok\n/EX");
    EXPECT_STREQ(pms_msg_find(18)->subject, "Re: news");
    EXPECT_STREQ(pms_msg_find(18)->to, "Q1ABC");
}

TEST_F(MailCommandTest, UserSettings) {
    start();
    Session* u = user("Q1USR");
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"NP 2", "Pagination is OFF\r"},
        {"NP 1000", "Pagination is ON, 255 lines per page\r"},
        {"NI", "Pagination is ON Pagelength = 255 lines\r"},
        {"NC maybe", "Your ANSI colour preference is registered as 'ON'\r"},
        {"NC off", "Your ANSI colour preference is registered as 'OFF'\r"},
        {"N JOHN", "Your name is registered as 'John'\rUse \"N {name}\" to change it\r"},
        {"NQ somewhere far", "Your QTH is registered as 'Somewhere far'\r"},
        {"NZ io91", "Your Zip is registered as 'IO91'\r"},
        {"NH QB7XYZ.GBR.EU", "Your Home BBS is registered as 'QB7XYZ.GBR.EU'\r"},
    };
    for (const Case& c : cases) {
        std::string text = ask(u, c.line);
        EXPECT_TRUE(has(text, c.answer)) << c.line << ": " << text;
    }
    EXPECT_TRUE(has(read("WP.DAT"), "John")) << read("WP.DAT");
    EXPECT_TRUE(has(read("WP.DAT"), "IO91")) << read("WP.DAT");
}

TEST_F(MailCommandTest, ForwardingViewsAndRoutes) {
    file("DISTRIB.SYS", "P * QB7XYZ QB7BBB\nB * QB7XYZ QB7BBB\nP * QB7* QB7CCC\n");
    msg(1, "P$", "Q1ABC", "Q1DEF@QB7XYZ");
    msg(2, "P$", "Q1ABC", "Q1DEF@QZ9ZZZ");
    start();
    Session* sysop = user("Q1SYS", LEVEL_SYSOP);
    EXPECT_TRUE(has(ask(sysop, "RO QB7XYZ"), "Routing to 'QB7XYZ' is via:  QB7BBB, QB7CCC\r"));
    EXPECT_TRUE(has(ask(sysop, "RO QZ9"), "Routing to 'QZ9' is via: (none)\r"));
    std::string vf = ask(sysop, "VF");
    EXPECT_TRUE(has(vf, "\rMessages queued for QB7BBB:\r     1")) << vf;
    std::string vu = ask(sysop, "VU");
    EXPECT_TRUE(has(vu, "   P   QZ9ZZZ\r")) << vu;
    EXPECT_TRUE(has(ask(sysop, "SF"), "No forwarding to stop!\r"));
}

} // namespace
