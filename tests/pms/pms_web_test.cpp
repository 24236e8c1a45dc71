// The users' web mail as a browser gets it: what the list and the reader
// show at each level, what a form may change and from where, and that
// stored texts reach the page escaped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_web.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

struct PmsWebTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        msg(1, "PR", "Q1ABC", "Q1USR", "Re: to the user");
        msg(2, "PN", "Q1ABC", "Q2OTH", "to another");
        msg(3, "BN", "Q2OTH", "ALL@WW", "<img src=x onerror=document.title=1>");
        msg(4, "PH", "Q1ABC", "Q1USR", "held for the user");
        msg(5, "PN", "Q1USR", "Q2OTH", "from the user");
        start();
    }
    void TearDown() override {
        form_vars_clear();
        PmsTest::TearDown();
    }
    static void msg(unsigned n, const char* ts, const char* from, const char* to,
                    const char* subject) {
        stored(n, ts, from, to, subject, "R:231114/2213Z @:QB7NOD\nhello </textarea><script>x\n");
    }
    // The page body for user at level; method GET or POST, foreign when
    // another site's page sent the request.
    static std::string page(const char* user, int level,
                            std::initializer_list<std::pair<const char*, const char*>> vars,
                            int method = HM_GET, bool foreign = false, int mobile = 0) {
        rt::CaptureSession cap(level);
        form_vars_clear();
        for (const auto& v : vars)
            form_var_set(v.first, v.second);
        auto rq = std::make_unique<HttpRequest>();
        rq->method = method;
        rq->foreign_page = foreign;
        rq->session = &cap.s; // the request of the capture session
        pms_web_user(cap.out(), rq.get(), user, mobile);
        return cap.text();
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // The message numbers the list links to, in order.
    static std::string listed(const std::string& html) {
        std::string out;
        size_t pos = 0;
        while ((pos = html.find("?read=", pos)) != std::string::npos) {
            pos += 6;
            out += (out.empty() ? "" : " ") + std::to_string(std::atoi(html.c_str() + pos));
        }
        return out;
    }
};

TEST_F(PmsWebTest, ListsShowWhatTheUserMaySee) {
    struct Case {
        const char* user;
        int level;
        std::initializer_list<std::pair<const char*, const char*>> vars;
        const char* listed;
    } cases[] = {
        {"Q1USR", LEVEL_USER, {}, "5 3 1"},
        {"Q1USR", LEVEL_USER, {{"type", "P"}}, "5 1"},
        {"Q1USR", LEVEL_USER, {{"type", "B"}}, "3"},
        {"Q1USR", LEVEL_USER, {{"from", "q1usr"}}, "5"},
        {"Q1OPR", LEVEL_SYSOP, {}, "5 4 3 2 1"},
        {"Q1OPR", LEVEL_SYSOP, {{"status", "U"}}, "5 2"}, // personal and unread only
    };
    for (const Case& c : cases)
        EXPECT_EQ(listed(page(c.user, c.level, c.vars)), c.listed) << c.user;
    // The mobile list keeps to the same rules.
    EXPECT_EQ(listed(page("Q1USR", LEVEL_USER, {}, HM_GET, false, 1)), "5 3 1");
    std::string html = page("Q1USR", LEVEL_USER, {});
    EXPECT_FALSE(has(html, "<img")) << html;
    EXPECT_TRUE(has(html, "&lt;img src=x onerror=document.title=1&gt;"));
}

TEST_F(PmsWebTest, ReadingReplyingAndForwarding) {
    struct Case {
        const char* vars;
        const char* number;
        const char* answer;
    } cases[] = {
        {"read", "2", "You are not authorised to read this message!"},
        {"reply", "2", "You are not authorised to reply this message!"},
        {"read", "4", "Message 4 does not exist!"}, // held: not there below sysop
        {"read", "9", "Message 9 does not exist!"},
        {"read", "3", "<b>Msg#:</b>&nbsp;3"},
        {"reply", "1", "value=\"Re: to the user\""}, // no second "Re:"
        {"forward", "3", "value=\"Fwd:&lt;img src=x onerror=document.title=1&gt;\""},
    };
    for (const Case& c : cases) {
        std::string html = page("Q1USR", LEVEL_USER, {{c.vars, c.number}});
        EXPECT_TRUE(has(html, c.answer)) << c.vars << c.number << html;
    }
    // A stored "</textarea>" stays inside the reply's textarea.
    std::string reply = page("Q1USR", LEVEL_USER, {{"reply", "1"}});
    EXPECT_TRUE(has(reply, "hello &lt;/textarea&gt;&lt;script&gt;x")) << reply;
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << reply;
    EXPECT_TRUE(has(reply, "--------Original Message --------\nFrom: Q1ABC"));

    // Reading own new mail marks it read; reading a bulletin does not.
    pms_msg_set_status(pms_msg_find(1), PMS_ST_NEW);
    page("Q1USR", LEVEL_USER, {{"read", "1"}});
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_READ);
    page("Q1USR", LEVEL_USER, {{"read", "3"}});
    EXPECT_EQ(pms_msg_find(3)->status, PMS_ST_NEW);
}

TEST_F(PmsWebTest, ChangesOnlyByOwnPostsAndByTheRules) {
    // Not by a link, not from another site's page.
    page("Q1USR", LEVEL_USER, {{"delete", "5"}});
    page("Q1USR", LEVEL_USER, {{"delete", "5"}}, HM_POST, true);
    EXPECT_NE(pms_msg_find(5), nullptr);
    // A bulletin goes only by its sender, its addressee or a sysop.
    EXPECT_TRUE(has(page("Q1USR", LEVEL_USER, {{"delete", "3"}}, HM_POST),
                    "You are not authorised to delete this message!"));
    EXPECT_NE(pms_msg_find(3), nullptr);
    page("Q1USR", LEVEL_USER, {{"delete", "5"}}, HM_POST);
    EXPECT_EQ(pms_msg_find(5), nullptr);
    page("Q1USR", LEVEL_USER, {{"unread", "1"}}, HM_POST);
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_NEW);
    // Held mail keeps its status.
    page("Q1OPR", LEVEL_SYSOP, {{"unread", "4"}}, HM_POST);
    EXPECT_EQ(pms_msg_find(4)->status, PMS_ST_HELD);

    struct Case {
        int level;
        const char* type;
        const char* to;
        const char* answer;
    } sends[] = {
        {LEVEL_USER, "p", "Q2OTH", "Error: Unsupported message type!"},
        {LEVEL_USER, "P", "", "Error: A required field is missing!"},
        {LEVEL_GUEST, "B", "ALL", "Error: Guests are not allowed to send bulletins!"},
        {LEVEL_GUEST, "P", "Q2OTH", "Error: To field is not PMScall or 'SYSOP'!"},
        {LEVEL_USER, "P", "Q2OTH", "Message 6 saved"},
    };
    for (const Case& c : sends) {
        std::string html = page("Q1USR", c.level,
                                {{"send", "Send"},
                                 {"msgtype", c.type},
                                 {"to", c.to},
                                 {"at", "QB7XYZ more"},
                                 {"subject", "s"},
                                 {"MsgBody", "one\ntwo"}},
                                HM_POST);
        EXPECT_TRUE(has(html, c.answer)) << c.type << c.to << html;
    }
    PmsMessage* m = pms_msg_find(6);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->from, "Q1USR");
    EXPECT_STREQ(m->to, "Q2OTH");
    EXPECT_STREQ(m->at, "QB7XYZ");
    EXPECT_EQ(pms_msg_find(7), nullptr);
}

} // namespace
