// The sysop's message pages: the filtered list, what each action changes
// in the store and its files, what is refused unless our own page posts
// it, and that stored texts reach the page escaped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pms/pms_fixture.h"
#include "pms/pms_screen.h"
#include "pms/pms_web.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

using Vars = std::vector<std::pair<const char*, const char*>>;

struct PmsAdminMsgsTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        file("PMS.CFG", "SysopCallsign=Q1OPR\n");
        stored(1, "PN", "Q1ABC", "Q2OTH@QB7XYZ.#23.GBR.EU", "one");
        stored(2, "BN", "Q2OTH", "ALL@WW", "<img src=x onerror=document.title=1>",
               "R:231114/2213Z @:QB7NOD\nhello </textarea><script>x\n");
        stored(3, "PH", "Q1ABC", "Q2OTH", "held");
        stored(4, "PN", "Q3NEW", "Q2OTH@qb7abc", "four");
        file("HELD.DAT", "3 Matched [L] <b>word</b>\n");
        start();
    }
    void TearDown() override {
        form_vars_clear();
        PmsTest::TearDown();
    }
    // The /bbsmsgs page for a sysop; GET or POST, foreign when another
    // site's page sent it.
    static std::string page(Vars vars, int method = HM_GET, bool foreign = false,
                            int level = LEVEL_TRUSTED) {
        rt::CaptureSession cap(level);
        form_vars_clear();
        for (const auto& v : vars)
            form_var_set(v.first, v.second);
        auto rq = std::make_unique<HttpRequest>();
        rq->method = method;
        rq->foreign_page = foreign;
        rq->session = &cap.s; // the request of the capture session
        pms_web_admin(cap.out(), rq.get(), "/bbsmsgs");
        return cap.text();
    }
    static std::string post(Vars vars) { return page(vars, HM_POST); }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // The message numbers the rows link to for action, in order.
    static std::string listed(const std::string& html, const std::string& action) {
        std::string out, key = "/bbsmsgs?" + action + "=";
        for (size_t pos = 0; (pos = html.find(key, pos)) != std::string::npos;) {
            pos += key.size();
            out += (out.empty() ? "" : " ") + std::to_string(std::atoi(html.c_str() + pos));
        }
        return out;
    }
};

TEST_F(PmsAdminMsgsTest, ListShowsEveryMessageThroughItsFilters) {
    struct Case {
        Vars vars;
        const char* listed;
    } cases[] = {
        {{}, "4 3 2 1"}, // held mail too: the sysop sees all
        {{{"type", "p"}}, "4 3 1"},
        {{{"type", "B"}}, "2"},
        {{{"to", "q2oth"}}, "4 3 1"},
        {{{"from", "Q1ABC"}, {"to", ""}}, "3 1"},
        {{{"at", "qb7"}}, "4 1"}, // the route address's beginning, any case
        {{{"at", "QB7X"}}, "1"},
    };
    for (const Case& c : cases) {
        std::string html = page(c.vars);
        EXPECT_EQ(listed(html, "edit"), c.listed) << html;
        EXPECT_EQ(listed(html, "view"), c.listed);
    }
    // Below sysop the page holds nothing.
    EXPECT_EQ(listed(page({}, HM_GET, false, LEVEL_SYSOP), "edit"), "");
    // Filters and stored texts come back escaped.
    EXPECT_FALSE(has(page({{"at", "\"><script>"}}), "<script>"));
    std::string html = page({});
    EXPECT_TRUE(has(html, "<th>Edit#</th>")) << html;
    EXPECT_FALSE(has(html, "<img")) << html;
    EXPECT_TRUE(has(html, "&lt;img src=x onerror=document.title=1&gt;"));
}

TEST_F(PmsAdminMsgsTest, ChangesOnlyByOurOwnPosts) {
    struct Case {
        Vars vars;
    } cases[] = {
        {{{"delete", "1"}}},
        {{{"hold", "1"}}},
        {{{"unhold", "3"}}},
        {{{"release", "3"}}},
        {{{"update", "1"}, {"subject", "changed"}}},
        {{{"send", "Send"},
          {"msgtype", "P"},
          {"to", "Q2OTH"},
          {"at", ""},
          {"subject", "s"},
          {"MsgBody", "x"}}},
        {{{"export", "1"}, {"pathname", "out.txt"}}},
    };
    for (const Case& c : cases) {
        for (bool foreign : {false, true}) {
            std::string html = page(c.vars, foreign ? HM_POST : HM_GET, foreign);
            EXPECT_TRUE(has(html, "Changes are made with the page&#39;s own buttons."))
                << c.vars.begin()->first << html;
        }
    }
    EXPECT_EQ(g_pms.highest, 4);
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_NEW);
    EXPECT_STREQ(pms_msg_find(1)->subject, "one");
    EXPECT_EQ(pms_msg_find(3)->status, PMS_ST_HELD);
    EXPECT_FALSE(WorkDir::exists("out.txt"));
    // Reading a file into the page too: "import" with a path by GET.
    WorkDir::write("secret.txt", "not for other sites\n");
    EXPECT_FALSE(has(page({{"import", "y"}, {"pathname", "secret.txt"}}), "not for other sites"));
}

TEST_F(PmsAdminMsgsTest, EditFormAndSaving) {
    std::string form = page({{"edit", "2"}});
    EXPECT_TRUE(has(form, "Edit Message 2:")) << form;
    EXPECT_TRUE(has(form, "<option value=\"B\" selected>Bulletin")) << form;
    EXPECT_TRUE(has(form, "<option value=\"N\" selected>N (unread/unfwded)")) << form;
    EXPECT_TRUE(has(form, "name=\"update\" value=\"2\"")) << form;
    EXPECT_TRUE(has(form, "hello &lt;/textarea&gt;&lt;script&gt;x\n</textarea>")) << form;
    EXPECT_FALSE(has(form, "<script>")) << form;
    EXPECT_TRUE(has(page({{"edit", "9"}}), "Error loading message 9!"));

    struct Case {
        Vars vars;
        const char* header; // the message file's first two lines after saving
    } cases[] = {
        // A refused field changes nothing at all.
        {{{"to", ""}, {"subject", "new"}}, "1 PN Q1ABC 1699999001 Q2OTH@QB7XYZ.#23.GBR.EU\none"},
        {{{"status", "Z"}}, "1 PN Q1ABC 1699999001 Q2OTH@QB7XYZ.#23.GBR.EU\none"},
        {{{"msgtype", "E"}}, "1 PN Q1ABC 1699999001 Q2OTH@QB7XYZ.#23.GBR.EU\none"},
        {{{"MsgBody", ""}}, "1 PN Q1ABC 1699999001 Q2OTH@QB7XYZ.#23.GBR.EU\none"},
        // First words, upper case; an empty at clears the route; a line
        // end in the subject cannot add a line to the file.
        {{{"to", "q5new more"}, {"from", "q6frm"}, {"at", ""}, {"subject", "a\nb"}},
         "1 PN Q6FRM 1699999001 Q5NEW\na b"},
        {{{"msgtype", "b"}, {"status", "u"}}, "1 BN Q6FRM 1699999001 Q5NEW\na b"},
    };
    for (const Case& c : cases) {
        Vars vars{{"update", "1"}};
        vars.insert(vars.end(), c.vars.begin(), c.vars.end());
        std::string html = post(vars);
        EXPECT_TRUE(has(html, "<b>Msg#:</b>&nbsp;1")) << html; // the view follows
        std::string text = read("00001");
        EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)), c.header);
    }
    // The text replaces the whole body.
    post({{"update", "1"}, {"MsgBody", "R:231114/2213Z @:QB7NOD\nnew text"}});
    EXPECT_EQ(read("00001"),
              "1 BN Q6FRM 1699999001 Q5NEW\na b\nR:231114/2213Z @:QB7NOD\nnew text\n");
    EXPECT_EQ(pms_msg_find(1)->size, 33);
}

TEST_F(PmsAdminMsgsTest, HoldingReviewingAndReleasing) {
    // Holding shows the message with its Release button.
    std::string html = post({{"hold", "1"}});
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_HELD);
    EXPECT_TRUE(has(html, "name=\"unhold\" value=\"1\"")) << html;
    EXPECT_TRUE(has(read("HELD.DAT"), "1 Held by sysop\n")) << read("HELD.DAT");

    html = page({{"held", "y"}});
    EXPECT_EQ(listed(html, "review"), "1 3") << html; // oldest first

    html = page({{"review", "3"}});
    EXPECT_TRUE(has(html, "Matched [L] &lt;b&gt;word&lt;/b&gt;<br>")) << html;
    EXPECT_FALSE(has(html, "Held by sysop")) << html; // only this message's reasons
    EXPECT_TRUE(has(html, "<form id=\"releaseForm\" method=\"post\"")) << html;
    EXPECT_TRUE(has(page({{"review", "9"}}), "alert(\"Error loading message 9!\")"));

    // Setting another status in the edit form drops the hold reasons.
    post({{"update", "1"}, {"status", "R"}});
    EXPECT_EQ(pms_msg_find(1)->status, PMS_ST_READ);
    EXPECT_FALSE(has(read("HELD.DAT"), "Held by sysop"));

    // "unhold" shows the message; "release" of the last held message
    // shows the status summary, of another one the held list.
    post({{"hold", "4"}});
    html = post({{"release", "4"}, {"held", "y"}});
    EXPECT_EQ(listed(html, "review"), "3") << html;
    html = post({{"release", "3"}, {"held", "y"}});
    EXPECT_TRUE(has(html, "Status Summary")) << html;
    EXPECT_EQ(pms_msg_find(3)->status, PMS_ST_NEW);
    EXPECT_FALSE(exists("HELD.DAT"));
    post({{"hold", "4"}});
    html = post({{"unhold", "4"}});
    EXPECT_TRUE(has(html, "<b>Msg#:</b>&nbsp;4")) << html;
    EXPECT_EQ(pms_msg_find(4)->status, PMS_ST_FWD); // its initial status: it has a route
}

TEST_F(PmsAdminMsgsTest, DeletingReturnsWhereItCameFrom) {
    std::string html = post({{"delete", "3"}, {"held", "y"}});
    EXPECT_TRUE(has(html, "Message 3 deleted")) << html;
    EXPECT_TRUE(has(html, "name=\"held\" value=\"y\"")) << html;
    EXPECT_EQ(pms_msg_find(3), nullptr);
    EXPECT_FALSE(exists("00003"));
    EXPECT_FALSE(exists("HELD.DAT"));
    html = post({{"delete", "3"}});
    EXPECT_TRUE(has(html, "Message 3 not found!")) << html;
    EXPECT_FALSE(has(html, "name=\"held\"")) << html;
}

TEST_F(PmsAdminMsgsTest, SysopWritesAsTheSysopCallsign) {
    std::string html = page({{"reply", "2"}});
    EXPECT_TRUE(has(html, "action=\"bbsmsgs\"")) << html;
    EXPECT_TRUE(has(html, "value=\"Q2OTH\"")) << html; // to the sender
    html = post({{"send", "Send"},
                 {"msgtype", "P"},
                 {"to", "q2oth"},
                 {"at", ""},
                 {"subject", "from the sysop"},
                 {"MsgBody", "text"}});
    EXPECT_TRUE(has(html, "Message 5 saved")) << html;
    EXPECT_TRUE(has(html, "action=\"/bbsmsgs\"")) << html;
    ASSERT_NE(pms_msg_find(5), nullptr);
    EXPECT_STREQ(pms_msg_find(5)->from, "Q1OPR");
    EXPECT_STREQ(pms_msg_find(5)->to, "Q2OTH");
}

TEST_F(PmsAdminMsgsTest, ExportingToAFile) {
    std::string form = page({{"export", "2"}});
    EXPECT_TRUE(has(form, "value=\"PMS/msg2.txt\"")) << form;
    EXPECT_TRUE(has(form, "method=\"post\"")) << form;
    EXPECT_TRUE(has(page({{"export", "9"}}), "alert(\"Error loading message 9!\")"));

    std::string html = post({{"export", "2"}, {"pathname", "PMS\\out.txt"}, {"mbl", "on"}});
    EXPECT_TRUE(has(html, "Msg 2 exported to file PMS/out.txt")) << html;
    EXPECT_TRUE(has(html, "name=\"view\" value=\"2\"")) << html;
    EXPECT_EQ(read("out.txt"), "SB ALL @ WW < Q2OTH $\n<img src=x onerror=document.title=1>\n"
                               "hello </textarea><script>x\n/EX\n");
    struct Case {
        const char* mode;
        const char* rlines;
        const char* answer;
        const char* file;
    } cases[] = {
        {"w", "0", "Error 1004 saving msg 2", nullptr}, // the file exists
        {"o", "2", "exported", "R:231114/2213Z @:QB7NOD\nhello </textarea><script>x\n"},
        {"a", "0", "exported",
         "R:231114/2213Z @:QB7NOD\nhello </textarea><script>x\nhello </textarea><script>x\n"},
    };
    for (const Case& c : cases) {
        std::string before = read("out.txt");
        html = post(
            {{"export", "2"}, {"pathname", "PMS/out.txt"}, {"mode", c.mode}, {"rlines", c.rlines}});
        EXPECT_TRUE(has(html, c.answer)) << c.mode << html;
        EXPECT_EQ(read("out.txt"), c.file ? c.file : before) << c.mode;
    }
    EXPECT_TRUE(
        has(post({{"export", "2"}, {"pathname", "no/such/dir/x"}}), "Error 6017 saving msg 2"));
}

TEST_F(PmsAdminMsgsTest, ImportingAFileIntoTheComposeForm) {
    WorkDir::write("big.txt", std::string(100000, 'x'));
    WorkDir::write("fits.txt", std::string(99998, 'y') + "<");
    WorkDir::write("empty.txt", "");
    struct Case {
        const char* path;
        const char* answer;
    } cases[] = {
        {"big.txt", "alert(\"File is too large!\")"},
        {"fits.txt", "yyy&lt;</textarea>"},
        {"empty.txt", "alert(\"File is empty!\")"},
        {"none.txt", "alert(\"Can't Open Sounce File!\")"},
    };
    for (const Case& c : cases) {
        std::string html = post({{"import", "y"}, {"pathname", c.path}});
        EXPECT_TRUE(has(html, c.answer)) << c.path << html.substr(0, 400);
    }
    std::string html = post({{"import", "y"}, {"pathname", "fits.txt"}});
    EXPECT_TRUE(has(html, "name=\"subject\" size=\"60\" maxlength=\"60\" value=\"fits.txt\""))
        << html.substr(0, 2000);
    EXPECT_TRUE(has(html, "value=\"Send Message\"")) << html.substr(0, 2000);
    EXPECT_TRUE(has(page({{"import", "y"}}), "Create a Message From a File"));
}

} // namespace
