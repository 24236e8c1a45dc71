// Node-wide counters of the host-socket layer and the main loop, kept here
// because the lowest layers update them; the statistics pages show them and
// the statistics file saves them.
#pragma once
#include <cstdint>

struct StatsCounters {
    uint32_t timer_overruns;
    uint32_t longest_pass_ms;
    uint32_t reboots;
    uint32_t udp_sent, udp_send_failures;
    uint32_t tcp_socket_failures;
    int32_t highest_socket;
    uint64_t host_udp_out, host_tcp_out, host_tcp_in;
    uint64_t node_in, node_out;
    uint32_t refused_connections, failed_connections;
    uint32_t banned_connects[128]; // per listener service number (below 128)
    uint32_t connections[128];     // accepted connections per service
};
extern StatsCounters g_stats;

void stats_count_banned_connect(int service);

// Label lines of the statistics reports, to the current session: the label
// in the heading colour, then the value.
void stats_line_text(const char* label, const char* text); // "\r  %-20s  " and the text
void stats_line_int(const char* label, long value);
// A label padded to width; flags 1: CR before, 2: CR after.
void stats_label(int indent, const char* label, int width, int flags);
