// RIP: announcements to the configured peers (RIP-98, 6-byte entries, 30 to
// a datagram), and learning from RIPv2 and RIP-98 datagrams into the IP
// route table with a lifetime.
#include "ip/rip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/config.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "link/port.h"
#include "net/net.h"

RipPeer* g_rip_peers;

namespace {
constexpr uint32_t SYSOP_F = 0x3c, ALL_F = 0x1c;
const char* const k_syntax =
    "RI[p] < A[dd] | D[rop] | AC[cept] | R[efuse] | I[gnore] | L[earn] | S[tatus] | T[imeout] >";

uint32_t s_refused[RIP_LIST_MAX];
int s_refused_count;
struct Ignored {
    uint32_t net, mask;
    uint8_t bits;
};
Ignored s_ignored[RIP_LIST_MAX];
int s_ignored_count;
int s_lifetime = RIP_LIFETIME_DEFAULT;
int s_endpoint = -1;

uint32_t interval_ticks(uint32_t seconds) {
    return static_cast<uint32_t>((static_cast<uint64_t>(seconds) * 1000 + 28) / TICK_MS);
}

bool refused(uint32_t a) {
    for (int i = 0; i < s_refused_count; i++)
        if (s_refused[i] == a) return true;
    return false;
}

bool ignored(uint32_t dest) {
    for (int i = 0; i < s_ignored_count; i++)
        if ((dest & s_ignored[i].mask) == s_ignored[i].net) return true;
    return false;
}

// The prefix length of a contiguous mask, -1 for another.
int mask_bits(uint32_t mask) {
    int bits = 0;
    while (bits < 32 && (mask & (0x80000000u >> bits)))
        bits++;
    return net_prefix_mask(bits) == mask ? bits : -1;
}

int learned_count() {
    int n = 0;
    for (IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (r->timer.state == TIMER_RUNNING) n++;
    return n;
}

bool gateway_is(const IpRoute* r, uint32_t gw) {
    if (!gw) return !r->gateway;
    char text[16];
    ip_ntoa(text, gw);
    return r->gateway && std::strcmp(r->gateway, text) == 0;
}

void take(IpRoute* r, uint32_t gw, int metric, Port* port, char mode) {
    ip_route_set_gateway(r, gw);
    r->metric = static_cast<uint8_t>(metric);
    r->port = mode == 'd' ? port : nullptr;
    r->port_number = static_cast<uint16_t>(mode == 'd' && port ? port->number : 0);
    r->mode = mode;
    r->flags |= IP_ROUTE_CHANGED;
}

void flush(uint8_t* buf, int entries, uint32_t src, uint32_t dst) {
    if (entries) udp_send(dst, RIP_PORT, src, RIP_PORT, buf, 4 + entries * RIP98_ENTRY);
}

// Keeps a host route to a RIP-98 sender: its announcements come with no
// next hop, so the node must know how to reach it.
void sender_route(uint32_t sender, Port* port) {
    char text[16];
    ip_ntoa(text, sender);
    IpRoute* r = ip_route_find(sender, 32);
    if (!r) {
        if (ip_route_add(sender, 32, text, port->number, 'd', 1, s_lifetime, false) == 0)
            if (IpRoute* n = ip_route_find(sender, 32)) n->flags |= IP_ROUTE_CHANGED;
        return;
    }
    if (r->timer.state != TIMER_RUNNING) return; // a static route stays as it is
    timer_start(&r->timer);
    ip_route_set_gateway(r, sender);
    r->port = port;
    r->port_number = static_cast<uint16_t>(port->number);
    r->metric = 1;
}
} // namespace

bool rip_learning() {
    const UdpEndpoint* e = s_endpoint >= 0 ? udp_endpoint(s_endpoint) : nullptr;
    return e && e->own && e->callback == rip_input;
}

int rip_lifetime() {
    return s_lifetime;
}

void rip_send_update(RipPeer* peer, bool changed_only) {
    const IpRoute* way = ip_route_lookup(peer->addr);
    if (!way) return;
    uint32_t src = way->port && way->port->ipaddress ? way->port->ipaddress : g_cfg.ip_address;
    uint8_t buf[4 + RIP_ENTRIES_MAX * RIP98_ENTRY] = {RIP_RESPONSE, RIP_98, 0, 0};
    int n = 0;
    for (IpRoute* r = g_ip_routes; r; r = list_next(r)) {
        if (r->flags & IP_ROUTE_PRIVATE) continue;
        if (changed_only && !(r->flags & IP_ROUTE_CHANGED)) continue;
        // Only routes of the peer's own network are any use to it.
        if ((r->dest >> 24) == 0 || (r->dest >> 24) != (peer->addr >> 24)) continue;
        uint8_t* e = buf + 4 + n * RIP98_ENTRY;
        net_put32(e, r->dest);
        e[4] = r->bits;
        e[5] = r->metric;
        if (++n == RIP_ENTRIES_MAX) {
            flush(buf, n, src, peer->addr);
            n = 0;
        }
    }
    flush(buf, n, src, peer->addr);
}

void rip_peer_timer(void* arg) {
    auto* p = static_cast<RipPeer*>(arg);
    timer_stop(&p->timer);
    rip_send_update(p, false);
    timer_start(&p->timer);
}

void rip_send_triggered() {
    bool any = false;
    for (IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (r->flags & IP_ROUTE_CHANGED) any = true;
    if (!any) return;
    for (RipPeer* p = g_rip_peers; p; p = list_next(p))
        rip_send_update(p, true);
    for (IpRoute* r = g_ip_routes; r; r = list_next(r))
        r->flags &= static_cast<uint8_t>(~IP_ROUTE_CHANGED);
}

void rip_learn_route(uint32_t sender, uint32_t dest, int bits, uint32_t gateway, int metric,
                     Port* port) {
    if (bits < 0 || bits > 32 || !port) return;
    if ((bits == 32 && ip_is_local(dest)) || ignored(dest)) return;
    if (metric > RIP_INFINITY) return;
    if (metric < RIP_INFINITY) metric++;
    char mode = 'd';
    if (sender == RIP_AMPR_ANNOUNCER) {
        if ((dest >> 24) != 44 || bits < 14) return;
        mode = 'e';
    }
    IpRoute* r = ip_route_find(dest, bits);
    if (r) {
        bool learned = r->timer.state == TIMER_RUNNING;
        if (mode == 'e' && r->mode != 'e') return;
        if (!learned && mode != 'e') return;
        bool same_way = gateway_is(r, gateway) && (mode != 'd' || r->port == port);
        if (!same_way) {
            // A route that still works is kept against a worse one, or an
            // equal one while it has more than half its life left; an
            // unreachable one (16) gives way to any finite metric.
            bool keep = r->metric != RIP_INFINITY &&
                        (r->metric < metric ||
                         (r->metric == metric && learned &&
                          static_cast<uint32_t>(r->timer.remaining) > r->timer.duration / 2));
            if (!keep) take(r, gateway, metric, port, mode);
        } else if (r->metric != metric) {
            r->metric = static_cast<uint8_t>(metric);
            r->flags |= IP_ROUTE_CHANGED;
        }
        if (!learned) r->timer.duration = interval_ticks(static_cast<uint32_t>(s_lifetime));
        timer_start(&r->timer);
        return;
    }
    if (metric >= RIP_INFINITY) return;
    if (const IpRoute* best = ip_route_lookup(dest);
        best && best->gateway && gateway && gateway_is(best, gateway))
        return;
    if (learned_count() >= RIP_LEARNED_MAX) return;
    char text[16];
    ip_ntoa(text, gateway);
    if (ip_route_add(dest, bits, gateway ? text : nullptr, port->number, mode, metric, s_lifetime,
                     false) != 0)
        return;
    if (IpRoute* n = ip_route_find(dest, bits))
        n->flags |= mode == 'e' ? (IP_ROUTE_CHANGED | IP_ROUTE_PRIVATE) : IP_ROUTE_CHANGED;
}

void rip_receive(uint32_t sender, const uint8_t* d, int length, Port* port) {
    if (!port || ip_is_local(sender) || refused(sender)) return;
    if (length < 4 || d[0] != RIP_RESPONSE || (d[1] != RIP_V2 && d[1] != RIP_98)) return;
    if (d[1] == RIP_98) {
        sender_route(sender, port);
        for (int i = 4; i + RIP98_ENTRY <= length; i += RIP98_ENTRY)
            rip_learn_route(sender, net_get32(d + i), d[i + 4], sender, d[i + 5], port);
        rip_send_triggered();
        return;
    }
    for (int i = 4; i + RIP2_ENTRY <= length; i += RIP2_ENTRY) {
        const uint8_t* e = d + i;
        if (net_get16(e) != 2) continue; // authentication and other families
        int bits = mask_bits(net_get32(e + 8));
        if (bits < 0) continue;
        uint32_t next = net_get32(e + 12);
        // A next hop of 0.0.0.0, or one that is not on the receiving
        // port's subnet, means the sender itself.
        bool on_link =
            next && port->netmask && (next & port->netmask) == (port->ipaddress & port->netmask);
        uint32_t metric = net_get32(e + 16);
        rip_learn_route(sender, net_get32(e + 4), bits, on_link ? next : sender,
                        metric > 255 ? 255 : static_cast<int>(metric), port);
    }
    // What changed is told to the peers at once, whoever announced it.
    rip_send_triggered();
}

void rip_input(uint32_t from, uint16_t, const uint8_t* data, int length, uint16_t, void*) {
    const IpRoute* back = ip_route_lookup(from);
    rip_receive(from, data, length, back ? back->port : nullptr);
}

void rip_deinit() {
    while (RipPeer* p = g_rip_peers) {
        timer_stop(&p->timer);
        list_remove(&g_rip_peers, p);
        mem_free(p);
    }
    s_refused_count = 0;
    s_ignored_count = 0;
    s_lifetime = RIP_LIFETIME_DEFAULT;
    if (rip_learning()) udp_close(s_endpoint);
    s_endpoint = -1;
}

// ---- the RIP command ----
namespace {
bool addr_word(const char* w, uint32_t* a) {
    return w && cfg_parse_ipv4(w, a) >= 0 && *a != 0;
}

int sub_add(CmdCtx& ctx, int argc, char** argv) {
    uint32_t a;
    long secs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    int count = 0;
    for (RipPeer* p = g_rip_peers; p; p = list_next(p))
        count++;
    if (!addr_word(argv[1], &a) || secs <= 0 || count >= RIP_PEERS_MAX) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    auto* p = mem_new<RipPeer>();
    if (!p) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    p->addr = a;
    p->interval_s = static_cast<uint32_t>(secs);
    p->timer.duration = interval_ticks(p->interval_s);
    p->timer.callback = rip_peer_timer;
    p->timer.arg = p;
    list_append(&g_rip_peers, p);
    timer_start(&p->timer);
    out_print_result(ctx.out, 0);
    return 0;
}

int sub_drop(CmdCtx& ctx, int, char** argv) {
    uint32_t a = 0;
    addr_word(argv[1], &a);
    for (RipPeer* p = g_rip_peers; p; p = list_next(p))
        if (p->addr == a) {
            timer_stop(&p->timer);
            list_remove(&g_rip_peers, p);
            mem_free(p);
            out_printf(ctx.out, "%s %s\r", argv[1], "dropped");
            return 0;
        }
    out_printf(ctx.out, "%s %s\r", argv[1], "not found");
    return 0;
}

int sub_refuse(CmdCtx& ctx, int, char** argv) {
    uint32_t a;
    if (!addr_word(argv[1], &a) || s_refused_count >= RIP_LIST_MAX) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    if (!refused(a)) s_refused[s_refused_count++] = a;
    out_print_result(ctx.out, 0);
    return 0;
}

int sub_accept(CmdCtx& ctx, int, char** argv) {
    uint32_t a = 0;
    addr_word(argv[1], &a);
    for (int i = 0; i < s_refused_count; i++)
        if (s_refused[i] == a) {
            s_refused[i] = s_refused[--s_refused_count];
            out_printf(ctx.out, "%s %s\r", argv[1], "accepted");
            return 0;
        }
    out_printf(ctx.out, "%s %s\r", argv[1], "not found");
    return 0;
}

int sub_ignore(CmdCtx& ctx, int argc, char** argv) {
    uint32_t a;
    long bits = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 32;
    if (cfg_parse_ipv4(argv[1], &a) < 0 || bits < 1 || bits > 32 ||
        s_ignored_count >= RIP_LIST_MAX) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    uint32_t mask = net_prefix_mask(static_cast<int>(bits));
    s_ignored[s_ignored_count++] = {a & mask, mask, static_cast<uint8_t>(bits)};
    out_print_result(ctx.out, 0);
    return 0;
}

int sub_timeout(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        long s = std::strtol(argv[1], nullptr, 10);
        if (s > 0) s_lifetime = static_cast<int>(s > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF / 1000 : s);
    }
    out_printf(ctx.out, "RIP Timeout = %lu secs\r", static_cast<unsigned long>(s_lifetime));
    return 0;
}

int sub_status(CmdCtx& ctx, int, char**) {
    char a[16];
    out_puts(ctx.out, "RIP Status:\r\r");
    out_puts(ctx.out, "  Broadcast to:\t");
    if (!g_rip_peers)
        out_puts(ctx.out, "(none)\r");
    else {
        out_puts(ctx.out, "\r  IP Address     Interval     Left\r");
        for (RipPeer* p = g_rip_peers; p; p = list_next(p)) {
            ip_ntoa(a, p->addr);
            uint32_t left = p->timer.state == TIMER_RUNNING
                                ? static_cast<uint32_t>(p->timer.remaining) / 18
                                : 0;
            out_printf(ctx.out, "  %-15s  %5lus   %5lus\r", a,
                       static_cast<unsigned long>(p->interval_s), static_cast<unsigned long>(left));
        }
        out_puts(ctx.out, "\r");
    }
    out_puts(ctx.out, "  Refuse from:\t");
    if (!s_refused_count) out_puts(ctx.out, "(none)\r");
    for (int i = 0; i < s_refused_count; i++) {
        ip_ntoa(a, s_refused[i]);
        out_printf(ctx.out, "%s  ", a);
    }
    if (s_refused_count) out_puts(ctx.out, "\r");
    out_puts(ctx.out, "  Ignore routes:\t");
    if (!s_ignored_count) out_puts(ctx.out, "(none)\r");
    for (int i = 0; i < s_ignored_count; i++) {
        ip_ntoa(a, s_ignored[i].net);
        out_printf(ctx.out, "%s/%d  ", a, s_ignored[i].bits);
    }
    if (s_ignored_count) out_puts(ctx.out, "\r");
    out_printf(ctx.out, "  RIP Timeout:\t%lus\r", static_cast<unsigned long>(s_lifetime));
    out_printf(ctx.out, "  Learn mode:\t%s\r\r", rip_learning() ? "ON" : "OFF");
    return 0;
}

int sub_learn(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        if (strcasecmp(argv[1], "on") == 0) {
            if (!rip_learning()) s_endpoint = udp_open(1, RIP_PORT, rip_input, nullptr);
        } else if (rip_learning()) {
            udp_close(s_endpoint);
            s_endpoint = -1;
        }
    }
    out_printf(ctx.out, "Route learning is %s\r", rip_learning() ? "ON" : "OFF");
    return 0;
}

// clang-format off
const CommandEntry k_rip_table[] = {
    {"add", 3, SYSOP_F, sub_add, "RI[p] A[dd] <ipaddr> <secs>", "Add peer to list of those we send RIP data to"},
    {"drop", 2, SYSOP_F, sub_drop, "RI[p] D[rop] <ipaddr>", "Remove peer from list of those we send RIP data to"},
    {"refuse", 2, SYSOP_F, sub_refuse, "RI[p] R[efuse] <ipaddr>", "Refuse RIP data from specified peer"},
    {"accept", 2, SYSOP_F, sub_accept, "RI[p] AC[cept] <ipaddr>", "Remove peer from 'refuse' list"},
    {"ignore", 2, SYSOP_F, sub_ignore, "RI[p] I[gnore] <ipaddr> [bits]", "Ignore rcvd data about IPaddress or subnet"},
    {"timeout", 1, SYSOP_F, sub_timeout, "RI[p] T[imeout] [secs]", "Lifetime of RIP-learned routes"},
    {"status", 1, ALL_F, sub_status, "RI[p] S[tatus]", "Display RIP settings"},
    {"learn", 1, SYSOP_F, sub_learn, "RI[p] L[earn] [ON | OFF]", "Enable/disable IP route learning"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int rip_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_rip_table, argc, argv, k_syntax);
}
