// Intrusion-detection events: every module that meets suspicious traffic
// reports it here with one of four kinds. Events are always counted; the
// verbosity decides which are shown and logged. Repeats of one event from
// one sender, and floods of one event from many (forged) senders, are
// summed up where their lines go instead of written each time.
#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "base/util.h"
#include "net/net.h"
#include "platform/platform.h"

uint32_t g_ids_event_count;
char g_ids_last_event[256];
uint8_t g_ids_verbosity = IDS_VERBOSITY_ALL;
void (*g_ids_notice)(int kind, const char* text);

namespace {
// The source of an event is its first argument when the format begins its
// conversions with a plain "%s" (every event names its sender first);
// otherwise the whole text stands for it.
const char* event_source(const char* format, va_list ap) {
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (p[1] != 's') return nullptr;
        va_list copy;
        va_copy(copy, ap);
        const char* source = va_arg(copy, const char*);
        va_end(copy);
        return source;
    }
    return nullptr;
}

void write_ids_log(const char* text) {
    if (!(g_log_flags & LOGF_IDS)) return;
    struct tm t;
    plat_localtime(node_time_now(), &t);
    char path[40], stamp[16];
    std::snprintf(path, sizeof path, "LOG/%02d%02d%02d_IDS.LOG", t.tm_year % 100, t.tm_mon + 1,
                  t.tm_mday);
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    log_append_line(path, stamp, text);
}

int kind_of_level(int level) {
    static const int k_kind[] = {IDS_ATTACK, IDS_REFUSED, IDS_FAILURE}; // levels 1..3
    return level >= 1 && level <= 3 ? k_kind[level - 1] : IDS_UNSOLICITED;
}

// Where an event's line goes: the day's log at its level, the IDS log, and
// the monitors and security pages. A flood's summary goes there too.
void write_event(int kind, int level, const char* text) {
    log_printf(LOG_IP, level, "%s", text);
    write_ids_log(text);
    if (g_ids_notice) g_ids_notice(kind, text);
}

void write_summary(int, int level, const char* text) {
    write_event(kind_of_level(level), level, text);
}
} // namespace

int ids_priority(int kind) {
    static const int k_priority[] = {2, 1, 3, 4}; // IDS_REFUSED .. IDS_UNSOLICITED
    return kind >= IDS_REFUSED && kind <= IDS_UNSOLICITED ? k_priority[kind - IDS_REFUSED] : 4;
}

void ids_event(int kind, const char* format, ...) {
    g_ids_event_count++;
    g_stats.ids_events++;
    int priority = ids_priority(kind);
    if (priority > g_ids_verbosity) return;
    int level = (kind >= IDS_REFUSED && kind <= IDS_UNSOLICITED) ? priority : LVL_NOTICE;
    va_list ap;
    va_start(ap, format);
    const char* source = event_source(format, ap);
    char from[48];
    std::snprintf(from, sizeof from, "%s", source ? source : "");
    std::vsnprintf(g_ids_last_event, sizeof g_ids_last_event, format, ap);
    va_end(ap);
    // Each event is a line of its own while they come at a human pace (a
    // sysop reads three probes of a port as three); beyond the first few a
    // minute from one sender they are counted and summed up.
    constexpr uint32_t k_lines_a_minute = 10;
    if (!log_repeat_check_to(LOG_IP, level, format, source ? from : g_ids_last_event,
                             g_ids_last_event, k_lines_a_minute, write_summary))
        return;
    write_event(kind, level, g_ids_last_event);
}
