// UDP endpoints of both stacks in one table: the host sockets that the host
// poll reads, and the node's own endpoints that the IP layer delivers to.
// The table is fixed in size, so what the network can make the node open is
// bounded.
#include <cstring>

#include "base/list.h"
#include "base/mbuf.h"
#include "base/stats.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

UdpOwnStack g_udp_own;

namespace {
UdpEndpoint s_eps[UDP_ENDPOINT_MAX];

bool matches(const UdpEndpoint& e, uint32_t addr, uint16_t port, bool host) {
    return e.used && e.own == !host && (e.addr == 0 || e.addr == addr) && e.port == port;
}

void release(UdpEndpoint& e) {
    if (e.socket >= 0) {
        hsock_close(e.socket);
        if (g_stats.hudp_sockets) g_stats.hudp_sockets--;
    } else if (e.own) {
        if (g_udp_own.release && e.addr) g_udp_own.release(e.addr);
        if (g_stats.udp_sockets) g_stats.udp_sockets--;
    }
    mbuf_free_chain(&e.rxq);
    e = UdpEndpoint{};
    e.socket = -1;
}

int free_slot() {
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++)
        if (!s_eps[i].used) return i;
    return -1;
}
} // namespace

bool udp_addr_is_host(uint32_t addr) {
    return addr == 0 || (addr >> 24) == 127 || (addr >> 24) == 255;
}

int udp_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user) {
    bool host = udp_addr_is_host(addr);
    if (!host && addr == 1) addr = 0; // any of the own addresses
    if (port) {
        for (int i = 0; i < UDP_ENDPOINT_MAX; i++) {
            const UdpEndpoint& e = s_eps[i];
            if (!e.used || e.own == host || e.port != port || (e.addr && e.addr != addr)) continue;
            // The host side shares by callback alone (several ports of one
            // driver on one local port); the own side by callback and user.
            if (e.callback == callback && (host || e.user == user)) return i;
            return UDP_ERR_IN_USE;
        }
    }
    int i = free_slot();
    if (i < 0) return host ? -WSA_EMFILE : UDP_ERR_NO_MEMORY;
    UdpEndpoint e{};
    e.used = true;
    e.own = !host;
    e.addr = addr;
    e.port = port;
    e.callback = callback;
    e.user = user;
    e.socket = -1;
    if (host) {
        int s = hsock_udp_open(addr, port);
        if (s < 0) return s;
        e.socket = s;
        e.port = hsock_local_port(s);
        plat_watch_fd(s);
        g_stats.hudp_sockets++;
    } else {
        if (!port) return UDP_ERR_BAD;
        if (addr && g_udp_own.claim) {
            int rc = g_udp_own.claim(addr);
            if (rc < 0) return rc;
        }
        g_stats.udp_sockets++;
    }
    s_eps[i] = e;
    return i;
}

void udp_close(int endpoint) {
    if (endpoint < 0 || endpoint >= UDP_ENDPOINT_MAX || !s_eps[endpoint].used) return;
    release(s_eps[endpoint]);
}

const UdpEndpoint* udp_endpoint(int endpoint) {
    if (endpoint < 0 || endpoint >= UDP_ENDPOINT_MAX || !s_eps[endpoint].used) return nullptr;
    return &s_eps[endpoint];
}

int udp_find(uint32_t addr, uint16_t port, bool host, UdpReceive callback) {
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++)
        if (matches(s_eps[i], addr, port, host) && (!callback || s_eps[i].callback == callback))
            return i;
    return -1;
}

int udp_connect(int endpoint, uint32_t peer, uint16_t peer_port) {
    if (endpoint < 0 || endpoint >= UDP_ENDPOINT_MAX || !s_eps[endpoint].used ||
        !s_eps[endpoint].own)
        return UDP_ERR_NO_ENDPOINT;
    s_eps[endpoint].peer_addr = peer;
    s_eps[endpoint].peer_port = peer_port;
    return 0;
}

int udp_send(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port, const void* data,
             int length) {
    if (src != 0x7F000001u) {
        if (!g_udp_own.output) return UDP_ERR_NO_ENDPOINT;
        return g_udp_own.output(dst, dst_port, src, src_port, data, length);
    }
    for (const UdpEndpoint& e : s_eps)
        if (e.used && !e.own && e.port == src_port)
            return hsock_sendto(e.socket, dst, dst_port, data, length);
    return UDP_ERR_NO_ENDPOINT;
}

int udp_send_from(int endpoint, const void* data, int length, uint32_t dst, uint16_t dst_port) {
    const UdpEndpoint* e = udp_endpoint(endpoint);
    if (!e) return UDP_ERR_BAD;
    if (!e->own) return hsock_sendto(e->socket, dst, dst_port, data, length);
    if (!g_udp_own.output) return UDP_ERR_NO_ENDPOINT;
    // An endpoint on any own address sends from the one towards the peer
    // (src 0: the IP layer chooses).
    return g_udp_own.output(dst, dst_port, e->addr, e->port, data, length);
}

int udp_deliver_own(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port,
                    const uint8_t* data, int length) {
    int i = udp_find(dst, dst_port, false, nullptr);
    if (i < 0) return 0;
    UdpEndpoint& e = s_eps[i];
    if ((e.peer_addr && e.peer_addr != src) || (e.peer_port && e.peer_port != src_port)) return -1;
    if (e.callback) {
        e.callback(src, src_port, data, length, e.port, e.user);
        return 1;
    }
    if (e.rxq_count >= UDP_RXQ_MAX) return -1;
    // The queued form: the sender's family, address and port in front.
    Mbuf* b = mbuf_alloc(8 + length);
    if (!b) return -1;
    b->data[0] = 2;
    b->data[1] = 0;
    b->data[2] = static_cast<uint8_t>(src_port >> 8);
    b->data[3] = static_cast<uint8_t>(src_port);
    for (int k = 0; k < 4; k++)
        b->data[4 + k] = static_cast<uint8_t>(src >> (24 - 8 * k));
    if (length > 0) std::memcpy(b->data + 8, data, static_cast<size_t>(length));
    b->count = 8 + length;
    list_append(&e.rxq, b);
    e.rxq_count++;
    return 1;
}

bool udp_port_in_use(uint16_t port) {
    for (const UdpEndpoint& e : s_eps)
        if (e.used && e.port == port) return true;
    return false;
}

void udp_close_all() {
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++)
        if (s_eps[i].used) release(s_eps[i]);
    g_stats.udp_sockets = 0;
    g_stats.hudp_sockets = 0;
}

int udp_host_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user) {
    // A host socket whatever the address: the callers choose loopback or any.
    if (!udp_addr_is_host(addr)) addr = 0;
    return udp_open(addr, port, callback, user);
}

void udp_host_close(int endpoint) {
    const UdpEndpoint* e = udp_endpoint(endpoint);
    if (e && !e->own) udp_close(endpoint);
}

int udp_host_socket(int endpoint) {
    const UdpEndpoint* e = udp_endpoint(endpoint);
    return e && !e->own ? e->socket : -1;
}

int udp_host_find(uint16_t port, UdpReceive callback) {
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++) {
        const UdpEndpoint& e = s_eps[i];
        if (e.used && !e.own && e.port == port && (!callback || e.callback == callback)) return i;
    }
    return -1;
}

// Endpoint slots start free (socket -1) before anything opens one.
namespace {
struct Init {
    Init() {
        for (UdpEndpoint& e : s_eps)
            e.socket = -1;
    }
} s_init;
} // namespace

// The host side's poll needs the table.
UdpEndpoint* udp_table() {
    return s_eps;
}
