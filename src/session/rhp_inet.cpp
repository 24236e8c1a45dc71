// RHP handles of the inet family on the node's IP stack: datagram handles
// as UDP endpoints, custom and semiraw handles as raw listeners of their IP
// protocol (they see the datagrams of that protocol before its own
// dispatch, with the header's fields), and custom and semiraw sends.
#include <cstdio>

#include "base/sockaddr.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "link/port.h"
#include "net/acl.h"
#include "net/net.h"
#include "session/rhp.h"

namespace {
void* user_of(const RhpHandle* h) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(h->number));
}

RhpHandle* handle_of(void* user) {
    return rhp_handle_find(static_cast<int>(reinterpret_cast<uintptr_t>(user)));
}

bool raw_mode(int mode) {
    return mode == RHPM_CUSTOM || mode == RHPM_SEMIRAW;
}

void udp_rx(uint32_t from_addr, uint16_t from_port, const uint8_t* data, int length,
            uint16_t local_port, void* user) {
    RhpHandle* h = handle_of(user);
    if (!h) return;
    SockAddr from{}, to{};
    sock_addr_set_ipv4(&from, from_addr, from_port);
    sock_addr_set_ipv4(&to, sock_addr_ipv4(h->local.b), local_port);
    rhp_dgram_notify(h, h->port, &from, &to, nullptr, -1, -1, data, length);
}

// A datagram of the handle's protocol: taken (0) once the client has it;
// otherwise the protocol's own dispatch goes on (-1).
int ip_raw_rx(uint32_t source, const uint8_t* payload, int length, uint32_t dest, Port* port,
              void* user, const IpHeader* header) {
    RhpHandle* h = handle_of(user);
    if (!h || !header) return -1;
    RhpMembers m;
    m.text[0] = 0;
    if (h->mode == RHPM_SEMIRAW) m.add(", \"protocol\": %d", header->protocol);
    m.add(", \"ttl\": %d, \"tos\": %d, \"frmid\": %d, \"flags\": %d", header->ttl, header->tos,
          header->id, (header->frag & IP_DF) ? 1 : 0);
    SockAddr from{}, to{};
    sock_addr_set_ipv4(&from, source, 0);
    sock_addr_set_ipv4(&to, dest, 0);
    if (!m.fits()) return -1;
    return rhp_dgram_notify(h, port ? port->number : 0, &from, &to, m.text, -1, -1, payload,
                            length) == 0
               ? 0
               : -1;
}
} // namespace

bool rhp_inet_listener(const RhpHandle* h) {
    return h->listening && h->local.b[0] == SA_IPV4 && (h->mode == RHPM_DGRAM || raw_mode(h->mode));
}

int rhp_inet_listen(RhpHandle* h) {
    uint32_t addr = sock_addr_ipv4(h->local.b);
    // A user's "any address" is any of the node's own: a socket of the host
    // is the sysop's.
    if (addr == 0 && !raw_mode(h->mode) && !rhp_is_sysop(h->conn)) addr = 1;
    if (raw_mode(h->mode)) {
        if (h->protocol <= 0 || h->protocol > 255) return RHPE_PROTOCOL;
        // Refused only for a listener of the same address and protocol (or
        // when the address cannot be claimed).
        if (ip_raw_listen(h->port, addr, h->protocol, ip_raw_rx, user_of(h)) < 0)
            return RHPE_DUPLICATE;
    } else {
        auto port = static_cast<uint16_t>(sock_addr_port(h->local.b));
        int e = udp_open(addr, port, udp_rx, user_of(h));
        if (e < 0)
            return e == UDP_ERR_IN_USE ? RHPE_DUPLICATE
                   : e == UDP_ERR_BAD  ? RHPE_LOCAL
                                       : RHPE_MEMORY;
        h->endpoint = static_cast<int16_t>(e);
    }
    h->listening = 1;
    return RHPE_OK;
}

void rhp_inet_unlisten(RhpHandle* h) {
    if (!rhp_inet_listener(h)) return;
    if (raw_mode(h->mode))
        ip_raw_unlisten(h->port, sock_addr_ipv4(h->local.b), h->protocol);
    else
        udp_close(h->endpoint);
    h->listening = 0;
}

int rhp_inet_connect(RhpHandle* h) {
    if (h->remote.b[0] != SA_IPV4 || h->mode != RHPM_DGRAM || !rhp_inet_listener(h)) return RHPE_OK;
    const UdpEndpoint* e = udp_endpoint(h->endpoint);
    if (!e || !e->own) return RHPE_OK; // a host socket takes whom the host lets through
    int rc = udp_connect(h->endpoint, sock_addr_ipv4(h->remote.b),
                         static_cast<uint16_t>(sock_addr_port(h->remote.b)));
    return rc < 0 ? RHPE_UNSPECIFIED : RHPE_OK;
}

bool rhp_inet_source_ok(uint32_t source) {
    return source == 0 || ip_is_local(source);
}

bool rhp_inet_inject_ok(const RhpConn* c, uint32_t source) {
    if (source == 0 || (source >> 24) == 127 || ip_is_local(source)) return false;
    return !acl_addr_trusted(source) || acl_addr_trusted(c->client_addr);
}

int rhp_inet_listener_error(const RhpHandle* h) {
    if (rhp_is_sysop(h->conn)) return RHPE_OK;
    bool streams = h->mode == RHPM_STREAM || h->mode == RHPM_SEQPKT;
    if (streams && !ip_is_local(sock_addr_ipv4(h->local.b))) return RHPE_UNAUTHORISED;
    // A raw listener takes its protocol's datagrams before the node does:
    // a user's may not take those the node serves itself (its TCP and UDP
    // carry other users' logins).
    static constexpr int served[] = {IP_PROTO_ICMP, IP_PROTO_ENCAP, IP_PROTO_TCP, IP_PROTO_UDP,
                                     IP_PROTO_IPV6, IP_PROTO_AXIP,  IP_PROTO_IPIP};
    if (raw_mode(h->mode))
        for (int p : served)
            if (h->protocol == p) return RHPE_UNAUTHORISED;
    return RHPE_OK;
}

int rhp_inet_dest_error(const RhpConn* c, uint32_t dest) {
    if (rhp_is_sysop(c)) return RHPE_OK;
    if (dest == 0 || ip_is_loopback(dest) || ip_is_local(dest) || ip_is_host_addr(dest))
        return RHPE_UNAUTHORISED;
    // Without a route of the node's, a connection would leave through the
    // host's own sockets, as the host itself.
    return ip_route_lookup(dest) ? RHPE_OK : RHPE_ROUTE;
}

int rhp_inet_send_ip(const RhpHandle* h, const SockAddr& src, const SockAddr& dst, int tos, int ttl,
                     int flags, const uint8_t* data, int length) {
    if (h->protocol <= 0 || h->protocol > 255) return RHPE_PROTOCOL;
    uint32_t to = sock_addr_ipv4(dst.b);
    uint32_t from = sock_addr_ipv4(src.b);
    if (!rhp_inet_source_ok(from)) return RHPE_LOCAL;
    if (!from) from = ip_source_for(to);
    int rc = ip_send(from, to, static_cast<uint8_t>(h->protocol), static_cast<uint8_t>(tos),
                     static_cast<uint8_t>(ttl), data, length, 0, (flags & 1) != 0);
    return rc < 0 ? RHPE_UNSPECIFIED : RHPE_OK;
}
