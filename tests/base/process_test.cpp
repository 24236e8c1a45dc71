#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/mem.h"
#include "base/process.h"
#include "support/rt_capture.h"

namespace {

std::string g_calls;

struct ProcTest : ::testing::Test {
    int32_t live0 = 0;
    void SetUp() override {
        proc_stop_all();
        g_calls.clear();
        live0 = g_mem.live;
    }
    void TearDown() override {
        proc_stop_all();
        EXPECT_EQ(g_mem.live, live0) << "process records leaked";
    }
};

void tick_note(void* user) {
    g_calls += static_cast<const char*>(user);
}
void stop_note(void* user) {
    g_calls += "~";
    g_calls += static_cast<const char*>(user);
}

TEST_F(ProcTest, NamesAreUniqueWithoutRegardToCase) {
    EXPECT_EQ(proc_register("IGATE", tick_note, (void*)"i", nullptr), 0);
    EXPECT_EQ(proc_register("igate", tick_note, (void*)"x", nullptr), -1);
    EXPECT_EQ(proc_register("", tick_note, nullptr, nullptr), -1);
    EXPECT_EQ(proc_register("abcdefghijklmnopqrstuvwx", nullptr, nullptr, nullptr), -1); // 24
    EXPECT_EQ(proc_register("abcdefghijklmnopqrstuvw", nullptr, nullptr, nullptr), 0);   // 23
    ASSERT_NE(proc_find("Igate"), nullptr);
    EXPECT_STREQ(proc_find("iGaTe")->name, "IGATE");
    EXPECT_EQ(proc_find("igat"), nullptr);
    EXPECT_EQ(proc_kill("nothere"), -1);
}

TEST_F(ProcTest, NoMemoryIsRefused) {
    mem_fail_next(1);
    EXPECT_EQ(proc_register("a", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(proc_find("a"), nullptr);
}

TEST_F(ProcTest, PollRunsInRegistrationOrderAndKillCallsStop) {
    proc_register("a", tick_note, (void*)"a", stop_note);
    proc_register("b", nullptr, (void*)"b", stop_note); // no tick function
    proc_register("c", tick_note, (void*)"c", stop_note);
    proc_poll();
    EXPECT_EQ(g_calls, "ac");
    EXPECT_EQ(proc_kill("B"), 0);
    EXPECT_EQ(g_calls, "ac~b");
    EXPECT_EQ(proc_find("b"), nullptr);
}

// Tick functions that kill processes while the list is being walked.
struct Killer {
    const char* me;
    const char* victim;
};
void tick_kill(void* user) {
    auto* k = static_cast<Killer*>(user);
    g_calls += k->me;
    if (k->victim) proc_kill(k->victim);
}

TEST_F(ProcTest, PollSurvivesTickFunctionsThatKill) {
    struct Case {
        const char* victim_of_b; // b kills this from its tick function
        const char* first_pass;  // ticks run in the pass
        const char* left;        // processes left afterwards
    };
    for (Case c : {Case{"b", "abc", "ac"},    // itself
                   Case{"c", "ab", "ab"},     // its successor
                   Case{"a", "abc", "bc"}}) { // one already called
        proc_stop_all();
        g_calls.clear();
        Killer a{"a", nullptr}, b{"b", c.victim_of_b}, cc{"c", nullptr};
        proc_register("a", tick_kill, &a, nullptr);
        proc_register("b", tick_kill, &b, nullptr);
        proc_register("c", tick_kill, &cc, nullptr);
        proc_poll();
        EXPECT_EQ(g_calls, c.first_pass) << c.victim_of_b;
        std::string left;
        for (Process* p = g_processes; p; p = p->next)
            left += p->name;
        EXPECT_EQ(left, c.left) << c.victim_of_b;
    }
}

TEST_F(ProcTest, PollSurvivesATickThatKillsItselfAndItsSuccessor) {
    Killer a{"a", nullptr}, c{"c", nullptr};
    static auto tick_both = [](void*) {
        g_calls += "b";
        proc_kill("c");
        proc_kill("b");
    };
    proc_register("a", tick_kill, &a, nullptr);
    proc_register("b", tick_both, nullptr, nullptr);
    proc_register("c", tick_kill, &c, nullptr);
    proc_register("d", tick_note, (void*)"d", nullptr);
    proc_poll();
    EXPECT_EQ(g_calls, "abd");
}

// A process that polls holds the loop to short passes; one that sleeps
// does so only while its test says it is busy, and is ticked all the same.
bool busy_when(void* user) {
    return *static_cast<const bool*>(user);
}
void tick_count(void* user) {
    ++*static_cast<int*>(user);
}

TEST_F(ProcTest, OnlyABusyOrPollingProcessWantsPasses) {
    EXPECT_FALSE(proc_wants_passes()) << "no process";
    bool busy = false;
    int ticks = 0;
    ASSERT_EQ(proc_register_sleeper("uplink", tick_count, &ticks, nullptr, nullptr), 0);
    EXPECT_FALSE(proc_wants_passes()) << "a sleeper without a test is never busy";
    EXPECT_EQ(proc_register_sleeper("UPLINK", nullptr, nullptr, nullptr, nullptr), -1)
        << "the name rules are proc_register's";
    ASSERT_EQ(proc_register_sleeper("gate", nullptr, &busy, nullptr, busy_when), 0);
    EXPECT_FALSE(proc_wants_passes()) << "its test says idle";
    busy = true;
    EXPECT_TRUE(proc_wants_passes()) << "its test says busy";
    busy = false;
    ASSERT_EQ(proc_register("poller", tick_note, (void*)"p", nullptr), 0);
    EXPECT_TRUE(proc_wants_passes()) << "a process registered plainly always polls";
    proc_poll();
    EXPECT_EQ(ticks, 1) << "a sleeper is ticked on every pass";
    EXPECT_EQ(g_calls, "p");
    proc_kill("poller");
    EXPECT_FALSE(proc_wants_passes()) << "the poller gone, only sleepers are left";
}

// Stop functions that call back into the process list during shutdown.
void stop_kills_self(void*) {
    g_calls += "~s";
    EXPECT_EQ(proc_find("self"), nullptr); // already off the list
    EXPECT_EQ(proc_kill("self"), -1);
}
void stop_kills_other(void*) {
    g_calls += "~k";
    proc_kill("other");
}

TEST_F(ProcTest, StopAllUnlinksBeforeEachStopFunction) {
    proc_register("self", nullptr, nullptr, stop_kills_self);
    proc_register("killer", nullptr, nullptr, stop_kills_other);
    proc_register("other", nullptr, (void*)"o", stop_note);
    proc_add_starter("igate", nullptr, "APRS-IS Gateway");
    proc_stop_all();
    EXPECT_EQ(g_calls, "~s~k~o"); // each stopped exactly once, in list order
    EXPECT_EQ(g_processes, nullptr);
    EXPECT_EQ(g_proc_starters, nullptr);
}

// START and STOP commands.
std::string g_started;
int start_igate(Out*, int argc, char** argv) {
    g_started = "igate";
    for (int i = 0; i < argc; i++)
        g_started += std::string(" ") + argv[i];
    return 0;
}
int start_mapd(Out*, int, char**) {
    g_started = "mapd";
    return 0;
}

struct StartStopTest : ProcTest {
    void SetUp() override {
        ProcTest::SetUp();
        g_started.clear();
        proc_add_starter("igate", start_igate, "APRS-IS Gateway");
        proc_add_starter("mapd", start_mapd, "Packet Network Map Updater");
    }
    std::string run(std::vector<const char*> words, CommandHandler handler) {
        rt::CaptureSession cs;
        handler(cs.ctx(), static_cast<int>(words.size()), const_cast<char**>(words.data()));
        return cs.text();
    }
};

TEST_F(StartStopTest, StartMatchesTheFirstEntryByPrefix) {
    EXPECT_EQ(run({"start", "i", "one", "two"}, cmd_start), "");
    EXPECT_EQ(g_started, "igate one two");
    run({"start", "MAP"}, cmd_start);
    EXPECT_EQ(g_started, "mapd");
    g_started.clear();
    std::string out = run({"start", "x"}, cmd_start);
    EXPECT_NE(out.find("No such process!\r"), std::string::npos);
    EXPECT_EQ(g_started, "");
}

TEST_F(StartStopTest, StartStarListsTheCatalogue) {
    std::string out = run({"start", "*"}, cmd_start);
    EXPECT_EQ(out, "Subcommands:\r\r"
                   "  igate      APRS-IS Gateway\r"
                   "  mapd       Packet Network Map Updater\r");
}

TEST_F(StartStopTest, StopListsAndStopsByNameInAnyCase) {
    proc_register("IGATE", nullptr, (void*)"i", stop_note);
    std::string list = run({"stop"}, cmd_stop);
    EXPECT_EQ(list.rfind("Processes:\r\r  Start time   Name\r  ", 0), 0u) << list;
    EXPECT_NE(list.find("  IGATE\r(End of list)\r"), std::string::npos) << list;
    EXPECT_EQ(run({"stop", "igate"}, cmd_stop), "igate stopped\r");
    EXPECT_EQ(g_calls, "~i");
    EXPECT_EQ(run({"stop", "igate"}, cmd_stop), "No such process!\r");
}

} // namespace

namespace {

std::string g_logged;

TEST_F(ProcTest, TraceLinesNeedFlag0x400) {
    uint32_t flags = g_log_flags;
    int32_t level = g_log_systems[LOG_PROC].level;
    uint8_t disk = g_log_disk_ok;
    g_log_disk_ok = 0; // lines reach the sink only, no file
    g_log_systems[LOG_PROC].level = LVL_DEBUG;
    g_logged.clear();
    g_log_console_sink = [](int, int, const char* text) { g_logged += std::string(text) + "|"; };
    g_log_flags = 0x0001;
    proc_register("quiet", nullptr, nullptr, nullptr);
    proc_kill("quiet");
    EXPECT_EQ(g_logged, "");
    g_log_flags = 0x0400;
    proc_register("Mapd", nullptr, nullptr, nullptr);
    proc_kill("mapd");
    EXPECT_EQ(g_logged, "7 PROC: PB Mapd|7 PROC: PE Mapd|");
    g_log_console_sink = nullptr;
    g_log_flags = flags;
    g_log_systems[LOG_PROC].level = level;
    g_log_disk_ok = disk;
}

} // namespace
