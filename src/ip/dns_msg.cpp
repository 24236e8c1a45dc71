// DNS messages on the wire: header, names with compression, questions and
// resource records. Every read checks its length first; a name may only
// point backwards, so a chain of pointers always ends.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "ip/dns.h"

namespace {
constexpr int k_jumps_max = 16;

// Bytes a name may carry into the cache, the zone file and the logs.
bool label_char_ok(uint8_t c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '*' || c == '/';
}

// Text from a record made safe for a line of DOMAIN.SYS and a terminal.
void copy_text(char* out, int room, const uint8_t* data, int n) {
    int k = 0;
    for (int i = 0; i < n && k < room - 1; i++) {
        uint8_t c = data[i];
        out[k++] = c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
    }
    out[k] = 0;
}

// A character string (length byte, then the text) at *pos.
int read_string(const uint8_t* msg, int end, int* pos, char* out, int room) {
    if (*pos >= end) return -1;
    int n = msg[*pos];
    if (*pos + 1 + n > end) return -1;
    copy_text(out, room, msg + *pos + 1, n);
    *pos += 1 + n;
    return 0;
}
} // namespace

int dns_parse_header(DnsHeader* h, const uint8_t* msg, int len) {
    if (!msg || len < 12) return -1;
    h->id = net_get16(msg);
    h->flags = net_get16(msg + 2);
    h->qdcount = net_get16(msg + 4);
    h->ancount = net_get16(msg + 6);
    h->nscount = net_get16(msg + 8);
    h->arcount = net_get16(msg + 10);
    return 12;
}

int dns_decode_name(const uint8_t* msg, int len, int* pos, char* out) {
    int p = *pos;
    int after = -1; // where the name as written ends, once a pointer was taken
    int jumps = 0;
    int k = 0;
    for (;;) {
        if (p < 0 || p >= len) return -1;
        uint8_t n = msg[p];
        if ((n & 0xC0) == 0xC0) {
            if (p + 1 >= len) return -1;
            int target = ((n & 0x3F) << 8) | msg[p + 1];
            if (after < 0) after = p + 2;
            // Backwards only: every jump lands before the last, so none loops.
            if (target >= p || ++jumps > k_jumps_max) return -1;
            p = target;
            continue;
        }
        if (n & 0xC0) return -1; // the reserved label kinds
        if (n == 0) {
            p++;
            break;
        }
        if (p + 1 + n > len || k + n + 1 > DNS_NAME_MAX) return -1;
        for (int i = 0; i < n; i++) {
            uint8_t c = msg[p + 1 + i];
            if (!label_char_ok(c)) return -1;
            out[k++] = static_cast<char>(c);
        }
        out[k++] = '.';
        p += 1 + n;
    }
    if (k == 0) out[k++] = '.';
    out[k] = 0;
    *pos = after >= 0 ? after : p;
    return 0;
}

int dns_encode_name(const char* name, uint8_t* out, int room) {
    int k = 0;
    const char* p = name;
    while (*p && !(p[0] == '.' && p[1] == 0)) {
        const char* dot = std::strchr(p, '.');
        int n = dot ? static_cast<int>(dot - p) : static_cast<int>(std::strlen(p));
        if (n == 0 || n > 63 || k + 1 + n >= room) return -1;
        out[k++] = static_cast<uint8_t>(n);
        std::memcpy(out + k, p, static_cast<size_t>(n));
        k += n;
        p += n;
        if (*p == '.') p++;
    }
    if (k >= room) return -1;
    out[k++] = 0;
    return k;
}

int dns_parse_question(DnsQuestion* q, const uint8_t* msg, int len, int* pos) {
    if (dns_decode_name(msg, len, pos, q->name) < 0 || *pos + 4 > len) return -1;
    q->type = net_get16(msg + *pos);
    q->cls = net_get16(msg + *pos + 2);
    *pos += 4;
    return 0;
}

int dns_question_end(const uint8_t* msg, int len, int pos, uint16_t* type, uint16_t* cls) {
    constexpr int k_wire_name_max = 255;
    int wire = 1; // the root label's length byte
    for (;;) {
        if (pos >= len) return -1;
        int n = msg[pos];
        if (n == 0) break;
        // A query writes its question's name out: no pointers, no reserved kinds.
        if (n & 0xC0 || pos + 1 + n > len) return -1;
        wire += 1 + n;
        if (wire > k_wire_name_max) return -1;
        for (int i = 1; i <= n; i++)
            if (!label_char_ok(msg[pos + i])) return -1;
        pos += 1 + n;
    }
    pos++;
    if (pos + 4 > len) return -1;
    *type = net_get16(msg + pos);
    *cls = net_get16(msg + pos + 2);
    return pos + 4;
}

int dns_parse_record(DnsRecord* rec, const uint8_t* msg, int len, int* pos) {
    *rec = DnsRecord{};
    if (dns_decode_name(msg, len, pos, rec->name) < 0 || *pos + 10 > len) return -1;
    const uint8_t* p = msg + *pos;
    rec->type = net_get16(p);
    rec->cls = net_get16(p + 2);
    rec->ttl = net_get32(p + 4);
    int rdlen = net_get16(p + 8);
    int start = *pos + 10;
    int end = start + rdlen;
    if (end > len) return -1;
    *pos = end;
    // A TTL with the top bit set is a negative number on the wire: no time to keep it.
    if (rec->ttl & 0x80000000u) rec->ttl = 1;
    int q = start;
    if (dns_type_is_name(rec->type))
        return dns_decode_name(msg, end, &q, rec->data) < 0 ? -1 : rec->cls == DNS_C_IN ? 1 : 0;
    switch (rec->type) {
    case DNS_T_A:
        if (rdlen != 4) return -1;
        rec->addr = net_get32(msg + start);
        break;
    case DNS_T_MX:
        if (rdlen < 3) return -1;
        rec->pref = net_get16(msg + start);
        q += 2;
        if (dns_decode_name(msg, end, &q, rec->data) < 0) return -1;
        break;
    case DNS_T_SOA:
        if (dns_decode_name(msg, end, &q, rec->data) < 0 ||
            dns_decode_name(msg, end, &q, rec->data2) < 0 || q + 20 > end)
            return -1;
        for (int i = 0; i < 5; i++)
            rec->soa[i] = net_get32(msg + q + 4 * i);
        break;
    case DNS_T_HINFO:
        if (read_string(msg, end, &q, rec->data, sizeof rec->data) < 0 ||
            read_string(msg, end, &q, rec->data2, sizeof rec->data2) < 0)
            return -1;
        break;
    case DNS_T_TXT:
        // At most 64 bytes of the first string are kept.
        if (read_string(msg, end, &q, rec->data, sizeof rec->data) < 0) return -1;
        break;
    default:
        return 0;
    }
    return rec->cls == DNS_C_IN ? 1 : 0;
}

int dns_build_message(uint8_t* out, int room, const DnsHeader* h, const DnsQuestion* q,
                      uint32_t addr, uint32_t ttl) {
    if (room < 12) return -1;
    net_put16(out, h->id);
    net_put16(out + 2, h->flags);
    net_put16(out + 4, 1);
    net_put16(out + 6, addr ? 1 : 0);
    net_put16(out + 8, 0);
    net_put16(out + 10, 0);
    int n = dns_encode_name(q->name, out + 12, room - 12 - 4);
    if (n < 0) return -1;
    int k = 12 + n;
    net_put16(out + k, q->type);
    net_put16(out + k + 2, q->cls);
    k += 4;
    if (addr) {
        if (k + 16 > room) return -1;
        net_put16(out + k, 0xC00C); // the question's name
        net_put16(out + k + 2, DNS_T_A);
        net_put16(out + k + 4, DNS_C_IN);
        net_put32(out + k + 6, ttl);
        net_put16(out + k + 10, 4);
        net_put32(out + k + 12, addr);
        k += 16;
    }
    return k;
}

const char* dns_type_name(int type) {
    static const char* const names[] = {"",    "A",     "NS",    "MD", "MF",   "CNAME",
                                        "SOA", "MB",    "MG",    "MR", "NULL", "WKS",
                                        "PTR", "HINFO", "MINFO", "MX", "TXT"};
    return type >= 0 && type <= 16 ? names[type] : nullptr;
}

bool dns_type_is_name(int type) {
    return type == DNS_T_NS || type == DNS_T_CNAME || type == DNS_T_MB || type == DNS_T_MG ||
           type == DNS_T_MR || type == DNS_T_PTR;
}
