// Node events: the node's start, stop and 20-minute status, one JSON
// datagram each to the NetMon collector.
#include <cstdio>

#include "base/json.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_link.h"
#include "link/ax25_trace.h"
#include "netrom/nr.h"
#include "node/main.h"
#include "platform/platform.h"

void (*g_node_event_circuits)(NodeCircuitCounts* counts);

namespace {
constexpr const char* k_types[] = {"NodeUpEvent", "NodeDownEvent", "NodeStatus"};

void position(JsonWriter* w) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", g_node_pos.lat / 6000.0);
    jw_raw(w, "latitude", text);
    std::snprintf(text, sizeof text, "%f", g_node_pos.lon / 6000.0);
    jw_raw(w, "longitude", text);
}

void counts(JsonWriter* w) {
    NodeCircuitCounts c{};
    if (g_node_event_circuits) g_node_event_circuits(&c);
    int in_now = 0, out_now = 0;
    for (Ax25Link* l = g_links; l; l = list_next(l))
        ++((l->flags & L2F_INCOMING) ? in_now : out_now);
    jw_number(w, "UptimeSecs", g_uptime_seconds);
    jw_number(w, "linksIn", g_l2_stats.connects);
    jw_number(w, "linksOut", g_l2_stats.connects_out);
    jw_number(w, "cctsIn", c.in);
    jw_number(w, "cctsOut", c.out);
    jw_number(w, "l3Relayed", g_nr_stats.relayed);
    jw_number(w, "linksInNow", in_now);
    jw_number(w, "linksOutNow", out_now);
    jw_number(w, "cctsInNow", c.in_now);
    jw_number(w, "cctsOutNow", c.out_now);
}
} // namespace

int evt_node_event_text(char* buffer, int size, int kind, const char* reason) {
    if (kind < 0 || kind > 2) return -1;
    JsonWriter w;
    jw_init(&w, buffer, size);
    jw_open(&w, nullptr, '{');
    jw_string(&w, "@type", k_types[kind]);
    jw_number(&w, "time", static_cast<int64_t>(plat_time_now()));
    jw_string(&w, "nodeCall", g_nodecall);
    jw_string(&w, "nodeAlias", g_nodealias);
    if (kind == 1 && reason) jw_string(&w, "reason", reason);
    if (kind != 1) {
        jw_string(&w, "locator", g_locator);
        jw_string(&w, "software", PROGRAM_NAME);
        jw_string(&w, "version", PROGRAM_VERSION);
        if (g_node_pos_known) position(&w);
    }
    if (kind != 0) counts(&w);
    jw_close(&w, '}');
    return w.overflow ? -1 : w.len;
}

void evt_node_event(int kind, const char* reason) {
    if (kind < 0 || kind > 2 || !l2_trace_enabled()) return;
    char text[1024];
    int n = evt_node_event_text(text, sizeof text, kind, reason);
    if (n > 0) netmon_send(text, n);
}

void evt_node_status() {
    evt_node_event(2, nullptr);
}
