// The IP ban list and intrusion-detection events. The list is a small fixed
// table: a flood of automatic bans replaces the automatic ban hit longest
// ago instead of growing without bound, and never a ban the sysop made.
// Automatic bans lapse by themselves (a day without a hit, or at the end of
// a timed ban); the sysop's bans stay until he drops them.
#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "base/runtime.h"
#include "net/net.h"
#include "platform/platform.h"

uint32_t g_ids_event_count;
char g_ids_last_event[256];

namespace {
struct Ban {
    uint32_t addr;
    uint32_t hits;
    time_t last_hit; // or when the ban was made
    time_t until;    // a timed ban ends here; 0 for the others
    uint8_t automatic;
};
Ban s_bans[IP_BAN_MAX];
int s_ban_count;
uint32_t s_autobans;

time_t now_s() {
    return g_node_time ? g_node_time : plat_time_now();
}

bool lapsed(const Ban& b, time_t now) {
    if (!b.automatic) return false;
    if (b.until) return now >= b.until;
    return now - b.last_hit >= IP_AUTOBAN_LAPSE_S;
}

void ban_remove(int i) {
    for (int k = i + 1; k < s_ban_count; k++)
        s_bans[k - 1] = s_bans[k];
    s_ban_count--;
}

void drop_lapsed(time_t now) {
    for (int i = s_ban_count - 1; i >= 0; i--)
        if (lapsed(s_bans[i], now)) ban_remove(i);
}

Ban* ban_find(uint32_t addr) {
    drop_lapsed(now_s());
    for (int i = 0; i < s_ban_count; i++)
        if (s_bans[i].addr == addr) return &s_bans[i];
    return nullptr;
}

// A free entry; a full table gives up the automatic ban hit longest ago
// when `evict` allows it, never a manual one.
Ban* ban_new(uint32_t addr, bool evict) {
    if (s_ban_count == IP_BAN_MAX) {
        if (!evict) return nullptr;
        int oldest = -1;
        for (int i = 0; i < s_ban_count; i++)
            if (s_bans[i].automatic &&
                (oldest < 0 || s_bans[i].last_hit < s_bans[oldest].last_hit))
                oldest = i;
        if (oldest < 0) return nullptr;
        ban_remove(oldest);
    }
    Ban* b = &s_bans[s_ban_count++];
    *b = Ban{addr, 0, now_s(), 0, 0};
    return b;
}

int autoban(uint32_t addr, time_t until) {
    if (!ip_autoban_allowed(addr)) return 0;
    if (Ban* b = ban_find(addr)) {
        // An open-ended automatic ban outlasts a timed one; a manual ban
        // stays as the sysop made it.
        if (b->automatic && b->until && !until) {
            b->until = 0;
            b->last_hit = now_s();
        }
        return 1;
    }
    Ban* b = ban_new(addr, true);
    if (!b) return -1;
    b->automatic = 1;
    b->hits = 1;
    b->until = until;
    s_autobans++;
    return 1;
}
} // namespace

int ip_ban_hit(uint32_t addr) {
    Ban* b = ban_find(addr);
    if (!b) return 0;
    b->hits++;
    b->last_hit = now_s();
    return 1;
}

int ip_ban_add(uint32_t addr) {
    Ban* b = ban_find(addr);
    if (!b) b = ban_new(addr, false);
    if (!b) return -1;
    b->automatic = 0;
    b->until = 0;
    return 0;
}

int ip_autoban(uint32_t addr) {
    return autoban(addr, 0);
}

int ip_autoban_for(uint32_t addr, int seconds) {
    return autoban(addr, now_s() + (seconds > 0 ? seconds : 1));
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
