// IP for the protocol monitor, the trace reports and the MQTT feeds:
// IPv4, ICMP, IGMP, IPv6 and ICMPv6 texts, ARP texts, the JSON of a
// datagram, datagrams injected by MQTT clients, and the IP statistics JSON.
// Every decoder checks each length before it reads.
#include "ip/ip_monitor.h"
#include "ip/tcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/mbuf.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "base/util.h"
#include "ip/arp.h"
#include "ip/icmp.h"
#include "ip/ip.h"
#include "ip/udp.h"
#include "link/ax25_trace.h"
#include "link/mon_tap.h"
#include "net/net.h"

namespace {
const char* const k_icmp_names[] = {"Echo Reply",
                                    "",
                                    "",
                                    "Unreachable",
                                    "Source Quench",
                                    "Redirect",
                                    "Alt. Hostaddr",
                                    "",
                                    "Echo Request",
                                    "Router Advert",
                                    "Router Selection",
                                    "Time Exceeded",
                                    "Parameter Problem",
                                    "Timestamp",
                                    "Timestamp Reply",
                                    "Information Request",
                                    "Information Reply",
                                    "Addr. Mask Request"};

// Monitor text pieces through the filtered output.
void out(Out* os, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out(Out* os, const char* format, ...) {
    char buf[SESS_FORMAT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out_puts_text(os, buf);
}

// A filter address matches (address, port): family other than IPv4 (none
// set) matches everything; port 0 any port.
bool filter_matches(const uint8_t* filter, uint32_t addr, uint16_t port) {
    if (!filter || filter[0] != 2) return true;
    uint32_t fa = sock_addr_ipv4(filter);
    uint32_t fp = sock_addr_port(filter);
    return fa == addr && (fp == 0 || fp == port);
}

bool shown_by_filter(const IpHeader& h, const uint8_t* payload, int plen) {
    uint16_t sport = 0, dport = 0;
    if ((h.protocol == IP_PROTO_TCP || h.protocol == IP_PROTO_UDP) && plen >= 4 &&
        !(h.frag & IP_OFFSET_MASK)) {
        sport = net_get16(payload);
        dport = net_get16(payload + 2);
    }
    const uint8_t* to = g_mon_view.to;
    const uint8_t* from = g_mon_view.from;
    if (filter_matches(to, h.dest, dport) && filter_matches(from, h.source, sport)) return true;
    return g_mon_view.direction != 1 && filter_matches(from, h.dest, dport) &&
           filter_matches(to, h.source, sport);
}

constexpr int k_nest_max = 4;
int s_nest;

void payload_dump(Out* os, uint32_t layers, const IpHeader& h, const uint8_t* payload, int plen,
                  int check) {
    switch (h.protocol) {
    case IP_PROTO_ICMP:
        icmp_dump(os, layers, payload, plen, check);
        break;
    case IP_PROTO_IGMP:
        if (layers & MON_L_IP) ip_dump_igmp(os, payload, plen);
        break;
    case IP_PROTO_ENCAP:
    case IP_PROTO_IPIP:
        // Tunnels inside tunnels end somewhere: the monitor stops nesting.
        if (s_nest < k_nest_max) {
            s_nest++;
            ip_dump(os, layers, payload, plen, check);
            s_nest--;
        }
        break;
    case IP_PROTO_TCP:
        tcp_dump(os, layers, h.source, h.dest, payload, plen, check == 1 ? 1 : 0);
        break;
    case IP_PROTO_UDP:
        udp_dump(os, layers, h.source, h.dest, payload, plen, check == 1 ? 1 : 2);
        break;
    case IP_PROTO_AXIP:
        if (plen > 2) ax25_monitor_text(os, payload, plen - 2);
        break;
    default:
        break;
    }
}

// The head of a datagram's line, or "(bad len)" behind it when the header
// did not parse (then nothing more is shown): whether it parsed.
bool ip_head(Out* os, const char* label, bool parsed) {
    mon_header(os);
    out_puts_text(os, label);
    if (!parsed) out_puts_text(os, "(bad len)\r");
    return parsed;
}
} // namespace

const char* ip_proto_name(int protocol) {
    switch (protocol) {
    case IP_PROTO_ICMP:
        return "ICMP";
    case IP_PROTO_IGMP:
        return "IGMP";
    case IP_PROTO_ENCAP:
        return "ENCAP";
    case IP_PROTO_TCP:
        return "TCP";
    case IP_PROTO_UDP:
        return "UDP";
    case IP_PROTO_GRE:
        return "GRE";
    case IP_PROTO_AXIP:
        return "AXIP";
    case IP_PROTO_IPIP:
        return "IPIP";
    default:
        return nullptr;
    }
}

int ip_proto_parse(const char* text) {
    if (!text || !*text) return -1;
    if (util_is_digits(text)) {
        int n = std::atoi(text);
        return n >= 1 && n <= 255 && std::strlen(text) <= 3 ? n : -1;
    }
    static const struct {
        const char* name;
        int number;
    } k_names[] = {{"ICMP", 1},  {"TCP", 6},   {"UDP", 17}, {"ENCAP", 4},
                   {"IPIP", 94}, {"AXIP", 93}, {"IGMP", 2}};
    for (const auto& n : k_names)
        if (!strcasecmp(text, n.name)) return n.number;
    return -1;
}

const char* icmp_type_name(int type) {
    if (type < 0 || type > 17 || !k_icmp_names[type][0]) return nullptr;
    return k_icmp_names[type];
}

const char* icmp_code_name(int type, int code) {
    static const char* const k_unreach[] = {"Network", "Host",          "Protocol",
                                            "Port",    "Fragmentation", "Source Route"};
    static const char* const k_redirect[] = {"Network", "Host", "TOS & Network", "TOS & Host"};
    static const char* const k_time[] = {"TTL", "Fragment Reassembly"};
    if (type == 3 && code >= 0 && code <= 5) return k_unreach[code];
    if (type == 5 && code >= 0 && code <= 3) return k_redirect[code];
    if (type == 11 && code >= 0 && code <= 1) return k_time[code];
    return nullptr;
}

void ip_dump(Out* os, uint32_t layers, const uint8_t* data, int length, int whole) {
    if (!data || length <= 0) return;
    if ((data[0] >> 4) == 6) {
        ip6_dump(os, layers, data, length);
        return;
    }
    IpHeader h;
    int hlen = ip_parse_header(&h, data, length);
    int total =
        hlen >= 0 && h.total_length >= hlen && h.total_length <= length ? h.total_length : length;
    const uint8_t* payload = hlen >= 0 ? data + hlen : nullptr;
    int plen = hlen >= 0 ? total - hlen : 0;
    if (hlen >= 0 && !(g_mon_view.options & MON_OPT_NOFILTER) &&
        !shown_by_filter(h, payload, plen)) {
        // A tunnel is shown when what it carries matches.
        IpHeader inner;
        int ihl = (h.protocol == IP_PROTO_ENCAP || h.protocol == IP_PROTO_IPIP)
                      ? ip_parse_header(&inner, payload, plen)
                      : -1;
        if (ihl < 0 || !shown_by_filter(inner, payload + ihl, plen - ihl)) return;
    }
    if (layers & MON_L_IP) {
        if (!ip_head(os, "IP:   ", hlen >= 0)) return;
        char src[16], dst[16];
        ip_ntoa(src, h.source);
        ip_ntoa(dst, h.dest);
        out(os, "%s > %s Len=%d iplen=%d ttl=%u ptcl=%d id=%04X", src, dst, length, h.total_length,
            h.ttl, h.protocol, h.id);
        if (h.tos) out(os, " tos=%u", h.tos);
        if (ip_is_fragment(h)) out(os, " offs=%u", static_cast<unsigned>(ip_frag_offset_bytes(h)));
        if (h.frag & IP_DF) out_puts_text(os, " DF");
        if (h.frag & IP_MF) out_puts_text(os, " MF");
        if (whole && h.checksum && net_cksum(data, hlen) != 0) {
            uint8_t copy[60];
            std::memcpy(copy, data, static_cast<size_t>(hlen));
            copy[10] = copy[11] = 0;
            out(os, " sum=bad (%u)", net_cksum(copy, hlen));
        }
        out_puts_text(os, "\r");
        if (layers & MON_L_HEX) out_hex_dump(os, data, hlen);
    } else if (hlen < 0) {
        return;
    }
    int check = ip_is_fragment(h) ? 2 : whole;
    if (h.frag & IP_OFFSET_MASK) return; // a later piece carries no transport header
    payload_dump(os, layers, h, payload, plen, check);
}

void icmp_dump(Out* os, uint32_t layers, const uint8_t* m, int length, int check) {
    if (!(layers & MON_L_ICMP)) return;
    mon_header(os);
    out_puts_text(os, "ICMP: ");
    if (length < 8) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    if (check == 1 && net_cksum(m, length) != 0) {
        out_puts_text(os, "Bad checksum\r");
        if (!(layers & MON_L_HEX)) return;
    }
    int type = m[0], code = m[1];
    out(os, "Len=%u  Type=", static_cast<unsigned>(length));
    const char* name = type <= 16 ? icmp_type_name(type) : nullptr;
    if (name)
        out_puts_text(os, name);
    else
        out(os, "%u", type);
    const char* cname = icmp_code_name(type, code);
    if (cname)
        out(os, "  Code=%s", cname);
    else
        out(os, "  Code=%u", code);
    if (type == 0 || type == 8 || (type >= 13 && type <= 16))
        out(os, "  Id=%u  Seq=%u", net_get16(m + 4), net_get16(m + 6));
    if (type == 12) out(os, "  Pointer=%u", m[4]);
    if (type == 3 || type == 4 || type == 5 || type == 11 || type == 12) {
        out_puts_text(os, "  Returned:-\r");
        if (s_nest < k_nest_max) {
            s_nest++;
            ip_dump(os, layers, m + 8, length - 8, 0);
            s_nest--;
        }
        if (layers & MON_L_HEX) out_hex_dump(os, m, length);
        return;
    }
    if (layers & MON_L_HEX) {
        out_puts_text(os, "\r");
        out_hex_dump(os, m, length);
        return;
    }
    out_puts_text(os, "\r");
}

void ip_dump_igmp(Out* os, const uint8_t* m, int length) {
    mon_header(os);
    out(os, "IGMP: Len=%d", length);
    if (length < 8) {
        out_puts_text(os, "\r");
        return;
    }
    int type = m[0];
    out(os, "  Sum=%Xh  Type=%d (", net_get16(m + 2), type);
    char addr[16];
    ip_ntoa(addr, net_get32(m + 4));
    switch (type) {
    case 0x11: {
        out(os, "Query)  MaxResp=%d  Addr=%s\r", m[1], addr);
        // Version 3 queries carry more: only what the message holds is read.
        if (length >= 12) {
            int nsrc = net_get16(m + 10);
            out(os, "      %sQRV=%d  QQIC=%d  Nsrc=%u", (m[8] & 0x08) ? "S  " : "", m[8] & 0x07,
                m[9], static_cast<unsigned>(nsrc));
            for (int i = 0; i < nsrc && 12 + 4 * i + 4 <= length; i++) {
                ip_ntoa(addr, net_get32(m + 12 + 4 * i));
                out(os, "  Src=%s", addr);
            }
        }
        break;
    }
    case 0x12:
        out(os, "v1 Report)  Addr=%s", addr);
        break;
    case 0x16:
        out(os, "v2 Report)  Addr=%s", addr);
        break;
    case 0x17:
        out(os, "v2 Leave Group) Addr=%s", addr);
        break;
    case 0x22: {
        int nrec = net_get16(m + 6);
        out(os, "v3 Report)  Nrec=%d", nrec);
        int at = 8;
        for (int r = 0; r < nrec && at + 8 <= length; r++) {
            int auxlen = m[at + 1], nsrc = net_get16(m + at + 2);
            ip_ntoa(addr, net_get32(m + at + 4));
            out(os, "\r      Rectype=%d  Auxlen=%d  Nsrc=%d  Mcast=%s", m[at], auxlen, nsrc, addr);
            at += 8;
            for (int s = 0; s < nsrc && at + 4 <= length; s++, at += 4) {
                ip_ntoa(addr, net_get32(m + at));
                out(os, "  Src=%s", addr);
            }
            at += auxlen * 4;
        }
        break;
    }
    default:
        out_puts_text(os, "unknown)");
        break;
    }
    out_puts_text(os, "\r");
}

// ---- IPv6 ----

int ip6_parse_header(const uint8_t* d, int length, Ip6Header* h) {
    if (!d || length < 40) return -1;
    h->traffic_class = static_cast<uint8_t>(((d[0] & 0x0F) << 4) | (d[1] >> 4));
    h->flow_label = static_cast<uint32_t>(((d[1] & 0x0F) << 16) | (d[2] << 8) | d[3]);
    h->payload_length = net_get16(d + 4);
    h->next_header = d[6];
    h->hop_limit = d[7];
    for (int i = 0; i < 8; i++) {
        h->source[i] = net_get16(d + 8 + 2 * i);
        h->dest[i] = net_get16(d + 24 + 2 * i);
    }
    return 40;
}

char* ip6_addr_text(const uint16_t* w, char* text) {
    // The longest run of two or more zero words that a non-zero word
    // follows (the first of equal runs) is written "::".
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0)
            j++;
        if (j < 8 && j - i >= 2 && j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    int n = 0;
    text[0] = 0;
    for (int i = 0; i < 8; i++) {
        if (i == best) {
            n += std::snprintf(text + n, 40 - static_cast<size_t>(n), "::");
            i += best_len - 1;
            continue;
        }
        bool sep = i > 0 && i != best + best_len;
        n += std::snprintf(text + n, 40 - static_cast<size_t>(n), "%s%x", sep ? ":" : "", w[i]);
    }
    return text;
}

void icmp6_dump(Out* os, const Ip6Header* h, const uint8_t* d, int length) {
    mon_header(os);
    out_puts_text(os, "ICM6: ");
    if (length < 8) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    uint8_t copy[2];
    std::memcpy(copy, d + 2, 2);
    uint16_t sum = net_get16(d + 2);
    // The checksum as computed with the field zero.
    Mbuf* b = mbuf_from_data(d, length);
    uint16_t calc = 0;
    if (b) {
        b->data[2] = b->data[3] = 0;
        calc =
            net_ipv6_pseudo_cksum(h->source, h->dest, 58, b->data, static_cast<uint32_t>(length));
        mbuf_free(b);
    }
    int type = d[0], code = d[1];
    out(os, "Len=%d typ=%d code=%d sum=%d (calc %d) ", length, type, code, sum, calc);
    static const char* const k_unreach[] = {"no route", "prohibited", "scope",  "address",
                                            "port",     "policy",     "reject", "hdr err"};
    switch (type) {
    case 1:
        out(os, "[unreach - %s]\r", code >= 0 && code <= 7 ? k_unreach[code] : "?reason?");
        break;
    case 2:
        out_puts_text(os, "[pkt too big]\r");
        break;
    case 3:
        out(os, "[time exceeded%s]\r", code == 0 ? " - hops" : code == 1 ? " - reassemby" : "");
        break;
    case 4:
        out(os, "[param prob%s]\r",
            code == 0   ? " - field"
            : code == 1 ? " - type"
            : code == 2 ? " - option"
                        : "");
        break;
    case 128:
        out_puts_text(os, "[echo request]\r");
        break;
    case 129:
        out_puts_text(os, "[echo reply]\r");
        break;
    case 133:
        out_puts_text(os, "NDP Router Solicitation\r");
        break;
    case 134:
        out_puts_text(os, "NDP Router Advertisement\r");
        break;
    case 135:
        out_puts_text(os, "NDP Neighbour Solicitation\r");
        break;
    case 136:
        out_puts_text(os, "NDP Neighbour Advertisement\r");
        break;
    case 137:
        out_puts_text(os, "NDP Redirect\r");
        break;
    default:
        out_puts_text(os, "\r");
        break;
    }
}

void ip6_dump(Out* os, uint32_t layers, const uint8_t* d, int length) {
    Ip6Header h;
    int hl = ip6_parse_header(d, length, &h);
    if (layers & MON_L_IP) {
        if (!ip_head(os, "IPV6: ", hl >= 0)) return;
        char src[40], dst[40];
        out(os, "%s > %s len=%d cls=%d flw=%ld ttl=%d", ip6_addr_text(h.source, src),
            ip6_addr_text(h.dest, dst), length, h.traffic_class, static_cast<long>(h.flow_label),
            h.hop_limit);
        if (layers & MON_L_HEX) {
            out_puts_text(os, "\r");
            out_hex_dump(os, d, 40);
        }
        out_puts_text(os, " ptcl=");
    } else if (hl < 0) {
        return;
    }
    int next = h.next_header;
    int at = 40;
    bool text = (layers & MON_L_IP) != 0;
    // What the payload length says is the datagram, within what is here;
    // a fragment's transport header (if any) cannot be checked.
    int end = 40 + h.payload_length <= length ? 40 + h.payload_length : length;
    bool whole = 40 + h.payload_length <= length;
    bool later_piece = false;
    for (int n = 0; n < 100; n++) {
        switch (next) {
        case 44:
            if (length - at > 7) {
                whole = false;
                later_piece = later_piece || (net_get16(d + at + 2) & 0xFFF8) != 0;
            }
            [[fallthrough]];
        case 0:
        case 43:
        case 50:
        case 51:
        case 60:
        case 135:
        case 139:
        case 140:
        case 253:
        case 254:
            if (length - at <= 7) {
                if (text) out(os, "%d\r", next);
                return;
            }
            next = d[at];
            at += (d[at + 1] + 1) * 8;
            if (at > length) return;
            continue;
        case 6:
            if (text) out_puts_text(os, "TCP\r");
            if (!later_piece && end > at)
                tcp_dump(os, layers, 0, 0, d + at, end - at, whole ? 1 : 0, h.source, h.dest);
            return;
        case 17:
            if (text) out_puts_text(os, "UDP\r");
            if (!later_piece && end > at)
                udp_dump(os, layers, 0, 0, d + at, end - at, whole ? 1 : 0, h.source, h.dest);
            return;
        case 41:
            if (text) out_puts_text(os, "IPIPv6");
            if (s_nest < k_nest_max) {
                s_nest++;
                ip6_dump(os, layers, d + at, length - at);
                s_nest--;
            }
            return;
        case 58:
            if (text) out_puts_text(os, "ICMPv6\r");
            if (layers & MON_L_ICMP) icmp6_dump(os, &h, d + at, length - at);
            return;
        case 59:
            if (text) out_puts_text(os, "none\r");
            return;
        case 93:
            if (text) out_puts_text(os, "AX25\r");
            if (length - at > 2) ax25_monitor_text(os, d + at, length - at - 2);
            return;
        default:
            if (text) out(os, "%d\r", next);
            return;
        }
    }
}

// ---- ARP ----

void arp_dump(Out* os, uint32_t layers, const uint8_t* data, int length) {
    if (!(layers & MON_L_ARP)) return;
    mon_header(os);
    out(os, "ARP:  len=%d ", length);
    ArpPacket p;
    if (arp_parse(&p, data, length) < 0) {
        out_puts_text(os, "(bad len)\r");
        return;
    }
    const ArpHwType* t = arp_hwtype(p.hwtype);
    bool reg = t && t->registered;
    static const char* const k_types[] = {"Netrom", "Ethernet", "X", "AX25"};
    if (p.hwtype <= 3)
        out(os, "hwtype=%s", k_types[p.hwtype]);
    else
        out(os, "hwtype=%u", p.hwtype);
    bool ip = reg && p.prot == t->ip_type;
    out(os, " hwlen=%u prot=", p.hwlen);
    if (ip)
        out_puts_text(os, "IP");
    else
        out(os, "0x%x", p.prot);
    out(os, " protlen=%u opcode=", p.plen);
    if (const char* op = arp_opcode_name(p.opcode))
        out_puts_text(os, op);
    else
        out(os, "%u", p.opcode);
    if (ip) {
        char a[16];
        ip_ntoa(a, p.sender_ip);
        out(os, "\r      snd=%s", a);
        ip_ntoa(a, p.target_ip);
        out(os, "   tgt=%s", a);
        if (reg && p.hwlen <= ARP_PKT_HWADDR_MAX) {
            char hw[AX25_PATH_TEXT_MAX + 8];
            arp_hwaddr_text(hw, sizeof hw, p.sender_hw, p.hwlen, p.hwtype);
            out(os, "\r      snd_hw=%s", hw);
            arp_hwaddr_text(hw, sizeof hw, p.target_hw, p.hwlen, p.hwtype);
            out(os, "   tgt_hw=%s", hw);
        }
    }
    out_puts_text(os, "\r");
}

int arp_to_json(JsonNode* tree, const uint8_t* data, int length) {
    ArpPacket p;
    if (!tree || arp_parse(&p, data, length) < 0) return 0;
    const ArpHwType* t = arp_hwtype(p.hwtype);
    bool reg = t && t->registered;
    static const char* const k_types[] = {"Netrom", "Ethernet", "X", "AX25"};
    char num[16];
    const char* op = arp_opcode_name(p.opcode);
    std::snprintf(num, sizeof num, "%u", p.opcode);
    if (!json_add_string(tree, "arpOp", op ? op : num)) return -1;
    std::snprintf(num, sizeof num, "%u", p.hwtype);
    if (!json_add_string(tree, "arpHwType", p.hwtype <= 3 ? k_types[p.hwtype] : num)) return -1;
    if (!json_add_int(tree, "arpHwLen", p.hwlen)) return -1;
    bool ip = reg && p.prot == t->ip_type;
    std::snprintf(num, sizeof num, "0x%x", p.prot);
    if (!json_add_string(tree, "arpPtcl", ip ? "IP" : num)) return -1;
    if (!ip) return 0;
    char a[16];
    ip_ntoa(a, p.sender_ip);
    if (!json_add_string(tree, "arpSndAddr", a)) return -1;
    ip_ntoa(a, p.target_ip);
    if (!json_add_string(tree, "arpTgtAddr", a)) return -1;
    if (reg && p.hwlen <= ARP_PKT_HWADDR_MAX) {
        char hw[AX25_PATH_TEXT_MAX + 8];
        arp_hwaddr_text(hw, sizeof hw, p.sender_hw, p.hwlen, p.hwtype);
        if (!json_add_string(tree, "arpSndHw", hw)) return -1;
        arp_hwaddr_text(hw, sizeof hw, p.target_hw, p.hwlen, p.hwtype);
        if (!json_add_string(tree, "arpTgtHw", hw)) return -1;
    }
    return 0;
}

// ---- JSON ----

int ip_to_json(JsonNode* tree, const uint8_t* data, int length) {
    IpHeader h;
    if (!tree || ip_parse_header(&h, data, length) < 0) return 0;
    char a[16];
    ip_ntoa(a, h.source);
    if (!json_add_string(tree, "ipFrom", a)) return -1;
    ip_ntoa(a, h.dest);
    if (!json_add_string(tree, "ipTo", a)) return -1;
    if (!json_add_int(tree, "ipLen", h.total_length) || !json_add_int(tree, "ipTTL", h.ttl) ||
        !json_add_int(tree, "ipID", h.id) || !json_add_int(tree, "ipPtcl", h.protocol))
        return -1;
    if (const char* name = ip_proto_name(h.protocol))
        if (!json_add_string(tree, "ipProto", name)) return -1;
    return 0;
}

int ip_to_monitor_json(JsonNode* o, const IpHeader* h, const uint8_t* payload, int length) {
    char a[16];
    if (!json_add_string(o, "time", util_fmt_iso8601(g_node_time))) return -2;
    ip_ntoa(a, h->source);
    if (!json_add_string(o, "ipFrom", a)) return -2;
    ip_ntoa(a, h->dest);
    if (!json_add_string(o, "ipTo", a)) return -2;
    if (!json_add_int(o, "length", h->total_length) || !json_add_int(o, "ttl", h->ttl) ||
        !json_add_int(o, "id", h->id) || !json_add_int(o, "ptclNum", h->protocol))
        return -2;
    if (const char* name = ip_proto_name(h->protocol))
        if (!json_add_string(o, "protocol", name)) return -2;
    if (h->tos && !json_add_int(o, "tos", h->tos)) return -2;
    if (ip_is_fragment(*h) && !json_add_int(o, "offset", ip_frag_offset_bytes(*h))) return -2;
    if ((h->frag & IP_DF) && !json_add_bool(o, "dfFlag", 1)) return -2;
    if ((h->frag & IP_MF) && !json_add_bool(o, "mfFlag", 1)) return -2;
    if (length > 0) {
        if (!json_add_int(o, "paylen", length)) return -2;
        if (!json_add_blob(o, "payload", payload, length)) return -1;
    }
    return 0;
}

bool ip_feed_wanted(bool sent) {
    return (g_mqtt_feed_flags &
            (mqtt_feed_bit(MQTT_FEED_IPV4, sent) | mqtt_feed_bit(MQTT_FEED_IP4MON, sent))) != 0;
}

void ip_feed_copy(bool sent, const IpHeader* h, const uint8_t* datagram, int length,
                  const uint8_t* payload, int payload_length) {
    const char* dir = sent ? "sent" : "rcvd";
    char topic[64];
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_IPV4, sent)) {
        std::snprintf(topic, sizeof topic, "quarnel/ipv4/%s/%s", g_nodecall, dir);
        mqtt_publish(topic, datagram, length, 0);
    }
    if (g_mqtt_feed_flags & mqtt_feed_bit(MQTT_FEED_IP4MON, sent)) {
        JsonNode* o = json_new_object();
        if (!o) return;
        if (ip_to_monitor_json(o, h, payload, payload_length) < 0) {
            json_free(o);
            return;
        }
        std::snprintf(topic, sizeof topic, "quarnel/ip4mon/%s/%s", g_nodecall, dir);
        mqtt_publish_json(topic, o, 0);
    }
}

int ip_inject(const uint8_t* data, int length) {
    IpHeader h;
    if (!data || length <= 0 || (data[0] >> 4) == 6) return -1;
    int hlen = ip_parse_header(&h, data, length);
    if (hlen < 0 || h.total_length < hlen || length < h.total_length) return -1;
    return ip_output(&h, data + hlen, h.total_length - hlen);
}

namespace {
constexpr int INJECT_TEXT_MAX = 4096 + 256;

// The pairs of a flat JSON object (at most 20), cut out of a copy of text:
// their count, or -1 for a text too long.
int inject_pairs(const char* text, char* copy, JsonPair* pairs) {
    if (!text || std::strlen(text) >= INJECT_TEXT_MAX) return -1;
    std::snprintf(copy, INJECT_TEXT_MAX, "%s", text);
    return json_pairs_read(copy, pairs, 20);
}

// A port number 1..65535 written in decimal, else 0.
uint16_t inject_port(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return *end || v < 1 || v > 65535 ? 0 : static_cast<uint16_t>(v);
}
} // namespace

int ip_inject_json(const char* text) {
    char copy[INJECT_TEXT_MAX];
    JsonPair pairs[20];
    int n = inject_pairs(text, copy, pairs);
    if (n < 0) return -12;
    const char* from = json_pair_lookup("ipFrom", n, pairs);
    const char* to = json_pair_lookup("ipTo", n, pairs);
    const char* proto = json_pair_lookup("protocol", n, pairs);
    const char* payload = json_pair_lookup("payload", n, pairs);
    if (!from || !to || !proto || !payload || !net_is_dotted_quad(from) || !net_is_dotted_quad(to))
        return -12;
    IpHeader h{};
    h.version = 4;
    h.source = ip_aton(from);
    h.dest = ip_aton(to);
    int p = ip_proto_parse(proto);
    if (!h.source || !h.dest || p < 0) return -12;
    h.protocol = static_cast<uint8_t>(p);
    const char* ttl = json_pair_lookup("ttl", n, pairs);
    const char* id = json_pair_lookup("id", n, pairs);
    const char* tos = json_pair_lookup("tos", n, pairs);
    const char* df = json_pair_lookup("dfFlag", n, pairs);
    int t = ttl ? std::atoi(ttl) : g_ip.default_ttl;
    if (t < 1 || t > 255) return -12;
    h.ttl = static_cast<uint8_t>(t);
    h.id = id ? static_cast<uint16_t>(std::atoi(id)) : ip_next_id();
    h.tos = tos ? static_cast<uint8_t>(std::atoi(tos)) : 0;
    if (df && !strcasecmp(df, "true")) h.frag = IP_DF;
    char bytes[2048 + 1];
    int len = json_unescape_bytes(payload, bytes, sizeof bytes);
    if (len < 0) return -12;
    return ip_output(&h, reinterpret_cast<const uint8_t*>(bytes), len);
}

int udp_inject_json(const char* text) {
    char copy[INJECT_TEXT_MAX];
    JsonPair pairs[20];
    int n = inject_pairs(text, copy, pairs);
    if (n < 0) return -12;
    const char* from = json_pair_lookup("ipFrom", n, pairs);
    const char* to = json_pair_lookup("ipTo", n, pairs);
    uint16_t sport = inject_port(json_pair_lookup("udpFrom", n, pairs));
    uint16_t dport = inject_port(json_pair_lookup("udpTo", n, pairs));
    const char* payload = json_pair_lookup("payload", n, pairs);
    if (!from || !to || !payload || !net_is_dotted_quad(from) || !net_is_dotted_quad(to) ||
        !sport || !dport)
        return -12;
    char bytes[2048 + 1];
    int len = json_unescape_bytes(payload, bytes, sizeof bytes);
    if (len < 0) return -12;
    return udp_output(ip_aton(to), dport, ip_aton(from), sport, bytes, len);
}

int ip_stats_json(JsonNode* parent) {
    const StatsCounters& s = g_stats;
    JsonNode* ip = json_add_object(parent, "ip");
    if (!ip) return -2;
    struct Num {
        const char* name;
        uint32_t value;
    };
    auto add_all = [](JsonNode* o, const Num* list, int n) {
        for (int i = 0; i < n; i++)
            if (!json_add_ulong(o, list[i].name, list[i].value)) return false;
        return true;
    };
    const Num frames[] = {{"heard", s.ip_heard},       {"reassembled", s.ip_reassembled},
                          {"received", s.ip_received}, {"routed", s.ip_routed},
                          {"sent", s.ip_sent},         {"fragmented", s.ip_fragmented},
                          {"unsent", s.ip_unsent},     {"totalSent", s.ip_frag_creates}};
    const Num errors[] = {{"badHeader", s.ip_bad_header},
                          {"badChecksum", s.ip_bad_cksum},
                          {"badVersion", s.ip_bad_version}};
    const Num not_routed[] = {{"noRoute", s.ip_no_route},        {"noGateway", s.ip_no_gateway},
                              {"routeLoop", s.ip_reciprocal},    {"ignored", s.ip_ignored},
                              {"rejected", s.ip_reject_route},   {"discarded", s.ip_discard_route},
                              {"denied", s.ip_access_denied},    {"ttlExpired", s.ip_ttl_expired},
                              {"noRawSock", s.ip_no_raw_socket}, {"tooBig", s.ip_too_big},
                              {"hostEncap", s.ip_os_rejected},   {"qnEncap", s.ip_encap_error},
                              {"hdrParam", s.ip_param_problem},  {"recursion", s.ip_recursion},
                              {"fromUs", s.ip_net_loop}};
    JsonNode* f = json_add_object(ip, "frames");
    JsonNode* b = json_add_object(ip, "bytes");
    JsonNode* e = json_add_object(ip, "frameErrors");
    JsonNode* r = json_add_object(ip, "framesNotRouted");
    if (!f || !b || !e || !r) return -2;
    if (!add_all(f, frames, 8) || !add_all(e, errors, 3) || !add_all(r, not_routed, 15)) return -2;
    if (!json_add_counter(b, "heard", s.ip_bytes_heard) ||
        !json_add_counter(b, "received", s.ip_bytes_rcvd) ||
        !json_add_counter(b, "sent", s.ip_bytes_sent) ||
        !json_add_counter(b, "routed", s.ip_bytes_routed))
        return -2;
    return 0;
}
