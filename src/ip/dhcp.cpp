// The DHCP client. Its messages are built here and go straight out of the
// port (no routing: before a lease the port has no address). One UDP
// endpoint on port 68 serves every client; a reply finds its client by the
// hardware address and the transaction id it carries.
#include "ip/dhcp.h"
#include "base/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/arp.h"
#include "ip/ddns.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
const char* const k_state_names[] = {"INIT",  "SELECTING", "REQUESTING",
                                     "BOUND", "RENEWING",  "REBINDING"};
const char* const k_file = "DHCP.BIN";
constexpr uint32_t MAX_BACKOFF_MS = 60000;
constexpr int REQUESTS_MAX = 10;

DhcpClient s_clients[DHCP_CLIENTS_MAX];
int s_endpoint = -1;
uint32_t s_xid;
bool s_xid_seeded;

// The shared endpoint on port 68, opened again when a reset of the host
// sockets closed it.
bool endpoint_ready() {
    const UdpEndpoint* e = s_endpoint >= 0 ? udp_endpoint(s_endpoint) : nullptr;
    if (e && e->own && e->callback == dhcp_input) return true;
    s_endpoint = udp_open(1, DHCP_CLIENT_PORT, dhcp_input, nullptr);
    return s_endpoint >= 0;
}

const uint8_t* hwaddr(const DhcpClient& c) {
    return c.port->iface ? c.port->iface->ethaddr : nullptr;
}

void reset(DhcpClient* c) {
    timer_stop(&c->timer);
    c->timer.duration = DHCP_FIRST_TICKS;
    c->state = DHCP_INIT;
    c->retries = 0;
    c->requested = c->server = c->gateway = c->dns = 0;
    c->waiting = 0;
}

void restart(DhcpClient* c) {
    reset(c);
    timer_start(&c->timer);
}

// After a retransmission: twice the wait, at most a minute.
void back_off(DhcpClient* c) {
    uint32_t ms = c->timer.duration * TICK_MS * 2;
    if (ms > MAX_BACKOFF_MS) ms = MAX_BACKOFF_MS;
    c->timer.duration = ms_to_ticks(ms);
    timer_start(&c->timer);
}

void send_message(DhcpClient* c, uint8_t type) {
    Port* p = c->port;
    const uint8_t* mac = hwaddr(*c);
    if (!mac) return;
    uint8_t m[8 + DHCP_MSG_LEN] = {};
    uint8_t* d = m + 8;
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    net_put32(d + 4, c->xid);
    if (type == DHCP_DISCOVER) c->secs = static_cast<uint16_t>(plat_time_now() - c->start);
    if (type == DHCP_DECLINE || type == DHCP_RELEASE || c->state >= DHCP_BOUND) c->secs = 0;
    net_put16(d + 8, c->secs);
    net_put16(d + 10, 0x8000); // answer by broadcast: we may have no address yet
    bool with_ciaddr =
        type == DHCP_RELEASE || c->state == DHCP_RENEWING || c->state == DHCP_REBINDING;
    net_put32(d + 12, with_ciaddr ? p->ipaddress : 0);
    std::memcpy(d + 28, mac, 6);
    net_put32(d + 236, DHCP_COOKIE);
    uint8_t* o = d + 240;
    *o++ = 53;
    *o++ = 1;
    *o++ = type;
    *o++ = 55;
    *o++ = 2;
    *o++ = 3;
    *o++ = 6;
    if (type == DHCP_DECLINE || type == DHCP_RELEASE || c->state == DHCP_REQUESTING) {
        *o++ = 54;
        *o++ = 4;
        o = net_put32(o, c->server);
    }
    if (c->state == DHCP_REQUESTING || (type == DHCP_DISCOVER && c->requested)) {
        *o++ = 50;
        *o++ = 4;
        o = net_put32(o, c->requested);
    }
    *o = 255;
    net_put16(m, DHCP_CLIENT_PORT);
    net_put16(m + 2, DHCP_SERVER_PORT);
    net_put16(m + 4, sizeof m);
    uint32_t src = p->ipaddress, dst = c->state == DHCP_RENEWING ? c->server : IP_BROADCAST_ADDR;
    IpPseudoHeader ph{src, dst, IP_PROTO_UDP, static_cast<uint16_t>(sizeof m)};
    uint16_t sum = net_pseudo_cksum(&ph, m, sizeof m);
    net_put16(m + 6, sum ? sum : 0xFFFF);
    IpHeader h{};
    h.version = 4;
    h.id = ip_next_id();
    h.frag = IP_DF;
    h.ttl = 64;
    h.protocol = IP_PROTO_UDP;
    h.source = src;
    h.dest = dst;
    Mbuf* b = ip_build_header(&h, m, sizeof m);
    if (!b) return; // the timer tries again
    arp_output(p, dst, 'd', b->data, b->count);
    mbuf_free(b);
    c->waiting = 1;
}

void save_leases() {
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", k_file);
    FILE* f = std::fopen(tmp, "wb");
    if (!f) return;
    bool ok = true;
    for (const DhcpClient& c : s_clients) {
        if (!c.port) continue;
        uint8_t rec[8];
        uint32_t v[2] = {static_cast<uint32_t>(c.port->number), c.port->ipaddress};
        for (int k = 0; k < 2; k++)
            for (int b = 0; b < 4; b++)
                rec[4 * k + b] = static_cast<uint8_t>(v[k] >> (8 * b));
        ok = ok && std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp, k_file) != 0) std::remove(tmp);
}

uint32_t saved_lease(int port_number) {
    FILE* f = std::fopen(k_file, "rb");
    if (!f) return 0;
    uint8_t rec[8];
    uint32_t found = 0;
    while (std::fread(rec, 1, sizeof rec, f) == sizeof rec) {
        uint32_t v[2] = {};
        for (int k = 0; k < 2; k++)
            for (int b = 0; b < 4; b++)
                v[k] |= static_cast<uint32_t>(rec[4 * k + b]) << (8 * b);
        if (v[0] == static_cast<uint32_t>(port_number)) found = v[1];
    }
    std::fclose(f);
    return found;
}

// The options of a reply that matter here; false when the option area is
// malformed (an option running past the end, a value too short to read)
// or the message type is missing.
struct Reply {
    uint8_t type;
    uint32_t router, dns, server, lease, t1, t2;
    bool has_router, has_dns, has_server, has_lease, has_t1, has_t2;
};

bool read_options(const uint8_t* o, int n, Reply* r) {
    *r = {};
    int i = 0;
    while (i < n) {
        uint8_t code = o[i];
        if (code == 0) {
            i++;
            continue;
        }
        if (code == 255) break;
        if (i + 1 >= n) return false;
        int len = o[i + 1];
        if (len == 0 || i + 2 + len > n) return false;
        const uint8_t* v = o + i + 2;
        auto addr = [&](uint32_t* out, bool* has) {
            if (len < 4) return false;
            *out = net_get32(v);
            *has = true;
            return true;
        };
        bool ok = true;
        switch (code) {
        case 3:
            ok = addr(&r->router, &r->has_router);
            break;
        case 6:
            ok = addr(&r->dns, &r->has_dns);
            break;
        case 54:
            ok = addr(&r->server, &r->has_server);
            break;
        case 51:
            ok = addr(&r->lease, &r->has_lease);
            break;
        case 58:
            ok = addr(&r->t1, &r->has_t1);
            break;
        case 59:
            ok = addr(&r->t2, &r->has_t2);
            break;
        case 53:
            r->type = v[0];
            break;
        default:
            break;
        }
        if (!ok) return false;
        i += 2 + len;
    }
    return r->type != 0;
}

void take_lease(DhcpClient* c, uint32_t yiaddr, uint32_t giaddr, const Reply& r) {
    Port* p = c->port;
    if (!g_cfg.ip_address || g_cfg.ip_address == p->ipaddress) g_cfg.ip_address = yiaddr;
    p->ipaddress = yiaddr;
    c->requested = yiaddr;
    c->gateway = r.has_router ? r.router : giaddr ? giaddr : c->server;
    uint32_t dns = r.has_dns ? r.dns : c->server;
    time_t now = plat_time_now();
    // A lease without a time is taken as for ever; the arithmetic is 64-bit
    // so that long leases and their renewal times never wrap.
    uint64_t lease = r.has_lease ? r.lease : 0xFFFFFFFFu;
    c->lease_start = now;
    c->lease_end = static_cast<time_t>(static_cast<int64_t>(now) + static_cast<int64_t>(lease));
    uint64_t t2 = r.has_t2 ? r.t2 : lease * 875 / 1000;
    c->rebind_at = static_cast<time_t>(static_cast<int64_t>(now) + static_cast<int64_t>(t2));
    char gw[16];
    ip_ntoa(gw, c->gateway);
    if (c->gateway) {
        if (!g_ip_default_route)
            ip_route_set_default(p->number, gw, 'd');
        else if (g_ip_default_route->port == p)
            ip_route_set_gateway(g_ip_default_route, c->gateway);
        if (!ip_route_find(c->gateway, 32))
            ip_route_add(c->gateway, 32, nullptr, p->number, 'd', 1, 0, false);
    }
    if (dns != c->dns_added) {
        if (c->dns_added) dns_server_drop(c->dns_added, p->number);
        c->dns_added = dns_server_add(dns, nullptr, p->number) == 0 ? dns : 0;
    }
    c->dns = dns;
    uint64_t t1 = r.has_t1 ? r.t1 : lease / 2;
    timer_stop(&c->timer);
    c->timer.duration = dhcp_seconds_to_ticks(t1);
    timer_start(&c->timer);
    c->state = DHCP_BOUND;
    c->waiting = 0;
    c->last_leased = yiaddr;
    save_leases();
    if (p->flags & PORT_DYNDNS) ddns_update(yiaddr);
}
} // namespace

uint32_t dhcp_seconds_to_ticks(uint64_t seconds) {
    uint64_t ticks = (seconds * 1000 + 28) / TICK_MS;
    return ticks > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(ticks);
}

const char* dhcp_state_name(int state) {
    return state >= 0 && state <= DHCP_REBINDING ? k_state_names[state] : "?";
}

DhcpClient* dhcp_client(const Port* port) {
    for (DhcpClient& c : s_clients)
        if (c.port && c.port == port) return &c;
    return nullptr;
}

int dhcp_start(Port* port) {
    if (!port) return -1;
    if (dhcp_client(port)) return 0;
    DhcpClient* c = nullptr;
    for (DhcpClient& k : s_clients)
        if (!k.port) {
            c = &k;
            break;
        }
    if (!c) return -2;
    if (!s_xid_seeded) {
        s_xid = static_cast<uint32_t>(plat_time_now());
        s_xid_seeded = true;
    }
    if (!endpoint_ready()) return -1;
    *c = DhcpClient{};
    c->port = port;
    c->timer.callback = dhcp_timer;
    c->timer.arg = c;
    uint32_t saved = saved_lease(port->number);
    c->last_leased = saved ? saved : port->ipaddress;
    port->ipaddress = 0;
    restart(c);
    return 0;
}

void dhcp_stop_all() {
    for (DhcpClient& c : s_clients) {
        if (!c.port) continue;
        timer_stop(&c.timer);
        if (c.dns_added) dns_server_drop(c.dns_added, c.port->number);
        c = DhcpClient{};
    }
    const UdpEndpoint* e = s_endpoint >= 0 ? udp_endpoint(s_endpoint) : nullptr;
    if (e && e->callback == dhcp_input) udp_close(s_endpoint);
    s_endpoint = -1;
}

void dhcp_timer(void* arg) {
    auto* c = static_cast<DhcpClient*>(arg);
    if (!endpoint_ready()) {
        timer_start(&c->timer); // no answer could be heard: try again later
        return;
    }
    time_t now = plat_time_now();
    switch (c->state) {
    case DHCP_INIT:
        c->requested = c->last_leased;
        c->xid = ++s_xid;
        c->start = now;
        c->state = DHCP_SELECTING;
        send_message(c, DHCP_DISCOVER);
        timer_start(&c->timer);
        return;
    case DHCP_SELECTING:
        send_message(c, DHCP_DISCOVER);
        back_off(c);
        return;
    case DHCP_REQUESTING:
        if (++c->retries > REQUESTS_MAX) {
            restart(c);
            return;
        }
        send_message(c, DHCP_REQUEST);
        back_off(c);
        return;
    case DHCP_BOUND:
        c->state = DHCP_RENEWING;
        c->secs = 0;
        [[fallthrough]];
    case DHCP_RENEWING:
        if (now < c->rebind_at) {
            send_message(c, DHCP_REQUEST);
            int64_t left = static_cast<int64_t>(c->rebind_at) - static_cast<int64_t>(now);
            c->timer.duration = dhcp_seconds_to_ticks(static_cast<uint64_t>(left < 60 ? 60 : left));
            timer_start(&c->timer);
            return;
        }
        c->state = DHCP_REBINDING;
        [[fallthrough]];
    case DHCP_REBINDING: {
        if (now >= c->lease_end) {
            restart(c);
            return;
        }
        send_message(c, DHCP_REQUEST);
        int64_t left = static_cast<int64_t>(c->lease_end) - static_cast<int64_t>(now);
        c->timer.duration = dhcp_seconds_to_ticks(static_cast<uint64_t>(left < 60 ? 60 : left));
        timer_start(&c->timer);
        return;
    }
    default:
        return;
    }
}

void dhcp_input(uint32_t, uint16_t, const uint8_t* d, int length, uint16_t, void*) {
    if (length < DHCP_REPLY_MIN || d[0] != 2 || d[2] != 6) return;
    DhcpClient* c = nullptr;
    for (DhcpClient& k : s_clients)
        if (k.port && hwaddr(k) && std::memcmp(d + 28, hwaddr(k), 6) == 0) c = &k;
    if (!c || !c->waiting || net_get32(d + 4) != c->xid || net_get32(d + 236) != DHCP_COOKIE)
        return;
    Reply r;
    if (!read_options(d + 240, length - 240, &r)) return;
    uint32_t yiaddr = net_get32(d + 16), giaddr = net_get32(d + 24);
    switch (r.type) {
    case DHCP_OFFER:
        if (c->state != DHCP_SELECTING || !r.has_server || !yiaddr) return;
        c->requested = yiaddr;
        c->server = r.server;
        c->state = DHCP_REQUESTING;
        c->retries = 0;
        send_message(c, DHCP_REQUEST);
        // The REQUEST is retransmitted from here: the offer must not send
        // the client back to the start.
        timer_stop(&c->timer);
        c->timer.duration = DHCP_FIRST_TICKS;
        timer_start(&c->timer);
        return;
    case DHCP_ACK:
        if (c->state != DHCP_REQUESTING && c->state != DHCP_RENEWING && c->state != DHCP_REBINDING)
            return;
        // Only the server we chose may answer (a rebinding client takes any).
        if (c->state != DHCP_REBINDING && r.has_server && r.server != c->server) return;
        if (!yiaddr) return;
        if (c->state == DHCP_REQUESTING && yiaddr != c->port->ipaddress && ip_is_local(yiaddr)) {
            send_message(c, DHCP_DECLINE);
            restart(c);
            return;
        }
        if (c->state == DHCP_REBINDING && r.has_server) c->server = r.server;
        take_lease(c, yiaddr, giaddr, r);
        return;
    case DHCP_NAK:
        if (c->state != DHCP_REQUESTING && c->state != DHCP_RENEWING && c->state != DHCP_REBINDING)
            return;
        if (c->state != DHCP_REBINDING && r.has_server && r.server != c->server) return;
        restart(c);
        return;
    default:
        return;
    }
}

// DH[cp] <port>
int dhcp_cmd(CmdCtx& ctx, int argc, char** argv) {
    Port* p = argc > 1 ? port_find(std::atoi(argv[1])) : nullptr;
    if (!p) {
        txt_printf(ctx.out, TXT_BAD_PORT);
        return 0;
    }
    const DhcpClient* c = dhcp_client(p);
    if (!c) {
        out_printf_colour(ctx.out, COL_ERROR, "DHCP not enabled on port %d\r", p->number);
        return 0;
    }
    char a[16], s[16], g[16], d[16];
    ip_ntoa(a, c->requested);
    ip_ntoa(s, c->server);
    ip_ntoa(g, c->gateway);
    ip_ntoa(d, c->dns);
    out_printf(ctx.out, "DHCP parameters for port %d:\r\r", p->number);
    out_printf(ctx.out, "IP address:    %s\r", a);
    out_printf(ctx.out, "DHCP server:   %s\r", s);
    out_printf(ctx.out, "Gateway IP:    %s\r", g);
    out_printf(ctx.out, "DNS address:   %s\r", d);
    out_printf(ctx.out, "Lease gained:  %s\r", util_fmt_ddmm_hhmm(c->lease_start));
    out_printf(ctx.out, "Lease expires: %s\r", util_fmt_ddmm_hhmm(c->lease_end));
    out_printf(ctx.out, "Current state: %s\r", dhcp_state_name(c->state));
    return 0;
}
