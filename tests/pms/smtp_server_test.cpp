// The SMTP server as a mail client sees it: the dialogue's replies and
// refusals, mail for a local callsign stored in the mailbox (with its dot
// rules, long lines and size limit), and Queue mode's files for another
// program.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "base/settings.h"
#include "pms/mailbox_fixture.h"
#include "pms/pms_mail.h"
#include "pms/pms_settings.h"
#include "pms/smtp_server.h"

namespace {

struct SmtpServerTest : MailboxTest {
    void SetUp() override {
        MailboxTest::SetUp();
        plat_mkdir("MAIL");
        g_smtp_mode = SMTP_MODE_ROUTE;
        start();
    }
    void TearDown() override {
        g_smtp_mode = SMTP_MODE_ROUTE;
        MailboxTest::TearDown();
    }
    Session* client() {
        Session* s = connect("Q8CLI", SV_SMTP);
        EXPECT_EQ(out(s), "220 QB7NOD SMTP ready\r");
        return s;
    }
    // Raw bytes from the client, worked through.
    static std::string send(Session* s, const std::string& bytes) {
        conn(s).input.push_back(bytes);
        for (int i = 0; i < 12; i++)
            sess_poll_all();
        return out(s);
    }
    static std::string mail(Session* s, const std::string& from, const std::string& to,
                            const std::string& text) {
        return send(s, "MAIL FROM:<" + from + ">\r\nRCPT TO:<" + to + ">\r\nDATA\r\n" + text);
    }
};

TEST_F(SmtpServerTest, RepliesAndRefusals) {
    Session* s = client();
    std::string long_addr(65, 'a');
    struct Case {
        std::string line;
        std::string answer;
    } cases[] = {
        {"HELO x", "501 Syntax error\r"},
        {"EHLO x", "550 Rejected\r"},
        {"HELO client.example", "250 QB7NOD\r"},
        {"RCPT TO:<q1usr>", "503 Need MAIL\r"},
        {"DATA", "503 Need MAIL\r"},
        {"MAIL FROM:q1abc", "501 Syntax error\r"},
        {"MAIL FROM:<john@example.com>", "550 <john@example.com> address unknown\r"},
        {"MAIL FROM:<>", "250 Ok\r"},
        {"DATA", "503 Need RCPT\r"},
        {"MAIL FROM:<q1abc@qb7xyz.gbr.eu>", "250 Ok\r"},
        {"RCPT TO:<x.ampr.org@any.host>", "550 <x.ampr.org@any.host> address unknown\r"},
        {"RCPT TO:<" + long_addr + ">", "501 Syntax error\r"},
        {"RCPT TO:<q1usr>", "250 Ok\r"},
        {"VRFY q1usr", "502 Command not implemented\r"},
        {"FOO", "500 Unrecognised command\r"},
        {"RSET", "250 System reset\r"},
        {"HELP", "211 DATA EHLO HELO HELP MAIL NOOP QUIT RCPT RSET\r"},
        {"QUIT", "221 Closing\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(send(s, c.line + "\r\n"), c.answer) << c.line;
    EXPECT_TRUE(ended(s) || s->app_data == nullptr);
}

TEST_F(SmtpServerTest, LocalMailBecomesAMessageWithItsDotsAndLongLines) {
    Session* s = client();
    std::string long_line(300, 'y');
    std::string reply = mail(s, "q1abc@qb7xyz.gbr.eu", "q1usr",
                             "Subject: hello there\r\nFrom: q1abc@qb7xyz\r\n\r\nfirst\r\n..\r\n" +
                                 long_line + "\r\n.\r\n");
    EXPECT_EQ(reply,
              "250 Ok\r250 Ok\r354 End data with <CR><LF>.<CR><LF>\r250 Message delivered\r");
    const PmsMessage* m = pms_msg_find(static_cast<unsigned>(g_pms.highest));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->to, "Q1USR");
    EXPECT_STREQ(m->from, "Q1ABC");
    EXPECT_STREQ(m->subject, "hello there");
    EXPECT_EQ(m->type, PMS_TYPE_P);
    EXPECT_EQ(m->status, PMS_ST_NEW);
    char name[8];
    std::snprintf(name, sizeof name, "%05u", m->number);
    std::string file = read(name);
    EXPECT_NE(file.find("\nReceived: by QB7NOD with SMTP\n\tid AA1 ; "), std::string::npos) << file;
    EXPECT_NE(file.find("\n\nfirst\n.\n" + long_line + "\n"), std::string::npos) << file;
    // A bulletin address.
    mail(s, "q1abc", "all", "Subject: news\r\n\r\ntext\r\n.\r\n");
    const PmsMessage* b = pms_msg_find(static_cast<unsigned>(g_pms.highest));
    EXPECT_EQ(b->type, PMS_TYPE_B);
    EXPECT_STREQ(b->to, "ALL");
    EXPECT_STREQ(b->at, "");
}

TEST_F(SmtpServerTest, OnlyALoneDotBetweenLineEndsEndsTheText) {
    Session* s = client();
    int before = g_pms.count;
    // A bare LF before a dot, and a cut piece ending in a dot, are text: the
    // commands after them stay inside the mail.
    std::string cut(1500, 'z');
    std::string reply = mail(s, "q1abc", "q1usr",
                             "Subject: smuggle\r\n\r\nline\n.\nMAIL FROM:<q1evl>\r\n" + cut +
                                 ".\r\nRCPT TO:<q1vic>\r\n.\r\n");
    EXPECT_EQ(reply,
              "250 Ok\r250 Ok\r354 End data with <CR><LF>.<CR><LF>\r250 Message delivered\r");
    EXPECT_EQ(g_pms.count, before + 1);
    char name[8];
    std::snprintf(name, sizeof name, "%05u", static_cast<unsigned>(g_pms.highest));
    std::string file = read(name);
    EXPECT_NE(file.find("MAIL FROM:<q1evl>"), std::string::npos) << file;
    EXPECT_NE(file.find("RCPT TO:<q1vic>"), std::string::npos) << file;
    // Too large: refused after its end, nothing stored.
    send(s, "MAIL FROM:<q1abc>\r\nRCPT TO:<q1usr>\r\nDATA\r\n");
    std::string chunk(64 * 1024 - 2, 'x');
    chunk += "\r\n";
    for (long sent = 0; sent <= SMTP_DATA_MAX; sent += static_cast<long>(chunk.size()))
        conn(s).input.push_back(chunk);
    EXPECT_EQ(send(s, ".\r\n"), "552 Message too large\r");
    EXPECT_EQ(g_pms.count, before + 1);
}

TEST_F(SmtpServerTest, QueueModeLeavesFilesForAnotherProgram) {
    plat_mkdir("MAIL/RQUEUE");
    g_smtp_mode = SMTP_MODE_QUEUE;
    Session* s = client();
    std::string reply = send(s, "MAIL FROM:<john@example.com>\r\nRCPT TO:<a@b.example>\r\n"
                                "RCPT TO:<c@d.example>\r\nDATA\r\nSubject: q\r\n\r\nbody\r\n.\r\n");
    EXPECT_EQ(reply, "250 Ok\r250 Ok\r250 Ok\r354 End data with <CR><LF>.<CR><LF>\r"
                     "250 Message delivered\r");
    EXPECT_EQ(WorkDir::read("MAIL/SEQUENCE.SYS"), "1\n");
    std::string text = WorkDir::read("MAIL/RQUEUE/1.txt");
    EXPECT_EQ(text.rfind("Received: by QB7NOD with SMTP\n\tid AA1 ; ", 0), 0u) << text;
    EXPECT_NE(text.find("\nSubject: q\n\nbody\n"), std::string::npos) << text;
    EXPECT_EQ(WorkDir::read("MAIL/RQUEUE/1.wrk"),
              "From: john@example.com\nTo: a@b.example\nTo: c@d.example\n");
    // A second text to the same envelope gets the next number.
    EXPECT_EQ(send(s, "DATA\r\nagain\r\n.\r\n"),
              "354 End data with <CR><LF>.<CR><LF>\r250 Message delivered\r");
    EXPECT_TRUE(WorkDir::exists("MAIL/RQUEUE/2.wrk"));
    // A sequence file that cannot be kept: no number, no mail taken.
    std::remove("MAIL/SEQUENCE.SYS");
    plat_mkdir("MAIL/SEQUENCE.SYS");
    EXPECT_EQ(send(s, "DATA\r\n"), "452 I/O error\r");
    EXPECT_FALSE(WorkDir::exists("MAIL/RQUEUE/3.txt"));
}

TEST_F(SmtpServerTest, AddressesOfTheMailNetwork) {
    struct Case {
        const char* address;
        int sender_ok, local, bulletin;
    } cases[] = {
        {"q1abc", 1, 1, 0},
        {"q1abc@qb7xyz.gbr.eu", 1, 0, 0},
        {"q1abc@qb7nod", 1, 1, 0},
        {"q1abc@host.ampr.org", 1, 0, 0},
        {"john@example.com", 0, 0, 0},
        {"all@gbr", 0, 0, 1},
        {"all", 0, 1, 1},
        {"q1abc@place.nts", 0, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pms_mail_sender_ok(c.address), c.sender_ok) << c.address;
        EXPECT_EQ(pms_mail_rcpt_local(c.address), c.local) << c.address;
        EXPECT_EQ(pms_mail_is_bulletin_addr(c.address), c.bulletin) << c.address;
    }
}

// A received mail's text as the mailbox stores it: base64 decoded, HTML
// reduced to lines of text, hierarchical addresses with ".#" restored.
TEST_F(SmtpServerTest, ImportDecodesAndMapsAddresses) {
    struct Case {
        const char* recipient;
        const char* mail;
        const char* to;
        const char* at;
        const char* text; // what the stored file holds after the headers
    } cases[] = {
        {"q1usr", "Subject: b\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n", "Q1USR", "",
         "\n\nhello\n"},
        {"q1usr", "Subject: h\nContent-Type: text/html\n\na&lt;b<br>c&nbsp;d\n&foo bar\n", "Q1USR",
         "", "\n\na<b\nc d &foobar\n"},
        {"q1usr@qb7abc._23.gbr.eu", "Subject: x\n\nt\n", "Q1USR", "QB7ABC.#23.GBR.EU", "\n\nt\n"},
        {"q1usr@qb7abc.#23.gbr.eu.nts", "Subject: x\n\nt\n", "Q1USR", "QB7ABC.#23.GBR.EU",
         "\n\nt\n"},
    };
    g_pms_cfg.replace_hash = 1;
    for (const Case& c : cases) {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.mail, f);
        ASSERT_EQ(pms_mail_import("q1abc@qb7xyz", c.recipient, f, 0), 0) << c.recipient;
        std::fclose(f);
        const PmsMessage* m = pms_msg_find(static_cast<unsigned>(g_pms.highest));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->to, c.to) << c.recipient;
        EXPECT_STREQ(m->at, c.at) << c.recipient;
        EXPECT_STREQ(m->from, "Q1ABC");
        char name[8];
        std::snprintf(name, sizeof name, "%05u", m->number);
        std::string file = read(name);
        EXPECT_NE(file.find(c.text), std::string::npos) << c.recipient << "\n" << file;
    }
}

} // namespace
