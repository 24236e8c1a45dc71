// The statistics file "quarnel.dat" (uptime seconds, then the record, both
// little-endian as laid out in memory) and the copying of counters other
// layers keep into the record.
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/link_stats.h"
#include "session/session.h"
#include "web/stats.h"
#include "web/web.h"
#include "web/web_sources.h"

static_assert(std::endian::native == std::endian::little,
              "quarnel.dat is the record as little-endian memory");

namespace {
constexpr const char* STATS_FILE = "quarnel.dat";
}

int l2_link_count() {
    return list_count(g_links);
}

uint32_t stats_max_elapsed() {
    return g_stats.longest_pass_ms;
}

void stats_sync() {
    link_stats_sync();
    NodeStats& s = g_stats;
    s.sessions_now = static_cast<uint32_t>(g_sess_live_count);
    s.sessions_peak = static_cast<uint32_t>(g_sess_peak_count);
    s.sessions_total = g_sess_total;
}

int stats_save() {
    stats_sync();
    FILE* f = plat_rewrite_open(STATS_FILE, "wb");
    if (!f) return -1;
    uint32_t up = g_uptime_seconds;
    const StatsCounters& record = g_stats;
    bool ok = std::fwrite(&up, sizeof up, 1, f) == 1 &&
              std::fwrite(&record, sizeof record, 1, f) == 1;
    return plat_rewrite_close(f, STATS_FILE) == 0 && ok ? 0 : -1;
}

int stats_load() {
    FILE* f = util_fopen_read(STATS_FILE);
    if (!f) return -1;
    uint32_t up = 0;
    if (std::fread(&up, sizeof up, 1, f) == 1) g_uptime_seconds = up;
    StatsCounters& record = g_stats;
    // A short file leaves the rest of the record as it was.
    StatsCounters read = record;
    size_t n = std::fread(&read, 1, sizeof read, f);
    std::memcpy(&record, &read, n);
    record.mem_blocks_now = record.mem_blocks_max = record.mem_blocks_min = 0;
    std::fclose(f);
    util_unlink_ramdisk(STATS_FILE);
    return 0;
}
