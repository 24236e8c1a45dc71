// SMS between nodes: the stored record, the queue rebuilt at start, the
// server's answers to another node's lines, the forwarding client acting on
// each answer, the authentication hash and the sms command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ax25_addr.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "chat/chat.h"
#include "chat/sms.h"
#include "netrom/nr.h"
#include "platform/platform.h"
#include "session/session.h"
#include "app_fixture.h"

namespace {

std::string record_bytes(const SmsRecord& r) {
    uint8_t raw[SMS_RECORD_SIZE];
    sms_record_pack(&r, raw);
    return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

SmsRecord rec(uint32_t stamp, uint32_t flags, const char* text, uint32_t read_time = 0) {
    SmsRecord r{};
    r.stamp = stamp;
    r.flags = flags;
    r.read_time = read_time;
    std::snprintf(r.text, sizeof r.text, "%s", text);
    return r;
}

struct SmsTest : ::testing::Test {
    WorkDir dir;
    FakeTransport l4{SK_L4};
    FakeTransport l2{SK_L2};

    void SetUp() override {
        g_node_time = 1700000000;
        std::snprintf(g_nodecall, sizeof g_nodecall, "Q1NOD");
        ax25_addr_from_text(g_nodecall_addr, "Q1NOD");
        sess_shutdown();
        g_cfg.max_sessions = 20;
        ASSERT_EQ(sess_pool_init(), 0);
        ASSERT_EQ(node_pool_init(20), 0);
        uint8_t call[7];
        ax25_addr_from_text(call, "Q2NOD");
        ASSERT_NE(node_add_local(call, "TWO", 100), nullptr);
    }
    void TearDown() override {
        proc_kill("SMSD");
        sess_shutdown();
        sms_cleanup();
        node_pool_free();
    }
    static void thread(const char* node, const std::vector<SmsRecord>& records) {
        std::string bytes;
        plat_mkdir("SMS");
        for (const SmsRecord& r : records)
            bytes += record_bytes(r);
        WorkDir::write(std::string("SMS/") + node + ".SMS", bytes);
    }
    static std::vector<SmsRecord> read(const char* node) {
        SmsRecord out[32];
        int n = sms_read_thread(node, out, 32);
        return std::vector<SmsRecord>(out, out + n);
    }
    static std::vector<std::string> jobs(const char* node) {
        std::vector<std::string> out;
        for (SmsNodeQueue* q = g_sms.queues; q; q = list_next(q))
            if (std::strcmp(q->node, node) == 0)
                for (SmsOutMessage* m = q->jobs; m; m = list_next(m))
                    out.push_back(std::string(1, static_cast<char>(m->kind)) + " " +
                                  std::to_string(m->stamp) + " " + m->text);
        return out;
    }
    // A server session for a circuit from the caller; its banner is read.
    Session* server(const char* caller) {
        int h = FakeTransport::add(caller);
        Session* s = sess_create(SV_SMS, SK_L4, h);
        EXPECT_NE(s, nullptr);
        return s;
    }
    static std::string line(Session* s, const std::string& text) {
        FakeConn& c = FakeTransport::conns[s->uplink.handle];
        c.sent.clear();
        c.input.push_back(text + "\r");
        for (int i = 0; i < 3; i++)
            sess_poll_all();
        return c.sent;
    }
    static uint32_t challenge_of(const std::string& banner) {
        return static_cast<uint32_t>(std::stoul(banner.substr(banner.find('[') + 1)));
    }
};

TEST_F(SmsTest, ARecordIs176LittleEndianBytes) {
    SmsRecord r = rec(0x01020304, 0x19, "hi", 0x0a0b0c0d);
    std::string b = record_bytes(r);
    ASSERT_EQ(b.size(), 176u);
    const char head[] = "\x04\x03\x02\x01\x0d\x0c\x0b\x0a\x19\x00\x00\x00hi";
    EXPECT_EQ(b.substr(0, 14), std::string(head, 14));
    EXPECT_EQ(b.substr(14), std::string(162, '\0'));
    SmsRecord back{};
    sms_record_unpack(reinterpret_cast<const uint8_t*>(b.data()), &back);
    EXPECT_EQ(back.stamp, r.stamp);
    EXPECT_EQ(back.read_time, r.read_time);
    EXPECT_EQ(back.flags, r.flags);
    EXPECT_STREQ(back.text, "hi");
}

TEST_F(SmsTest, WhatWasNotDeliveredIsQueuedAgainAtStart) {
    thread("Q2NOD", {rec(100, 0, "sent, not delivered"), rec(101, SMS_DELIVERED, "delivered"),
                     rec(200, SMS_RECEIVED | SMS_READ, "read, no receipt yet", 300),
                     rec(201, SMS_RECEIVED | SMS_READ | SMS_RECEIPT_SENT, "receipt sent", 301),
                     rec(202, SMS_RECEIVED | SMS_READ | SMS_NO_RECEIPT, "notice", 302),
                     rec(203, SMS_RECEIVED, "unread")});
    sms_load();
    std::vector<std::string> expect = {"S 100 sent, not delivered", "R 200 300"};
    EXPECT_EQ(jobs("Q2NOD"), expect);
    EXPECT_EQ(sms_unread_count(), 1);
}

TEST_F(SmsTest, TwoMessagesInOneSecondAreTwoMessages) {
    ASSERT_EQ(sms_send_local(nullptr, "Q2NOD", "first"), 0);
    ASSERT_EQ(sms_send_local(nullptr, "Q2NOD", "second"), 0);
    std::vector<SmsRecord> sent = read("Q2NOD");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].stamp, sent[1].stamp);
    // At the other node both are stored: the stamps differ.
    Session* s = server("Q1ABC@Q1ABC");
    uint32_t challenge = challenge_of(FakeTransport::conns[s->uplink.handle].sent);
    char response[31];
    sms_auth_response("Q1ABC", "Q1NOD", challenge, response);
    line(s, std::string("A 0xxxx") + response);
    for (const SmsRecord& r : sent)
        EXPECT_EQ(line(s, "S Q1NOD Q1ABC " + std::to_string(r.stamp) + " " + r.text), "+OK\r");
    EXPECT_EQ(read("Q1ABC").size(), 2u);
    // A repeat of one of them is answered but not stored again.
    EXPECT_EQ(line(s, "S Q1NOD Q1ABC " + std::to_string(sent[0].stamp) + " first"), "+OK\r");
    EXPECT_EQ(read("Q1ABC").size(), 2u);
    EXPECT_EQ(sms_unread_count(), 2);
}

TEST_F(SmsTest, TheServerWritesOnlyTheCallersOwnThread) {
    Session* s = server("Q3OTH@Q3OTH");
    uint32_t challenge = challenge_of(FakeTransport::conns[s->uplink.handle].sent);
    char response[31];
    sms_auth_response("Q3OTH", "Q1NOD", challenge, response);
    EXPECT_EQ(line(s, std::string("A 0xxxx") + response), "");
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"S Q1NOD@Q1NOD Q3OTH-2 7 hello", "+OK\r"},
        {"S Q1NOD ../../X 1 escape", "-Invalid sender\r"},
        {"S Q1NOD Q2NOD 1 forged", "-Invalid sender\r"},
        {"S Q9XXX Q3OTH 1 elsewhere", "-Invalid recipient\r"},
    };
    int number = s->number;
    for (const Case& c : cases) {
        ASSERT_EQ(sess_find(number), s) << c.line;
        EXPECT_EQ(line(s, c.line), c.answer) << c.line;
    }
    EXPECT_FALSE(WorkDir::exists("X.SMS"));
    EXPECT_FALSE(WorkDir::exists("SMS/Q2NOD.SMS"));
    EXPECT_EQ(read("Q3OTH-2").size(), 1u);
    // That was the third error: the session is gone.
    EXPECT_NE(sess_find(number), s);

    Session* t = server("Q3OTH@Q3OTH");
    challenge = challenge_of(FakeTransport::conns[t->uplink.handle].sent);
    sms_auth_response("Q3OTH", "Q1NOD", challenge, response);
    line(t, std::string("A 0xxxx") + response);
    EXPECT_EQ(line(t, "X Q1NOD Q3OTH 1 odd"), "-Invalid command\r");
    EXPECT_EQ(line(t, "S Q1NOD Q3OTH 1"), "-Invalid syntax\r");
}

TEST_F(SmsTest, AWrongTokenEndsTheSessionWithoutAnAnswer) {
    Session* s = server("Q3OTH@Q3OTH");
    int number = s->number;
    EXPECT_EQ(line(s, "A 0xxxxWRONGWRONGWRONGWRONGWRONGWRON"), "");
    EXPECT_NE(sess_find(number), s);
    Session* t = server("Q3OTH@Q3OTH");
    number = t->number;
    line(t, "S Q1NOD Q3OTH 1 before logging in");
    EXPECT_NE(sess_find(number), t);
    EXPECT_FALSE(WorkDir::exists("SMS/Q3OTH.SMS"));
}

TEST_F(SmsTest, TheResponseMatchesAnIndependentReadingOfTheHash) {
    // Computed by a separate implementation of the algorithm (Python).
    struct Case {
        const char* user;
        const char* node;
        uint32_t challenge;
        const char* response;
    } cases[] = {
        {"Q1ABC", "Q2NOD", 1700000000, "{SyL,x2hiJcm.{0DTdQdnXi3u4+d_d"},
        {"Q1ABC-7", "Q2XYZ-15", 1700000000, "0EAF3Br3g\\mf?)6szXO)_dS5u(j?zO"},
        {"Q1AB", "Q2CDE", 0x12345678, "\\R34jX!Lc|a3M1csi8#Z\\#p_55u6TW"},
    };
    for (const Case& c : cases) {
        char out[31];
        sms_auth_response(c.user, c.node, c.challenge, out);
        EXPECT_STREQ(out, c.response) << c.user << " " << c.node;
    }
}

struct SmsClientTest : SmsTest {
    int circuit = -1;
    void SetUp() override {
        SmsTest::SetUp();
        circuit = FakeTransport::add("Q2NOD@Q2NOD");
        FakeTransport::open_result = circuit;
        FakeTransport::conns[circuit].link_state = LS_CONNECTING;
    }
    FakeConn& far() { return FakeTransport::conns[circuit]; }
    void run(int passes = 3) {
        for (int i = 0; i < passes; i++)
            proc_poll();
    }
    // What the client sent since the last call, line by line.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        std::string all = far().sent;
        far().sent.clear();
        for (size_t at = 0, end; (end = all.find('\r', at)) != std::string::npos; at = end + 1)
            out.push_back(all.substr(at, end - at));
        return out;
    }
};

TEST_F(SmsClientTest, EachAnswerDecidesTheFateOfItsJob) {
    thread("Q2NOD", {rec(500, 0, "one"), rec(501, 0, "two"), rec(502, 0, "three")});
    sms_load();
    ASSERT_EQ(jobs("Q2NOD").size(), 3u);
    ASSERT_EQ(sms_client_start(), 0);
    run();
    far().link_state = LS_CONNECTED;
    far().input.push_back("Q2NOD SMS ready [1700000123]\r");
    run();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(lines.size(), 2u);
    char response[31];
    sms_auth_response("Q1NOD", "Q2NOD", 1700000123, response);
    EXPECT_EQ(lines[0], std::string("A 0N7F2") + response);
    EXPECT_EQ(lines[1], "S Q2NOD Q1NOD 500 one");
    for (const char* answer : {"+OK\r", "~Error (1)\r", "+OK\r"}) {
        far().input.push_back(answer);
        run();
    }
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"S Q2NOD Q1NOD 501 two", "S Q2NOD Q1NOD 502 three"}));
    std::vector<SmsRecord> t = read("Q2NOD");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(t[0].flags & SMS_DELIVERED);
    EXPECT_FALSE(t[1].flags & SMS_DELIVERED);
    EXPECT_TRUE(t[2].flags & SMS_DELIVERED);
    // The sender learns of the temporary failure in the thread.
    EXPECT_EQ(t[3].flags, SMS_RECEIVED | SMS_NO_RECEIPT);
    EXPECT_TRUE(has(t[3].text, "From SMS-Daemon: Msg dated")) << t[3].text;
    EXPECT_TRUE(has(t[3].text, "Q2NOD says 'Error (1)'"));
    EXPECT_LE(std::strlen(t[3].text), 160u);
    std::vector<std::string> left = {"S 501 two"};
    EXPECT_EQ(jobs("Q2NOD"), left);
    EXPECT_EQ(g_sms.queues->jobs->attempts, 1);
    EXPECT_EQ(proc_find("SMSD"), nullptr);
}

TEST_F(SmsClientTest, AnUnknownNodeIsPassedOverWithoutAFailure) {
    sms_queue_message("Q4FAR", 1, "nowhere");
    sms_queue_message("Q2NOD", 2, "here");
    ASSERT_EQ(sms_client_start(), 0);
    run();
    for (SmsNodeQueue* q = g_sms.queues; q; q = list_next(q))
        EXPECT_EQ(q->failures, 0) << q->node;
    // The second destination is served in the same run.
    EXPECT_NE(proc_find("SMSD"), nullptr);
    far().link_state = LS_CONNECTED;
    far().input.push_back("Q2NOD SMS ready [17]\r");
    run();
    EXPECT_TRUE(has(far().sent, "S Q2NOD Q1NOD 2 here"));
}

TEST_F(SmsTest, TheCommandQueuesAMessageAtOnce) {
    int h = FakeTransport::add("Q1ABC");
    Session* s = sess_create(SV_AX25, SK_L2, h);
    ASSERT_NE(s, nullptr);
    s->level = LEVEL_TRUSTED;
    FakeConn& c = FakeTransport::conns[h];
    c.sent.clear();
    c.input.push_back("sms Q1SYS@Q2NOD two words\r");
    for (int i = 0; i < 3; i++)
        sess_poll_all();
    EXPECT_TRUE(has(c.sent, "Message queued")) << c.sent;
    std::vector<SmsRecord> t = read("Q2NOD");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_STREQ(t[0].text, "two words");
    c.sent.clear();
    c.input.push_back("sms\r");
    for (int i = 0; i < 3; i++)
        sess_poll_all();
    EXPECT_TRUE(has(c.sent, "No new messages\r")) << c.sent;
    EXPECT_TRUE(has(c.sent, "L)ist threads"));
    c.sent.clear();
    c.input.push_back("O\r");
    for (int i = 0; i < 3; i++)
        sess_poll_all();
    EXPECT_TRUE(has(c.sent, "Invalid command")) << c.sent;
}

} // namespace
