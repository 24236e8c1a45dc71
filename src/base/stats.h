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

// Protocol activity in the last second, for the status page: bit 0x01
// received, 0x02 sent, set by the protocol code, cleared once a second after
// the page is drawn. Indexed by PROTO_*.
enum ProtoActivity {
    PROTO_KISS, PROTO_AX25, PROTO_APRS, PROTO_LAPB, PROTO_INP3, PROTO_L3, PROTO_NRR, PROTO_NCMP,
    PROTO_L4, PROTO_CHT, PROTO_RT, PROTO_ETHR, PROTO_ARP, PROTO_IP, PROTO_ICMP, PROTO_ENCP,
    PROTO_IPIP, PROTO_AXIP, PROTO_UDP, PROTO_RIP, PROTO_DNS, PROTO_TCP, PROTO_HTTP, PROTO_FTP,
    PROTO_COUNT
};
extern uint8_t g_proto_activity[PROTO_COUNT];
