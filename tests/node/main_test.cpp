#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <cstdio>

#include "base/errtext.h"
#include "base/geo.h"
#include "base/json.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/stats.h"
#include "console/console.h"
#include "base/timer.h"
#include "session/session.h"
#include "node/main.h"
#include "platform/platform.h"
#include "web/web.h"

TEST(MainArgs, LettersOfDashArgumentsClearTheNodeTableFlags) {
    struct {
        std::vector<const char*> args;
        uint8_t load, save;
    } cases[] = {
        {{"qnwin"}, 1, 1},         {{"qnwin", "-n"}, 0, 1},
        {{"qnwin", "-N"}, 0, 0},   {{"qnwin", "-nN"}, 0, 0},
        {{"qnwin", "-Nn"}, 0, 0},  {{"qnwin", "n", "N"}, 1, 1}, // no dash: ignored
        {{"qnwin", "-xyz"}, 1, 1},
    };
    for (auto& c : cases) {
        g_load_nodes = g_save_nodes = 1;
        main_parse_args(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()));
        EXPECT_EQ(g_load_nodes, c.load) << c.args.back();
        EXPECT_EQ(g_save_nodes, c.save) << c.args.back();
    }
    g_load_nodes = g_save_nodes = 1;
}

TEST(MainCommands, ExitTakesOnly0To255) {
    struct {
        const char* value;
        int rc;
        uint8_t quit;
    } cases[] = {
        {"0", 0, 0},   {"2", 0, 2},    {"7", 0, 7},   {"255", 0, 255}, {"256", -1, 0},
        {"-1", -1, 0}, {"abc", -1, 0}, {"3x", -1, 0}, {"", -1, 0},
    };
    Out nowhere{};
    CmdCtx ctx = cmd_ctx_file(&nowhere);
    for (const auto& c : cases) {
        g_quit_code = 0;
        g_error_text[0] = 0;
        char* argv[] = {const_cast<char*>("EXIT"), const_cast<char*>(c.value), nullptr};
        EXPECT_EQ(cmd_exit(ctx, 2, argv), c.rc) << c.value;
        EXPECT_EQ(g_quit_code, c.quit) << c.value;
        if (c.rc < 0) {
            EXPECT_STREQ(g_error_text, "Number out of range") << c.value;
        }
    }
    g_quit_code = 0;
    EXPECT_EQ(cmd_restart(ctx, 1, nullptr), 0);
    EXPECT_EQ(g_quit_code, 2);
    g_quit_code = 0;
}

namespace {
// main_fatal after a restart returns instead of ending the process, which is
// what lets these cases run in the test process.
std::string fatal_during_read(const char* line, const std::string& text, int reading = 1) {
    g_quit_code = 2;
    g_startup_flag = 1;
    g_cfg_reading = static_cast<uint8_t>(reading);
    g_cfg_line_number = 7;
    std::snprintf(g_cfg_line, sizeof g_cfg_line, "%s", line);
    main_fatal(text.c_str());
    g_startup_flag = g_cfg_reading = 0;
    g_quit_code = 0;
    return g_fatal_text;
}
} // namespace

TEST(MainFatal, TextCarriesTheLineAndIsCutSafely) {
    EXPECT_EQ(fatal_during_read("   FOO BAR", "Invalid keyword"),
              "QUARNEL.CFG: ERROR in line 7 [FOO BAR] - Invalid keyword ");

    std::string long_line(250, 'L');
    std::string got = fatal_during_read(long_line.c_str(), "abc");
    EXPECT_EQ(got, "QUARNEL.CFG: ERROR in line 7 [" + std::string(213, 'L') + "] - abc ");

    // A text longer than the room for the line: the line is cut to nothing
    // (never a negative cut) and the whole stays within the buffer.
    std::string long_text(240, 'T');
    got = fatal_during_read("KEY value", long_text);
    EXPECT_EQ(got.rfind("QUARNEL.CFG: ERROR in line 7 [] - TTT", 0), 0u) << got;
    EXPECT_EQ(got.size(), sizeof g_fatal_text - 1);

    got = fatal_during_read("x", std::string(300, 'E'), 0);
    EXPECT_EQ(got, "ERROR - " + std::string(245, 'E'));
}

TEST(MainFatal, OutsideStartUpItOnlyReports) {
    std::snprintf(g_fatal_text, sizeof g_fatal_text, "%s", "kept");
    g_startup_flag = 0;
    main_fatal("Status socket bind error 10048 (Address already in use)");
    EXPECT_STREQ(g_fatal_text, "kept");
    g_fatal_text[0] = 0;
}

TEST(MainCommands, RebootWithoutTheProgramFileChangesNothing) {
    // The unit tests run where no "qnwin" program file exists.
    ASSERT_FALSE(plat_is_executable("qnwin"));
    g_quit_code = 0;
    uint32_t reboots = g_stats.reboots;
    Out nowhere{};
    CmdCtx ctx = cmd_ctx_file(&nowhere);
    EXPECT_EQ(cmd_reboot(ctx, 1, nullptr), -1);
    EXPECT_EQ(g_quit_code, 0);
    EXPECT_EQ(g_stats.reboots, reboots) << "nothing is counted or saved";
}

// Nothing pending: the loop's wait ends at the next timer deadline (in real
// time on the scaled test clock).
TEST(MainWait, TimeOutIsTheNextTimerDeadline) {
    timer_reset();
    proc_stop_all(); // nor does a process another test left running
    sess_poll_all(); // no session wants another pass
    ASSERT_FALSE(main_work_pending());
    uint32_t now = plat_tick_ms();
    timer_init_clock_at(now);
    Timer t{};
    t.duration = 4;
    timer_start(&t);
    double rate = plat_clock_rate();
    EXPECT_EQ(main_wait_us(now), static_cast<int64_t>((4 * TICK_MS + 1) * 1000.0 / rate));
    timer_stop(&t);
    EXPECT_EQ(main_wait_us(now), static_cast<int64_t>((4 * TICK_MS + 1) * 1000.0 / rate))
        << "a stopped timer may wake the loop early once";
    timer_reset();
    timer_init_clock_at(now);
    EXPECT_EQ(main_wait_us(now), static_cast<int64_t>((18 * TICK_MS + 1) * 1000.0 / rate));
}

// No timer, process or session with work: the loop's wait is the timers'.
// The clock's now.
uint32_t quiet_loop() {
    timer_reset();
    uint32_t now = plat_tick_ms();
    timer_init_clock_at(now);
    proc_stop_all();
    sess_poll_all();
    return now;
}

// A process that says it needs no pass of its own leaves the wait to the
// next timer or uptime second; one that polls, or says it is busy, holds
// the wait to the old pace.
bool test_busy(void* user) {
    return *static_cast<const bool*>(user);
}

TEST(MainWait, ASleepingProcessLeavesTheWaitToTheTimers) {
    uint32_t now = quiet_loop();
    ASSERT_FALSE(main_work_pending());
    main_wait_us(now); // settles what earlier tests received
    const int64_t second = static_cast<int64_t>((18 * TICK_MS + 1) * 1000.0 / plat_clock_rate());
    bool busy = false;
    ASSERT_EQ(proc_register_sleeper("sleeper", nullptr, &busy, nullptr, test_busy), 0);
    EXPECT_FALSE(main_work_pending());
    EXPECT_EQ(main_wait_us(now), second) << "idle: until the next uptime second";
    busy = true;
    EXPECT_TRUE(main_work_pending());
    EXPECT_EQ(main_wait_us(now), 10000) << "busy: the old pace";
    busy = false;
    ASSERT_EQ(proc_register("poller", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(main_wait_us(now), 10000) << "a process that polls: the old pace";
    proc_stop_all();
    EXPECT_EQ(main_wait_us(now), second);
    timer_reset();
}

// While something has work no descriptor reports, a pass that took in
// bytes is followed by the next at once (a client's request is answered
// in steps without a wait between them); one that took in nothing waits
// at the old pace, and with nothing pending the wait is the timer's.
TEST(MainWait, ReceivedBytesMakeTheNextPassRunAtOnce) {
    uint32_t now = quiet_loop();
    ASSERT_FALSE(main_work_pending());
    bool interactive = g_console_interactive;
    g_console_interactive = 1; // a console wants passes: work pending
    ASSERT_TRUE(main_work_pending());
    main_wait_us(now); // settles what earlier tests received
    EXPECT_EQ(main_wait_us(now), 10000) << "nothing received: the old pace";
    g_stats.node_in += 60;
    EXPECT_EQ(main_wait_us(now), 0) << "bytes received: the next pass at once";
    EXPECT_EQ(main_wait_us(now), 10000) << "only once for the same bytes";
    g_console_interactive = interactive;
    g_stats.node_in += 60;
    EXPECT_EQ(main_wait_us(now),
              static_cast<int64_t>((18 * TICK_MS + 1) * 1000.0 / plat_clock_rate()))
        << "with nothing pending, received bytes change nothing";
    timer_reset();
}
