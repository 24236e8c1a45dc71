// The IP route table: routes in order of creation, the default route apart,
// longest-prefix lookup, learned routes that expire.
#include "ip/ip_route.h"
#include "ip/rip.h"

#include <cstring>

#include "base/list.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "ip/arp.h"
#include "ip/ip.h"
#include "ip/ppp.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "netrom/nr.h"

IpRoute* g_ip_routes;
IpRoute* g_ip_default_route;

namespace {
bool mode_valid(char mode) {
    return mode && std::strchr(IP_ROUTE_MODES, mode) != nullptr;
}

bool matches(const IpRoute* r, uint32_t address) {
    uint32_t mask = net_prefix_mask(r->bits);
    return (r->dest & mask) == (address & mask);
}

void route_free(IpRoute* r) {
    timer_stop(&r->timer);
    mem_free(r->gateway);
    mem_free(r);
}

// A learned route that was not heard of again: one more period as
// unreachable (metric 16), then it goes.
void route_expired(void* arg) {
    auto* r = static_cast<IpRoute*>(arg);
    if (r->metric > 15) {
        list_remove(&g_ip_routes, r);
        route_free(r);
        return;
    }
    r->metric = 16;
    r->flags |= IP_ROUTE_CHANGED;
    timer_start(&r->timer);
    // Peers hear at once that the route is gone.
    rip_send_triggered();
}

int set_gateway_text(IpRoute* r, const char* gateway) {
    mem_free_ptr(r->gateway);
    if (!gateway || !gateway[0]) return 0;
    r->gateway = mem_strdup(gateway);
    return r->gateway ? 0 : -2;
}

// Port and port number of a route of that mode.
int bind_port(IpRoute* r, int port_number, char mode) {
    r->port = nullptr;
    r->port_number = 0;
    if (mode == 'd' || mode == 'v') {
        Port* p = port_find(port_number);
        if (!p) return -10;
        r->port = p;
        r->port_number = static_cast<uint16_t>(port_number);
    } else if (mode == 'u') {
        r->port_number = static_cast<uint16_t>(port_number);
    }
    return 0;
}
} // namespace

int ip_route_add(uint32_t dest, int bits, const char* gateway, int port_number, char mode,
                 int metric, int lifetime_s, bool is_private) {
    if (mode == 'w') mode = 'k';
    if (!mode_valid(mode)) return IP_ERR_OPTION;
    if (bits > 32) bits = 32;
    if (bits < 0) bits = 0;
    // A second 0/0 route is refused while a default route exists, as is
    // any route that is already there.
    if (ip_route_find(dest, bits) || (dest == 0 && bits == 0 && g_ip_default_route))
        return IP_ERR_OPTION;
    auto* r = mem_new<IpRoute>();
    if (!r) return -2;
    int rc = bind_port(r, port_number, mode);
    if (rc == 0) rc = set_gateway_text(r, gateway);
    if (rc < 0) {
        mem_free(r->gateway);
        mem_free(r);
        return rc;
    }
    r->dest = dest;
    r->bits = static_cast<uint8_t>(bits);
    r->mode = mode;
    r->metric = static_cast<uint8_t>(metric < 0 ? 0 : metric > 255 ? 255 : metric);
    r->flags = is_private ? IP_ROUTE_PRIVATE : 0;
    r->timer.callback = route_expired;
    r->timer.arg = r;
    if (lifetime_s > 0) {
        r->timer.duration = ms_to_ticks(static_cast<uint32_t>(lifetime_s) * 1000u);
        timer_start(&r->timer);
    }
    list_append(&g_ip_routes, r);
    return 0;
}

IpRoute* ip_route_find(uint32_t dest, int bits) {
    for (IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (r->dest == dest && r->bits == bits) return r;
    return nullptr;
}

int ip_route_delete(uint32_t dest, int bits) {
    // A 0/0 route in the list goes first (so that it can be dropped at all);
    // without one, address 0 names the default route.
    if (IpRoute* r = ip_route_find(dest, bits)) {
        list_remove(&g_ip_routes, r);
        route_free(r);
        return 0;
    }
    if (dest == 0 && g_ip_default_route) {
        route_free(g_ip_default_route);
        g_ip_default_route = nullptr;
        return 0;
    }
    return -1;
}

int ip_route_delete_default() {
    if (!g_ip_default_route) return -1;
    route_free(g_ip_default_route);
    g_ip_default_route = nullptr;
    return 0;
}

int ip_route_set_default(int port_number, const char* gateway, char mode) {
    if (mode == 'w') mode = 'k';
    if (!mode_valid(mode)) return -1;
    IpRoute probe{};
    int rc = bind_port(&probe, port_number, mode);
    if (rc < 0) return rc;
    IpRoute* r = g_ip_default_route;
    if (!r) {
        r = mem_new<IpRoute>();
        if (!r) return -2;
        r->timer.callback = route_expired;
        r->timer.arg = r;
        g_ip_default_route = r;
    }
    r->port = probe.port;
    r->port_number = probe.port_number;
    r->mode = mode;
    r->metric = 1;
    return set_gateway_text(r, gateway);
}

void ip_route_set_gateway(IpRoute* r, uint32_t address) {
    if (!r) return;
    if (!address) {
        set_gateway_text(r, nullptr);
        return;
    }
    char text[16];
    ip_ntoa(text, address);
    set_gateway_text(r, text);
}

void ip_route_clear() {
    while (IpRoute* r = static_cast<IpRoute*>(list_pop(&g_ip_routes)))
        route_free(r);
    if (g_ip_default_route) route_free(g_ip_default_route);
    g_ip_default_route = nullptr;
}

void ip_route_drop_port(Port* port) {
    if (g_ip_default_route) {
        route_free(g_ip_default_route);
        g_ip_default_route = nullptr;
    }
    IpRoute* r = g_ip_routes;
    while (r) {
        IpRoute* next = list_next(r);
        if (r->port == port) {
            list_remove(&g_ip_routes, r);
            route_free(r);
        }
        r = next;
    }
    arp_drop_port(port);
}

IpRoute* ip_route_lookup(uint32_t address) {
    IpRoute* best = nullptr;
    for (IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (matches(r, address) && (!best || r->bits >= best->bits)) best = r;
    return best ? best : g_ip_default_route;
}

int64_t ip_route_gateway_addr(const IpRoute* r) {
    if (!r || !r->gateway) return 0;
    int32_t a = dns_resolve(r->gateway);
    if (a == -1) return -1;
    return static_cast<uint32_t>(a);
}

namespace {
// The speed figure of the port of the best NET/ROM route to a node.
int netrom_speed(const uint8_t* call) {
    const NetromNode* n = node_find_call(call);
    int slot = n ? node_best_route(n) : -1;
    if (slot < 0 || slot >= NODE_SLOTS || !n->slots[slot].route) return 0;
    const Port* p = port_find(n->slots[slot].route->port);
    return p ? port_speed_factor(p) : 0;
}

// The NET/ROM node the ARP table gives for a route's gateway or the address.
const uint8_t* netrom_node_for(const IpRoute* r, uint32_t address) {
    int64_t gw = ip_route_gateway_addr(r);
    return arp_netrom_call(gw > 0 ? static_cast<uint32_t>(gw) : address);
}
} // namespace

int ip_route_port(uint32_t address) {
    const IpRoute* r = ip_route_lookup(address);
    if (!r) return -1;
    switch (r->mode) {
    case 'd':
    case 'v':
        return r->port_number;
    case 'n': {
        const uint8_t* call = netrom_node_for(r, address);
        return call ? l3_link_port(call) : 0;
    }
    default:
        return 0;
    }
}

int ip_route_mtu(uint32_t address) {
    const IpRoute* r = ip_route_lookup(address);
    if (!r) return 0;
    if (r->mode == 'n') return 240;
    if (r->mode == 'k') return 1460;
    if (!r->port || !r->port->iface) return 576;
    int mtu = r->port->iface->mtu;
    if (iface_runs_kiss(r->port->iface)) mtu -= 20;
    mtu = ppp_port_mtu(r->port, mtu);
    return mtu < 0 ? 0 : mtu;
}

int ip_route_speed(uint32_t address) {
    const IpRoute* r = ip_route_lookup(address);
    if (!r) return 10000;
    switch (r->mode) {
    case 'e':
    case 'i':
    case 'k':
    case 'u':
        return 10000;
    case 'd':
    case 'v':
        return r->port ? port_speed_factor(r->port) : 0;
    case 'n': {
        const uint8_t* call = netrom_node_for(r, address);
        return call ? netrom_speed(call) : 0;
    }
    default:
        return 0;
    }
}

int ip_route_total(int* count44) {
    int n = 0, n44 = 0;
    for (const IpRoute* r = g_ip_routes; r; r = list_next(r)) {
        n++;
        if (ip_is_net44(r->dest)) n44++;
    }
    if (count44) *count44 = n44;
    return n;
}

bool ip_route_is_gateway(uint32_t addr) {
    auto is_gw = [addr](const IpRoute* r) {
        if (!r || !r->gateway || !net_is_dotted_quad(r->gateway)) return false;
        return ip_aton(r->gateway) == addr;
    };
    if (is_gw(g_ip_default_route)) return true;
    for (const IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (is_gw(r)) return true;
    return false;
}
