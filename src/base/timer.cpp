#include "base/timer.h"

#include "base/list.h"
#include "platform/platform.h"
#include "base/stats.h"

uint16_t g_ticks;
uint32_t g_uptime_seconds;

static Timer* s_running;   // new entries at the front
static Timer* s_expired;   // waiting for their callbacks in this pass
static uint32_t s_last_ms; // last reading of the system tick count
static uint32_t s_rest_ms; // milliseconds not yet turned into ticks (0..54)
static uint64_t s_total;   // ticks counted since the start, never wrapping
// The tick count at which the earliest running timer expires (no earlier
// one exists; a later one only when a timer was re-armed meanwhile).
static uint64_t s_next_due;
static bool s_has_due;
static uint32_t s_waited_ms; // the main loop's idle wait since the last pass

static void note_due(uint64_t due) {
    if (!s_has_due || due < s_next_due) s_next_due = due;
    s_has_due = true;
}

static void unlink(Timer** list, Timer* t) {
    list_remove(list, t);
    t->prev = t->next = nullptr;
}

void timer_start(Timer* t) {
    if (!t) return;
    t->remaining = static_cast<int32_t>(t->duration);
    note_due(s_total + (t->duration ? t->duration : 1));
    if (t->state == TIMER_RUNNING) return; // re-armed in place
    if (t->state == TIMER_EXPIRED) unlink(&s_expired, t);
    list_push_front(&s_running, t);
    t->state = TIMER_RUNNING;
}

void timer_stop(Timer* t) {
    if (!t) return;
    if (t->state == TIMER_RUNNING)
        unlink(&s_running, t);
    else if (t->state == TIMER_EXPIRED)
        unlink(&s_expired, t);
    else
        return;
    t->state = TIMER_STOPPED;
}

// Counts n ticks down on every running timer and moves the expired ones.
// The same walk finds the next expiry among the timers that keep running.
static void count_down(uint32_t n) {
    Timer* t = s_running;
    s_has_due = false;
    while (t) {
        Timer* next = t->next;
        t->remaining -= static_cast<int32_t>(n);
        if (t->remaining <= 0) {
            unlink(&s_running, t);
            t->state = TIMER_EXPIRED;
            list_push_front(&s_expired, t);
        } else {
            note_due(s_total + n + static_cast<uint32_t>(t->remaining));
        }
        t = next;
    }
}

static void advance_clock(uint32_t n) {
    s_total += n;
    for (uint32_t i = 0; i < n; i++) {
        g_ticks++;
        if (g_ticks % 18 == 0) g_uptime_seconds++;
    }
}

// Callbacks may start or stop any timer, this one included: each pass takes
// the current head, so a timer stopped by an earlier callback never fires.
static void fire_expired() {
    while (s_expired) {
        Timer* t = s_expired;
        unlink(&s_expired, t);
        t->state = TIMER_STOPPED;
        if (t->callback) t->callback(t->arg);
    }
}

void timer_poll_at(uint32_t now_ms) {
    uint32_t elapsed = s_rest_ms + (now_ms - s_last_ms);
    // Time the loop spent waiting for work is no pass's, and ticks that
    // passed while it slept are no overrun.
    uint32_t waited = s_waited_ms < elapsed ? s_waited_ms : elapsed;
    s_waited_ms = 0;
    if (elapsed - waited > g_stats.longest_pass_ms) g_stats.longest_pass_ms = elapsed - waited;
    s_last_ms = now_ms;
    // The tick count is kept whole (not cut to 16 bits), so a pass longer
    // than an hour still counts all of its ticks.
    uint32_t n = elapsed / TICK_MS;
    s_rest_ms = elapsed % TICK_MS;
    if (n == 0) return;
    uint32_t slept = waited / TICK_MS;
    if (n > 1 + slept) g_stats.timer_overruns += n - 1 - slept;
    count_down(n);
    advance_clock(n);
    fire_expired();
}

void timer_poll() {
    timer_poll_at(plat_tick_ms());
}

uint16_t timer_ticks_since(uint16_t t0) {
    return static_cast<uint16_t>(g_ticks - t0);
}

void timer_init_clock_at(uint32_t now_ms) {
    s_last_ms = now_ms;
}

void timer_init_clock() {
    timer_init_clock_at(plat_tick_ms());
}

void timer_reset() {
    while (s_running)
        timer_stop(s_running);
    while (s_expired)
        timer_stop(s_expired);
    g_ticks = 0;
    g_uptime_seconds = 0;
    s_rest_ms = 0;
    s_total = 0;
    s_has_due = false;
    s_waited_ms = 0;
}

void timer_note_wait(uint32_t ms) {
    s_waited_ms += ms;
}

uint32_t timer_ms_to_next(uint32_t now_ms) {
    // The next uptime second: the tick count's next multiple of 18, or its
    // wrap to 0 (only 16 ticks after 65520).
    uint32_t next_second = (static_cast<uint32_t>(g_ticks) / 18 + 1) * 18;
    if (next_second > 65536) next_second = 65536;
    uint64_t ticks = next_second - g_ticks;
    if (s_has_due)
        ticks = s_next_due > s_total ? (s_next_due - s_total < ticks ? s_next_due - s_total : ticks)
                                     : 0;
    if (ticks == 0) return 0;
    // Into the current tick already; one millisecond more so that the wake
    // falls after the tick's edge rather than just before it.
    uint64_t into = s_rest_ms + (now_ms - s_last_ms);
    uint64_t until = ticks * TICK_MS;
    return until > into ? static_cast<uint32_t>(until - into + 1) : 0;
}
