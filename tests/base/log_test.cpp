#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "node/cron.h"
#include "base/log.h"
#include "node/main.h"
#include "base/util.h"
#include "support/rt_capture.h"
#include "session/command.h"

namespace {

std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Every test runs in a fresh working directory with a LOG folder, at a
// fixed node time (13 December 2025, 14:05:09 local time).
struct LogTest : ::testing::Test {
    static inline long long free_kb;
    char dir[64] = "/tmp/qn_log_XXXXXX";
    std::string cwd;
    LogSystem saved_systems[LOG_SYSTEM_COUNT];
    uint32_t saved_flags = g_log_flags;
    time_t saved_time = g_node_time;

    void SetUp() override {
        memcpy(saved_systems, g_log_systems, sizeof saved_systems);
        for (LogSystem& s : g_log_systems)
            s.level = 0;
        cwd = std::filesystem::current_path();
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0);
        ASSERT_EQ(mkdir("LOG", 0755), 0);
        struct tm t {};
        t.tm_year = 125;
        t.tm_mon = 11;
        t.tm_mday = 13;
        t.tm_hour = 14;
        t.tm_min = 5;
        t.tm_sec = 9;
        t.tm_isdst = -1;
        g_node_time = mktime(&t);
        free_kb = 5000;
        g_log_free_kb = [] { return free_kb; };
        log_check_disk();
    }
    void TearDown() override {
        memcpy(g_log_systems, saved_systems, sizeof saved_systems);
        g_log_flags = saved_flags;
        g_node_time = saved_time;
        g_log_free_kb = util_free_kb_current;
        log_check_disk();
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        std::filesystem::remove_all(dir);
    }
    static std::string daily() { return slurp("LOG/251213.log"); }
    static int count_of(const std::string& text, const char* what) {
        int n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    }
};

TEST_F(LogTest, LevelsComeFromGroupBitsAndAreOnlyRaised) {
    g_log_flags = 0x0004;
    log_apply_flags();
    EXPECT_EQ(log_get_level(LOG_CHAT), LVL_INFO);
    EXPECT_EQ(log_get_level(LOG_SESS), LVL_INFO);
    EXPECT_EQ(log_get_level(LOG_AX25), 0);
    EXPECT_EQ(log_get_level(LOG_BLOG), 0);
    log_printf(LOG_CHAT, LVL_INFO, "joined %s", "Q1ABC");
    log_printf(LOG_CHAT, LVL_DEBUG, "not written");
    log_printf(LOG_AX25, LVL_ALERT, "not written either");
    EXPECT_EQ(daily(), "140509 6 CHAT: joined Q1ABC\n");

    g_log_flags = 0x1000; // clearing 0x0004 does not lower CHAT
    log_apply_flags();
    EXPECT_EQ(log_get_level(LOG_CHAT), LVL_INFO);
    EXPECT_EQ(log_get_level(LOG_AX25), LVL_INFO);

    g_log_flags = 0x4000; // everything at DEBUG, also the systems of no group
    log_apply_flags();
    for (int i = 0; i < LOG_SYSTEM_COUNT; i++)
        EXPECT_EQ(log_get_level(i), LVL_DEBUG) << i;
    EXPECT_EQ(log_get_level(-1), 0);
    EXPECT_EQ(log_get_level(41), 0);
}

TEST_F(LogTest, LineFormatsAndUnknownSystems) {
    g_log_flags = 1;
    g_log_systems[LOG_DNS].level = LVL_DEBUG;
    log_printf(LOG_DNS, LVL_NOTICE, "trailing blanks and controls \r\n  ");
    log_printf(99, LVL_DEBUG, "any level");
    log_printf(-3, LVL_ALERT, "negative system");
    log_msg("plain %d", 42);
    EXPECT_EQ(daily(), "140509 5  DNS: trailing blanks and controls\n"
                       "140509 7 ???: any level\n"
                       "140509 1 ???: negative system\n"
                       "140509 plain 42\n");
}

TEST_F(LogTest, FlagsZeroStopsDailyLogButNotBootLog) {
    g_log_flags = 0;
    log_printf(99, LVL_ALERT, "x");
    log_msg("y");
    log_write("z");
    EXPECT_FALSE(std::filesystem::exists("LOG/251213.log"));
    log_boot("Exit (restart)");
    std::string boot = slurp("LOG/BOOTLOG.TXT");
    EXPECT_TRUE(
        std::regex_match(boot, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d Exit \(restart\)\n)")))
        << boot;
}

TEST_F(LogTest, LongTextIsCutNotOverrun) {
    g_log_flags = 1;
    std::string big(5000, 'a');
    log_printf(99, LVL_DEBUG, "%s", big.c_str());
    log_msg("%s", big.c_str());
    std::string text = daily();
    size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(nl, strlen("140509 ") + LOG_TEXT_MAX);
    EXPECT_EQ(text.size() - nl - 1, strlen("140509 ") + LOG_TEXT_MAX + 1);
}

// A flood of one event from one source writes its first line and, when
// the minute is over, one line with the count; other sources and other
// kinds are not held back by it.
TEST_F(LogTest, RepeatedEventsAreSummarised) {
    g_log_flags = 0;
    log_repeat_flush(1); // what earlier tests left
    g_log_flags = 1;
    g_log_systems[LOG_IP].level = LVL_INFO;
    static const char kind_a[] = "a", kind_b[] = "b";
    auto event = [](const void* kind, const char* source, const char* text) {
        if (log_repeat_check(LOG_IP, LVL_WARNING, kind, source, text))
            log_printf(LOG_IP, LVL_WARNING, "%s", text);
    };
    for (int i = 0; i < 257; i++) event(kind_a, "Q1ABC", "Q1ABC overflow");
    event(kind_a, "Q3XYZ", "Q3XYZ overflow");
    event(kind_b, "Q1ABC", "Q1ABC other");
    EXPECT_EQ(daily(), "140509 4   IP: Q1ABC overflow\n"
                       "140509 4   IP: Q3XYZ overflow\n"
                       "140509 4   IP: Q1ABC other\n");
    std::string before = daily();
    g_node_time += 59;
    log_repeat_flush(0);
    EXPECT_EQ(daily(), before) << "the minute is not over";
    g_node_time += 1;
    log_repeat_flush(0);
    std::string text = daily();
    EXPECT_NE(text.find("140609 4   IP: Q1ABC overflow ... repeated 256 times\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Q3XYZ overflow ... repeated"), std::string::npos) << "no repeats, no line";
    // A new window starts with a written line again.
    event(kind_a, "Q1ABC", "Q1ABC overflow");
    event(kind_a, "Q1ABC", "Q1ABC overflow again");
    log_repeat_flush(1);
    text = daily();
    EXPECT_NE(text.find("140609 4   IP: Q1ABC overflow\n140609 4   IP: Q1ABC overflow again ... "
                        "repeated 1 times\n"),
              std::string::npos)
        << text;
}

// With a burst, the first lines of each minute are all written; only what
// comes beyond them is counted.
TEST_F(LogTest, ABurstOfLinesIsWrittenBeforeTheRestIsCounted) {
    g_log_flags = 0;
    log_repeat_flush(1); // what earlier tests left
    g_log_flags = 1;
    g_log_systems[LOG_IP].level = LVL_INFO;
    static const char kind[] = "burst";
    char text[16];
    for (int i = 1; i <= 5; i++) {
        std::snprintf(text, sizeof text, "request %d", i);
        if (log_repeat_check_burst(LOG_IP, LVL_WARNING, kind, "10.0.0.1", text, 3))
            log_printf(LOG_IP, LVL_WARNING, "%s", text);
    }
    g_node_time += 60;
    log_repeat_flush(0);
    EXPECT_EQ(daily(), "140509 4   IP: request 1\n"
                       "140509 4   IP: request 2\n"
                       "140509 4   IP: request 3\n"
                       "140609 4   IP: request 5 ... repeated 2 times\n");
}

// Forty sources repeating at once, in turn: each keeps its window (one
// line and its count), not a fresh one every time another pushes it out.
TEST_F(LogTest, RepeatTableFollowsManySourcesAtOnce) {
    g_log_flags = 0;
    log_repeat_flush(1); // what earlier tests left
    g_log_flags = 1;
    g_log_systems[LOG_IP].level = LVL_INFO;
    static const char kind[] = "many";
    char source[16];
    for (int round = 0; round < 5; round++)
        for (int n = 0; n < 40; n++) {
            std::snprintf(source, sizeof source, "10.0.1.%d", n);
            if (log_repeat_check(LOG_IP, LVL_WARNING, kind, source, source))
                log_printf(LOG_IP, LVL_WARNING, "%s", source);
        }
    log_repeat_flush(1);
    std::string text = daily();
    EXPECT_EQ(count_of(text, "repeated 4 times"), 40);
    EXPECT_EQ(count_of(text, "\n"), 80);
}

TEST_F(LogTest, RepeatTableSumsUpEverySourceOfABusyMinute) {
    g_log_flags = 0;
    log_repeat_flush(1); // what earlier tests left
    g_log_flags = 1;
    g_log_systems[LOG_IP].level = LVL_INFO;
    static const char kind[] = "k";
    char source[16];
    for (int n = 0; n < 40; n++) {
        g_node_time++;
        std::snprintf(source, sizeof source, "10.0.0.%d", n);
        for (int i = 0; i < 3; i++)
            if (log_repeat_check(LOG_IP, LVL_WARNING, kind, source, source))
                log_printf(LOG_IP, LVL_WARNING, "%s", source);
    }
    log_repeat_flush(1);
    std::string text = daily();
    // Every source: its first line and its count.
    EXPECT_EQ(count_of(text, "repeated 2 times"), 40);
    EXPECT_EQ(count_of(text, "\n"), 80);
}

// A flood from more sources than the table follows, taken in turn from
// one /24 or from many: no source comes back with a fresh window, the
// sources of a /24 and all sources together are held to a budget of lines
// a minute, and what is held back is summed up for the subnet or for all.
TEST_F(LogTest, ManySourcesAreHeldToTheBudgetsOfTheirSubnetAndOfAll) {
    struct Case {
        const char* name;
        int subnets;        // the sources spread over this many /24s
        int written;        // lines written before the minute is over
        const char* summed; // the summary line the flood ends with
    };
    const Case cases[] = {
        {"130 addresses of one /24", 1, 60, "repeated 2540 times from 198.51.100.0/24"},
        {"addresses of 200 /24s", 200, 120, "repeated 2480 times from all sources"},
    };
    static const char kind[] = "conn";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log_flags = 0;
        log_repeat_flush(1);
        std::filesystem::remove("LOG/251213.log");
        g_log_flags = 1;
        g_log_systems[LOG_SESS].level = LVL_INFO;
        char source[24];
        for (int i = 0; i < 2600; i++) {
            if (c.subnets == 1)
                std::snprintf(source, sizeof source, "198.51.100.%d", 10 + i % 130);
            else
                std::snprintf(source, sizeof source, "10.%d.%d.7", i % c.subnets / 100,
                              i % c.subnets % 100);
            // Each source's 13 or 20 lines are within its own burst.
            if (log_repeat_check_burst(LOG_SESS, LVL_INFO, kind, source, source, 30))
                log_printf(LOG_SESS, LVL_INFO, "%s", source);
        }
        EXPECT_EQ(count_of(daily(), "\n"), c.written) << daily().substr(0, 2000);
        g_node_time += 60;
        log_repeat_flush(0);
        std::string text = daily();
        EXPECT_NE(text.find(c.summed), std::string::npos) << text.substr(text.size() - 2000);
        EXPECT_LE(count_of(text, "\n"), c.written + 64 + 64 + 1) << "one summary a window";
        g_node_time -= 60;
    }
}

// A line whose source is no address (a callsign) counts in the budget of
// all only; a source that stays within its burst is not held back by a
// flood from others of its kind until the budget of all is spent.
TEST_F(LogTest, SourcesThatAreNoAddressesShareTheBudgetOfAll) {
    g_log_flags = 0;
    log_repeat_flush(1);
    g_log_flags = 1;
    g_log_systems[LOG_SESS].level = LVL_INFO;
    static const char kind[] = "calls";
    char call[16];
    int written = 0;
    for (int i = 0; i < 300; i++) {
        std::snprintf(call, sizeof call, "Q%dABC", i);
        written += log_repeat_check(LOG_SESS, LVL_INFO, kind, call, call);
    }
    EXPECT_EQ(written, 120);
    EXPECT_EQ(log_repeat_check(LOG_SESS, LVL_INFO, kind, "198.51.100.1", "x"), 0);
    log_repeat_flush(1);
    EXPECT_NE(daily().find("x ... repeated 181 times from all sources\n"), std::string::npos)
        << daily();
}

// The summaries go where the caller writes its lines.
TEST_F(LogTest, SummariesGoToTheCallersWriter) {
    g_log_flags = 0;
    log_repeat_flush(1);
    static std::vector<std::string> seen;
    seen.clear();
    LogRepeatWriter writer = [](int system, int level, const char* text) {
        seen.push_back(std::to_string(system) + " " + std::to_string(level) + " " + text);
    };
    static const char kind[] = "own";
    for (int i = 0; i < 4; i++)
        log_repeat_check_to(LOG_IP, LVL_WARNING, kind, "192.0.2.1", "probe", 2, writer);
    EXPECT_TRUE(seen.empty());
    log_repeat_flush(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::to_string(LOG_IP) + " 4 probe ... repeated 2 times");
}

// Text from outside (a typed name, a request line) reaches the files and
// the live copies with its escape sequences shown, not obeyed, and cannot
// start a log line of its own.
TEST_F(LogTest, ControlCharactersAreShownNotWritten) {
    g_log_flags = 1;
    g_log_systems[LOG_HTTP].level = LVL_INFO;
    static std::string live;
    live.clear();
    LogSink saved = g_log_session_sink;
    g_log_session_sink = [](int, int, const char* text) { live = text; };
    log_printf(LOG_HTTP, LVL_INFO, "GET /\x1b]0;owned\x07\x1b[2J\r\n140509 6 SYST: forged\x7f");
    log_named("named.log", "bell\x07", 0);
    g_log_session_sink = saved;
    const char* shown = "6 HTTP: GET /^[]0;owned^G^[[2J^M^J140509 6 SYST: forged^?";
    EXPECT_EQ(daily(), std::string("140509 ") + shown + "\n");
    EXPECT_EQ(live, shown);
    EXPECT_EQ(slurp("LOG/named.log"), "251213 140509 bell^G\n");
}

TEST_F(LogTest, TheDailyLogStopsAtItsCapAndSaysSoOnce) {
    g_log_flags = 1;
    long long saved = g_log_daily_max;
    g_log_daily_max = 300;
    for (int i = 0; i < 40; i++)
        log_msg("line %02d of a flood that goes on and on", i);
    std::string cut = daily();
    g_log_daily_max = saved;
    EXPECT_LE(cut.size(), 300u + 100u) << cut;
    EXPECT_EQ(cut.find("line 00 of"), 7u);
    size_t note = cut.find("--- log cut: today's log is full");
    ASSERT_NE(note, std::string::npos) << cut;
    EXPECT_EQ(cut.find("--- log cut", note + 1), std::string::npos) << "noted once";
    EXPECT_EQ(cut.substr(cut.size() - 4), "---\n") << "nothing after the note";
    // Moved away (a new day's file, or the sysop's): written afresh.
    std::filesystem::remove("LOG/251213.log");
    log_msg("after");
    EXPECT_EQ(daily(), "140509 after\n");
}

// The other files the node logs to (the IDS log, named and dated logs) stop
// at the same cap, with one line that says so; a capture file stops at it
// without one.
TEST_F(LogTest, EveryLogFileStopsAtTheCap) {
    struct Case {
        const char* name;
        void (*write)(const char* text);
        const char* path;
    };
    const Case cases[] = {
        {"IDS log", [](const char* t) { log_append_line("LOG/251213_IDS.LOG", "14:05:09", t); },
         "LOG/251213_IDS.LOG"},
        {"dated named log", [](const char* t) { log_named("igate.log", t, 1); },
         "LOG/251213igate.log"},
        {"one named file", [](const char* t) { log_to_file("LOG/DXLOG.TXT", t); }, "LOG/DXLOG.TXT"},
    };
    long long saved = g_log_daily_max;
    g_log_daily_max = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 40; i++) {
            char line[64];
            std::snprintf(line, sizeof line, "line %02d of a flood that goes on and on", i);
            c.write(line);
        }
        std::string cut = slurp(c.path);
        EXPECT_LE(cut.size(), 300u + 100u) << cut;
        EXPECT_NE(cut.find("line 00 of"), std::string::npos);
        size_t note = cut.find("--- log cut: this file is full");
        ASSERT_NE(note, std::string::npos) << cut;
        EXPECT_EQ(cut.find("--- log cut", note + 1), std::string::npos) << "noted once";
        EXPECT_EQ(cut.substr(cut.size() - 4), "---\n") << "nothing after the note";
        std::filesystem::remove(c.path);
        c.write("after");
        EXPECT_NE(slurp(c.path).find("after\n"), std::string::npos) << "moved away: afresh";
    }
    const uint8_t frame[100] = {};
    for (int i = 0; i < 10; i++)
        log_pcap(PCAP_LINK_AX25, frame, sizeof frame);
    g_log_daily_max = saved;
    EXPECT_EQ(slurp("LOG/251213_3.pcap").size(), 24u + 2 * (16 + 100));
}

TEST_F(LogTest, NamedLogsAndDatedFiles) {
    g_log_flags = 0; // named logs and log_to_file do not depend on the flags
    log_named("igate.log", "daily line", 1);
    log_named("IGATE.TXT", "kept line", 0);
    log_to_file("LOG/other.txt", "any file");
    EXPECT_EQ(slurp("LOG/251213igate.log"), "140509 daily line\n");
    EXPECT_EQ(slurp("LOG/IGATE.TXT"), "251213 140509 kept line\n");
    EXPECT_EQ(slurp("LOG/other.txt"), "251213 140509 any file\n");
}

TEST_F(LogTest, BannerGoesToDailyAndBootLog) {
    g_log_flags = 1;
    const char* saved = g_program_path;
    g_program_path = "/opt/qn/qnwin";
    main_banner("started");
    g_program_path = saved;
    EXPECT_EQ(daily(), "140509 --- /opt/qn/qnwin version 504p started ---\n");
    EXPECT_NE(slurp("LOG/BOOTLOG.TXT").find(" --- /opt/qn/qnwin version 504p started ---\n"),
              std::string::npos);
}

TEST_F(LogTest, LowDiskStopsEveryFile) {
    g_log_flags = 1;
    free_kb = 900;
    log_check_disk();
    EXPECT_EQ(g_log_disk_ok, 0);
    log_msg("lost");
    log_boot("lost");
    log_named("n.log", "lost", 1);
    const uint8_t frame[] = {1, 2, 3};
    log_pcap(PCAP_LINK_AX25, frame, 3);
    EXPECT_TRUE(std::filesystem::is_empty("LOG"));
    free_kb = 1001; // the next check finds space again
    log_check_disk();
    log_msg("kept");
    EXPECT_EQ(daily(), "140509 kept\n");
    free_kb = 1000; // exactly 1000 KB is not enough
    log_check_disk();
    EXPECT_EQ(g_log_disk_ok, 0);
}

uint32_t u32(const std::string& s, size_t at) {
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}

TEST_F(LogTest, PcapHeaderOnceThenRecords) {
    const uint8_t a[] = {0x96, 0x70, 0x9A};
    const uint8_t b[] = {0x45, 0x00};
    log_pcap(PCAP_LINK_AX25, a, sizeof a);
    log_pcap(PCAP_LINK_AX25, b, sizeof b);
    log_pcap(PCAP_LINK_RAW_IP, b, sizeof b);
    std::string ax = slurp("LOG/251213_3.pcap");
    ASSERT_EQ(ax.size(), 24u + 16 + 3 + 16 + 2);
    const uint8_t header[24] = {0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0, 0, 0, 0,
                                0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(memcmp(ax.data(), header, 24), 0);
    EXPECT_EQ(u32(ax, 24 + 8), 3u);  // captured length
    EXPECT_EQ(u32(ax, 24 + 12), 3u); // length on the wire
    EXPECT_EQ(ax.substr(40, 3), std::string(reinterpret_cast<const char*>(a), 3));
    EXPECT_EQ(u32(ax, 43 + 8), 2u);
    EXPECT_EQ(ax.substr(59, 2), std::string(reinterpret_cast<const char*>(b), 2));
    EXPECT_GT(u32(ax, 24), 1600000000u); // seconds of the time of day

    std::string ip = slurp("LOG/251213_101.pcap");
    ASSERT_EQ(ip.size(), 24u + 16 + 2);
    EXPECT_EQ(u32(ip, 20), 101u);
}

TEST_F(LogTest, PcapRecordNeverExceedsTheSnapshotLength) {
    std::vector<uint8_t> big(70000, 0x55);
    log_pcap(PCAP_LINK_RAW_IP, big.data(), static_cast<int>(big.size()));
    log_pcap(PCAP_LINK_RAW_IP, nullptr, 10);
    log_pcap(PCAP_LINK_RAW_IP, big.data(), -1);
    std::string f = slurp("LOG/251213_101.pcap");
    ASSERT_EQ(f.size(), 24u + 16 + 65535);
    EXPECT_EQ(u32(f, 24 + 8), 65535u);
    EXPECT_EQ(u32(f, 24 + 12), 70000u);
}

TEST(LogLevelNames, OutOfRangeClamps) {
    EXPECT_STREQ(log_level_name(-1), "OFF");
    EXPECT_STREQ(log_level_name(3), "ERROR");
    EXPECT_STREQ(log_level_name(8), "DEBUG");
}

// The LOG command.
struct LogCmdTest : LogTest {
    std::string run(std::vector<const char*> words, int level = LEVEL_SYSOP, int kind = SK_TCP) {
        rt::CaptureSession cs(level);
        cs.s.uplink.kind = static_cast<uint8_t>(kind);
        words.insert(words.begin(), "log");
        cmd_log(cs.ctx(), static_cast<int>(words.size()), const_cast<char**>(words.data()));
        live = cs.s.live_log;
        return cs.text();
    }
    int live = 0;
};

TEST_F(LogCmdTest, OnOffAndNumber) {
    g_log_flags = 0;
    EXPECT_EQ(run({"ON"}), "Logging is enabled\rLogflags = 1\r");
    EXPECT_EQ(run({"off"}), "Logging is disabled\r");
    EXPECT_EQ(g_log_flags, 0u);
    EXPECT_EQ(run({"16389"}), "Logging is enabled\rLogflags = 16389\r");
    EXPECT_EQ(g_log_flags, 16389u);
}

TEST_F(LogCmdTest, SystemsByPatternAndLevels) {
    g_log_flags = 0;
    std::string out = run({"AX*"});
    EXPECT_EQ(out, "Logging is disabled\rAX25 logging level = 0 (OFF)\r");
    out = run({"dns", "7"});
    EXPECT_EQ(out, "Logging is disabled\r DNS logging level = 7 (DEBUG)\r");
    EXPECT_EQ(log_get_level(LOG_DNS), 7);
    EXPECT_EQ(g_log_flags, 1u); // a level above 0 switches logging on
    run({"dns", "0"});
    EXPECT_EQ(g_log_flags, 0u);
    out = run({"NOPE"});
    EXPECT_EQ(out, "Logging is disabled\rSystem 'NOPE' not found!\r");
    out = run({"all", "3"});
    EXPECT_NE(out.find("  WX logging level = 3 (ERROR)\r"), std::string::npos);
    for (int i = 0; i < LOG_SYSTEM_COUNT; i++)
        EXPECT_EQ(log_get_level(i), 3);
}

TEST_F(LogCmdTest, NoWordListsTheSystems) {
    g_log_flags = 0;
    std::string out = run({});
    std::string expect = "Logging is disabled\rUse LOG <system> [value] for fine control\r"
                         "Systems are:\r"
                         "AGWC    AGWH    ARDP    AX25    ATCP    BLOG    CHAT    CONS    \r";
    EXPECT_EQ(out.substr(0, expect.size()), expect);
    EXPECT_EQ(out.substr(out.size() - 9), "  WX    \r");
}

TEST_F(LogCmdTest, LiveLogIsConsoleOnly) {
    EXPECT_EQ(run({"live"}), "Command is console-only\r");
    EXPECT_EQ(run({"L", "2"}, LEVEL_CONSOLE, SK_CON), "Live log = 2\r");
    EXPECT_EQ(live, 2);
}

} // namespace
