// The wall: paging in a node session, writing and deleting one's own post,
// what survives a restart, and who may write or delete from the web.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/runtime.h"
#include "base/settings.h"
#include "chat/chat.h"
#include "chat/wall.h"
#include "session/session.h"
#include "app_fixture.h"
#include "../web/web_fixture.h"

namespace {

struct WallTest : AppSessions {
    int32_t saved_flags = g_cfg.wall_flags;

    void SetUp() override {
        AppSessions::SetUp();
        g_cfg.wall_flags = 1;
        ASSERT_EQ(wall_init(), 0);
    }
    void TearDown() override {
        AppSessions::TearDown();
        wall_cleanup();
        g_cfg.wall_flags = saved_flags;
    }
    static Session* writer(const char* call) { return open(SV_WALL, call); }
    static void posts(int n) {
        for (int i = 1; i <= n; i++)
            ASSERT_NE(wall_post("Q1ABC", ("post " + std::to_string(i)).c_str(), 0), nullptr);
    }
};

TEST_F(WallTest, OlderStopsAtTheLastPageAndNewerAtTheFirst) {
    posts(12);
    Session* s = writer("Q1XYZ");
    struct Step {
        const char* key;
        const char* shows;
    } steps[] = {
        {"O", "Displayed: messages 6 - 10 (of 12)"}, {"O", "Displayed: messages 8 - 12 (of 12)"},
        {"O", "Displayed: messages 8 - 12 (of 12)"}, {"N", "Displayed: messages 3 - 7 (of 12)"},
        {"N", "Displayed: messages 1 - 5 (of 12)"},
    };
    for (const Step& st : steps)
        EXPECT_TRUE(has(say(s, st.key), st.shows)) << st.key << " " << st.shows;
    wall_cleanup();
    posts(3);
    EXPECT_TRUE(has(say(s, "O"), "Displayed: messages 1 - 3 (of 3)"));
}

TEST_F(WallTest, APostsEscapeSequencesReachNoReadersTerminal) {
    ASSERT_NE(wall_post("Q5EVL", "hello \x1b]0;pwned\x07 and \x1b[2J", 0), nullptr);
    Session* s = writer("Q1XYZ");
    std::string shown = say(s, "O");
    EXPECT_TRUE(has(shown, "hello ^[]0;pwned^G and ^[[2J")) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
}

TEST_F(WallTest, WritingAndDeletingTheSessionsOwnPost) {
    posts(2);
    Session* s = writer("Q1XYZ-7");
    EXPECT_TRUE(has(say(s, "D"), "You haven't written anything to delete!"));
    EXPECT_TRUE(has(say(s, "W"), "Enter text, ending with <CR>"));
    EXPECT_TRUE(has(say(s, "hello wall"), "Q1XYZ: hello wall"));
    EXPECT_TRUE(has(say(s, "W"), "Enter text"));
    EXPECT_TRUE(has(say(s, ""), "Operation aborted"));
    EXPECT_EQ(g_wall.count, 3);
    EXPECT_TRUE(has(say(s, "D"), "Delete your latest message? (Y/N)"));
    EXPECT_TRUE(has(say(s, "Y"), "Message deleted"));
    EXPECT_EQ(g_wall.count, 2);
    EXPECT_NE(wall_find(1), nullptr);
    EXPECT_NE(wall_find(2), nullptr);
    // Numbers are never given twice, not even after a delete.
    EXPECT_EQ(wall_post("Q1XYZ", "again", 0)->number, 4u);
}

TEST_F(WallTest, PostsSurviveARestartAndNumbersGoOn) {
    posts(3);
    wall_delete(wall_find(3));
    wall_cleanup();
    ASSERT_EQ(wall_init(), 0);
    EXPECT_EQ(g_wall.count, 2);
    ASSERT_NE(wall_find(2), nullptr);
    EXPECT_STREQ(wall_find(2)->text, "post 2");
    EXPECT_STREQ(wall_find(2)->author, "Q1ABC");
    // A file of a post without author or text is passed over.
    WorkDir::write("WALL/000009", "9 1700000000 Q1ABC\n\n");
    WorkDir::write("WALL/000010", "10 1700000000\nno author\n");
    wall_cleanup();
    ASSERT_EQ(wall_init(), 0);
    EXPECT_EQ(g_wall.count, 2);
    EXPECT_EQ(wall_post(nullptr, "no author", 0), nullptr);
    EXPECT_EQ(wall_post("Q1ABC", "   ", 0), nullptr);
}

struct WallWeb : WebTest {
    int32_t saved_flags = g_cfg.wall_flags;
    void SetUp() override {
        WebTest::SetUp();
        g_cfg.wall_flags = 1;
        wall_init();
    }
    void TearDown() override {
        wall_cleanup();
        g_cfg.wall_flags = saved_flags;
        WebTest::TearDown();
    }
};

TEST_F(WallWeb, AnonymousRequestsNeitherPostNorDelete) {
    ASSERT_NE(wall_post("Q1USR", "<b>bold</b> words", 0), nullptr);
    const char* outside = "198.51.100.7:40000";
    std::string got = request("GET /wall?delete=1 HTTP/1.0\r\n\r\n", outside);
    EXPECT_NE(wall_find(1), nullptr);
    EXPECT_FALSE(has(got, "<b>bold")) << got;
    EXPECT_TRUE(has(got, "&lt;b&gt;bold"));
    EXPECT_FALSE(has(got, "delete=1"));
    got = request("GET /wall?send=Share&text=anonymous HTTP/1.0\r\n\r\n", outside);
    EXPECT_EQ(g_wall.count, 1);
    std::string body = R"({"sender":"Q1FAKE","text":"forged"})";
    got =
        request("POST /api/v1/wall/posts HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body,
                outside);
    EXPECT_TRUE(has(got, "403")) << got;
    EXPECT_EQ(g_wall.count, 1);
    // The sysop (by address) deletes anybody's post.
    request("GET /wall?delete=1 HTTP/1.0\r\n\r\n", "127.0.0.1:40000");
    EXPECT_EQ(wall_find(1), nullptr);
    char text[] = R"({"sender":"Q1FAKE","text":"mine"})";
    const char* argv[] = {"v1", "wall", "posts"};
    EXPECT_EQ(wall_api_post(nullptr, "Q1USR", 3, const_cast<char**>(argv), text), 0);
    EXPECT_STREQ(g_wall.posts->author, "Q1USR");
}

} // namespace
