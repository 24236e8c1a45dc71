// Heard lists as JSON (the "/api/v1/ax25" resource and the statistics
// callback) and as an HTML table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/authz.h"
#include "base/json.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/heard.h"
#include "link/html_text.h"
#include "link/port.h"
#include "base/command.h"
#include "base/output.h"

namespace {
constexpr int ERR_NOMEM = -2, ERR_DENIED = -6, ERR_NOT_FOUND = -10, ERR_BAD_ARG = -12;

bool has_list(const Port* p) {
    return (p->flags & PORT_MHEARD) != 0;
}

int number_of(const char* w) {
    if (!w || !*w) return 0;
    for (const char* c = w; *c; c++)
        if (*c < '0' || *c > '9') return 0;
    return std::atoi(w);
}

int array_of_port(JsonNode* array, const Port* p) {
    if (!p->mh_slots) return 0;
    for (int i = 0; i < p->mh_count && p->mh_slots[i].frames > 0; i++) {
        JsonNode* o = json_add_item(array);
        if (!o) return ERR_NOMEM;
        if (mh_entry_json(o, &p->mh_slots[i], p->number) < 0) return ERR_NOMEM;
    }
    return 0;
}

// Builds a fresh array with fill(); the tree is freed on failure.
template <typename Fill> int new_array(JsonNode** out, Fill fill) {
    *out = json_new_array();
    if (!*out) return ERR_NOMEM;
    int rc = fill(*out);
    if (rc < 0) {
        json_free(*out);
        *out = nullptr;
    }
    return rc;
}
} // namespace

int mh_entry_json(JsonNode* o, const MhPortEntry* e, int port) {
    char number[12], call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX] = "direct";
    std::snprintf(number, sizeof number, "%d", port);
    ax25_addr_to_text(e->call, call);
    if (e->via[0]) ax25_addr_to_text(e->via, via);
    bool ok =
        json_add_string(o, "port", number) && json_add_string(o, "callsign", call) &&
        json_add_ulong(o, "dtFirst", e->first_heard) &&
        json_add_ulong(o, "dtLast", e->last_heard) &&
        json_add_string(o, "firstHeard", util_fmt_iso8601(static_cast<time_t>(e->first_heard))) &&
        json_add_string(o, "lastHeard", util_fmt_iso8601(static_cast<time_t>(e->last_heard))) &&
        json_add_int(o, "packets", e->frames) && json_add_string(o, "heardVia", via);
    struct FlagName {
        uint32_t bit;
        const char* name;
    };
    static constexpr FlagName k_flags[] = {{MH_IS_DIGI, "isDigipeater"},
                                           {MH_NETROM, "hasNetrom"},
                                           {MH_IP, "sendsIp"},
                                           {MH_ARP, "sendsArp"}};
    for (const FlagName& f : k_flags)
        if (ok && (e->flags & f.bit)) ok = json_add_bool(o, f.name, 1) != nullptr;
    long km;
    int deg;
    if (ok && (e->flags & MH_POSITION) && mh_distance_bearing(&e->pos, &km, &deg) == 0) {
        char lat[16], lon[16];
        std::snprintf(lat, sizeof lat, "%.4f", e->pos.lat / 6000.0);
        std::snprintf(lon, sizeof lon, "%.4f", e->pos.lon / 6000.0);
        ok = json_add_raw(o, "latitude", lat) && json_add_raw(o, "longitude", lon) &&
             json_add_int(o, "distance", static_cast<int32_t>(km)) &&
             json_add_int(o, "bearing", deg);
    }
    return ok ? 0 : ERR_NOMEM;
}

int mh_json_all(JsonNode* array) {
    static MhItem items[MH_MERGED_MAX];
    int n = mh_collect(items, MH_MERGED_MAX);
    for (int i = 0; i < n; i++) {
        JsonNode* o = json_add_item(array);
        if (!o) return ERR_NOMEM;
        if (mh_entry_json(o, items[i].entry, items[i].port) < 0) return ERR_NOMEM;
    }
    return 0;
}

int mh_json_port(JsonNode* array, Port* port) {
    return port ? array_of_port(array, port) : 0;
}

int mh_json_ports(JsonNode* array, int n) {
    for (const Port* p = g_ports; p; p = list_next(p)) {
        if (!has_list(p) || (n != 0 && p->number != n)) continue;
        if (array_of_port(array, p) < 0) return ERR_NOMEM;
    }
    return 0;
}

int mh_json(JsonNode** out, const char* which) {
    if (which && strcasecmp(which, "onelist") == 0) return new_array(out, mh_json_all);
    int n = number_of(which);
    return new_array(out, [n](JsonNode* a) { return mh_json_ports(a, n); });
}

int mh_ports_json(JsonNode** out) {
    return new_array(out, [](JsonNode* a) {
        for (const Port* p = g_ports; p; p = list_next(p)) {
            if (!has_list(p)) continue;
            char id[12];
            std::snprintf(id, sizeof id, "%d", p->number);
            JsonNode* o = json_add_item(a);
            if (!o) return ERR_NOMEM;
            if (!json_add_string(o, "id", id) || !json_add_string(o, "label", p->id ? p->id : ""))
                return ERR_NOMEM;
        }
        return 0;
    });
}

int mh_stats_callback(JsonNode* array, int argc, char** argv) {
    if (argc < 2 || strcasecmp(argv[1], "all") == 0) return mh_json_all(array);
    Port* p = port_find(number_of(argv[1]));
    return p && has_list(p) ? mh_json_port(array, p) : 0;
}

// The links of one port (all for 0) with their status detail.
int l2_links_api(JsonNode** out, int port) {
    return new_array(out, [port](JsonNode* a) {
        for (Ax25Link* l = g_links; l; l = list_next(l)) {
            if (port != 0 && (!l->port || l->port->number != port)) continue;
            JsonNode* o = json_add_item(a);
            if (!o || l2_link_json(o, l, 2) < 0) return ERR_NOMEM;
        }
        return 0;
    });
}

// segments[1] is "ax25", segments[2] the word after it.
int ax25_api_get(JsonNode** out, int nseg, char** segments, int port) {
    *out = nullptr;
    if (nseg < 3) {
        JsonNode* o = json_new_object();
        if (!o) return ERR_NOMEM;
        JsonNode* links = json_add_array(o, "links");
        if (!links || !json_add_link(links, "mheard", "/api/v1/ax25/mheard", nullptr) ||
            !json_add_link(links, "links", "/api/v1/ax25/links", nullptr)) {
            json_free(o);
            return ERR_NOMEM;
        }
        *out = o;
        return 0;
    }
    if (strcasecmp(segments[2], "links") == 0) return l2_links_api(out, port);
    if (strcasecmp(segments[2], "mheard") != 0) return ERR_NOT_FOUND;
    return nseg > 3 ? mh_json(out, segments[3]) : mh_ports_json(out);
}

int ax25_api_post(Out* caller, int nseg, char** segments, const char* body) {
    Session* s = out_sess(caller);
    if (s && !authz_may_transmit(sess_level(s))) return ERR_DENIED;
    if (nseg < 4) return ERR_BAD_ARG;
    if (strcasecmp(segments[2], "mon") != 0 || strcasecmp(segments[3], "packets") != 0)
        return ERR_NOT_FOUND;
    return ax25_json_send_frame(body ? body : "");
}

// ---- HTML ----

int mh_html_port(int n, char* out, int size) {
    Port* p = port_find(n);
    if (!p || !has_list(p) || size <= 0) return -1;
    HtmlText h{out, size, 0, false};
    html_printf(
        &h,
        "<table class=\"data\" align=\"center\"><caption>MHeard List For Port %d</caption>\n<tr>",
        n);
    for (const char* col : {"Callsign", "Last-Heard", "Frames", "Via", "Digi", "Node", "IP", "ARP",
                            "Lat", "Lon", "Km", "Deg"})
        html_printf(&h, "<th>%s</th>", col);
    html_printf(&h, "</tr>\n");
    for (int i = 0; p->mh_slots && i < p->mh_count && p->mh_slots[i].frames > 0; i++) {
        const MhPortEntry& e = p->mh_slots[i];
        char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX] = "direct";
        ax25_addr_to_text(e.call, call);
        if (e.via[0]) ax25_addr_to_text(e.via, via);
        html_printf(&h, "<tr><td>");
        html_escape(&h, call);
        html_printf(&h, "</td><td>%s</td><td>%d</td><td>",
                    util_fmt_date_time(static_cast<time_t>(e.last_heard)), e.frames);
        html_escape(&h, via);
        html_printf(&h, "</td>");
        for (uint32_t bit : {MH_IS_DIGI, MH_NETROM, MH_IP, MH_ARP})
            html_printf(&h, "<td>%s</td>", (e.flags & bit) ? "Y" : "&nbsp;");
        long km;
        int deg;
        if ((e.flags & MH_POSITION) && mh_distance_bearing(&e.pos, &km, &deg) == 0)
            html_printf(&h, "<td>%.4f</td><td>%.4f</td><td>%ld</td><td>%d</td>", e.pos.lat / 6000.0,
                        e.pos.lon / 6000.0, km, deg);
        else
            html_printf(&h, "<td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>");
        html_printf(&h, "</tr>\n");
    }
    html_printf(&h, "</table>\n");
    return h.overflow ? -1 : h.len;
}
