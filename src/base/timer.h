// Protocol timers in ticks of 55 ms, the 16-bit tick counter and the uptime
// seconds. Ticks are derived from the system's millisecond count, so a slow
// pass of the main loop is made up by counting several ticks at once.
#pragma once
#include <cstdint>

constexpr uint32_t TICK_MS = 55;
// Milliseconds to ticks, rounded to the nearest tick.
constexpr uint32_t ms_to_ticks(uint32_t ms) {
    return (ms + 28) / TICK_MS;
}

enum TimerState : uint8_t { TIMER_STOPPED = 0, TIMER_RUNNING = 1, TIMER_EXPIRED = 2 };

using TimerCallback = void (*)(void* arg);

// Embedded in its owner's record: the owner zero-fills it, then sets
// duration, callback and argument. Stop it before the owner is freed.
struct Timer {
    Timer* prev;
    Timer* next;
    uint32_t duration; // ticks
    int32_t remaining; // ticks left
    uint8_t state;     // TimerState
    TimerCallback callback;
    void* arg;
};

extern uint16_t g_ticks;          // wraps at 65536
extern uint32_t g_uptime_seconds; // +1 whenever g_ticks becomes a multiple of 18

void timer_start(Timer* t);
void timer_stop(Timer* t);
// The timer service: reads the system tick count and advances.
void timer_poll();
// The service for an explicit system tick count (tests drive it this way).
void timer_poll_at(uint32_t now_ms);
uint16_t timer_ticks_since(uint16_t t0);
// Takes the current system tick count as the last reading.
void timer_init_clock();
void timer_init_clock_at(uint32_t now_ms);
// Drops every timer from both lists and clears the counters (tests, restart).
void timer_reset();
// Milliseconds (of the system tick count) from now_ms until the service has
// work: the next running timer's expiry or the next uptime second, whichever
// comes first. The main loop may sleep that long.
uint32_t timer_ms_to_next(uint32_t now_ms);
// The main loop waited this long for work: those ticks are no overrun.
void timer_note_wait(uint32_t ms);
