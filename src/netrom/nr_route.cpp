// The neighbour (route) table: a fixed pool of NetromRoute records, the
// active list in creation order, and their find, create, release and drop.
#include <cstring>

#include "base/settings.h"
#include "base/util.h"
#include "link/axroute.h"
#include "link/port.h"
#include "netrom/nr.h"

NetromRoute* g_nr_routes;

namespace {
NetromRoute* s_free_routes;
uint32_t s_next_route_id = 1;

bool port_is_network(const Port* p) {
    return port_speed_factor(p) == 10000;
}
} // namespace

int route_pool_init(int count) {
    return count > 0 ? list_alloc_items(&s_free_routes, count, sizeof(NetromRoute)) : 0;
}

void route_pool_free() {
    list_free_all(&g_nr_routes);
    list_free_all(&s_free_routes);
}

NetromRoute* route_find_call(const uint8_t* call, int port) {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->port == port && ax25_addr_compare(r->addr.dest, call) == AX25_ADDR_SAME) return r;
    return nullptr;
}

NetromRoute* route_find(const Ax25Path* addr, int port) {
    return addr ? route_find_call(addr->dest, port) : nullptr;
}

NetromRoute* route_find_port(int port) {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->port == port) return r;
    return nullptr;
}

NetromRoute* route_find_id(uint32_t id) {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->id == id) return r;
    return nullptr;
}

NetromRoute* route_find_or_create(const Ax25Path* addr, Port* port, int quality, int flags,
                                  int maxframe, int frack, int paclen, int heard_kind) {
    if (!addr || !port) return nullptr;
    NetromRoute* r = route_find(addr, port->number);
    if (!r) {
        AxRoute* axr = axr_get(addr->dest, port->number);
        if (!axr) return nullptr;
        r = static_cast<NetromRoute*>(list_pop(&s_free_routes));
        if (!r) return nullptr;
        std::memset(r, 0, sizeof *r);
        r->id = s_next_route_id++;
        r->addr = *addr;
        ax25_addr_key(addr->dest, r->addr.dest);
        r->port = static_cast<uint8_t>(port->number);
        r->maxhops = port->maxhops;
        r->maxtt = port->maxtt;
        r->our_version = 4;
        r->their_maxtt = 10000;
        r->their_maxhops = 15;
        // The link record counts each route once, whatever it hears: a
        // count raised per heard frame would wrap its 8 bits.
        r->axr = axr;
        if (axr->users < 255) axr->users++;
        axr->flags |= AXR_NETROM;
        list_append(&g_nr_routes, r);
    }
    if (heard_kind == HEARD_NODES)
        r->nodes_heard = nr_now();
    else if (heard_kind)
        r->last_heard = nr_now();
    if ((r->flags & RTF_LOCKED) && !(flags & RTF_LOCKED)) return r;
    uint8_t nf = (flags & RTF_KEEP) ? r->flags : static_cast<uint8_t>(flags);
    if (quality > 255) nf |= RTF_AUTOQUAL;
    if ((flags & RTF_KEEP) && (port->flags & PORT_QUALITY_HIGH)) nf |= RTF_AUTOQUAL;
    if (port_is_network(port)) nf |= RTF_NONRF;
    r->quality = static_cast<uint8_t>(quality & 0xFF);
    if (AxRoute* axr = r->axr) {
        axr->maxframe = static_cast<uint8_t>(maxframe ? maxframe : port->maxframe);
        axr->frack = static_cast<uint32_t>(frack ? frack : port->frack);
        int pl = paclen ? paclen : port->paclen;
        axr->paclen = static_cast<uint16_t>(pl ? pl : (g_cfg.paclen ? g_cfg.paclen : 236));
    }
    r->flags = nf;
    return r;
}

NetromRoute* route_heard(const uint8_t* source, Port* port, int heard_kind) {
    if (!source || !port) return nullptr;
    Ax25Path path{};
    ax25_addr_key(source, path.dest);
    int quality = port->quality | ((port->flags & PORT_QUALITY_HIGH) ? 256 : 0);
    return route_find_or_create(&path, port, quality & 0xFF, RTF_KEEP, 0, 0, 0, heard_kind);
}

int route_quality_for(const uint8_t* call, int port) {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->port == port && r->addr.count == 0 &&
            ax25_addr_compare(r->addr.dest, call) == AX25_ADDR_SAME)
            return r->quality;
    return -1;
}

void route_release(NetromRoute* r) {
    if (!r) return;
    if (r->nodes_via > 0) r->nodes_via--;
    if (r->nodes_via == 0 && !(r->flags & RTF_LOCKED)) route_delete(r);
}

void route_delete(NetromRoute* r) {
    if (!r) return;
    axr_unref(r->axr);
    list_remove(&g_nr_routes, r);
    std::memset(r, 0, sizeof *r);
    list_append(&s_free_routes, r);
}

void route_drop(NetromRoute* r) {
    if (!r) return;
    for (NetromNode* n = g_nr_nodes; n; n = list_next(n))
        for (int i = 0; i < NODE_SLOTS;) {
            NodeRouteSlot& s = n->slots[i];
            if (!(s.flags & SLOT_DIRECT) && s.route == r)
                node_slot_remove(n, i);
            else
                i++;
        }
    route_delete(r);
}

void route_delete_port(Port* port) {
    if (!port) return;
    for (NetromRoute *r = g_nr_routes, *next; r; r = next) {
        next = list_next(r);
        if (r->port == port->number) route_drop(r);
    }
}

void route_update_tt(NetromRoute* r, int sample) {
    if (sample > 5000 || sample < 0) return;
    int old = r->link_tt ? r->link_tt : sample + 10;
    int v = (sample + 7 * old) / 8;
    r->link_tt = static_cast<uint16_t>(v ? v : 1);
}

void route_link_history_add(NetromRoute* r, int event) {
    std::memmove(&r->history[1], &r->history[0], sizeof r->history - sizeof r->history[0]);
    r->history[0].time = nr_now();
    r->history[0].event = static_cast<uint8_t>(event);
}

void route_set_port_maxhops(Port* port) {
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->port == port->number) r->maxhops = port->maxhops;
}

int route_count(int* open, int* inp3, int* l3rtt, int* same_sw) {
    int total = 0, o = 0, i = 0, l = 0, s = 0;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r)) {
        total++;
        o += r->link_state == RTS_OPEN;
        i += (r->flags & RTF_INP3) != 0;
        l += (r->flags & RTF_L3RTT) != 0;
        s += (r->flags & RTF_SAME_SW) != 0;
    }
    if (open) *open = o;
    if (inp3) *inp3 = i;
    if (l3rtt) *l3rtt = l;
    if (same_sw) *same_sw = s;
    return total;
}

int inp3_horizon() {
    int h = 0;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->maxtt != 0xFFFF && r->maxtt > h) h = r->maxtt;
    return h > 59999 ? 59999 : h;
}

bool inp3_time_takes(const NetromRoute* r, int trip_time, int hops, int horizon) {
    return trip_time <= horizon && hops <= (r->maxhops & 0x1F);
}

// 64-bit: up_secs x 1000 passes 32 bits after 49.7 days of uptime.
uint32_t route_uptime_tenths(const NetromRoute* r) {
    if (!r->mon_secs) return 0;
    uint64_t v = (static_cast<uint64_t>(r->up_secs) * 1000 + r->mon_secs / 2) / r->mon_secs;
    return static_cast<uint32_t>(v);
}
