// Network address translation and the NAT command.
#include "ip/nat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/tcp.h"
#include "ip/udp.h"
#include "link/port.h"
#include "net/net.h"

NatEntry* g_nat_entries;

namespace {
uint16_t s_next_port = 1024;
int s_dynamic;

constexpr uint32_t k_fin_rst_ticks = 3273; // 180 s
constexpr uint32_t k_day_ms = 24u * 3600u * 1000u;

struct Endpoint {
    uint32_t addr;
    uint16_t port;
};

void entry_free(NatEntry* e) {
    timer_stop(&e->timer);
    if (e->kind == NAT_DYNAMIC) s_dynamic--;
    list_remove(&g_nat_entries, e);
    mem_free(e);
}

void expired(void* arg) {
    entry_free(static_cast<NatEntry*>(arg));
}

bool has_ports(int protocol) {
    return protocol == IP_PROTO_TCP || protocol == IP_PROTO_UDP;
}

// The address the node shows outside towards a destination: that of the
// port the destination is routed through.
uint32_t route_port_addr(uint32_t dest) {
    const IpRoute* r = ip_route_lookup(dest);
    if (!r || !r->port) return 0;
    uint32_t a = r->port->ipaddress;
    return a && a != 0xFFFFFFFFu ? a : 0;
}

uint32_t dynamic_lifetime_ms(const NatEntry* overload, int protocol, uint16_t dport) {
    if (overload->lifetime_ticks) return overload->lifetime_ticks * TICK_MS;
    if (protocol == IP_PROTO_ICMP) return 30000;
    if (protocol == IP_PROTO_UDP) return overload->range_len || dport == 53 ? 60000 : 300000;
    return k_day_ms;
}

uint16_t tcp_cksum(uint32_t src, uint32_t dst, const uint8_t* seg, int length) {
    IpPseudoHeader ph{src, dst, IP_PROTO_TCP, static_cast<uint16_t>(length)};
    return net_pseudo_cksum(&ph, seg, length);
}

// The TCP segment for new endpoints: left as it was when its checksum does
// not verify for the old ones. The checksum is verified over the segment
// once and then brought up to date from the words that changed.
void tcp_rewrite(const IpHeader* h, Endpoint src, Endpoint dst, uint8_t* seg, int length) {
    if (length < 20 || (h->frag & IP_OFFSET_MASK)) return;
    if (tcp_cksum(h->source, h->dest, seg, length) != 0) return;
    ip_segment_readdress(seg, 16, h->source, h->dest, src.addr, src.port, dst.addr, dst.port);
}

void rewrite(IpHeader* h, Endpoint src, Endpoint dst, uint8_t* payload, int length) {
    if (h->protocol == IP_PROTO_TCP)
        tcp_rewrite(h, src, dst, payload, length);
    else if (h->protocol == IP_PROTO_UDP && !(h->frag & IP_OFFSET_MASK))
        udp_nat_rewrite(h->source, h->dest, src.addr, src.port, dst.addr, dst.port, payload,
                        length);
    h->source = src.addr;
    h->dest = dst.addr;
}

void touch(NatEntry* e, const IpHeader* h, const uint8_t* payload, int length) {
    if (e->kind != NAT_DYNAMIC) return;
    if (h->protocol == IP_PROTO_TCP && length >= 14 && (payload[13] & 0x05) &&
        e->timer.duration > k_fin_rst_ticks)
        e->timer.duration = k_fin_rst_ticks;
    timer_start(&e->timer);
}

bool port_taken(int protocol, uint32_t global, uint16_t port) {
    for (const NatEntry* e = g_nat_entries; e; e = list_next(e))
        if (e->kind != NAT_OVERLOAD && e->global_port == port &&
            (e->protocol == protocol || e->protocol == 0) && (e->global == global || !e->global))
            return true;
    // Clear of the node's own sockets and its TCP's reserved ports too.
    return udp_port_in_use(port) || tcp_port_in_use(port);
}

// The oldest dynamic entry, which a full table gives up.
NatEntry* oldest_dynamic() {
    NatEntry* found = nullptr;
    for (NatEntry* e = g_nat_entries; e; e = list_next(e))
        if (e->kind == NAT_DYNAMIC) found = e;
    return found;
}

int overload(NatEntry* o, IpHeader* h, uint8_t* payload, int length, uint16_t sport,
             uint16_t dport) {
    if (h->protocol == IP_PROTO_TCP && dport == 21) return NAT_FOR_NODE;
    const IpRoute* r = ip_route_lookup(h->dest);
    if (!r || !r->port) return NAT_NONE;
    uint32_t global = o->global ? o->global : route_port_addr(h->dest);
    if (!global) return NAT_NONE;
    NatEntry* d = nat_add_dynamic(h->source, has_ports(h->protocol) ? sport : 0, global,
                                  h->protocol, dynamic_lifetime_ms(o, h->protocol, dport));
    if (!d) return NAT_NONE;
    d->range_len = o->range_len;
    if (o->range_len) {
        d->range_start = o->range_start;
        d->local_port = 0;
        d->remote = h->dest;
    }
    rewrite(h, Endpoint{global, d->global_port}, Endpoint{h->dest, dport}, payload, length);
    touch(d, h, payload, length);
    return NAT_TRANSLATED;
}

bool in_range(uint16_t port, uint16_t start, uint16_t len) {
    return port >= start && port <= start + len;
}

// A static or dynamic entry: the datagram leaving through it, or coming in.
int apply(NatEntry* e, IpHeader* h, uint8_t* payload, int length, uint16_t sport, uint16_t dport) {
    bool ports = has_ports(h->protocol);
    if (h->source == e->local) {
        if (e->range_len &&
            (h->dest != e->remote || !in_range(dport, e->range_start, e->range_len)))
            return -1;
        if (ip_is_local(h->dest)) return NAT_NONE;
        uint32_t global = e->global ? e->global : route_port_addr(h->dest);
        if (!global) return NAT_NONE;
        if (ports && e->protocol && e->local_port && e->local_port != sport) return -1;
        bool with_ports = ports && e->protocol;
        rewrite(h, Endpoint{global, with_ports ? e->global_port : uint16_t(0)},
                Endpoint{h->dest, with_ports ? dport : uint16_t(0)}, payload, length);
        touch(e, h, payload, length);
        return NAT_TRANSLATED;
    }
    if (h->dest == e->global || (!e->global && ip_is_local(h->dest))) {
        bool with_ports = ports && e->protocol;
        Endpoint dst{e->local, with_ports ? e->local_port : uint16_t(0)};
        if (e->range_len && e->kind == NAT_DYNAMIC) {
            if (h->source != e->remote || !in_range(dport, e->range_start, e->range_len)) return -1;
            dst.port = with_ports ? dport : 0;
        } else if (with_ports && e->global_port && !in_range(dport, e->global_port, e->range_len)) {
            return -1;
        }
        if (with_ports && !dst.port) dst.port = dport;
        rewrite(h, Endpoint{h->source, with_ports ? sport : uint16_t(0)}, dst, payload, length);
        if (!e->range_len) touch(e, h, payload, length);
        return NAT_TRANSLATED;
    }
    return -1;
}
} // namespace

bool nat_wants(const IpHeader* h) {
    for (const NatEntry* e = g_nat_entries; e; e = list_next(e)) {
        if (e->kind == NAT_OVERLOAD) {
            if (((h->source ^ e->local) & e->mask) == 0 && !ip_is_local(h->source) &&
                !ip_is_local(h->dest))
                return true;
            continue;
        }
        if (e->protocol && e->protocol != h->protocol) continue;
        if (h->source == e->local || h->dest == e->global || (!e->global && ip_is_local(h->dest)))
            return true;
    }
    return false;
}

int nat_translate(IpHeader* h, const uint8_t* payload, int length, uint8_t* room) {
    if (!g_nat_entries || !room || length < 0) return NAT_NONE;
    bool ports = has_ports(h->protocol);
    if (ports && length < 4) return NAT_NONE;
    // A later piece carries no ports: ports are read from whole datagrams only.
    uint16_t sport = ports && !(h->frag & IP_OFFSET_MASK) ? net_get16(payload) : 0;
    uint16_t dport = ports && !(h->frag & IP_OFFSET_MASK) ? net_get16(payload + 2) : 0;
    if (length > 0) std::memcpy(room, payload, static_cast<size_t>(length));
    for (NatEntry* e = g_nat_entries; e; e = list_next(e)) {
        if (e->kind == NAT_OVERLOAD) {
            if (((h->source ^ e->local) & e->mask) != 0 || ip_is_local(h->source) ||
                ip_is_local(h->dest))
                continue;
            if (e->range_len && !in_range(dport, e->range_start, e->range_len)) continue;
            return overload(e, h, room, length, sport, dport);
        }
        if (e->protocol && e->protocol != h->protocol) continue;
        int r = apply(e, h, room, length, sport, dport);
        if (r >= 0) return r;
    }
    return NAT_NONE;
}

NatEntry* nat_add_dynamic(uint32_t local, uint16_t local_port, uint32_t global, int protocol,
                          uint32_t lifetime_ms) {
    uint16_t port = 0;
    if (has_ports(protocol)) {
        port = nat_alloc_port(protocol, global);
        if (!port) return nullptr;
    }
    if (s_dynamic >= NAT_DYNAMIC_MAX) {
        if (NatEntry* old = oldest_dynamic()) entry_free(old);
    }
    auto* e = mem_new<NatEntry>();
    if (!e) return nullptr;
    e->kind = NAT_DYNAMIC;
    e->local = local;
    e->local_port = local_port;
    e->global = global;
    e->global_port = port;
    e->protocol = static_cast<uint8_t>(protocol);
    e->timer.duration = ms_to_ticks(lifetime_ms);
    e->timer.callback = expired;
    e->timer.arg = e;
    list_push_front(&g_nat_entries, e);
    s_dynamic++;
    timer_start(&e->timer);
    return e;
}

uint16_t nat_alloc_port(int protocol, uint32_t global) {
    // One turn of the counter at most: when every port is taken the
    // datagram is not translated (a flood must not spin the node).
    for (int tries = 0; tries < 65536 - 1024; tries++) {
        s_next_port = s_next_port >= 65535 ? 1024 : static_cast<uint16_t>(s_next_port + 1);
        if (!port_taken(protocol, global, s_next_port)) return s_next_port;
    }
    g_stats.ip_out_discards++;
    return 0;
}

bool nat_drop_dynamic(uint32_t local, uint16_t local_port, uint16_t global_port, int protocol) {
    for (NatEntry* e = g_nat_entries; e; e = list_next(e))
        if (e->kind == NAT_DYNAMIC && e->local == local && e->local_port == local_port &&
            e->global_port == global_port && e->protocol == protocol) {
            entry_free(e);
            return true;
        }
    return false;
}

void nat_port_counter_set(uint16_t value) {
    s_next_port = value;
}

void nat_clear() {
    while (g_nat_entries)
        entry_free(g_nat_entries);
    s_dynamic = 0;
    s_next_port = 1024;
}

int nat_dynamic_count() {
    return s_dynamic;
}

int nat_proto_parse(const char* word) {
    if (!word) return -1;
    if (!strcasecmp(word, "tcp")) return IP_PROTO_TCP;
    if (!strcasecmp(word, "udp")) return IP_PROTO_UDP;
    if (!strcasecmp(word, "all")) return 0;
    return -1;
}

namespace {
// "a.b.c.d[:port]"
bool parse_endpoint(const char* text, uint32_t* addr, uint16_t* port) {
    char buf[32];
    if (std::strlen(text) >= sizeof buf) return false;
    std::snprintf(buf, sizeof buf, "%s", text);
    *port = 0;
    if (char* colon = std::strchr(buf, ':')) {
        *colon = 0;
        if (!util_is_digits(colon + 1) || std::atol(colon + 1) > 65535) return false;
        *port = static_cast<uint16_t>(std::atol(colon + 1));
    }
    if (!net_is_dotted_quad(buf)) return false;
    *addr = ip_aton(buf);
    return true;
}

void place(NatEntry* e) {
    if (e->kind == NAT_OVERLOAD && !e->range_start) {
        list_append(&g_nat_entries, e);
        return;
    }
    for (NatEntry* o = g_nat_entries; o; o = list_next(o))
        if (o->kind == NAT_OVERLOAD) {
            list_insert_before(&g_nat_entries, e, o);
            return;
        }
    list_append(&g_nat_entries, e);
}

int add_entry(int argc, char** argv) {
    // NA ADD <type> <local>[:port] <global>[:port] ...
    if (argc < 4) return -1;
    const char* type = argv[1];
    bool is_static = !strcasecmp(type, "static");
    bool portmux = !strcasecmp(type, "portmux");
    if (!is_static && !portmux && strcasecmp(type, "overload") != 0) return -1;
    if (!is_static && argc < 5) return -1;
    NatEntry e{};
    if (!parse_endpoint(argv[2], &e.local, &e.local_port) ||
        !parse_endpoint(argv[3], &e.global, &e.global_port))
        return -1;
    if (is_static) {
        e.kind = NAT_STATIC;
        if (argc > 4) {
            int p = nat_proto_parse(argv[4]);
            if (p < 0) return -1;
            e.protocol = static_cast<uint8_t>(p);
        }
    } else {
        e.kind = NAT_OVERLOAD;
        if (!net_is_dotted_quad(argv[4])) return -1;
        e.mask = ip_aton(argv[4]);
        if (argc > 5) e.range_len = static_cast<uint16_t>(std::atoi(argv[5]));
        if (argc > 6) {
            int p = nat_proto_parse(argv[6]);
            if (p < 0) return -1;
            e.protocol = static_cast<uint8_t>(p);
        }
        if (argc > 7)
            e.lifetime_ticks = ms_to_ticks(static_cast<uint32_t>(std::atoi(argv[7])) * 1000u);
        if (portmux) e.range_start = e.global_port;
    }
    auto* n = mem_new<NatEntry>();
    if (!n) return -2;
    *n = e;
    n->timer.callback = expired;
    n->timer.arg = n;
    place(n);
    return 0;
}

int cmd_add(CmdCtx& ctx, int argc, char** argv) {
    out_print_result(ctx.out, add_entry(argc, argv));
    return 0;
}

int cmd_drop(CmdCtx& ctx, int argc, char** argv) {
    uint32_t addr;
    uint16_t port;
    if (!parse_endpoint(argv[1], &addr, &port))
        return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]), 0;
    int proto = 0;
    if (argc > 2 && (proto = nat_proto_parse(argv[2])) < 0) {
        out_puts(ctx.out, "Unknown Protocol\r");
        return 0;
    }
    for (NatEntry* e = g_nat_entries; e; e = list_next(e))
        if (e->local == addr && e->local_port == port && e->protocol == proto) {
            entry_free(e);
            txt_printf(ctx.out, TXT_OK);
            return 0;
        }
    out_printf_colour(ctx.out, COL_ERROR, "%s %s not found\r", argv[1], argc > 2 ? argv[2] : "");
    return 0;
}

const char* proto_column(const NatEntry* e) {
    switch (e->protocol) {
    case IP_PROTO_ICMP:
        return "ICMP";
    case IP_PROTO_TCP:
        return "TCP ";
    case IP_PROTO_UDP:
        return "UDP ";
    default:
        return e->kind == NAT_OVERLOAD ? "PAT " : "ALL ";
    }
}

int cmd_list(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "Network Address Translation:\r\r");
    out_puts(ctx.out,
             "Prot  Local: Address   Port  Global: Address  Port Rng Subnet-mask      Timer\r");
    for (const NatEntry* e = g_nat_entries; e; e = list_next(e)) {
        char local[16], global[16], mask[16];
        ip_ntoa(local, e->local);
        ip_ntoa(global, e->global);
        ip_ntoa(mask, e->kind == NAT_DYNAMIC ? e->remote : e->mask);
        out_printf(ctx.out, "%s  %-15s %5u  %-15s %5u %3d", proto_column(e), local, e->local_port,
                   global, e->global_port, e->range_len);
        out_printf(ctx.out, "  %-15s", mask);
        if (e->kind != NAT_OVERLOAD)
            out_printf(ctx.out, "  %-5lu",
                       e->timer.state == TIMER_RUNNING
                           ? static_cast<unsigned long>(e->timer.remaining / 18)
                           : 0ul);
        out_puts(ctx.out, "\r");
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

constexpr uint32_t SYSOP_F = 0x3c, SYSOP_ONLY = 0x1c;
// clang-format off
const CommandEntry k_nat_table[] = {
    {"Add", 4, SYSOP_F, cmd_add, "NA[t] A[dd] <static | overload> <localaddr>[:port] <globaladdr>[:port] [tcp | udp | <mask>]", "Add a NAT entry"},
    {"Drop", 2, SYSOP_F, cmd_drop, "NA[t] D[rop] <local>[:port] [tcp | udp]", "Delete a NAT entry"},
    {"List", 1, SYSOP_ONLY, cmd_list, "NA[t] L[ist]", "List NAT entries"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int nat_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_nat_table, argc, argv, "NA[t] <A[dd] | D[rop] | L[ist]>");
}
