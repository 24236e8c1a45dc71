// Tables, pages and statistics sections of NET/ROM for the web server and
// the STATS command. The node table, neighbours, layer 3 links and layer 4
// circuits are not built yet: every table is empty, every count zero.
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/settings.h"

namespace {
int empty(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return 0;
}
} // namespace

// stand-in: node table size until the NET/ROM node table is built
int node_table_size() {
    return g_cfg.max_nodes > 0 ? g_cfg.max_nodes : 0;
}
// stand-in: suggested node table size until the NET/ROM node table is built
int node_suggested_size() {
    return node_table_size();
}
// stand-in: neighbour count until the NET/ROM neighbour table is built
int nr_neighbour_count() {
    return 0;
}
// stand-in: layer 3 link count until the NET/ROM router is built
int l3_link_count() {
    return 0;
}
// stand-in: node list page until the NET/ROM node table is built
int nr_nodes_html(int, char* out, int size) {
    return empty(out, size);
}
// stand-in: node details page until the NET/ROM node table is built
int nr_node_html(const char*, char* out, int size) {
    empty(out, size);
    return -1;
}
// stand-in: neighbour list page until the NET/ROM neighbour table is built
int nr_routes_html(int, int, char* out, int size) {
    return empty(out, size);
}
// stand-in: neighbour details page until the NET/ROM neighbour table is built
int nr_route_info_html(const char*, int, char* out, int size) {
    return empty(out, size);
}
// stand-in: node table statistics page until the NET/ROM node table is built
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
// stand-in: node lookup by name until the NET/ROM node table is built
int nr_node_find_name(const char*, char* call, int size) {
    empty(call, size);
    return 0;
}

namespace {
bool add_zeros(JsonNode* o, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (!json_add_int(o, names[i], 0)) return false;
    return true;
}
} // namespace

// stand-in: node table statistics JSON until the NET/ROM node table is built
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

// stand-in: layer 3 statistics JSON until the NET/ROM router is built
int l3_stats_json(JsonNode* parent) {
    static constexpr const char* k_names[] = {"heard", "rcvd", "sent", "relayed"};
    JsonNode* o = json_add_object(parent, "netromL3");
    JsonNode* f = o ? json_add_object(o, "frames") : nullptr;
    return f && add_zeros(f, k_names, 4) ? 0 : -2;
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
