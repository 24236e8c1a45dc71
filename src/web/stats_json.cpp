// The statistics as JSON: sections by mask for /api/v1/stats and MQTT.
#include <cstring>

#include "base/json.h"
#include "base/runtime.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/link_stats.h"
#include "link/port_cmd.h"
#include "web/http.h"
#include "web/stats.h"
#include "web/web_api.h"
#include "web/web.h"
#include "web/web_sources.h"

int mqtt_stats_json(JsonNode* parent);

namespace {
struct Section {
    const char* name;
    uint32_t mask;
};
constexpr Section k_sections[] = {
    {"ids", SS_IDS},     {"http", SS_HTTP},   {"tcp", SS_TCP},     {"udp", SS_UDP},
    {"axudp", SS_AXUDP}, {"axtcp", SS_AXTCP}, {"axip", SS_AXIP},   {"ip", SS_IP},
    {"l4", SS_L4},       {"l3", SS_L3},       {"nodes", SS_NODES}, {"ax25", SS_AX25},
    {"l2", SS_L2},       {"mqtt", SS_MQTT},   {"all", 0xFFFF},     {"links", 0},
};

struct Builder {
    uint32_t mask;
    int (*build)(JsonNode* object);
};
constexpr Builder k_order[] = {
    {SS_SUMMARY, stats_json_summary}, {SS_HTTP, http_stats_json}, {SS_MQTT, mqtt_stats_json},
    {SS_TCP, tcp_stats_json},         {SS_IP, ip_stats_json},     {SS_L4, l4_stats_json},
    {SS_NODES, node_stats_json},      {SS_L3, l3_stats_json},     {SS_AXIP, axip_stats_json},
    {SS_AXTCP, axtcp_stats_json},     {SS_AXUDP, axudp_stats_json}, {SS_AX25, ax25_stats_json},
    {SS_IDS, ids_stats_json},         {SS_L2, port_stats_json},
};

struct Link {
    const char* rel;
    const char* href;
};
constexpr Link k_links[] = {
    {"summary", "/api/v1/stats"},         {"IDS", "/api/v1/stats/ids"},
    {"HTTP", "/api/v1/stats/http"},       {"TCP", "/api/v1/stats/tcp"},
    {"UDP", "/api/v1/stats/udp"},         {"AXUDP", "/api/v1/stats/axudp"},
    {"AXTCP", "/api/v1/stats/axtcp"},     {"AXIP", "/api/v1/stats/axip"},
    {"IP", "/api/v1/stats/ip"},           {"MQTT", "/api/v1/stats/mqtt"},
    {"NetRomL4", "/api/v1/stats/l4"},     {"NetRomL3", "/api/v1/stats/l3"},
    {"NodesTable", "/api/v1/stats/nodes"}, {"AX25", "/api/v1/stats/ax25"},
    {"Layer2", "/api/v1/stats/l2"},       {"AllStats", "/api/v1/stats/all"},
};

JsonNode* pair(JsonNode* parent, const char* name, int current, uint32_t peak) {
    JsonNode* o = json_add_object(parent, name);
    if (!o || !json_add_int(o, "current", current) || !json_add_ulong(o, "peak", peak))
        return nullptr;
    return o;
}
} // namespace

int stats_section_mask(const char* name) {
    for (const Section& s : k_sections)
        if (std::strcmp(s.name, name) == 0) return static_cast<int>(s.mask);
    return -1;
}

int stats_json_summary(JsonNode* object) {
    const StatsCounters& s = g_stats;
    uint32_t up = g_uptime_seconds;
    JsonNode* o = json_add_object(object, "summary");
    JsonNode* u = o ? json_add_object(o, "uptime") : nullptr;
    time_t since = g_node_time - static_cast<time_t>(up);
    if (!u || !json_add_ulong(u, "days", up / 86400) ||
        !json_add_ulong(u, "hours", up % 86400 / 3600) ||
        !json_add_ulong(u, "minutes", up % 3600 / 60) || !json_add_ulong(u, "seconds", up % 60) ||
        !json_add_ulong(u, "totalMins", up / 60) ||
        !json_add_string(u, "since", util_fmt_iso8601(since)))
        return -2;
    if (!json_add_ulong(o, "overruns", s.timer_overruns)) return -2;
    JsonNode* m = json_add_object(o, "memoryBlocks");
    if (!m || !json_add_ulong(m, "minimum", s.mem_blocks_min) ||
        !json_add_ulong(m, "current", s.mem_blocks_now) ||
        !json_add_ulong(m, "Maximum", s.mem_blocks_max))
        return -2;
    int count = node_count(), size = node_table_size();
    JsonNode* n = json_add_object(o, "nodesTable");
    if (!n || !json_add_int(n, "numNodes", count) || !json_add_ulong(n, "maxNodes", s.l3_nodes_peak) ||
        !json_add_int(n, "numSlots", size) || !json_add_int(n, "freeSlots", size - count) ||
        !json_add_int(n, "possible", node_suggested_size()))
        return -2;
    if (!json_add_counter(o, "totalBytesSent", s.l1_bytes_sent) ||
        !json_add_counter(o, "totalBytesRcvd", s.l1_bytes_rcvd))
        return -2;
    JsonNode* c = json_add_object(o, "circuits");
    if (!c || !pair(c, "AX25", l2_link_count(), s.lapb_peak) ||
        !pair(c, "NetRomL3", l3_link_count(), s.l3_links_peak) ||
        !pair(c, "NetRomL4", l4_circuit_count(), s.l4_peak) ||
        !pair(c, "TCP", tcp_connection_count(), s.tcp_peak))
        return -2;
    return 0;
}

int http_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    JsonNode* o = json_add_object(parent, "http");
    if (!o || !json_add_ulong(o, "connects", s.http_connects) ||
        !json_add_ulong(o, "requests", s.http_requests) ||
        !json_add_ulong(o, "l4Requests", s.http_l4_requests) ||
        !json_add_ulong(o, "pagesServed", s.http_pages_served) ||
        !json_add_ulong(o, "proxied", s.http_proxied) || !json_add_ulong(o, "ignored", 0) ||
        !json_add_ulong(o, "badRequests", s.http_bad_requests) ||
        !json_add_counter(o, "bytesRcvd", s.http_bytes_rcvd) ||
        !json_add_counter(o, "bytesSent", s.http_bytes_sent))
        return -2;
    return 0;
}

int stats_json(JsonNode* object, uint32_t mask, bool links) {
    stats_sync();
    for (const Builder& b : k_order)
        if ((mask & b.mask) && b.build(object) < 0) return -2;
    if (!links) return 0;
    JsonNode* array = json_add_array(object, "links");
    if (!array) return -2;
    for (const Link& l : k_links)
        if (!json_add_link(array, l.rel, l.href, nullptr)) return -2;
    return 0;
}

int stats_json_new(JsonNode** result, uint32_t mask) {
    JsonNode* o = json_new_object();
    if (!o) return -2;
    if (stats_json(o, mask, true) < 0) {
        json_free(o);
        return -2;
    }
    *result = o;
    return 0;
}

int stats_api_get(Session*, JsonNode** out, const char*, int argc, char** argv) {
    if (argc < 3) return stats_json_new(out, SS_SUMMARY);
    int mask = stats_section_mask(argv[2]);
    if (mask < 0) return -10;
    // The mask is taken as 16 bits with sign: "all" means every section.
    int16_t narrow = static_cast<int16_t>(static_cast<uint16_t>(mask));
    return stats_json_new(out, static_cast<uint32_t>(static_cast<int32_t>(narrow)));
}

int stats_json_sections(JsonNode* object, int argc, char** argv) {
    if (argc <= 1) return stats_json(object, SS_SUMMARY, false);
    int mask = stats_section_mask(argv[1]);
    if (mask < 0) return -1;
    int16_t narrow = static_cast<int16_t>(static_cast<uint16_t>(mask));
    return stats_json(object, static_cast<uint32_t>(static_cast<int32_t>(narrow)), false);
}

const ApiOps g_stats_api = {stats_api_get, nullptr, nullptr, nullptr};
