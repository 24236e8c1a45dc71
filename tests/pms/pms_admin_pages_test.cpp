// The sysop's editing pages: which requests change the rule files, the
// partners, the users and the white pages, what the files hold after each
// change, what stays untouched around it, and that stored texts reach the
// page escaped.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "pms/pms_fixture.h"
#include "pms/pms_users.h"
#include "pms/pms_web.h"
#include "pms/pms_wp.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

using Vars = std::initializer_list<std::pair<const char*, const char*>>;

// How a request reaches the page: a POST from our own page may change
// things; a GET or a POST sent by another site's page may not.
enum Sender { OWN_POST, GET, FOREIGN_POST };

struct AdminPagesTest : PmsTest {
    void TearDown() override {
        form_vars_clear();
        PmsTest::TearDown();
    }
    static std::string page(const char* path, Vars vars, Sender sender = OWN_POST) {
        rt::CaptureSession cap(LEVEL_TRUSTED);
        form_vars_clear();
        for (const auto& v : vars)
            form_var_set(v.first, v.second);
        auto rq = std::make_unique<HttpRequest>();
        rq->method = sender == GET ? HM_GET : HM_POST;
        rq->foreign_page = sender == FOREIGN_POST;
        pms_web_admin(cap.out(), rq.get(), path);
        return cap.text();
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// ---- rule files ----

const char* const HOLD = "; held for review\n"
                         "L P Q1ABC * *\n"
                         "P Q1ABC * QB7XYZ\n" // four words: no rule
                         "# old\n"
                         "* B * Q2XYZ ALL\n";

TEST_F(AdminPagesTest, RuleEditorsChangeOnlyTheRowNamed) {
    struct Case {
        const char* what;
        const char* name; // the file
        Vars vars;
        Sender sender;
        const char* file;  // afterwards
        const char* alert; // in the page, or null
    } cases[] = {
        // The comment and the line of four words between rows 1 and 2 stay.
        {"remove row 2",
         "HOLD",
         {{"hold", "del"}, {"remove", "2"}},
         OWN_POST,
         "; held for review\nL P Q1ABC * *\nP Q1ABC * QB7XYZ\n# old\n",
         nullptr},
        {"save row 1",
         "HOLD",
         {{"hold", "show"},
          {"save", "1"},
          {"src", "*"},
          {"type", "p"},
          {"to", "q1abc"},
          {"from", "*"},
          {"at", "ww"}},
         OWN_POST,
         "; held for review\n    *    P       Q1ABC   *       WW\nP Q1ABC * QB7XYZ\n# old\n"
         "* B * Q2XYZ ALL\n",
         nullptr},
        {"add",
         "HOLD",
         {{"hold", "show"},
          {"add", "true"},
          {"src", "L"},
          {"type", "B"},
          {"to", "*"},
          {"from", "q2xyz"},
          {"at", "*"}},
         OWN_POST,
         nullptr,
         nullptr},
        {"empty field",
         "HOLD",
         {{"hold", "show"},
          {"add", "true"},
          {"src", "L"},
          {"type", ""},
          {"to", "*"},
          {"from", "*"},
          {"at", "*"}},
         OWN_POST,
         HOLD,
         "Misssing field"},
        // A field that would add a line of its own is no field.
        {"line in a field",
         "HOLD",
         {{"hold", "show"},
          {"save", "1"},
          {"src", "L"},
          {"type", "P"},
          {"to", "Q1ABC\n* * * * *"},
          {"from", "*"},
          {"at", "*"}},
         OWN_POST,
         HOLD,
         "Misssing field"},
        {"row 9", "HOLD", {{"hold", "del"}, {"remove", "9"}}, OWN_POST, HOLD, nullptr},
        {"by GET", "HOLD", {{"hold", "del"}, {"remove", "1"}}, GET, HOLD, nullptr},
        {"from another site",
         "HOLD",
         {{"hold", "del"}, {"remove", "1"}},
         FOREIGN_POST,
         HOLD,
         nullptr},
        {"reject add",
         "REJECT",
         {{"reject", "show"},
          {"add", "true"},
          {"type", "p"},
          {"to", "q9zzz"},
          {"from", "*"},
          {"at", "*"},
          {"maxlen", "0"}},
         OWN_POST,
         "* * * * 5000\n    P    Q9ZZZ   *       *       0\n",
         nullptr},
    };
    for (const Case& c : cases) {
        file("HOLD.SYS", HOLD);
        file("REJECT.SYS", "* * * * 5000\n");
        std::string name = std::string(c.name) + ".SYS";
        std::string before = read(name);
        std::string html = page("/bbsconfig", c.vars, c.sender);
        std::string after = read(name);
        EXPECT_EQ(after, c.file ? c.file : before + "    L    B       *       Q2XYZ   *\n")
            << c.what;
        if (after != before) {
            EXPECT_EQ(read(std::string(c.name) + ".BAK"), before) << c.what;
        }
        EXPECT_EQ(has(html, "alert("), c.alert != nullptr) << c.what << html;
        // A change asked for the wrong way is answered, not done.
        EXPECT_EQ(has(html, "made with the page"), c.sender != OWN_POST) << c.what;
        if (c.alert) {
            EXPECT_TRUE(has(html, c.alert)) << c.what;
        }
        EXPECT_FALSE(exists(name + ".tmp")) << c.what;
    }
}

TEST_F(AdminPagesTest, RuleTablesShowRowsEscapedAndTheEditRow) {
    file("HOLD.SYS", std::string(HOLD) + "L P <SCRIPT> * &\n");
    std::string html = page("/bbsconfig", {{"hold", "show"}}, GET);
    EXPECT_TRUE(has(html, "Rules for Holding New Messages (HOLD.SYS)")) << html;
    EXPECT_TRUE(has(html, "<td>Q2XYZ</td>")) << html;
    EXPECT_TRUE(has(html, "<td>&lt;SCRIPT&gt;</td>")) << html;
    EXPECT_FALSE(has(html, "<SCRIPT>")) << html;
    // The edit link carries its values as query values; removing is a POST.
    EXPECT_TRUE(
        has(html, "edit=3&amp;src=L&amp;type=P&amp;to=%3CSCRIPT%3E&amp;from=%2A&amp;at=%26"))
        << html;
    EXPECT_TRUE(has(html, "<form id=\"removeForm\" method=\"post\" action=\"/bbsconfig\">"))
        << html;
    EXPECT_TRUE(has(html, "name=\"remove\" value=\"3\"")) << html;
    EXPECT_TRUE(has(html, "name=\"add\" value=\"true\"")) << html;
    EXPECT_FALSE(has(html, "DO NOT REFRESH")) << html;

    html = page("/bbsconfig", {{"hold", "edit"}, {"edit", "2"}}, GET);
    EXPECT_TRUE(has(html, "name=\"from\" size=\"6\" maxlength=\"6\" value=\"Q2XYZ\"")) << html;
    EXPECT_TRUE(has(html, "name=\"save\" value=\"2\"")) << html;
    EXPECT_FALSE(has(html, "name=\"add\"")) << html;

    html = page("/bbsconfig", {{"hold", "del"}, {"remove", "1"}});
    EXPECT_TRUE(has(html, "WARNING: DO NOT REFRESH THIS PAGE!")) << html;
}

TEST_F(AdminPagesTest, DistributionRowsArePerPartner) {
    file("DISTRIB.SYS", "; routes\n"
                        "P * QB7XYZ QB7AAA\n"
                        "B * WW QB7BBB 100\n"
                        "B * EU qb7aaa 2000\n");
    std::string html = page("/bbsfwd", {{"distrib", "qb7aaa"}}, GET);
    EXPECT_TRUE(has(html, "Mail Distribution to <a href=\"/bbsfwd?detail=QB7AAA\">QB7AAA</a>"))
        << html;
    // A row of four words has no size limit: "0".
    EXPECT_TRUE(has(html, "<td>QB7XYZ</td>\r\n<td>0</td>")) << html;
    EXPECT_FALSE(has(html, "<td>WW</td>")) << html;

    page("/bbsfwd", {{"distrib", "QB7AAA"}, {"remove", "2"}});
    EXPECT_EQ(read("DISTRIB.SYS"), "; routes\nP * QB7XYZ QB7AAA\nB * WW QB7BBB 100\n");
    page("/bbsfwd", {{"distrib", "QB7AAA"},
                     {"add", "true"},
                     {"type", "B"},
                     {"to", "*"},
                     {"at", "GB"},
                     {"maxlen", "500"}});
    EXPECT_EQ(read("DISTRIB.SYS"), "; routes\nP * QB7XYZ QB7AAA\nB * WW QB7BBB 100\n"
                                   "    B    *       GB      QB7AAA  500\n");

    // The partner named in the link is shown, never run.
    html = page("/bbsfwd", {{"distrib", "<script>alert(1)</script>"}}, GET);
    EXPECT_FALSE(has(html, "<script>alert(1)")) << html;
    EXPECT_FALSE(has(html, "<SCRIPT>")) << html;
}

// ---- forwarding partners ----

const char* const FWD = "; partners\n"
                        "@QB7AAA FP\n"
                        "0-6\n"
                        "0-23\n"
                        "C QB7AAA\n"
                        "-----\n"
                        "# second\n"
                        "@qb7bbb F\n"
                        "*\n"
                        "8-17\n"
                        "C QB7BBB\n"
                        "S <b>hello\n"
                        "-----\n";

TEST_F(AdminPagesTest, PartnersAreSavedAddedAndDeletedWholeEntries) {
    struct Case {
        const char* what;
        Vars vars;
        Sender sender;
        const char* file; // afterwards
        const char* alert;
    } cases[] = {
        {"save",
         {{"update", "QB7BBB"},
          {"days", "1-5"},
          {"hours", "6,9"},
          {"script", "C QB7BBB-1\r\nW Connected\r\n\r\nS BBS\r\n"},
          {"pollok", "1"}},
         OWN_POST,
         "; partners\n@QB7AAA FP\n0-6\n0-23\nC QB7AAA\n-----\n# second\n"
         "@QB7BBB P\n1-5\n6,9\nC QB7BBB-1\nW Connected\nS BBS\n-----\n",
         nullptr},
        {"delete",
         {{"delete", "qb7aaa"}},
         OWN_POST,
         "; partners\n# second\n@qb7bbb F\n*\n8-17\nC QB7BBB\nS <b>hello\n-----\n",
         nullptr},
        {"add", {{"add", "qb7ccc"}}, OWN_POST, nullptr, nullptr},
        {"add existing", {{"add", "QB7BBB"}}, OWN_POST, FWD, "Partner already exists!"},
        {"missing days",
         {{"update", "QB7AAA"}, {"days", ""}, {"hours", "1"}, {"script", "C X"}},
         OWN_POST,
         FWD,
         "Misssing field"},
        // A script line "-" would end the entry and let the next lines be
        // a partner of their own.
        {"entry in a script",
         {{"update", "QB7AAA"},
          {"days", "0-6"},
          {"hours", "0-23"},
          {"script", "C QB7AAA\n-----\n@Q9EVL FP\n0-6\n0-23\nC Q9EVL"}},
         OWN_POST,
         FWD,
         "Invalid field"},
        {"line in days",
         {{"update", "QB7AAA"}, {"days", "0-6\n@Q9EVL"}, {"hours", "0-23"}, {"script", "C X"}},
         OWN_POST,
         FWD,
         "Invalid field"},
        {"by GET", {{"delete", "QB7AAA"}}, GET, FWD, nullptr},
        {"from another site", {{"add", "QB7CCC"}}, FOREIGN_POST, FWD, nullptr},
    };
    for (const Case& c : cases) {
        file("FWD.SYS", FWD);
        std::string html = page("/bbsfwd", c.vars, c.sender);
        std::string after = read("FWD.SYS");
        EXPECT_EQ(after, c.file ? c.file : std::string(FWD) + "@QB7CCC F\n0-6\n0-23\n-----\n")
            << c.what;
        if (after != FWD) {
            EXPECT_EQ(read("FWD.BAK"), FWD) << c.what;
        }
        EXPECT_EQ(has(html, "alert("), c.alert != nullptr) << c.what << html;
        // A change asked for the wrong way is answered, not done.
        EXPECT_EQ(has(html, "made with the page"), c.sender != OWN_POST) << c.what;
        if (c.alert) {
            EXPECT_TRUE(has(html, c.alert)) << c.what;
        }
        // After a change the list follows.
        EXPECT_TRUE(has(html, "Forwarding Partners")) << c.what;
    }

    // What the page wrote is what forwarding reads.
    file("FWD.SYS", FWD);
    page("/bbsfwd", {{"update", "qb7aaa"},
                     {"days", "2"},
                     {"hours", "3-4"},
                     {"script", "C QB7AAA\r\nS hi"},
                     {"fwdok", "1"}});
    PmsFwdPartner p{};
    ASSERT_EQ(pms_fwd_partner_find("QB7AAA", &p), 0);
    EXPECT_STREQ(p.options, "F");
    EXPECT_STREQ(p.days, "2");
    EXPECT_STREQ(p.hours, "3-4");
    ASSERT_NE(p.script, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(list_next(p.script)->data), "S hi");
    pms_fwd_partner_clear(&p);
    ASSERT_EQ(pms_fwd_partner_find("QB7BBB", &p), 0);
    EXPECT_STREQ(p.hours, "8-17");
    pms_fwd_partner_clear(&p);

    // A first partner makes the file.
    std::remove("PMS/FWD.SYS");
    page("/bbsfwd", {{"add", "q1abc"}});
    EXPECT_EQ(read("FWD.SYS"), "@Q1ABC F\n0-6\n0-23\n-----\n");
}

TEST_F(AdminPagesTest, PartnerPagesShowQueuesAndEscapedScripts) {
    file("FWD.SYS", FWD);
    stored(1, "P$", "Q1ABC", "Q2OTH@QB7XYZ", "one");
    start();
    pms_fwd_enqueue(pms_msg_find(1), "QB7BBB", PMS_QUEUE_PARTNER);
    std::string html = page("/bbsfwd", {}, GET);
    EXPECT_TRUE(has(html, "<a href=\"/bbsfwd?detail=QB7BBB\">QB7BBB</a>")) << html;
    EXPECT_TRUE(has(html, "<td>8-17</td>\r\n<td>1</td>")) << html;
    EXPECT_TRUE(has(html, "<form method=\"post\" action=\"/bbsfwd\">")) << html;

    html = page("/bbsfwd", {{"detail", "qb7bbb"}}, GET);
    EXPECT_TRUE(has(html, "Forwarding Details for QB7BBB")) << html;
    EXPECT_TRUE(has(html, ">C QB7BBB\nS &lt;b&gt;hello\n</textarea>")) << html;
    EXPECT_TRUE(has(html, "name=\"fwdok\" value=\"1\" checked")) << html;
    EXPECT_TRUE(has(html, "name=\"pollok\" value=\"1\">")) << html;
    EXPECT_TRUE(has(html, "<form id=\"deleteForm\" method=\"post\" action=\"/bbsfwd\">")) << html;
    EXPECT_TRUE(has(html, "href=\"/bbsfwd?distrib=QB7BBB\"")) << html;
    // A partner that is not in the file: nothing.
    html = page("/bbsfwd", {{"detail", "QB7ZZZ"}}, GET);
    EXPECT_FALSE(has(html, "Forwarding Details")) << html;
}

// ---- users and white pages ----

struct UsersTest : AdminPagesTest {
    void SetUp() override {
        AdminPagesTest::SetUp();
        // call last_on times page last_listed sent read flags seconds
        file("USERS.DAT", "Q1ABC 1700000000 7 25 0 3 4 4 1830\n"
                          "Q2XYZ 1700000000 1 25 0 0 0 0 0\n");
        // call node updated sent flags home route zip name qth
        file("WP.DAT", "Q1ABC ? 1699000000 0 2 QB7NOD .GBR.EU AB12 <svg/onload=x> Here\n"
                       "QB7AAA ? 1699000000 0 1 QB7AAA .DEU.EU ? ? ?\n"
                       "Q3GGG ? 1699000000 0 0 QB7AAA .DEU.EU ? Gus ?\n");
        start();
        pms_users_load();
    }
    static uint32_t flags(const char* call) {
        const PmsUserData* d = pms_user_data(call);
        return d ? d->flags : 0xFFFFFFFF;
    }
};

TEST_F(UsersTest, UserRecordsChangeOnlyByOwnPosts) {
    // Added as typed; the same call in another case exists already.
    std::string html = page("/bbsusers", {{"add", "q4new"}});
    ASSERT_NE(pms_user_data("Q4NEW"), nullptr);
    EXPECT_STREQ(pms_user_data("Q4NEW")->call, "q4new");
    EXPECT_EQ(pms_user_data("Q4NEW")->page_length, 25);
    EXPECT_TRUE(has(read("USERS.DAT"), "\nq4new 0 0 25 0 0 0 0 0\n")) << read("USERS.DAT");
    html = page("/bbsusers", {{"add", "Q4NEW"}});
    EXPECT_TRUE(has(html, "User already exists!")) << html;

    // Saving without "isbbs" clears the BBS flag; "ansi" sets colour.
    page("/bbsusers", {{"update", "Q1ABC"},
                       {"name", "bob"},
                       {"qth", "Town"},
                       {"zip", ""},
                       {"homebbs", "QB7AAA"},
                       {"hroute", ".DEU.EU"},
                       {"ansi", "1"}});
    EXPECT_EQ(flags("Q1ABC"), PMS_USER_COLOUR);
    EXPECT_TRUE(has(read("WP.DAT"), "Q1ABC ? 1700000000 0 2 QB7AAA .DEU.EU ? Bob Town\n"))
        << read("WP.DAT");
    // A user without an entry gets one only with home and route.
    page("/bbsusers", {{"update", "Q2XYZ"}, {"name", "al"}, {"isbbs", "1"}});
    EXPECT_EQ(pms_wp_find("Q2XYZ"), nullptr);
    EXPECT_EQ(flags("Q2XYZ"), PMS_USER_BBS);

    struct Refused {
        const char* what;
        Vars vars;
        Sender sender;
        const char* alert;
    } refused[] = {
        {"unknown user", {{"update", "Q9NOT"}, {"isbbs", "1"}}, OWN_POST, "User not found!)"},
        {"line in the QTH", {{"update", "Q2XYZ"}, {"qth", "x\nQ9EVL"}}, OWN_POST, "Invalid field"},
        {"two words", {{"add", "Q9 EVL"}}, OWN_POST, "Invalid callsign!"},
        {"delete by GET", {{"delete", "Q2XYZ"}}, GET, nullptr},
        {"add from another site", {{"add", "Q9EVL"}}, FOREIGN_POST, nullptr},
    };
    for (const Refused& r : refused) {
        std::string users = read("USERS.DAT"), wp = read("WP.DAT");
        html = page("/bbsusers", r.vars, r.sender);
        EXPECT_EQ(read("USERS.DAT"), users) << r.what;
        EXPECT_EQ(read("WP.DAT"), wp) << r.what;
        EXPECT_EQ(has(html, "alert("), r.alert != nullptr) << r.what << html;
        EXPECT_EQ(has(html, "made with the page"), r.sender != OWN_POST) << r.what;
        if (r.alert) {
            EXPECT_TRUE(has(html, r.alert)) << r.what;
        }
    }
    EXPECT_EQ(flags("Q2XYZ"), PMS_USER_BBS);

    page("/bbsusers", {{"delete", "q2xyz"}});
    EXPECT_EQ(pms_user_data("Q2XYZ"), nullptr);
    EXPECT_FALSE(has(read("USERS.DAT"), "Q2XYZ"));
}

TEST_F(UsersTest, UserPagesShowRecordsEscaped) {
    std::string html = page("/bbsusers", {}, GET);
    EXPECT_TRUE(has(html, "<a href=\"/bbsusers?detail=Q1ABC\">Q1ABC</a>")) << html;
    // The name from the white pages, escaped; minutes rounded.
    EXPECT_TRUE(has(html, "<td>&lt;svg/onload=</td>")) << html;
    EXPECT_TRUE(has(html, "<td>31</td>")) << html;
    EXPECT_FALSE(has(html, "<svg")) << html;
    // No white-pages entry: "?".
    EXPECT_TRUE(has(html, "Q2XYZ</a></td>\r\n<td>?</td>")) << html;

    html = page("/bbsusers", {{"detail", "q1abc"}}, GET);
    EXPECT_TRUE(has(html, "<a href=\"/bbswp?call=Q1ABC\">Q1ABC</a>")) << html;
    EXPECT_TRUE(has(html, "name=\"isbbs\" value=\"1\" checked")) << html;
    EXPECT_TRUE(has(html, "name=\"hroute\" size=\"26\" maxlength=\"26\" value=\".GBR.EU\""))
        << html;
    EXPECT_TRUE(has(html, "<form id=\"deleteForm\" method=\"post\" action=\"/bbsusers\">")) << html;
    html = page("/bbsusers", {{"detail", "Q2XYZ"}}, GET);
    EXPECT_TRUE(has(html, "<td>Q2XYZ</td>")) << html;
    EXPECT_FALSE(has(html, "/bbswp?call=Q2XYZ")) << html;
}

TEST_F(UsersTest, WhitePagesFilterEditAndSave) {
    struct Filter {
        Vars vars;
        const char* shown; // the calls listed, in order
    } filters[] = {
        {{}, "Q1ABC Q3GGG QB7AAA"},
        {{{"class", "i"}}, "QB7AAA"},
        {{{"hroute", "deu"}}, "Q3GGG QB7AAA"},
        {{{"call", "Q#*"}, {"homebbs", "qb7*"}}, "Q1ABC Q3GGG"},
        {{{"name", "gus"}}, "Q3GGG"},
    };
    for (const Filter& f : filters) {
        std::string html = page("/bbswp", f.vars, GET);
        std::string shown;
        for (size_t at = 0; (at = html.find("/bbswp?edit=", at)) != std::string::npos;) {
            at = html.find("\">", at) + 2;
            shown += (shown.empty() ? "" : " ") + html.substr(at, html.find('<', at) - at);
        }
        EXPECT_EQ(shown, f.shown) << (f.vars.size() ? f.vars.begin()->second : "none");
    }

    // Looking at the form of an unknown call adds nothing; saving it does.
    std::string html = page("/bbswp", {{"edit", "q5new"}}, GET);
    EXPECT_TRUE(has(html, "Edit White Pages Entry for Q5NEW")) << html;
    EXPECT_EQ(pms_wp_find("Q5NEW"), nullptr);
    page("/bbswp", {{"update", "Q5NEW"}, {"name", "ann"}, {"class", "u"}, {"qth", "Far away"}});
    ASSERT_NE(pms_wp_find("Q5NEW"), nullptr);
    EXPECT_TRUE(has(read("WP.DAT"), "Q5NEW ? 1700000000 0 2 ? ? ? Ann Far away\n"))
        << read("WP.DAT");

    // Saving changes the fields sent, not the date.
    page("/bbswp", {{"update", "Q3GGG"}, {"zip", "zz9"}});
    EXPECT_TRUE(has(read("WP.DAT"), "Q3GGG ? 1699000000 0 0 QB7AAA .DEU.EU ZZ9 Gus ?\n"))
        << read("WP.DAT");
    std::string wp = read("WP.DAT");
    html = page("/bbswp", {{"update", "Q3GGG"}, {"qth", "x\nQ9EVL ? 0 0 2"}});
    EXPECT_TRUE(has(html, "Invalid field")) << html;
    EXPECT_EQ(read("WP.DAT"), wp);
    page("/bbswp", {{"delete", "Q3GGG"}}, GET);
    EXPECT_NE(pms_wp_find("Q3GGG"), nullptr);
    page("/bbswp", {{"delete", "Q3GGG"}});
    EXPECT_EQ(pms_wp_find("Q3GGG"), nullptr);

    // Whoever sets a QTH: a line end in it stays inside its entry.
    pms_wp_set_qth(pms_wp_find("Q1ABC"), "Here\nQ9EVL ? 0 0 2 X .X X X X");
    ASSERT_EQ(pms_wp_save(), 0);
    pms_wp_free();
    pms_wp_load();
    EXPECT_EQ(pms_wp_find("Q9EVL"), nullptr);
    EXPECT_EQ(list_count(g_pms_wp), 3);
}

} // namespace
