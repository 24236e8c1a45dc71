// One routing step for every datagram, received or the node's own: IP
// options, NAT and the access-control list, local delivery, the TTL, the
// route and its mode, and fragmentation to the path MTU. ICMP errors go back
// to the source unless the node keeps quiet.
#include <cstring>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/publish.h"
#include "base/settings.h"
#include "base/stats.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/icmp.h"
#include "ip/ip.h"
#include "ip/ip_monitor.h"
#include "ip/ip_reasm.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/namewait.h"
#include "ip/nat.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "net/net.h"

IpSettings g_ip{IP_DEFAULT_TTL, 0, 1};

namespace {
uint16_t s_id;

// The last datagrams handed to a raw host socket.
struct RingEntry {
    uint32_t source;
    uint16_t id;
    bool used;
};
constexpr int k_ring = 10;
RingEntry s_ring[k_ring];
int s_ring_next;

bool quiet_errors() {
    return (g_ip.quiet & IP_QUIET_ICMP_ERR) != 0;
}

constexpr uint8_t OPT_END = 0, OPT_NOP = 1, OPT_LSRR = 3, OPT_RR = 7, OPT_SSRR = 9;

// Walks the options: 0 to go on, 1 to go on after a parameter problem was
// reported, -1 to drop. *strict is set by a strict source route.
int apply_options(IpHeader* h, const uint8_t* payload, int length, bool broadcast, bool* strict) {
    int olen = h->option_length;
    uint8_t* o = h->options;
    int reported = 0;
    auto problem = [&](int at) {
        if (!broadcast && !quiet_errors())
            icmp_send(h, payload, length, ICMP_PARAM_PROBLEM, 0,
                      static_cast<uint16_t>((IP_HDR_MIN + at) << 8), 0);
    };
    for (int at = 0; at < olen;) {
        int type = o[at] & 0x1F;
        if (type == OPT_END) break;
        if (type == OPT_NOP) {
            at++;
            continue;
        }
        if (at + 1 >= olen || o[at + 1] < 2 || at + o[at + 1] > olen) {
            problem(at);
            return -1;
        }
        int len = o[at + 1];
        if (type == OPT_LSRR || type == OPT_SSRR || type == OPT_RR) {
            if (len < 3 || o[at + 2] < 4) {
                problem(at);
                return -1;
            }
            int ptr = o[at + 2];
            bool room = ptr + 3 <= len;
            if (type == OPT_RR) {
                if (room) {
                    net_put32(o + at + ptr - 1, g_cfg.ip_address);
                    o[at + 2] = static_cast<uint8_t>(ptr + 4);
                } else if (ptr == len + 1) {
                    problem(at);
                    reported = 1;
                } else {
                    problem(at);
                    return -1;
                }
            } else {
                if (type == OPT_SSRR) *strict = true;
                if (ip_is_local(h->dest) && room) {
                    h->dest = net_get32(o + at + ptr - 1);
                    net_put32(o + at + ptr - 1, g_cfg.ip_address);
                    o[at + 2] = static_cast<uint8_t>(ptr + 4);
                }
            }
        }
        at += len;
    }
    return reported;
}

// Keeps only the options whose copy bit is set (for the pieces after the
// first).
void keep_copied_options(IpHeader* h) {
    uint8_t kept[44];
    int n = 0;
    int olen = h->option_length;
    for (int at = 0; at < olen;) {
        int type = h->options[at] & 0x1F;
        if (type == OPT_END) break;
        if (type == OPT_NOP) {
            at++;
            continue;
        }
        if (at + 1 >= olen) break;
        int len = h->options[at + 1];
        if (len < 2 || at + len > olen) break;
        if (h->options[at] & 0x80) {
            std::memcpy(kept + n, h->options + at, static_cast<size_t>(len));
            n += len;
        }
        at += len;
    }
    std::memcpy(h->options, kept, static_cast<size_t>(n));
    h->option_length = static_cast<uint8_t>(n);
}

int header_length(const IpHeader* h) {
    return IP_HDR_MIN + ((h->option_length + 3) & ~3);
}

// Buffers a routing step builds in: the translated copy of a payload, with
// room in front for the header it leaves with, or the encoded datagram. A
// step gives its buffer back before it ends, so a few cover every nesting of
// steps (an ICMP error, a tunnel's datagram inside another's), and they are
// kept, so forwarding allocates nothing for each datagram. Past the few, a
// step allocates one for itself.
constexpr int k_head_room = IP_HDR_MIN + IP_OPTIONS_MAX;
constexpr size_t k_step_bytes = k_head_room + 0xFFFF;
constexpr int k_kept_buffers = 4;
uint8_t s_kept[k_kept_buffers][k_step_bytes];
bool s_kept_busy[k_kept_buffers];

class StepBuffer {
  public:
    explicit StepBuffer(bool wanted = true) {
        if (!wanted) return;
        for (int i = 0; i < k_kept_buffers; i++)
            if (!s_kept_busy[i]) {
                s_kept_busy[i] = true;
                slot_ = i;
                data_ = s_kept[i];
                return;
            }
        data_ = static_cast<uint8_t*>(mem_alloc(k_step_bytes));
    }
    ~StepBuffer() {
        if (slot_ >= 0)
            s_kept_busy[slot_] = false;
        else
            mem_free(data_);
    }
    StepBuffer(const StepBuffer&) = delete;
    StepBuffer& operator=(const StepBuffer&) = delete;
    // Null when no memory was left.
    uint8_t* data() const { return data_; }
    // Where a payload goes that is to get its header in front of it.
    uint8_t* payload_room() const { return data_ ? data_ + k_head_room : nullptr; }

  private:
    uint8_t* data_ = nullptr;
    int slot_ = -1;
};

// Encodes the header and sends the datagram. A payload already in a step
// buffer's payload room (a translated one) gets its header written in front
// of it; any other is copied behind a header in a buffer of its own.
int send_encoded(Port* port, uint32_t next_hop, char mode, IpHeader* h, const uint8_t* payload,
                 int length, int kind, uint8_t* in_room) {
    StepBuffer own(!in_room);
    uint8_t* datagram;
    int total;
    if (in_room) {
        int hlen = ip_header_size(h);
        datagram = in_room - hlen;
        total = ip_encode_header(h, length, datagram) + length;
    } else {
        datagram = own.data();
        total = datagram ? ip_build_into(h, payload, length, datagram) : -1;
    }
    if (total < 0) {
        g_stats.ip_out_discards++;
        return IP_ERR_NO_MEMORY;
    }
    int rc = ip_port_send(port, next_hop, mode, datagram, total);
    if (rc == 0) {
        if (port) ip_tap_deliver(port->number, 0x02, datagram, total);
        if (kind == IP_RCVD_UNICAST || kind == IP_RCVD_BCAST) {
            g_stats.ip_routed++;
            util_counter_add(&g_stats.ip_bytes_routed, static_cast<uint32_t>(total));
        }
    } else {
        g_stats.ip_out_discards++;
    }
    return rc;
}

int fragment(Port* port, uint32_t next_hop, char mode, IpHeader* h, const uint8_t* payload,
             int length, int mtu, int kind) {
    int offset = ip_frag_offset_bytes(*h);
    uint16_t mf = h->frag & IP_MF;
    uint16_t df = h->frag & IP_DF;
    int total = header_length(h) + length;
    bool first = true;
    StepBuffer piece_buf;
    while (length > 0) {
        int hlen = header_length(h);
        int piece = length;
        uint16_t more = mf;
        if (hlen + length > mtu) {
            piece = (mtu - hlen) & ~7;
            more = IP_MF;
        }
        if (piece <= 0) {
            g_stats.ip_too_big++;
            return IP_ERR_TOO_BIG;
        }
        h->frag = static_cast<uint16_t>(df | more | ((offset / 8) & IP_OFFSET_MASK));
        uint8_t* datagram = piece_buf.data();
        int n = datagram ? ip_build_into(h, payload, piece, datagram) : -1;
        if (n < 0) {
            g_stats.ip_out_discards++;
            return IP_ERR_NO_MEMORY;
        }
        int rc = ip_port_send(port, next_hop, mode, datagram, n);
        if (rc != 0) {
            g_stats.ip_out_discards++;
            return rc;
        }
        if (port) ip_tap_deliver(port->number, 0x02, datagram, n);
        g_stats.ip_frag_creates++;
        offset += piece;
        payload += piece;
        length -= piece;
        if (first) {
            keep_copied_options(h);
            first = false;
        }
    }
    g_stats.ip_fragmented++;
    if (kind != IP_SENT_BY_NODE) {
        g_stats.ip_routed++;
        util_counter_add(&g_stats.ip_bytes_routed, static_cast<uint32_t>(total));
    }
    return 0;
}

int unreachable(const IpHeader* orig, const uint8_t* payload, int length, int code,
                uint32_t* counter, int result) {
    if (!quiet_errors()) icmp_send(orig, payload, length, ICMP_UNREACH, code, 0, 0);
    (*counter)++;
    return result;
}

int to_host_stack(const IpHeader* h, const IpHeader* orig, const uint8_t* payload, int length) {
    bool wanted = (h->protocol == IP_PROTO_IPIP && g_cfg.ip_ip == 1) ||
                  (h->protocol == IP_PROTO_ENCAP && g_cfg.ip_encap == 1);
    if (!wanted)
        return unreachable(orig, payload, length, ICMP_UNREACH_HOST, &g_stats.ip_no_raw_socket,
                           IP_ERR_NO_RAW_SOCKET);
    if (length >= IP_HDR_MIN) ip_raw_ring_add(net_get32(payload + 12), net_get16(payload + 4));
    mon_frame(nullptr, MON_KIND_IP | MON_SENT, payload, length);
    int rc = ip_encap_host_send(h->protocol, h->dest, payload, length);
    if (rc < 0) g_stats.ip_os_rejected++;
    return rc;
}

int encapsulate(const IpRoute* r, IpHeader* h, const uint8_t* payload, int length, int kind) {
    if (!r->gateway) {
        g_stats.ip_no_gateway++;
        return IP_ERR_NO_GATEWAY;
    }
    int64_t gw = ip_route_gateway_addr(r);
    if (gw < 0) {
        g_stats.ip_no_gateway++;
        return IP_ERR_NO_GATEWAY;
    }
    if (gw == 0) {
        // The gateway's name is being looked up: a UDP tunnel's datagram
        // waits for the answer; the other kinds cannot.
        if (r->mode == 'u') {
            Mbuf* held = ip_build_header(h, payload, length);
            int rc = held ? namewait_add(r->gateway, r->port_number, NAMEWAIT_KIND_IPUDP,
                                         held->data, held->count)
                          : -2;
            mbuf_free(held);
            if (rc == 0) return 0;
        }
        g_stats.ip_encap_error++;
        return IP_ERR_NO_GATEWAY;
    }
    uint32_t gateway = static_cast<uint32_t>(gw);
    if (h->source == gateway || (kind != IP_SENT_BY_NODE && ip_is_local(h->source))) {
        g_stats.ip_reciprocal++;
        return IP_ERR_LOOP;
    }
    Mbuf* b = ip_build_header(h, payload, length);
    if (!b) {
        g_stats.ip_out_discards++;
        return IP_ERR_NO_MEMORY;
    }
    int rc;
    if (r->mode == 'u') {
        rc = ip_udp_send(gateway, r->port_number, b->data, b->count);
    } else {
        uint8_t proto = r->mode == 'e' ? IP_PROTO_ENCAP : IP_PROTO_IPIP;
        rc = ip_send(ip_source_for(gateway), gateway, proto, h->tos, g_ip.default_ttl, b->data,
                     b->count, 0, (h->frag & IP_DF) != 0);
        g_proto_activity[r->mode == 'e' ? PROTO_ENCP : PROTO_IPIP] |= 0x02;
    }
    mbuf_free(b);
    if (rc < 0) g_stats.ip_encap_error++;
    return rc;
}
} // namespace

uint16_t ip_next_id() {
    return ++s_id;
}

void ip_raw_ring_add(uint32_t source, uint16_t id) {
    s_ring[s_ring_next] = RingEntry{source, id, true};
    s_ring_next = (s_ring_next + 1) % k_ring;
}

bool ip_raw_ring_has(uint32_t source, uint16_t id) {
    for (const RingEntry& e : s_ring)
        if (e.used && e.source == source && e.id == id) return true;
    return false;
}

void ip_raw_ring_clear() {
    for (RingEntry& e : s_ring)
        e = RingEntry{};
    s_ring_next = 0;
}

int ip_route_datagram(Port* port, IpHeader* h, const uint8_t* payload, int length, int kind) {
    bool broadcast = kind == IP_RCVD_BCAST || h->dest == IP_BROADCAST_ADDR ||
                     (h->dest & 0xFFFFFF00u) == 0xE0000000u;
    bool strict = false;
    if (h->option_length && apply_options(h, payload, length, broadcast, &strict) < 0) {
        g_stats.ip_param_problem++;
        return IP_ERR_OPTION;
    }
    // A reassembled datagram lives to the end of the step.
    struct Release {
        Mbuf* b = nullptr;
        ~Release() { mbuf_free(b); }
    } whole;
    // The ports of a fragment are in its first piece only: a fragment NAT
    // would translate is put together first.
    if (!broadcast && (h->protocol == IP_PROTO_TCP || h->protocol == IP_PROTO_UDP) &&
        ip_is_fragment(*h) && g_nat_entries && nat_wants(h)) {
        int r = ip_reassemble(h, payload, length, &whole.b);
        if (r == IP_REASM_PENDING) return 0;
        if (whole.b) {
            payload = whole.b->data;
            length = whole.b->count;
        }
    }
    const IpHeader orig = *h;
    int nat = 0;
    // The translated payload, where its header can be written in front of it.
    StepBuffer translated(!broadcast && g_nat_entries);
    uint8_t* in_room = nullptr;
    if (!broadcast) {
        nat = nat_translate(h, payload, length, translated.payload_room());
        if (nat == NAT_TRANSLATED) payload = in_room = translated.payload_room();
        bool ftp_out = kind == IP_SENT_BY_NODE && h->protocol == IP_PROTO_TCP &&
                       !ip_is_fragment(*h) && length >= 2 && net_get16(payload) == 21;
        if (nat == NAT_NONE && !ftp_out && !acl_check(h, payload, length)) {
            g_stats.ip_access_denied++;
            return IP_ERR_DENIED;
        }
    }
    if (kind != IP_SENT_BY_NODE && (broadcast || ip_is_local(h->dest) || nat == NAT_FOR_NODE)) {
        ip_deliver(port, h, payload, length, broadcast);
        return 0;
    }
    if (kind == IP_RCVD_UNICAST && port && port->netmask && port->ipaddress &&
        port->ipaddress != 0xFFFFFFFFu &&
        (h->dest & port->netmask) == (port->ipaddress & port->netmask)) {
        g_stats.ip_ignored++;
        return IP_ERR_OWN_SUBNET;
    }
    // The node's own datagrams leave with the TTL they were given; a
    // received one with 1 or 0 left is not passed on.
    if (kind != IP_SENT_BY_NODE) {
        if (h->ttl <= 1) {
            if (!quiet_errors()) icmp_send(&orig, payload, length, ICMP_TIME_EXCEEDED, 0, 0, 0);
            g_stats.ip_ttl_expired++;
            return IP_ERR_TTL;
        }
        h->ttl--;
    }
    IpRoute* r = ip_route_lookup(h->dest);
    if (!r)
        return unreachable(&orig, payload, length, ICMP_UNREACH_HOST, &g_stats.ip_no_route,
                           IP_ERR_NO_ROUTE);
    switch (r->mode) {
    case 'r':
        return unreachable(&orig, payload, length, ICMP_UNREACH_HOST, &g_stats.ip_reject_route,
                           IP_ERR_REJECTED);
    case 's':
        g_stats.ip_discard_route++;
        return IP_ERR_DISCARDED;
    case 'k':
        return to_host_stack(h, &orig, payload, length);
    case 'e':
    case 'i':
    case 'u':
        return encapsulate(r, h, payload, length, kind);
    default:
        break;
    }
    Port* out = r->port;
    if (!out && r->mode != 'n')
        return unreachable(&orig, payload, length, ICMP_UNREACH_HOST, &g_stats.ip_no_route,
                           IP_ERR_NO_ROUTE);
    uint32_t next_hop = h->dest;
    if (r->gateway) {
        int64_t gw = ip_route_gateway_addr(r);
        next_hop = gw > 0 ? static_cast<uint32_t>(gw) : 0;
    }
    if (strict && next_hop != h->dest)
        return unreachable(&orig, payload, length, ICMP_UNREACH_SRCROUTE, &g_stats.ip_no_route,
                           IP_ERR_NO_ROUTE);
    if (next_hop == 0) {
        g_stats.ip_no_gateway++;
        return IP_ERR_NO_GATEWAY;
    }
    int mtu = arp_path_mtu(out, next_hop, r->mode);
    int size = header_length(h) + length;
    if (size > mtu) {
        // A path too small for a header and one 8-byte piece cannot carry
        // the datagram at all.
        if ((h->frag & IP_DF) || mtu - header_length(h) < 8) {
            if ((h->frag & IP_DF) && !quiet_errors())
                icmp_send(&orig, payload, length, ICMP_UNREACH, ICMP_UNREACH_FRAG, 0,
                          static_cast<uint16_t>(mtu > 0 ? mtu : 0));
            g_stats.ip_too_big++;
            return IP_ERR_TOO_BIG;
        }
        return fragment(out, next_hop, r->mode, h, payload, length, mtu, kind);
    }
    return send_encoded(out, next_hop, r->mode, h, payload, length, kind, in_room);
}

int ip_output(IpHeader* h, const uint8_t* payload, int length) {
    if (g_ip_depth > 3) {
        g_stats.ip_recursion++;
        g_stats.ip_out_discards++;
        return IP_ERR_RECURSION;
    }
    g_ip_depth++;
    g_stats.ip_out_requests++;
    int rc = ip_route_datagram(nullptr, h, payload, length, IP_SENT_BY_NODE);
    if (rc != 0) {
        g_stats.ip_unsent++;
    } else {
        g_stats.ip_sent++;
        util_counter_add(&g_stats.ip_bytes_sent, static_cast<uint32_t>(length + IP_HDR_MIN));
        g_proto_activity[PROTO_IP] |= 0x02;
    }
    g_ip_depth--;
    return rc;
}

int ip_send(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl,
            const uint8_t* data, int length, uint16_t id, bool df) {
    IpHeader h{};
    h.version = 4;
    h.tos = tos;
    h.id = id ? id : ip_next_id();
    h.frag = df ? IP_DF : 0;
    h.ttl = ttl ? ttl : g_ip.default_ttl;
    h.protocol = protocol;
    h.source = source;
    h.dest = dest;
    return ip_output(&h, data, length);
}

int ip_port_send(Port* port, uint32_t next_hop, char mode, const uint8_t* datagram, int length) {
    int rc = arp_output(port, next_hop, mode, datagram, length);
    if (rc == 0 && ip_feed_wanted(true)) {
        IpHeader h;
        int hlen = ip_parse_header(&h, datagram, length);
        if (hlen >= 0) ip_feed_copy(true, &h, datagram, length, datagram + hlen, length - hlen);
    }
    return rc;
}
