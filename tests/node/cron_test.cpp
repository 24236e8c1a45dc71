#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "node/cron.h"
#include "base/log.h"
#include "base/process.h"
#include "session/command.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/port.h"
#include "support/rt_capture.h"
#include "support/word_probe.h"

namespace {

struct tm at(int min, int hour, int mday, int mon, int wday, int sec = 0) {
    struct tm t {};
    t.tm_sec = sec;
    t.tm_min = min;
    t.tm_hour = hour;
    t.tm_mday = mday;
    t.tm_mon = mon - 1;
    t.tm_wday = wday;
    t.tm_yday = 100;
    t.tm_year = 125;
    return t;
}

bool due(const char* fields, const struct tm& t) {
    char line[128];
    snprintf(line, sizeof line, "%s", fields);
    std::vector<char*> w;
    for (char* p = strtok(line, " "); p; p = strtok(nullptr, " "))
        w.push_back(p);
    EXPECT_EQ(w.size(), 5u);
    return cron_entry_due(w.data(), &t);
}

TEST(CronEntry, FieldsMatchListsRangesAndStars) {
    struct Case {
        const char* fields;
        struct tm when;
        bool due;
    };
    const Case cases[] = {
        {"* * * * *", at(17, 3, 9, 6, 2), true},
        {"0,30 8-17 * * *", at(30, 8, 9, 6, 2), true},
        {"0,30 8-17 * * *", at(30, 18, 9, 6, 2), false},
        {"0,30 8-17 * * *", at(15, 9, 9, 6, 2), false},
        {"5 4 * 12 *", at(5, 4, 9, 12, 2), true},
        {"5 4 * 12 *", at(5, 4, 9, 11, 2), false},
        // Day of month and day of week are joined by "or": a "*" in either
        // makes the entry due every day.
        {"0 0 * * 1", at(0, 0, 10, 12, 3), true},
        {"0 0 1 * 1", at(0, 0, 1, 12, 3), true},   // the first of the month
        {"0 0 1 * 1", at(0, 0, 15, 12, 1), true},  // a Monday
        {"0 0 1 * 1", at(0, 0, 10, 12, 3), false}, // neither
    };
    for (const Case& c : cases)
        EXPECT_EQ(due(c.fields, c.when), c.due) << c.fields;
}

TEST(CronWeather, IntervalSelectsMinutes) {
    int saved = g_wxinterval;
    g_wxinterval = 15;
    std::set<int> minutes;
    for (int m = 0; m < 60; m++)
        if (cron_wx_due(m)) minutes.insert(m);
    EXPECT_EQ(minutes, (std::set<int>{0, 15, 30, 45}));
    g_wxinterval = 0;
    for (int m = 0; m < 60; m++)
        EXPECT_FALSE(cron_wx_due(m));
    g_wxinterval = saved;
}

std::set<uint32_t> seconds_of(const char* name, uint32_t upto) {
    std::set<uint32_t> out;
    for (int i = 0; i < g_cron_uptime_job_count; i++) {
        const CronUptimeJob& job = g_cron_uptime_jobs[i];
        if (strcmp(job.name, name) != 0) continue;
        for (uint32_t u = 0; u < upto; u++)
            if (cron_uptime_job_due(job, u)) out.insert(u);
    }
    return out;
}

TEST(CronUptime, ScheduleSpreadsJobsOverTheSeconds) {
    EXPECT_EQ(seconds_of("mheard", 3600), (std::set<uint32_t>{1198, 2398, 3598}));
    EXPECT_EQ(seconds_of("dxlist", 3600), (std::set<uint32_t>{1100, 2300, 3500}));
    EXPECT_EQ(seconds_of("nodestatus", 3600), (std::set<uint32_t>{1150, 2350, 3550}));
    EXPECT_EQ(seconds_of("mtp", 360), (std::set<uint32_t>{119, 239, 359}));
    EXPECT_EQ(seconds_of("mapnode", 7300), (std::set<uint32_t>{65, 3665, 7265}));
    EXPECT_EQ(seconds_of("beacon", 1000), (std::set<uint32_t>{60, 960}));
    EXPECT_EQ(seconds_of("mqtt", 100), (std::set<uint32_t>{10, 40, 70}));
    // (u AND 0x35) = 0x34: 0x34, 0x36, 0x3E, 0x3C ... within the first 64.
    EXPECT_EQ(seconds_of("smtp", 64), (std::set<uint32_t>{0x34, 0x36, 0x3C, 0x3E}));
}

// Runs the housekeeping for a given local time and uptime second.
struct CronRunTest : ::testing::Test {
    static inline int displays;
    char dir[64] = "/tmp/qn_cron_XXXXXX";
    std::string cwd;
    uint32_t saved_flags = g_log_flags;
    uint32_t saved_uptime = g_uptime_seconds;
    Out nowhere{}; // the main loop's target for CRONTAB replies
    void SetUp() override {
        cwd = std::filesystem::current_path();
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
        displays = 0;
        g_cron_display_hook = [](const struct tm*) { displays++; };
        cron_reset();
    }
    void TearDown() override {
        g_cron_display_hook = nullptr;
        g_log_flags = saved_flags;
        g_uptime_seconds = saved_uptime;
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
    void crontab(const char* text) {
        FILE* f = fopen("CRONTAB.SYS", "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
};

TEST_F(CronRunTest, SameUptimeSecondRunsOnce) {
    g_uptime_seconds = 5;
    cron_second();
    cron_second();
    EXPECT_EQ(displays, 1);
    g_uptime_seconds = 6;
    cron_second();
    EXPECT_EQ(displays, 2);
    EXPECT_NE(g_node_time, 0);
}

TEST_F(CronRunTest, CrontabRunsDueLinesAsFileCommands) {
    crontab("; comment 0 0 * * * log 1\n"
            "# comment\n"
            "0 0 * * *\n"
            "0 0 * * * log 4660\n"
            "1 0 * * * log 99\n");
    g_log_flags = 0;
    struct tm midnight = at(0, 0, 10, 12, 3);
    cron_crontab(&nowhere, &midnight);
    EXPECT_EQ(g_log_flags, 4660u);
    struct tm one = at(1, 0, 10, 12, 3);
    cron_crontab(&nowhere, &one);
    EXPECT_EQ(g_log_flags, 99u);
    struct tm two = at(2, 0, 10, 12, 3);
    cron_crontab(&nowhere, &two);
    EXPECT_EQ(g_log_flags, 99u);
}

// The command of a CRONTAB line finds a null after its last word, never
// what a longer line before it left in the word array.
TEST_F(CronRunTest, CrontabWordsEndInANull) {
    testsupport::WordProbe probe;
    crontab("* * * * * probe a b c d e f g h\n"
            "* * * * * probe a\n"
            "* * * * * probe\n");
    struct tm t = at(0, 0, 10, 12, 3);
    cron_crontab(&nowhere, &t);
    ASSERT_EQ(probe.seen.size(), 3u);
    const int words[] = {9, 2, 1};
    for (size_t i = 0; i < probe.seen.size(); i++) {
        EXPECT_EQ(probe.seen[i].argc, words[i]) << "line " << i;
        EXPECT_TRUE(probe.seen[i].terminated) << "line " << i;
    }
}

TEST_F(CronRunTest, CrontabOutputGoesToTheCurrentSession) {
    crontab("* * * * * nosuchcommand here\n"
            "* * * * *\n"
            "* * * * * pcap show\n");
    g_log_flags = 0;
    rt::CaptureSession cs;
    struct tm t = at(7, 7, 7, 7, 0);
    cron_crontab(cs.out(), &t);
    // The five-word line runs nothing, an unknown command prints nothing
    // (only the shell names it), the known one answers the session.
    EXPECT_EQ(cs.text(), "Packet capture is OFF\r");
}

TEST_F(CronRunTest, OverlongCrontabLineIsNotSplitIntoCommands) {
    std::string line = "* * * * * log 7 ";
    line += std::string(300 - line.size(), 'x');
    line += " log 5\n* * * * * log 6\n";
    crontab(line.c_str());
    g_log_flags = 0;
    struct tm t = at(3, 3, 3, 3, 3);
    cron_crontab(&nowhere, &t);
    EXPECT_EQ(g_log_flags, 6u); // the tail " log 5" was not run as a line
}

TEST_F(CronRunTest, MinuteWorkRunsWhenTheMinuteChanges) {
    crontab("* * * * * log 1\n");
    g_log_flags = 0;
    struct tm t = at(10, 10, 10, 10, 1, 5);
    g_uptime_seconds = 1;
    cron_run(1000, &t);
    EXPECT_EQ(g_log_flags, 1u);
    g_log_flags = 0;
    t.tm_sec = 6;
    cron_run(1001, &t); // same minute: CRONTAB not read again
    EXPECT_EQ(g_log_flags, 0u);
    t.tm_min = 11;
    cron_run(1060, &t);
    EXPECT_EQ(g_log_flags, 1u);
}

TEST_F(CronRunTest, MotdDaysCountDownOnNewDaysOnly) {
    int saved = g_motd_days;
    g_motd_days = 2;
    struct tm t = at(0, 0, 10, 12, 3);
    cron_run(1000, &t); // the first day seen only starts the count
    EXPECT_EQ(g_motd_days, 2);
    t.tm_yday++;
    cron_run(2000, &t);
    EXPECT_EQ(g_motd_days, 1);
    cron_run(2001, &t);
    EXPECT_EQ(g_motd_days, 1);
    t.tm_yday++;
    cron_run(3000, &t);
    t.tm_yday++;
    cron_run(4000, &t);
    EXPECT_EQ(g_motd_days, 0);
    g_motd_days = saved;
}

} // namespace

// The command table that CRONTAB lines and command files run through.
namespace {

std::string run_cmd(std::vector<const char*> words, int level, int* rc = nullptr) {
    rt::CaptureSession cs(level);
    int r = cmd_execute(cs.ctx(), g_node_commands, static_cast<int>(words.size()),
                        const_cast<char**>(words.data()));
    if (rc) *rc = r;
    return cs.text();
}

int g_starts;
int count_start(Out*, int, char**) {
    g_starts++;
    return 0;
}

TEST_F(CronRunTest, CommandRowsMatchByPrefixInTableOrder) {
    g_log_flags = 0;
    int rc = 0;
    // "lo" is LOADNODES (before LOG in the table): no file "77".
    EXPECT_EQ(run_cmd({"lo", "77"}, LEVEL_SYSOP, &rc), "\"77\" not found\r");
    EXPECT_EQ(g_log_flags, 0u);
    EXPECT_EQ(run_cmd({"LOG", "77"}, LEVEL_SYSOP, &rc), "Logging is enabled\rLogflags = 77\r");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_log_flags, 77u);
    // "star" is START, "sto" STOP; both hidden rows match.
    EXPECT_EQ(run_cmd({"star"}, LEVEL_SYSOP), "Syntax: ST[art] <process>\r");
    EXPECT_EQ(run_cmd({"STO", "none"}, LEVEL_SYSOP), "No such process!\r");
    EXPECT_EQ(run_cmd({"logx"}, LEVEL_SYSOP, &rc), "");
    EXPECT_EQ(rc, -1);
    CmdCtx fc = cmd_ctx_file(nullptr);
    EXPECT_EQ(cmd_execute(fc, g_node_commands, 0, nullptr), -1);
}

TEST_F(CronRunTest, CommandAccessFollowsTheLevelBit) {
    g_log_flags = 0;
    EXPECT_EQ(run_cmd({"log", "5"}, LEVEL_USER), "Command needs SYSOP status\r");
    EXPECT_EQ(run_cmd({"log", "5"}, LEVEL_GUEST), "Command needs SYSOP status\r");
    EXPECT_EQ(g_log_flags, 0u);
    EXPECT_EQ(run_cmd({"log", "5"}, LEVEL_TRUSTED), "Logging is enabled\rLogflags = 5\r");
    char w0[] = "log", w1[] = "6";
    char* words[] = {w0, w1};
    CmdCtx fc = cmd_ctx_file(&nowhere);
    EXPECT_EQ(fc.access_bit, CMD_ACCESS_FILE);
    EXPECT_EQ(cmd_execute(fc, g_node_commands, 2, words), 0);
    EXPECT_EQ(g_log_flags, 6u);
}

TEST_F(CronRunTest, CommandFileRunsWithoutSession) {
    g_starts = 0;
    proc_stop_all();
    proc_add_starter("igate", count_start, "APRS-IS Gateway");
    FILE* f = fopen("BOOTCMDS.SYS", "w");
    ASSERT_NE(f, nullptr);
    fputs("; start igate\n# start igate\nstart\nstart igate\n\nlog 9\n", f);
    fclose(f);
    g_log_flags = 0;
    rt::CaptureSession cs(LEVEL_GUEST); // a guest session is current meanwhile
    EXPECT_EQ(cmd_run_file("BOOTCMDS.SYS"), 0);
    EXPECT_EQ(cmd_run_file("MISSING.SYS"), 0);
    EXPECT_EQ(g_starts, 1);
    EXPECT_EQ(g_log_flags, 9u); // ran with the command-file bit
    EXPECT_EQ(cs.text(), "");   // replies are not shown
    proc_stop_all();
}

} // namespace

namespace {

TEST_F(CronRunTest, PortLoadAtSecondZeroOnlyWhenTicksElapsed) {
    Port port{};
    Port* saved = g_ports;
    g_ports = &port;
    cron_init_load_clock();
    g_ticks = static_cast<uint16_t>(g_ticks + 200);
    port.tx_busy_ticks = 50;
    port.rx_busy_ticks = 20;
    struct tm t = at(1, 1, 1, 1, 1, 0);
    cron_run(5000, &t);
    EXPECT_EQ(port.tx_load, 25);
    EXPECT_EQ(port.rx_load, 10);
    EXPECT_EQ(port.tx_busy_ticks, 0u);
    port.tx_busy_ticks = 7;
    t.tm_min = 2; // the next minute, but no tick has elapsed
    cron_run(5060, &t);
    EXPECT_EQ(port.tx_busy_ticks, 7u); // not measured, no division by zero
    EXPECT_EQ(port.tx_load, 25);
    t.tm_sec = 30; // not second 0: no measurement either
    g_ticks = static_cast<uint16_t>(g_ticks + 100);
    cron_run(5090, &t);
    EXPECT_EQ(port.tx_busy_ticks, 7u);
    g_ports = saved;
}

} // namespace
