#include <gtest/gtest.h>

#include <string>

#include "base/timer.h"
#include "web/web.h"

namespace {

std::string g_fired;

void note(void* arg) {
    g_fired += static_cast<const char*>(arg);
}

struct TimerTest : ::testing::Test {
    uint32_t now = 1000;
    void SetUp() override {
        timer_reset();
        g_fired.clear();
        g_stats.timer_overruns = 0;
        g_stats.longest_pass_ms = 0;
        timer_init_clock_at(now);
    }
    void TearDown() override { timer_reset(); }
    void pass(uint32_t ms) {
        now += ms;
        timer_poll_at(now);
    }
    static Timer make(uint32_t duration, const char* name) {
        Timer t{};
        t.duration = duration;
        t.callback = note;
        t.arg = const_cast<char*>(name);
        return t;
    }
};

TEST(TimerTicks, MillisecondsRoundToNearestTick) {
    struct Case {
        uint32_t ms, ticks;
    };
    for (Case c :
         {Case{0, 0}, {26, 0}, {27, 1}, {55, 1}, {81, 1}, {82, 2}, {1000, 18}, {10000, 182}}) {
        EXPECT_EQ(ms_to_ticks(c.ms), c.ticks) << c.ms;
    }
}

TEST_F(TimerTest, ShortTimersExpireInTheFirstPassWithATick) {
    Timer a = make(0, "a"), b = make(1, "b");
    timer_start(&a);
    timer_start(&b);
    pass(54); // no tick yet: nothing fires
    EXPECT_EQ(g_fired, "");
    EXPECT_EQ(a.state, TIMER_RUNNING);
    pass(1);
    EXPECT_EQ(g_fired, "ab");
    EXPECT_EQ(a.state, TIMER_STOPPED);
    EXPECT_EQ(b.state, TIMER_STOPPED);
}

TEST_F(TimerTest, LatePassCountsTicksInABatchAndKeepsTheRemainder) {
    Timer t = make(2, "t");
    timer_start(&t);
    uint16_t ticks0 = g_ticks;
    pass(200);
    EXPECT_EQ(timer_ticks_since(ticks0), 3);
    EXPECT_EQ(g_stats.timer_overruns, 2u);
    EXPECT_EQ(g_stats.longest_pass_ms, 200u);
    EXPECT_EQ(g_fired, "t"); // fired exactly once
    pass(19);                // 35 + 19 = 54 ms: still no tick
    EXPECT_EQ(timer_ticks_since(ticks0), 3);
    pass(1); // the kept 35 ms make this pass a tick
    EXPECT_EQ(timer_ticks_since(ticks0), 4);
    EXPECT_EQ(g_stats.timer_overruns, 2u);
    EXPECT_EQ(g_fired, "t");
}

TEST_F(TimerTest, RestartingARunningTimerKeepsItsPlace) {
    Timer a = make(3, "a"), b = make(3, "b"), c = make(3, "c");
    timer_start(&a);
    timer_start(&b);
    timer_start(&c);
    pass(110);
    timer_start(&a); // re-armed: 3 ticks again, same place in the list
    EXPECT_EQ(a.remaining, 3);
    pass(55); // b and c expire, a has 2 left
    EXPECT_EQ(g_fired, "bc");
    pass(110);
    EXPECT_EQ(g_fired, "bca");
}

TEST_F(TimerTest, ExpiryOrderFollowsLastStartEarliestFirst) {
    Timer a = make(1, "a"), b = make(1, "b"), c = make(1, "c");
    timer_start(&a);
    timer_start(&b);
    timer_start(&c);
    pass(55);
    EXPECT_EQ(g_fired, "abc");
    g_fired.clear();
    timer_start(&a);
    timer_start(&b);
    timer_start(&c);
    timer_stop(&a);
    timer_start(&a); // a stop and start moves a to the end of the order
    pass(55);
    EXPECT_EQ(g_fired, "bca");
}

// Callbacks may restart their own timer and stop timers that expired in the
// same pass but have not fired yet.
Timer g_self, g_victim;
int g_self_runs;
void restart_self(void*) {
    g_self_runs++;
    timer_start(&g_self);
    timer_stop(&g_victim);
}

TEST_F(TimerTest, CallbacksRestartAndStopTimers) {
    g_self = make(1, "s");
    g_self.callback = restart_self;
    g_victim = make(1, "v");
    g_self_runs = 0;
    timer_start(&g_self); // started first, so it fires first
    timer_start(&g_victim);
    pass(55);
    EXPECT_EQ(g_self_runs, 1);
    EXPECT_EQ(g_fired, ""); // stopped by the first callback before its own ran
    EXPECT_EQ(g_victim.state, TIMER_STOPPED);
    EXPECT_EQ(g_self.state, TIMER_RUNNING); // restarted: waits for the next pass
    pass(55);
    EXPECT_EQ(g_self_runs, 2);
    timer_stop(&g_self);
}

TEST_F(TimerTest, StopIgnoresNullAndStoppedTimers) {
    Timer a = make(1, "a");
    timer_stop(nullptr);
    timer_start(nullptr);
    timer_stop(&a);
    EXPECT_EQ(a.state, TIMER_STOPPED);
    timer_start(&a);
    timer_stop(&a);
    pass(550);
    EXPECT_EQ(g_fired, "");
}

TEST_F(TimerTest, UptimeSecondsFollowMultiplesOf18AcrossTheWrap) {
    pass(55 * 18);
    EXPECT_EQ(g_uptime_seconds, 1u);
    pass(55 * 17);
    EXPECT_EQ(g_uptime_seconds, 1u);
    pass(55);
    EXPECT_EQ(g_uptime_seconds, 2u);

    g_ticks = 65520; // the last multiple of 18 below 65536
    uint32_t up = g_uptime_seconds;
    pass(55 * 15);
    EXPECT_EQ(g_uptime_seconds, up);
    pass(55); // 65536 wraps to 0, only 16 ticks later
    EXPECT_EQ(g_ticks, 0);
    EXPECT_EQ(g_uptime_seconds, up + 1);
    EXPECT_EQ(timer_ticks_since(65530), 6);
}

TEST_F(TimerTest, SystemCounterWrapIsOneShortPass) {
    timer_init_clock_at(0xFFFFFFF0u);
    uint16_t t0 = g_ticks;
    timer_poll_at(0x27u); // 16 + 39 = 55 ms across the wrap
    EXPECT_EQ(timer_ticks_since(t0), 1);
    EXPECT_EQ(g_stats.timer_overruns, 0u);
}

TEST_F(TimerTest, HourLongPassCountsAllItsTicks) {
    Timer t = make(70000, "t");
    timer_start(&t);
    pass(70000u * 55); // more ticks than fit in 16 bits
    EXPECT_EQ(g_fired, "t");
    EXPECT_EQ(g_stats.timer_overruns, 69999u);
}

} // namespace

// The main loop sleeps until the service next has work: the earliest
// running timer's expiry or the next uptime second, whichever is first, and
// a pass after such a sleep counts no overrun.
TEST_F(TimerTest, NextDueIsTheEarliestTimerOrTheNextUptimeSecond) {
    EXPECT_EQ(timer_ms_to_next(now), 18u * TICK_MS + 1) << "no timer: the next uptime second";
    pass(20);
    EXPECT_EQ(timer_ms_to_next(now), 18u * TICK_MS - 20 + 1) << "part of the tick has gone";
    Timer a = make(5, "a"), b = make(3, "b"), c = make(40, "c");
    timer_start(&c);
    timer_start(&a);
    EXPECT_EQ(timer_ms_to_next(now), 5u * TICK_MS - 20 + 1);
    timer_start(&b);
    EXPECT_EQ(timer_ms_to_next(now), 3u * TICK_MS - 20 + 1);
    // Sleep exactly that long: b fires, and the next is a's.
    timer_note_wait(3 * TICK_MS - 20 + 1);
    pass(3 * TICK_MS - 20 + 1);
    EXPECT_EQ(g_fired, "b");
    EXPECT_EQ(g_stats.timer_overruns, 0u) << "ticks slept through are no overrun";
    EXPECT_EQ(timer_ms_to_next(now), 2u * TICK_MS - 1 + 1);
    // A stopped timer leaves an early wake at worst; after it the walk
    // finds the real next one.
    timer_stop(&a);
    pass(2 * TICK_MS);
    EXPECT_EQ(timer_ms_to_next(now), 13u * TICK_MS - 1 + 1) << "the uptime second comes before c";
    // Across the wrap of the tick counter the second is only 16 ticks long.
    timer_stop(&c);
    timer_reset();
    g_ticks = 65520;
    timer_init_clock_at(now);
    EXPECT_EQ(timer_ms_to_next(now), 16u * TICK_MS + 1);
}
