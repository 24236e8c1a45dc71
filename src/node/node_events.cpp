// Node events: NodeUpEvent, NodeDownEvent and NodeStatus as one JSON
// datagram each to the NetMon collector.
#include "node/node_events.h"

#include <cstdio>

#include "base/event.h"
#include "base/json.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "netrom/nr.h"
#include "netrom/nr_l4_counts.h"

namespace {
constexpr const char* TYPES[3] = {"NodeUpEvent", "NodeDownEvent", "NodeStatus"};

bool add_number(JsonNode* o, const char* name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", value);
    return json_add_raw(o, name, text) != nullptr;
}

bool add_identity(JsonNode* o, int kind) {
    return json_add_string(o, "@type", TYPES[kind]) &&
           json_add_ulong(o, "time", static_cast<uint32_t>(g_node_time)) &&
           json_add_string(o, "nodeCall", g_nodecall) &&
           json_add_string(o, "nodeAlias", g_nodealias);
}

bool add_station(JsonNode* o) {
    bool ok = json_add_string(o, "locator", g_locator) &&
              json_add_string(o, "software", PROGRAM_NAME) &&
              json_add_string(o, "version", PROGRAM_VERSION);
    if (ok && g_node_pos_known)
        ok = add_number(o, "latitude", g_node_pos.lat / 6000.0) &&
             add_number(o, "longitude", g_node_pos.lon / 6000.0);
    return ok;
}

bool add_counts(JsonNode* o) {
    int links_in = 0, links_out = 0;
    for (const Ax25Link* l = g_links; l; l = list_next(l))
        ((l->flags & L2F_INCOMING) ? links_in : links_out)++;
    L4CircuitCounts c;
    l4_circuit_counts(&c);
    return json_add_ulong(o, "UptimeSecs", g_uptime_seconds) &&
           json_add_ulong(o, "linksIn", g_l2_stats.connects) &&
           json_add_ulong(o, "linksOut", g_l2_stats.connects_out) &&
           json_add_ulong(o, "cctsIn", c.accepted) && json_add_ulong(o, "cctsOut", c.made) &&
           json_add_ulong(o, "l3Relayed", g_stats.l3_relayed) &&
           json_add_int(o, "linksInNow", links_in) && json_add_int(o, "linksOutNow", links_out) &&
           json_add_int(o, "cctsInNow", c.in_now) && json_add_int(o, "cctsOutNow", c.out_now);
}

} // namespace

int node_event_json(JsonNode* o, int kind, const char* reason) {
    if (!o || kind < 0 || kind > 2 || !add_identity(o, kind)) return -1;
    bool ok = true;
    if (kind == NODE_EVENT_DOWN && reason) ok = json_add_string(o, "reason", reason) != nullptr;
    if (ok && kind != NODE_EVENT_DOWN) ok = add_station(o);
    if (ok && kind != NODE_EVENT_UP) ok = add_counts(o);
    return ok ? 0 : -1;
}

void evt_node_event(int kind, const char* reason) {
    if (kind < 0 || kind > 2 || !l2_trace_enabled()) return;
    JsonNode* tree = json_new_object();
    if (!tree) return;
    if (node_event_json(tree, kind, reason) < 0) {
        json_free(tree);
        return;
    }
    int n = 0;
    char* text = evt_serialise(tree, &n);
    if (!text) return;
    l2_trace_send_text(text, n);
    mem_free(text);
}

void node_events_started() {
    evt_node_event(NODE_EVENT_UP, nullptr);
}

void node_events_status() {
    evt_node_event(NODE_EVENT_STATUS, nullptr);
}

void node_events_netmon_send(const EventText& text) {
    if (l2_trace_enabled()) l2_trace_send_text(text.open, text.open_length);
}
