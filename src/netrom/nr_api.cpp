// The node and neighbour tables as JSON: the REST resource of NET/ROM, the
// MQTT status answers and the route events.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/geo.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/util.h"
#include "link/axroute.h"
#include "netrom/nr.h"
#include "netrom/nr_api.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_l4.h"

namespace {
const char* const k_link_states[] = {"closed", "opening", "open", "failed"};

// A time in 10 ms units as a JSON number of seconds ("12.34").
bool add_hundredths(JsonNode* o, const char* name, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", value / 100, value % 100);
    return json_add_raw(o, name, text) != nullptr;
}

bool node_members(JsonNode* o, const NetromNode* n, int flags) {
    char call[AX25_CALL_TEXT_MAX];
    if (!json_add_string(o, "id", ax25_addr_to_text(n->call, call)) ||
        !json_add_string(o, "alias", n->alias))
        return false;
    if ((flags & NJ_QUAL) && !json_add_int(o, "qual", node_route_summary(n, nullptr) & 0xFF))
        return false;
    if ((flags & NJ_RTT) && !add_hundredths(o, "rtt", n->rtt)) return false;
    if ((flags & NJ_HOPS) && !json_add_int(o, "hops", n->hops)) return false;
    if ((flags & NJ_TRAFFIC) &&
        (!json_add_ulong(o, "sent", n->frames_routed) || !json_add_ulong(o, "rcvd", n->frames_in)))
        return false;
    if ((flags & NJ_QUEUE) && !json_add_int(o, "queue", l3_link_queue_length(n->call)))
        return false;
    if ((flags & NJ_POSITION) &&
        !json_add_string(o, "position",
                         (n->flags & NF_POSITION) ? aprs_pos_text(&n->position) : ""))
        return false;
    if ((flags & NJ_LOCATOR) && !json_add_string(o, "locator", n->locator)) return false;
    if ((flags & NJ_QTH) && !json_add_string(o, "qth", n->qth)) return false;
    if ((flags & NJ_IP) &&
        (!json_add_string(o, "ipaddr", node_ip_text(n)) || !json_add_int(o, "tcp", n->tcp_port)))
        return false;
    if ((flags & NJ_SOFTWARE) &&
        (!json_add_string(o, "software",
                          n->sw_type >= 1 && n->sw_type <= 10 ? nr_software_type_name(n->sw_type)
                                                              : "") ||
         !json_add_string(o, "version", n->version)))
        return false;
    return true;
}

bool route_l2(JsonNode* o, const AxRoute* a) {
    return json_add_int(o, "maxframe", a->maxframe) && json_add_ulong(o, "frack", a->frack) &&
           json_add_int(o, "paclen", a->paclen);
}

bool route_inp3(JsonNode* o, const NetromRoute* r) {
    return json_add_int(o, "maxtt", r->maxtt) && json_add_int(o, "thrmaxtt", r->their_maxtt) &&
           json_add_int(o, "maxhops", r->maxhops) && json_add_int(o, "flags", r->flags) &&
           add_hundredths(o, "thrsntt", r->rev_tt) &&
           json_add_int(o, "inpnodes", route_count_nodes_via(r, 1));
}

bool route_retries(JsonNode* o, const AxRoute* a) {
    return json_add_ulong(o, "sent", a->sent) && json_add_ulong(o, "resent", a->resent) &&
           json_add_int(o, "rtyave", axr_retry_percent(a) / 100) &&
           add_hundredths(o, "rtynow", a->retry_ratio) &&
           add_hundredths(o, "rtymax", a->retry_peak) &&
           (!a->retry_peak_time || json_add_ulong(o, "rtymaxtm", a->retry_peak_time));
}

bool route_rates(JsonNode* o, const AxRoute* a) {
    const uint32_t secs = axr_connected_secs(a);
    const uint64_t tenths = (static_cast<uint64_t>(secs) * 1000 + (nr_uptime() + 1) / 2) /
                            (static_cast<uint64_t>(nr_uptime()) + 1);
    return json_add_raw(o, "uptime", util_fmt_tenths(static_cast<int>(tenths))) &&
           json_add_ulong(o, "txmean", a->rate_mean) && json_add_ulong(o, "txbest", a->rate_best) &&
           json_add_ulong(o, "txpeak", a->rate_peak) &&
           (!secs || json_add_ulong(o, "loadave", static_cast<uint32_t>(route_channel_load(a))));
}

bool route_members(JsonNode* o, const NetromRoute* r, int flags) {
    char call[AX25_CALL_TEXT_MAX];
    if (!json_add_ulong(o, "id", r->id) || !json_add_int(o, "port", r->port) ||
        !json_add_string(o, "call", ax25_addr_to_text(r->addr.dest, call)) ||
        !json_add_int(o, "qual", r->quality) || !add_hundredths(o, "sntt", r->link_tt) ||
        !json_add_bool(o, "lock", r->flags & RTF_LOCKED) ||
        !json_add_string(o, "state", k_link_states[r->link_state & 3]) ||
        !json_add_int(o, "nodes", r->nodes_via))
        return false;
    const AxRoute* a = axr_find(r->addr.dest, r->port);
    if ((flags & RJ_L2) && a && !route_l2(o, a)) return false;
    if ((flags & RJ_INP3) && !route_inp3(o, r)) return false;
    if ((flags & RJ_RETRY) && a && !route_retries(o, a)) return false;
    if ((flags & RJ_RATES) && a && !route_rates(o, a)) return false;
    if ((flags & RJ_QUALITY) &&
        (!json_add_int(o, "qualave", r->q_est) || !json_add_int(o, "qualmin", r->q_min) ||
         !json_add_int(o, "qualmax", r->q_max) || !json_add_int(o, "qualdev", r->q_dev)))
        return false;
    if ((flags & RJ_TIMES) &&
        ((r->nodes_heard && !json_add_ulong(o, "bcast-rcvd", r->nodes_heard)) ||
         (r->last_heard && !json_add_ulong(o, "last-heard", r->last_heard))))
        return false;
    return true;
}

// A tree started here is freed when a member cannot be added.
int finish(JsonNode* tree, bool ok, JsonNode** out) {
    if (!ok) {
        json_free(tree);
        return -2;
    }
    *out = tree;
    return 0;
}
} // namespace

int node_to_json(JsonNode* o, const NetromNode* n, int flags) {
    return o && n && node_members(o, n, flags) ? 0 : -1;
}

int nodes_to_json(JsonNode* array, int flags) {
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n))) {
        JsonNode* item = json_add_item(array);
        if (!item || !node_members(item, n, flags)) return -2;
    }
    return 0;
}

int route_to_json(JsonNode* o, const NetromRoute* r, int flags) {
    return o && r && route_members(o, r, flags) ? 0 : -1;
}

int routes_to_json(JsonNode* array, int port, int flags) {
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        if (port && r->port != port) continue;
        JsonNode* item = json_add_item(array);
        if (!item || !route_members(item, r, flags)) return -1;
    }
    return 0;
}

int route_event_json(JsonNode* tree, void* route, int direction) {
    return route_to_json(tree, static_cast<const NetromRoute*>(route), direction ? 1 : 0);
}

int route_detail_flags(const char* text) {
    if (!text || !*text) return 0;
    if (util_is_number(text)) return std::atoi(text) & 0xFFFF;
    if (std::strstr(text, "all")) return 255;
    static constexpr struct {
        const char* word;
        int bit;
    } k_words[] = {{"l2", RJ_L2},     {"inp", RJ_INP3},   {"rty", RJ_RETRY},
                   {"rat", RJ_RATES}, {"rq", RJ_QUALITY}, {"tim", RJ_TIMES}};
    int flags = 0;
    for (const auto& w : k_words)
        if (std::strstr(text, w.word)) flags |= w.bit;
    return flags;
}

int netrom_api_get(JsonNode** out, int argc, char** argv, const char* port_var,
                   const char* detail_var) {
    if (!out || argc < 3) return -11;
    const char* kind = argv[2];
    const char* name = argc > 3 && argv[3][0] ? argv[3] : nullptr;
    if (std::strcmp(kind, "nodes") == 0) {
        if (name) {
            const NetromNode* n = node_find_name(name);
            if (!n) return -10;
            JsonNode* o = json_new_object();
            if (!o) return -2;
            return finish(o, node_members(o, n, NJ_ALL), out);
        }
        JsonNode* a = json_new_array();
        if (!a) return -2;
        return finish(a, nodes_to_json(a, 0) == 0, out);
    }
    if (std::strcmp(kind, "routes") == 0) {
        const int flags = route_detail_flags(detail_var);
        if (name) {
            const NetromRoute* r =
                util_is_number(name)
                    ? route_find_id(static_cast<uint32_t>(std::strtoul(name, nullptr, 10)))
                    : nullptr;
            if (!r) return -10;
            JsonNode* o = json_new_object();
            if (!o) return -2;
            return finish(o, route_members(o, r, flags), out);
        }
        const int port = port_var && util_is_number(port_var) ? std::atoi(port_var) : 0;
        JsonNode* a = json_new_array();
        if (!a) return -2;
        return finish(a, routes_to_json(a, port, flags) == 0, out);
    }
    if (std::strcmp(kind, "circuits") == 0) {
        JsonNode* a = json_new_array();
        if (!a) return -2;
        return finish(a, l4_circuits_json(a, 2) == 0, out);
    }
    return -12;
}

int netrom_api_post() {
    return -10;
}
