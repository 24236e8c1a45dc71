// Floods of one log event: the first lines of a kind from one source (one,
// or the burst the caller allows) are written, the repeats that follow
// within a minute are only counted, and when that minute is over one line
// says how many there were. A client that
// sends a 64 KB line, or a sender that repeats the same junk datagram, then
// costs two log lines a minute instead of one per event.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/platform.h"

namespace {
// Sources followed at once: a table too small for the addresses of a busy
// hour gives each its window back and its burst again as it is evicted.
constexpr int k_slots = 64;
constexpr time_t k_window_s = 60;
constexpr int k_source_max = 48;

struct Repeat {
    const void* kind; // null: free
    char source[k_source_max];
    int system;
    int level;
    time_t since;     // when the window's first line went out
    uint32_t written; // lines of the window written
    uint32_t count;   // repeats counted and not written since then
    char last[LOG_TEXT_MAX + 1];
};
Repeat s_slots[k_slots];

time_t now_s() {
    return g_node_time ? g_node_time : plat_time_now();
}

void close_window(Repeat& r) {
    if (r.count > 0)
        log_printf(r.system, r.level, "%s ... repeated %u times", r.last,
                   static_cast<unsigned>(r.count));
    r.kind = nullptr;
}
} // namespace

int log_repeat_check(int system, int level, const void* kind, const char* source,
                     const char* text) {
    return log_repeat_check_burst(system, level, kind, source, text, 1);
}

int log_repeat_check_burst(int system, int level, const void* kind, const char* source,
                           const char* text, uint32_t burst) {
    if (!kind) return 1;
    time_t now = now_s();
    log_repeat_flush(0);
    if (!source) source = "";
    Repeat* oldest = &s_slots[0];
    Repeat* slot = nullptr;
    for (Repeat& r : s_slots) {
        if (r.kind == kind && std::strncmp(r.source, source, k_source_max - 1) == 0) {
            if (r.written < burst) {
                r.written++;
                return 1;
            }
            r.count++;
            std::snprintf(r.last, sizeof r.last, "%s", text ? text : "");
            return 0;
        }
        if (!r.kind && !slot) slot = &r;
        if (r.kind && (!oldest->kind || r.since < oldest->since)) oldest = &r;
    }
    if (!slot) {
        close_window(*oldest);
        slot = oldest;
    }
    slot->kind = kind;
    std::snprintf(slot->source, sizeof slot->source, "%s", source);
    slot->system = system;
    slot->level = level;
    slot->since = now;
    slot->written = 1;
    slot->count = 0;
    slot->last[0] = 0;
    return 1;
}

void log_repeat_flush(int all) {
    time_t now = now_s();
    for (Repeat& r : s_slots)
        if (r.kind && (all || now - r.since >= k_window_s || now < r.since)) close_window(r);
}
