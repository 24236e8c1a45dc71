// IPv4 input: every datagram that reaches the node, from any port, tunnel or
// circuit, is checked and counted here, its source recorded in the heard
// table, banned senders refused, and what is left handed to routing. Local
// delivery dispatches by protocol.
#include <cstring>

#include "base/list.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/stats.h"
#include "ip/icmp.h"
#include "ip/ip.h"
#include "ip/ip_monitor.h"
#include "ip/ip_reasm.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/udp.h"
#include "ip/tcp.h"
#include "link/iface.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "net/net.h"

int g_ip_depth;

namespace {
IpHeardEntry s_heard[IP_HEARD_MAX];
int s_heard_count;

// ---- taps ----
struct Tap {
    Tap* prev;
    Tap* next;
    int port;
    int flags;
    IpTap callback;
    void* user;
};
Tap* s_taps;
constexpr int k_taps_max = 32;

void heard(uint32_t source, int length) {
    int i = 0;
    while (i < s_heard_count && s_heard[i].address != source)
        i++;
    if (i == s_heard_count) {
        if (s_heard_count < IP_HEARD_MAX) {
            s_heard_count++;
        } else {
            i = IP_HEARD_MAX - 1; // the least recently heard goes
        }
        s_heard[i] = IpHeardEntry{source, 0.0f, 0.0f, 0};
    }
    IpHeardEntry e = s_heard[i];
    e.packets += 1.0f;
    e.bytes += static_cast<float>(length);
    e.last_heard = g_node_time;
    std::memmove(&s_heard[1], &s_heard[0], sizeof(IpHeardEntry) * static_cast<size_t>(i));
    s_heard[0] = e;
}

// A refused connection of the TCP service at that port (its counter).
void tcp_service_refused(uint16_t port) {
    for (int i = 0; i < g_tcp_service_count; i++)
        if (g_tcp_services[i].own_port == port) {
            stats_count_banned_connect(g_tcp_services[i].service);
            return;
        }
}

// A banned sender: counted, reported where it says something, never
// answered.
void refuse_banned(const IpHeader& h, const uint8_t* payload, int length, int link_kind) {
    g_stats.ip_banned++;
    if (link_kind == IP_LINK_TUNNEL) {
        ids_event(IDS_ATTACK, "Blocked tunnelled IP from banned IP %s", net_ntoa(h.source));
        return;
    }
    if (h.frag & IP_OFFSET_MASK) return;
    switch (h.protocol) {
    case IP_PROTO_ICMP:
        g_stats.icmp_blocked++;
        break;
    case IP_PROTO_UDP:
        g_stats.udp_banned++;
        if (length >= 8) udp_log_blocked(h.source, net_get16(payload + 2), payload + 8, length - 8);
        break;
    case IP_PROTO_TCP:
        g_stats.tcp_banned_segs++;
        if (length >= 14 && (payload[13] & 0x02)) {
            g_stats.htcp_blocked++;
            tcp_service_refused(net_get16(payload + 2));
        }
        break;
    default:
        break;
    }
}

bool link_sends_own_back(const Port* port) {
    const Interface* i = port->iface;
    return i && (i->type == IF_LOOPBACK || i->type == IF_TCP || i->type == IF_UDP);
}
} // namespace

int ip_heard_count() {
    return s_heard_count;
}

const IpHeardEntry* ip_heard_at(int index) {
    return index >= 0 && index < s_heard_count ? &s_heard[index] : nullptr;
}

void ip_heard_clear() {
    s_heard_count = 0;
    std::memset(s_heard, 0, sizeof s_heard);
}

void ip_input(Port* port, const uint8_t* data, int len, int link_kind) {
    if (!data || len <= 0) return;
    if (g_log_flags & LOGF_CAPTURE) log_pcap(101, data, len);
    g_stats.ip_heard++;
    util_counter_add(&g_stats.ip_bytes_heard, static_cast<uint32_t>(len));
    if (port) {
        port->cnt.ip_rcvd++;
        util_counter_add(&port->cnt.ip_bytes_rcvd, static_cast<uint32_t>(len));
    }
    if ((data[0] >> 4) == 6) {
        Ip6Header h6;
        if (ip6_parse_header(data, len, &h6) < 0) g_stats.ip_bad_header++;
        return;
    }
    IpHeader h;
    int hlen = ip_parse_header(&h, data, len);
    // A total length that does not even cover the header is as bad as a
    // header that does not fit.
    if (hlen < 0 || h.total_length < hlen) {
        g_stats.ip_bad_header++;
        return;
    }
    if (h.dest == 0) {
        g_stats.ip_addr_errors++;
        return;
    }
    if (h.source == 0 || h.source == IP_BROADCAST_ADDR) {
        if (h.protocol == IP_PROTO_TCP)
            ids_event(IDS_FAILURE, "TCP from broadcast address: %s", net_ntoa(h.source));
        return;
    }
    if (h.total_length > len) {
        char src[16];
        ip_ntoa(src, h.source);
        ids_event(IDS_ATTACK, "%s sent IP, ptcl %d, stated size (%u) exceeds actual (%u)", src,
                  h.protocol, h.total_length, static_cast<unsigned>(len));
        g_stats.ip_bad_header++;
        return;
    }
    if (h.checksum != 0 && net_cksum(data, hlen) != 0) {
        g_stats.ip_bad_cksum++;
        return;
    }
    if (h.version != 4) {
        g_stats.ip_bad_version++;
        return;
    }
    const uint8_t* payload = data + hlen;
    int plen = h.total_length - hlen;
    if (ip_ban_hit(h.source)) {
        refuse_banned(h, payload, plen, link_kind);
        return;
    }
    heard(h.source, len);
    if (link_kind == IP_LINK_TUNNEL && (h.dest >> 24) != 44 && h.dest != 0xE0000009u) {
        char src[16], dst[16];
        ip_ntoa(src, h.source);
        ip_ntoa(dst, h.dest);
        ids_event(IDS_ATTACK, "Suspicious tunnelled IP: %s -> %s ptcl-%u", src, dst, h.protocol);
        g_stats.ip_addr_errors++;
        return;
    }
    int kind =
        (link_kind == IP_LINK_BCAST || ip_is_broadcast(h.dest)) ? IP_RCVD_BCAST : IP_RCVD_UNICAST;
    if (port) {
        if (ip_is_local(h.source) && !link_sends_own_back(port)) {
            g_stats.ip_net_loop++;
            return;
        }
        ip_tap_deliver(port->number, 0x01, data, h.total_length);
        ip_feed_copy(false, &h, data, h.total_length, payload, plen);
    }
    g_proto_activity[PROTO_IP] |= 0x01;
    if (g_ip_depth > 5) {
        g_stats.ip_recursion++;
        g_stats.ip_in_discards++;
        return;
    }
    g_ip_depth++;
    ip_route_datagram(port, &h, payload, plen, kind);
    g_ip_depth--;
}

void ip_deliver(Port* port, IpHeader* h, const uint8_t* payload, int length, bool broadcast) {
    Mbuf* whole = nullptr;
    int r = ip_reassemble(h, payload, length, &whole);
    if (r == IP_REASM_PENDING) return;
    if (r == IP_REASM_DONE) {
        payload = whole->data;
        length = whole->count;
    }
    g_stats.ip_received++;
    util_counter_add(&g_stats.ip_bytes_rcvd,
                     static_cast<uint32_t>(length + h->option_length + IP_HDR_MIN));
    int result = 0;
    if (ip_raw_deliver(port ? port->number : 0, h->dest, h->protocol, h->source, payload, length,
                       port, h, &result)) {
        mbuf_free(whole);
        return;
    }
    char src[16];
    ip_ntoa(src, h->source);
    switch (h->protocol) {
    case IP_PROTO_ICMP:
        icmp_input(payload, h->source, h->dest, length, false, broadcast);
        g_stats.ip_delivered++;
        break;
    case IP_PROTO_ENCAP:
    case IP_PROTO_IPIP:
        g_proto_activity[h->protocol == IP_PROTO_ENCAP ? PROTO_ENCP : PROTO_IPIP] |= 0x01;
        if (broadcast)
            ids_event(IDS_FAILURE, "Possible malicious %s from %s",
                      h->protocol == IP_PROTO_ENCAP ? "ENCAP" : "IPIP", src);
        else
            ip_input(nullptr, payload, length, IP_LINK_TUNNEL);
        break;
    case IP_PROTO_TCP: {
        // Over radio ports TCP is taken only from sources the node routes
        // to itself; on a LAN from anyone.
        const IpRoute* back = ip_route_lookup(h->source);
        if (!eth_port_present() && (!back || back->mode == 'r' || back->mode == 'k')) break;
        tcp_input(h->source, h->dest, payload, length, broadcast, h->tos);
        g_stats.ip_delivered++;
        break;
    }
    case IP_PROTO_UDP:
        udp_input(port, h, payload, length, broadcast);
        g_stats.ip_delivered++;
        break;
    case IP_PROTO_IPV6:
        if (broadcast) {
            ids_event(IDS_FAILURE, "Possible malicious IPIP6 from %s", src);
        } else {
            Ip6Header h6;
            ip6_parse_header(payload, length, &h6);
        }
        break;
    case IP_PROTO_AXIP:
        if (!broadcast) {
            axip_ip_input(h->source, payload, length);
            g_stats.ip_delivered++;
        }
        break;
    default:
        g_stats.ip_unknown_protos++;
        if (broadcast) break;
        if (!(g_ip.quiet & IP_QUIET_PROTO))
            icmp_send(h, payload, length, ICMP_UNREACH, ICMP_UNREACH_PROTO, 0, 0);
        ids_event(IDS_FAILURE, "%s sent unsuported IP protocol %d", src, h->protocol);
        break;
    }
    mbuf_free(whole);
}

int ip_tap_add(int port, int flags, IpTap callback, void* user) {
    if (!callback || list_count(s_taps) >= k_taps_max) return -1;
    auto* t = mem_new<Tap>();
    if (!t) return -1;
    *t = Tap{nullptr, nullptr, port, flags, callback, user};
    list_append(&s_taps, t);
    return 0;
}

int ip_tap_remove(int port, IpTap callback, void* user) {
    for (Tap* t = s_taps; t; t = list_next(t))
        if (t->port == port && t->callback == callback && t->user == user) {
            list_remove(&s_taps, t);
            mem_free(t);
            return 0;
        }
    return -1;
}

void ip_tap_deliver(int port, int flag, const uint8_t* data, int length) {
    for (Tap* t = s_taps; t; t = list_next(t))
        if ((t->flags & flag) && (t->port == 0 || t->port == port))
            t->callback(t->user, port, flag == 0x01 ? 2 : 130, data, length);
}

void ip_tap_clear() {
    list_free_all(&s_taps);
}
