// UDP on the node's own stack.
#include "ip/udp.h"

#include <cstdio>
#include <cstring>

#include "base/command.h"
#include "base/json.h"
#include "base/list.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/icmp.h"
#include "ip/dns.h"
#include "ip/ip.h"
#include "ip/ip_tunnel.h"
#include "link/mon_tap.h"
#include "net/net.h"

namespace {
uint16_t udp_cksum(uint32_t src, uint32_t dst, const uint8_t* datagram, int length) {
    IpPseudoHeader ph{src, dst, IP_PROTO_UDP, static_cast<uint16_t>(length)};
    return net_pseudo_cksum(&ph, datagram, length);
}

int own_output(uint32_t dst, uint16_t dport, uint32_t src, uint16_t sport, const void* data,
               int length) {
    return udp_output(dst, dport, src, sport, data, length);
}

int own_claim(uint32_t addr) {
    return ip_local_add(addr);
}

void own_release(uint32_t addr) {
    ip_local_release(addr);
}

// The monitor copy of the udpmon feed.
void feed_copy(const char* direction, uint32_t src, uint32_t dst, const uint8_t* datagram,
               int length) {
    JsonNode* o = json_new_object();
    if (!o) return;
    char from[16], to[16];
    ip_ntoa(from, src);
    ip_ntoa(to, dst);
    json_add_string(o, "time", util_fmt_iso8601(g_node_time));
    json_add_string(o, "ipFrom", from);
    json_add_string(o, "ipTo", to);
    json_add_int(o, "udpFrom", net_get16(datagram));
    json_add_int(o, "udpTo", net_get16(datagram + 2));
    if (length > UDP_HDR_LEN) {
        json_add_int(o, "paylen", length - UDP_HDR_LEN);
        json_add_blob(o, "payload", datagram + UDP_HDR_LEN, length - UDP_HDR_LEN);
    }
    char topic[64];
    std::snprintf(topic, sizeof topic, "quarnel/udpmon/%s/%s", g_nodecall, direction);
    mqtt_publish_json(topic, o, 0);
}

void unsolicited(const IpHeader* h, const uint8_t* datagram, int length, uint16_t dport) {
    g_stats.udp_unwanted++;
    // Every text names the sender and where it sent to; each datagram to
    // another port is an event of its own.
    char src[16], dst[16], text[48];
    ip_ntoa(src, h->source);
    ip_ntoa(dst, h->dest);
    std::snprintf(text, sizeof text, "%s -> %s:%d", src, dst, dport);
    // A sender the node cannot do without is reported, never banned: its
    // address is easy to forge.
    if (ip_honeypot_hit(dport, IP_BAN_UDP)) {
        ids_event(IDS_REFUSED,
                  ip_autoban(h->source) > 0 ? "%s UDP honeypot - IP banned!"
                                            : "%s UDP honeypot - not banned",
                  text);
        return;
    }
    if (ids_track(h->source, dport, 0) > 0) {
        ids_event(
            12, ip_autoban(h->source) > 0 ? "%s UDP scan - IP banned!" : "%s UDP scan - not banned",
            text);
        return;
    }
    bool quiet = (g_ip.quiet & IP_QUIET_UDP) != 0;
    ids_event(IDS_FAILURE, "%s Unsolicited UDP - %s", text, quiet ? "ignored" : "refused");
    if (!quiet) icmp_send(h, datagram, length, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
}
} // namespace

void udp_own_install() {
    g_udp_own.output = own_output;
    g_udp_own.claim = own_claim;
    g_udp_own.release = own_release;
}

int udp_input(Port*, const IpHeader* h, const uint8_t* datagram, int length, bool broadcast) {
    g_stats.udp_rcvd++;
    util_counter_add(&g_stats.udp_bytes_rcvd, static_cast<uint32_t>(length < 0 ? 0 : length));
    g_proto_activity[PROTO_UDP] |= 0x01;
    char src[16];
    ip_ntoa(src, h->source);
    if (length < UDP_HDR_LEN) {
        ids_event(IDS_FAILURE, "Malformed UDP from %s", src);
        return static_cast<int>(++g_stats.udp_runts);
    }
    // The length field says how much of the payload is the datagram.
    int ulen = net_get16(datagram + 4);
    if (ulen < UDP_HDR_LEN || ulen > length) {
        ids_event(IDS_FAILURE, "Malformed UDP from %s", src);
        return static_cast<int>(++g_stats.udp_runts);
    }
    length = ulen;
    if (length == UDP_HDR_LEN) return static_cast<int>(++g_stats.udp_empty);
    if (net_get16(datagram + 6) != 0 && udp_cksum(h->source, h->dest, datagram, length) != 0) {
        if (!broadcast) ids_event(IDS_FAILURE, "UDP from %s has bad checksum", src);
        return static_cast<int>(++g_stats.udp_bad_cksum);
    }
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_UDPMON, 0))
        feed_copy("rcvd", h->source, h->dest, datagram, length);
    uint16_t sport = net_get16(datagram);
    uint16_t dport = net_get16(datagram + 2);
    bool multi = broadcast || h->dest >= 0xE0000000u || h->source >= 0xE0000000u;
    if (multi && (dport == 7 || dport == 19)) {
        g_stats.udp_fraggle++;
        ids_event(IDS_ATTACK, "%s attempted Fraggle Attack to port %d", src, dport);
        return 0;
    }
    int taken = udp_deliver_own(h->dest, dport, h->source, sport, datagram + UDP_HDR_LEN,
                                length - UDP_HDR_LEN);
    if (taken > 0) return 0;
    if (taken < 0) return static_cast<int>(++g_stats.udp_unwanted);
    if (multi) return static_cast<int>(++g_stats.udp_bcast);
    unsolicited(h, datagram, length, dport);
    return 0;
}

int udp_output(uint32_t dst, uint16_t dst_port, uint32_t src, uint16_t src_port, const void* data,
               int length) {
    if (length < 0 || length > 0xFFFF - UDP_HDR_LEN - 60) return UDP_ERR_BAD;
    if (src == 0) src = ip_source_for(dst);
    Mbuf* b = mbuf_alloc(UDP_HDR_LEN + length);
    if (!b) {
        g_stats.udp_not_sent++;
        return UDP_ERR_NO_MEMORY;
    }
    uint8_t* p = b->data;
    net_put16(p, src_port);
    net_put16(p + 2, dst_port);
    net_put16(p + 4, static_cast<uint16_t>(UDP_HDR_LEN + length));
    net_put16(p + 6, 0);
    if (length > 0) std::memcpy(p + UDP_HDR_LEN, data, static_cast<size_t>(length));
    b->count = UDP_HDR_LEN + length;
    uint16_t sum = udp_cksum(src, dst, p, b->count);
    net_put16(p + 6, sum ? sum : 0xFFFF);
    int rc = ip_send(src, dst, IP_PROTO_UDP, 0, 0, p, b->count, 0, false);
    if (rc == 0) {
        if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_UDPMON, 1))
            feed_copy("sent", src, dst, p, b->count);
        g_stats.udp_sent_own++;
        util_counter_add(&g_stats.udp_bytes_sent, static_cast<uint32_t>(length));
        g_proto_activity[PROTO_UDP] |= 0x02;
    } else {
        g_stats.udp_not_sent++;
    }
    mbuf_free(b);
    return rc;
}

void udp_log_blocked(uint32_t source, uint16_t dst_port, const uint8_t* payload, int length) {
    const char* kind = "UDP";
    if (length >= 2 && payload[0] == 0xC0 && payload[length - 1] == 0xC0)
        kind = "KISSUDP";
    else if (ip_valid_header(payload, length))
        kind = "IPUDP";
    else if (length >= 17 && net_crc16_fcs_check(payload, length))
        kind = "AXUDP";
    ids_event(IDS_FAILURE, "Blocked %s from banned IP %s to port %u", kind, net_ntoa(source),
              dst_port);
}

int udp_nat_rewrite(uint32_t old_src, uint32_t old_dst, uint32_t new_src, uint16_t new_sport,
                    uint32_t new_dst, uint16_t new_dport, uint8_t* datagram, int length) {
    // An empty datagram is translated like any other: its header is all
    // there is, and a receiver checks its ports and checksum all the same.
    if (length < UDP_HDR_LEN) return -1;
    int ulen = net_get16(datagram + 4);
    if (ulen < UDP_HDR_LEN || ulen > length) return -1;
    bool unchecked = net_get16(datagram + 6) == 0;
    if (!unchecked && udp_cksum(old_src, old_dst, datagram, ulen) != 0) return -1;
    // Verified once; brought up to date from the words that change. A
    // datagram sent without a checksum gets its new ports and still none.
    uint16_t sum =
        ip_segment_readdress(datagram, 6, old_src, old_dst, new_src, new_sport, new_dst, new_dport);
    net_put16(datagram + 6, unchecked ? 0 : sum ? sum : 0xFFFF);
    return 0;
}

namespace {
int udp_sockets(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_UDP_SOCKETS);
    txt_printf(ctx.out, TXT_UDP_HEADING);
    for (int i = 0; i < UDP_ENDPOINT_MAX; i++) {
        const UdpEndpoint* e = udp_endpoint(i);
        if (!e) continue;
        char a[16], local[24];
        ip_ntoa(a, e->addr);
        std::snprintf(local, sizeof local, "%s %u", a, e->port);
        unsigned long queued = 0;
        for (const Mbuf* b = e->rxq; b; b = list_next(b))
            queued += static_cast<unsigned long>(b->count);
        out_printf(ctx.out, "%8lx  %-21s  %-5s  %5lu\r", static_cast<unsigned long>(i + 1), local,
                   e->own ? "QnWin" : "O/S", queued);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

void count_line(Out* os, uint32_t n, const char* text) {
    out_print_count(os, n);
    out_puts(os, text);
}

int udp_stats(CmdCtx& ctx, int, char**) {
    const StatsCounters& s = g_stats;
    out_puts(ctx.out, "UDP Statistics:\r\r");
    out_print_count(ctx.out, s.udp_sent_own);
    out_puts(ctx.out, "Segments sent, ");
    out_print_counter(ctx.out, &s.udp_bytes_sent);
    out_puts(ctx.out, "bytes\r");
    out_print_count(ctx.out, s.udp_rcvd);
    out_puts(ctx.out, "Segments rcvd, ");
    out_print_counter(ctx.out, &s.udp_bytes_rcvd);
    out_puts(ctx.out, "bytes\r");
    count_line(ctx.out, s.udp_runts, "Malformed segments rcvd\r");
    count_line(ctx.out, s.udp_bad_cksum, "Segments rcvd with bad checksum\r");
    count_line(ctx.out, s.udp_unwanted, "Unwanted segments rcvd\r");
    count_line(ctx.out, s.udp_bcast, "Broadcast segments\r");
    count_line(ctx.out, s.udp_banned + s.hudp_banned, "Segments ignored from banned IP's\r");
    count_line(ctx.out, s.udp_fraggle, "Attempted Fraggle attacks\r");
    return 0;
}

constexpr uint32_t SYSOP_F = 0x3c, SYSOP_ONLY = 0x1c;
// clang-format off
const CommandEntry k_udp_table[] = {
    {"Sockets", 0, SYSOP_F, udp_sockets, "UD[p] S[ockets]", "Show status of all UDP sockets"},
    {"Stats", 0, SYSOP_ONLY, udp_stats, "UD[p] ST[ats]", "Show UDP statistics"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int udp_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_udp_table, argc, argv, "UD[p] <S[ockets] | ST[ats]>");
}

void udp_dump(Out* os, uint32_t layers, uint32_t source, uint32_t dest, const uint8_t* d,
              int length, int flags, const uint16_t* source6, const uint16_t* dest6) {
    bool v6 = source6 && dest6;
    // The multicast DNS group: 224.0.0.251, or ff02::fb.
    static constexpr uint16_t k_mdns6[8] = {0xFF02, 0, 0, 0, 0, 0, 0, 0xFB};
    bool mdns_group = v6 ? std::memcmp(dest6, k_mdns6, sizeof k_mdns6) == 0 : dest == 0xE00000FBu;
    bool details = (layers & MON_L_UDP) != 0;
    if (details) {
        mon_header(os);
        out_puts_text(os, "UDP:  ");
    }
    if (length < UDP_HDR_LEN) {
        if (details) out_puts_text(os, "(bad hdr)\r");
        return;
    }
    uint16_t sport = net_get16(d), dport = net_get16(d + 2), ulen = net_get16(d + 4);
    // Multicast DNS only to its group; elsewhere 5353 is just a port.
    uint16_t service_port = dport == 5353 && !mdns_group ? 0 : dport;
    if (!details) {
        udp_dump_payload(os, layers, service_port, d + UDP_HDR_LEN, length - UDP_HDR_LEN);
        return;
    }
    char line[96];
    int n = std::snprintf(line, sizeof line, "src=%u, dst=%u, len=%u", sport, dport, ulen);
    bool whole = (flags & 0x01) && ulen >= UDP_HDR_LEN && ulen <= length;
    // IPv6 has no datagrams without a checksum: it is always checked there.
    if (whole && (v6 || net_get16(d + 6) != 0)) {
        uint16_t sum = v6 ? net_ipv6_pseudo_cksum(source6, dest6, IP_PROTO_UDP, d, ulen)
                          : udp_cksum(source, dest, d, ulen);
        if (sum && n > 0)
            std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " sum=bad (%u)", sum);
    }
    out_puts_text(os, line);
    const char* service = nullptr;
    switch (dport) {
    case 53:
        service = " DNS";
        break;
    case 67:
    case 68:
        service = " DHCP";
        break;
    case 137:
        service = " NBNS";
        break;
    case 138:
        service = " NBDS";
        break;
    case 520:
        service = " RIP";
        break;
    case 1900:
        service = " SSDP";
        break;
    case 5353:
        service = mdns_group ? " MDNS" : nullptr;
        break;
    case 5678:
        service = " MNDP";
        break;
    default:
        break;
    }
    if (service) out_puts_text(os, service);
    out_puts_text(os, "\r");
    if (layers & MON_L_HEX) out_hex_dump(os, d, UDP_HDR_LEN);
    if (sport == 53 || dport == 53) {
        int payload = (ulen >= UDP_HDR_LEN && ulen <= length ? ulen : length) - UDP_HDR_LEN;
        dns_dump(os, d + UDP_HDR_LEN, payload);
    } else {
        udp_dump_payload(os, layers, service_port, d + UDP_HDR_LEN, length - UDP_HDR_LEN);
    }
    if ((layers & MON_L_HEX) && length > UDP_HDR_LEN)
        out_hex_dump(os, d + UDP_HDR_LEN, length - UDP_HDR_LEN);
}
