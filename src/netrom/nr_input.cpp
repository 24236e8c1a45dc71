// NET/ROM receiver of the link (nr_pid.cpp) -> l3_input() -> l3_input_frame()
//   -> l3_deliver_or_relay() -> l3_deliver_local() -> l4_input() | l3_route_frame()
//
// Layer 3 input: every received frame is counted and checked, routing
// broadcasts go to the NODES receiver, the neighbour and the origin are
// learned, and the frame is delivered here or relayed with its TTL less one.
#include <cstring>

#include "base/log.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/stat_event.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"

namespace {
constexpr uint32_t LOG_FLAG_NRL3 = 0x40;

const char* sender_text(const NetromRoute* r) {
    return r ? ax25_addr_text(r->addr.dest) : "self";
}

bool is_own_call(const uint8_t* call) {
    return ax25_addr_compare(call, g_nodecall_addr) == AX25_ADDR_SAME;
}

void count_discarded(Port* port) {
    g_stats.l3_in_ignored++;
    if (port) nr_port_state(port->number)->l3_discarded++;
}

void count_error(Port* port) {
    g_stats.l3_in_faulty++;
    if (port) nr_port_state(port->number)->l3_errors++;
}

uint16_t protext_of(const uint8_t* payload) {
    return static_cast<uint16_t>(payload[0] << 8 | payload[1]);
}

// Offers the frame to the listeners of a local call; the service number of
// a listener without handler for layer 4. A handler gets its own user value
// (it finds its owner by it) and, as flags, the TTL with a protocol
// extension's family and id above it (nr_listener_flags). Only raw
// listeners see layer 4 frames: the others take datagrams, which are
// protocol extensions.
int offer_listeners(Port* port, const L3Header* hdr, const uint8_t* payload, int length,
                    const ListenerCall* entry) {
    int service = 0;
    if (!entry) return service;
    bool ext = (payload[4] & 0x0F) == 0;
    NrSockAddr from{}, to{};
    from.family = to.family = NR_SOCKADDR_FAMILY;
    std::memcpy(from.node, hdr->origin, AX25_ADDR_LEN);
    std::memcpy(from.user, hdr->origin, AX25_ADDR_LEN);
    std::memcpy(to.node, hdr->dest, AX25_ADDR_LEN);
    std::memcpy(to.user, hdr->dest, AX25_ADDR_LEN);
    from.value = to.value = static_cast<uint16_t>(port ? port->number : 0);
    for (const ListenerEntry *e = entry->listeners, *next; e; e = next) {
        next = list_next(e);
        if (!e->callback) {
            service = e->number;
            continue;
        }
        if (e->kind == LISTEN_RAW ||
            (ext && (e->number == 0 || e->number == protext_of(payload)))) {
            bool strip = e->kind == LISTEN_DATAGRAM_PID;
            int flags = hdr->ttl | (ext ? NR_LISTEN_PROTEXT | protext_of(payload) << 8 : 0);
            e->callback(&from, payload + (strip ? 5 : 0), length - (strip ? 5 : 0), &to, port,
                        e->value, flags);
        }
    }
    return service;
}
} // namespace

void l3_input(Port* port, const uint8_t* remote, const uint8_t* data, int len, int flags) {
    NetromRoute* r = (port && remote) ? route_heard(remote, port, HEARD_L3) : nullptr;
    l3_input_frame(port, r, data, len, flags);
}

int l3_deliver_local(Port* port, const L3Header* hdr, const uint8_t* payload, int length,
                     const ListenerCall* entry) {
    if (length <= 4) return 0;
    l3_mqtt_json_publish("rcvd", hdr, payload, length);
    int service = offer_listeners(port, hdr, payload, length, entry);
    if (payload[4] & 0x0F) return l4_input(hdr, payload, length, service);
    const bool local = entry != nullptr;
    const uint8_t* data = payload + 5;
    int dlen = length - 5;
    switch (protext_of(payload)) {
    case PROTEXT_NRR:
        return l3_nrr_receive(hdr, payload, length, local);
    case PROTEXT_NCMP:
        return ncmp_receive(hdr, payload, length, local);
    case PROTEXT_APRS:
        if (local && g_nr_hooks.igate_to_rf) {
            char line[L3_PAYLOAD_MAX + 1];
            int n = dlen < L3_PAYLOAD_MAX ? dlen : L3_PAYLOAD_MAX;
            std::memcpy(line, data, static_cast<size_t>(n));
            line[n] = 0;
            g_nr_hooks.igate_to_rf(line, 0);
        }
        break;
    case PROTEXT_GNET:
        if (local && (entry->flags & NRCALL_GNET)) gnet_receive(hdr, payload, length);
        break;
    case PROTEXT_NDP:
        if (local && (entry->flags & NRCALL_GNET)) ndp_receive(hdr, payload, length);
        break;
    case PROTEXT_IP:
    case PROTEXT_IP_SENT:
        // Both families: nodes of this software send 0x0C/0x0C.
        if (local && g_nr_hooks.ip_input) g_nr_hooks.ip_input(port, data, dlen, 1);
        break;
    default:
        break;
    }
    return local;
}

void l3_deliver_or_relay(Port* port, L3Header* hdr, const uint8_t* payload, int length,
                         const ListenerCall* entry, int origin_kind) {
    if (l3_deliver_local(port, hdr, payload, length, entry)) {
        g_stats.l3_pkts_rcvd++;
        if (port) port->cnt.l3_rcvd++;
        return;
    }
    if (entry) return;
    if (origin_kind == L3_LOOPED) {
        char o[AX25_CALL_TEXT_MAX], d[AX25_CALL_TEXT_MAX];
        log_printf(LOG_NRL3, LVL_NOTICE, "Routing loop: %s->%s", ax25_addr_to_text(hdr->origin, o),
                   ax25_addr_to_text(hdr->dest, d));
        g_stats.l3_out_dropped++;
        return;
    }
    // The TTL is an unsigned byte: 0 and 1 are both spent (0 - 1 would wrap
    // to 255 and travel on).
    if (hdr->ttl <= 1) {
        stat_log_event(0, "L3 < %s TTL expired", ax25_addr_text(hdr->origin));
        if (!is_own_call(hdr->origin))
            ncmp_send_unreachable(NCMP_TTL_EXCEEDED, hdr, payload, length);
        count_discarded(port);
        return;
    }
    hdr->ttl--;
    if (l3_reply_blocked(hdr)) return;
    if (l3_route_frame(hdr, payload, length) < 0) {
        count_discarded(port);
        return;
    }
    g_stats.l3_relayed++;
    if (port) port->cnt.l3_relayed++;
}

void l3_input_frame(Port* port, NetromRoute* route, const uint8_t* frame, int length,
                    int origin_kind) {
    if (!frame || length < 0) length = 0;
    if (route) {
        route->last_heard = nr_now();
        route->rx_bytes += static_cast<uint32_t>(length);
    }
    bool odn_open = port && axip_is_odn_open_port(port);
    if (port) {
        port->cnt.l3_heard++;
        nr_port_state(port->number)->l3_bytes_rcvd += static_cast<uint32_t>(length);
        g_stats.l3_pkts_in++;
        util_counter_add(&g_stats.l3_octets_in, static_cast<uint32_t>(length));
        if (g_nr_hooks.tap) g_nr_hooks.tap(port->number, NR_TAP_RCVD, frame, length);
        if (port->quality == 0 || (port->flags & PORT_OWN_CALL)) {
            count_discarded(port);
            return;
        }
        if (length > 0 && (frame[0] == NR_ROUTING_INFO || frame[0] == NR_NODE_POLL)) {
            if (!odn_open && route) nr_nodes_receive(route->addr.dest, port, frame, length);
            return;
        }
    }
    if (!l3_frame_is_netrom(frame, length)) {
        log_printf(LOG_NRL3, LVL_NOTICE, "Invalid netrom from %s", sender_text(route));
        count_error(port);
    }
    L3Header hdr;
    if (l3_header_parse(&hdr, frame, length) < 0) {
        log_printf(LOG_NRL3, LVL_NOTICE, "bad L3 header from %s", sender_text(route));
        count_error(port);
        return;
    }
    ListenerCall* entry = nr_local_call_find(hdr.dest);
    const uint8_t* payload = frame + L3_HEADER_LEN;
    int plen = length - L3_HEADER_LEN;
    const bool own_origin = is_own_call(hdr.origin);
    if (port) {
        if ((ax25_calllist_match(hdr.origin, g_l3_exclude) ||
             l4_is_listed_connreq(payload, plen, g_l3_exclude)) &&
            static_cast<int>(nr_rand() % 256) > g_cfg.blevel)
            return;
        if (entry && own_origin) {
            stat_log_event(1, "Route %s loop!", ax25_addr_text(hdr.dest));
            count_discarded(port);
            return;
        }
    }
    if (port && route && !own_origin) {
        if (odn_open)
            node_add_peer(route->addr.dest, "", route->addr.dest, port->number);
        else
            node_update_neighbour(port, route->addr.dest, "");
    }
    if (route && origin_kind != L3_INJECTED && !(port && own_origin)) {
        NetromNode* n = odn_open ? node_add_peer(hdr.origin, "", route->addr.dest, port->number)
                                 : l3_learn_origin(port, hdr.origin, route->addr.dest);
        if (n) node_mark_bpq(n, payload, plen);
    }
    if (ax25_addr_compare(hdr.dest, g_keepli_call) != AX25_ADDR_DIFFERENT) {
        if (g_log_flags & LOG_FLAG_NRL3)
            log_printf(LOG_NRL3, LVL_INFO, "KEEPLI from %s", ax25_addr_text(hdr.origin));
        return;
    }
    if (ax25_addr_compare(hdr.dest, g_l3rtt_call) == AX25_ADDR_SAME) {
        if (port && route && !odn_open) l3_rtt_receive(route, &hdr, payload, plen);
        return;
    }
    l3_deliver_or_relay(port, &hdr, payload, plen, entry, origin_kind);
}

NetromNode* l3_learn_origin(Port* port, const uint8_t* origin, const uint8_t* neighbour) {
    return node_learn_origin(port ? port->number : 0, origin, neighbour);
}

void node_mark_bpq(NetromNode* n, const uint8_t* l4, int length) {
    if (!n || !l4 || length < 20 || (l4[4] & 0x0F) != 1) return;
    if (length >= 22)
        n->flags |= NF_BPQ;
    else
        n->flags &= ~NF_BPQ;
}

int l3_nrl3_receive(int iface_number, const uint8_t* frame, int length) {
    Interface* i = iface_find(iface_number);
    Port* port = i ? port_find(i->chan_port[0]) : nullptr;
    if (!port) return 0;
    if (i->speed) port->rx_busy_ticks += static_cast<uint32_t>((length + 2) * 180) / i->speed;
    util_counter_add(&port->cnt.bytes_rcvd, static_cast<uint32_t>(length));
    NetromRoute* r = route_find_port(port->number);
    if (!r) return 0;
    l3_input_frame(port, r, frame, length, L3_FROM_PORT);
    return 0;
}
