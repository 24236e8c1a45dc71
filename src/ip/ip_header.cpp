// The IPv4 header on the wire and the address predicates every part of the
// stack shares.
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/settings.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"

int ip_parse_header(IpHeader* h, const uint8_t* data, int length) {
    if (!data || length < IP_HDR_MIN) return -1;
    int ihl = data[0] & 0x0F;
    int hlen = ihl * 4;
    if (ihl < 5 || length < hlen) return -1;
    h->version = data[0] >> 4;
    h->tos = data[1];
    h->total_length = net_get16(data + 2);
    h->id = net_get16(data + 4);
    h->frag = net_get16(data + 6);
    h->ttl = data[8];
    h->protocol = data[9];
    h->checksum = net_get16(data + 10);
    h->source = net_get32(data + 12);
    h->dest = net_get32(data + 16);
    h->option_length = static_cast<uint8_t>(hlen - IP_HDR_MIN);
    std::memcpy(h->options, data + IP_HDR_MIN, h->option_length);
    return hlen;
}

int ip_header_size(const IpHeader* h) {
    int olen = h->option_length > IP_OPTIONS_MAX ? IP_OPTIONS_MAX : h->option_length;
    // Options are padded to whole 32-bit words with end-of-options bytes.
    return IP_HDR_MIN + ((olen + 3) & ~3);
}

int ip_encode_header(IpHeader* h, int payload_length, uint8_t* out) {
    int olen = h->option_length > IP_OPTIONS_MAX ? IP_OPTIONS_MAX : h->option_length;
    int hlen = ip_header_size(h);
    int padded = hlen - IP_HDR_MIN;
    h->total_length = static_cast<uint16_t>(hlen + payload_length);
    out[0] = static_cast<uint8_t>(0x40 | (hlen / 4));
    out[1] = h->tos;
    net_put16(out + 2, h->total_length);
    net_put16(out + 4, h->id);
    net_put16(out + 6, h->frag);
    out[8] = h->ttl;
    out[9] = h->protocol;
    net_put16(out + 10, 0);
    net_put32(out + 12, h->source);
    net_put32(out + 16, h->dest);
    std::memcpy(out + IP_HDR_MIN, h->options, static_cast<size_t>(olen));
    std::memset(out + IP_HDR_MIN + olen, 0, static_cast<size_t>(padded - olen));
    net_put16(out + 10, net_cksum(out, hlen));
    return hlen;
}

int ip_build_into(IpHeader* h, const uint8_t* payload, int length, uint8_t* out) {
    if (length < 0 || (length > 0 && !payload)) return -1;
    int hlen = ip_header_size(h);
    if (hlen + length > 0xFFFF) return -1;
    ip_encode_header(h, length, out);
    if (length > 0) std::memcpy(out + hlen, payload, static_cast<size_t>(length));
    return hlen + length;
}

namespace {
// The words of a segment's checksum that readdressing changes: both
// addresses of the pseudo-header and the two ports.
void endpoint_words(uint16_t* w, uint32_t source, uint32_t dest, const uint8_t* segment) {
    w[0] = static_cast<uint16_t>(source >> 16);
    w[1] = static_cast<uint16_t>(source);
    w[2] = static_cast<uint16_t>(dest >> 16);
    w[3] = static_cast<uint16_t>(dest);
    w[4] = net_get16(segment);
    w[5] = net_get16(segment + 2);
}
} // namespace

uint16_t ip_segment_readdress(uint8_t* segment, int checksum_at, uint32_t old_source,
                              uint32_t old_dest, uint32_t source, uint16_t source_port,
                              uint32_t dest, uint16_t dest_port) {
    uint16_t was[6], now[6];
    endpoint_words(was, old_source, old_dest, segment);
    if (source_port && dest_port) {
        net_put16(segment, source_port);
        net_put16(segment + 2, dest_port);
    }
    endpoint_words(now, source, dest, segment);
    uint16_t sum = net_cksum_update(net_get16(segment + checksum_at), was, now, 6);
    net_put16(segment + checksum_at, sum);
    return sum;
}

Mbuf* ip_build_header(IpHeader* h, const uint8_t* payload, int length) {
    if (length < 0 || (length > 0 && !payload)) return nullptr;
    int hlen = ip_header_size(h);
    if (hlen + length > 0xFFFF) return nullptr;
    Mbuf* b = mbuf_alloc(hlen + length);
    if (!b) return nullptr;
    b->count = ip_build_into(h, payload, length, b->data);
    return b;
}

bool ip_valid_header(const uint8_t* data, int length) {
    if (!data || length < IP_HDR_MIN) return false;
    int ihl = data[0] & 0x0F;
    int version = data[0] >> 4;
    return ihl > 4 && length >= ihl * 4 && (version == 4 || version == 6);
}

bool ip_is_broadcast(uint32_t a) {
    return (a & 0xFF) == 0xFF;
}

bool ip_is_multicast(uint32_t a) {
    return (a & 0xE0000000u) == 0xE0000000u;
}

bool ip_is_own_addr(uint32_t a) {
    if (a == 0) return false;
    return a == g_cfg.ip_address || ip_local_listed(a);
}

bool ip_is_port_addr(uint32_t a) {
    if (a == 0) return false;
    for (const Port* p = g_ports; p; p = list_next(p))
        if (p->ipaddress == a) return true;
    return false;
}

bool ip_is_net44(uint32_t a) {
    // 44.192.0.0/10 left the amateur-radio network.
    return (a >> 24) == 44 && (a & 0xFFC00000u) != 0x2CC00000u;
}

bool ip_is_net44_name(const char* text) {
    if (!text) return false;
    static constexpr char k_suffix[] = ".ampr.org";
    size_t n = std::strlen(text), k = sizeof k_suffix - 1;
    if (n >= k && strcasecmp(text + n - k, k_suffix) == 0) return true;
    return net_is_dotted_quad(text) && (ip_aton(text) >> 24) == 44;
}

namespace {
uint32_t port_source(const Port* p) {
    if (p && p->txport) {
        if (const Port* tx = port_find(p->txport)) p = tx;
    }
    return p && p->ipaddress && p->ipaddress != 0xFFFFFFFFu ? p->ipaddress : g_cfg.ip_address;
}
} // namespace

uint32_t ip_source_for(uint32_t dest) {
    if (ip_is_loopback(dest)) return IP_LOOPBACK_ADDR;
    if (ip_is_local(dest)) return dest;
    const IpRoute* r = ip_route_lookup(dest);
    if (r && r->mode == 'k') return IP_LOOPBACK_ADDR;
    if (r && r->mode == 'd' && r->port) return port_source(r->port);
    return g_cfg.ip_address;
}

int ip_is_host_route(uint32_t dest) {
    if (ip_is_loopback(dest)) return 1;
    const IpRoute* r = ip_route_lookup(dest);
    if (!r) return -1;
    return r->mode == 'k' ? 1 : 0;
}
