// The STATS command: the counters as text, by section.
#include <cstdio>
#include "base/command.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/com.h"
#include "link/iface.h"
#include "link/iface_net.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "session/session.h"
#include "web/stats.h"
#include "base/stats_rows.h"
#include "web/web.h"
#include "web/web_sources.h"

namespace {
enum Flags { F_SUMMARY = 1, F_HTTP = 2, F_IP = 4, F_L4 = 8, F_L3 = 16, F_L2 = 32, F_L1 = 64 };

void label(Out* os, const char* format, const char* text) {
    out_set_colour(os, -5);
    out_printf(os, format, text);
    out_set_colour(os, -1);
}
void heading(Out* os, const char* text) {
    label(os, "\r%-17s", text);
}
void heading_wide(Out* os, const char* text) {
    label(os, "\r%-30s", text);
}
void value(Out* os, unsigned long n) {
    out_printf(os, "  %8lu", n);
}
void line_int(Out* os, const char* text, unsigned long n) {
    label(os, "\r  %-20s  ", text);
    out_printf(os, "%lu", n);
}
void line_int_nz(Out* os, const char* text, unsigned long n) {
    if (n) line_int(os, text, n);
}
// One line of a section: its caption, then the count or the bytes.
void text_line(Out* os, const StatLine& line) {
    label(os, "\r  %-20s  ", line.caption);
    if (line.bytes)
        out_puts(os, util_fmt_counter(line.bytes));
    else
        out_printf(os, "%lu", static_cast<unsigned long>(line.count));
}
void rows(Out* os, const StatTable& table) {
    stat_rows_show(os, table, STAT_TEXT, text_line);
}
void title(Out* os, const char* text) {
    out_puts_colour(os, -3, text);
}
void end_list(Out* os) {
    out_putc(os, '\r');
    txt_printf(os, TXT_END_OF_LIST);
}

void port_header(Out* os, bool indent) {
    label(os, indent ? "\r  %-17s" : "\r%-17s", "            Port:");
    for (Port* p = g_ports; p; p = list_next(p))
        out_print_count(os, static_cast<uint32_t>(p->number));
}

uint32_t mean_percent(uint64_t busy) {
    uint64_t ticks = static_cast<uint64_t>(g_uptime_seconds) * 18u;
    return ticks ? static_cast<uint32_t>(busy * 100u / ticks) : 0;
}

void port_load_rows(Out* os, Port* only) {
    struct LoadRow {
        const char* text;
        int which;
    };
    static constexpr LoadRow k_rows[] = {
        {"Tx/Rx Active%", 0}, {"Tx/Rx Peak%", 1}, {"Tx/Rx Mean%", 2}};
    for (const LoadRow& r : k_rows) {
        heading(os, r.text);
        for (Port* p = only ? only : g_ports; p; p = only ? nullptr : list_next(p)) {
            unsigned tx = r.which == 0   ? p->tx_load
                          : r.which == 1 ? p->tx_load_peak
                                         : mean_percent(p->tx_busy_total);
            unsigned rx = r.which == 0   ? p->rx_load
                          : r.which == 1 ? p->rx_load_peak
                                         : mean_percent(p->rx_busy_total);
            out_printf(os, "  %3u/%-3u", tx, rx);
        }
    }
}

struct PortRow {
    const char* text;
    uint32_t (*get)(const Port*);
};
constexpr PortRow k_l2_rows[] = {
    {"L2 Frames heard", [](const Port* p) { return p->cnt.l2_heard; }},
    {"L2 Frames rcvd", [](const Port* p) { return p->cnt.frames_rcvd; }},
    {"L2 Resequenced", [](const Port* p) { return p->cnt.resequenced; }},
    {"L2 Reassembled", [](const Port* p) { return p->cnt.reassembled; }},
    {"L2 Info Received", [](const Port* p) { return p->cnt.info_rcvd; }},
    {"L2 T1 Timeouts", [](const Port* p) { return p->cnt.t1_timeouts; }},
    {"L2 Digipeated", [](const Port* p) { return p->cnt.digipeated; }},
    {"L2 Info Sent", [](const Port* p) { return p->cnt.info_sent; }},
    {"L2 Info re-sent", [](const Port* p) { return p->cnt.info_resent; }},
    {"L2 Fragmented", [](const Port* p) { return p->cnt.fragmented; }},
    {"L2 Frames Sent", [](const Port* p) { return p->cnt.l2_sent; }},
    {"L2 REJ Received", [](const Port* p) { return p->cnt.rej_rcvd; }},
    {"L2 Rx out of seq", [](const Port* p) { return p->cnt.rcvd_outseq; }},
    {"L2 Frames Corrupt", [](const Port* p) { return p->cnt.corrupt; }},
    {"L2 FRMRs Sent", [](const Port* p) { return p->cnt.frmr_sent; }},
    {"L2 FRMRs Rcvd", [](const Port* p) { return p->cnt.frmr_rcvd; }},
};

void l2_rows(Out* os, Port* only) {
    for (const PortRow& r : k_l2_rows) {
        heading(os, r.text);
        for (Port* p = only ? only : g_ports; p; p = only ? nullptr : list_next(p))
            out_print_count(os, r.get(p));
    }
    heading(os, "Bytes Rcvd");
    for (Port* p = only ? only : g_ports; p; p = only ? nullptr : list_next(p))
        out_print_counter(os, &p->cnt.bytes_rcvd);
    heading(os, "Bytes Sent");
    for (Port* p = only ? only : g_ports; p; p = only ? nullptr : list_next(p))
        out_print_counter(os, &p->cnt.bytes_sent);
    heading(os, "Poll Timeouts");
    for (Port* p = only ? only : g_ports; p; p = only ? nullptr : list_next(p))
        out_print_count(os, p->cnt.poll_timeouts);
    port_load_rows(os, only);
}

void l3_port_rows(Out* os, bool indent) {
    static constexpr PortRow k_rows[] = {
        {"L3 Frames Heard", [](const Port* p) { return p->cnt.l3_heard; }},
        {"L3 Frames Rcvd", [](const Port* p) { return p->cnt.l3_rcvd; }},
        {"L3 Frames Sent", [](const Port* p) { return p->cnt.l3_sent; }},
        {"L3 Frames Relayed", [](const Port* p) { return p->cnt.l3_relayed; }},
    };
    for (const PortRow& r : k_rows) {
        label(os, indent ? "\r  %-17s" : "\r%-17s", r.text);
        for (Port* p = g_ports; p; p = list_next(p))
            out_print_count(os, r.get(p));
    }
}

// Line-error counts of an interface: from the serial driver for COM ports.
void line_errors(const Interface* i, uint32_t* com) {
    std::memset(com, 0, sizeof(uint32_t) * COM_COUNTERS);
    if (i->type == IF_ASYNC && i->com > 0) com_line_stats(i->com - 1, com);
}

void l1_rows(Out* os) {
    label(os, "\r%-17s", "       Interface:");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_print_count(os, i->number);
    struct Row {
        const char* text;
        int com; // COM counter, or -1 - interface counter
    };
    static constexpr Row k_rows[] = {
        {"RX Overruns:", COM_OVERRUNS},       {"RX CRC/Parity:", COM_PARITY_ERRORS},
        {"RX Framing err:", COM_FRAMING_ERRORS}, {"RX Break/Abort:", COM_BREAKS},
        {"RX Overflow:", COM_RX_OVERFLOWS},   {"RX Misc. errors:", -1 - IFC_BAD_FRAMES},
        {"RX Read errors:", COM_FAILED_READS},
    };
    heading(os, "RX Bytes:");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_print_counter(os, &i->rxbytes);
    for (const Row& r : k_rows) {
        heading(os, r.text);
        for (Interface* i = g_ifaces; i; i = list_next(i)) {
            uint32_t com[COM_COUNTERS];
            line_errors(i, com);
            out_print_count(os, r.com >= 0 ? com[r.com] : i->counters[-1 - r.com]);
        }
    }
    heading(os, "TX Bytes:");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_print_counter(os, &i->txbytes);
    heading(os, "TX Overflows:");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_print_count(os, i->counters[IFC_REFUSED]);
    heading(os, "TX Underruns:");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_print_count(os, 0);
    heading(os, "TX Write errors:");
    for (Interface* i = g_ifaces; i; i = list_next(i)) {
        uint32_t com[COM_COUNTERS];
        line_errors(i, com);
        out_print_count(os, com[COM_FAILED_WRITES]);
    }
}

void four(Out* os, const char* text, unsigned long a, unsigned long b, unsigned long c,
          unsigned long d) {
    heading_wide(os, text);
    value(os, a);
    value(os, b);
    value(os, c);
    value(os, d);
}
void three(Out* os, const char* text, unsigned long a, unsigned long b, unsigned long c) {
    heading_wide(os, text);
    value(os, a);
    value(os, b);
    value(os, c);
}
void two(Out* os, const char* text, unsigned long a, unsigned long b) {
    heading_wide(os, text);
    value(os, a);
    value(os, b);
}

void summary_lines(Out* os) {
    const StatsCounters& s = g_stats;
    uint32_t up = g_uptime_seconds;
    heading_wide(os, "Time active (mins):");
    value(os, up / 60);
    out_printf(os, "  (%u days %u hours %u min %u sec)", up / 86400, up % 86400 / 3600,
               up % 3600 / 60, up % 60);
    heading_wide(os, "Overruns:");
    value(os, s.timer_overruns);
    three(os, "Memory blocks:  Min/Cur/Max", s.mem_blocks_min, s.mem_blocks_now, s.mem_blocks_max);
    int count = node_count(), size = node_table_size();
    four(os, "Nodes: Cur/Max/Free/Poss", static_cast<unsigned long>(count), s.l3_nodes_peak,
         static_cast<unsigned long>(size - count),
         static_cast<unsigned long>(node_suggested_size()));
    heading_wide(os, "Total bytes sent/rcvd:");
    out_printf(os, "    %s", util_fmt_counter(&s.l1_bytes_sent));
    out_printf(os, "   %s", util_fmt_counter(&s.l1_bytes_rcvd));
    heading_wide(os, "Ccts/MaxCcts L2/L3/L4/TCP:");
    char t[4][24];
    std::snprintf(t[0], sizeof t[0], "%d/%u", l2_link_count(), s.lapb_peak);
    std::snprintf(t[1], sizeof t[1], "%d/%u", l3_link_count(), s.l3_links_peak);
    std::snprintf(t[2], sizeof t[2], "%d/%u", l4_circuit_count(), s.l4_peak);
    std::snprintf(t[3], sizeof t[3], "%d/%u", tcp_connection_count(), s.tcp_peak);
    out_printf(os, "  %8s  %8s  %8s  %8s\r", t[0], t[1], t[2], t[3]);
}

void ip_lines(Out* os, bool extended) {
    const StatsCounters& s = g_stats;
    four(os, "IP Heard/Reasm/Rcvd/Routed:", s.ip_heard, s.ip_reassembled, s.ip_received,
         s.ip_routed);
    three(os, "IP Bad Hdr/Chksum/Version:", s.ip_bad_header, s.ip_bad_cksum, s.ip_bad_version);
    four(os, "IP Sent/Frag/Unsent/Total:", s.ip_sent, s.ip_fragmented, s.ip_unsent,
         s.ip_frag_creates);
    heading_wide(os, "IP Bytes Hrd/Rcvd/Sent/Routed:");
    out_printf(os, "    %s", util_fmt_counter(&s.ip_bytes_heard));
    out_printf(os, "   %s", util_fmt_counter(&s.ip_bytes_rcvd));
    out_printf(os, "   %s", util_fmt_counter(&s.ip_bytes_sent));
    out_printf(os, "   %s", util_fmt_counter(&s.ip_bytes_routed));
    if (!extended) return;
    three(os, "IP NoRoute NoGatewy RouteLoop:", s.ip_no_route, s.ip_no_gateway, s.ip_reciprocal);
    three(os, "IP Ignored Rejected Discarded:", s.ip_ignored, s.ip_reject_route,
          s.ip_discard_route);
    three(os, "IP Denied TTLExpired NoSocket:", s.ip_access_denied, s.ip_ttl_expired,
          s.ip_no_raw_socket);
    three(os, "IP TooBig HostEncap QnEncap:", s.ip_too_big, s.ip_os_rejected, s.ip_encap_error);
    three(os, "IP HdrParam Recursion FromUs:", s.ip_param_problem, s.ip_recursion, s.ip_net_loop);
}

void l4_lines(Out* os) {
    const StatsCounters& s = g_stats;
    three(os, "L4 Connects Tried/Made/Rcvd:", s.l4_conn_out_tried, s.l4_conn_out_made,
          s.l4_conn_in);
    two(os, "L4 total frames Sent/Rcvd:", s.l4_pkts_sent, s.l4_pkts_in);
    four(os, "L4 Info Snt/Rcvd/Resent/Reseq:", s.l4_info_sent, s.l4_info_rcvd, s.l4_info_resent,
         s.l4_info_reseq);
    four(os, "L4 Choke Snt/Rxd RSET Snt/Rxd:", s.l4_chokes_sent, s.l4_chokes_rcvd, s.l4_resets_sent,
         s.l4_resets_rcvd);
    two(os, "L4 Timeouts/Failures:", s.l4_t1_timeouts, s.l4_failures);
    four(os, "L3 Frames Hrd/Rcvd/Sent/Rlyd:", s.l3_pkts_in, s.l3_pkts_rcvd, s.l3_pkts_sent,
         s.l3_relayed);
}

void report_l3(Out* os) {
    title(os, "NetRom Layer 3 Stats:\r");
    rows(os, g_stat_l3_table);
    int size = node_table_size(), poss = node_suggested_size();
    if (poss > size) line_int(os, "Suggest Table Size:", static_cast<unsigned long>(poss));
    rows(os, g_stat_l3_packets);
    port_header(os, true);
    l3_port_rows(os, true);
    end_list(os);
}

void report_lapb(Out* os) {
    title(os, "LAPB Stats:\r");
    rows(os, g_stat_lapb);
    end_list(os);
}

void report_ax25(Out* os) {
    title(os, "AX25 Stats:\r");
    rows(os, g_stat_ax25);
    out_puts(os, "\r\r");
    report_lapb(os);
}

void icmp_block(Out* os, const char* stack, const IcmpCounters& c) {
    char head[64];
    std::snprintf(head, sizeof head, "%s Stats (%s Stack):\r", "ICMP", stack);
    title(os, head);
    stat_icmp_show(os, c, STAT_TEXT, text_line);
    out_puts(os, "\r\r");
}

void report_ncmp(Out* os) {
    title(os, "NCMP Stats:\r");
    for (int i = 0; i < STAT_NCMP_COUNT; i++)
        line_int_nz(os, g_stat_ncmp[i], g_stats.ncmp[i]);
    end_list(os);
}

void report_tcp(Out* os) {
    title(os, "TCP Stats (QnWin Stack):\r");
    rows(os, g_stat_tcp_own);
    out_puts(os, "\r\r");
    title(os, "TCP Stats (Windows Stack):\r");
    rows(os, g_stat_tcp_host);
    end_list(os);
}

void report_mqtt(Out* os) {
    const MqttBrokerCounters& c = g_mqtt_counters;
    title(os, "MQTT Broker Stats:\r");
    for (const MqttCounterRow& r : k_mqtt_broker_rows)
        line_int(os, r.name, c.*r.field);
    line_int(os, "topicBlks", c.num_topics);
    line_int(os, "msgBlks", c.frames_queued);
    line_int(os, "retainBlks", c.retained * 3);
    line_int_nz(os, "msgsDropped", c.dropped);
    out_puts(os, "\r\r");
    title(os, "MQTT Publisher Stats:\r");
    label(os, "\r  %-20s  ", "isConnected");
    out_puts(os, c.pub_connected ? "true" : "false");
    for (const MqttCounterRow& r : k_mqtt_publisher_rows)
        line_int(os, r.name, c.*r.field);
    line_int(os, "msgsQueued", c.pub_queued);
    end_list(os);
}

void report_udp(Out* os) {
    title(os, "UDP Stats (QnWin Stack):\r");
    rows(os, g_stat_udp_own);
    out_puts(os, "\r\r");
    title(os, "UDP Stats (Windows Stack):\r");
    rows(os, g_stat_udp_host);
    end_list(os);
}

void report_smtp(Out* os) {
    title(os, "SMTP Server Statistics\r");
    rows(os, g_stat_smtp_server);
    out_puts(os, "\r\r");
    title(os, "SMTP Client Statistics");
    rows(os, g_stat_smtp_client);
    end_list(os);
}

constexpr const char* k_words[] = {"*",    "ax25", "axip", "axtcp", "axudp", "err",  "icmp",
                                   "ids",  "ip",   "l1",   "l2",    "l3",    "l4",   "lapb",
                                   "mqtt", "ncmp", "nodes", "port", "smtp",  "tcp",  "udp",
                                   nullptr};
} // namespace

int stats_cmd_port(CmdCtx& ctx, int argc, char** argv) {
    Out* os = ctx.out;
    if (argc < 3) {
        txt_printf(os, TXT_SYNTAX, "S[tats] PORT <portnum> [reset]");
        return 0;
    }
    Port* p = util_is_digits(argv[2]) && argv[2][0] ? port_find(std::atoi(argv[2])) : nullptr;
    if (!p) {
        txt_printf(os, TXT_BAD_PORT);
        return 0;
    }
    if (argc > 3 && strcasecmp(argv[3], "reset") == 0) {
        if (ctx.level < LEVEL_SYSOP) {
            txt_printf(os, TXT_DENIED);
            return 0;
        }
        p->cnt = PortCounters{};
        p->tx_busy_total = p->rx_busy_total = 0;
        p->tx_load = p->rx_load = p->tx_load_peak = p->rx_load_peak = 0;
        txt_printf(os, TXT_OK);
        return 0;
    }
    char head[32];
    std::snprintf(head, sizeof head, "Stats for port %d", p->number);
    title(os, head);
    l2_rows(os, p);
    out_putc(os, '\n');
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

void stats_report_tcp(Out* os) {
    stats_sync();
    report_tcp(os);
}

int stats_cmd(CmdCtx& ctx, int argc, char** argv) {
    stats_sync();
    int flags = 0;
    int word = -1;
    if (argc < 2) {
        flags = F_SUMMARY;
    } else {
        word = util_str_index(k_words, argv[1]);
        if (word < 0) {
            txt_printf(ctx.out, TXT_SYNTAX, STATS_SYNTAX);
            return 0;
        }
    }
    const char* w = word >= 0 ? k_words[word] : "";
    if (!std::strcmp(w, "ax25")) return report_ax25(ctx.out), 0;
    if (!std::strcmp(w, "axip")) return axip_stats_text(ctx.out), 0;
    if (!std::strcmp(w, "axudp")) return axudp_stats_text(ctx.out), 0;
    if (!std::strcmp(w, "axtcp")) return axtcp_stats_text(ctx.out), 0;
    if (!std::strcmp(w, "err")) {
        two(ctx.out, "Max Handle / No Handles:", static_cast<unsigned long>(g_stats.highest_socket),
            g_stats.tcp_socket_failures);
        out_putc(ctx.out, '\r');
        return 0;
    }
    if (!std::strcmp(w, "icmp")) {
        icmp_block(ctx.out, "QnWin", g_stats.icmp_own);
        icmp_block(ctx.out, "Windows", g_stats.icmp_host);
        return 0;
    }
    if (!std::strcmp(w, "ids")) {
        if (ctx.access_bit == CMD_ACCESS_FILE || ctx.level >= LEVEL_SYSOP)
            ids_report(ctx.out);
        else
            txt_printf(ctx.out, TXT_SYSOP_ONLY);
        return 0;
    }
    if (!std::strcmp(w, "l3")) return report_l3(ctx.out), 0;
    if (!std::strcmp(w, "lapb")) return report_lapb(ctx.out), 0;
    if (!std::strcmp(w, "mqtt")) return report_mqtt(ctx.out), 0;
    if (!std::strcmp(w, "ncmp")) return report_ncmp(ctx.out), 0;
    if (!std::strcmp(w, "nodes")) {
        node_stats_text(ctx.out);
        end_list(ctx.out);
        return 0;
    }
    if (!std::strcmp(w, "port")) return stats_cmd_port(ctx, argc, argv);
    if (!std::strcmp(w, "smtp")) return report_smtp(ctx.out), 0;
    if (!std::strcmp(w, "tcp")) return report_tcp(ctx.out), 0;
    if (!std::strcmp(w, "udp")) return report_udp(ctx.out), 0;
    if (!std::strcmp(w, "l1")) flags = F_L1;
    if (!std::strcmp(w, "l2")) flags = F_L2;
    if (!std::strcmp(w, "l4")) flags = F_L4;
    if (!std::strcmp(w, "ip")) flags = F_IP;
    if (!std::strcmp(w, "*")) flags = F_SUMMARY | F_HTTP | F_IP | F_L4 | F_L3 | F_L2 | F_L1;
    char head[24];
    char upper[8];
    util_strncpy(upper, w, sizeof upper - 1);
    util_strupr(upper);
    std::snprintf(head, sizeof head, "%s%sStats:\r", upper, upper[0] ? " " : "");
    title(ctx.out, head);
    if (flags & F_SUMMARY) summary_lines(ctx.out);
    if (flags & (F_HTTP | F_SUMMARY))
        four(ctx.out, "HTTP Rqst/Srvd/Bytes/Prxyd:", g_stats.http_requests,
             g_stats.http_pages_served, g_stats.http_bytes_served, g_stats.http_proxied);
    if (flags & (F_IP | F_SUMMARY)) ip_lines(ctx.out, !(flags & F_SUMMARY));
    if (flags & (F_L4 | F_SUMMARY)) l4_lines(ctx.out);
    if (argc < 2) {
        title(ctx.out, "\rUse STATS * to display full stats\r");
        return 0;
    }
    if (flags & (F_L2 | F_L3)) port_header(ctx.out, false);
    if (flags & F_L3) {
        l3_port_rows(ctx.out, false);
        if (flags & F_L2) out_putc(ctx.out, '\r');
    }
    if (flags & F_L2) l2_rows(ctx.out, nullptr);
    if (flags & F_L1) l1_rows(ctx.out);
    out_printf(ctx.out, "\rMaxElapsed=%lu\r", static_cast<unsigned long>(stats_max_elapsed()));
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}
