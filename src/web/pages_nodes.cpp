// NET/ROM node and neighbour pages: the node list under its filters, one
// node with its route slots, the neighbour list under its column sets and
// the pages NET/ROM writes itself (node-table statistics, one neighbour).
// Aliases, locators and QTHs come from other nodes' broadcasts: every one
// is escaped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <strings.h>

#include "base/output.h"
#include "base/mem.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/ax25.h"
#include "link/axroute.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "platform/platform.h"
#include "session/session.h"
#include "web/html.h"
#include "web/http.h"
#include "web/web_sources.h"

namespace {
constexpr int HTML_BUF = 64 * 1024;

struct ModeLink {
    const char* label;
    int mode;
};

void mode_bar(Out* os, const char* format, const ModeLink* links, int n, int port) {
    html_center(os);
    for (int i = 0; i < n; i++) {
        char href[64];
        std::snprintf(href, sizeof href, format, port >= 0 ? port : links[i].mode, links[i].mode);
        html_link(os, href, links[i].label);
        http_puts(os, " ");
    }
    html_center_end(os);
    html_br(os);
}

const char* mode_title(int mode) {
    switch (mode) {
    case 1: return "(including hidden)";
    case 2: return "(quality and trip times both valid)";
    case 3: return "with non-zero Frame counts";
    case 4: return "with non-zero Hop counts";
    case 5: return "with known amprnet IP addresses";
    case 6: return "known to be BPQ";
    case 7: return "routed only by Netrom quality";
    case 8: return "which have no valid routing";
    case 9: return "with known Position";
    case 10: return "with pending frames Queued";
    case 11: return "with known Round Trip Time";
    case 12: return "which have had traffic";
    case 13: return "routed only by Trip time";
    case 14: return "known to be Quarnel";
    case 15: return "sorted by Callsign";
    default: return "sorted by alias";
    }
}

void put_table(Out* os, int rc, const char* buf) {
    if (rc > 0) http_puts(os, buf);
}

const char* call_text(const uint8_t* call) {
    static char text[AX25_CALL_TEXT_MAX];
    return ax25_addr_to_text(call, text);
}

// What the routes of a node allow: its best quality, whether a quality or a
// trip-time route is valid, and whether a peer reaches it directly.
struct Routing {
    int best;
    bool netrom, inp3, direct;
};

Routing node_routing(const NetromNode* n) {
    Routing r{};
    bool local = n->flags & NF_LOCAL;
    for (const NodeRouteSlot& s : n->slots) {
        if (s.flags & SLOT_DIRECT) {
            r.best = 255;
            r.direct = true;
            continue;
        }
        if (!s.route && !local) break;
        if (s.quality > r.best) r.best = s.quality;
        r.netrom |= s.obs >= g_cfg.obs_min;
        r.inp3 |= s.time_obs >= g_cfg.obs_min;
        if (local) break;
    }
    return r;
}

bool node_listed(const NetromNode* n, int mode) {
    Routing r = node_routing(n);
    bool none = !r.netrom && !r.inp3 && !r.direct;
    switch (mode) {
    case 1:
        return true;
    case 2:
        return r.netrom && r.inp3;
    case 3:
        return n->frames_routed != 0;
    case 4:
        return n->hops != 0;
    case 5:
        return n->ip_addr != 0;
    case 6:
        return (n->flags & NF_BPQ) != 0;
    case 7:
        return r.netrom && !r.inp3;
    case 8:
        return none;
    case 9:
        return (n->flags & NF_POSITION) != 0;
    case 10:
        return l3_link_queue_length(n->call) > 0;
    case 11:
        return n->rtt != 0;
    case 12:
        return n->rtt || n->frames_routed || n->frames_in;
    case 13:
        return r.inp3 && !r.netrom;
    case 14:
        return node_is_same_software(n);
    default:
        return !none && !(g_cfg.hide_nodes && n->alias[0] == '#');
    }
}

bool grid_mode(int mode) {
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 7:
    case 8:
    case 13:
    case 15:
        return true;
    default:
        return false;
    }
}

// "alias:callsign", as a link when href_format (with the callsign) is given.
void alias_call(Out* os, const NetromNode* n, const char* href_format) {
    const char* call = call_text(n->call);
    if (href_format) {
        char href[40];
        std::snprintf(href, sizeof href, href_format, call);
        html_link_start(os, href);
    }
    html_escape(os, n->alias);
    http_putc(os, ':');
    html_escape(os, call);
    if (href_format) http_puts(os, "</a>");
}

// A node's cell: a link to its page.
void web_node_cell(Out* os, const NetromNode* n) {
    http_puts(os, node_is_same_software(n) ? "<td class=\"highlight\">" : "<td>");
    alias_call(os, n, "node?call=%s");
    http_puts(os, "</td>");
}

// The node's own clock: now moved by its offset from UTC.
const char* node_local_time(const NetromNode* n) {
    static char text[8];
    struct tm t {};
    plat_gmtime(static_cast<time_t>(nr_now()) - static_cast<time_t>(n->tz_offset) * 60, &t);
    std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
    return text;
}

void td_or_nbsp(Out* os, bool shown, const char* text) {
    if (shown)
        html_td_text(os, text);
    else
        html_td_nbsp(os);
}

void position_text(const NetromNode* n, char* out, size_t size) {
    std::snprintf(out, size, "%+.4f %+.4f", n->position.lat / 6000.0, n->position.lon / 6000.0);
}

void node_row(Out* os, const NetromNode* n, int mode) {
    html_tr_start(os);
    web_node_cell(os, n);
    html_td_text(os, node_service_name(n));
    html_td_text(os, node_software_name(n));
    char text[48];
    std::snprintf(text, sizeof text, "%u.%02u", n->rtt / 100u, n->rtt % 100u);
    td_or_nbsp(os, n->rtt != 0, text);
    std::snprintf(text, sizeof text, "%u", n->hops);
    td_or_nbsp(os, n->hops != 0, text);
    html_td_int(os, static_cast<int>(n->frames_routed));
    html_td_int(os, mode == 10 ? l3_link_queue_length(n->call) : static_cast<int>(n->frames_in));
    position_text(n, text, sizeof text);
    td_or_nbsp(os, n->flags & NF_POSITION, text);
    if (mode == 5) {
        html_td_text(os, node_ip_text(n));
    } else {
        td_or_nbsp(os, n->locator[0] != 0, n->locator);
        td_or_nbsp(os, n->flags & NF_TZ, node_local_time(n));
    }
    html_tr_end(os);
}

// Cells five to a row, the last row padded.
struct Grid {
    Out* os;
    int count = 0;
    void add(const NetromNode* n) {
        if (count == 0) html_table_start(os, -1, -1, 0, 5, "data");
        if (count % 5 == 0) html_tr_start(os);
        web_node_cell(os, n);
        if (++count % 5 == 0) html_tr_end(os);
    }
    void end() const {
        if (count == 0) return;
        if (count % 5) {
            for (int pad = count % 5; pad < 5; pad++)
                html_td_nbsp(os);
            html_tr_end(os);
        }
        html_table_end(os);
    }
};

int compare_calls(const void* a, const void* b) {
    char ta[AX25_CALL_TEXT_MAX], tb[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text((*static_cast<NetromNode* const*>(a))->call, ta);
    ax25_addr_to_text((*static_cast<NetromNode* const*>(b))->call, tb);
    return std::strcmp(ta, tb);
}

// Every node by callsign.
int nodes_by_call(Out* os) {
    int total = node_count();
    NetromNode** all =
        total > 0 ? static_cast<NetromNode**>(mem_alloc(sizeof(NetromNode*) * total)) : nullptr;
    if (!all) return 0;
    int n = 0;
    for (NetromNode* node = g_nr_nodes; node && n < total; node = list_next(node))
        all[n++] = node;
    std::qsort(all, static_cast<size_t>(n), sizeof all[0], compare_calls);
    Grid grid{os};
    for (int i = 0; i < n; i++)
        grid.add(all[i]);
    grid.end();
    mem_free(all);
    return n;
}

int nodes_table(Out* os, int mode) {
    if (mode == 15) return nodes_by_call(os);
    int count = 0;
    if (grid_mode(mode)) {
        Grid grid{os};
        for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
            if (node_listed(n, mode)) grid.add(n);
        grid.end();
        return grid.count;
    }
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        if (!node_listed(n, mode)) continue;
        if (count++ == 0) {
            html_data_table_start(os);
            html_tr_start(os);
            for (const char* h : {"Alias:Call", "NodeType", "Software", "RTT", "Hops", "Sent"})
                html_th_text(os, h);
            html_th_text(os, mode == 10 ? "Queue" : "Rcvd");
            html_th_text(os, "Lat/Long");
            if (mode == 5) {
                html_th_text(os, "AMPR-IP");
            } else {
                html_th_text(os, "Locator");
                html_th_text(os, "Time");
            }
            html_tr_end(os);
        }
        node_row(os, n, mode);
    }
    if (count) html_table_end(os);
    return count;
}
} // namespace

void page_nodes(Out* os, HttpRequest*) {
    int mode = static_cast<int>(form_var_long("mode", 0));
    html_frame(os, "Nodes", 6);
    static constexpr ModeLink k_row1[] = {{"By alias", 0},    {"By call", 15},   {"Incl hidden", 1},
                                          {"NetRom only", 7}, {"INP3-only", 13}, {"NetRom+INP3", 2},
                                          {"Obsolete", 8}};
    static constexpr ModeLink k_row2[] = {{"Position", 9}, {"IP addr", 5}, {"RTT", 11},
                                          {"Hopcount", 4}, {"Traffic", 12}, {"Quarnel", 14},
                                          {"BPQ", 6}};
    html_center(os);
    for (const ModeLink& m : k_row1) {
        char href[32];
        std::snprintf(href, sizeof href, "nodes?mode=%d", m.mode);
        html_link(os, href, m.label);
        http_puts(os, " ");
    }
    html_link(os, "/nodstats", "Statistics");
    html_br(os);
    for (const ModeLink& m : k_row2) {
        char href[32];
        std::snprintf(href, sizeof href, "nodes?mode=%d", m.mode);
        html_link(os, href, m.label);
        http_puts(os, " ");
    }
    html_br(os);
    char title[96];
    std::snprintf(title, sizeof title, "NetRom Nodes %s:", mode_title(mode));
    html_bold(os, title);
    html_br(os);
    txt_printf(os, TXT_NODES_FOUND, nodes_table(os, mode));
    html_page_end(os);
}

namespace {
// The route slots of a node: one row for a node of this station, else one
// per slot that is direct or has a neighbour.
void node_routes(Out* os, const NetromNode* n) {
    html_data_table_start(os);
    if (n->flags & NF_LOCAL) {
        html_tr_start(os);
        for (const char* h : {"Sel", "Qual", "Obscnt", "Port", "Via", "Lock", "RF"})
            html_th_text(os, h);
        html_tr_end(os);
        const NodeRouteSlot& s = n->slots[0];
        html_tr_start(os);
        html_td_text(os, ">");
        html_td_int(os, s.quality);
        html_td_int(os, s.obs);
        html_td_text(os, "0");
        html_td_text(os, call_text(n->call));
        html_td_text(os, s.flags & SLOT_LOCKED ? "Y" : "n");
        html_td_text(os, "N");
        html_tr_end(os);
        html_table_end(os);
        return;
    }
    http_puts(os, "<tr><th colspan=\"7\">NetRom</th><th colspan=\"4\">INP3</th></tr>\r\n");
    html_tr_start(os);
    for (const char* h :
         {"Sel", "Qual", "Obscnt", "Port", "Via", "Lock", "RF", "STT", "Hops", "Obs2", "Sel2"})
        html_th_text(os, h);
    html_tr_end(os);
    int best = node_best_route(n);
    for (int i = 0; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        bool direct = s.flags & SLOT_DIRECT;
        if (!direct && !s.route) continue;
        bool up = direct || s.route->link_state == RTS_OPEN;
        html_tr_start(os);
        html_td_text(os, i == n->used_slot && up ? ">" : "");
        if (direct) {
            html_td_int(os, 255);
            html_td_int(os, g_cfg.obs_init);
            html_td_int(os, s.peer_port);
            html_td_text(os, call_text(s.peer));
            html_td_text(os, s.flags & SLOT_LOCKED ? "Y" : "n");
            html_td_text(os, "N");
            html_td_text(os, util_fmt_hundredths(1));
            html_td_int(os, 1);
            html_td_int(os, g_cfg.obs_init);
        } else {
            html_td_int(os, s.quality);
            html_td_int(os, s.obs);
            html_td_int(os, s.route->port);
            html_td_text(os, call_text(s.route->addr.dest));
            html_td_text(os, s.flags & SLOT_LOCKED ? "Y" : "n");
            html_td_text(os, s.hop_byte & HOP_NONRF ? "N" : "Y");
            html_td_text(os, util_fmt_hundredths(static_cast<unsigned>(inp3_slot_trip_time(&s))));
            html_td_int(os, s.hop_byte & 0x1F);
            html_td_int(os, s.time_obs);
        }
        html_td_text(os, i == best ? "<" : "");
        html_tr_end(os);
    }
    html_table_end(os);
}

void info_row(Out* os, const char* caption, const char* value) {
    html_row_caption(os, caption, value);
}

void info_row_int(Out* os, const char* caption, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    html_row_caption(os, caption, text);
}

// What the node table knows of a node, each row only when known.
void node_info(Out* os, const NetromNode* n) {
    html_data_table_start(os);
    const char* type = "Unknown";
    if (n->feature_count >= 2) {
        uint8_t sv = n->features[1];
        type = (sv & 0x01)             ? "HOST"
               : sv == 2               ? "PMS"
               : (sv == 4 || sv == 12) ? "QN Chat"
               : sv == 8               ? "RT Chat"
               : sv == 16              ? "BBS"
               : sv == 32              ? "DX Cluster"
               : sv == 64              ? "RMS"
                                       : "Unknown";
    }
    info_row(os, "Node type:", type);
    if (n->sw_type >= 1 && n->sw_type <= 10) info_row(os, "Software type:", node_software_name(n));
    char text[64];
    if (n->version[0]) {
        std::snprintf(text, sizeof text, "%s  %s", n->version, n->dir_flag ? "ON" : "OFF");
        info_row(os, "Version:", text);
    }
    if (n->flags & NF_POSITION) {
        position_text(n, text, sizeof text);
        info_row(os, "Lat/Lon:", text);
    }
    if (n->locator[0]) info_row(os, "Locator:", n->locator);
    if (n->qth[0]) info_row(os, "QTH:", n->qth);
    if (n->flags & NF_TZ) info_row(os, "Local time:", node_local_time(n));
    if (n->ip_addr) {
        info_row(os, "AMPRnet IP:", node_ip_text(n));
        if (n->tcp_port) info_row_int(os, "Telnet port:", n->tcp_port);
    }
    if (n->rtt) info_row(os, "Round Trip Time (Sec):", util_fmt_hundredths(n->rtt));
    if (n->hops) info_row_int(os, "Hop count:", n->hops);
    if (n->frames_routed) info_row_int(os, "L3 Frames sent:", static_cast<long>(n->frames_routed));
    if (int q = l3_link_queue_length(n->call)) info_row_int(os, "L3 Frames queued:", q);
    if (n->flags & NF_SAME_SW) info_row(os, "Quarnel:", "This node is confirmed to be Quarnel");
    if (n->flags & NF_BPQ) info_row(os, "BPQ node:", "This node is confirmed to be BPQ");
    if (ax25_addr_compare(n->reporter, n->call) == AX25_ADDR_SAME)
        info_row(os, "Peer:", "This node is a peer in the QN network");
    if (n->feature_count) info_row(os, "Supports:", node_caps_text(n, text, sizeof text));
    if (n->feature_count >= 2)
        info_row(os, "NetRom Services:", node_services_text(n, text, sizeof text));
    if (n->updated) info_row(os, "Last updated:", util_fmt_ddmm_hhmm(n->updated));
    if (n->confirmed) info_row(os, "Last confirmed:", util_fmt_ddmm_hhmm(n->confirmed));
    html_table_end(os);
}

const NetromNode* node_by_call_text(const char* text) {
    if (!text) return nullptr;
    for (const NetromNode* n = g_nr_nodes; n; n = list_next(const_cast<NetromNode*>(n)))
        if (strcasecmp(call_text(n->call), text) == 0) return n;
    return nullptr;
}
} // namespace

void page_node(Out* os, HttpRequest*) {
    html_frame(os, "Node Info", 6);
    const NetromNode* n = node_by_call_text(form_var_value("call"));
    if (!n) {
        http_puts(os, "Node not found");
        return;
    }
    html_center(os);
    if (node_has_details(n)) {
        http_puts(os, "<b>Info for: ");
        alias_call(os, n, nullptr);
        http_puts(os, "</b>");
        html_br(os);
        node_info(os, n);
        html_br(os);
    }
    // A node of this software links to its own pages, through this node's
    // gateway.
    http_puts(os, "<b>Routes to: ");
    alias_call(os, n, node_is_same_software(n) ? "node/%s/" : nullptr);
    http_puts(os, "</b>");
    html_br(os);
    node_routes(os, n);
    html_center_end(os);
    html_page_end(os);
}

void page_nodstats(Out* os, HttpRequest*) {
    html_frame(os, "Nodes", -1);
    html_bold(os, "Node Table Statistics:");
    html_br(os);
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (buf) put_table(os, node_stats_html(buf, HTML_BUF), buf);
    mem_free(buf);
    html_page_end(os);
}

namespace {
const char* when(uint32_t t) {
    return t ? util_fmt_ddmm_hhmm(static_cast<time_t>(t)) : "";
}

void routes_head(Out* os, int mode) {
    html_data_table_start(os);
    html_tr_start(os);
    for (const char* h : {"Act", "Port", "RF", "Callsign", "Qual", "Nodes", "Lck"})
        html_th_text(os, h);
    static const char* const k_cols[5][7] = {
        {"MaxF", "Frack", "Pacln", "Sent", "Resent", "Rtry%", "Last bcast"},
        {"TDR", "STT", "Flgs", "MxTT", "HxHp", "RmMxTT", "RmMxHp"},
        {"Qual", "Min", "Max", "Mdev", nullptr},
        {"Sent", "Rsnt", "Rty%", "Now%", "Max%", "@dd/mm hh:mm", nullptr},
        {"Con%", "Peak", "Best", "Mean", "Load", "Last heard", nullptr},
    };
    const char* const* cols = k_cols[mode >= 1 && mode <= 4 ? mode : 0];
    for (int i = 0; i < 7 && cols[i]; i++)
        html_th_text(os, cols[i]);
    html_tr_end(os);
}

void route_row(Out* os, const NetromRoute* r, int mode) {
    static const AxRoute k_zero{};
    const AxRoute& a = r->axr ? *r->axr : k_zero;
    static const char* const k_act[] = {"&nbsp;", "~", "&gt;", "x"};
    html_tr_start(os);
    http_printf(os, "<td>%s</td>", k_act[r->link_state & 3]);
    html_td_int(os, r->port);
    html_td_text(os, r->flags & RTF_NONRF ? "N" : "Y");
    const char* call = call_text(r->addr.dest);
    char href[48];
    std::snprintf(href, sizeof href, "route?call=%s&port=%d", call, r->port);
    html_td_link(os, href, call);
    html_td_int(os, r->quality);
    html_td_int(os, mode == 84 ? route_count_nodes_via(r, 0) : r->nodes_via);
    html_td_text(os, r->flags & RTF_LOCKED ? "!" : "");
    char text[16];
    int retry = axr_retry_percent(&a);
    switch (mode) {
    case 1:
        html_td_int(os, route_count_nodes_via(r, 1));
        html_td_text(os, util_fmt_hundredths(r->link_tt));
        html_td_int(os, r->flags);
        html_td_int(os, r->maxtt);
        html_td_int(os, r->maxhops);
        html_td_int(os, r->their_maxtt);
        html_td_int(os, r->their_maxhops);
        break;
    case 2:
        html_td_int(os, r->q_est);
        html_td_int(os, r->q_min);
        html_td_int(os, r->q_max);
        html_td_int(os, r->q_dev);
        break;
    case 3:
        html_td_int(os, static_cast<int>(a.sent));
        html_td_int(os, static_cast<int>(a.resent));
        html_td_text(os, util_fmt_hundredths(static_cast<unsigned>(retry)));
        html_td_text(os, util_fmt_hundredths(a.retry_ratio));
        html_td_text(os, util_fmt_hundredths(a.retry_peak));
        html_td_text(os, when(a.retry_peak_time));
        break;
    case 4:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(route_uptime_tenths(r) / 10));
        html_td_text(os, text);
        html_td_int(os, static_cast<int>(a.rate_peak));
        html_td_int(os, static_cast<int>(a.rate_best));
        html_td_int(os, static_cast<int>(a.rate_mean));
        html_td_int(os, static_cast<int>(route_channel_load(&a)));
        html_td_text(os, when(r->last_heard));
        break;
    default:
        html_td_int(os, a.maxframe);
        html_td_int(os, static_cast<int>(a.frack));
        html_td_int(os, a.paclen);
        html_td_int(os, static_cast<int>(a.sent));
        html_td_int(os, static_cast<int>(a.resent));
        html_td_int(os, retry / 100);
        html_td_text(os, when(r->nodes_heard));
        break;
    }
    html_tr_end(os);
}
} // namespace

void page_routes(Out* os, HttpRequest*) {
    int port = static_cast<int>(form_var_long("port", 0));
    int mode = static_cast<int>(form_var_long("mode", 0));
    html_frame(os, "Routes", 9);
    static constexpr ModeLink k_modes[] = {
        {"Default", 0}, {"INP3", 1}, {"Qualities", 2}, {"Retry Rates", 3}, {"Throughputs", 4}};
    mode_bar(os, "routes?port=%d&mode=%d", k_modes, 5, port);
    if (port > 0 && !port_find(port)) {
        html_page_end(os);
        return;
    }
    char title[48];
    if (port > 0)
        std::snprintf(title, sizeof title, "NetRom Routes Via Port %d:", port);
    else
        std::snprintf(title, sizeof title, "NetRom Routes:");
    html_bold(os, title);
    html_br(os);
    int shown = 0;
    for (const NetromRoute* r = g_nr_routes; r; r = list_next(const_cast<NetromRoute*>(r))) {
        if (port > 0 && r->port != port) continue;
        if (shown++ == 0) routes_head(os, mode);
        route_row(os, r, mode);
    }
    if (shown)
        html_table_end(os);
    else
        http_puts(os, "No Routes");
    html_page_end(os);
}

void page_route(Out* os, HttpRequest*) {
    html_frame(os, "Route Info", 9);
    const char* call = form_var_value("call");
    int port = static_cast<int>(form_var_long("port", 0));
    char* buf = static_cast<char*>(mem_alloc(HTML_BUF));
    if (buf && call) put_table(os, nr_route_info_html(call, port, buf, HTML_BUF), buf);
    mem_free(buf);
    html_page_end(os);
}
