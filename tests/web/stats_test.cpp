// The statistics: the record's file, the STATS command by section, and the
// JSON sections in their fixed order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/json.h"
#include "base/timer.h"
#include "link/ax25_link.h"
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
        return html_of([&](Session* s) { cmd_process_line(s, text); }, level);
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
    ASSERT_EQ(stats_api_get(nullptr, &tree, "", 3, argv_all), 0);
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
    ASSERT_EQ(stats_api_get(nullptr, &tree, "", 3, argv_links), 0);
    EXPECT_EQ(list_count(tree->children), 1) << "only the links";
    json_free(tree);
    char* argv_udp[] = {v1, stats, udp};
    ASSERT_EQ(stats_api_get(nullptr, &tree, "", 3, argv_udp), 0);
    EXPECT_EQ(list_count(tree->children), 1) << "no section answers to udp";
    json_free(tree);
    char* argv_bad[] = {v1, stats, nosuch};
    EXPECT_EQ(stats_api_get(nullptr, &tree, "", 3, argv_bad), -10);
}

// "name=value" of every member below a node, objects as "object.name".
void flatten(const JsonNode* node, const std::string& prefix, std::vector<std::string>* out) {
    for (const JsonNode* c = node->children; c; c = list_next(c)) {
        std::string name = prefix + c->name;
        if (c->children)
            flatten(c, name + ".", out);
        else
            out->push_back(name + "=" + (c->value ? c->value : ""));
    }
}

// The JSON sections built from the rows of the STATS command keep their
// members' order, and every member shows its own counter: each counter
// holds a number of its own, so a member reading another shows it.
TEST_F(StatsTest, JsonMembersFromTheCommandsRowsInTheirOrder) {
    const L2Stats saved_l2 = g_l2_stats;
    const NodeStats saved = g_stats;
    L2Stats& l2 = g_l2_stats;
    StatsCounters& s = g_stats;
    l2.links_peak = 1, l2.connects_out = 2, l2.connects = 3, l2.links_total = 4;
    l2.refused = 5, s.lapb_conn_out_failed = 6, s.ax_heard = 7, s.ax_ui_heard = 8;
    s.ax_corrupt = 9, s.ax_received = 10, l2.outseq = 11, s.ax_reseq = 12;
    s.ax_reassembled = 13, l2.i_rcvd = 14, l2.rej_rcvd = 15, l2.i_sent = 16;
    l2.i_resent = 17, s.ax_sent_total = 18, s.ax_fragmented = 19, s.ax_digid = 20;
    l2.t1_expiries = 21, l2.frmr_rcvd = 22, l2.frmr_sent = 23;
    s.ax_port_bytes_rcvd = ByteCounter{0, 24};
    s.ax_port_bytes_sent = ByteCounter{1, 25};
    s.kiss_poll_timeouts = 26;
    s.l3_pkts_in = 31, s.l3_pkts_rcvd = 32, s.l3_pkts_sent = 33, s.l3_relayed = 34;

    JsonNode* tree = json_new_object();
    ASSERT_EQ(stats_json(tree, SS_AX25 | SS_L3, false), 0);
    std::vector<std::string> got;
    flatten(tree, "", &got);
    json_free(tree);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "netromL3.frames.heard=31",
                       "netromL3.frames.rcvd=32",
                       "netromL3.frames.sent=33",
                       "netromL3.frames.relayed=34",
                       "ax25.connections.current=0",
                       "ax25.connections.peak=1",
                       "ax25.connections.initiated=2",
                       "ax25.connections.accepted=3",
                       "ax25.connections.total=4",
                       "ax25.connections.refused=5",
                       "ax25.connections.failed=6",
                       "ax25.frames.heard=7",
                       "ax25.frames.heardUI=8",
                       "ax25.frames.corrupt=9",
                       "ax25.frames.received=10",
                       "ax25.frames.rcvdOutOfSeq=11",
                       "ax25.frames.resequenced=12",
                       "ax25.frames.reassembled=13",
                       "ax25.frames.infoRcvd=14",
                       "ax25.frames.rejRcvd=15",
                       "ax25.frames.infoSent=16",
                       "ax25.frames.infoResent=17",
                       "ax25.frames.totalSent=18",
                       "ax25.frames.fragmented=19",
                       "ax25.frames.digipeated=20",
                       "ax25.t1Timeouts=21",
                       "ax25.rcvdFRMR=22",
                       "ax25.sentFRMR=23",
                       "ax25.bytesRcvd=24",
                       "ax25.bytesSent=1000000025",
                       "ax25.pollTimeouts=26",
                   }));
    // The command shows the same counters from the same rows.
    std::string text = run("S AX25");
    EXPECT_NE(text.find("ConnectsIn Accepted:  3"), std::string::npos) << text;
    EXPECT_NE(text.find("Frames Digipeated:    20"), std::string::npos) << text;
    g_l2_stats = saved_l2;
    g_stats = saved;
}
} // namespace
