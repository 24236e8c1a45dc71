// The protocol monitor's view of a DNS message: the header, each question
// and each record of the four sections, one line each. A message that does
// not parse stops at a marker saying where.
#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "base/output.h"
#include "ip/dns.h"

namespace {
constexpr uint16_t k_nbios = 32, k_nbstat = 33;

const char* type_text(int type, char* buf, size_t size) {
    if (type == k_nbios) return "NBIOS";
    if (type == k_nbstat) return "NBSTAT";
    const char* name = dns_type_name(type);
    if (name && *name) return name;
    std::snprintf(buf, size, "(%u)", static_cast<unsigned>(type));
    return buf;
}

void class_type(Out* os, uint16_t cls, uint16_t type) {
    char b[12];
    if (cls == DNS_C_IN)
        out_puts_text(os, "class=IN");
    else
        out_printf_text(os, "class=(%u)", cls);
    out_printf_text(os, " type=%s", type_text(type, b, sizeof b));
}

// A NetBIOS name is 32 letters, two per byte ('A' + each half): the
// decoded name without its padding, and its suffix byte.
void netbios_name(Out* os, const char* encoded) {
    const char* first = encoded;
    const char* dot = std::strchr(encoded, '.');
    size_t n = dot ? static_cast<size_t>(dot - encoded) : std::strlen(encoded);
    if (n != 32) {
        out_printf_text(os, " name=%s", encoded);
        return;
    }
    char name[17];
    for (int i = 0; i < 16; i++) {
        int hi = first[2 * i] - 'A', lo = first[2 * i + 1] - 'A';
        char c = static_cast<char>((hi & 0x0F) << 4 | (lo & 0x0F));
        name[i] = c >= 0x20 && c < 0x7F ? c : '.';
    }
    int suffix = ((first[30] - 'A') & 0x0F) << 4 | ((first[31] - 'A') & 0x0F);
    int end = 15;
    while (end > 0 && name[end - 1] == ' ')
        end--;
    name[end] = 0;
    out_printf_text(os, " name=%s<%x>%s", name, suffix, dot ? dot : "");
}

// One record's line; false when it does not parse (the marker is printed).
bool record(Out* os, const char* section, const uint8_t* msg, int len, int* pos) {
    out_puts_text(os, section);
    char name[DNS_NAME_MAX + 1];
    if (dns_decode_name(msg, len, pos, name) < 0) {
        out_puts_text(os, "(err#5)\r");
        return false;
    }
    if (*pos + 10 > len) {
        out_puts_text(os, "(err#6)\r");
        return false;
    }
    uint16_t type = net_get16(msg + *pos), cls = net_get16(msg + *pos + 2);
    uint32_t ttl = net_get32(msg + *pos + 4);
    int rdlen = net_get16(msg + *pos + 8);
    int start = *pos + 10, end = start + rdlen;
    if (end > len) {
        out_puts_text(os, "(err#7)\r");
        return false;
    }
    class_type(os, cls, type);
    if (type == k_nbios)
        netbios_name(os, name);
    else
        out_printf_text(os, " name=%s", name);
    out_printf_text(os, " TTL=%ld", static_cast<long>(static_cast<int32_t>(ttl)));
    if (type == k_nbios) {
        for (int q = start; q + 6 <= end; q += 6) {
            uint16_t flags = net_get16(msg + q);
            out_printf_text(os, " %s %s IP=%s", flags & 0x6000 ? "M" : "B",
                            flags & 0x8000 ? "G" : "U", net_ntoa(net_get32(msg + q + 2)));
        }
    } else {
        switch (dns_type_is_name(type) ? DNS_T_PTR : type) {
        case DNS_T_A:
            if (rdlen == 4) out_printf_text(os, " IP=%s", net_ntoa(net_get32(msg + start)));
            break;
        case DNS_T_PTR: { // and every type whose data is a name
            int q = start;
            char target[DNS_NAME_MAX + 1];
            if (dns_decode_name(msg, end, &q, target) < 0) {
                out_puts_text(os, " (err#8)\r");
                return false;
            }
            out_printf_text(os, " %s", target);
            break;
        }
        case DNS_T_MX: {
            int q = start + 2;
            char target[DNS_NAME_MAX + 1];
            if (rdlen < 3 || dns_decode_name(msg, end, &q, target) < 0) {
                out_puts_text(os, " (err#8)\r");
                return false;
            }
            out_printf_text(os, " pref=%u %s", net_get16(msg + start), target);
            break;
        }
        case DNS_T_SOA: {
            int q = start;
            char mname[DNS_NAME_MAX + 1], rname[DNS_NAME_MAX + 1];
            if (dns_decode_name(msg, end, &q, mname) < 0 ||
                dns_decode_name(msg, end, &q, rname) < 0 || q + 20 > end) {
                out_puts_text(os, " (err#8)\r");
                return false;
            }
            out_printf_text(
                os, " mname=%s rname=%s serial=%lu refresh=%lu retry=%lu expire=%lu minimum=%lu",
                mname, rname, static_cast<unsigned long>(net_get32(msg + q)),
                static_cast<unsigned long>(net_get32(msg + q + 4)),
                static_cast<unsigned long>(net_get32(msg + q + 8)),
                static_cast<unsigned long>(net_get32(msg + q + 12)),
                static_cast<unsigned long>(net_get32(msg + q + 16)));
            break;
        }
        case DNS_T_HINFO:
        case DNS_T_TXT: {
            // Character strings, shown with anything unprintable as '?'.
            int q = start;
            int strings = 0;
            while (q < end) {
                int n = msg[q];
                if (q + 1 + n > end) {
                    out_puts_text(os, " (err#9)\r");
                    return false;
                }
                char text[256];
                for (int i = 0; i < n; i++) {
                    uint8_t c = msg[q + 1 + i];
                    text[i] = c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
                }
                text[n] = 0;
                if (type == DNS_T_HINFO)
                    out_printf_text(os, strings == 0 ? " cpu=%s" : " os=%s", text);
                else
                    out_printf_text(os, " %s", text);
                strings++;
                q += 1 + n;
            }
            break;
        }
        default:
            break;
        }
    }
    out_puts_text(os, "\r");
    *pos = end;
    return true;
}
} // namespace

void dns_dump(Out* os, const uint8_t* msg, int len) {
    DnsHeader h;
    if (dns_parse_header(&h, msg, len) < 0) {
        out_puts_text(os, "(err#1)\r");
        return;
    }
    static const char* const ops[] = {"Query",  "IQuery",  "Status", "(3)",    "(4)",
                                      "Regist", "Release", "WACK",   "Refresh"};
    static const char* const rcodes[] = {"0",       "FMT_ERR", "SRV_ERR", "NAM_ERR",
                                         "IMP_ERR", "RFS_ERR", "ACT_ERR", "CFT_ERR"};
    int op = (h.flags >> 11) & 0x0F, rcode = h.flags & 0x0F;
    out_printf_text(os, "%s Id=%04x  Op=", h.flags & DNS_F_REPLY ? "Reply" : "Request", h.id);
    if (op < 9 && op != 3 && op != 4)
        out_puts_text(os, ops[op]);
    else
        out_printf_text(os, "(%d)", op);
    out_puts_text(os, " Rcode=");
    if (rcode < 8)
        out_puts_text(os, rcodes[rcode]);
    else
        out_printf_text(os, "(%d)", rcode);
    out_printf_text(os, " qdcnt=%u ancnt=%u nscnt=%u arcnt=%u\r", h.qdcount, h.ancount, h.nscount,
                    h.arcount);
    int pos = 12;
    for (int i = 0; i < h.qdcount; i++) {
        DnsQuestion q;
        out_puts_text(os, "      QD: ");
        if (dns_parse_question(&q, msg, len, &pos) < 0) {
            out_puts_text(os, "(err#2)\r");
            return;
        }
        class_type(os, q.cls, q.type);
        if (q.type == k_nbios || q.type == k_nbstat)
            netbios_name(os, q.name);
        else
            out_printf_text(os, " name=%s", q.name);
        out_puts_text(os, "\r");
    }
    const struct {
        const char* label;
        int count;
    } sections[] = {
        {"      AN: ", h.ancount}, {"      NS: ", h.nscount}, {"      AR: ", h.arcount}};
    for (const auto& s : sections)
        for (int i = 0; i < s.count; i++)
            if (!record(os, s.label, msg, len, &pos)) return;
}
