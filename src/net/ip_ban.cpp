// The IP ban list and intrusion-detection events. The list is a small fixed
// table: a flood of automatic bans replaces the oldest entry instead of
// growing without bound.
#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "net/net.h"
#include "platform/platform.h"

uint32_t g_ids_event_count;
char g_ids_last_event[256];

namespace {
struct Ban {
    uint32_t addr;
    uint32_t hits;
    time_t last_hit;
    uint8_t automatic;
};
Ban s_bans[IP_BAN_MAX];
int s_ban_count;
uint32_t s_autobans;

Ban* ban_find(uint32_t addr) {
    for (int i = 0; i < s_ban_count; i++)
        if (s_bans[i].addr == addr) return &s_bans[i];
    return nullptr;
}

Ban* ban_insert(uint32_t addr, bool evict_oldest) {
    if (Ban* b = ban_find(addr)) return b;
    if (s_ban_count == IP_BAN_MAX) {
        if (!evict_oldest) return nullptr;
        for (int i = 1; i < s_ban_count; i++)
            s_bans[i - 1] = s_bans[i];
        s_ban_count--;
    }
    Ban* b = &s_bans[s_ban_count++];
    *b = Ban{addr, 0, 0, 0};
    return b;
}
} // namespace

int ip_ban_hit(uint32_t addr) {
    Ban* b = ban_find(addr);
    if (!b) return 0;
    b->hits++;
    b->last_hit = plat_time_now();
    return 1;
}

int ip_ban_add(uint32_t addr) {
    return ban_insert(addr, false) ? 0 : -1;
}

void ip_autoban(uint32_t addr) {
    Ban* b = ban_insert(addr, true);
    b->automatic = 1;
    s_autobans++;
}

void ip_ban_clear() {
    s_ban_count = 0;
}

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
} // namespace

void ids_event(int kind, const char* format, ...) {
    // Kinds 12..15 carry priorities 2, 1, 3, 4; they become the log level.
    static const int k_priority[] = {2, 1, 3, 4};
    int level = (kind >= 12 && kind <= 15) ? k_priority[kind - 12] : LVL_NOTICE;
    va_list ap;
    va_start(ap, format);
    const char* source = event_source(format, ap);
    char from[48];
    std::snprintf(from, sizeof from, "%s", source ? source : "");
    std::vsnprintf(g_ids_last_event, sizeof g_ids_last_event, format, ap);
    va_end(ap);
    g_ids_event_count++;
    // Repeats of one event from one sender are counted, not written each.
    if (log_repeat_check(LOG_IP, level, format, source ? from : g_ids_last_event,
                         g_ids_last_event))
        log_printf(LOG_IP, level, "%s", g_ids_last_event);
}
