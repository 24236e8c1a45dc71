// The node map's mailbox report: the reporter's own members in order, the
// mailbox's sections behind them, and no report at all when the mailbox
// gives none or fails to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "web/web.h"

namespace {

std::vector<std::string> names(const JsonNode* o) {
    std::vector<std::string> out;
    for (const JsonNode* n = o->children; n; n = reinterpret_cast<const JsonNode*>(n->links.next))
        out.push_back(n->name ? n->name : "");
    return out;
}

uint32_t s_since;
int s_limit;

int sections(JsonNode* report, uint32_t since, int limit) {
    s_since = since;
    s_limit = limit;
    for (const char* name : {"peers", "mailQueues", "unroutable", "messages"})
        if (!json_add_array(report, name)) return -1;
    return 0;
}

int failing(JsonNode*, uint32_t, int) {
    return -1;
}

struct MapdBbs : ::testing::Test {
    time_t saved_time = g_node_time;
    char saved_qth[sizeof g_cfg.qth];
    void SetUp() override {
        std::memcpy(saved_qth, g_cfg.qth, sizeof saved_qth);
        g_node_time = 1748779230; // 1 June 2025, 12:00:30 UTC
        std::snprintf(g_pmscall, sizeof g_pmscall, "Q1BBS");
        std::snprintf(g_pmshaddr, sizeof g_pmshaddr, ".#Q1.QQ.EU");
    }
    void TearDown() override {
        g_web_hooks.pms_map_sections = nullptr;
        g_node_time = saved_time;
        std::memcpy(g_cfg.qth, saved_qth, sizeof saved_qth);
    }
};

TEST_F(MapdBbs, ReporterMembersThenTheMailboxSections) {
    g_web_hooks.pms_map_sections = sections;
    for (const char* qth : {"Testville", ""}) {
        std::snprintf(g_cfg.qth, sizeof g_cfg.qth, "%s", qth);
        JsonNode* o = json_new_object();
        ASSERT_EQ(mapd_bbs_json(o), 0);
        std::vector<std::string> want = {"callsign", "hroute",   "time",      "software",
                                         "version",  "latitude", "longitude", "locator"};
        if (*qth) want.push_back("location");
        for (const char* s : {"peers", "mailQueues", "unroutable", "messages"})
            want.push_back(s);
        EXPECT_EQ(names(o), want) << qth;
        EXPECT_STREQ(json_get_value(o, "callsign"), "Q1BBS");
        EXPECT_STREQ(json_get_value(o, "hroute"), ".#Q1.QQ.EU");
        EXPECT_STREQ(json_get_value(o, "time"), "2025-06-01T12:00:30Z");
        json_free(o);
    }
    // The last 30 days, at most 100 messages.
    EXPECT_EQ(s_since, 1748779230u - 2592000u);
    EXPECT_EQ(s_limit, 100);
}

TEST_F(MapdBbs, NoSectionsNoReport) {
    for (auto hook : {static_cast<int (*)(JsonNode*, uint32_t, int)>(nullptr), failing}) {
        g_web_hooks.pms_map_sections = hook;
        JsonNode* o = json_new_object();
        EXPECT_LT(mapd_bbs_json(o), 0);
        json_free(o);
    }
}

} // namespace
