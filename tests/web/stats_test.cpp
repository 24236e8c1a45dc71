// The statistics: the record's file, the STATS command by section, and the
// JSON sections in their fixed order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/json.h"
#include "base/timer.h"
#include "link/iface.h"
#include "link/port.h"
#include "session/command.h"
#include "web/stats.h"
#include "web/web_fixture.h"

namespace {
struct StatsTest : WebTest {
    // What a user of the level sees for one node command line.
    std::string run(const char* line, int level = LEVEL_SYSOP) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", line);
        return html_of([&] { cmd_process_line(text); }, level);
    }
};

TEST_F(StatsTest, FileIsUptimeThenTheRecord) {
    g_stats.reboots = 7;
    g_stats.ip_routed = 0x01020304;
    g_stats.host_tcp_out = 3000000123ull;
    ASSERT_EQ(stats_save(), 0);
    std::string data = WorkDir::read("quarnel.dat");
    ASSERT_EQ(data.size(), 1836u);
    uint32_t v;
    std::memcpy(&v, data.data() + 4 + 32, 4);
    EXPECT_EQ(v, 7u);
    std::memcpy(&v, data.data() + 4 + 1300, 4);
    EXPECT_EQ(v, 0x01020304u);
    uint16_t gig;
    std::memcpy(&gig, data.data() + 4 + 616, 2);
    std::memcpy(&v, data.data() + 4 + 616 + 4, 4);
    EXPECT_EQ(gig, 3) << "host TCP bytes sent, thousand-millions";
    EXPECT_EQ(v, 123u);
    g_stats.reboots = 0;
    ASSERT_EQ(stats_load(), 0);
    EXPECT_EQ(g_stats.reboots, 7u);
    EXPECT_EQ(g_stats.mem_blocks_now, 0u);
    EXPECT_FALSE(WorkDir::exists("quarnel.dat")) << "read once, then deleted";
}

TEST_F(StatsTest, CommandSections) {
    std::string s = run("s");
    EXPECT_NE(s.find("Time active (mins):"), std::string::npos);
    EXPECT_NE(s.find("HTTP Rqst/Srvd/Bytes/Prxyd:"), std::string::npos);
    EXPECT_NE(s.find("L4 Connects Tried/Made/Rcvd:"), std::string::npos);
    EXPECT_NE(s.find("Use STATS * to display full stats"), std::string::npos);
    EXPECT_EQ(s.find("IP NoRoute"), std::string::npos);
    EXPECT_EQ(s.find("MaxElapsed"), std::string::npos);

    std::string all = run("S *");
    EXPECT_NE(all.find("* Stats:"), std::string::npos);
    EXPECT_EQ(all.find("IP NoRoute"), std::string::npos) << "no extended IP lines with *";
    EXPECT_NE(all.find("L2 Frames heard"), std::string::npos);
    EXPECT_NE(all.find("Interface:"), std::string::npos);
    EXPECT_NE(all.find("MaxElapsed="), std::string::npos);
    EXPECT_EQ(all.find("Use STATS *"), std::string::npos);

    for (const char* word : {"S IP", "s ip"}) {
        std::string ip = run(word);
        EXPECT_NE(ip.find("IP Stats:"), std::string::npos) << word;
        EXPECT_NE(ip.find("IP NoRoute NoGatewy RouteLoop:"), std::string::npos) << word;
        EXPECT_EQ(ip.find("Time active"), std::string::npos) << word;
    }
    EXPECT_NE(run("S i").find("Syntax: S[tats] [L1"), std::string::npos) << "exact words only";
    EXPECT_NE(run("s err").find("Max Handle / No Handles:"), std::string::npos);
    EXPECT_NE(run("s ids", LEVEL_USER).find("Command needs SYSOP status"), std::string::npos);
}

TEST_F(StatsTest, PortReset) {
    Interface* i = iface_new(1);
    ASSERT_NE(i, nullptr);
    i->type = IF_LOOPBACK;
    Port* p = port_new(1);
    ASSERT_NE(p, nullptr);
    p->cnt.l2_heard = 42;
    EXPECT_NE(run("s port 9 reset").find("Invalid port"), std::string::npos);
    EXPECT_NE(run("s port").find("Syntax: S[tats] PORT <portnum> [reset]"), std::string::npos);
    EXPECT_NE(run("s port 1 reset", LEVEL_USER).find("Permission denied"), std::string::npos);
    EXPECT_EQ(p->cnt.l2_heard, 42u) << "nothing is cleared without permission";
    std::string shown = run("s port 1", LEVEL_USER);
    EXPECT_NE(shown.find("Stats for port 1"), std::string::npos);
    EXPECT_NE(shown.find("42"), std::string::npos);
    EXPECT_NE(run("s port 1 RESET").find("Ok"), std::string::npos);
    EXPECT_EQ(p->cnt.l2_heard, 0u);
    port_free_all();
    iface_free_all();
}

TEST_F(StatsTest, JsonSectionsInOrderWithLinks) {
    JsonNode* tree = nullptr;
    char v1[] = "v1", stats[] = "stats", all[] = "all", links[] = "links", udp[] = "udp",
         nosuch[] = "nosuch";
    char* argv_all[] = {v1, stats, all};
    ASSERT_EQ(stats_api_get(&tree, "", 3, argv_all), 0);
    std::vector<std::string> names;
    for (JsonNode* c = tree->children; c; c = list_next(c))
        names.push_back(c->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"summary", "http", "mqtt", "tcp", "ip", "netromL4", "nodes",
                                        "netromL3", "axip", "axtcp", "axudp", "ax25",
                                        "intrusionDetectionSystem", "ports", "links"}));
    JsonNode* l = json_find(tree, "links");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list_count(l->children), 16);
    EXPECT_STREQ(json_get_value(l->children, "href"), "/api/v1/stats");
    json_free(tree);

    char* argv_links[] = {v1, stats, links};
    ASSERT_EQ(stats_api_get(&tree, "", 3, argv_links), 0);
    EXPECT_EQ(list_count(tree->children), 1) << "only the links";
    json_free(tree);
    char* argv_udp[] = {v1, stats, udp};
    ASSERT_EQ(stats_api_get(&tree, "", 3, argv_udp), 0);
    EXPECT_EQ(list_count(tree->children), 1) << "no section answers to udp";
    json_free(tree);
    char* argv_bad[] = {v1, stats, nosuch};
    EXPECT_EQ(stats_api_get(&tree, "", 3, argv_bad), -10);
}
} // namespace
