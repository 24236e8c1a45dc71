#include "link/link_stats.h"

#include <initializer_list>

#include "base/json.h"
#include "base/mem.h"
#include "base/stats.h"
#include "base/stats_rows.h"
#include "base/ax25_addr.h"
#include "link/ax25_link.h"
#include "link/html_text.h"
#include "link/port.h"
#include "base/timer.h"
#include "link/iface_net.h"
#include "link/ip_peers.h"

namespace {
struct Member {
    const char* name;
    uint32_t value;
};

bool members(JsonNode* o, const Member* m, int n) {
    for (int i = 0; i < n; i++)
        if (!json_add_ulong(o, m[i].name, m[i].value)) return false;
    return true;
}

// "frames": {"totalHeard", "rcvd", "sent", "ignored": {...}, "notSent": {...}}
int frames_block(JsonNode* o, const IpLinkStats& s, const Member* ignored, int n_ignored) {
    JsonNode* f = json_add_object(o, "frames");
    const Member top[] = {{"totalHeard", s.heard}, {"rcvd", s.rcvd}, {"sent", s.sent}};
    const Member not_sent[] = {{"noResolution", s.unsent_resolve},
                               {"noRoute", s.unsent_noroute},
                               {"routeLoop", s.unsent_loop},
                               {"misc", s.unsent_misc}};
    if (!f || !members(f, top, 3)) return -2;
    JsonNode* ig = json_add_object(f, "ignored");
    if (!ig || !members(ig, ignored, n_ignored)) return -2;
    JsonNode* ns = json_add_object(f, "notSent");
    return ns && members(ns, not_sent, 4) ? 0 : -2;
}
} // namespace

void link_stats_sync() {
    NodeStats& s = g_stats;
    s.mem_failures = g_mem.failures;
    s.mem_blocks_now = static_cast<uint32_t>(g_mem.live);
    s.mem_blocks_max = static_cast<uint32_t>(g_mem.peak);
    s.mem_blocks_min = static_cast<uint32_t>(g_mem.low_water);
    s.htcp_bytes_sent = stats_counter_of(s.host_tcp_out);
    s.htcp_bytes_rcvd = stats_counter_of(s.host_tcp_in);
    s.hudp_bytes_sent = stats_counter_of(s.host_udp_out);
    s.l1_bytes_sent = stats_counter_of(s.node_out);
    s.l1_bytes_rcvd = stats_counter_of(s.node_in);
    const L2Stats& l2 = g_l2_stats;
    s.lapb_now = static_cast<uint32_t>(list_count(g_links));
    s.lapb_peak = l2.links_peak > s.lapb_now ? l2.links_peak : s.lapb_now;
    s.lapb_total = l2.links_total;
    s.lapb_heard = l2.frames_in;
    s.lapb_ignored = l2.frames_no_link;
    s.lapb_sent = l2.frames_sent;
    s.lapb_not_sent = l2.frames_failed;
    s.lapb_conn_in = l2.connects;
    s.lapb_conn_out = l2.connects_out;
    s.lapb_conn_in_refused = l2.refused;
    s.lapb_i_rcvd = l2.i_rcvd;
    s.lapb_i_outseq = l2.outseq;
    s.lapb_i_sent = l2.i_sent;
    s.lapb_i_resent = l2.i_resent;
    s.lapb_rej_rcvd = l2.rej_rcvd;
    s.lapb_rej_sent = l2.rej_sent;
    s.lapb_frmr_rcvd = l2.frmr_rcvd;
    s.lapb_frmr_sent = l2.frmr_sent;
    s.lapb_t1_timeouts = l2.t1_expiries;
    const IpLinkStats& ip = g_axip_stats;
    s.axip_heard = ip.heard;
    s.axip_short = ip.too_short;
    s.axip_bad_crc = ip.bad_crc;
    s.axip_unsolicited = ip.unsolicited;
    s.axip_rcvd_ok = ip.rcvd;
    s.axip_sent = ip.sent;
    s.axip_unsent_resolve = ip.unsent_resolve;
    s.axip_unsent_noroute = ip.unsent_noroute;
    s.axip_unsent_loop = ip.unsent_loop;
    s.axip_unsent_other = ip.unsent_misc;
    const IpLinkStats& u = g_axudp_stats;
    s.axudp_heard = u.heard;
    s.axudp_bpq_keepalives = u.keepalives;
    s.axudp_non_axudp = u.non_axudp;
    s.axudp_unsolicited = u.unsolicited;
    s.axudp_rcvd_ok = u.rcvd;
    s.axudp_sent = u.sent;
    s.axudp_unsent_resolve = u.unsent_resolve;
    s.axudp_unsent_noroute = u.unsent_noroute;
    s.axudp_unsent_loop = u.unsent_loop;
    s.axudp_unsent_other = u.unsent_misc;
    const AxtcpStats& t = g_axtcp_stats;
    s.axtcp_heard = t.heard;
    s.axtcp_short = t.too_short;
    s.axtcp_bad_header = t.bad_header;
    s.axtcp_bad_crc = t.bad_crc;
    s.axtcp_rcvd_ok = t.rcvd;
    s.axtcp_sent = t.sent;
    s.axtcp_unsent_notconn = t.unsent_notconn;
    s.axtcp_unsent_other = t.unsent_misc;
    s.axtcp_failed_logins = t.failed_logins;
}

int axip_stats_json(JsonNode* parent) {
    const IpLinkStats& s = g_axip_stats;
    const Member ignored[] = {
        {"tooShort", s.too_short}, {"badCRC", s.bad_crc}, {"unsolicitedAXIP", s.unsolicited}};
    JsonNode* o = json_add_object(parent, "axip");
    return o ? frames_block(o, s, ignored, 3) : -2;
}

int axudp_stats_json(JsonNode* parent) {
    const IpLinkStats& s = g_axudp_stats;
    const Member ignored[] = {{"bpqKeepalives", s.keepalives},
                              {"unsolicitedAxudp", s.unsolicited},
                              {"nonAxudp", s.non_axudp}};
    JsonNode* o = json_add_object(parent, "axudp");
    return o ? frames_block(o, s, ignored, 3) : -2;
}

int axtcp_stats_json(JsonNode* parent) {
    const AxtcpStats& s = g_axtcp_stats;
    JsonNode* o = json_add_object(parent, "axtcp");
    if (!o || !json_add_ulong(o, "failedLogins", s.failed_logins)) return -2;
    JsonNode* f = json_add_object(o, "frames");
    const Member top[] = {{"totalHeard", s.heard}, {"rcvd", s.rcvd}, {"sent", s.sent}};
    const Member ignored[] = {
        {"tooShort", s.too_short}, {"badHeader", s.bad_header}, {"badCRC", s.bad_crc}};
    const Member not_sent[] = {{"notConnected", s.unsent_notconn}, {"misc", s.unsent_misc}};
    if (!f || !members(f, top, 3)) return -2;
    JsonNode* ig = json_add_object(f, "ignored");
    JsonNode* ns = ig && members(ig, ignored, 3) ? json_add_object(f, "notSent") : nullptr;
    return ns && members(ns, not_sent, 2) ? 0 : -2;
}

int ax25_stats_json(JsonNode* parent) {
    static constexpr const StatTable* k_tables[] = {&g_stat_lapb, &g_stat_ax25, &g_stat_ax25_json};
    JsonNode* o = json_add_object(parent, "ax25");
    return o ? stat_rows_json(o, k_tables, 3) : -2;
}

int l2_html_links(char* out, int size) {
    if (size <= 0) return -1;
    out[0] = 0;
    if (!g_links) return 0;
    HtmlText h{out, size, 0, false};
    html_printf(&h, "<table class=\"data\" cellspacing=\"0\" cellpadding=\"5\">\r\n"
                    "<caption>AX25 Layer 2 Links</caption>\r\n<tr>");
    for (const char* col : {"Remote", "Local", "Port", "State", "Vers", "Try", "T3", "Paclen",
                            "Maxframe", "Idle", "Tx Queue", "Rx Queue", "Asm Queue"})
        html_printf(&h, "<th>%s</th>", col);
    html_printf(&h, "</tr>\r\n");
    for (Ax25Link* l = g_links; l; l = list_next(l)) {
        char remote[AX25_CALL_TEXT_MAX], local[AX25_CALL_TEXT_MAX];
        ax25_addr_to_text(l->addr.dest, remote);
        ax25_addr_to_text(l->addr.source, local);
        html_printf(&h, "<tr><td><a href=\"links?type=l2&amp;id=%d\">", l->id);
        html_escape(&h, remote);
        html_printf(&h, "</a></td><td>");
        html_escape(&h, local);
        html_printf(&h, "</td><td>%d</td><td>%u</td><td>%u</td><td>%u</td><td>%u</td><td>%d</td>"
                        "<td>%u</td><td>%u</td><td>%d</td><td>%d</td><td>%d</td></tr>\r\n",
                    l->port ? l->port->number : 0, l->state, l->version, l->retries,
                    l->t3.remaining > 0 ? static_cast<unsigned>(l->t3.remaining) / 18u : 0u,
                    l->paclen, l->maxframe, g_uptime_seconds - l->last_activity,
                    list_count(l->txq), list_count(l->rxq), list_count(l->asmq));
    }
    html_printf(&h, "</table>\r\n");
    return h.overflow ? -1 : h.len;
}
