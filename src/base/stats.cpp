#include "base/stats.h"

NodeStats g_stats;

void stats_count_banned_connect(int service) {
    uint32_t* counter = nullptr;
    switch (service) {
    case 4: counter = &g_stats.telnet_failed_logins; break;
    case 10: counter = &g_stats.chat_banned; break;
    case 16: counter = &g_stats.rlogin_failed; break;
    case 17: counter = &g_stats.ftp_failed_logins; break;
    case 19: counter = &g_stats.aprs_banned; break;
    case 20: counter = &g_stats.tproxy_failed; break;
    case 21: counter = &g_stats.http_banned; break;
    case 90: counter = &g_stats.axtcp_failed_logins; break;
    case 91: counter = &g_stats.appl91_banned; break;
    default: break;
    }
    if (counter) (*counter)++;
}

ByteCounter stats_counter_of(uint64_t total) {
    ByteCounter c{};
    c.thousand_millions = static_cast<uint16_t>(total / COUNTER_UNIT_LIMIT);
    c.units = static_cast<uint32_t>(total % COUNTER_UNIT_LIMIT);
    return c;
}

uint8_t g_proto_activity[PROTO_COUNT];
