#include "base/stats_rows.h"

#include <cstring>

#include "base/json.h"
#include "base/settings.h"

namespace {
constexpr StatShow NO = ST_NO, ALL = ST_ALWAYS, NZ = ST_NONZERO;
using S = StatsCounters;

constexpr StatRow row(const char* text, StatShow ts, const char* page, StatShow ps,
                      uint32_t S::*count) {
    return {text, ts, page, ps, {count, nullptr, nullptr}};
}
constexpr StatRow row(const char* text, StatShow ts, const char* page, StatShow ps,
                      ByteCounter S::*bytes) {
    return {text, ts, page, ps, {nullptr, bytes, nullptr}};
}
constexpr StatRow row(const char* text, StatShow ts, const char* page, StatShow ps,
                      uint32_t (*figure)()) {
    return {text, ts, page, ps, {nullptr, nullptr, figure}};
}

uint32_t (*s_figures[SF_FIGURES])();

uint32_t links_allowed() {
    return static_cast<uint32_t>(g_cfg.max_links);
}
uint32_t nodes_known() {
    return s_figures[SF_NODES_KNOWN] ? s_figures[SF_NODES_KNOWN]() : 0;
}
uint32_t node_slots_free() {
    return s_figures[SF_NODE_SLOTS_FREE] ? s_figures[SF_NODE_SLOTS_FREE]() : 0;
}
// A counter only the JSON shows.
template <typename V> constexpr StatRow json_only(const char* member, uint8_t at, V value) {
    return row(nullptr, NO, nullptr, NO, value).in_json(member, at);
}

constexpr StatRow k_ax25[] = {
    row("RX Total Frames", ALL, "RX Total Frames:", ALL, &S::ax_rcvd),
    row("RX Total Bytes:", NZ, "RX Total Bytes:", ALL, &S::ax_bytes_rcvd),
    row("RX Corrupt Frames:", NZ, "RX Corrupt Frames:", ALL, &S::ax_corrupt)
        .in_json("frames/corrupt", 9),
    row("RX Frames Ignored:", NZ, "RX Frames Ignored:", ALL, &S::ax_ignored),
    row("Frames Digipeated:", NZ, "Frames Digipeated:", ALL, &S::ax_digid)
        .in_json("frames/digipeated", 20),
    row("RX Multicast Frames:", NZ, "RX Multicast Frames:", ALL, &S::ax_multicast),
    row("TX Frames Sent:", ALL, "TX Frames Sent:", ALL, &S::ax_sent),
    row("TX Bytes Sent:", NZ, "TX Bytes Sent:", ALL, &S::ax_bytes_sent),
    row("TX Frames Discarded:", NZ, "TX Frames Discarded:", ALL, &S::ax_discarded),
    row("TX Errors:", NZ, "TX Errors:", ALL, &S::ax_send_errors),
    row(nullptr, NO, "Max Links Allowed:", ALL, links_allowed),
};
constexpr uint8_t k_ax25_page[] = {0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 10};

constexpr StatRow k_lapb[] = {
    row("Circuits Now:", ALL, "Current Links:", ALL, &S::lapb_now)
        .in_json("connections/current", 0),
    row("Circuits Peak:", ALL, "Peak Links:", ALL, &S::lapb_peak).in_json("connections/peak", 1),
    row("Circuits Limit:", ALL, nullptr, NO, links_allowed),
    row("ConnectsIn Accepted:", NZ, "Incoming Connects Accepted:", ALL, &S::lapb_conn_in)
        .in_json("connections/accepted", 3),
    row("ConnectsIn Refused:", NZ, "Incoming Connects Refused:", NZ, &S::lapb_conn_in_refused)
        .in_json("connections/refused", 5),
    row("ConnectsOut OK:", NZ, "Outgoing Connects Accepted:", ALL, &S::lapb_conn_out)
        .in_json("connections/initiated", 2),
    row("ConnectsOut Failed:", NZ, "Outgoing Connects Refused:", NZ, &S::lapb_conn_out_failed)
        .in_json("connections/failed", 6),
    row("Frames Heard:", NZ, "Total Frames Rcvd:", ALL, &S::lapb_heard),
    row("Frames Received:", NZ, nullptr, NO, &S::lapb_rcvd),
    row("Frames Ignored:", NZ, "Frames Ignored:", NZ, &S::lapb_ignored),
    row("INFO Frames Rcvd:", NZ, "INFO Frames Rcvd:", ALL, &S::lapb_i_rcvd)
        .in_json("frames/infoRcvd", 14),
    row("INFO Rcvd OutSeq:", NZ, "INFO Rcvd Out of Sequence:", NZ, &S::lapb_i_outseq)
        .in_json("frames/rcvdOutOfSeq", 11),
    row("REJ Frames Rcvd:", NZ, "REJ Frames Rcvd:", NZ, &S::lapb_rej_rcvd)
        .in_json("frames/rejRcvd", 15),
    row("REJ Frames Sent:", NZ, "REJ Frames Sent:", NZ, &S::lapb_rej_sent),
    row("FRMR Frames Rcvd:", NZ, "FRMRs Rcvd:", NZ, &S::lapb_frmr_rcvd).in_json("rcvdFRMR", 22),
    row("FRMR Frames Sent:", NZ, "FRMRs Sent:", NZ, &S::lapb_frmr_sent).in_json("sentFRMR", 23),
    row("INFO Frames Sent:", NZ, "INFO Frames Sent:", ALL, &S::lapb_i_sent)
        .in_json("frames/infoSent", 16),
    row("INFO Frames Resent:", NZ, "INFO Frames Resent:", ALL, &S::lapb_i_resent)
        .in_json("frames/infoResent", 17),
    row("Total Frames Sent", ALL, "Total Frames Sent", ALL, &S::lapb_sent),
    row("Frames Unsent:", NZ, "Frames Not Sent:", NZ, &S::lapb_not_sent),
    row("T1 Timeouts:", NZ, "T1 Timeouts:", NZ, &S::lapb_t1_timeouts).in_json("t1Timeouts", 21),
    row(nullptr, NO, "Total Links:", ALL, &S::lapb_total).in_json("connections/total", 4),
    row(nullptr, NO, "Link Failures:", NZ, &S::lapb_link_failures),
};
constexpr uint8_t k_lapb_page[] = {0,  1,  21, 7,  18, 9,  3,  4,  5,  6, 10,
                                   11, 16, 17, 12, 13, 14, 15, 19, 20, 22};

constexpr StatRow k_l3_table[] = {
    row("Known Nodes:", ALL, "Known Nodes:", ALL, nodes_known),
    row("Table Free Slots:", ALL, "Table Slots Free:", ALL, node_slots_free),
    row("Nodes Table Peak:", ALL, "Peak Table Occupancy:", ALL, &S::l3_nodes_peak),
    row("Table Overflows:", ALL, "Nodes Table Overflows:", ALL, &S::l3_overflows),
};

constexpr StatRow k_l3_packets[] = {
    row("Brdcast Pkts Heard:", NZ, "Broadcast Packets Heard:", ALL, &S::l3_bcasts_heard),
    row("Incoming Packets:", NZ, "Incoming Packets:", ALL, &S::l3_pkts_in)
        .in_json("frames/heard", 0),
    row("Incoming Octets:", NZ, "Incoming Octets:", ALL, &S::l3_octets_in),
    row("In Pkts Faulty:", NZ, "Incoming Packets Faulty:", ALL, &S::l3_in_faulty),
    row("In Pkts Ignored:", NZ, "Incoming Packets Ignored:", ALL, &S::l3_in_ignored),
    row("In Pkts Relayed:", NZ, "Incoming Packets Relayed:", ALL, &S::l3_relayed)
        .in_json("frames/relayed", 3),
    row("Packets Received:", NZ, "Packets Received:", ALL, &S::l3_pkts_rcvd)
        .in_json("frames/rcvd", 1),
    row("Packets Sent:", NZ, "Packets Sent:", ALL, &S::l3_pkts_sent).in_json("frames/sent", 2),
    row("Out Pkts Dropped:", NZ, "Outgoing Packets Dropped:", ALL, &S::l3_out_dropped),
    row("Out Pkt Errors:", NZ, "Outgoing Packet Errors:", ALL, &S::l3_out_errors),
    row("Outgoing Packets:", NZ, "Outgoing Packets:", ALL, &S::l3_out_pkts),
    row("Outgoing Octets:", NZ, "Outgoing Octets:", ALL, &S::l3_out_octets),
    row("Neighbr Link Fails:", NZ, "Neighbour Link Failures:", ALL, &S::l3_link_failures),
};

constexpr StatRow k_tcp_own[] = {
    row("Current Circuits:", ALL, "Current Circuits:", ALL, &S::tcp_now),
    row("Peak Circuits:", NZ, "Peak Circuits:", NZ, &S::tcp_peak),
    row("Total Circuits:", ALL, "Total Circuits:", NZ, &S::tcp_total),
    row("Connects In:", NZ, "Connects In:", NZ, &S::tcp_conn_in),
    row("Connects Out:", NZ, "Connects Out:", NZ, &S::tcp_conn_out),
    row("Connects In Refused:", NZ, "Connects In Refused:", NZ, &S::tcp_conn_in_refused),
    row("Connects In Failed:", NZ, "Connects In Failed:", NZ, &S::tcp_conn_in_failed),
    row("ConnectsOut Refused:", NZ, "Connects Out Refused:", NZ, &S::tcp_conn_out_refused),
    row("Resets Rcvd:", NZ, "Resets Rcvd:", NZ, &S::tcp_resets_rcvd),
    row("Resets Sent:", NZ, "Resets Sent:", NZ, &S::tcp_resets_sent),
    row("Segments Rcvd:", NZ, "Segments Rcvd:", NZ, &S::tcp_segs_rcvd),
    row("Segments Sent:", NZ, "Segments Sent:", NZ, &S::tcp_segs_sent),
    row("Segments Resent:", NZ, "Segments Resent:", NZ, &S::tcp_segs_resent),
    row("Estab Resets:", NZ, "Estab Resets:", NZ, &S::tcp_estab_resets),
    row("Receive Errors:", NZ, "Receive Errors:", NZ, &S::tcp_rcv_errors),
    row("Rcvd Checksum errs:", NZ, "Rcvd Checksum errors:", NZ, &S::tcp_cksum_errors),
    row("Rcvd Runt Segments:", NZ, "Rcvd Runt Segments:", NZ, &S::tcp_runts),
    row("No Socket Errors:", NZ, "No Socket Errors:", NZ, &S::tcp_no_socket),
    row("Rcvd Broadcasts:", NZ, "Rcvd Broadcasts:", NZ, &S::tcp_bcasts),
    row("Precedence Errors:", NZ, "Precedence Errors:", NZ, &S::tcp_prec_errors),
    row("Timeouts:", NZ, "Timeouts:", NZ, &S::tcp_timeouts),
    row("Bytes Rcvd:", NZ, "Bytes Rcvd:", ALL, &S::tcp_bytes_rcvd),
    row("Bytes Sent:", NZ, "Bytes Sent:", ALL, &S::tcp_bytes_sent),
};

constexpr StatRow k_tcp_host[] = {
    row("Current Circuits:", ALL, "Current Circuits:", ALL, &S::htcp_now),
    row("Peak Circuits:", NZ, "Peak Circuits:", NZ, &S::htcp_peak),
    row("Total Circuits:", ALL, "Total Circuits:", NZ, &S::htcp_total),
    row("Connects In:", NZ, "Connects In:", NZ, &S::htcp_conn_in),
    row("Connects In Refused:", NZ, "Connects In Refused:", NZ, &S::refused_connections),
    row("Connects In Failed:", NZ, "Connects In Failed:", NZ, &S::failed_connections),
    row("Connects Out:", NZ, "Connects Out:", NZ, &S::htcp_conn_out),
    row("Bytes Rcvd:", NZ, "Bytes Rcvd:", ALL, &S::htcp_bytes_rcvd),
    row("Bytes Sent:", NZ, "Bytes Sent:", ALL, &S::htcp_bytes_sent),
};

constexpr StatRow k_udp_own[] = {
    row("Sockets Open:", ALL, "Sockets Open:", ALL, &S::udp_sockets),
    row("Segments Rcvd:", ALL, "Segments Rcvd:", ALL, &S::udp_rcvd),
    row("Segments Sent:", ALL, "Segments Sent:", ALL, &S::udp_sent_own),
    row("Bytes Rcvd:", NZ, "Bytes rcvd:", NZ, &S::udp_bytes_rcvd),
    row("Bytes Sent:", NZ, "Bytes Sent:", NZ, &S::udp_bytes_sent),
    row("Runt Segments Rcvd:", NZ, "Malformed segments rcvd:", NZ, &S::udp_runts),
    row("Rcvd Chksum Errors:", NZ, "Segments rcvd with bad checksum:", NZ, &S::udp_bad_cksum),
    row("Unwanted Segs rcvd:", NZ, "Unwanted segments rcvd:", NZ, &S::udp_unwanted),
    row("Bcast Segs Rcvd:", NZ, "Broadcast segments:", NZ, &S::udp_bcast),
    row("Empty Segments Rcvd:", NZ, "Empty Segments Rcvd:", NZ, &S::udp_empty),
    row("Segs frm banned IP:", NZ, "Segments ignored from banned IP's:", NZ, &S::udp_banned),
    row("Segments Not Sent:", NZ, "Segments Not Sent:", NZ, &S::udp_not_sent),
};
constexpr uint8_t k_udp_own_page[] = {0, 2, 4, 1, 3, 5, 6, 7, 8, 9, 10, 11};

constexpr StatRow k_udp_host[] = {
    row("Sockets Open:", ALL, "Sockets Open:", ALL, &S::hudp_sockets),
    row("Segments Rcvd:", ALL, "Segments Rcvd:", ALL, &S::hudp_rcvd),
    row("Segments Sent:", ALL, "Segments Sent:", ALL, &S::udp_sent),
    row("Bytes rcvd:", NZ, "Bytes rcvd:", NZ, &S::hudp_bytes_rcvd),
    row("Bytes Sent:", NZ, "Bytes Sent:", NZ, &S::hudp_bytes_sent),
    row("Unwanted segs rcvd:", NZ, "Unwanted segments rcvd:", NZ, &S::hudp_unwanted),
    row("Segs frm banned IP:", NZ, "Segments ignored from banned IP's:", NZ, &S::hudp_banned),
    row("Empty Segments Rcvd:", NZ, "Empty Segments Rcvd:", NZ, &S::hudp_empty),
    row("Segments Not Sent:", NZ, "Segments Not Sent:", NZ, &S::udp_send_failures),
};
constexpr uint8_t k_udp_host_page[] = {0, 2, 4, 1, 3, 5, 7, 6, 8};

constexpr StatRow k_smtp_server[] = {
    row("Current Sessions:", ALL, "Current Sessions:", ALL, &S::smtp_srv_now),
    row("Total Sessions:", ALL, "Total Sessions:", ALL, &S::smtp_srv_total),
    row("NRL4 Sessions:", NZ, "NRL4 Sessions:", NZ, &S::smtp_srv_l4),
    row("Client Timeouts:", NZ, "Client Timeouts:", NZ, &S::smtp_srv_timeouts),
    row("Msgs Received:", NZ, "Msgs Received:", NZ, &S::smtp_msgs_rcvd),
    row("Msgs Delivered:", NZ, "Msgs Delivered:", NZ, &S::smtp_msgs_delivered),
    row("Msgs Relayed:", NZ, "Msgs Relayed:", NZ, &S::smtp_msgs_relayed),
    row("Msgs Refused:", NZ, "Msgs Refused:", NZ, &S::smtp_msgs_refused),
    row("Msgs Failed:", NZ, "Msgs Failed:", NZ, &S::smtp_msgs_failed),
    row("Msgs Undelivered:", NZ, "Msgs Undelivered:", NZ, &S::smtp_msgs_undelivered),
};

constexpr StatRow k_smtp_client[] = {
    row("Current Sessions:", ALL, "Current Sessions:", ALL, &S::smtp_cli_now),
    row("Total Sessions:", ALL, "Total Sessions:", ALL, &S::smtp_cli_total),
    row("Resolution Failures:", NZ, "Resolution Failures:", NZ, &S::smtp_cli_resolve_fail),
    row("Initiation Failures:", NZ, "Initiation Failures:", NZ, &S::smtp_cli_init_fail),
    row("Connection Failures:", NZ, "Connection Failures:", NZ, &S::smtp_cli_conn_fail),
    row("Session Timeouts:", NZ, "Session Timeouts:", NZ, &S::smtp_cli_timeouts),
    row("Msgs for Delivery:", ALL, "Msgs Awaiting Delivery:", NZ, &S::smtp_cli_awaiting),
    row("Messages Delivered:", ALL, "Messages Delivered:", NZ, &S::smtp_cli_delivered),
    row("Messages Forwarded:", ALL, "Messages Forwarded:", NZ, &S::smtp_cli_forwarded),
    row("Messages Returned:", ALL, "Messages Returned:", NZ, &S::smtp_cli_returned),
};

// The AX.25 counters the STATS command and the page leave out.
constexpr StatRow k_ax25_json[] = {
    json_only("frames/heard", 7, &S::ax_heard),
    json_only("frames/heardUI", 8, &S::ax_ui_heard),
    json_only("frames/received", 10, &S::ax_received),
    json_only("frames/resequenced", 12, &S::ax_reseq),
    json_only("frames/reassembled", 13, &S::ax_reassembled),
    json_only("frames/totalSent", 18, &S::ax_sent_total),
    json_only("frames/fragmented", 19, &S::ax_fragmented),
    json_only("bytesRcvd", 24, &S::ax_port_bytes_rcvd),
    json_only("bytesSent", 25, &S::ax_port_bytes_sent),
    json_only("pollTimeouts", 26, &S::kiss_poll_timeouts),
};

template <int N> constexpr StatTable table(const StatRow (&rows)[N]) {
    return {rows, N, nullptr, N};
}
template <int N, int M>
constexpr StatTable table(const StatRow (&rows)[N], const uint8_t (&page_order)[M]) {
    return {rows, N, page_order, M};
}
} // namespace

const StatTable g_stat_ax25 = table(k_ax25, k_ax25_page);
const StatTable g_stat_lapb = table(k_lapb, k_lapb_page);
const StatTable g_stat_l3_table = table(k_l3_table);
const StatTable g_stat_l3_packets = table(k_l3_packets);
const StatTable g_stat_tcp_own = table(k_tcp_own);
const StatTable g_stat_tcp_host = table(k_tcp_host);
const StatTable g_stat_udp_own = table(k_udp_own, k_udp_own_page);
const StatTable g_stat_udp_host = table(k_udp_host, k_udp_host_page);
const StatTable g_stat_smtp_server = table(k_smtp_server);
const StatTable g_stat_smtp_client = table(k_smtp_client);
const StatTable g_stat_ax25_json = table(k_ax25_json);

void stat_figure_register(StatFigure which, uint32_t (*figure)()) {
    if (which >= 0 && which < SF_FIGURES) s_figures[which] = figure;
}

const char* const g_stat_ncmp[STAT_NCMP_COUNT] = {
    "Total Pkts Heard:",  "Total Pkts Rcvd:",   "Echo Requests Rcvd:", "Echo Requests Sent:",
    "Echo Replies Rcvd:", "Echo Replies Sent:", "Info Pkts Rcvd:",     "Info Pkts Sent:",
    "Probes Rcvd:",       "Probes Sent:",       "Probe Replies Rcvd:", "Probe Replies Sent:",
    "Unicasts Rcvd:",     "Unicasts Sent:",     "Dest Unreach Rcvd:",  "Dest Unreach Sent:",
    "Rcvd Unknown Type:", "Total Pkts Sent:",   "Total Pkts Unsent:"};

namespace {
// An ICMP counter of one stack: a counter of the record, or the messages
// of one type received or sent.
struct IcmpStatRow {
    const char* text;
    StatShow text_show;
    const char* page;
    StatShow page_show;
    uint32_t IcmpCounters::*count;
    uint8_t type;
    bool sent;
};
using I = IcmpCounters;
constexpr IcmpStatRow k_icmp[] = {
    {"Total Msgs Rcvd:", ALL, "Total Msgs Rcvd:", ALL, &I::rcvd, 0, false},
    {"Corrupt Msgs Rcvd:", NZ, nullptr, NO, &I::corrupt, 0, false},
    {nullptr, NO, "Multicasts Ignored:", NZ, &I::multicasts_ignored, 0, false},
    {"Dest Unreach Rcvd:", NZ, "Dest Unreach Rcvd:", NZ, nullptr, 3, false},
    {"Dest Unreach Sent:", NZ, "Dest Unreach Sent:", NZ, nullptr, 3, true},
    {"TTL Exceeded Rcvd:", NZ, "TTL Exceeded Rcvd:", NZ, nullptr, 11, false},
    {"TTL Exceeded Sent:", NZ, "TTL Exceeded Sent:", NZ, nullptr, 11, true},
    {"Param Probs Rcvd:", NZ, "Param Probs Rcvd:", NZ, nullptr, 12, false},
    {"Param Probs Sent:", NZ, "Param Probs Sent:", NZ, nullptr, 12, true},
    {"Source Quench Rcvd:", NZ, "Source Quench Rcvd:", NZ, nullptr, 4, false},
    {"Source Quench Sent:", NZ, "Source Quench Sent:", NZ, nullptr, 4, true},
    {"Redirects Rcvd:", NZ, "Redirects Rcvd:", NZ, nullptr, 5, false},
    {"Redirects Sent:", NZ, "Redirects Sent:", NZ, nullptr, 5, true},
    {"Echo Requests Rcvd:", NZ, "Echo Requests Rcvd:", NZ, nullptr, 8, false},
    {"Echo Replies Sent:", NZ, "Echo Replies Sent:", NZ, nullptr, 0, true},
    {"Echo Requests Sent:", NZ, "Echo Requests Sent:", NZ, nullptr, 8, true},
    {"Echo Replies Rcvd:", NZ, "Echo Replies Rcvd:", NZ, nullptr, 0, false},
    {"Time Stamps Rcvd:", NZ, "Time Stamps Rcvd:", NZ, nullptr, 13, false},
    {"Time Replies Sent:", NZ, "Time Replies Sent:", NZ, nullptr, 14, true},
    {"Time Stamps Sent:", NZ, "Time Stamps Sent:", NZ, nullptr, 13, true},
    {"Time Replies Rcvd:", NZ, "Time Replies Rcvd:", NZ, nullptr, 14, false},
    {"AddrMask Rqsts Sent:", NZ, "AddrMask Requests Sent:", NZ, nullptr, 17, true},
    {"AddrMask Rplys Rcvd:", NZ, "AddrMask Replies Rcvd:", NZ, nullptr, 18, false},
    {"AddrMask Rqsts Rcvd:", NZ, "AddrMask Requests Rcvd:", NZ, nullptr, 17, false},
    {"AddrMask Rplys Sent:", NZ, "AddrMask Replies Sent:", NZ, nullptr, 18, true},
    {"Total Msgs Sent:", ALL, "Total Msgs Sent:", ALL, &I::sent, 0, false},
    {"Msgs Unsent:", NZ, "Msgs Unsent:", NZ, &I::unsent, 0, false},
};

uint32_t count_of(const StatValue& v) {
    return v.count ? g_stats.*v.count : v.figure ? v.figure() : 0;
}

bool shown(const StatLine& line) {
    if (!line.caption || line.show == ST_NO) return false;
    if (line.show == ST_ALWAYS) return true;
    return line.bytes ? (line.bytes->units || line.bytes->thousand_millions) : line.count != 0;
}
} // namespace

void stat_rows_show(Out* os, const StatTable& table, StatDisplay display, StatEmit emit) {
    int n = display == STAT_PAGE ? table.page_count : table.count;
    for (int k = 0; k < n; k++) {
        const StatRow& r =
            table.rows[display == STAT_PAGE && table.page_order ? table.page_order[k] : k];
        const StatValue& v = r.value;
        StatLine line{display == STAT_PAGE ? r.page : r.text,
                      display == STAT_PAGE ? r.page_show : r.text_show, count_of(v),
                      v.bytes ? &(g_stats.*v.bytes) : nullptr};
        if (shown(line)) emit(os, line);
    }
}

void stat_icmp_show(Out* os, const IcmpCounters& c, StatDisplay display, StatEmit emit) {
    for (const IcmpStatRow& r : k_icmp) {
        uint32_t value = r.count ? c.*r.count : r.sent ? c.sent_type[r.type] : c.rcvd_type[r.type];
        StatLine line{display == STAT_PAGE ? r.page : r.text,
                      display == STAT_PAGE ? r.page_show : r.text_show, value, nullptr};
        if (shown(line)) emit(os, line);
    }
}

int stat_rows_json(JsonNode* section, const StatTable* const* tables, int count) {
    constexpr int MEMBERS_MAX = 64;
    const StatRow* at[MEMBERS_MAX] = {};
    for (int t = 0; t < count; t++)
        for (int k = 0; k < tables[t]->count; k++) {
            const StatRow& r = tables[t]->rows[k];
            if (r.json && r.json_at < MEMBERS_MAX) at[r.json_at] = &r;
        }
    JsonNode* object = nullptr;
    const char* object_name = nullptr;
    size_t object_len = 0;
    for (const StatRow* r : at) {
        if (!r) continue;
        JsonNode* into = section;
        const char* name = r->json;
        if (const char* slash = std::strchr(name, '/')) {
            size_t len = static_cast<size_t>(slash - name);
            if (!object || len != object_len || std::strncmp(name, object_name, len) != 0) {
                char title[32];
                if (len >= sizeof title) return -2;
                std::memcpy(title, name, len);
                title[len] = 0;
                object = json_add_object(section, title);
                object_name = name;
                object_len = len;
                if (!object) return -2;
            }
            into = object;
            name = slash + 1;
        }
        const StatValue& v = r->value;
        bool added = v.bytes ? json_add_counter(into, name, g_stats.*v.bytes) != nullptr
                             : json_add_ulong(into, name, count_of(v)) != nullptr;
        if (!added) return -2;
    }
    return 0;
}
