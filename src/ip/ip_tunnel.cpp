// Local addresses, raw listeners, IP over UDP and the raw host sockets of
// the IPIP and IP-in-IP tunnels.
#include "ip/ip_tunnel.h"

#include <cstdio>
#include <cstring>

#include "base/list.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "base/stats.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "link/mon_tap.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
// ---- local addresses ----
constexpr int k_local_max = 64;
struct LocalAddr {
    uint32_t address;
    uint32_t users;
};
LocalAddr s_local[k_local_max];
int s_local_count;

// ---- raw listeners ----
struct RawListener {
    RawListener* prev;
    RawListener* next;
    int port_number;
    uint32_t address;
    int protocol;
    IpRawReceive callback;
    void* user;
};
RawListener* s_listeners;

// ---- the tunnels' host sockets ----
int s_sock94 = -1, s_sock4 = -1;
// Datagrams read from one raw socket per tick: enough to keep up, few
// enough that a flood cannot hold the loop.
constexpr int k_reads_per_poll = 16;
constexpr int k_raw_buffer = 65536;
uint8_t s_raw_buf[k_raw_buffer];

// The IP-over-UDP endpoint (-1 closed). With an Ethernet port the peers
// reach the node at its own addresses, so the endpoint is on the own stack;
// without one they reach the host's.
int s_udp_ep = -1;
bool s_udp_own;
uint16_t udp_local_port() {
    return g_cfg.ip_udp_port > 0 ? static_cast<uint16_t>(g_cfg.ip_udp_port) : 94;
}

RawListener* find_listener(int port_number, uint32_t address, int protocol) {
    for (RawListener* l = s_listeners; l; l = list_next(l))
        if (l->address == address && l->protocol == protocol &&
            (l->port_number == 0 || l->port_number == port_number))
            return l;
    return nullptr;
}
} // namespace

int ip_local_add(uint32_t address) {
    if (address == 0) return 0;
    for (int i = 0; i < s_local_count; i++)
        if (s_local[i].address == address) {
            s_local[i].users++;
            return 1;
        }
    if (address == g_cfg.ip_address || ip_is_port_addr(address)) return 0;
    if (s_local_count >= k_local_max) return IP_ERR_NO_MEMORY;
    s_local[s_local_count++] = LocalAddr{address, 1};
    return 0;
}

void ip_local_release(uint32_t address) {
    for (int i = 0; i < s_local_count; i++) {
        if (s_local[i].address != address) continue;
        if (--s_local[i].users == 0) s_local[i] = s_local[--s_local_count];
        return;
    }
}

bool ip_local_listed(uint32_t address) {
    for (int i = 0; i < s_local_count; i++)
        if (s_local[i].address == address) return true;
    return false;
}

void ip_local_clear() {
    s_local_count = 0;
}

int ip_raw_listen(int port_number, uint32_t address, int protocol, IpRawReceive callback,
                  void* user) {
    for (RawListener* l = s_listeners; l; l = list_next(l))
        if (l->address == address && l->protocol == protocol && l->port_number == port_number)
            return -1;
    if (ip_local_add(address) < 0) return -1;
    auto* l = mem_new<RawListener>();
    if (!l) {
        ip_local_release(address);
        return -1;
    }
    *l = RawListener{nullptr, nullptr, port_number, address, protocol, callback, user};
    list_append(&s_listeners, l);
    return 0;
}

int ip_raw_unlisten(int port_number, uint32_t address, int protocol) {
    for (RawListener* l = s_listeners; l; l = list_next(l)) {
        if (l->address != address || l->protocol != protocol || l->port_number != port_number)
            continue;
        ip_local_release(address);
        list_remove(&s_listeners, l);
        mem_free(l);
        return 0;
    }
    return 0;
}

bool ip_raw_deliver(int port_number, uint32_t dest, int protocol, uint32_t source,
                    const uint8_t* payload, int length, Port* port, const IpHeader* header,
                    int* result) {
    RawListener* l = find_listener(port_number, dest, protocol);
    if (!l || !l->callback) return false;
    *result = l->callback(source, payload, length, dest, port, l->user, header);
    return *result >= 0;
}

void ip_raw_clear() {
    list_free_all(&s_listeners);
}

// ---- IP over UDP ----

namespace {
void udp_tunnel_input(uint32_t from, uint16_t, const uint8_t* data, int length, uint16_t, void*) {
    // A datagram from anyone but a tunnel peer would let a stranger inject
    // traffic as though it came out of a trusted tunnel.
    if (!ip_udp_is_gateway(from)) {
        ids_event(IDS_FAILURE, "%s sent IP over UDP but is no tunnel peer", net_ntoa(from));
        return;
    }
    if (length < IP_HDR_MIN) {
        g_stats.ip_bad_header++;
        return;
    }
    mon_frame(nullptr, MON_KIND_SLIP, data, length);
    ip_input(nullptr, data, length, IP_LINK_TUNNEL);
}
} // namespace

int ip_udp_init() {
    if (g_cfg.ip_udp_port <= 0) return 0;
    s_udp_own = eth_port_present();
    int ep = udp_open(s_udp_own ? 1 : 0, udp_local_port(), udp_tunnel_input, nullptr);
    if (ep < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "IPUDP initialisation error %d", -ep);
        log_boot(text);
        return -1;
    }
    s_udp_ep = ep;
    return 0;
}

void ip_udp_close() {
    // Closing all endpoints may have freed the slot for another owner.
    const UdpEndpoint* e = udp_endpoint(s_udp_ep);
    if (e && e->callback == udp_tunnel_input) udp_close(s_udp_ep);
    s_udp_ep = -1;
}

int ip_udp_send(uint32_t peer, uint16_t peer_port, const uint8_t* datagram, int length) {
    uint16_t dport = peer_port ? peer_port : 94;
    uint32_t source = s_udp_own ? ip_source_for(peer) : IP_LOOPBACK_ADDR;
    // On the own stack the port's monitor shows the datagram going out.
    if (!s_udp_own) mon_frame(nullptr, MON_KIND_IP | MON_SENT, datagram, length);
    return udp_send(peer, dport, source, udp_local_port(), datagram, length);
}

bool ip_udp_is_gateway(uint32_t addr) {
    auto is_peer = [addr](const IpRoute* r) {
        if (!r || r->mode != 'u') return false;
        int64_t gw = ip_route_gateway_addr(r);
        return gw > 0 && static_cast<uint32_t>(gw) == addr;
    };
    if (is_peer(g_ip_default_route)) return true;
    for (const IpRoute* r = g_ip_routes; r; r = list_next(r))
        if (is_peer(r)) return true;
    return false;
}

// ---- raw host sockets ----

namespace {
int open_raw(int protocol) {
    int s = hsock_raw_open(protocol);
    if (s >= 0) plat_watch_fd(s);
    return s;
}

void close_raw(int* s) {
    if (*s < 0) return;
    hsock_close(*s);
    *s = -1;
}

void encap_poll(int sock) {
    if (sock < 0 || !plat_fd_ready(sock)) return;
    for (int n = 0; n < k_reads_per_poll; n++) {
        IpHeader outer;
        int hlen;
        int length = ip_raw_host_read(sock, s_raw_buf, k_raw_buffer, &outer, &hlen);
        if (length == 0) return;
        if (length < 0 || length - hlen < IP_HDR_MIN) continue;
        const uint8_t* inner = s_raw_buf + hlen;
        int inner_len = length - hlen;
        // The node's own sends come back on the same socket.
        if (ip_raw_ring_has(net_get32(inner + 12), net_get16(inner + 4))) continue;
        mon_frame(nullptr, MON_KIND_SLIP, inner, inner_len);
        if (ip_ban_hit(outer.source)) {
            ids_event(IDS_FAILURE, "Blocked encapsulated IP from banned IP: %s",
                      net_ntoa(outer.source));
            continue;
        }
        ip_input(nullptr, inner, inner_len, IP_LINK_TUNNEL);
    }
}
} // namespace

int ip_raw_host_read(int sock, uint8_t* buffer, int size, IpHeader* h, int* hlen) {
    HostPeer peer{};
    int length = hsock_recvfrom(sock, buffer, size, &peer);
    if (length <= 0) return 0;
    g_proto_activity[PROTO_IP] |= 0x01;
    *hlen = ip_parse_header(h, buffer, length);
    return *hlen < 0 ? -1 : length;
}

void ip_encap_open() {
    if (g_cfg.ip_ip == 1 && s_sock94 < 0) s_sock94 = open_raw(IP_PROTO_IPIP);
    if (g_cfg.ip_encap == 1 && s_sock4 < 0) s_sock4 = open_raw(IP_PROTO_ENCAP);
}

void ip_encap_close() {
    close_raw(&s_sock94);
    close_raw(&s_sock4);
}

void ip_encap_poll_all() {
    encap_poll(s_sock94);
    encap_poll(s_sock4);
}

bool ip_encap_host_open(int protocol) {
    return (protocol == IP_PROTO_IPIP ? s_sock94 : s_sock4) >= 0;
}

int ip_encap_host_send(int protocol, uint32_t dest, const uint8_t* data, int length) {
    int s = protocol == IP_PROTO_IPIP ? s_sock94 : protocol == IP_PROTO_ENCAP ? s_sock4 : -1;
    if (s < 0) return -1;
    return hsock_raw_send(s, dest, data, length);
}
