// Bans, honeypot ports, intrusion trackers and the IDS command.
#include "support/ip_fixture.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/log.h"
#include "base/runtime.h"
#include "ip/ip_cmd.h"
#include "net/acl.h"
#include "support/work_dir.h"

using namespace iptest;

TEST_F(IpStack, BansAreComparedUnderTheirMasksAndManualOnesStay) {
    ASSERT_EQ(ip_ban_add_mask(addr(44, 128, 9, 9), addr(255, 255, 0, 0)), 0);
    EXPECT_TRUE(ip_is_banned(addr(44, 128, 1, 2)));
    EXPECT_FALSE(ip_is_banned(addr(44, 129, 1, 2)));
    // An automatic ban turned manual takes the new mask.
    ASSERT_EQ(ip_autoban(addr(198, 51, 100, 7)), 1);
    EXPECT_EQ(ip_ban_at(1)->kind, IP_BAN_AUTO);
    ASSERT_EQ(ip_ban_add_mask(addr(198, 51, 100, 7), addr(255, 255, 255, 0)), 0);
    EXPECT_EQ(ip_ban_at(1)->kind, IP_BAN_MANUAL);
    EXPECT_TRUE(ip_is_banned(addr(198, 51, 100, 99)));
    EXPECT_EQ(ip_unban(addr(198, 51, 100, 7)), 0);
    EXPECT_EQ(ip_unban(addr(198, 51, 100, 7)), -1);
    // Automatic bans lapse after a day without a hit.
    g_node_time = 1000000;
    ASSERT_EQ(ip_autoban(addr(198, 51, 100, 8)), 1);
    g_node_time += IP_AUTOBAN_LAPSE_S + 1;
    EXPECT_FALSE(ip_is_banned(addr(198, 51, 100, 8)));
    g_node_time = 0;
}

TEST_F(IpStack, AutomaticBansSpareWhatTheNodeNeeds) {
    // A route's gateway, the node's own and port addresses, loopback and
    // ACCESS.SYS-trusted addresses cannot be banned by forged traffic.
    ASSERT_EQ(ip_route_add(addr(44, 7, 0, 0), 16, "192.0.2.77", 1, 'd', 2, 0, false), 0);
    ASSERT_EQ(acl_access_add(addr(192, 0, 2, 88), 32, 0x08), 0);
    for (uint32_t a : {addr(192, 0, 2, 77), addr(10, 44, 0, 2), addr(10, 45, 0, 2),
                       addr(127, 0, 0, 1), addr(192, 0, 2, 88)})
        EXPECT_EQ(ip_autoban(a), 0) << std::hex << a;
    EXPECT_EQ(ip_ban_count(), 0);
    acl_clear();
}

TEST_F(IpStack, HoneypotRangesMergeAndSplitByProtocol) {
    ASSERT_EQ(ip_portban_add(500, 3000, IP_BAN_TCP), 0);
    ASSERT_EQ(ip_portban_add(1000, 2000, IP_BAN_TCP), 0); // inside: nothing new
    EXPECT_EQ(ip_portban_count(), 1);
    ASSERT_EQ(ip_portban_add(500, 3000, IP_BAN_UDP), 0); // the same range: both
    EXPECT_EQ(ip_portban_at(0)->protocols, IP_BAN_TCP | IP_BAN_UDP);
    EXPECT_EQ(ip_portban_drop(500, 3000, IP_BAN_TCP), 0);
    EXPECT_EQ(ip_portban_at(0)->protocols, IP_BAN_UDP);
    EXPECT_EQ(ip_portban_drop(500, 3000, IP_BAN_UDP), 0);
    EXPECT_EQ(ip_portban_count(), 0);
    // A datagram to a UDP honeypot bans its sender.
    ASSERT_EQ(ip_portban_add(7777, 7777, IP_BAN_UDP), 0);
    const uint32_t stranger = addr(10, 44, 0, 9);
    receive(0, datagram({.src = stranger, .proto = IP_PROTO_UDP},
                        udp(stranger, addr(10, 44, 0, 2), 1000, 7777, {'x'})));
    EXPECT_TRUE(ip_is_banned(stranger));
    EXPECT_STREQ(g_ids_last_event, "10.44.0.9 -> 10.44.0.2:7777 UDP honeypot - IP banned!");
    EXPECT_EQ(run(ip_cmd, "IP BAN PORT ADD X 23"), "Protocols: T[CP] | U[DP] | A[LL]\n");
    EXPECT_EQ(run(ip_cmd, "IP BAN PORT ADD TCP 30 20"), "End port must be >= start!\n");
}

TEST_F(IpStack, IpbanSysKeepsBothTablesAcrossARestart) {
    WorkDir dir;
    ASSERT_EQ(ip_ban_add_mask(addr(44, 128, 0, 0), addr(255, 255, 0, 0)), 0);
    g_node_time = 1700000000;
    ASSERT_EQ(ip_autoban(addr(198, 51, 100, 7)), 1);
    ASSERT_EQ(ip_portban_add(23, 23, IP_BAN_TCP), 0);
    ASSERT_EQ(ip_save_bans(), 0);
    EXPECT_EQ(WorkDir::read("IPBAN.SYS"), "44.128.0.0 255.255.0.0 M 0 0\n"
                                          "198.51.100.7 255.255.255.255 A 1 1700000000\n"
                                          "23 23 1 0 0\n");
    ip_ban_clear();
    ASSERT_EQ(ip_read_bans(), 0);
    EXPECT_EQ(ip_ban_count(), 2);
    EXPECT_EQ(ip_portban_count(), 1);
    EXPECT_EQ(run(ip_cmd, "IP BAN PORT LIST"), "Banned (honeypot) ports:\n\n"
                                               "  Start  End    Last-hit     Hits       Protocols\n"
                                               "  23     23     xx/xx xx:xx  0          TCP\n"
                                               "(End of list)\n");
    g_node_time = 0;
}

TEST_F(IpStack, TrackersCountPortsAndDecay) {
    g_node_time = 5000;
    const uint32_t scanner = addr(198, 51, 100, 3);
    for (int port = 1; port <= 9; port++)
        EXPECT_EQ(ids_track(scanner, static_cast<uint16_t>(port), 0), 0);
    EXPECT_EQ(ids_track(scanner, 9, 0), 0);  // a port seen before
    EXPECT_EQ(ids_track(scanner, 10, 0), 2); // the tenth distinct port
    EXPECT_EQ(ids_track(scanner, 11, 0), 2);
    // Weight 25 is 15 after one quiet period and gone after the second.
    const uint32_t other = addr(198, 51, 100, 4);
    ids_track(other, 0, 25);
    g_node_time += 120;
    EXPECT_EQ(ids_tracker_weight(other), 15);
    g_node_time += 120;
    EXPECT_EQ(ids_tracker_weight(other), -1);
    EXPECT_EQ(ids_track(other, 0, 101), 1);
    g_node_time = 0;
}

TEST_F(IpStack, IdsVerbosityHidesEventsButCountsThem) {
    EXPECT_EQ(run(ids_cmd, "IDS VERBOSITY 9"),
              "IDS Verbosity = 4 (All suspicious and unusual activity)\n");
    EXPECT_EQ(run(ids_cmd, "IDS VERBOSITY 2"),
              "IDS Verbosity = 2 (Intrusion and recon attempts only)\n");
    uint32_t events = g_ids_event_count;
    g_ids_last_event[0] = 0;
    ids_event(14, "%s did something odd", "192.0.2.1");
    EXPECT_EQ(g_ids_event_count, events + 1);
    EXPECT_STREQ(g_ids_last_event, ""); // not shown, not logged
    g_ids_verbosity = IDS_VERBOSITY_ALL;
    EXPECT_EQ(run(ids_cmd, "IDS LOG ON"), "IDS Logging is ON\n");
    EXPECT_EQ(run(ids_cmd, "IDS LOG OFF"), "IDS Logging is OFF\n");
    EXPECT_EQ(run(ids_cmd, "IDS FROB"), "Syntax: IDS <L[og] | S[tats] | V[erbosity]>\n");
}

namespace {
// The IDS log (ids: true) or the day's log, whichever day they are of.
std::string log_text(bool ids) {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator("LOG"))
        if ((e.path().string().find("_IDS.LOG") != std::string::npos) == ids)
            text += WorkDir::read(e.path());
    return text;
}

int lines_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at++)
        n++;
    return n;
}

// Events logged to the IDS log and the day's log of a fresh working
// folder, and counted as the monitors get them.
struct IdsLogging {
    WorkDir wd;
    static inline int notices;
    void (*saved_notice)(int, const char*) = g_ids_notice;
    int saved_ip_level = g_log_systems[LOG_IP].level;

    IdsLogging() {
        EXPECT_TRUE(std::filesystem::create_directory("LOG"));
        log_repeat_flush(1); // what earlier tests left, with the logs off
        notices = 0;
        g_ids_notice = [](int, const char*) { notices++; };
        g_log_systems[LOG_IP].level = LVL_DEBUG;
        g_log_flags = LOGF_ON | LOGF_IDS;
        g_node_time = 1765634709;
        log_check_disk();
    }
    ~IdsLogging() {
        log_repeat_flush(1);
        g_ids_notice = saved_notice;
        g_log_systems[LOG_IP].level = saved_ip_level;
        g_node_time = 0;
    }
};
} // namespace

// Forged SYNs whose source changes with every one: the IDS log, the day's
// log and the monitors get the same bounded share of the lines, and the
// summary of the rest goes to all three.
TEST_F(IpStack, AnEventFromManyForgedSendersIsSummedUpWhereItsLinesGo) {
    IdsLogging logging;
    char source[48];
    for (int i = 0; i < 3000; i++) {
        std::snprintf(source, sizeof source, "10.%d.%d.%d -> 10.44.0.2:23", 128 + i % 97, i % 251,
                      1 + i % 211);
        ids_event(12, "%s SYN ignored - no MSS!", source);
    }
    std::string ids = log_text(true);
    int lines = static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
    EXPECT_GT(lines, 0);
    EXPECT_LE(lines, 120) << ids.substr(0, 1000);
    EXPECT_EQ(IdsLogging::notices, lines);
    log_repeat_flush(1);
    ids = log_text(true);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        ids, m,
        std::regex(R"(SYN ignored - no MSS! \.\.\. repeated (\d+) times from all sources\n)")))
        << ids.substr(ids.size() > 1000 ? ids.size() - 1000 : 0);
    EXPECT_EQ(std::stoi(m[1]), 3000 - lines);
    EXPECT_EQ(IdsLogging::notices, lines + 1);
    EXPECT_NE(log_text(false).find(m[0].str()), std::string::npos);
}

// One sender's events are lines of their own while they come at a human
// pace; a flood of them is written up to a few a minute and summed up
// when the minute is over, in the IDS log and the day's log alike.
TEST_F(IpStack, OneSendersEventsAreWrittenOneByOneUntilTheyFlood) {
    struct Case {
        int events;
        int lines;
        const char* summary; // null: none
    };
    const Case cases[] = {{3, 3, nullptr}, {10, 10, nullptr}, {30, 10, " ... repeated 20 times\n"}};
    const std::string line = "10.44.0.41 -> 10.44.0.2:6201 Unsolicited UDP - refused";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        IdsLogging logging;
        for (int i = 0; i < c.events; i++)
            ids_event(14, "%s Unsolicited UDP - %s", "10.44.0.41 -> 10.44.0.2:6201", "refused");
        EXPECT_EQ(lines_of(log_text(true), line), c.lines);
        g_node_time += 60;
        log_repeat_flush(0);
        for (bool ids : {true, false}) {
            std::string text = log_text(ids);
            size_t summed = text.find(" ... repeated");
            if (c.summary)
                EXPECT_NE(text.find(line + c.summary), std::string::npos) << text;
            else
                EXPECT_EQ(summed, std::string::npos) << text;
        }
    }
}
