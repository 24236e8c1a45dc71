// The POP3 server as a mail program sees it: login against POPUSERS.SYS,
// the user's new mail listed and fetched as mail texts (dot-stuffed, with
// made-up headers where a message has none), and what DELE does at QUIT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pms/mailbox_fixture.h"
#include "pms/pms_api.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

namespace {

struct Pop3Test : MailboxTest {
    void SetUp() override {
        MailboxTest::SetUp();
        WorkDir::write("POPUSERS.SYS", "; users\nq1usr Secret\nQ1ABC other\n");
        // 12 and 20 are the user's new mail, 15 was read, 16 is another's.
        message_file(12, "12 PN Q8ABC 1700000000 Q1USR@QB7NOD 12_QB7NOD", "made here",
                     "R:231114/2213Z @:QB7NOD\nDate: Tue, 14 Nov 2023\n"
                     "From: q8abc@qb7nod\nTo: q1usr@qb7nod\nSubject: made here\n\n"
                     "text\n.\n..two\n");
        message_file(15, "15 PR Q8ABC 1700000000 Q1USR", "read");
        message_file(16, "16 PN Q8ABC 1700000000 Q1DEF", "theirs");
        message_file(20, "20 PN Q8ABC 1700000000 Q1USR", "from a partner",
                     "R:231114/2200Z @:QB7XYZ.#23.GBR.EU\nstraight to the text\n.hidden?\n");
        start();
    }
    Session* login(const char* user = "Q1USR", const char* pass = "secret") {
        Session* s = connect("Q8CLI", SV_POP3);
        EXPECT_EQ(out(s), "+OK QB7NOD POP3 ready\r");
        type(s, std::string("USER ") + user + "\nPASS " + pass);
        return s;
    }
};

TEST_F(Pop3Test, LoginListsOnlyTheUsersNewMail) {
    Session* s = login("q1usr", "SECRET");
    EXPECT_EQ(out(s), "+OK user\r+OK Login successful\r");
    type(s, "LIST\nSTAT\nLIST 2\nLIST 3\nUIDL 1");
    std::string text = out(s);
    EXPECT_EQ(text.rfind("+OK 2 messages (", 0), 0u) << text;
    EXPECT_NE(text.find("\r1 "), std::string::npos) << text;
    EXPECT_NE(text.find("\r2 "), std::string::npos) << text;
    EXPECT_NE(text.find("+OK 1 12_QB7NOD\r"), std::string::npos) << text;
    EXPECT_NE(text.find("-ERR No such message\r"), std::string::npos) << text;
    // Message 20 had no MID: it got one, kept in its file.
    EXPECT_STRNE(pms_msg_find(20)->mid, "");
    EXPECT_NE(read("00020").find(pms_msg_find(20)->mid), std::string::npos);
}

TEST_F(Pop3Test, RefusalsBeforeAndAfterLogin) {
    Session* s = connect("Q8CLI", SV_POP3);
    out(s);
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"STAT", "-ERR expected APOP, USER, PASS or QUIT\r"},
        {"APOP q1usr x", "-ERR Not yet implemented\r"},
        {"XYZZY", "-ERR Unknown cmd\r"},
        {"USER", "-ERR Bad or missing argument\r"},
    };
    for (const Case& c : cases) {
        type(s, c.line);
        EXPECT_EQ(out(s), c.answer) << c.line;
    }
    Session* bad = connect("Q8CLI", SV_POP3);
    out(bad);
    type(bad, "USER Q1USR");
    conn(bad).input.push_back("PASS wrong\r");
    sess_poll_all();
    EXPECT_EQ(out(bad), "+OK user\r-ERR Access denied\r");
    // The connection ends after the refusal.
    sess_poll_all();
    EXPECT_EQ(bad->app_data, nullptr);
}

TEST_F(Pop3Test, RetrievedMailIsWholeAndDotStuffed) {
    Session* s = login();
    out(s);
    type(s, "RETR 1");
    std::string made = out(s);
    // Its own headers, nothing added; every line that begins with '.' doubled.
    EXPECT_NE(made.find("Subject: made here\r\rtext\r..\r...two\r.\r"), std::string::npos) << made;
    EXPECT_EQ(made.find("To: <"), std::string::npos) << made;
    type(s, "RETR 2");
    std::string partner = out(s);
    EXPECT_NE(partner.find("R:231114/2200Z @:QB7XYZ.#23.GBR.EU\rTo: <q1usr@"), std::string::npos)
        << partner;
    EXPECT_NE(partner.find("From: <q8abc@qb7xyz.#23.gbr.eu>\rSubject: from a partner\r"
                           "Date: Tue, 14 Nov 2023 22:00:00 +0000\r\rstraight to the text\r"
                           "..hidden?\r.\r"),
              std::string::npos)
        << partner;
    type(s, "TOP 1 0");
    std::string top = out(s);
    EXPECT_NE(top.find("Subject: made here\r\r.\r"), std::string::npos) << top;
}

// The headers a message lacks are added after its own, each once: a
// message with an R: line and some headers of its own gets the others, the
// Subject from its record and the Date from its R: line.
TEST_F(Pop3Test, EachMissingHeaderIsAddedOnce) {
    struct Case {
        const char* own; // the message's own headers after its R: line
        const char* subject;
        const char* date;
    } cases[] = {
        {"Subject: own subject\n", "Subject: own subject", "Date: Tue, 14 Nov 2023 22:13:00 +0000"},
        {"Date: Wed, 15 Nov 2023\n", "Subject: the record's", "Date: Wed, 15 Nov 2023"},
        {"To: q1usr@qb7nod\nSubject: own subject\n", "Subject: own subject",
         "Date: Tue, 14 Nov 2023 22:13:00 +0000"},
        {"Subject: own subject\nDate: Wed, 15 Nov 2023\n", "Subject: own subject",
         "Date: Wed, 15 Nov 2023"},
    };
    unsigned number = 21;
    for (const Case& c : cases) {
        std::string name = "000" + std::to_string(number);
        message_file(number, std::to_string(number) + " PN Q8ABC 1700000000 Q1USR", "the record's",
                     std::string("R:231114/2213Z @:QB7NOD\n") + c.own + "\ntext\n");
        ASSERT_EQ(pms_msg_load_header(("PMS/" + name).c_str(), number), 0);
        number++;
    }
    Session* s = login();
    out(s);
    int fetched = 3; // after the fixture's two
    for (const Case& c : cases) {
        type(s, "RETR " + std::to_string(fetched++));
        std::string got = out(s);
        size_t end = got.find("\r\r");
        ASSERT_NE(end, std::string::npos) << got;
        std::string header = got.substr(0, end + 1);
        for (std::string name : {"To: ", "From: ", "Subject: ", "Date: "}) {
            size_t count = 0;
            for (size_t at = header.find("\r" + name); at != std::string::npos;
                 at = header.find("\r" + name, at + 1))
                count++;
            EXPECT_EQ(count, 1u) << c.own << name << "in " << header;
        }
        EXPECT_NE(header.find(std::string("\r") + c.subject + "\r"), std::string::npos)
            << c.own << header;
        EXPECT_NE(header.find(std::string("\r") + c.date + "\r"), std::string::npos)
            << c.own << header;
    }
}

// A message whose file has no text lines (an editor can leave one so) is
// fetched as a mail of headers only, by one client after another.
TEST_F(Pop3Test, AMessageWithoutTextIsFetchedAsHeadersOnly) {
    message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "nothing", "");
    ASSERT_EQ(pms_msg_load_header("PMS/00021", 21), 0);
    for (int client = 0; client < 2; client++) {
        Session* s = login();
        out(s);
        type(s, "RETR 3\nTOP 3 0\nRETR 1");
        std::string got = out(s);
        EXPECT_NE(got.find("Subject: nothing\r\r.\r+OK Message follows\r"), std::string::npos)
            << got;
        EXPECT_NE(got.find("Subject: nothing\r\r.\r+OK Message follows\rR:"), std::string::npos)
            << got;
        EXPECT_NE(got.find("..two\r.\r"), std::string::npos) << got;
        sess_close(s);
    }
}

// A mail longer than the connection takes at once goes out as it takes
// more, whole and in order, a part each pass with room; the next command
// is answered after its end.
TEST_F(Pop3Test, ALongMailGoesOutAsTheConnectionTakesIt) {
    std::string lines;
    for (int i = 1; i <= 3000; i++)
        lines += (i % 100 ? "line " : ".line ") + std::to_string(i) + "\n";
    message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "long", lines);
    ASSERT_EQ(pms_msg_load_header("PMS/00021", 21), 0);
    Session* s = login();
    out(s);
    FakeConn& c = conn(s);
    c.room_sends = static_cast<int>(c.sent_sizes.size()) + 4;
    type(s, "RETR 3\nSTAT");
    std::string got = out(s);
    int parts = 1;
    for (; parts < 500 && got.find("\r.\r") == std::string::npos; parts++) {
        c.room_sends = static_cast<int>(c.sent_sizes.size()) + 4;
        sess_poll_all();
        got += out(s);
    }
    EXPECT_GT(parts, 5);
    c.room_sends = -1;
    sess_poll_all();
    got += out(s);
    // Every hundredth line begins with '.': doubled.
    std::string want;
    for (int i = 1; i <= 3000; i++)
        want += (i % 100 ? "line " : "..line ") + std::to_string(i) + "\r";
    size_t text = got.find("Subject: long\r\r");
    ASSERT_NE(text, std::string::npos) << got.substr(0, 300);
    std::string tail = got.substr(text + 15);
    EXPECT_EQ(tail.substr(0, want.size() + 2), want + ".\r");
    EXPECT_EQ(tail.substr(want.size() + 2, 6), "+OK 3 ");
}

// Lines of any length go whole, those longer than a part over several
// parts: a leading '.' doubled once, a CR inside made a blank wherever the
// part ends. The mail goes on at its place after the stored texts were let
// go of and loaded again meanwhile, or after another text was, and RETR
// and TOP give the same lines as when written at once.
TEST_F(Pop3Test, LongLinesGoWholeOverPartsWhateverIsLetGoOfMeanwhile) {
    std::string stored;
    std::vector<std::string> want; // each line as the client gets it
    for (int length : {1001, 1002, 1003, 2000, 5000, 9000}) {
        std::string line = std::to_string(length) + " ";
        while (static_cast<int>(line.size()) < length)
            line += static_cast<char>('a' + line.size() % 26);
        if (length == 5000) line[0] = '.';
        if (length == 9000) line[4500] = '\r';
        stored += line + "\n";
        if (length == 5000) line = "." + line;
        if (length == 9000) line[4500] = ' ';
        want.push_back(line + "\r");
    }
    stored += "last\n";
    want.push_back("last\r");
    auto first = [&want](size_t n) {
        std::string lines;
        for (size_t i = 0; i < n && i < want.size(); i++)
            lines += want[i];
        return lines + ".\r";
    };
    message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "long", stored);
    ASSERT_EQ(pms_msg_load_header("PMS/00021", 21), 0);
    // The text after the header block, with the mail's end.
    auto text = [](const std::string& got) {
        size_t at = got.find("Subject: long\r\r");
        return at == std::string::npos ? got : got.substr(at + 15);
    };
    struct Case {
        const char* command;
        int meanwhile; // 0 nothing, 1 every text let go of, 2 another text loaded and let go of
        std::string expected;
    } cases[] = {
        {"RETR 3", 0, first(want.size())},
        {"RETR 3", 1, first(want.size())},
        {"RETR 3", 2, first(want.size())},
        {"TOP 3 5", 1, first(5)},
    };
    for (const Case& c : cases) {
        Session* s = login();
        out(s);
        FakeConn& fc = conn(s);
        fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 1;
        type(s, c.command);
        std::string got = out(s);
        int parts = 1;
        for (; parts < 500 && got.find("\r.\r") == std::string::npos; parts++) {
            if (c.meanwhile == 1) pms_activity_end();
            if (c.meanwhile == 2 && pms_msg_load_body(pms_msg_find(12)))
                pms_msg_release_body(pms_msg_find(12));
            fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 1;
            sess_poll_all();
            got += out(s);
        }
        EXPECT_GT(parts, 2) << c.command;
        EXPECT_EQ(text(got), c.expected) << c.command << " " << c.meanwhile;
        sess_close(s);
    }
}

// Where two long texts part, shortly: empty when they are the same.
std::string difference(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    if (at == got.size() && at == want.size()) return "";
    size_t from = at < 40 ? 0 : at - 40;
    return "at " + std::to_string(at) + " of " + std::to_string(want.size()) + ": got \"" +
           got.substr(from, 80) + "\", not \"" + want.substr(from, 80) + "\"";
}

// A mail goes on with the text it began when its message is killed or its
// text replaced, shorter or longer, while it goes out, or when every text
// is let go of after the file was written anew: no line of the other text,
// no line cut short, and "." on a line of its own.
TEST_F(Pop3Test, AMailGoesOnWithTheTextItBeganWhateverBecomesOfItsMessage) {
    std::string old_text = marked_lines('a', 2000, '\n'), shorter = marked_lines('b', 3, '\n'),
                longer = marked_lines('b', 4000, '\n');
    enum Change { KILL, SHORTER, LONGER, RELOADED };
    struct Case {
        const char* command;
        Change change;
        int lines; // the old text's lines the mail has
    } cases[] = {
        {"RETR 3", KILL, 2000},     {"RETR 3", SHORTER, 2000},  {"RETR 3", LONGER, 2000},
        {"RETR 3", RELOADED, 2000}, {"TOP 3 1500", KILL, 1500}, {"TOP 3 1500", LONGER, 1500},
    };
    for (const Case& c : cases) {
        message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "long", old_text);
        if (!pms_msg_find(21)) {
            ASSERT_EQ(pms_msg_load_header("PMS/00021", 21), 0);
        }
        Session* s = login();
        out(s);
        FakeConn& fc = conn(s);
        fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 4;
        type(s, c.command);
        std::string got = out(s);
        ASSERT_EQ(got.find("\r.\r"), std::string::npos) << "all went at once";
        PmsMsgEdit edit{};
        edit.text = c.change == SHORTER ? shorter.c_str() : longer.c_str();
        if (c.change == KILL) {
            pms_msg_kill(pms_msg_find(21));
        } else if (c.change == RELOADED) {
            message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "long", longer);
            pms_activity_end();
        } else {
            ASSERT_EQ(pms_msg_edit_apply(pms_msg_find(21), &edit, 0), 0);
        }
        for (int parts = 0; parts < 1000 && got.find("\r.\r") == std::string::npos; parts++) {
            fc.room_sends = static_cast<int>(fc.sent_sizes.size()) + 4;
            sess_poll_all();
            got += out(s);
        }
        size_t at = got.find("Subject: long\r\r");
        ASSERT_NE(at, std::string::npos) << got.substr(0, 300);
        EXPECT_EQ(difference(got.substr(at + 15), marked_lines('a', c.lines, '\r') + ".\r"), "")
            << c.command << ", change " << c.change;
        sess_close(s);
    }
}

// RETR gives every line of a mail of many lines: none is left out past a
// count of lines.
TEST_F(Pop3Test, RetrGivesEveryLineOfAMailOfManyLines) {
    std::string stored, want;
    for (int i = 1; i <= 70000; i++) {
        stored += std::to_string(i) + "\n";
        want += std::to_string(i) + "\r";
    }
    message_file(21, "21 PN Q8ABC 1700000000 Q1USR", "many", stored);
    ASSERT_EQ(pms_msg_load_header("PMS/00021", 21), 0);
    Session* s = login();
    out(s);
    type(s, "RETR 3");
    std::string got = out(s);
    for (int parts = 0; parts < 1000 && got.find("\r.\r") == std::string::npos; parts++) {
        sess_poll_all();
        got += out(s);
    }
    size_t at = got.find("Subject: many\r\r");
    ASSERT_NE(at, std::string::npos) << got.substr(0, 300);
    EXPECT_EQ(got.substr(at + 15), want + ".\r");
}

TEST_F(Pop3Test, DeletedMailIsTakenOnlyAtQuit) {
    struct Case {
        const char* lines;
        int allow_kill;
        bool stored;
        char status;
    } cases[] = {
        {"DELE 1\nRSET\nQUIT", 0, true, PMS_ST_NEW},
        {"DELE 1\nQUIT", 0, true, PMS_ST_READ},
        {"DELE 1\nQUIT", 1, false, 0},
        {"DELE 1", 0, true, PMS_ST_NEW}, // the connection drops without QUIT
    };
    for (const Case& c : cases) {
        message_file(12, "12 PN Q8ABC 1700000000 Q1USR 12_QB7NOD", "again");
        if (!pms_msg_find(12)) {
            ASSERT_EQ(pms_msg_load_header("PMS/00012", 12), 0);
        }
        pms_msg_set_status(pms_msg_find(12), PMS_ST_NEW);
        g_pms_cfg.allow_kill_by_pop3 = c.allow_kill;
        Session* s = login();
        type(s, c.lines);
        sess_close(s);
        const PmsMessage* m = pms_msg_find(12);
        EXPECT_EQ(m != nullptr, c.stored) << c.lines;
        if (m) {
            EXPECT_EQ(m->status, c.status) << c.lines;
        }
    }
    // Deleting twice: the second is refused.
    Session* s = login();
    out(s);
    type(s, "DELE 2\nDELE 2");
    EXPECT_EQ(out(s), "+OK Message 2 deleted\r-ERR No such message\r");
}

} // namespace
