// The layer 3 router: every frame this node originates or relays goes
// through l3_route_frame, which queues it on the L3 link of its
// destination; once per tick the fair sender moves queued frames onto the
// neighbours' AX.25 links, and the link poll opens, reroutes and deletes
// the L3 links.
#include <cstring>

#include "base/transport.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/util.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/iface.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "netrom/nr.h"

L3Link* g_l3_links;

namespace {
constexpr int FAIR_CANDIDATES = 40;
constexpr uint32_t L3_STALL_SECS = 300;

const char* call_text(const uint8_t* call) {
    return ax25_addr_text(call);
}

bool port_carries_raw_l3(const Port* p) {
    return p && p->iface && (p->iface->protocol == PR_NRL3 || p->iface->protocol == PR_VARA);
}

void count_dropped(Port* p) {
    g_stats.l3_out_dropped++;
    if (p) nr_port_state(p->number)->l3_dropped++;
}

void path_of_call(Ax25Path* path, const uint8_t* call) {
    std::memset(path, 0, sizeof *path);
    ax25_addr_key(call, path->dest);
}

Ax25Link* request_link(Port* p, const Ax25Path* path) {
    Ax25Link* al = l2_connect(p, path, g_nodecall_addr);
    if (al && al->use != L2U_NETROM && (al->use == L2U_NONE || al->use == L2U_OUTGOING))
        al->use = L2U_NETROM;
    return al;
}

int l3_link_reroute(L3Link* l) {
    NetromNode* n = node_find_call(l->dest);
    if (!n) return -1;
    for (int i = n->used_slot + 1; i < NODE_SLOTS; i++) {
        const NodeRouteSlot& s = n->slots[i];
        Ax25Path path{};
        int port_number;
        if (s.flags & SLOT_DIRECT) {
            path_of_call(&path, s.peer);
            port_number = s.peer_port;
        } else {
            if (!s.route || !s.quality || s.obs < g_cfg.obs_min) continue;
            path = s.route->addr;
            port_number = s.route->port;
        }
        Port* p = port_find(port_number);
        if (!p || !request_link(p, &path)) continue;
        n->used_slot = static_cast<int8_t>(i);
        l->port = p;
        l->neighbour = path;
        return 0;
    }
    return -1;
}

void l3_link_poll(L3Link* l) {
    Ax25Link* al = l->port ? l2_find_link(l->port->number, &l->neighbour) : nullptr;
    if (l->port && al && l2_link_status(al) != LS_CONNECTED) return;
    if (!l->port || al) {
        l->state = L3L_UP;
        if (!l->port && l->queue) l3_link_send_frame(l, l->queue, nullptr);
        if (!l->queue)
            l->state = L3L_DELETE;
        else if (nr_uptime() - l->last_active > L3_STALL_SECS)
            l->state = l3_link_reroute(l) == 0 ? L3L_CONNECTING : L3L_DELETE;
        return;
    }
    if (l->state == L3L_UP && !l->queue) {
        l->state = L3L_DELETE;
        return;
    }
    if ((l->state == L3L_UP && l->queue) || l->state == L3L_NEW) {
        if (request_link(l->port, &l->neighbour)) {
            l->state = L3L_CONNECTING;
            return;
        }
    }
    l->state = l3_link_reroute(l) == 0 ? L3L_CONNECTING : L3L_DELETE;
}

void l3_link_free(L3Link* l) {
    list_remove(&g_l3_links, l);
    mbuf_free_chain(&l->queue);
    mem_free(l);
}

// The ring key of a queued frame: origin and destination callsign bytes
// 3..5 and the circuit index and id's low byte.
void fair_key(const Mbuf* m, uint8_t* key) {
    std::memcpy(key, m->data + 3, 3);
    std::memcpy(key + 3, m->data + 10, 3);
    key[6] = m->count > 15 ? m->data[15] : 0;
    key[7] = m->count > 16 ? m->data[16] : 0;
}

// Picks the frame of the link's queue to send next toward route r: a
// protocol extension at once, else a circuit not among the last ten sent,
// else the one sent least recently. *record says whether its key goes into
// the ring.
Mbuf* fair_pick(const L3Link* l, const NetromRoute* r, uint8_t* key, bool* record) {
    Mbuf* chosen = nullptr;
    int chosen_age = RT_FAIR_KEYS;
    for (Mbuf* m = l->queue; m; m = m->next) {
        if (m->count >= 20 && m->data[19] == 0) {
            *record = false;
            return m;
        }
        uint8_t k[8];
        fair_key(m, k);
        int age = RT_FAIR_KEYS;
        for (int j = 0; j < RT_FAIR_KEYS; j++)
            if (std::memcmp(r->fair_keys[(r->fair_index + j) % RT_FAIR_KEYS], k, 8) == 0) {
                age = j;
                break;
            }
        if (age == RT_FAIR_KEYS) {
            std::memcpy(key, k, 8);
            *record = true;
            return m;
        }
        if (age < chosen_age) {
            chosen_age = age;
            chosen = m;
            std::memcpy(key, k, 8);
        }
    }
    *record = chosen != nullptr;
    return chosen;
}

void fair_send_route(NetromRoute* r) {
    Port* p = port_find(r->port);
    if (!p) return;
    Ax25Link* al = l2_find_link(r->port, &r->addr);
    if (!al || l2_link_status(al) != LS_CONNECTED) return;
    while (l2_can_queue(al)) {
        L3Link* cand[FAIR_CANDIDATES];
        int count = 0;
        for (L3Link* l = g_l3_links; l && count < FAIR_CANDIDATES; l = list_next(l))
            if (l->ax25 == al && l->queue) cand[count++] = l;
        if (!count) return;
        L3Link* l = cand[nr_rand() % static_cast<uint32_t>(count)];
        uint8_t key[8];
        bool record = false;
        Mbuf* m = fair_pick(l, r, key, &record);
        if (!m || l3_link_send_frame(l, m, al) < 0) return;
        if (record) {
            std::memcpy(r->fair_keys[r->fair_index], key, 8);
            r->fair_index = static_cast<uint8_t>((r->fair_index + 1) % RT_FAIR_KEYS);
        }
    }
}
} // namespace

int l3_route_frame(const L3Header* hdr, const uint8_t* payload, int length) {
    if (length < 0 || length > L3_PAYLOAD_MAX) {
        log_printf(LOG_NRL3, LVL_NOTICE, "Router: bad len '%d'", length);
        return NRL3_SIZE;
    }
    NetromNode* n = node_find_call(hdr->dest);
    if (!n) {
        ncmp_send_unreachable(0, hdr, payload, length);
        log_printf(LOG_NRL3, LVL_NOTICE, "Node '%s' unknown", call_text(hdr->dest));
        return NRL3_UNKNOWN;
    }
    if (n->flags & NF_PROXY) {
        log_printf(LOG_NRL3, LVL_NOTICE, "Node '%s' unroutable - proxy", call_text(hdr->dest));
        return NRL3_NOROUTE;
    }
    int slot = 0;
    if (!(n->flags & NF_LOCAL)) {
        slot = node_best_route(n);
        if (slot < 0) {
            ncmp_send_unreachable(1, hdr, payload, length);
            log_printf(LOG_NRL3, LVL_NOTICE, "No valid route to node '%s'", call_text(hdr->dest));
            return NRL3_NOROUTE;
        }
        NodeRouteSlot& s = n->slots[slot];
        Port* rp = (!(s.flags & SLOT_DIRECT) && s.route) ? port_find(s.route->port) : nullptr;
        if (port_carries_raw_l3(rp)) {
            uint8_t frame[L3_FRAME_MAX];
            uint8_t* e = l3_header_build(hdr, frame);
            if (length) std::memcpy(e, payload, static_cast<size_t>(length));
            int rc = l3_nrl3_send(s.route, rp, frame, L3_HEADER_LEN + length);
            if (rc >= 0) {
                n->used_slot = static_cast<int8_t>(slot);
                n->frames_routed++;
            }
            return rc;
        }
    }
    L3Link* l = l3_link_find(hdr->dest);
    if (!l) {
        l = mem_new<L3Link>();
        if (!l) {
            ncmp_send_unreachable(7, hdr, payload, length);
            log_printf(LOG_NRL3, LVL_NOTICE, "Node '%s' unroutable - no memory",
                       call_text(hdr->dest));
            return NRL3_NOMEM;
        }
        ax25_addr_key(hdr->dest, l->dest);
        l->last_active = nr_uptime();
        list_append(&g_l3_links, l);
        uint32_t links = static_cast<uint32_t>(list_count(g_l3_links));
        if (links > g_stats.l3_links_peak) g_stats.l3_links_peak = links;
    }
    // A link marked for deletion that gets a frame lives on: freeing it
    // would lose the frame.
    if (l->state == L3L_DELETE) l->state = L3L_NEW;
    if (n->flags & NF_LOCAL) {
        l->port = nullptr;
        std::memset(&l->neighbour, 0, sizeof l->neighbour);
        n->used_slot = 0;
    } else {
        const NodeRouteSlot& s = n->slots[slot];
        if (s.flags & SLOT_DIRECT) {
            path_of_call(&l->neighbour, s.peer);
            l->port = port_find(s.peer_port);
        } else {
            l->neighbour = s.route->addr;
            l->port = port_find(s.route->port);
        }
        n->used_slot = static_cast<int8_t>(slot);
    }
    if (l->queued_bytes > L3_QUEUE_LIMIT) {
        ncmp_send_unreachable(7, hdr, payload, length);
        log_printf(LOG_NRL3, LVL_NOTICE, "Node '%s' unroutable - excessive queue",
                   call_text(hdr->dest));
        count_dropped(nullptr);
        return NRL3_QUEUE;
    }
    Mbuf* m = mbuf_alloc(L3_HEADER_LEN + length);
    if (!m) {
        ncmp_send_unreachable(7, hdr, payload, length);
        log_printf(LOG_NRL3, LVL_NOTICE, "Node '%s' unroutable - no memory", call_text(hdr->dest));
        count_dropped(l->port);
        return NRL3_NOMEM;
    }
    uint8_t* e = l3_header_build(hdr, m->data);
    if (length) std::memcpy(e, payload, static_cast<size_t>(length));
    m->count = L3_HEADER_LEN + length;
    list_append(&l->queue, m);
    l->queued_bytes += m->count;
    return 0;
}

L3Link* l3_link_find(const uint8_t* call) {
    for (L3Link* l = g_l3_links; l; l = list_next(l))
        if (ax25_addr_compare(l->dest, call) == AX25_ADDR_SAME) return l;
    return nullptr;
}

int l3_link_queue_length(const uint8_t* call) {
    L3Link* l = l3_link_find(call);
    return l ? list_count(l->queue) : 0;
}

int l3_link_port(const uint8_t* call) {
    L3Link* l = l3_link_find(call);
    if (!l) return -1;
    return l->port ? l->port->number : 0;
}

// Without a layer 3 link yet, the neighbour and port the router would
// choose: a circuit sizes its frames before its first one is routed.
int l3_max_payload(const uint8_t* call) {
    int paclen = g_cfg.paclen ? g_cfg.paclen : 236;
    L3Link* l = l3_link_find(call);
    Ax25Path neighbour{};
    Port* port = l ? l->port : nullptr;
    bool local = l && !l->port;
    if (l) {
        neighbour = l->neighbour;
    } else if (NetromNode* n = node_find_call(call)) {
        int slot = (n->flags & NF_LOCAL) ? -1 : node_best_route(n);
        local = n->flags & NF_LOCAL;
        if (slot >= 0 && (n->slots[slot].flags & SLOT_DIRECT)) {
            path_of_call(&neighbour, n->slots[slot].peer);
            port = port_find(n->slots[slot].peer_port);
        } else if (slot >= 0 && n->slots[slot].route) {
            neighbour = n->slots[slot].route->addr;
            port = port_find(n->slots[slot].route->port);
        }
    }
    int v = paclen;
    if (local) {
        v = 236;
    } else if (port) {
        v = l2_paclen_for(&neighbour, port->number);
        if (ax25_addr_compare(call, neighbour.dest) != AX25_ADDR_SAME && v > paclen + 20)
            v = paclen + 20;
    }
    v -= 20;
    return v < 1 ? 1 : v;
}

int node_is_routable(const uint8_t* call) {
    NetromNode* n = node_find_call(call);
    return n && node_best_route(n) >= 0;
}

// A frame on a port that carries layer 3 without AX.25 links ("nrl3",
// VARA): straight to the interface.
int l3_nrl3_send(NetromRoute* r, Port* p, const uint8_t* frame, int length) {
    if (!p || !p->iface || !p->iface->ops.send) return -1;
    mon_frame(p, MON_KIND_NETROM2 | MON_SENT, frame, length);
    if (p->iface->ops.send(p->iface, frame, length) < 0) return -1;
    g_proto_activity[PROTO_L3] |= 0x02;
    if (r) r->nrl3_tx_bytes += static_cast<uint32_t>(length);
    return 0;
}

int l3_link_transmit(Ax25Link* link, Port* port, const uint8_t* frame, int length) {
    if (!link) {
        l3_input_frame(nullptr, nullptr, frame, length, L3_LOOPED);
        return 0;
    }
    Port* p = link->port ? link->port : port;
    if (g_nr_hooks.tap) g_nr_hooks.tap(p ? p->number : 0, NR_TAP_SENT, frame, length);
    int rc = g_cfg.paclen <= 14 ? NRL3_SIZE : l2_send(link, PID_NETROM, frame, length);
    if (rc < 0) {
        count_dropped(p);
        return rc;
    }
    g_stats.l3_pkts_sent++;
    util_counter_add(&g_stats.l3_out_octets, static_cast<uint32_t>(length));
    if (p) {
        p->cnt.l3_sent++;
        nr_port_state(p->number)->l3_bytes_sent += static_cast<uint32_t>(length);
    }
    return 0;
}

int l3_link_send_frame(L3Link* l, Mbuf* frame, Ax25Link* link) {
    int rc = l3_link_transmit(link, l->port, frame->data, frame->count);
    if (rc == -2) return rc;
    // The frame may have looped back and been routed again: the link and
    // its queue are still this one's (links are freed only by the poll).
    list_remove(&l->queue, frame);
    l->queued_bytes -= frame->count;
    if (frame->count >= L3_HEADER_LEN)
        l3_mqtt_json_publish("sent", reinterpret_cast<const L3Header*>(frame->data),
                             frame->data + L3_HEADER_LEN, frame->count - L3_HEADER_LEN);
    if (rc >= 0) {
        if (NetromNode* n = node_find_call(l->dest)) n->frames_routed++;
        l->last_active = nr_uptime();
    }
    mbuf_free(frame);
    return rc;
}

void l3_fair_send() {
    if (!(g_mode & MODE_NETROM)) return;
    // Each L3 link's AX.25 link, looked up once for this pass.
    for (L3Link* l = g_l3_links; l; l = list_next(l))
        l->ax25 = l->port ? l2_find_link(l->port->number, &l->neighbour) : nullptr;
    for (NetromRoute* r = g_nr_routes; r; r = list_next(r))
        if (r->quality) fair_send_route(r);
    for (L3Link *l = g_l3_links, *next; l; l = next) {
        next = list_next(l);
        l3_link_poll(l);
    }
    for (L3Link *l = g_l3_links, *next; l; l = next) {
        next = list_next(l);
        if (l->state == L3L_DELETE) l3_link_free(l);
    }
}

void nr_port_delete(Port* port) {
    for (L3Link *l = g_l3_links, *next; l; l = next) {
        next = list_next(l);
        if (l->port == port) l3_link_free(l);
    }
    route_delete_port(port);
}

void l3_links_free() {
    while (g_l3_links)
        l3_link_free(g_l3_links);
}

// ---- injected frames ----
namespace {
struct Injected {
    ListNode links;
    uint8_t origin[AX25_ADDR_LEN], dest[AX25_ADDR_LEN];
    int key;
    uint32_t time;
};
Injected* s_injected;
} // namespace

int l3_inject_json_frame(const L3Header* hdr, const uint8_t* payload, int length, int key) {
    Injected* r = s_injected;
    for (; r; r = list_next(r))
        if (r->key == key && ax25_addr_compare(r->origin, hdr->origin) == AX25_ADDR_SAME &&
            ax25_addr_compare(r->dest, hdr->dest) == AX25_ADDR_SAME)
            break;
    if (!r && (r = mem_new<Injected>()) != nullptr) {
        ax25_addr_key(hdr->origin, r->origin);
        ax25_addr_key(hdr->dest, r->dest);
        r->key = key;
        list_append(&s_injected, r);
    }
    if (r) r->time = nr_uptime();
    return l3_route_frame(hdr, payload, length);
}

int l3_reply_blocked(const L3Header* hdr) {
    for (Injected* r = s_injected; r; r = list_next(r))
        if (ax25_addr_compare(r->origin, hdr->dest) == AX25_ADDR_SAME &&
            ax25_addr_compare(r->dest, hdr->origin) == AX25_ADDR_SAME)
            return 1;
    return 0;
}

void l3_inject_expire() {
    uint32_t now = nr_uptime();
    for (Injected *r = s_injected, *next; r; r = next) {
        next = list_next(r);
        if (now - r->time > 600) {
            list_remove(&s_injected, r);
            mem_free(r);
        }
    }
}

void l3_inject_free() {
    list_free_all(&s_injected);
}
