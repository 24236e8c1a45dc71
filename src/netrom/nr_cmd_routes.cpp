// The ROUTES command (neighbour listings, one neighbour's information and
// statistics, ADD and DROP), BLEVEL, NRR, BCPOLL, BCAST and the "!l3l" list.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/command.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25.h"
#include "link/axroute.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_cmd.h"

namespace {
constexpr uint32_t ALL = 0x1f, SYSOP = 0x3c;
constexpr const char* ROUTES_SYNTAX = "R[outes] [ A[dd] | D[rop]  | L[oad] |  R[etr] |  S[tatus] | "
                                      "Q[ual] | T[ime] | X[tra] ] | [<callsign> <portnum>]";
const char* const k_state_names[] = {"closed", "opening", "open", "failed"};
const char k_state_chars[] = {' ', '~', '>', 'x'};

int sub_add(CmdCtx& ctx, int argc, char** argv);
int sub_drop(CmdCtx& ctx, int argc, char** argv);
int sub_help(CmdCtx& ctx, int argc, char** argv);
int sub_listing(CmdCtx& ctx, int argc, char** argv);
int sub_stats(CmdCtx& ctx, int argc, char** argv);

const CommandEntry k_sub[] = {
    {"Add", 4, SYSOP, sub_add,
     "RO[ute] A[dd] <call> <port> <qual> [!] [V DIGI,DIGI] [max] [fra] [pac]", "Add Netrom route"},
    {"Drop", 3, SYSOP, sub_drop, "RO[ute] D[rop] <call> <port>", "Delete a Netrom route"},
    {"Help", 1, ALL, sub_help, "H[elp]", "Show routes subcommands and descriptions"},
    {"Load", 1, ALL, sub_listing, "R[outes] L[oad] [port]",
     "List Netrom routes, showing traffic load"},
    {"Qual", 1, ALL, sub_listing, "R[outes] Q[ual] [port]",
     "List Netrom routes, showing Quality estimates"},
    {"Retr", 1, ALL, sub_listing, "R[outes] R[etr] [port]",
     "List Netrom routes, showing Retry rates"},
    {"Stats", 3, ALL, sub_stats, "R[oute] S[tats] <call> <port> [reset]",
     "Show Status / Statistics for a route"},
    {"Time", 1, ALL, sub_listing, "R[outes] T[ime] [port]",
     "List Netrom routes, showing trip Times"},
    {"Xtra", 1, ALL, sub_listing, "R[outes] X[tra] [port]",
     "List Netrom routes, showing extra info"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};

const char* hundredths(unsigned v) {
    return util_fmt_hundredths(v);
}

const char* when(uint32_t t) {
    return t ? util_fmt_ddmm_hhmm(static_cast<time_t>(t)) : "";
}

// A record with zeros where a route has none.
const AxRoute& link_record(const NetromRoute* r) {
    static const AxRoute zero{};
    return r->axr ? *r->axr : zero;
}

const char* retry_figure(const NetromRoute* r) {
    static char text[12];
    int pct = r->axr ? axr_retry_percent(r->axr) / 100 : 0;
    if (pct == 0) return "*";
    std::snprintf(text, sizeof text, "%d", pct);
    return text;
}

long load_of(const AxRoute& a) {
    return route_channel_load(&a);
}

void listing(Out* os, char letter, int port) {
    txt_printf(os, TXT_ROUTES_TITLE);
    bool first = true;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        if (port && r->port != port) continue;
        if (first) {
            txt_printf(os, TXT_ROUTES_HEAD);
            switch (letter) {
            case 0:
                break;
            case 'L':
                txt_printf(os, TXT_ROUTES_LOAD_HEAD);
                break;
            case 'Q':
                txt_printf(os, TXT_ROUTES_QUAL_HEAD);
                break;
            case 'T':
                txt_printf(os, TXT_ROUTES_TIME_HEAD);
                break;
            case 'X':
                txt_printf(os, TXT_ROUTES_RETRY_HEAD);
                break;
            default:
                txt_printf(os, TXT_ROUTES_EXTRA_HEAD);
                break;
            }
            out_putc(os, '\r');
            first = false;
        }
        const AxRoute& a = link_record(r);
        int nodes = letter == 'T' ? route_count_nodes_via(r, 0) : r->nodes_via;
        out_printf(os, "%c %2d %-9s %3d %3d%s %c ", k_state_chars[r->link_state & 3], r->port,
                   ax25_addr_text(r->addr.dest), r->quality, nodes,
                   (r->flags & RTF_LOCKED) ? "!" : " ", (r->flags & RTF_NONRF) ? 'N' : 'Y');
        switch (letter) {
        case 0:
            break;
        case 'L':
            out_printf(os, " %3d%% %5d %5d %5d %5ld  %s",
                       static_cast<int>(route_uptime_tenths(r) / 10), static_cast<int>(a.rate_peak),
                       static_cast<int>(a.rate_best), static_cast<int>(a.rate_mean), load_of(a),
                       when(r->last_heard));
            break;
        case 'Q':
            out_printf(os, "  %3d  %3d  %3d   %3d", r->q_est, r->q_min, r->q_max, r->q_dev);
            break;
        case 'T':
            out_printf(os, "%3d  %6s  %3d  %5u  %3u  %5u", route_count_nodes_via(r, 1),
                       hundredths(r->link_tt), r->flags, r->maxtt, r->maxhops, r->their_maxtt);
            break;
        case 'X':
            out_printf(os, " %6lu  %6lu  %3s%% %6s", static_cast<unsigned long>(a.sent),
                       static_cast<unsigned long>(a.resent), retry_figure(r),
                       hundredths(a.retry_ratio));
            out_printf(os, " %6s  %s", hundredths(a.retry_peak), when(a.retry_peak_time));
            break;
        default:
            out_printf(os, "%3d  %5d  %3d  %6lu  %6lu  %3s%% %s", a.maxframe,
                       static_cast<int>(a.frack), a.paclen, static_cast<unsigned long>(a.sent),
                       static_cast<unsigned long>(a.resent), retry_figure(r), when(r->nodes_heard));
            break;
        }
        out_putc(os, '\r');
    }
    txt_printf(os, TXT_END_OF_LIST);
}

// Listing arguments: an optional letter word and/or a port number.
int run_listing(Out* os, int argc, char** argv) {
    char letter = 0;
    const char* port_word = nullptr;
    if (argc > 1) {
        if (std::isdigit(static_cast<unsigned char>(argv[1][0])))
            port_word = argv[1];
        else {
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
            if (argc > 2) port_word = argv[2];
        }
    }
    int port = port_word ? std::atoi(port_word) : 0;
    if (port_word && !port_find(port)) {
        txt_printf(os, TXT_BAD_PORT);
        return 0;
    }
    listing(os, letter, port);
    return 0;
}

int sub_listing(CmdCtx& ctx, int argc, char** argv) {
    // argv[0] is the view word.
    char* args[3] = {nullptr, argv[0], argc > 1 ? argv[1] : nullptr};
    return run_listing(ctx.out, argc > 1 ? 3 : 2, args);
}

void route_info(Out* os, NetromRoute* r) {
    out_set_colour(os, COL_PROMPT);
    out_printf(os, "Info for Route %s:\r", ax25_addr_text(r->addr.dest));
    out_set_colour(os, COL_NORMAL);
    stats_line_int(os, "Port Number:", r->port);
    stats_line_text(os, "Link State:", k_state_names[r->link_state & 3]);
    stats_line_int(os, "Assigned Quality:", r->quality);
    stats_line_int(os, "Quality Estimate:", r->q_est);
    if (r->q_min != r->q_max) {
        stats_line_int(os, "QualMin Estimate:", r->q_min);
        stats_line_int(os, "QualMax Estimate:", r->q_max);
        stats_line_int(os, "Quality Mean Dev:", r->q_dev);
    }
    if (r->link_tt) stats_line_text(os, "Fwd Trip Time (s):", hundredths(r->link_tt));
    if (r->rev_tt) stats_line_text(os, "Rev Trip Time (s):", hundredths(r->rev_tt));
    stats_line_int(os, "Total Nodes Via:", r->nodes_via);
    stats_line_int(os, "INP3 Nodes Via:", route_count_nodes_via(r, 1));
    if (r->axr) {
        const AxRoute& a = *r->axr;
        char buf[96];
        stats_line_int(os, "Paclen:", a.paclen);
        stats_line_int(os, "Maxframe:", a.maxframe);
        stats_line_int(os, "Frack (ms):", static_cast<long>(a.frack));
        stats_line_int(os, "Max Trip Time:", r->maxtt);
        stats_line_int(os, "Their Maxtt:", r->their_maxtt);
        stats_line_int(os, "Max Hopcount:", r->maxhops);
        stats_line_int(os, "Their MaxHops:", r->their_maxhops);
        route_flags_text(buf, sizeof buf, r->flags);
        stats_line_text(os, "Flags:", buf);
        stats_line_int(os, "Frames Sent:", static_cast<long>(a.sent));
        stats_line_int(os, "Frames Resent:", static_cast<long>(a.resent));
        stats_line_text(
            os, "Retry Rate Mean %:", hundredths(static_cast<unsigned>(axr_retry_percent(&a))));
        if (a.resent) {
            stats_line_text(os, "Retry Rate Now %:", hundredths(a.retry_ratio));
            stats_line_text(os, "Retry Rate Max %:", hundredths(a.retry_peak));
            if (a.retry_peak_time)
                stats_line_text(os, "Retry Max Time:", util_fmt_date_time(a.retry_peak_time));
        }
        stats_line_int(os, "TX Mean bytes/s:", static_cast<long>(a.rate_mean));
        stats_line_int(os, "TX Mean Peak:", static_cast<long>(a.rate_best));
        stats_line_int(os, "TX Peak bytes/s:", static_cast<long>(a.rate_peak));
        stats_line_int(os, "Channel Load byt/s:", load_of(a));
        stats_line_text(
            os, "Link Uptime %:", util_fmt_tenths(static_cast<int>(route_uptime_tenths(r))));
        stats_line_int(os, "Link Failures:", static_cast<long>(r->failures));
        if (r->nodes_heard)
            stats_line_text(os, "Nodes Bcast Rcvd:", util_fmt_date_time(r->nodes_heard));
        if (r->last_heard) stats_line_text(os, "Last Heard:", util_fmt_date_time(r->last_heard));
    }
    out_putc(os, '\r');
}

NetromRoute* route_by_words(const char* call_word, const char* port_word) {
    uint8_t call[AX25_ADDR_LEN];
    if (!ax25_addr_from_text(call, call_word)) return nullptr;
    return route_find_call(call, std::atoi(port_word));
}

void not_found(Out* os, const char* word) {
    char safe[64];
    txt_printf(os, TXT_NOT_FOUND, nr_safe_text(word, safe, sizeof safe));
}

void value_line(Out* os, const char* label, const char* text) {
    stats_label(os, 2, label, 20, 1);
    out_printf(os, "%-8s", text);
}

void value_int(Out* os, const char* label, long v) {
    char t[24];
    std::snprintf(t, sizeof t, "%ld", v);
    value_line(os, label, t);
}

void route_reset(NetromRoute* r) {
    r->first_up = r->last_up = r->nodes_heard = r->last_heard = 0;
    r->up_count = r->peer_kind = 0;
    r->link_state = RTS_CLOSED;
    r->q_est = r->q_min = r->q_max = r->q_dev = 0;
    std::memset(r->history, 0, sizeof r->history);
    if (AxRoute* a = r->axr) {
        a->sent = a->resent = a->rcvd = a->lost = 0;
        a->retry_ratio = a->retry_peak = a->retry_low = 0;
        a->retry_peak_time = a->retry_low_time = 0;
        a->rate_mean = a->rate_best = a->rate_peak = 0;
        a->bytes_sent = a->bytes_resent = a->bytes_rcvd = a->bytes_lost = 0;
        a->win_bytes = a->win_resent = 0;
        a->connected_secs = 0;
        a->linked_since = nr_now();
        axr_rate_start(a);
    }
}

void route_status(Out* os, NetromRoute* r) {
    char up[AX25_CALL_TEXT_MAX], port[8];
    util_strupr(ax25_addr_to_text(r->addr.dest, up));
    std::snprintf(port, sizeof port, "%d", r->port);
    out_set_colour(os, COL_PROMPT);
    out_printf(os, "Status of route %s, port %s:\r", up, port);
    out_set_colour(os, COL_NORMAL);
    static const char* const states[] = {"Not connected", "Connecting", "Connected", "Failed"};
    static const char* const peers[] = {"Unknown", "Quarnel", "(X)net", "TheNetNode", "BPQnode"};
    value_line(os, "Link uptime (%):", util_fmt_tenths(static_cast<int>(route_uptime_tenths(r))));
    value_line(os, "Connection state:", states[r->link_state & 3]);
    value_int(os, "Link Reconnections:", r->up_count > 1 ? static_cast<long>(r->up_count - 1) : 0);
    value_line(os, r->link_state == RTS_OPEN ? "Connected since:" : "Last at:",
               r->last_up ? util_fmt_date_time(r->last_up) : "--");
    value_line(os, "Locked Route:", (r->flags & RTF_LOCKED) ? "Yes" : "No");
    value_line(os, "Uses-RF:", (r->flags & RTF_NONRF) ? "No" : "Yes");
    value_line(os, "PeerType:", peers[r->peer_kind <= 4 ? r->peer_kind : 0]);
    value_int(os, "Assigned quality:", r->quality);
    value_line(os, "Autoqual:", (r->flags & RTF_AUTOQUAL) ? "Yes" : "No");
    value_int(os, "Measured Quality:", r->q_est);
    value_int(os, "Min:", r->q_min);
    value_int(os, "Max:", r->q_max);
    value_int(os, "Std-Dev:", r->q_dev);
    const AxRoute& a = link_record(r);
    if (r->axr) {
        value_int(os, "AX25 MaxFrame:", a.maxframe);
        value_int(os, "Paclen:", a.paclen);
        value_int(os, "Frack:", static_cast<long>(a.frack));
    }
    bool theirs = r->flags & RTF_INP3;
    value_line(os, "Our INP3 Enabled:", r->maxtt ? "Yes" : "No");
    value_line(os, "Their INP3 Enabled:", theirs ? "Yes" : "No");
    if (r->maxtt) {
        value_int(os, "Our MaxTripTime:", r->maxtt);
        if (theirs) value_int(os, "Their MaxTripTime:", r->their_maxtt);
        value_int(os, "Our MaxHops:", r->maxhops);
        if (theirs) value_int(os, "Their MaxHops:", r->their_maxhops);
        value_line(os, "Our SNTT (sec):", hundredths(r->link_tt));
        if (theirs) value_line(os, "Their SNTT (sec):", hundredths(r->rev_tt));
        value_int(os, "Our INP Version:", r->our_version);
        if (theirs) value_int(os, "Their INP version:", r->their_version);
    }
    value_int(os, "Total nodes via:", route_count_nodes_via(r, 0));
    value_int(os, "INP3 nodes via:", route_count_nodes_via(r, 1));
    if (r->axr) {
        value_int(os, "L2 INFO frms sent:", static_cast<long>(a.sent));
        value_int(os, "L2 INFO frms rcvd:", static_cast<long>(a.rcvd));
        value_int(os, "L2 INFO frm resent:", static_cast<long>(a.resent));
        value_int(os, "L2 INFO frms lost:", static_cast<long>(a.lost));
        value_line(os,
                   "TX retry rate (%):", hundredths(static_cast<unsigned>(axr_retry_percent(&a))));
        value_int(os, "RX loss rate (%):",
                  a.rcvd ? static_cast<long>(static_cast<uint64_t>(a.lost) * 100 / a.rcvd) : 0);
        value_line(os, "Retry rate now (%):", hundredths(a.retry_ratio));
        value_line(os, "Retry rate max (%):", hundredths(a.retry_peak));
        if (a.retry_peak_time) value_line(os, "At Time:", util_fmt_ddmm_hhmm(a.retry_peak_time));
        value_int(os, "TX peak bytes/sec:", static_cast<long>(a.rate_peak));
        value_int(os, "TX best bytes/sec:", static_cast<long>(a.rate_best));
        value_int(os, "TX mean bytes/sec:", static_cast<long>(a.rate_mean));
        value_int(os, "Channel load bps:", load_of(a));
        value_int(os, "L2 bytes sent:", static_cast<long>(a.bytes_sent));
        value_int(os, "L2 bytes rcvd:", static_cast<long>(a.bytes_rcvd));
    }
    value_line(os, "First connected:", r->first_up ? util_fmt_date_time(r->first_up) : "--");
    if (r->nodes_heard) value_line(os, "Nodes bcast rcvd:", util_fmt_date_time(r->nodes_heard));
    if (r->last_heard) value_line(os, "Last traffic rcvd:", util_fmt_date_time(r->last_heard));
    out_putc(os, '\r');
    if (r->history[0].time) {
        out_puts_colour(os, COL_PROMPT, "\rConnection History:\r");
        for (const RouteHistory& h : r->history) {
            if (!h.time) break;
            out_printf(os, "%s  %s\r", util_fmt_date_time(h.time),
                       h.event ? "Connected" : "Disconnected");
        }
    }
    txt_printf(os, TXT_END_OF_LIST);
}

int sub_stats(CmdCtx& ctx, int argc, char** argv) {
    NetromRoute* r = route_by_words(argv[1], argv[2]);
    if (!r) {
        not_found(ctx.out, argv[1]);
        return 0;
    }
    if (argc > 3 && std::toupper(static_cast<unsigned char>(argv[3][0])) == 'R') {
        if (nr_cmd_level(ctx) < 2) {
            txt_printf(ctx.out, TXT_DENIED);
            return 0;
        }
        route_reset(r);
        txt_printf(ctx.out, TXT_OK);
        return 0;
    }
    route_status(ctx.out, r);
    return 0;
}

int sub_add(CmdCtx& ctx, int argc, char** argv) {
    char line[256];
    size_t n = 0;
    line[0] = 0;
    for (int i = 1; i < argc; i++) {
        int w = std::snprintf(line + n, sizeof line - n, "%s%s", i > 1 ? " " : "", argv[i]);
        if (w < 0 || static_cast<size_t>(w) >= sizeof line - n) break;
        n += static_cast<size_t>(w);
    }
    out_print_result(ctx.out, route_add_line(line));
    return 0;
}

int sub_drop(CmdCtx& ctx, int, char** argv) {
    NetromRoute* r = route_by_words(argv[1], argv[2]);
    if (r) route_drop(r);
    out_print_result(ctx.out, r ? 0 : -1);
    return 0;
}

int sub_help(CmdCtx& ctx, int, char**) {
    nr_cmd_help(ctx, "Route ", k_sub);
    return 0;
}
} // namespace

int route_count_nodes_via(const NetromRoute* r, int time_only) {
    int count = 0;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n)) {
        int b = node_best_route(n);
        if (b < 0) continue;
        const NodeRouteSlot& s = n->slots[b];
        if ((s.flags & SLOT_DIRECT) || s.route != r) continue;
        if (time_only && s.obs >= g_cfg.obs_min) continue;
        count++;
    }
    return count;
}

int nr_routes_command(CmdCtx& ctx, int argc, char** argv) {
    if (argc >= 3 && util_is_digits(argv[1]) && argv[1][0] && ax25_callsign_valid(argv[2])) {
        NetromRoute* r = route_by_words(argv[2], argv[1]);
        if (r)
            route_info(ctx.out, r);
        else
            not_found(ctx.out, argv[2]);
        return 0;
    }
    if (argc >= 2) {
        char& c = argv[1][0];
        if (c == 'Y' || c == 'y') c = 'T';
        if (c == 'Z' || c == 'z') c = 'L';
    }
    if (argc < 2 || util_is_digits(argv[1])) return run_listing(ctx.out, argc, argv);
    if (cmd_execute(ctx, k_sub, argc - 1, argv + 1) < 0)
        txt_printf(ctx.out, TXT_SYNTAX, ROUTES_SYNTAX);
    return 0;
}

int nr_blevel_command(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) {
        out_printf(ctx.out, "BLevel = %d\r", g_cfg.blevel);
        return 0;
    }
    long v = std::strtol(argv[1], nullptr, 10);
    if (!argv[1][0] || !util_is_digits(argv[1]) || std::strlen(argv[1]) > 3 || v > 255) {
        txt_printf(ctx.out, TXT_SYNTAX, "BL[evel] [0-255]");
        return 0;
    }
    g_cfg.blevel = static_cast<int32_t>(v);
    out_printf(ctx.out, "BLevel = %d\r", g_cfg.blevel);
    return 0;
}

int nr_nrr_command(CmdCtx& ctx, int, char** argv) {
    NrSockAddr a;
    if (nr_addr_resolve(&a, argv[1], 0) < 0) {
        char safe[64];
        txt_printf(ctx.out, TXT_UNKNOWN_HOST, nr_safe_text(argv[1], safe, sizeof safe));
        return 0;
    }
    int id = ctx.session;
    uint8_t req[13] = {0x00, 0x01, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0};
    std::memcpy(req + 5, g_nodecall_addr, AX25_ADDR_LEN);
    req[12] = static_cast<uint8_t>(g_cfg.l3_ttl);
    int rc = l3_send(g_nodecall_addr, a.node, 0, req, sizeof req);
    if (rc) {
        txt_print_error(ctx.out, rc);
        return 0;
    }
    if (g_nr_hooks.session_stamp) g_nr_hooks.session_stamp(id);
    nrr_request_sent(id);
    g_proto_activity[PROTO_NRR] |= 0x02;
    txt_printf(ctx.out, TXT_REQUEST_SENT);
    return 0;
}

int nr_bcpoll_command(CmdCtx& ctx, int, char** argv) {
    Port* p = port_find(std::atoi(argv[1]));
    if (!p) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    int rc = nr_nodes_poll(p);
    if (rc)
        txt_print_error(ctx.out, rc);
    else
        txt_printf(ctx.out, TXT_REQUEST_SENT);
    return 0;
}

void nr_bcast_times(Out* os) {
    out_puts_colour(os, COL_PROMPT, "Nodes Broadcast Times:\r");
    long secs = 0;
    for (Port* p = g_ports; p; p = list_next(p)) {
        const Timer& t = nr_port_state(p->number)->timer;
        if (t.state == TIMER_RUNNING) {
            secs = t.remaining / 18;
            break;
        }
    }
    stats_line_int(os, "Interval (mins):", g_cfg.nodes_interval);
    stats_line_int(os, "Next Bcast in secs:", secs);
    stats_line_text(os, "Next Bcast Due:", util_fmt_hhmmss(static_cast<time_t>(nr_now()) + secs));
    out_puts_colour(os, COL_PROMPT, "\r\rINP3 Unicast Times:\r");
    stats_line_int(os, "Interval (secs):", g_cfg.inp_bc_interval);
    stats_line_text(os, "Last Full Update:", "---");
    stats_line_text(os, "Next Full Update:", "---");
    stats_line_text(os, "Last Unscheduled:", "---");
    out_puts(os, "\r\r");
}

int nr_bcast_command(CmdCtx& ctx, int, char** argv) {
    if (std::toupper(static_cast<unsigned char>(argv[1][0])) == 'T') {
        nr_bcast_times(ctx.out);
        return 0;
    }
    if (nr_cmd_level(ctx) <= 2) {
        txt_printf(ctx.out, TXT_SYSOP_ONLY);
        return 0;
    }
    Port* p = port_find(std::atoi(argv[1]));
    if (!p || axip_port_is_odn_open(p)) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    nr_nodes_broadcast(p);
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int l3_cmd_links(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "L3 Links: ");
    if (!g_l3_links) {
        txt_printf(ctx.out, TXT_NONE);
        return 0;
    }
    out_puts(ctx.out, "\r\r  Target     RouteVia  Port St    Qlen   T/o\r");
    for (L3Link* l = g_l3_links; l; l = list_next(l)) {
        char d[AX25_CALL_TEXT_MAX], v[AX25_CALL_TEXT_MAX];
        out_printf(ctx.out, "  %10s  %10s  %3d  %d  %6ld  %ld\r", ax25_addr_to_text(l->dest, d),
                   l->port ? ax25_addr_to_text(l->neighbour.dest, v) : "",
                   l->port ? l->port->number : 0, l->state, static_cast<long>(l->queued_bytes),
                   static_cast<long>(nr_uptime() - l->last_active));
    }
    return 0;
}

void route_flags_text(char* buf, size_t size, uint8_t flags) {
    int n = std::snprintf(buf, size, "%u", flags);
    static const struct {
        uint8_t bit;
        const char* name;
    } names[] = {{RTF_LOCKED, " (locked)"}, {RTF_AUTOQUAL, " (autoqual)"}, {RTF_INP3, " (INP3)"},
                 {RTF_L3RTT, " (L3RTT)"},   {RTF_SAME_SW, " (Quarnel)"},   {RTF_NONRF, " (NonRF)"}};
    for (const auto& f : names)
        if ((flags & f.bit) && n > 0 && static_cast<size_t>(n) < size)
            n += std::snprintf(buf + n, size - static_cast<size_t>(n), "%s", f.name);
}

long route_channel_load(const AxRoute* a) {
    uint32_t secs = a && (a->sent || a->rcvd) ? axr_connected_secs(a) : 0;
    return secs ? static_cast<long>((static_cast<uint64_t>(a->bytes_sent) + a->bytes_rcvd) / secs)
                : 0;
}
