// Tables, pages and statistics sections of NET/ROM for the web server and
// the STATS command: the node-table statistics (text, HTML and JSON), the
// detail page of one neighbour, the circuit pages and the layer 3 and 4
// statistics objects. The HTML goes into the caller's buffer; every text
// that came from outside (callsigns, aliases) is escaped.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/json.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/stats_rows.h"
#include "base/text.h"
#include "base/util.h"
#include "link/axroute.h"
#include "link/html_text.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"
#include "netrom/nr_l4.h"
#include "netrom/nr_stats.h"

namespace {
int empty(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    return 0;
}

int finish(const HtmlText& h) {
    return h.overflow ? -1 : h.len;
}

const char* const k_link_states[] = {"closed", "opening", "open", "failed"};

// Two-cell rows of a detail table: a caption and its value (escaped).
struct Rows {
    HtmlText* h;
    const char* caption_class;
    void row(const char* caption, const char* value) const {
        html_printf(h, "<tr><td%s>%s</td><td>", caption_class, caption);
        html_escape(h, value);
        html_printf(h, "</td></tr>\r\n");
    }
    void row_int(const char* caption, long value) const {
        char text[24];
        std::snprintf(text, sizeof text, "%ld", value);
        row(caption, text);
    }
};
} // namespace

int node_table_size() {
    return g_cfg.max_nodes > 0 ? g_cfg.max_nodes : 0;
}

void nr_stats_install() {
    stat_figure_register(SF_NODES_KNOWN, [] { return static_cast<uint32_t>(node_count()); });
    stat_figure_register(SF_NODE_SLOTS_FREE,
                         [] { return static_cast<uint32_t>(node_table_size() - node_count()); });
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

// ---- node-table statistics ----

namespace {
// The figures of the text report, in one record for the HTML and JSON ones.
struct NodeFigures {
    int in_table, peak, free, quality, time, either;
    NodeTableStats st;
};

NodeFigures node_figures() {
    NodeFigures f{};
    node_table_stats(&f.st);
    f.in_table = node_count();
    f.peak = static_cast<int>(g_stats.l3_nodes_peak);
    f.free = g_cfg.max_nodes - f.in_table;
    f.quality = node_count_routed(1);
    f.time = node_count_routed(2);
    f.either = node_count_routed(3);
    return f;
}
} // namespace

int node_stats_html(char* out, int size) {
    if (!out || size <= 0) return -1;
    const NodeFigures f = node_figures();
    const NodeTableStats& st = f.st;
    const struct {
        const char* left;
        int lv;
        const char* right;
        int rv;
    } rows[] = {
        {"Nodes in table", f.in_table, "Routed by quality only", f.quality},
        {"Peak occupancy", f.peak, "Routed by time only", f.time},
        {"Table slots free", f.free, "Routed by either", f.either},
        {"Nodes Here", st.local + 1, "Nodes with position", st.with_position},
        {"Neighbour nodes", st.hops1, "Nodes with AMPR IP", st.with_ip},
        {"Nodes via 2 hops", st.hops2, "Nodes with Timezone", st.with_tz},
        {"Nodes via 3 hops", st.hops3, "Nodes with QTH", st.with_qth},
        {"via 4 or more hops", st.hops4plus, "Nodes with locator", st.with_locator},
        {"Unknown hop count", st.hops_unknown, "Verified as PMS", st.verified[1]},
        {"QnPi nodes", st.qnpi, "Verified as CHAT", st.verified[2]},
        {"QnLin nodes", st.qnlin, "NCMP-capable", st.ncmp},
    };
    HtmlText h{out, size, 0, false};
    html_printf(&h, "<table class=\"data\" cellspacing=\"0\" cellpadding=\"5\">\r\n");
    for (const auto& r : rows) {
        html_printf(&h, "<tr align=\"right\"><td>%s:</td><td>%u</td>\r\n", r.left,
                    static_cast<unsigned>(r.lv));
        html_printf(&h, "<td>&nbsp;&nbsp;</td><td>%s:</td><td>%u</td></tr>\r\n", r.right,
                    static_cast<unsigned>(r.rv));
    }
    html_printf(&h, "</table>\r\n");
    return finish(h);
}

int node_stats_json(JsonNode* parent) {
    const NodeFigures f = node_figures();
    const NodeTableStats& st = f.st;
    const struct {
        const char* name;
        int value;
    } members[] = {
        {"inTable", f.in_table},
        {"peakOccupancy", f.peak},
        {"slotsFree", f.free},
        {"qualityRouted", f.quality},
        {"timeRouted", f.time},
        {"qualityAndTimeRouted", f.either},
        {"here", st.local + 1},
        {"neighbours", st.hops1},
        {"via2hops", st.hops2},
        {"via3hops", st.hops3},
        {"via4orMoreHops", st.hops4plus},
        {"unknownHopCount", st.hops_unknown},
        {"withPosition", st.with_position},
        {"withQTH", st.with_qth},
        {"withLocator", st.with_locator},
        {"withTimeZone", st.with_tz},
        {"withAmprIP", st.with_ip},
        {"obscntExpired", st.obsolete},
        {"qnPi", st.qnpi},
        {"qnLin", st.qnlin},
        {"qnWin", st.qnwin},
        {"verifiedPMS", st.verified[1]},
        {"verifiedCHAT", st.verified[2]},
        {"hasNCMP", st.ncmp},
    };
    JsonNode* o = json_add_object(parent, "nodes");
    if (!o) return -2;
    for (const auto& m : members)
        if (!json_add_int(o, m.name, m.value)) return -2;
    return 0;
}

// ---- one neighbour ----

int nr_route_info_html(const char* call_text, int port, char* out, int size) {
    if (!out || size <= 0) return -1;
    HtmlText h{out, size, 0, false};
    uint8_t call[AX25_ADDR_LEN];
    NetromRoute* r =
        call_text && ax25_addr_from_text(call, call_text) ? route_find_call(call, port) : nullptr;
    if (!r) {
        html_printf(&h, "&quot;");
        html_escape(&h, call_text ? call_text : "");
        html_printf(&h, "&quot; not found\r");
        return finish(h);
    }
    const Rows rows{&h, ""};
    auto row = [&rows](const char* caption, const char* value) { rows.row(caption, value); };
    auto row_int = [&rows](const char* caption, long value) { rows.row_int(caption, value); };
    html_printf(&h, "<center><table class=\"data\" cellspacing=\"0\" cellpadding=\"5\">\r\n"
                    "<tr><th colspan=2><b>Info for Route ");
    html_escape(&h, ax25_addr_text(r->addr.dest));
    html_printf(&h, " via Port %d</b></th></tr>\r\n", r->port);
    row("Link State:", k_link_states[r->link_state & 3]);
    row_int("Assigned Quality:", r->quality);
    row_int("Quality Estimate:", r->q_est);
    if (r->q_min != r->q_max) {
        row_int("QualMin Estimate:", r->q_min);
        row_int("QualMax Estimate:", r->q_max);
        row_int("Quality Mean Dev:", r->q_dev);
    }
    if (r->link_tt) row("Fwd Trip Time (s):", util_fmt_hundredths(r->link_tt));
    if (r->rev_tt) row("Rev Trip Time (s):", util_fmt_hundredths(r->rev_tt));
    row_int("Total Nodes Via:", r->nodes_via);
    row_int("INP3 Nodes Via:", route_count_nodes_via(r, 1));
    if (const AxRoute* a = r->axr) {
        row_int("Paclen:", a->paclen);
        row_int("Maxframe:", a->maxframe);
        row_int("Frack (ms):", static_cast<long>(a->frack));
        row_int("Max Trip Time:", r->maxtt);
        if (r->their_maxtt) row_int("Their Maxtt:", r->their_maxtt);
        row_int("Max Hopcount:", r->maxhops);
        char flags[96];
        route_flags_text(flags, sizeof flags, r->flags);
        row("Flags:", flags);
        row_int("Frames Sent:", static_cast<long>(a->sent));
        row_int("Frames Resent:", static_cast<long>(a->resent));
        row("Retry Rate Mean:", util_fmt_hundredths(static_cast<unsigned>(axr_retry_percent(a))));
        if (a->resent) {
            row("Retry Rate Now:", util_fmt_hundredths(a->retry_ratio));
            row("Retry Rate Max:", util_fmt_hundredths(a->retry_peak));
            if (a->retry_peak_time) row("Retry Max Time:", util_fmt_date_time(a->retry_peak_time));
        }
        row_int("TX Mean bytes/s:", static_cast<long>(a->rate_mean));
        row_int("TX Mean Peak:", static_cast<long>(a->rate_best));
        row_int("TX Peak bytes/s:", static_cast<long>(a->rate_peak));
        row_int("Channel Load byt/s:", route_channel_load(a));
        row("Link Uptime %:", util_fmt_tenths(static_cast<int>(route_uptime_tenths(r))));
        row_int("Link Failures:", static_cast<long>(r->failures));
        if (r->nodes_heard) row("Nodes Bcast Rcvd:", util_fmt_date_time(r->nodes_heard));
        if (r->last_heard) row("Last Heard:", util_fmt_date_time(r->last_heard));
    }
    html_printf(&h, "</table></center>\r\n");
    return finish(h);
}

// ---- circuits ----

namespace {
// "user:ours" of our end, "user@node:theirs" of the far end.
void end_texts(const L4Circuit* c, char* local, int lsize, char* remote, int rsize) {
    char user[AX25_CALL_TEXT_MAX], node[AX25_CALL_TEXT_MAX];
    std::snprintf(local, static_cast<size_t>(lsize), "%s:%04X",
                  ax25_addr_to_text(c->local.user, user), c->our_cct);
    ax25_addr_to_text(c->remote.user, user);
    ax25_addr_to_text(c->remote.node, node);
    std::snprintf(remote, static_cast<size_t>(rsize), "%s@%s:%04x", user, node, c->their_cct);
}

} // namespace

int l4_circuits_html(char* out, int size) {
    if (!out || size <= 0) return -1;
    out[0] = 0;
    if (!g_l4_circuits) return 0;
    HtmlText h{out, size, 0, false};
    html_printf(&h, "<table class=\"data\" cellspacing=\"0\" cellpadding=\"5\">\r\n"
                    "<caption>NetRom L4 Circuits</caption>\r\n<tr>");
    for (const char* col :
         {"Remote", "Cct", "Local", "Cct", "Dir", "Since", "State", "TxQ", "RxQ", "Idle"})
        html_printf(&h, "<th>%s</th>", col);
    html_printf(&h, "</tr>\r\n");
    for (const L4Circuit* c = g_l4_circuits; c; c = list_next(const_cast<L4Circuit*>(c))) {
        char local[32], remote[40];
        end_texts(c, local, sizeof local, remote, sizeof remote);
        html_printf(&h, "<tr><td><a href=\"links?type=l4&amp;id=%d\">", c->our_cct);
        html_escape(&h, remote);
        html_printf(&h, "</a></td><td>%04x</td><td>", c->their_cct);
        html_escape(&h, local);
        uint32_t idle = nr_now() - c->last_activity;
        html_printf(&h,
                    "</td><td>%04X</td><td>%s</td><td>%s</td><td>%d</td><td>%ld</td><td>%ld</td>"
                    "<td>%u</td></tr>\r\n",
                    c->our_cct, c->incoming ? "in" : "out", util_fmt_ddmm_hhmm(c->created),
                    c->state, l4_txq_bytes(c), static_cast<long>(c->rxq_bytes), idle & 0xFFFF);
    }
    html_printf(&h, "</table>\r\n");
    return finish(h);
}

int l4_circuit_html(int id, char* out, int size) {
    if (!out || size <= 0) return -1;
    HtmlText h{out, size, 0, false};
    const L4Circuit* c =
        id >= 0 && id <= 0xFFFF ? l4_circuit_find(static_cast<uint16_t>(id)) : nullptr;
    if (!c) {
        html_printf(&h, "Circuit %d not found", id);
        return finish(h);
    }
    Rows rows{&h, " class=\"caption\""};
    html_printf(&h,
                "<center><table class=\"stats\" border=\"0\" cellspacing=\"0\" "
                "cellpadding=\"5\">\r\n<tr><th colspan=2>NetRom L4 Circuit Details</th></tr>\r\n");
    l4_circuit_details(
        c,
        [](void* ctx, const char* label, const char* text) {
            static_cast<const Rows*>(ctx)->row(label, text);
        },
        &rows);
    html_printf(&h, "</table></center>\r\n");
    return finish(h);
}

// The callsign text of the node with that callsign or alias: 1, else 0.
int nr_node_find_name(const char* name, char* call, int size) {
    empty(call, size);
    const NetromNode* n = name ? node_find_name(name) : nullptr;
    if (!n || !call || size <= 0) return 0;
    std::snprintf(call, static_cast<size_t>(size), "%s", ax25_addr_text(n->call));
    return 1;
}

// ---- statistics objects ----

int l3_stats_json(JsonNode* parent) {
    static constexpr const StatTable* k_tables[] = {&g_stat_l3_packets};
    JsonNode* o = json_add_object(parent, "netromL3");
    return o ? stat_rows_json(o, k_tables, 1) : -2;
}

int l4_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    struct Member {
        const char* name;
        unsigned long value;
    };
    struct Group {
        const char* name;
        Member members[6];
        int count;
    };
    const Group groups[] = {
        {"connections",
         {{"current", static_cast<unsigned long>(l4_circuit_count())},
          {"attempted", s.l4_conn_out_tried},
          {"succeeded", s.l4_conn_out_made},
          {"accepted", s.l4_conn_in},
          {"total", s.l4_total},
          {"failures", s.l4_failures}},
         6},
        {"infoFrames",
         {{"sent", s.l4_info_sent},
          {"rcvd", s.l4_info_rcvd},
          {"resent", s.l4_info_resent},
          {"resequenced", s.l4_info_reseq}},
         4},
        {"chokes", {{"sent", s.l4_chokes_sent}, {"rcvd", s.l4_chokes_rcvd}}, 2},
        {"resets", {{"sent", s.l4_resets_sent}, {"rcvd", s.l4_resets_rcvd}}, 2},
        {"totalFrames", {{"sent", s.l4_pkts_sent}, {"rcvd", s.l4_pkts_in}}, 2},
    };
    JsonNode* o = json_add_object(parent, "netromL4");
    if (!o) return -2;
    for (const Group& g : groups) {
        JsonNode* go = json_add_object(o, g.name);
        if (!go) return -2;
        for (int i = 0; i < g.count; i++)
            if (!json_add_ulong(go, g.members[i].name, g.members[i].value)) return -2;
    }
    return json_add_ulong(o, "timeouts", s.l4_t1_timeouts) ? 0 : -2;
}
