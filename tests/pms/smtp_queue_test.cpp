// The outgoing mail queue as its files show it: job names from the
// sequence, envelopes that survive a restart, what the queue refuses, the
// gateway's T:To:/T:From: lines, and the sysop's smtp command.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <sys/stat.h>

#include "base/mbuf.h"
#include "base/settings.h"
#include "base/stats.h"
#include "pms/pms_fixture.h"
#include "pms/pms_settings.h"
#include "pms/smtp_cmd.h"
#include "pms/smtp_queue.h"
#include "pms/smtp_server.h"
#include "support/rt_capture.h"
#include "support/words.h"

namespace {

struct SmtpQueueTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        smtp_cleanup();
        plat_mkdir("MAIL");
        plat_mkdir("MAIL/MQUEUE");
    }
    void TearDown() override {
        smtp_cleanup();
        PmsTest::TearDown();
    }
    static FILE* text(const std::string& body) {
        FILE* f = std::tmpfile();
        std::fputs(body.c_str(), f);
        return f;
    }
    static int queue(const std::string& host, const std::string& sender,
                     std::initializer_list<const char*> rcpts, const std::string& body = "hi\n") {
        FILE* f = text(body);
        std::vector<const char*> r(rcpts);
        int rc = smtp_queue_message(f, host.c_str(), sender.c_str(), r.data(),
                                    static_cast<int>(r.size()));
        std::fclose(f);
        return rc;
    }
    static std::string mq(const std::string& name) { return WorkDir::read("MAIL/MQUEUE/" + name); }
    static bool mq_exists(const std::string& name) {
        return WorkDir::exists("MAIL/MQUEUE/" + name);
    }
    static std::vector<std::string> recipients(const SmtpJob* j) {
        std::vector<std::string> out;
        for (const Mbuf* b = j->recipients; b; b = list_next(b))
            out.push_back(reinterpret_cast<const char*>(b->data));
        return out;
    }
    static std::string run(std::initializer_list<const char*> words) {
        rt::CaptureSession cap;
        testsupport::Words w(words);
        smtp_cmd(cap.ctx(), w.argc(), w.v());
        return cap.text();
    }
};

TEST_F(SmtpQueueTest, JobNamesFollowTheSequenceAndWrapAfterTheLast) {
    WorkDir::write("MAIL/SEQUENCE.SYS", "99999999\n");
    ASSERT_EQ(queue("qx2rel.ampr.org", "q1abc@qb7nod.ampr.org", {"q2xyz@qx2rel.ampr.org"},
                    "Subject: x\n\n.line\n"),
              1);
    ASSERT_EQ(queue("qx2rel.ampr.org", "", {"q2xyz@qx2rel.ampr.org"}), 1);
    EXPECT_EQ(mq("100000000.txt"), "Subject: x\n\n.line\n");
    EXPECT_EQ(mq("100000000.wrk"),
              std::to_string(T0) +
                  " 18\nqx2rel.ampr.org\nq1abc@qb7nod.ampr.org\nq2xyz@qx2rel.ampr.org\n");
    EXPECT_TRUE(mq_exists("1.wrk"));
    EXPECT_EQ(WorkDir::read("MAIL/SEQUENCE.SYS"), "1\n");
    EXPECT_EQ(g_stats.smtp_cli_awaiting, 2u);
}

TEST_F(SmtpQueueTest, NothingIsQueuedWithoutASequenceNumberItCanKeep) {
    // An unreadable number would start again at 1 and write over job 1.
    WorkDir::write("MAIL/SEQUENCE.SYS", "garbage\n");
    EXPECT_EQ(queue("h.ampr.org", "a@b", {"c@h.ampr.org"}), 0);
    // One that cannot be written back would be given out again.
    WorkDir::write("MAIL/SEQUENCE.SYS", "7\n");
    plat_mkdir("MAIL/SEQUENCE.SYS.tmp");
    EXPECT_EQ(queue("h.ampr.org", "a@b", {"c@h.ampr.org"}), 0);
    EXPECT_FALSE(mq_exists("8.txt"));
    EXPECT_EQ(g_smtp_jobs, nullptr);
    // An existing job file is never written over.
    ::rmdir("MAIL/SEQUENCE.SYS.tmp");
    WorkDir::write("MAIL/MQUEUE/8.txt", "older mail\n");
    EXPECT_EQ(queue("h.ampr.org", "a@b", {"c@h.ampr.org"}), 0);
    EXPECT_EQ(mq("8.txt"), "older mail\n");
}

TEST_F(SmtpQueueTest, AddressesTheEnvelopeCannotCarryAreRefused) {
    std::string a64 = std::string(50, 'q') + "@qx2rel.ampr.o"; // 64 characters
    ASSERT_EQ(a64.size(), 64u);
    std::string a65 = "q" + a64;
    struct Case {
        std::string host, sender, rcpt;
        int queued;
    } cases[] = {
        {"qx2rel.ampr.org", a64, a64, 1},       {"qx2rel.ampr.org", "a@b", a65, 0},
        {"qx2rel.ampr.org", a65, "c@d", 0},     {"qx2rel.ampr.org", "a@b", "two words@d", 0},
        {"qx2rel.ampr.org", "a@b", "c@d\r", 0}, {"qx2rel.ampr.org", "a@b", "c@d>\nRCPT TO:<e@f", 0},
        {"qx2rel.ampr.org", "a@b", "", 0},      {"", "a@b", "c@d", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(queue(c.host, c.sender, {c.rcpt.c_str()}), c.queued) << c.rcpt;
    // The longest address comes back whole after a restart.
    smtp_queue_free();
    ASSERT_EQ(smtp_queue_load(), 1);
    EXPECT_STREQ(g_smtp_jobs->sender, a64.c_str());
    EXPECT_EQ(recipients(g_smtp_jobs), std::vector<std::string>{a64});
}

TEST_F(SmtpQueueTest, LoadingTakesEnvelopesInNumberOrderAndDropsUnreadableOnes) {
    WorkDir::write("MAIL/MQUEUE/12.wrk", "1700000000 5\nqx2rel.ampr.org\nq1abc@x\nq2a@y\nq2b@y\n");
    WorkDir::write("MAIL/MQUEUE/12.txt", "hello\n");
    WorkDir::write("MAIL/MQUEUE/13.err", "old problem\n");
    WorkDir::write("MAIL/MQUEUE/9.wrk", "1700000001\nh9\n\nq9@y\n");
    WorkDir::write("MAIL/MQUEUE/14.wrk", "1700000002\nh\ns@x\n" + std::string(65, 'r') + "@y\n");
    WorkDir::write("MAIL/MQUEUE/x1.wrk", "1\nh\ns\nr\n");
    ASSERT_EQ(smtp_queue_load(), 2);
    const SmtpJob* first = g_smtp_jobs;
    const SmtpJob* second = list_next(first);
    EXPECT_STREQ(first->name, "9");
    EXPECT_STREQ(first->sender, "");
    EXPECT_EQ(first->size, 0u); // no N.txt
    EXPECT_STREQ(second->name, "12");
    EXPECT_EQ(second->created, 1700000000u);
    EXPECT_EQ(second->size, 5u);
    EXPECT_STREQ(second->host, "qx2rel.ampr.org");
    EXPECT_EQ(recipients(second), (std::vector<std::string>{"q2a@y", "q2b@y"}));
    EXPECT_EQ(g_stats.smtp_cli_awaiting, 2u);
}

struct GatewayCase {
    const char* from;
    std::vector<std::string> body;
    const char* host;
    const char* sender;
    const char* rcpt;
    const char* text;
};

TEST_F(SmtpQueueTest, GatewayTakesOverrideLinesOutOfTheText) {
    std::strcpy(g_hostname, "qb7nod.ampr.org");
    std::strcpy(g_pms_cfg.sysop_callsign, "Q1OPR");
    const GatewayCase cases[] = {
        {"q1abc",
         {"Subject: a\n", "\n", "hi\n"},
         "qx2rel.ampr.org",
         "q1abc@qb7nod.ampr.org",
         "q2xyz@qx2rel.ampr.org",
         "Subject: a\n\nhi\n"},
        // The first T:To: names the recipient and its host; a second stays text.
        {"q1abc",
         {"T:To: Someone@Example.COM\r\n", "T:To: other@x\n", "body\n"},
         "Example.COM",
         "q1abc@qb7nod.ampr.org",
         "Someone@Example.COM",
         "T:To: other@x\nbody\n"},
        // Only the sysop may mail as someone else; the line goes either way.
        {"q1abc",
         {"T:From: boss@example.com\n", "body\n"},
         "qx2rel.ampr.org",
         "q1abc@qb7nod.ampr.org",
         "q2xyz@qx2rel.ampr.org",
         "body\n"},
        {"q1opr",
         {"T:From: Sysop@Example.com\n", "body\n"},
         "qx2rel.ampr.org",
         "Sysop@Example.com",
         "q2xyz@qx2rel.ampr.org",
         "body\n"},
        // An address with a blank or brackets would change the envelope.
        {"q1abc",
         {"T:To: a@b>\n", "body\n"},
         "qx2rel.ampr.org",
         "q1abc@qb7nod.ampr.org",
         "q2xyz@qx2rel.ampr.org",
         "body\n"},
        {"q1abc",
         {"T:To: a b@c\n", "body\n"},
         "qx2rel.ampr.org",
         "q1abc@qb7nod.ampr.org",
         "q2xyz@qx2rel.ampr.org",
         "body\n"},
    };
    for (const GatewayCase& c : cases) {
        smtp_queue_free();
        Mbuf* body = nullptr;
        for (const std::string& line : c.body)
            pms_body_add(&body, line.c_str(), static_cast<int>(line.size()));
        ASSERT_EQ(smtp_gateway_send("q2xyz", "qx2rel.ampr.org", c.from, "unused", body), 1);
        pms_body_free(&body);
        ASSERT_NE(g_smtp_jobs, nullptr);
        const SmtpJob* j = g_smtp_jobs;
        EXPECT_STREQ(j->host, c.host) << c.body[0];
        EXPECT_STREQ(j->sender, c.sender) << c.body[0];
        EXPECT_EQ(recipients(j), std::vector<std::string>{c.rcpt}) << c.body[0];
        EXPECT_EQ(mq(std::string(j->name) + ".txt"), c.text) << c.body[0];
    }
}

TEST_F(SmtpQueueTest, SysopCommandListsViewsAndKillsJobs) {
    ASSERT_EQ(queue("qx2rel.ampr.org", "q1abc@x", {"q2first@y", "q2second@y"}, "line\n"), 1);
    SmtpJob* job = g_smtp_jobs;
    std::string list = run({"smtp", "list"});
    EXPECT_NE(list.find("      1     5 "), std::string::npos) << list;
    EXPECT_NE(list.find("qx2rel.ampr.org   q1abc@x q2first q2second\r"), std::string::npos) << list;
    std::string view = run({"smtp", "view", "1"});
    EXPECT_NE(view.find("Waiting"), std::string::npos) << view;
    EXPECT_NE(view.find("q2first@y\r      q2second@y\r"), std::string::npos) << view;
    EXPECT_NE(view.find("line\r"), std::string::npos) << view;
    EXPECT_NE(run({"smtp", "view", "../../PMS/x"}).find("Envelope missing"), std::string::npos);

    job->in_progress = 1;
    EXPECT_NE(run({"smtp", "kill", "1"}).find("Job is in-progress, use NOW option to delete it"),
              std::string::npos);
    EXPECT_EQ(smtp_job_find("1"), job);
    EXPECT_NE(run({"smtp", "kill", "1", "now"}).find("Job 1 deleted"), std::string::npos);
    EXPECT_EQ(g_smtp_jobs, nullptr);
    EXPECT_FALSE(mq_exists("1.txt") || mq_exists("1.wrk"));
    EXPECT_NE(run({"smtp", "kill", "1"}).find("\"1\" not found"), std::string::npos);
}

TEST_F(SmtpQueueTest, KickSaysWhatItStarted) {
    EXPECT_EQ(run({"smtp", "kick"}), "No mail waiting for delivery\r");
    ASSERT_EQ(queue("qx2rel.ampr.org", "q1abc@x", {"q2first@y"}), 1);
    ASSERT_EQ(queue("qx3rel.ampr.org", "q1abc@x", {"q3first@z"}), 1);
    g_smtp_cfg.max_clients = 1;
    EXPECT_EQ(run({"smtp", "kick"}), "Delivery started (1 client)\r");
    EXPECT_EQ(run({"smtp", "kick"}), "Delivery already running (1 client)\r");
    g_smtp_cfg.max_clients = 3;
    EXPECT_EQ(run({"smtp", "kick"}), "Delivery started (1 client)\r");
    EXPECT_EQ(smtp_clients_running(), 2);
    EXPECT_EQ(run({"smtp", "kick"}), "No mail waiting for delivery\r");
}

TEST_F(SmtpQueueTest, SysopCommandSettings) {
    struct Case {
        std::initializer_list<const char*> words;
        const char* answer;
    } cases[] = {
        {{"smtp", "mode", "queue"}, "SMTP Mode is Queue\r"},
        {{"smtp", "mode", "x"}, "Syntax: SM[tp] M[ode] [Route | Queue]\rSMTP Mode is Queue\r"},
        {{"smtp", "mode", "R"}, "SMTP Mode is Route\r"},
        {{"smtp", "gateway", "44.1.2.3"}, "SMTP Gateway is 44.1.2.3\r"},
        {{"smtp", "timer", "60"}, "SMTP Timer (secs) is 60\r"},
        {{"smtp", "config", "x"}, "Syntax: SM[tp] C[onfig] <L[oad] | S[ave]>\r"},
    };
    for (const Case& c : cases) {
        rt::CaptureSession cap;
        std::vector<std::string> store(c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& s : store)
            argv.push_back(s.data());
        smtp_cmd(cap.ctx(), static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(cap.text(), c.answer) << store.back();
    }
    EXPECT_EQ(g_smtp_cfg.ampr_gateway, 0x2C010203u);
    EXPECT_EQ(g_smtp_cfg.inet_gateway, 0u);
    EXPECT_EQ(g_smtp_cfg.retry_secs, 60);
    // Saved and read back; a restart in the same process starts from the
    // defaults, with MaxUsers 3 unless the file sets it.
    g_smtp_max_users = 5;
    EXPECT_EQ(run({"smtp", "config", "save"}), "Ok\r");
    smtp_cleanup();
    EXPECT_EQ(g_smtp_max_users, 3);
    EXPECT_EQ(g_smtp_cfg.ampr_gateway, 0u);
    smtp_init();
    EXPECT_EQ(g_smtp_cfg.ampr_gateway, 0x2C010203u);
    EXPECT_EQ(g_smtp_cfg.retry_secs, 60);
    EXPECT_EQ(g_smtp_max_users, 5);
    WorkDir::write("MAIL/SMTP.CFG", "RetrySecs = 90\nMaxClients = 1000\n");
    EXPECT_EQ(run({"smtp", "config", "load"}), "Ok\r");
    EXPECT_EQ(g_smtp_cfg.retry_secs, 90);
    EXPECT_EQ(g_smtp_cfg.max_clients, 3); // no more than the slots there are
}

TEST(SmtpReplyTest, LinesAndWhatTheySay) {
    // Bytes in pieces as a transport gives them: CR and NUL dropped, empty
    // lines skipped, an over-long line cut, trailing blanks trimmed.
    using namespace std::string_literals;
    std::string input = "220 ready \r\n\r\n250-first\r\n250 la\0st\r\n"s +
                        std::string(SMTP_REPLY_MAX + 20, 'x') + "\n";
    SmtpReplyLine r{};
    std::vector<std::string> lines;
    for (char ch : input)
        if (smtp_reply_take(&r, static_cast<unsigned char>(ch))) lines.emplace_back(r.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"220 ready", "250-first", "250 last",
                                               std::string(SMTP_REPLY_MAX, 'x')}));
    struct Case {
        const char* line;
        int kind;
    } cases[] = {
        {"250 OK", 2},
        {"250", 2},
        {"354 go on", 3},
        {"450 busy", 4},
        {"550 no", 5},
        {"421 closing", SMTP_REPLY_CLOSING},
        {"250-more", SMTP_REPLY_MORE},
        {"2500 lines", SMTP_REPLY_MORE},
        {"hello there", SMTP_REPLY_MORE},
        {"25", SMTP_REPLY_MORE},
        {"150 odd", SMTP_REPLY_MORE},
        {"650 odd", SMTP_REPLY_MORE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(smtp_reply_kind(c.line), c.kind) << c.line;
}

} // namespace
