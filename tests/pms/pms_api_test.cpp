// REST "/api/v1/mail" as a web client at each level meets it: what lists
// and reads show, what POST, PUT and DELETE may do, and their answers.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "pms/pms_api.h"
#include "pms/pms_fixture.h"
#include "pms/pms_screen.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

struct PmsApiTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        msg(1, "PN", "Q1ABC", "Q1USR", "to the user");
        msg(2, "PN", "Q1ABC", "Q2OTH", "to another");
        msg(3, "BN", "Q1ABC", "ALL@WW", "a bulletin");
        msg(4, "PN", "Q1ABC", "ALL", "to all");
        msg(5, "PH", "Q1ABC", "Q1USR", "held for the user");
        msg(6, "PN", "Q1USR", "Q2OTH", "from the user");
        start();
    }
    void TearDown() override {
        form_vars_clear();
        g_api_reply[0] = 0;
        PmsTest::TearDown();
    }
    static void msg(unsigned n, const char* ts, const char* from, const char* to,
                    const char* subject) {
        char header[160];
        std::snprintf(header, sizeof header, "%u %s %s %u %s", n, ts, from,
                      static_cast<unsigned>(T0 - 1000 + n), to);
        message_file(n, header, subject, "R:231114/2213Z @:QB7NOD\nhello\n");
    }
    // GET as user at level: the result code and the JSON text.
    static std::pair<int, std::string>
    get(const char* user, int level, const std::string& path,
        std::initializer_list<std::pair<const char*, const char*>> query = {}) {
        rt::CaptureSession cap(level);
        form_vars_clear();
        for (const auto& q : query)
            form_var_set(q.first, q.second);
        std::string copy = path;
        char* argv[API_ARGS_MAX];
        int argc = api_split_path(copy.data(), argv, API_ARGS_MAX);
        JsonNode* tree = nullptr;
        int rc = pms_api_get(&tree, user, argc - 1, argv + 1);
        std::string text;
        if (tree) {
            std::string buffer(static_cast<size_t>(json_length(tree, 0)) + 1, 0);
            json_print(tree, buffer.data());
            text = buffer.c_str();
            json_free(tree);
        }
        return {rc, text};
    }
    static int write(int method, const char* user, int level, const std::string& path,
                     const std::string& body = "") {
        rt::CaptureSession cap(level);
        g_api_reply[0] = 0;
        std::string copy = path;
        char* argv[API_ARGS_MAX];
        int argc = api_split_path(copy.data(), argv, API_ARGS_MAX);
        if (method == HM_POST) return pms_api_post(user, argc - 1, argv + 1, body.c_str());
        if (method == HM_PUT) return pms_api_put(user, argc - 1, argv + 1, body.c_str());
        return pms_api_delete(user, argc - 1, argv + 1);
    }
    // The "id" numbers of a list, in order.
    static std::string ids(const std::string& json) {
        std::string out;
        size_t pos = 0;
        while ((pos = json.find("\"id\":", pos)) != std::string::npos) {
            pos += 5;
            out += (out.empty() ? "" : " ") + std::to_string(std::atoi(json.c_str() + pos));
        }
        return out;
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(PmsApiTest, ListsShowWhatEachLevelMaySee) {
    struct Case {
        const char* user;
        int level;
        const char* listed;
    } cases[] = {
        {"Q1USR", LEVEL_USER, "6 4 3 1"}, // own mail, ALL and bulletins; not the held one
        {"NOCALL", LEVEL_GUEST, "4 3"},
        {"Q1OPR", LEVEL_SYSOP, "6 5 4 3 2 1"},
    };
    for (const Case& c : cases) {
        auto [rc, json] = get(c.user, c.level, "/api/v1/mail/msgs");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ids(json), c.listed) << c.user;
        EXPECT_TRUE(has(json, "\"totalRecords\":6")) << json;
    }
}

TEST_F(PmsApiTest, QueryParametersSelectAndPage) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> query;
        const char* listed;
    } cases[] = {
        {{{"reverse", "0"}}, "1 2 3 4 5 6"},
        {{{"reverse", "true"}}, "1 2 3 4 5 6"}, // read as a number
        {{{"offset", "1"}, {"reverse", "0"}}, "1 2 3 4 5 6"},
        {{{"offset", "3"}, {"reverse", "0"}, {"maxitems", "2"}}, "3 4"},
        {{{"status", "u"}, {"type", "p"}}, "6 4 2 1"},
        {{{"to", "Q1U*"}}, "5 1"},
        {{{"subject", "BULL"}}, "3"},
        {{{"after", std::to_string(T0 - 1000 + 5).c_str()}}, "6 5"},
    };
    for (const Case& c : cases) {
        auto [rc, json] = get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs", c.query);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ids(json), c.listed) << json;
    }
    auto [rc, json] = get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs", {{"maxitems", "2"}});
    EXPECT_TRUE(has(json, "\"recordsFound\":2,\"totalRecords\":6")) << json;
}

TEST_F(PmsApiTest, ReadingOneMessageFollowsTheAccessRules) {
    struct Case {
        const char* user;
        int level;
        const char* path;
        int rc;
    } cases[] = {
        {"Q1USR", LEVEL_USER, "/api/v1/mail/msgs/1", 0},
        {"Q1USR", LEVEL_USER, "/api/v1/mail/msgs/2", -6},
        {"Q1USR", LEVEL_USER, "/api/v1/mail/msgs/3", 0},
        {"Q1USR", LEVEL_USER, "/api/v1/mail/msgs/5", -10}, // held: not there below sysop
        {"Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/5", 0},
        {"Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/0", -10},
        {"Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/abc", -10},
        {"Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/99", -10},
        {"Q1OPR", LEVEL_SYSOP, "/api/v1/mail/stats", -10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(c.user, c.level, c.path).first, c.rc) << c.user << " " << c.path;
    auto [rc, json] = get("Q1USR", LEVEL_USER, "/api/v1/mail/msgs/1");
    EXPECT_TRUE(has(json, "\"text\":\"hello\\n\"")) << json;
    EXPECT_EQ(ids(get("Q1USR", LEVEL_USER, "/api/v1/mail/msgs/inbox").second), "1");
    EXPECT_EQ(ids(get("Q1USR", LEVEL_USER, "/api/v1/mail/msgs/outbox").second), "6");
    EXPECT_TRUE(has(get("Q1USR", LEVEL_USER, "/api/v1/mail").second,
                    "{\"rel\":\"whitepages\",\"href\":\"/api/v1/mail/wpages\"}"));
}

TEST_F(PmsApiTest, PostMakesAMessageFromTheCallerOnly) {
    const std::string body = "{\"from\":\"Q1BOSS\",\"to\":\"Q2OTH@QB7XYZ\",\"type\":\"P\","
                             "\"subject\":\"hi\",\"text\":\"line one\\nsaid \\\"x\\\"\"}";
    ASSERT_EQ(write(HM_POST, "Q1USR", LEVEL_USER, "/api/v1/mail/msgs", body), 0);
    EXPECT_STREQ(g_api_reply, "{\"resource\":\"Message\",\"id\":\"7\",\"action\":\"created\"}");
    PmsMessage* m = pms_msg_find(7);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->from, "Q1USR"); // not who the body claims
    EXPECT_STREQ(m->to, "Q2OTH");
    EXPECT_STREQ(m->at, "QB7XYZ");
    EXPECT_EQ(m->status, PMS_ST_FWD);
    ASSERT_TRUE(pms_msg_load_body(m));
    std::vector<std::string> lines = lines_of(pms_body_skip_rlines(m->body));
    pms_msg_release_body(m);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "said \"x\"\n"), lines.end());

    // A sysop may name the sender.
    ASSERT_EQ(write(HM_POST, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs", body), 0);
    EXPECT_STREQ(pms_msg_find(8)->from, "Q1BOSS");

    struct Case {
        int level;
        std::string body;
        int rc;
    } refused[] = {
        {LEVEL_USER, "{\"x\":1," + body.substr(1), -11}, // the sixth key pushes one out
        {LEVEL_USER,
         "{\"from\":\"Q1USR\",\"to\":\"Q2OTH\",\"type\":\"P\",\"subject\":\"\",\"text\":\"t\"}",
         -12},
        {LEVEL_USER,
         "{\"from\":\"Q1USR\",\"to\":\"Q2OTH\",\"type\":\"X\",\"subject\":\"s\",\"text\":\"t\"}",
         -12},
        {LEVEL_GUEST,
         "{\"from\":\"Q1G\",\"to\":\"ALL@WW\",\"type\":\"B\",\"subject\":\"s\",\"text\":\"t\"}",
         -6},
        {LEVEL_GUEST,
         "{\"from\":\"Q1G\",\"to\":\"Q2OTH\",\"type\":\"P\",\"subject\":\"s\",\"text\":\"t\"}", -6},
    };
    for (const Case& c : refused)
        EXPECT_EQ(write(HM_POST, "NOCALL", c.level, "/api/v1/mail/msgs", c.body), c.rc) << c.body;
    EXPECT_EQ(pms_msg_find(9), nullptr);
    EXPECT_EQ(
        write(
            HM_POST, "NOCALL", LEVEL_GUEST, "/api/v1/mail/msgs",
            "{\"from\":\"Q1G\",\"to\":\"SYSOP\",\"type\":\"P\",\"subject\":\"s\",\"text\":\"t\"}"),
        0);
}

TEST_F(PmsApiTest, PutAndDeleteAreForSysops) {
    EXPECT_EQ(write(HM_PUT, "Q1USR", LEVEL_USER, "/api/v1/mail/msgs/1", "{\"status\":\"R\"}"), -6);
    EXPECT_EQ(write(HM_DELETE, "Q1USR", LEVEL_USER, "/api/v1/mail/msgs/1"), -6);
    struct Case {
        const char* body;
        int rc;
        char status;
    } cases[] = {
        {"{\"status\":\"r\"}", 0, PMS_ST_READ},  {"{\"status\":\"u\"}", 0, PMS_ST_NEW},
        {"{\"status\":\"H\"}", 0, PMS_ST_HELD},  {"{\"status\":\"N\"}", 0, PMS_ST_NEW},
        {"{\"status\":\"Q\"}", -12, PMS_ST_NEW}, {"{\"colour\":\"red\"}", -11, PMS_ST_NEW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(HM_PUT, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/1", c.body), c.rc)
            << c.body;
        EXPECT_EQ(pms_msg_find(1)->status, c.status) << c.body;
    }
    EXPECT_EQ(write(HM_PUT, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/1",
                    "{\"subject\":\"new subject\",\"to\":\"Q3NEW\"}"),
              0);
    EXPECT_STREQ(pms_msg_find(1)->subject, "new subject");
    EXPECT_STREQ(pms_msg_find(1)->to, "Q3NEW");
    EXPECT_TRUE(has(read("00001"), "new subject"));
    EXPECT_EQ(write(HM_DELETE, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/1"), 0);
    EXPECT_STREQ(g_api_reply, "{\"resource\":\"Message\",\"id\":\"1\",\"action\":\"deleted\"}");
    EXPECT_EQ(pms_msg_find(1), nullptr);
    EXPECT_EQ(write(HM_DELETE, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/1"), -10);
}

} // namespace
