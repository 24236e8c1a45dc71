// The sections of the "/stats" page.
#include <initializer_list>
#include <cstdio>

#include "base/settings.h"
#include "base/timer.h"
#include "base/util.h"
#include "session/session.h"
#include "web/html.h"
#include "web/stats.h"
#include "base/stats_rows.h"
#include "web/web.h"
#include "web/web_sources.h"

namespace {
const StatsCounters& S() {
    return g_stats;
}

// A caption cell and up to four value cells, "&nbsp;" filling the rest.
void row(Out* os, const char* caption, const char* a, const char* b = nullptr,
         const char* c = nullptr, const char* d = nullptr) {
    html_caption_cell(os, caption);
    for (const char* v : {a, b, c, d}) {
        if (v)
            html_td_text(os, v);
        else
            html_td_nbsp(os);
    }
    html_tr_end(os);
}

struct Num {
    char t[4][32];
    const char* n(int i, unsigned long v) {
        std::snprintf(t[i], sizeof t[i], "%lu", v);
        return t[i];
    }
    const char* c(int i, const ByteCounter& v) {
        std::snprintf(t[i], sizeof t[i], "%s", util_fmt_counter(&v));
        return t[i];
    }
    const char* k(int i, unsigned long v) {
        std::snprintf(t[i], sizeof t[i], "%s", util_fmt_count(v));
        return t[i];
    }
};

void nz(Out* os, const char* caption, unsigned long v) {
    if (v) html_row_caption(os, caption, util_fmt_count(v));
}
void always(Out* os, const char* caption, unsigned long v) {
    Num x;
    html_row_caption(os, caption, x.n(0, v));
}
void counter_nz(Out* os, const char* caption, const ByteCounter& c) {
    if (c.units || c.thousand_millions) html_row_caption(os, caption, util_fmt_counter(&c));
}
// One row of a table: a count shown always plainly, one shown when not
// zero with its thousands marked, or the bytes.
void page_line(Out* os, const StatLine& line) {
    if (line.bytes)
        html_row_caption(os, line.caption, util_fmt_counter(line.bytes));
    else if (line.show == ST_ALWAYS)
        always(os, line.caption, line.count);
    else
        nz(os, line.caption, line.count);
}
void rows(Out* os, const StatTable& table) {
    stat_rows_show(os, table, STAT_PAGE, page_line);
}
void title(Out* os, int span, const char* text) {
    html_table_title(os, span, text);
}
void stack_title(Out* os, int span, const char* proto, const char* stack) {
    char text[64];
    std::snprintf(text, sizeof text, "%s Statistics (%s Stack)", proto, stack);
    title(os, span, text);
}
void spacer(Out* os, int span) {
    html_tag(os, "tr");
    html_td_colspan(os, span);
    http_puts(os, "&nbsp;");
    html_td_end(os);
    html_tr_end(os);
}

void summary(Out* os) {
    const StatsCounters& s = S();
    Num x;
    uint32_t up = g_uptime_seconds;
    title(os, 5, "Statistics Summary");
    html_caption_cell(os, "Time active (mins):");
    html_td_text(os, x.n(0, up / 60));
    html_td_colspan(os, 3);
    char text[80];
    std::snprintf(text, sizeof text, "(%u days %u hours %u min %u sec)", up / 86400,
                  up % 86400 / 3600, up % 3600 / 60, up % 60);
    html_escape(os, text);
    html_td_end(os);
    html_tr_end(os);
    row(os, "Overruns:", x.n(0, s.timer_overruns));
    row(os, "Memory blocks:  Min / Cur / Max", x.n(0, s.mem_blocks_min), x.n(1, s.mem_blocks_now),
        x.n(2, s.mem_blocks_max));
    int count = node_count(), size = node_table_size();
    row(os, "Nodes: Cur / Max / Free / Poss", x.n(0, static_cast<unsigned long>(count)),
        x.n(1, s.l3_nodes_peak), x.n(2, static_cast<unsigned long>(size - count)),
        x.n(3, static_cast<unsigned long>(node_suggested_size())));
    row(os, "Sessions: Current / Peak / Total", x.n(0, s.sessions_now), x.n(1, s.sessions_peak),
        x.n(2, s.sessions_total));
    row(os, "Curr Ccts: L2 / L4 / TCP1 / TCP2", x.n(0, static_cast<unsigned long>(l2_link_count())),
        x.n(1, static_cast<unsigned long>(l4_circuit_count())),
        x.n(2, static_cast<unsigned long>(tcp_connection_count())), x.n(3, s.htcp_now));
    row(os, "Peak Ccts: L2 / L4 / TCP1 / TCP2", x.n(0, s.lapb_peak), x.n(1, s.l4_peak),
        x.n(2, s.tcp_peak), x.n(3, s.htcp_peak));
    row(os, "Total Ccts L2 / L4 / TCP1 / TCP2:", x.n(0, s.lapb_total), x.n(1, s.l4_total),
        x.n(2, s.tcp_total), x.n(3, s.htcp_total));
    row(os, "HTTP: Requests / Srvd / L4 / Prxyd:", x.n(0, s.http_requests),
        x.n(1, s.http_pages_served), x.n(2, s.http_l4_requests), x.n(3, s.http_proxied));
    row(os, "TCP Bytes: Sent1 / Rcvd1 / Sent2 / Rcvd2", x.c(0, s.tcp_bytes_sent),
        x.c(1, s.tcp_bytes_rcvd), x.c(2, s.htcp_bytes_sent), x.c(3, s.htcp_bytes_rcvd));
    row(os, "IP Frames: Heard / Reasm / Rcvd / Routed:", x.n(0, s.ip_heard),
        x.n(1, s.ip_reassembled), x.n(2, s.ip_received), x.n(3, s.ip_routed));
    row(os, "IP Bad: Header / Checksum / Version", x.n(0, s.ip_bad_header), x.n(1, s.ip_bad_cksum),
        x.n(2, s.ip_bad_version));
    row(os, "IP Frames: Sent / Frag / Unsent / Total", x.n(0, s.ip_sent), x.n(1, s.ip_fragmented),
        x.n(2, s.ip_unsent), x.n(3, s.ip_frag_creates));
    row(os, "IP Bytes: Hrd / Rcvd / Sent / Routed", x.c(0, s.ip_bytes_heard),
        x.c(1, s.ip_bytes_rcvd), x.c(2, s.ip_bytes_sent), x.c(3, s.ip_bytes_routed));
    row(os, "L4 Connects Tried / Made / Rcvd:", x.n(0, s.l4_conn_out_tried),
        x.n(1, s.l4_conn_out_made), x.n(2, s.l4_conn_in));
    row(os, "L4 Info: Sent / Rcvd / Resent / Reseq", x.n(0, s.l4_info_sent), x.n(1, s.l4_info_rcvd),
        x.n(2, s.l4_info_resent), x.n(3, s.l4_info_reseq));
    row(os, "L4 Choke Snt/Rxd, RSET Snt/Rxd:", x.n(0, s.l4_chokes_sent), x.n(1, s.l4_chokes_rcvd),
        x.n(2, s.l4_resets_sent), x.n(3, s.l4_resets_rcvd));
    row(os, "L4 FrmSent / FrmRcvd / BytSent / BytRcvd", x.n(0, s.l4_pkts_sent),
        x.n(1, s.l4_pkts_in), x.c(2, s.l4_octets_sent), x.c(3, s.l4_octets_in));
    row(os, "L4 Timeouts / Failures", x.n(0, s.l4_t1_timeouts), x.n(1, s.l4_failures));
    row(os, "L3 Frames: Heard / Rcvd / Sent / Relayed", x.n(0, s.l3_pkts_in),
        x.n(1, s.l3_pkts_rcvd), x.n(2, s.l3_pkts_sent), x.n(3, s.l3_relayed));
    row(os, "L2 Connects: In / Out / Refused / Failed", x.k(0, s.lapb_conn_in),
        x.k(1, s.lapb_conn_out), x.k(2, s.lapb_conn_in_refused), x.k(3, s.lapb_conn_out_failed));
    row(os, "L2 Frames Heard / Rcvd / Reseq / Reasm", x.k(0, s.ax_heard), x.k(1, s.ax_received),
        x.k(2, s.ax_reseq), x.k(3, s.ax_reassembled));
    row(os, "L2 Info Frames Rcvd / Outseq / Sent / Frag", x.k(0, s.lapb_i_rcvd),
        x.k(1, s.lapb_i_outseq), x.k(2, s.lapb_i_sent), x.k(3, s.ax_fragmented));
    row(os, "L2 FramesSent / REJRcvd / Digid / Corrupt", x.k(0, s.ax_sent_total),
        x.k(1, s.lapb_rej_rcvd), x.k(2, s.ax_digid), x.k(3, s.ax_tx_corrupt));
    row(os, "L1 Bytes Received / Sent", x.c(0, s.l1_bytes_rcvd), x.c(1, s.l1_bytes_sent));
}

void section_l1(Out* os) {
    title(os, 2, "Layer 1 Statistics");
    html_row_caption(os, "Total Bytes Received:", util_fmt_counter(&S().l1_bytes_rcvd));
    html_row_caption(os, "Total Bytes Transmitted:", util_fmt_counter(&S().l1_bytes_sent));
}

void section_l2(Out* os) {
    const StatsCounters& s = S();
    html_stats_start(os);
    title(os, 2, "AX25 Layer 2 Statistics");
    always(os, "RX Total Frames:", s.ax_rcvd);
    html_row_caption(os, "RX Total Bytes:", util_fmt_counter(&s.ax_bytes_rcvd));
    always(os, "RX Corrupt Frames:", s.ax_corrupt);
    always(os, "RX Frames Ignored:", s.ax_ignored);
    always(os, "RX Multicast Frames:", s.ax_multicast);
    always(os, "Frames Digipeated:", s.ax_digid);
    always(os, "TX Frames Sent:", s.ax_sent);
    html_row_caption(os, "TX Bytes Sent:", util_fmt_counter(&s.ax_bytes_sent));
    always(os, "TX Frames Discarded:", s.ax_discarded);
    always(os, "TX Errors:", s.ax_send_errors);
    always(os, "Max Links Allowed:", static_cast<unsigned long>(g_cfg.max_links));
    html_stats_next(os);
    title(os, 2, "LAPB Sub-layer");
    always(os, "Current Links:", static_cast<unsigned long>(l2_link_count()));
    always(os, "Peak Links:", s.lapb_peak);
    always(os, "Total Links:", s.lapb_total);
    always(os, "Total Frames Rcvd:", s.lapb_heard);
    always(os, "Total Frames Sent", s.lapb_sent);
    nz(os, "Frames Ignored:", s.lapb_ignored);
    always(os, "Incoming Connects Accepted:", s.lapb_conn_in);
    nz(os, "Incoming Connects Refused:", s.lapb_conn_in_refused);
    always(os, "Outgoing Connects Accepted:", s.lapb_conn_out);
    nz(os, "Outgoing Connects Refused:", s.lapb_conn_out_failed);
    always(os, "INFO Frames Rcvd:", s.lapb_i_rcvd);
    nz(os, "INFO Rcvd Out of Sequence:", s.lapb_i_outseq);
    always(os, "INFO Frames Sent:", s.lapb_i_sent);
    always(os, "INFO Frames Resent:", s.lapb_i_resent);
    nz(os, "REJ Frames Rcvd:", s.lapb_rej_rcvd);
    nz(os, "REJ Frames Sent:", s.lapb_rej_sent);
    nz(os, "FRMRs Rcvd:", s.lapb_frmr_rcvd);
    nz(os, "FRMRs Sent:", s.lapb_frmr_sent);
    nz(os, "Frames Not Sent:", s.lapb_not_sent);
    nz(os, "T1 Timeouts:", s.lapb_t1_timeouts);
    nz(os, "Link Failures:", s.lapb_link_failures);
    html_stats_end(os);
}

void section_l3(Out* os) {
    const StatsCounters& s = S();
    html_stats_start(os);
    title(os, 2, "NetRom Routing Information");
    int count = node_count(), size = node_table_size(), poss = node_suggested_size();
    always(os, "Known Nodes:", static_cast<unsigned long>(count));
    always(os, "Table Slots Free:", static_cast<unsigned long>(size - count));
    always(os, "Peak Table Occupancy:", s.l3_nodes_peak);
    always(os, "Nodes Table Overflows:", s.l3_overflows);
    if (poss > size) always(os, "Suggested Table Size:", static_cast<unsigned long>(poss));
    char extra[4096];
    if (node_stats_html(extra, sizeof extra) > 0) http_puts(os, extra);
    html_stats_next(os);
    title(os, 2, "Netrom Layer 3 Statistics");
    always(os, "Broadcast Packets Heard:", s.l3_bcasts_heard);
    always(os, "Incoming Packets:", s.l3_pkts_in);
    html_row_caption(os, "Incoming Octets:", util_fmt_counter(&s.l3_octets_in));
    always(os, "Incoming Packets Faulty:", s.l3_in_faulty);
    always(os, "Incoming Packets Ignored:", s.l3_in_ignored);
    always(os, "Incoming Packets Relayed:", s.l3_relayed);
    always(os, "Packets Received:", s.l3_pkts_rcvd);
    always(os, "Packets Sent:", s.l3_pkts_sent);
    always(os, "Outgoing Packets Dropped:", s.l3_out_dropped);
    always(os, "Outgoing Packet Errors:", s.l3_out_errors);
    always(os, "Outgoing Packets:", s.l3_out_pkts);
    html_row_caption(os, "Outgoing Octets:", util_fmt_counter(&s.l3_out_octets));
    always(os, "Neighbour Link Failures:", s.l3_link_failures);
    html_stats_end(os);
}

void section_l4(Out* os) {
    const StatsCounters& s = S();
    title(os, 2, "Netrom Layer 4 Statistics");
    nz(os, "Incoming Packets:", s.l4_pkts_in);
    counter_nz(os, "Incoming Octets:", s.l4_octets_in);
    nz(os, "Outgoing Packets Discarded:", s.l4_out_discarded);
    nz(os, "Outgoing Packets Sent:", s.l4_pkts_sent);
    counter_nz(os, "Outgoing Octets Sent:", s.l4_octets_sent);
    nz(os, "Incoming Connects Accepted:", s.l4_conn_in);
    nz(os, "Outgoing Connects Tried:", s.l4_conn_out_tried);
    nz(os, "Outgoing Connects Made:", s.l4_conn_out_made);
    always(os, "Circuits Now:", static_cast<unsigned long>(l4_circuit_count()));
    nz(os, "Concurrent Circuits Peak:", s.l4_peak);
    nz(os, "Total Circuits Since Boot:", s.l4_total);
    nz(os, "INFO Packets Received:", s.l4_info_rcvd);
    nz(os, "INFO Packets Sent:", s.l4_info_sent);
    nz(os, "INFO Packets Resent:", s.l4_info_resent);
    nz(os, "INFO Packets Resequenced:", s.l4_info_reseq);
    nz(os, "L4T1 Timeouts:", s.l4_t1_timeouts);
    nz(os, "Chokes Received:", s.l4_chokes_rcvd);
    nz(os, "Chokes Sent:", s.l4_chokes_sent);
    nz(os, "Circuit Resets Received:", s.l4_resets_rcvd);
    nz(os, "Circuit Resets Sent:", s.l4_resets_sent);
    nz(os, "Circuit Failures:", s.l4_failures);
    spacer(os, 2);
    title(os, 2, "NCMP Statistics");
    for (int i = 0; i < STAT_NCMP_COUNT; i++)
        nz(os, g_stat_ncmp[i], s.ncmp[i]);
}

void section_ip(Out* os) {
    const StatsCounters& s = S();
    stack_title(os, 2, "IP", "QnWin");
    html_row_caption(os, "Datagrams Heard:", util_fmt_count(s.ip_heard));
    counter_nz(os, "Bytes Heard:", s.ip_bytes_heard);
    nz(os, "Datagrams Discarded - Bad Header:", s.ip_bad_header);
    nz(os, "Datagrams Discarded - Bad Checksum:", s.ip_bad_cksum);
    nz(os, "Datagrams Discarded - Bad IP Version:", s.ip_bad_version);
    nz(os, "Datagrams Discarded - Parameter Problem", s.ip_param_problem);
    nz(os, "Datagrams Discarded - Stack Recursion", s.ip_recursion);
    nz(os, "Datagrams Discarded - Network Loop", s.ip_net_loop);
    nz(os, "Datagrams Discarded - Access Denied:", s.ip_access_denied);
    nz(os, "Datagrams Ignored:", s.ip_ignored);
    nz(os, "Datagrams Reassembled:", s.ip_reassembled);
    nz(os, "Datagrams Received:", s.ip_received);
    counter_nz(os, "Bytes Received:", s.ip_bytes_rcvd);
    nz(os, "Datagrams Routed:", s.ip_routed);
    counter_nz(os, "Bytes Routed:", s.ip_bytes_routed);
    nz(os, "Datagrams Sent:", s.ip_sent);
    counter_nz(os, "Bytes Sent", s.ip_bytes_sent);
    nz(os, "Datagrams Fragmented:", s.ip_fragmented);
    nz(os, "Datagrams Unsent:", s.ip_unsent);
    nz(os, "Total Fragments Sent:", s.ip_frag_creates);
    nz(os, "Datagrams Unsent - No Route:", s.ip_no_route);
    nz(os, "Datagrams Unsent - No Gateway:", s.ip_no_gateway);
    nz(os, "Datagrams Unsent - Reciprocal Route", s.ip_reciprocal);
    nz(os, "Datagrams Unsent - 'reject' Route", s.ip_reject_route);
    nz(os, "Datagrams Unsent - 'discard' Route:", s.ip_discard_route);
    nz(os, "Datagrams Unsent - TTL Expired:", s.ip_ttl_expired);
    nz(os, "Datagrams Unsent - No Socket:", s.ip_no_raw_socket);
    nz(os, "Datagrams Unsent - Too Big:", s.ip_too_big);
    nz(os, "Datagrams Unsent - Rejected by O/S", s.ip_os_rejected);
    nz(os, "Datagrams Unsent - Encapsulation Error", s.ip_encap_error);
    spacer(os, 2);
    title(os, 2, "AXIP Statistics");
    always(os, "Total frames heard:", s.axip_heard);
    nz(os, "Frames ignored (too short):", s.axip_short);
    nz(os, "Frames ignored (bad CRC):", s.axip_bad_crc);
    nz(os, "Frames ignored (unsolicited):", s.axip_unsolicited);
    nz(os, "Valid frames received:", s.axip_rcvd_ok);
    always(os, "Frames sent:", s.axip_sent);
    nz(os, "Frames unsent (resolution failure):", s.axip_unsent_resolve);
    nz(os, "Frames unsent (no route):", s.axip_unsent_noroute);
    nz(os, "Frames unsent (routing loop):", s.axip_unsent_loop);
    nz(os, "Frames unsent (miscellaneous reasons):", s.axip_unsent_other);
}

void icmp_rows(Out* os, const IcmpCounters& c) {
    stat_icmp_show(os, c, STAT_PAGE, page_line);
}

void section_icmp(Out* os) {
    html_stats_start(os);
    stack_title(os, 2, "ICMP", "QnWin");
    icmp_rows(os, S().icmp_own);
    html_stats_next(os);
    stack_title(os, 2, "ICMP", "Windows");
    icmp_rows(os, S().icmp_host);
    html_stats_end(os);
}

// The node's own stack and the host's, one above the other, then the
// column of the carrier over that protocol.
void stacks(Out* os, const char* proto, const StatTable& own, const StatTable& host,
            const char* carrier) {
    html_stats_start(os);
    stack_title(os, 2, proto, "QnWin");
    rows(os, own);
    spacer(os, 2);
    stack_title(os, 2, proto, "Windows");
    rows(os, host);
    html_stats_next(os);
    title(os, 2, carrier);
}

void section_udp(Out* os) {
    const StatsCounters& s = S();
    stacks(os, "UDP", g_stat_udp_own, g_stat_udp_host, "AXUDP Statistics");
    nz(os, "Total frames heard:", s.axudp_heard);
    nz(os, "BPQ keepalives ignored:", s.axudp_bpq_keepalives);
    nz(os, "Other non-AXUDP frames ignored:", s.axudp_non_axudp);
    nz(os, "Unsolicited AXUDP frames ignored:", s.axudp_unsolicited);
    nz(os, "Valid AXUDP frames received:", s.axudp_rcvd_ok);
    nz(os, "Frames sent:", s.axudp_sent);
    nz(os, "Frames unsent (resolution failure):", s.axudp_unsent_resolve);
    nz(os, "Frames unsent (no route):", s.axudp_unsent_noroute);
    nz(os, "Frames unsent (routing loop):", s.axudp_unsent_loop);
    nz(os, "Frames unsent (misc reasons):", s.axudp_unsent_other);
    html_stats_end(os);
}

void section_tcp(Out* os) {
    const StatsCounters& s = S();
    stacks(os, "TCP", g_stat_tcp_own, g_stat_tcp_host, "AXTCP Statistics");
    struct Row {
        const char* text;
        uint32_t v;
    };
    const Row rows[] = {{"Total AX25 frames heard:", s.axtcp_heard},
                        {"Frames ignored (too short):", s.axtcp_short},
                        {"Frames ignored (bad header):", s.axtcp_bad_header},
                        {"Frames ignored (bad CRC):", s.axtcp_bad_crc},
                        {"Frames received OK:", s.axtcp_rcvd_ok},
                        {"Frames sent:", s.axtcp_sent},
                        {"Frames unsent (not connected):", s.axtcp_unsent_notconn},
                        {"Frames unsent (miscellaneous reasons):", s.axtcp_unsent_other},
                        {"Failed / blocked logins:", s.axtcp_failed_logins}};
    for (const Row& r : rows)
        always(os, r.text, r.v);
    html_stats_end(os);
}

void section_misc(Out* os) {
    const StatsCounters& s = S();
    title(os, 2, "Miscellaneous Statistics");
    struct Row {
        const char* text;
        uint32_t v;
    };
    const Row rows[] = {{"L2 Sessions In:", s.lapb_sessions_in},
                        {"L4 Sessions In:", s.l4_sessions_in},
                        {"Telnet Sessions In:", s.telnet_sessions_in},
                        {"Console Sessions:", s.console_sessions},
                        {"HTTP Terminal Sessions:", s.http_term_sessions},
                        {"Blog Direct Sessions:", s.blog_direct_sessions},
                        {"Blog Converted Sessions:", s.blog_converted_sessions},
                        {"Blog Listings via CLI:", s.blog_list_cli},
                        {"Blog Listings via HTTP:", s.blog_list_http},
                        {"Blog Post Views via CLI:", s.blog_view_cli},
                        {"Blog Post Views via HTTP:", s.blog_view_http},
                        {"Blog New Posts via CLI:", s.blog_post_cli},
                        {"Blog New Posts via HTTP:", s.blog_post_http},
                        {"Blog New Replies va CLI:", s.blog_reply_cli},
                        {"Blog New Replies via HTTP:", s.blog_reply_http},
                        {"Blog New Likes via CLI:", s.blog_like_cli},
                        {"Blog New Likes via HTTP:", s.blog_like_http},
                        {"Blog Total Posts:", s.blog_posts},
                        {"Blog Total Likes:", s.blog_likes},
                        {"Blog Total Replies:", s.blog_replies}};
    for (const Row& r : rows)
        nz(os, r.text, r.v);
    time_t last = static_cast<time_t>(s.blog_last_post);
    html_row_caption(os, "Last Blog Post:", util_fmt_rfc822_date(&last));
    nz(os, "Total Sessions:", s.sessions_total);
}

void section_smtp(Out* os) {
    html_stats_start(os);
    title(os, 2, "SMTP Server Statistics");
    rows(os, g_stat_smtp_server);
    html_stats_next(os);
    title(os, 2, "SMTP Client Statistics");
    rows(os, g_stat_smtp_client);
    html_stats_end(os);
}
} // namespace

void stats_html_page(Out* os, int kind, int level) {
    stats_sync();
    html_center(os);
    html_table_start(os, -1, 0, 0, 5, "stats");
    switch (kind) {
    case 1:
        section_l1(os);
        break;
    case 2:
        section_l2(os);
        break;
    case 3:
        section_l3(os);
        break;
    case 4:
        section_l4(os);
        break;
    case 5:
        section_ip(os);
        break;
    case 6:
        section_icmp(os);
        break;
    case 7:
        section_udp(os);
        break;
    case 8:
        section_tcp(os);
        break;
    case 9:
        section_misc(os);
        break;
    case 10:
        section_smtp(os);
        break;
    case 299:
        if (level >= LEVEL_TRUSTED) title(os, 2, "IDS Statistics");
        break;
    default:
        summary(os);
        break;
    }
    html_table_end(os);
}
