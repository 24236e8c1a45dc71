// The TCP command: connections of both stacks listed, shown in detail and
// reset, the listeners, and the SYN cache's settings and counters.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "base/command.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/util.h"
#include "ip/tcp.h"
#include "net/hsock.h"
#include "net/net.h"

namespace {
constexpr uint32_t k_sysop = 0x3c;
constexpr const char* k_tcp_syntax = "TC[p] <cache | listeners | reset | status>";
constexpr const char* k_cache_syntax = "TC[p] C[ache] <L[ife] | SI[ze] | S[tatus]";

const char* endpoint(char* out, size_t size, uint32_t addr, uint16_t port) {
    char a[16];
    ip_ntoa(a, addr);
    snprintf(out, size, "%s %u", a, static_cast<unsigned>(port));
    return out;
}

bool host_handle_live(int handle) {
    return tsock_host_socket(handle) >= 0;
}

// A host slot's state for the listings: 2 once connected, 1 while connecting.
int host_state(int handle) {
    int s = tsock_host_state(handle);
    return s == 2 ? 2 : s == 1 ? 1 : 0;
}

void detail_line(Out* os, const char* caption, const char* value) {
    out_printf(os, "\r  %-20s  %s", caption, value);
}

int cache_life(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        int v = std::atoi(argv[1]);
        if (v <= 0)
            out_printf(ctx.out, "Number (%d) out of range\r", v);
        else
            tcp_syncache_set_life(v);
    }
    out_printf(ctx.out, "SYN cache lifetime = %d seconds\r", tcp_syncache_life());
    return 0;
}

int cache_size(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        int v = std::atoi(argv[1]);
        if (v < 0 || v > 9999)
            out_printf(ctx.out, "Number (%d) out of range\r", v);
        else
            tcp_syncache_resize(v);
    }
    out_printf(ctx.out, "SYN cache size = %d slots\r", tcp_syncache_size());
    return 0;
}

int cache_status(CmdCtx& ctx, int, char**) {
    tcp_cache_status(ctx.out);
    return 0;
}

// clang-format off
const CommandEntry k_cache_table[] = {
    {"Life", 1, k_sysop, cache_life, "T[cp] C[ache] L[ife] [secs]", "Display/change max lifetime of a SYN cache entry"},
    {"Status", 1, k_sysop, cache_status, "T[cp] C[ache] S[tatus]", "Display SYN cache status & statistics"},
    {"SIze", 1, k_sysop, cache_size, "T[cp] C[ache] SI[ze] [1-9999]", "Display/change total no. of SYN cache slots"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

int cmd_cache(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_cache_table, argc, argv, k_cache_syntax);
}

int cmd_listeners(CmdCtx& ctx, int, char**) {
    out_printf(ctx.out, "TCP Listeners (%s Stack):\r\r", "QnWin");
    out_puts(ctx.out, "  Portnum  Service\r");
    for (int i = 0; i < g_tcp_service_count; i++) {
        const TcpService& s = g_tcp_services[i];
        if (s.own_port)
            out_printf(ctx.out, "  %-7u  %s\r", s.own_port, hsock_service_name(s.service));
    }
    out_puts(ctx.out, "(End of list)\r\r");
    hsock_list_listeners(ctx.out);
    return 0;
}

int cmd_reset(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && !strcasecmp(argv[1], "all")) {
        while (g_tcb_list) {
            out_printf(ctx.out, "Sock#: %d - OK\r", g_tcb_list->handle);
            tcp_tcb_free(g_tcb_list);
        }
        for (int h = TSOCK_HOST_BASE; h < TSOCK_HOST_BASE + TSOCK_HOST_MAX; h++)
            if (host_handle_live(h)) {
                out_printf(ctx.out, "Sock#: %d - OK\r", h);
                tsock_host_close(h);
            }
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        int h = std::atoi(argv[i]);
        out_printf(ctx.out, "Sock#: %d - ", h);
        int rc = tcp_kill(ctx.out, h);
        if (rc < 0)
            out_printf(ctx.out, "Error (%d)\r", rc);
        else
            out_puts(ctx.out, "Ok\r");
    }
    return 0;
}

int cmd_status(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        if (!std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
            out_printf(ctx.out, "Syntax: %s\r", "TCP S[tatus] [sock#]");
            return 0;
        }
        tcp_details(ctx.out, std::atoi(argv[1]));
        return 0;
    }
    out_puts(ctx.out, "TCP Sockets:\r\r");
    out_puts(ctx.out, "Sock#  Remote-address         Local-address          Sta    Txq    Rxq\r");
    char r[32], l[32];
    for (Tcb* t = g_tcb_list; t; t = list_next(t))
        out_printf(ctx.out, "%5d  %-21s  %-21s  %3d  %5lu  %5lu\r", t->handle,
                   endpoint(r, sizeof r, t->key.remote_addr, t->key.remote_port),
                   endpoint(l, sizeof l, t->key.local_addr, t->key.local_port), t->state,
                   static_cast<unsigned long>(mbuf_length(t->sendq)),
                   static_cast<unsigned long>(mbuf_length(t->rcvq)));
    for (int h = TSOCK_HOST_BASE; h < TSOCK_HOST_BASE + TSOCK_HOST_MAX; h++) {
        if (!host_handle_live(h)) continue;
        uint32_t a = 0;
        uint16_t p = 0;
        if (hsock_address(tsock_host_socket(h), true, &a, &p))
            endpoint(r, sizeof r, a, p);
        else
            snprintf(r, sizeof r, "%d", -1);
        if (hsock_address(tsock_host_socket(h), false, &a, &p))
            endpoint(l, sizeof l, a, p);
        else
            l[0] = 0;
        out_printf(ctx.out, "%5d  %-21s  %-21s  %3d  %5lu  %5lu\r", h, r, l, host_state(h), 0ul,
                   0ul);
    }
    out_puts(ctx.out, "(End of list)\r");
    return 0;
}

void (*s_stats_report)(Out* os);

int cmd_stats(CmdCtx& ctx, int, char**) {
    if (s_stats_report) s_stats_report(ctx.out);
    return 0;
}

// clang-format off
const CommandEntry k_tcp_table[] = {
    {"Cache", 2, k_sysop, cmd_cache, "TCP C[ache] <LIFE | SIZE | STATUS>", "Display/edit SYN cache settings"},
    {"Reset", 2, k_sysop, cmd_reset, "TCP R[eset] sock# [sock#] ...", "Force-close one or more TCP connections"},
    {"Listeners", 0, k_sysop, cmd_listeners, "TCP L[isteners]", "Show TCP 'listener' (server) sockets"},
    {"Status", 0, k_sysop, cmd_status, "TCP S[tatus] [sock#]", "Show status of one or all TCP links"},
    {"Stats", 0, k_sysop, cmd_stats, "TCP STATS", "Display global TCP statistics"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int tcp_kill(Out* os, int handle) {
    out_printf(os, "Killing socket %d\r", handle);
    if (handle >= TSOCK_HOST_BASE) return tsock_host_close(handle) < 0 ? -1 : 0;
    Tcb* t = tsock_tcb_of(handle);
    if (!t) {
        out_puts(os, "Socket not found!\r");
        return -1;
    }
    out_puts(os, "socket found\r");
    tcp_tcb_free(t);
    return 0;
}

namespace {
struct Rows {
    TcpDetailRow row;
    void* ctx;
    void text(const char* caption, const char* value) const { row(caption, value, ctx); }
    void num(const char* caption, unsigned long value) const {
        char v[24];
        snprintf(v, sizeof v, "%lu", value);
        row(caption, v, ctx);
    }
};

unsigned long idle_seconds(time_t last_activity) {
    return g_node_time > last_activity ? static_cast<unsigned long>(g_node_time - last_activity)
                                       : 0ul;
}

void host_rows(int handle, const Rows& r, bool with_number) {
    int sock = tsock_host_socket(handle);
    char v[64];
    uint32_t a = 0;
    uint16_t p = 0;
    if (with_number) r.num("Connection Number:", static_cast<unsigned long>(handle));
    r.text("Remote Address:", hsock_address(sock, true, &a, &p) ? endpoint(v, sizeof v, a, p) : "");
    r.text("Local Address:", hsock_address(sock, false, &a, &p) ? endpoint(v, sizeof v, a, p) : "");
    HostTcpInfo info{};
    tsock_host_info(handle, &info);
    r.text("Direction:", info.outgoing ? "outgoing" : "incoming");
    r.text("Created:", util_fmt_date_time(info.created));
    static constexpr const char* k_host_states[] = {"Closed", "SYN-Sent", "Established"};
    r.text("State:", k_host_states[host_state(handle)]);
    r.num("Idle For (secs):", idle_seconds(info.last_activity));
    r.text("Data Bytes Rcvd:", util_counter_text(&info.bytes_rcvd));
    r.text("Data Bytes Sent:", util_counter_text(&info.bytes_sent));
}

void own_rows(const Tcb* t, const Rows& r, bool with_number) {
    char v[64];
    if (with_number) r.num("Connection Number:", static_cast<unsigned long>(t->handle));
    r.text("Remote Address:", endpoint(v, sizeof v, t->key.remote_addr, t->key.remote_port));
    r.text("Local Address:", endpoint(v, sizeof v, t->key.local_addr, t->key.local_port));
    r.text("Direction:", t->incoming ? "incoming" : "outgoing");
    r.text("Created:", util_fmt_date_time(t->created));
    r.text("State:", tcp_state_name(t->state));
    r.num("Max Segment Size:", t->mss);
    r.num("Window:", t->init_wnd);
    r.num("Idle For (secs):", idle_seconds(t->last_activity));
    r.text("Data Bytes Rcvd:", util_counter_text(&t->bytes_rcvd));
    r.num("Data Bytes Re-rcvd:", t->bytes_rercvd);
    r.text("Data Bytes Sent:", util_counter_text(&t->bytes_sent));
    r.num("Data Bytes Re-sent:", t->bytes_resent);
    r.num("Smoothed RTT (ms):", t->srtt);
    r.num("RTT Mean Dev (ms):", t->mdev);
}

void detail_row(const char* caption, const char* value, void* os) {
    detail_line(static_cast<Out*>(os), caption, value);
}
} // namespace

bool tcp_detail_rows(int handle, bool with_number, TcpDetailRow row, void* ctx) {
    const Rows r{row, ctx};
    if (handle >= TSOCK_HOST_BASE) {
        if (!host_handle_live(handle)) return false;
        host_rows(handle, r, with_number);
        return true;
    }
    const Tcb* t = tsock_tcb_of(handle);
    if (!t) return false;
    own_rows(t, r, with_number);
    return true;
}

void tcp_details(Out* os, int handle) {
    out_puts(os, "TCP Connection Details:\r");
    if (!tcp_detail_rows(handle, true, detail_row, os)) {
        out_printf(os, "Connection %d not found\r", handle);
        return;
    }
    out_puts(os, "\r\r(End of list)\r");
}

void tcp_visit_links(void (*visit)(const TcpLinkView* link, void* ctx), void* ctx) {
    for (const Tcb* t = g_tcb_list; t; t = list_next(const_cast<Tcb*>(t))) {
        if (t->state == TCP_CLOSED || t->state == TCP_LISTEN) continue;
        TcpLinkView v{};
        v.handle = t->handle;
        v.remote_addr = t->key.remote_addr;
        v.local_addr = t->key.local_addr;
        endpoint(v.remote, sizeof v.remote, t->key.remote_addr, t->key.remote_port);
        endpoint(v.local, sizeof v.local, t->key.local_addr, t->key.local_port);
        v.incoming = t->incoming != 0;
        v.created = t->created;
        v.state = tcp_state_name(t->state);
        v.idle = static_cast<long>(idle_seconds(t->last_activity));
        visit(&v, ctx);
    }
    for (int h = TSOCK_HOST_BASE; h < TSOCK_HOST_BASE + TSOCK_HOST_MAX; h++) {
        if (!host_handle_live(h) || host_state(h) == 0) continue;
        int sock = tsock_host_socket(h);
        TcpLinkView v{};
        v.handle = h;
        uint16_t port = 0;
        if (hsock_address(sock, true, &v.remote_addr, &port))
            endpoint(v.remote, sizeof v.remote, v.remote_addr, port);
        if (hsock_address(sock, false, &v.local_addr, &port))
            endpoint(v.local, sizeof v.local, v.local_addr, port);
        HostTcpInfo info{};
        tsock_host_info(h, &info);
        v.incoming = !info.outgoing;
        v.created = info.created;
        v.state = host_state(h) == 2 ? "Established" : "SYN-Sent";
        v.idle = static_cast<long>(idle_seconds(info.last_activity));
        visit(&v, ctx);
    }
}

void tcp_stats_report_set(void (*report)(Out* os)) {
    s_stats_report = report;
}

int tcp_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_tcp_table, argc, argv, k_tcp_syntax);
}
