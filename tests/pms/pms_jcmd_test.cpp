// JSON command lines in a mailbox session, as a program connected to the
// mailbox sees them: one reply a line, the session's access rules.
#include <gtest/gtest.h>

#include <string>

#include "pms/mailbox_fixture.h"

namespace {

struct JsonCommandTest : MailboxTest {
    void SetUp() override {
        MailboxTest::SetUp();
        stored(1, "PN", "Q1ABC", "Q1USR", "to the user");
        stored(2, "PN", "Q1ABC", "Q2OTH", "to another");
        stored(3, "BN", "Q2OTH", "ALL@WW", "a bulletin");
        stored(4, "PH", "Q1ABC", "Q1USR", "held");
        start();
    }
    Session* user(const char* call, int level = LEVEL_USER) {
        Session* s = connect(call);
        s->level = static_cast<uint8_t>(level);
        out(s);
        return s;
    }
    // The reply to one line, without the prompt that may follow.
    static std::string ask(Session* s, const std::string& line) {
        type(s, line);
        std::string text = out(s);
        size_t end = text.find('\r');
        return end == std::string::npos ? text : text.substr(0, end);
    }
    // A JSON document in reply, on one line.
    static std::string ask_tree(Session* s, const std::string& line) {
        type(s, line);
        return compact_json(out(s));
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(JsonCommandTest, RepliesAndErrors) {
    Session* s = user("Q1USR");
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"LIST\"}", "{\"error\": \"Unknown cmd\"}"},
        {"{\"x\":1}", "{\"error\": \"Missing cmd\"}"},
        {"{\"cmd\":\"read\"}", "{\"error\": \"10 (not found)\"}"},
        {"{\"cmd\":\"kill\"}", "{\"error\": \"12 (bad argument)\"}"},
        {"{\"cmd\":\"read\",\"id\":\"2\"}", "{\"error\": \"6 (permission denied)\"}"},
        {"{\"cmd\":\"read\",\"id\":\"4\"}", "{\"error\": \"10 (not found)\"}"},
        // Another's bulletin stays: only its sender, addressee or a sysop removes it.
        {"{\"cmd\":\"kill\",\"id\":\"3\"}", "{\"error\": \"6 (permission denied)\"}"},
        {"{\"cmd\":\"status\"}", "{\"msgs\": 3, \"priv\": 2, \"bull\": 1, \"oldest\": 1699999001, "
                                 "\"newest\": 1699999003}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(s, c.line), c.reply) << c.line;
    EXPECT_TRUE(has(ask(s, "{not json}"), "{\"error\": \"JSON Parse error: ")) << "parse";
    EXPECT_NE(pms_msg_find(3), nullptr);
}

TEST_F(JsonCommandTest, ListReadSendAndKillAsTheSession) {
    Session* s = user("Q1USR");
    std::string list = ask_tree(s, "{\"cmd\":\"list\"}");
    EXPECT_TRUE(has(list, "\"recordsFound\":2")) << list; // 1 and the bulletin, oldest first
    EXPECT_LT(list.find("\"id\":1"), list.find("\"id\":3")) << list;
    EXPECT_TRUE(has(ask_tree(s, "{\"cmd\":\"read\",\"id\":\"1\"}"), "\"text\":\"hello\\n\""));
    // The sender is the session's callsign, whatever "from" says.
    std::string sent =
        ask(s, "{\"cmd\":\"send\",\"from\":\"Q9BOSS\",\"to\":\"Q2OTH\",\"type\":\"p\","
               "\"subject\":\"s\",\"text\":\"a \\\\n stays\"}");
    EXPECT_EQ(sent, "{\"resource\": \"message\", \"id\": \"5\", \"action\": \"created\"}");
    ASSERT_NE(pms_msg_find(5), nullptr);
    EXPECT_STREQ(pms_msg_find(5)->from, "Q1USR");
    EXPECT_EQ(ask(s, "{\"cmd\":\"kill\",\"id\":\"1\"}"),
              "{\"resource\": \"Message\", \"id\": \"1\", \"action\": \"deleted\"}");
    EXPECT_EQ(pms_msg_find(1), nullptr);
    type(s, "{\"cmd\":\"Bye\"}");
    EXPECT_TRUE(ended(s));
}

} // namespace
