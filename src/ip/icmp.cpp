// ICMP on both stacks.
#include "ip/icmp.h"

#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/timer.h"
#include "ip/ip.h"
#include "ip/ip_monitor.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/ping.h"
#include "ip/tcp.h"
#include "link/mon_tap.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
int s_host_sock = -1;
bool s_probed, s_raw_ok;
// Messages read from the host socket per tick, and room for the largest.
constexpr int k_reads_per_poll = 16;
constexpr int k_host_buffer = 65536;
uint8_t s_host_buf[k_host_buffer];

// Echo requests through the host socket carry the node's own identifier,
// which the kernel's filter on the socket lets back in (and nothing else
// of the host's ICMP), and a sequence number of their own that leads back
// to the session's identifier and sequence (its sending tick) they were
// asked with. A slot is reused after this many later requests; an answer
// that comes later still is dropped.
constexpr int k_host_echoes = 256;
struct HostEcho {
    uint16_t seq_sent; // the sequence number on the wire
    uint16_t id, seq;  // the asker's
    bool used;
};
HostEcho s_host_echo[k_host_echoes];
uint16_t s_host_ident, s_host_seq;

void host_echo_sent(uint8_t* message, int length) {
    HostEcho& e = s_host_echo[s_host_seq % k_host_echoes];
    e = HostEcho{s_host_seq, net_get16(message + 4), net_get16(message + 6), true};
    net_put16(message + 4, s_host_ident);
    net_put16(message + 6, s_host_seq++);
    net_put16(message + 2, 0);
    net_put16(message + 2, net_cksum(message, length));
}

// An echo message of ours as it came back (the reply, or the request an
// error quotes) gets the asker's identifier and sequence again: false when
// it is none of the node's.
bool host_echo_answered(uint8_t* echo) {
    if (net_get16(echo + 4) != s_host_ident) return false;
    uint16_t seq = net_get16(echo + 6);
    const HostEcho& e = s_host_echo[seq % k_host_echoes];
    if (!e.used || e.seq_sent != seq) return false;
    net_put16(echo + 4, e.id);
    net_put16(echo + 6, e.seq);
    return true;
}

// A message read from the host socket that answers one of the node's echo
// requests, made as the asker sent it (the checksum follows): false for
// anything else, which the socket's filter keeps out where it could be set.
bool host_answer(uint8_t* message, int length) {
    if (length < 8) return false;
    int type = message[0];
    bool ours;
    if (type == ICMP_ECHO_REPLY) {
        ours = host_echo_answered(message);
    } else if (type == ICMP_UNREACH || type == ICMP_QUENCH || type == ICMP_TIME_EXCEEDED) {
        IpHeader q;
        int hl = ip_parse_header(&q, message + 8, length - 8);
        ours = hl >= 0 && q.protocol == IP_PROTO_ICMP && length - 8 - hl >= 8 &&
               message[8 + hl] == ICMP_ECHO && host_echo_answered(message + 8 + hl);
    } else {
        ours = false;
    }
    if (!ours) return false;
    net_put16(message + 2, 0);
    net_put16(message + 2, net_cksum(message, length));
    return true;
}

IcmpCounters& counters(bool host) {
    return host ? g_stats.icmp_host : g_stats.icmp_own;
}

void count_type(uint32_t* per_type, int type) {
    if (type >= 0 && type <= 18) per_type[type]++;
}

bool is_error_type(int type) {
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

bool is_query_type(int type) {
    return type == 0 || type == 8 || (type >= 13 && type <= 16);
}

void error_to_ping(uint32_t reporter, uint32_t quoted_dest, const uint8_t* quoted, int length,
                   int type, int code) {
    IcmpHeader q;
    if (icmp_parse(&q, quoted, length) < 0 || q.type != ICMP_ECHO) return;
    ping_icmp_error(quoted_dest, reporter, q.id, q.seq, type, code);
}

// The error's quotation: the offending header and the start of its data.
void quoted_datagram(const uint8_t* data, int length, uint32_t reporter, int type, int code) {
    IpHeader q;
    int hlen = ip_parse_header(&q, data, length);
    if (hlen < 0) return;
    const uint8_t* rest = data + hlen;
    int rest_len = length - hlen;
    if (q.protocol == IP_PROTO_ICMP)
        error_to_ping(reporter, q.dest, rest, rest_len, type, code);
    else if (q.protocol == IP_PROTO_TCP)
        tcp_icmp_error(q.source, q.dest, type, code, rest, rest_len);
}

void echo_reply(const uint8_t* message, int length, uint32_t source, uint32_t dest) {
    Mbuf* b = mbuf_from_data(message, length);
    if (!b) {
        g_stats.icmp_own.unsent++;
        return;
    }
    b->data[0] = ICMP_ECHO_REPLY;
    net_put16(b->data + 2, 0);
    net_put16(b->data + 2, net_cksum(b->data, length));
    g_stats.icmp_own.sent++;
    if (ip_send(dest, source, IP_PROTO_ICMP, 0, 0, b->data, length, 0, false) == 0) {
        IcmpCounters& c = g_stats.icmp_own;
        c.sent_out++;
        util_counter_add(&c.bytes_sent, static_cast<uint32_t>(length));
        count_type(c.sent_type, ICMP_ECHO_REPLY);
    }
    mbuf_free(b);
}
} // namespace

int icmp_parse(IcmpHeader* h, const uint8_t* data, int length) {
    if (!data || length < 8) return -1;
    h->type = data[0];
    h->code = data[1];
    h->checksum = net_get16(data + 2);
    h->id = net_get16(data + 4);
    h->seq = net_get16(data + 6);
    h->pointer = data[4];
    return 8;
}

Mbuf* icmp_build(const IcmpHeader* h, const uint8_t* data, int length) {
    if (length < 0 || (length > 0 && !data)) return nullptr;
    Mbuf* b = mbuf_alloc(8 + length);
    if (!b) return nullptr;
    uint8_t* p = b->data;
    p[0] = h->type;
    p[1] = h->code;
    net_put16(p + 2, 0);
    net_put16(p + 4, h->id);
    net_put16(p + 6, h->seq);
    if (length > 0) std::memcpy(p + 8, data, static_cast<size_t>(length));
    b->count = 8 + length;
    net_put16(p + 2, net_cksum(p, b->count));
    return b;
}

const char* icmp_type_text(int type, int code) {
    static char text[64];
    const char* name = icmp_type_name(type);
    const char* cname = icmp_code_name(type, code);
    int n = name ? std::snprintf(text, sizeof text, "%s", name)
                 : std::snprintf(text, sizeof text, "Type=%u", static_cast<unsigned>(type));
    if (n < 0) n = 0;
    if (cname)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ": %s", cname);
    else
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", Code=%u",
                      static_cast<unsigned>(code));
    return text;
}

int icmp_output(uint32_t dest, const uint8_t* message, int length, uint8_t tos, uint8_t ttl,
                bool host) {
    int rc;
    if (host) {
        if (s_host_sock < 0) return ICMP_ERR_NO_SOCKET;
        mon_frame(nullptr, MON_KIND_ICMP | MON_SENT, message, length);
        // TTL 0 keeps the socket's own.
        int old = ttl ? hsock_get_ttl(s_host_sock) : -1;
        if (ttl) hsock_set_ttl(s_host_sock, ttl);
        rc = hsock_raw_send(s_host_sock, dest, message, length);
        if (old > 0) hsock_set_ttl(s_host_sock, old);
    } else {
        rc = ip_send(ip_source_for(dest), dest, IP_PROTO_ICMP, tos, ttl, message, length, 0, false);
    }
    if (rc == 0) {
        IcmpCounters& c = counters(host);
        c.sent_out++;
        util_counter_add(&c.bytes_sent, static_cast<uint32_t>(length));
        g_proto_activity[PROTO_ICMP] |= 0x02;
        g_proto_activity[PROTO_IP] |= 0x02;
    }
    return rc;
}

void icmp_send(const IpHeader* off, const uint8_t* payload, int payload_length, int type, int code,
               uint16_t word1, uint16_t word2) {
    if (!off) return;
    IpHeader h = *off;
    const uint8_t* data = payload;
    int data_len = payload_length < 0 ? 0 : payload_length;
    bool host = ip_is_host_route(h.source) == 1;
    IcmpCounters& c = counters(host);
    // An error about a datagram the node wrapped goes to the source of the
    // datagram inside.
    if ((h.protocol == IP_PROTO_ENCAP || h.protocol == IP_PROTO_IPIP) &&
        (h.source == g_cfg.ip_address || h.source == IP_LOOPBACK_ADDR)) {
        IpHeader inner;
        int hl = ip_parse_header(&inner, data, data_len);
        if (hl < 0) {
            c.unsent++;
            return;
        }
        h = inner;
        data += hl;
        data_len -= hl;
    }
    // Never about the node's own datagrams, nor to a source that cannot be
    // a single host: one forged datagram must not make the node answer a
    // whole network (or a network of its own).
    if (h.source == h.dest || h.source == g_cfg.ip_address || h.source == 0 ||
        ip_is_broadcast(h.source) || ip_is_multicast(h.source) || ip_is_loopback(h.source) ||
        (is_error_type(type) && (h.frag & IP_OFFSET_MASK))) {
        c.unsent++;
        return;
    }
    // No errors about ICMP errors.
    if (h.protocol == IP_PROTO_ICMP && data_len >= 1 && !is_query_type(data[0])) {
        c.unsent++;
        return;
    }
    uint8_t body[60 + 8];
    const uint8_t* msg_data = data;
    int msg_len = data_len;
    if (is_error_type(type)) {
        int quote = data_len < 8 ? data_len : 8;
        int hl = ip_encode_header(
            &h, static_cast<int>(h.total_length) - IP_HDR_MIN - ((h.option_length + 3) & ~3), body);
        // The quoted header keeps the total length the datagram had.
        std::memcpy(body + hl, data, static_cast<size_t>(quote));
        msg_data = body;
        msg_len = hl + quote;
    } else if (!is_query_type(type)) {
        c.unsent++;
        return;
    }
    IcmpHeader ih{static_cast<uint8_t>(type), static_cast<uint8_t>(code), 0, word1, word2, 0};
    Mbuf* b = icmp_build(&ih, msg_data, msg_len);
    if (!b) {
        c.unsent++;
        return;
    }
    if (icmp_output(h.source, b->data, b->count, h.tos, 0, host) == 0)
        count_type(c.sent_type, type);
    mbuf_free(b);
}

void icmp_input(const uint8_t* message, uint32_t source, uint32_t dest, int length, bool host,
                bool broadcast) {
    IcmpCounters& c = counters(host);
    c.rcvd++;
    if (broadcast || ip_is_multicast(dest) || ip_is_multicast(source)) {
        if (length >= 1 && message[0] == ICMP_ECHO) {
            ids_event(IDS_ATTACK, "SMURF attack, targetting %s", net_ntoa(source));
            g_stats.smurf_attacks++;
        }
        c.multicasts_ignored++;
        return;
    }
    IcmpHeader h;
    if (icmp_parse(&h, message, length) < 0 || net_cksum(message, length) != 0) {
        c.corrupt++;
        return;
    }
    c.valid_rcvd++;
    util_counter_add(&c.bytes_rcvd, static_cast<uint32_t>(length));
    g_proto_activity[PROTO_ICMP] |= 0x01;
    count_type(c.rcvd_type, h.type);
    switch (h.type) {
    case ICMP_ECHO_REPLY:
        ping_reply(source, h.code, h.id, h.seq);
        break;
    case ICMP_UNREACH:
    case ICMP_QUENCH:
    case ICMP_TIME_EXCEEDED:
        quoted_datagram(message + 8, length - 8, source, h.type, h.code);
        break;
    case ICMP_ECHO:
        // The host socket sees the host's own echo traffic: the host
        // answers its own pings.
        if (host || (g_ip.quiet & IP_QUIET_ECHO) || !ip_is_local(dest)) break;
        echo_reply(message, length, source, dest);
        break;
    default:
        break;
    }
}

int icmp_echo_request(uint32_t dest, int payload_length, uint8_t ttl, uint16_t id) {
    if (payload_length < 0) payload_length = 0;
    bool host = ip_is_host_route(dest) != 0;
    if (host && ip_route_lookup(dest) == nullptr && s_host_sock < 0 && !ip_is_loopback(dest))
        return IP_ERR_NO_ROUTE;
    Mbuf* pad = mbuf_alloc(payload_length > 0 ? payload_length : 1);
    if (!pad) return ICMP_ERR_NO_MEMORY;
    std::memset(pad->data, '*', static_cast<size_t>(payload_length));
    IcmpHeader h{ICMP_ECHO, 0, 0, id, g_ticks, 0};
    Mbuf* b = icmp_build(&h, pad->data, payload_length);
    mbuf_free(pad);
    if (!b) return ICMP_ERR_NO_MEMORY;
    if (host && s_host_sock >= 0) host_echo_sent(b->data, b->count);
    counters(host).sent++;
    int rc = icmp_output(dest, b->data, b->count, 0, ttl, host);
    if (rc == 0) count_type(counters(host).sent_type, ICMP_ECHO);
    mbuf_free(b);
    return rc;
}

int icmp_init() {
    if (!s_probed) {
        s_probed = true;
        int s = hsock_raw_open(IP_PROTO_ICMP);
        s_raw_ok = s >= 0;
        if (s >= 0) hsock_close(s);
    }
    if (s_raw_ok && s_host_sock < 0) {
        s_host_sock = hsock_raw_open(IP_PROTO_ICMP);
        if (s_host_sock >= 0) {
            // An identifier no other program on the host is likely to use.
            if (!plat_random_bytes(&s_host_ident, sizeof s_host_ident) || s_host_ident == 0)
                s_host_ident = static_cast<uint16_t>(plat_tick_ms() | 1);
            hsock_raw_icmp_answers(s_host_sock, s_host_ident);
            plat_watch_fd(s_host_sock);
        }
    }
    return 0;
}

void icmp_close() {
    if (s_host_sock >= 0) hsock_close(s_host_sock);
    s_host_sock = -1;
}

void icmp_host_poll() {
    if (s_host_sock < 0 || !plat_fd_ready(s_host_sock)) return;
    for (int n = 0; n < k_reads_per_poll; n++) {
        IpHeader h;
        int hlen;
        int length = ip_raw_host_read(s_host_sock, s_host_buf, k_host_buffer, &h, &hlen);
        if (length == 0) return;
        if (length < 0) continue;
        int total = h.total_length >= hlen && h.total_length <= length ? h.total_length : length;
        if (!host_answer(s_host_buf + hlen, total - hlen)) {
            // Another program's ICMP (only where the filter could not be
            // set): counted as read, and left alone.
            g_stats.icmp_host.rcvd++;
            continue;
        }
        mon_frame(nullptr, MON_KIND_IP, s_host_buf, total);
        if (ip_ban_hit(h.source)) {
            ids_event(IDS_FAILURE, "Blocked ICMP from banned IP %s", net_ntoa(h.source));
            g_stats.icmp_blocked++;
            g_stats.ip_banned++;
            continue;
        }
        icmp_input(s_host_buf + hlen, h.source, h.dest, total - hlen, true,
                   ip_is_broadcast(h.dest));
    }
}
