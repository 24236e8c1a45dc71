// Tables, pages and statistics sections of NET/ROM for the web server and
// the STATS command. The counts and the name lookup read the layer 3
// tables; the pages, the node-table JSON and layer 4 are not built yet.
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/settings.h"
#include "base/stats.h"
#include "netrom/nr.h"

namespace {
int empty(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return 0;
}
} // namespace

int node_table_size() {
    return g_cfg.max_nodes > 0 ? g_cfg.max_nodes : 0;
}
int node_suggested_size() {
    return static_cast<int>(g_node_counts.suggested);
}
int nr_neighbour_count() {
    return list_count(g_nr_routes);
}
int l3_link_count() {
    return list_count(g_l3_links);
}
// stand-in: node list page until the node pages are built
int nr_nodes_html(int, char* out, int size) {
    return empty(out, size);
}
// stand-in: node details page until the node pages are built
int nr_node_html(const char*, char* out, int size) {
    empty(out, size);
    return -1;
}
// stand-in: neighbour list page until the route pages are built
int nr_routes_html(int, int, char* out, int size) {
    return empty(out, size);
}
// stand-in: neighbour details page until the route pages are built
int nr_route_info_html(const char*, int, char* out, int size) {
    return empty(out, size);
}
// stand-in: node table statistics page until the node pages are built
int node_stats_html(char* out, int size) {
    return empty(out, size);
}
// stand-in: circuit list page until NET/ROM layer 4 is built
int l4_circuits_html(char* out, int size) {
    return empty(out, size);
}
// stand-in: circuit details page until NET/ROM layer 4 is built
int l4_circuit_html(int, char* out, int size) {
    empty(out, size);
    return -1;
}
// The callsign text of the node with that callsign or alias: 1, else 0.
int nr_node_find_name(const char* name, char* call, int size) {
    empty(call, size);
    const NetromNode* n = name ? node_find_name(name) : nullptr;
    if (!n || !call || size <= 0) return 0;
    std::snprintf(call, static_cast<size_t>(size), "%s", ax25_addr_text(n->call));
    return 1;
}

namespace {
bool add_zeros(JsonNode* o, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (!json_add_int(o, names[i], 0)) return false;
    return true;
}
} // namespace

// stand-in: node table statistics JSON until it is built
int node_stats_json(JsonNode* parent) {
    static constexpr const char* k_names[] = {
        "inTable",   "peakOccupancy", "slotsFree",       "qualityRouted", "timeRouted",
        "qualityAndTimeRouted", "here", "neighbours",    "via2hops",      "via3hops",
        "via4orMoreHops", "unknownHopCount", "withPosition", "withQTH",   "withLocator",
        "withTimeZone", "withAmprIP", "obscntExpired",   "qnPi",          "qnLin",
        "qnWin",     "verifiedPMS",   "verifiedCHAT",    "hasNCMP"};
    JsonNode* o = json_add_object(parent, "nodes");
    if (!o) return -2;
    for (const char* name : k_names)
        if (!json_add_int(o, name, std::strcmp(name, "slotsFree") == 0 ? node_table_size() : 0))
            return -2;
    return 0;
}

int l3_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    JsonNode* o = json_add_object(parent, "netromL3");
    JsonNode* f = o ? json_add_object(o, "frames") : nullptr;
    return f && json_add_ulong(f, "heard", s.l3_pkts_in) &&
                   json_add_ulong(f, "rcvd", s.l3_pkts_rcvd) &&
                   json_add_ulong(f, "sent", s.l3_pkts_sent) &&
                   json_add_ulong(f, "relayed", s.l3_relayed)
               ? 0
               : -2;
}

// stand-in: layer 4 statistics JSON until NET/ROM layer 4 is built
int l4_stats_json(JsonNode* parent) {
    JsonNode* o = json_add_object(parent, "netromL4");
    if (!o) return -2;
    static constexpr const char* k_conn[] = {"current", "attempted", "succeeded",
                                             "accepted", "total", "failures"};
    static constexpr const char* k_info[] = {"sent", "rcvd", "resent", "resequenced"};
    static constexpr const char* k_pair[] = {"sent", "rcvd"};
    JsonNode* c = json_add_object(o, "connections");
    if (!c || !add_zeros(c, k_conn, 6)) return -2;
    JsonNode* i = json_add_object(o, "infoFrames");
    if (!i || !add_zeros(i, k_info, 4)) return -2;
    for (const char* name : {"chokes", "resets", "totalFrames"}) {
        JsonNode* p = json_add_object(o, name);
        if (!p || !add_zeros(p, k_pair, 2)) return -2;
    }
    return json_add_int(o, "timeouts", 0) ? 0 : -2;
}
