// The sysop's mailbox pages: what a settings form may change in memory and
// in PMS.CFG, the status figures, and the day's mailbox log as events.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pms/pms_fixture.h"
#include "pms/pms_web.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

struct PmsAdminTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        file("PMS.CFG", "; settings\nmaxagepu=9\nMaxAgeB=30\n");
        stored(1, "P$", "Q1ABC", "Q2OTH@QB7XYZ", "one");
        stored(2, "P$", "Q1ABC", "Q2OTH@QB7XYZ", "two");
        stored(3, "PH", "Q1ABC", "Q2OTH", "held");
        file("HELD.DAT", "3 Matched [L]\n");
        start();
    }
    void TearDown() override {
        form_vars_clear();
        PmsTest::TearDown();
    }
    static std::string page(const char* path,
                            std::initializer_list<std::pair<const char*, const char*>> vars,
                            int method = HM_POST) {
        rt::CaptureSession cap(LEVEL_TRUSTED);
        form_vars_clear();
        for (const auto& v : vars)
            form_var_set(v.first, v.second);
        auto rq = std::make_unique<HttpRequest>();
        rq->method = method;
        pms_web_admin(cap.out(), rq.get(), path);
        return cap.text();
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(PmsAdminTest, SettingsFormsChangeOneParsedValue) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> vars;
        int method;
        int max_age_pu; // after the form
        const char* file;
    } cases[] = {
        {{{"maxpu", "-5"}}, HM_POST, 9, "; settings\nmaxagepu=9\nMaxAgeB=30\n"},
        {{{"maxpu", "x"}}, HM_POST, 9, "; settings\nmaxagepu=9\nMaxAgeB=30\n"},
        {{{"maxpu", "0"}}, HM_GET, 9, "; settings\nmaxagepu=9\nMaxAgeB=30\n"},
        // The parsed number is written, not the text: no line of its own.
        {{{"maxpu", "12\nAllowKillByPop3=1"}},
         HM_POST,
         12,
         "; settings\nMaxAgePU=12\nMaxAgeB=30\n"},
        // Two fields: the first in the table's order (hkint before maxpu).
        {{{"maxpu", "0"}, {"hkint", "5"}},
         HM_POST,
         12,
         "; settings\nMaxAgePU=12\nMaxAgeB=30\nHousekeepInterval=5\n"},
        {{{"maxpu", "0"}}, HM_POST, 0, "; settings\nMaxAgePU=0\nMaxAgeB=30\nHousekeepInterval=5\n"},
    };
    for (const Case& c : cases) {
        std::string before = read("PMS.CFG");
        page("/bbsconfig", c.vars, c.method);
        EXPECT_EQ(g_pms_cfg.max_age_pu, c.max_age_pu) << c.vars.begin()->second;
        EXPECT_EQ(read("PMS.CFG"), c.file) << c.vars.begin()->second;
        // The file before a change is kept as the backup.
        if (before != read("PMS.CFG")) {
            EXPECT_EQ(read("PMS.BAK"), before);
        }
    }
    EXPECT_EQ(g_pms_cfg.allow_kill_by_pop3, 0);
    EXPECT_EQ(g_pms_cfg.housekeep_interval, 5);

    // A checked box sends "1" before its hidden "0"; the list is one word.
    page("/bbsconfig", {{"popk", "1"}});
    EXPECT_EQ(g_pms_cfg.allow_kill_by_pop3, 1);
    page("/bbsconfig", {{"wpto", "QB7AAA,QB7BBB\nEvil=1"}});
    EXPECT_TRUE(has(read("PMS.CFG"), "\nWpUpdateTo=QB7AAA,QB7BBB\n")) << read("PMS.CFG");
    EXPECT_FALSE(has(read("PMS.CFG"), "Evil"));
    std::string html = page("/bbsconfig", {}, HM_GET);
    EXPECT_TRUE(has(html, "value=\"QB7AAA,QB7BBB\"")) << html;
    EXPECT_TRUE(has(html, "name=\"maxpu\" size=\"3\" maxlength=\"4\" value=\"0\"")) << html;
}

TEST_F(PmsAdminTest, StatusCountsQueuedJobsAndHeldMail) {
    file("DISTRIB.SYS", "P * QB7XYZ QB7AAA\nP * QB7XYZ QB7BBB\n");
    pms_fwd_enqueue(pms_msg_find(1), "QB7AAA", PMS_QUEUE_PARTNER);
    pms_fwd_enqueue(pms_msg_find(2), "QB7AAA", PMS_QUEUE_PARTNER);
    pms_fwd_enqueue(pms_msg_find(1), "QB7BBB", PMS_QUEUE_PARTNER);
    std::string html = page("/bbstatus", {}, HM_GET);
    EXPECT_TRUE(has(html, "Msgs Queued for Forwarding:</td>\r\n<td>3</td>")) << html;
    EXPECT_TRUE(has(html, "Total Messages:</td>\r\n<td>3</td>")) << html;
    EXPECT_TRUE(has(html, "<b>Messages Held for Review:</b></a></td><td>1</td>")) << html;
}

TEST_F(PmsAdminTest, LogHistoryHoldsTheMailboxLinesOnly) {
    struct tm tm {};
    plat_localtime(static_cast<time_t>(g_node_time), &tm);
    char name[32];
    std::snprintf(name, sizeof name, "LOG/%02d%02d%02d.log", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday);
    plat_mkdir("LOG");
    WorkDir::write(name, "221301 6  PMS: [3] Msg 1 killed\n"
                         "221302 6 HTTP: HR 127.0.0.1 GET /\n"
                         "221303 7 PMSD: fwd\x01 run  \n");
    rt::CaptureSession cap(LEVEL_TRUSTED);
    pms_web_log_stream(cap.out());
    EXPECT_EQ(cap.text(), "data: 22:13:01 6  PMS: [3] Msg 1 killed\n\n"
                          "data: 22:13:03 7 PMSD: fwd  run\n\n");
}

} // namespace
