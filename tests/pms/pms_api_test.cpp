// REST "/api/v1/mail" as a web client at each level meets it: what lists
// and reads show, what POST, PUT and DELETE may do, and their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/util.h"
#include "pms/pms_api.h"
#include "pms/pms_fixture.h"
#include "pms/pms_screen.h"
#include "pms/pms_users.h"
#include "pms/pms_wp.h"
#include "support/rt_capture.h"
#include "web/html.h"
#include "web/http.h"

namespace {

struct PmsApiTest : PmsTest {
    void SetUp() override {
        PmsTest::SetUp();
        stored(1, "PN", "Q1ABC", "Q1USR", "to the user");
        stored(2, "PN", "Q1ABC", "Q2OTH", "to another");
        stored(3, "BN", "Q1ABC", "ALL@WW", "a bulletin");
        stored(4, "PN", "Q1ABC", "ALL", "to all");
        stored(5, "PH", "Q1ABC", "Q1USR", "held for the user");
        stored(6, "PN", "Q1USR", "Q2OTH", "from the user");
        files();
        start();
    }
    // Files a test wants in the PMS directory before the mailbox starts.
    virtual void files() {}
    void TearDown() override {
        form_vars_clear();
        g_api_reply[0] = 0;
        PmsTest::TearDown();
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
        int rc = pms_api_get(&cap.s, &tree, user, argc - 1, argv + 1);
        std::string text;
        if (tree) {
            std::string buffer(static_cast<size_t>(json_length(tree, 1)) + 1, 0);
            json_print(tree, buffer.data());
            text = compact_json(buffer.c_str());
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
        if (method == HM_POST) return pms_api_post(&cap.s, user, argc - 1, argv + 1, body.c_str());
        if (method == HM_PUT) return pms_api_put(&cap.s, user, argc - 1, argv + 1, body.c_str());
        return pms_api_delete(&cap.s, user, argc - 1, argv + 1);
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
    const std::string after = std::to_string(T0 - 1000 + 5);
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
        {{{"after", after.c_str()}}, "6 5"},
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
    EXPECT_STREQ(g_api_reply,
                 "{\"resource\": \"Message\", \"id\": \"7\", \"action\": \"created\"}");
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
        // The sixth key pushes "text" out: 400 (missing field).
        {LEVEL_USER, "{\"x\":1," + body.substr(1), -12},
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
    EXPECT_STREQ(g_api_reply,
                 "{\"resource\": \"Message\", \"id\": \"1\", \"action\": \"deleted\"}");
    EXPECT_EQ(pms_msg_find(1), nullptr);
    EXPECT_EQ(write(HM_DELETE, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/msgs/1"), -10);
}

// MQTT requests arrive as topic words from "mail" on, at the broker
// client's level; the client's callsign is its session's name.
TEST_F(PmsApiTest, MqttGetterAndPut) {
    auto ask = [](const char* name, int level, std::vector<std::string> words) {
        rt::CaptureSession cap(level);
        util_strncpy(cap.s.uplink.name, name, sizeof cap.s.uplink.name - 1);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        JsonNode* root = json_new_object();
        int rc = pms_mqtt_status(&cap.s, root, static_cast<int>(argv.size()), argv.data());
        std::string text(static_cast<size_t>(json_length(root, 1)) + 1, 0);
        json_print(root, text.data());
        json_free(root);
        return std::pair<int, std::string>{rc, compact_json(text.c_str())};
    };
    struct Case {
        const char* name;
        int level;
        std::vector<std::string> words;
        int rc;
        const char* listed; // ids, or a part of the text
    } cases[] = {
        {"Q1USR", LEVEL_USER, {"mail", "msglist"}, 4, "6 4 3 1"}, // newest first
        {"Q1USR", LEVEL_USER, {"mail", "msglist", "reverse=0", "maxitems=2"}, 2, "1 3"},
        {"Q1USR", LEVEL_USER, {"mail", "msglist", "status=u", "to=Q1*"}, 1, "1"},
        {"127.0.0.1:1883", LEVEL_GUEST, {"mail", "msglist"}, 2, "4 3"},
        {"Q1USR", LEVEL_USER, {"mail", "msg", "2"}, -1, ""},
        {"Q1USR", LEVEL_USER, {"mail", "msg", "5"}, -1, ""}, // held
        {"Q1USR", LEVEL_USER, {"mail", "msg", "abc"}, -1, ""},
        {"Q1USR", LEVEL_USER, {"mail", "other"}, -1, ""},
    };
    for (const Case& c : cases) {
        auto [rc, json] = ask(c.name, c.level, c.words);
        EXPECT_EQ(rc, c.rc) << c.words.back();
        EXPECT_EQ(ids(json), c.listed) << json;
    }
    // Without hdrs= the whole stored body, R: lines too.
    EXPECT_TRUE(has(ask("Q1USR", LEVEL_USER, {"mail", "msg", "1"}).second,
                    "\"text\":\"R:231114/2213Z @:QB7NOD\\nhello\\n\""));
    EXPECT_TRUE(has(ask("Q1USR", LEVEL_USER, {"mail", "msg", "1", "hdrs=0"}).second,
                    "\"text\":\"hello\\n\""));

    // The put posts as POST /msgs does; the broker lets only sysops put.
    auto put = [](std::vector<std::pair<std::string, std::string>> pairs) {
        rt::CaptureSession cap(LEVEL_SYSOP);
        std::vector<char*> names, values;
        for (auto& p : pairs) {
            names.push_back(p.first.data());
            values.push_back(p.second.data());
        }
        return pms_mqtt_cmd(&cap.s, static_cast<int>(names.size()), names.data(), values.data());
    };
    EXPECT_EQ(put({{"from", "Q1ABC"},
                   {"to", "Q2OTH"},
                   {"type", "P"},
                   {"subject", "s"},
                   {"text", "a\\nb"}}),
              0);
    ASSERT_NE(pms_msg_find(7), nullptr);
    EXPECT_STREQ(pms_msg_find(7)->from, "Q1ABC");
    EXPECT_EQ(put({{"from", "Q1ABC"}, {"to", "Q2OTH"}, {"type", "P"}, {"subject", "s"}}), -11);
    EXPECT_EQ(pms_msg_find(8), nullptr);
}

struct PmsRecordsTest : PmsApiTest {
    void files() override {
        // Two entries for QB7AAA (weekdays and weekends), one for QB7BBB.
        file("FWD.SYS", "@QB7AAA FP\n1-5\n*\nC 1 QB7AAA\nS secret\n-\n"
                        "@QB7BBB F\n*\n0-3\nC 2 QB7BBB\n-\n"
                        "@QB7AAA F\n0,6\n*\nC 3 QB7AAA\n-\n");
        file("DISTRIB.SYS", "; routes\nP * QB7XYZ QB7AAA 5000\nB * WW QB7BBB\n");
        file("USERS.DAT", "Q1USR 1700000000 3 25 4 1 2 0 60\nQ2OTH 1699990000 1 25 0 0 0 0 5\n");
        file("WP.DAT", "Q1USR ? 1699000000 0 2 QB7NOD .#44.QQ.EU ZZ1 Una Town\n"
                       "Q3WPO ? 1699000000 0 2 QB7XYZ .#55.QQ.EU ZZ2 Olaf City\n");
    }
};

TEST_F(PmsRecordsTest, PartnersQueuesAndSettings) {
    auto [rc, peers] = get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/peers");
    ASSERT_EQ(rc, 0);
    // One object per partner, both FWD.SYS entries of QB7AAA in it.
    EXPECT_EQ(peers.find("\"callsign\":\"QB7AAA\""), peers.rfind("\"callsign\":\"QB7AAA\""));
    EXPECT_TRUE(has(peers, "\"distributions\":[{\"type\":\"P\",\"to\":\"*\",\"at\":\"QB7XYZ\","
                           "\"maxSize\":5000}],\"forwarding\":[{\"allowFwding\":true,"
                           "\"allowPolling\":true,\"days\":\"1-5\""))
        << peers;
    EXPECT_TRUE(has(peers, "\"days\":\"0,6\",\"hours\":\"*\",\"script\":[\"C 3 QB7AAA\"]"))
        << peers;
    auto [rc_b, one] = get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/peers/qb7bbb");
    EXPECT_TRUE(has(one, "\"script\":[\"C 2 QB7BBB\"]") && !has(one, "QB7AAA")) << one;
    // Connect scripts carry the partners' passwords.
    EXPECT_FALSE(has(get("Q1USR", LEVEL_USER, "/api/v1/mail/peers").second, "secret"));

    pms_fwd_enqueue(pms_msg_find(2), "QB7AAA", PMS_QUEUE_PARTNER);
    pms_fwd_enqueue(pms_msg_find(3), "QB7AAA", PMS_QUEUE_PARTNER);
    pms_fwd_enqueue(pms_msg_find(2), "QB7BBB", PMS_QUEUE_NODE);
    auto [rc_q, queues] = get("Q1USR", LEVEL_USER, "/api/v1/mail/queues/QB7A*");
    EXPECT_TRUE(has(queues, "\"peer\":\"QB7AAA\",\"type\":0,") && !has(queues, "QB7BBB")) << queues;
    EXPECT_TRUE(has(queues, "{\"msgnum\":2,\"fails\":0,\"to\":\"Q2OTH\",\"from\":\"Q1ABC\","
                            "\"subject\":\"to another\","))
        << queues;
    EXPECT_TRUE(
        has(get("Q1USR", LEVEL_USER, "/api/v1/mail/peers/QB7AAA").second, "\"itemsQueued\":2"));
    struct Case {
        int level;
        const char* path;
        int rc;
    } deletes[] = {
        {LEVEL_USER, "/api/v1/mail/queues/QB7AAA/2", -6},
        {LEVEL_SYSOP, "/api/v1/mail/queues", -11},
        {LEVEL_SYSOP, "/api/v1/mail/queues/QB7BBB/2", -10}, // a node queue only
        {LEVEL_SYSOP, "/api/v1/mail/queues/QB7AAA/9", -10},
        {LEVEL_SYSOP, "/api/v1/mail/queues/QB7AAA/2", 0},
    };
    for (const Case& c : deletes)
        EXPECT_EQ(write(HM_DELETE, "Q1OPR", c.level, c.path), c.rc) << c.path;
    EXPECT_STREQ(g_api_reply, "{\"resource\": \"Job\", \"id\": \"2\", \"action\": \"deleted\"}");
    EXPECT_EQ(pms_fwd_queue_pending("QB7AAA", PMS_QUEUE_PARTNER), 1);
    EXPECT_EQ(write(HM_DELETE, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/queues/QB7AAA"), 0);
    EXPECT_EQ(pms_fwd_queue_pending("QB7AAA", PMS_QUEUE_PARTNER), 0);

    auto [rc_s, settings] = get("Q1USR", LEVEL_USER, "/api/v1/mail/settings");
    EXPECT_TRUE(has(settings, "{\"mailboxCallsign\":\"QB7NOD\",")) << settings;
    EXPECT_FALSE(has(settings, "wpUpdateTo")) << settings;
    EXPECT_EQ(get("Q1USR", LEVEL_USER, "/api/v1/mail/sessions/x").first, -10);
    EXPECT_EQ(get("Q1USR", LEVEL_USER, "/api/v1/mail/sessions").first, 0);
}

TEST_F(PmsRecordsTest, NodeMapReportViews) {
    pms_fwd_enqueue(pms_msg_find(2), "QB7AAA", PMS_QUEUE_PARTNER);
    // No DISTRIB.SYS line routes this address; ALL@WW goes to QB7BBB.
    util_strncpy(pms_msg_find(6)->at, "QZ9ZZZ", PMS_AT_MAX);
    JsonNode* report = json_new_object();
    ASSERT_EQ(pms_json_peers(report), 0);
    ASSERT_EQ(pms_json_queues(report), 0);
    ASSERT_EQ(pms_json_unroutable(report), 0);
    // Since message 4: 6, 5 and 4, but the limit of 1 lets two through.
    ASSERT_EQ(pms_json_recent(report, static_cast<uint32_t>(T0 - 1000 + 4), 1), 0);
    std::string text(static_cast<size_t>(json_length(report, 1)) + 1, 0);
    json_print(report, text.data());
    json_free(report);
    text = compact_json(text.c_str());
    EXPECT_TRUE(has(text, "\"peers\":[\"QB7AAA\",\"QB7BBB\"]")) << text;
    EXPECT_TRUE(has(text, "\"mailQueues\":[{\"peerCall\":\"QB7AAA\",\"numQueued\":1,")) << text;
    EXPECT_TRUE(has(text, "\"unroutable\":[{\"type\":\"P\",\"at\":\"QZ9ZZZ\"}]")) << text;
    EXPECT_TRUE(has(text, "\"routing\":[\"R:231114/2213Z @:QB7NOD\"]")) << text;
    EXPECT_EQ(ids(text), "") << text; // the views carry no "id"
    size_t items = 0;
    for (size_t pos = 0; (pos = text.find("\"rcvd\":", pos)) != std::string::npos; pos++)
        items++;
    EXPECT_EQ(items, 2u) << text;
}

TEST_F(PmsRecordsTest, UsersAndWhitePages) {
    auto [rc, users] = get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/users", {{"hroute", "#44"}});
    ASSERT_EQ(rc, 0);
    // Q2OTH has no white-pages entry and passes every white-pages filter.
    EXPECT_TRUE(
        has(users, "{\"callsign\":\"Q1USR\",\"timesOn\":3,\"lastOn\":\"2023-11-14T22:13:20Z\""))
        << users;
    EXPECT_TRUE(has(users, "\"homebbs\":\"QB7NOD\",\"hroute\":\".#44.QQ.EU\""));
    EXPECT_TRUE(has(users, "\"callsign\":\"Q2OTH\""));
    EXPECT_TRUE(
        has(users, "{\"rel\":\"edit\",\"href\":\"/api/v1/mail/users/q1usr\",\"method\":\"PUT\"}"));
    EXPECT_TRUE(has(get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/users/Q2*").second,
                    "\"recordsFound\":1,\"totalRecords\":2"));

    struct Case {
        int method;
        int level;
        const char* path;
        const char* body;
        int rc;
    } writes[] = {
        // No white-pages entry and none can be made without home and route.
        {HM_POST, LEVEL_SYSOP, "/api/v1/mail/users", "{\"callsign\":\"Q4NEW\"}", -1},
        {HM_POST, LEVEL_SYSOP, "/api/v1/mail/users", "{\"callsign\":\"Q2OTH\"}", -9},
        {HM_POST, LEVEL_USER, "/api/v1/mail/users", "{\"callsign\":\"Q4NEW\"}", -6},
        {HM_POST, LEVEL_SYSOP, "/api/v1/mail/users",
         "{\"callsign\":\"Q5NEW\",\"homebbs\":\"QB7NOD\",\"hroute\":\".#44.QQ.EU\"}", 0},
        {HM_PUT, LEVEL_USER, "/api/v1/mail/wpages/Q1USR", "{\"name\":\"Berta\"}", 0},
        {HM_PUT, LEVEL_USER, "/api/v1/mail/wpages/Q3WPO", "{\"name\":\"Mallory\"}", -6},
        {HM_PUT, LEVEL_SYSOP, "/api/v1/mail/wpages/Q3WPO", "{\"source\":\"X\"}", -12},
        {HM_PUT, LEVEL_SYSOP, "/api/v1/mail/wpages/Q3WPO", "{\"colour\":\"red\"}", -11},
        {HM_POST, LEVEL_SYSOP, "/api/v1/mail/wpages",
         "{\"callsign\":\"Q3WPO\",\"source\":\"U\",\"homebbs\":\"X\",\"hroute\":\".Y\"}", -9},
        {HM_POST, LEVEL_SYSOP, "/api/v1/mail/wpages", "{\"callsign\":\"Q6NEW\",\"source\":\"U\"}",
         -11},
        {HM_DELETE, LEVEL_SYSOP, "/api/v1/mail/wpages/Q9NONE", "", -10},
        {HM_DELETE, LEVEL_SYSOP, "/api/v1/mail/users/Q2OTH", "", 0},
    };
    for (const Case& c : writes)
        EXPECT_EQ(write(c.method, "Q1USR", c.level, c.path, c.body), c.rc) << c.path << c.body;
    pms_users_load();
    EXPECT_EQ(pms_user_find("Q4NEW"), nullptr);
    EXPECT_NE(pms_user_find("Q5NEW"), nullptr);
    EXPECT_EQ(pms_user_find("Q2OTH"), nullptr);
    EXPECT_TRUE(has(read("USERS.DAT"), "Q5NEW"));
    EXPECT_TRUE(has(read("WP.DAT"), "Berta"));
    EXPECT_FALSE(has(read("WP.DAT"), "Mallory"));

    // The edit link is on the user's own entry only; delete for sysops.
    auto [rc_w, wp] = get("Q1USR", LEVEL_USER, "/api/v1/mail/wpages");
    EXPECT_TRUE(
        has(wp, "{\"rel\":\"edit\",\"href\":\"/api/v1/mail/wpages/q1usr\",\"method\":\"PUT\"}"))
        << wp;
    EXPECT_FALSE(has(wp, "wpages/q3wpo\",\"method\":\"PUT\"")) << wp;
    EXPECT_FALSE(has(wp, "DELETE")) << wp;
    EXPECT_TRUE(has(get("Q1OPR", LEVEL_SYSOP, "/api/v1/mail/wpages/Q3*").second,
                    "\"source\":\"U\",\"homebbs\":\"QB7XYZ\""));
    EXPECT_EQ(write(HM_DELETE, "Q1OPR", LEVEL_SYSOP, "/api/v1/mail/wpages/Q3WPO"), 0);
    EXPECT_EQ(pms_wp_find("Q3WPO"), nullptr);
}

} // namespace
