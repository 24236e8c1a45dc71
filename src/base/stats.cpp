#include "base/stats.h"

StatsCounters g_stats;

void stats_count_banned_connect(int service) {
    if (service >= 0 && service < 128) g_stats.banned_connects[service]++;
}

uint8_t g_proto_activity[PROTO_COUNT];
