// The blog: its store and files, the command session of users connected to
// the node, and the web page and REST resource with who may write there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "chat/blog.h"
#include "chat/chat.h"
#include "session/session.h"
#include "app_fixture.h"
#include "web/html.h"
#include "web/http.h"
#include "../web/web_fixture.h"

namespace {

struct BlogTest : AppSessions {
    int32_t saved_flags = g_cfg.blog_flags;

    void SetUp() override {
        AppSessions::SetUp();
        g_cfg.blog_flags = BLOG_ON;
        ASSERT_EQ(blog_init(), 0);
    }
    void TearDown() override {
        AppSessions::TearDown();
        blog_cleanup();
        g_cfg.blog_flags = saved_flags;
    }
    static BlogArticle* article(const char* author, const char* subject, const char* text = "text",
                                uint32_t parent = 0) {
        BlogArticle* a = blog_create(author, parent, subject, text, 0);
        EXPECT_NE(a, nullptr) << subject;
        return a;
    }
    static Session* reader(const char* call, int level = LEVEL_USER) {
        return open(SV_BLOG, call, level);
    }
    static void reload() {
        blog_cleanup();
        ASSERT_EQ(blog_init(), 0);
    }
};

TEST_F(BlogTest, ListingPagesThroughNewerAndOlder) {
    for (int i = 1; i <= 3; i++)
        article("Q7QRN", ("subject " + std::to_string(i)).c_str());
    Session* s = reader("Q1ABC");
    EXPECT_TRUE(has(say(s, "L"), "Showing articles 3 - 1 (of 3)"));
    EXPECT_TRUE(has(say(s, "N"), "No newer articles"));
    EXPECT_TRUE(has(say(s, "O"), "No older articles"));
    for (int i = 4; i <= 12; i++)
        article("Q7QRN", ("subject " + std::to_string(i)).c_str());
    EXPECT_TRUE(has(say(s, "O"), "Showing articles 7 - 1 (of 12)"));
    EXPECT_TRUE(has(say(s, "N"), "Showing articles 12 - 3 (of 12)"));
}

TEST_F(BlogTest, ReadCommandsAndSyntaxHelp) {
    for (int i = 1; i <= 7; i++)
        article("Q7QRN", ("subject " + std::to_string(i)).c_str());
    Session* s = reader("Q1ABC");
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"R", "Syntax: [R[ead]] <number>"},   {"R 0", "Number (0) out of range"},
        {"R 99", "Number (99) out of range"}, {"7", "subject 7"},
        {"? N", "Syntax: N[ewer]"},           {"? O", "Syntax: O[lder]"},
        {"? C", "Syntax for [C] not found"},  {"C", "Command needs SYSOP status"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(has(say(s, c.line), c.answer)) << c.line;
}

TEST_F(BlogTest, AnAuthorsEscapeSequencesReachNoReadersTerminal) {
    article("Q5EVL", "title\x1b]0;pwned\x07", "body \x1b[2J\x1b]2;owned\x07 end");
    Session* s = reader("Q1ABC");
    std::string shown = say(s, "L") + say(s, "1");
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    EXPECT_TRUE(has(shown, "body ^[[2J^[]2;owned^G end")) << shown;
}

TEST_F(BlogTest, ALikeCountsOncePerCallsignAndIsKept) {
    article("Q7QRN", "first");
    article("Q7QRN", "second");
    Session* s = reader("Q1ABC-4");
    EXPECT_TRUE(has(say(s, "LIKE 2"), "Liked - Thank you!"));
    EXPECT_TRUE(has(say(s, "LIKE 2"), "You already like this article :-)"));
    EXPECT_TRUE(has(say(s, "REP"), "You must first [R]ead an article!"));
    reload();
    ASSERT_NE(blog_find(2, 0), nullptr);
    EXPECT_EQ(blog_like_count(blog_find(2, 0)), 1);
    EXPECT_TRUE(blog_liked_by(blog_find(2, 0), "Q1ABC"));
}

TEST_F(BlogTest, DeleteRemovesTheReplyOnTheScreen) {
    article("Q1ABC", "topic");
    for (int i = 1; i <= 3; i++)
        article("Q1XYZ", "Re: topic", ("reply " + std::to_string(i)).c_str(), 1);
    Session* s = reader("Q7QRN", LEVEL_TRUSTED);
    say(s, "R 1");
    EXPECT_TRUE(has(say(s, "V"), "reply 3"));
    EXPECT_TRUE(has(say(s, "N"), "reply 2"));
    std::string last = say(s, "N");
    EXPECT_TRUE(has(last, "reply 1"));
    EXPECT_TRUE(has(last, "*** No more replies"));
    EXPECT_TRUE(has(say(s, "D"), "Delete: are your sure? (Y/N)"));
    EXPECT_TRUE(has(say(s, "Y"), "Message deleted"));
    EXPECT_EQ(blog_find(1, 1), nullptr);
    EXPECT_NE(blog_find(1, 2), nullptr);
    EXPECT_NE(blog_find(1, 3), nullptr);
}

TEST_F(BlogTest, AUserCannotDeleteAnotherUsersReply) {
    article("Q7QRN", "topic");
    article("Q1XYZ", "Re: topic", "mine", 1);
    Session* s = reader("Q1ABC");
    say(s, "R 1");
    say(s, "V");
    EXPECT_TRUE(has(say(s, "D"), "Permission denied"));
    EXPECT_NE(blog_find(1, 1), nullptr);
}

TEST_F(BlogTest, ComposingIsBoundedAndEndsWithCtrlZ) {
    Session* s = reader("Q7QRN", LEVEL_TRUSTED);
    say(s, "C");
    say(s, "Subject line");
    say(s, "first line");
    EXPECT_TRUE(has(say(s, "\x1a"), "Blog post created"));
    ASSERT_NE(blog_find(1, 0), nullptr);
    EXPECT_STREQ(blog_find(1, 0)->text, "first line\r");
    say(s, "C");
    say(s, "Too much");
    std::string line(250, 'x');
    std::string got;
    for (int i = 0; i < 300 && !has(got, "Insufficient memory"); i++)
        got = say(s, line);
    EXPECT_TRUE(has(got, "Insufficient memory"));
    EXPECT_EQ(blog_find(2, 0), nullptr);
}

TEST_F(BlogTest, FilesLoadBackAndNumbersAreNeverGivenTwice) {
    WorkDir::write("BLOG/B000001", "1 1600000000 Q7QRN 0 -\nline one\nline two");
    for (int i = 2; i <= 1001; i++) {
        char name[32], body[64];
        std::snprintf(name, sizeof name, "BLOG/B%06d", i);
        std::snprintf(body, sizeof body, "%d 1600000000 Q7QRN 0 subject %d\ntext", i, i);
        WorkDir::write(name, body);
    }
    reload();
    EXPECT_EQ(g_blog.count, 1001);
    ASSERT_NE(blog_find(1, 0), nullptr);
    EXPECT_STREQ(blog_find(1, 0)->text, "line one\rline two");
    EXPECT_STREQ(blog_find(1, 0)->subject, "");
    BlogArticle* next = article("Q7QRN", "newest");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->number, 1002u);
    EXPECT_EQ(WorkDir::read("BLOG/B001001"), "1001 1600000000 Q7QRN 0 subject 1001\ntext");
    // An empty subject keeps its place in the header and reads back empty.
    ASSERT_NE(article("Q7QRN", "", "a\rb"), nullptr);
    reload();
    ASSERT_NE(blog_find(1003, 0), nullptr);
    EXPECT_STREQ(blog_find(1003, 0)->subject, "");
    EXPECT_STREQ(blog_find(1003, 0)->text, "a\rb");
    // Nothing without text or author is stored, so nothing is lost later.
    EXPECT_EQ(blog_create("Q7QRN", 0, "empty", "", 0), nullptr);
    EXPECT_EQ(blog_create("", 0, "nobody", "text", 0), nullptr);
}

TEST_F(BlogTest, ViewsOfOthersCountAndSurviveARestart) {
    article("Q1ABC", "mine");
    Session* own = reader("Q1ABC");
    say(own, "R 1");
    EXPECT_EQ(blog_find(1, 0)->views, 0);
    Session* other = reader("Q1XYZ");
    say(other, "R 1");
    EXPECT_EQ(blog_find(1, 0)->views, 1);
    reload();
    EXPECT_EQ(blog_find(1, 0)->views, 1);
}

struct BlogWeb : WebTest {
    int32_t saved_flags = g_cfg.blog_flags;
    void SetUp() override {
        WebTest::SetUp();
        g_cfg.blog_flags = BLOG_ON;
        blog_init();
    }
    void TearDown() override {
        blog_cleanup();
        g_cfg.blog_flags = saved_flags;
        WebTest::TearDown();
    }
    static std::string post(const std::string& body) {
        return "POST /api/v1/blog/posts HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_F(BlogWeb, PostsNeedALoginAndAreMadeInItsName) {
    std::string body =
        R"({"sender":"Q1FAKE","replyto":"0","subject":"hello","text":"from outside"})";
    // From an address nobody trusts, without credentials: refused.
    std::string got = request(post(body), "198.51.100.7:40000");
    EXPECT_TRUE(has(got, "403")) << got;
    EXPECT_EQ(g_blog.count, 0);
    // The sysop's own address: made, and in the login's name.
    got = request(post(body), "127.0.0.1:40000");
    EXPECT_TRUE(has(got, "{\"id\": 1}")) << got;
    ASSERT_NE(blog_find(1, 0), nullptr);
    EXPECT_STRNE(blog_find(1, 0)->author, "Q1FAKE");
    // A user who is not the sysop may answer but not write articles.
    char pairs_text[] = R"({"sender":"Q1ABC","replyto":"0","subject":"s","text":"t"})";
    const char* argv[] = {"v1", "blog", "posts"};
    EXPECT_EQ(blog_api_post(nullptr, "Q1USR", 3, const_cast<char**>(argv), pairs_text), -6);
    char reply_text[] = R"({"sender":"Q1FAKE","replyto":"1","subject":"s","text":"t"})";
    EXPECT_EQ(blog_api_post(nullptr, "Q1USR", 3, const_cast<char**>(argv), reply_text), 0);
    ASSERT_NE(blog_find(1, 1), nullptr);
    EXPECT_STREQ(blog_find(1, 1)->author, "Q1USR");
}

TEST_F(BlogWeb, SubjectsAndAuthorsAreEscapedOnThePage) {
    blog_create("Q7QRN", 0, "<script>x</script>", "a <b> text", 0);
    std::string got = request("GET /blog HTTP/1.0\r\n\r\n", "198.51.100.7:40000");
    EXPECT_FALSE(has(got, "<script>x")) << got;
    EXPECT_TRUE(has(got, "&lt;script&gt;x"));
    got = request("GET /blog?read=1 HTTP/1.0\r\n\r\n", "198.51.100.7:40000");
    EXPECT_FALSE(has(got, "<script>x"));
    EXPECT_TRUE(has(got, "&lt;b&gt;"));
    // Reading is open; liking needs a name.
    got = request("GET /blog?like=1 HTTP/1.0\r\n\r\n", "198.51.100.7:40000");
    EXPECT_TRUE(has(got, "Not Authorised"));
    EXPECT_EQ(blog_like_count(blog_find(1, 0)), 0);
    got = request("GET /api/v1/blog/posts/99 HTTP/1.0\r\n\r\n", "198.51.100.7:40000");
    EXPECT_TRUE(has(got, "404"));
    got = request("GET /api/v1/blog/post HTTP/1.0\r\n\r\n", "198.51.100.7:40000");
    EXPECT_TRUE(has(got, "400"));
}

} // namespace
