// SNMP values, object identifiers and the BER reading shared by the agent.
#include <cstring>

#include "snmp/snmp.h"

void snmp_value_bytes(SnmpValue* v, uint8_t tag, const void* data, int len) {
    if (len < 0) len = 0;
    if (len > SNMP_VALUE_MAX) len = SNMP_VALUE_MAX;
    v->tag = tag;
    v->len = len;
    if (len) std::memcpy(v->data, data, static_cast<size_t>(len));
}

void snmp_value_int(SnmpValue* v, int32_t n) {
    // The fewest bytes whose top nine bits are all 0 or all 1.
    uint8_t b[4];
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (24 - 8 * i));
    int skip = 0;
    while (skip < 3 &&
           ((b[skip] == 0 && !(b[skip + 1] & 0x80)) || (b[skip] == 0xFF && (b[skip + 1] & 0x80))))
        skip++;
    snmp_value_bytes(v, SNMP_T_INTEGER, b + skip, 4 - skip);
}

void snmp_value_unsigned(SnmpValue* v, uint8_t tag, uint32_t n) {
    // Unsigned kinds are INTEGER-encoded: a value with its top bit set
    // needs a leading zero byte, five bytes in all.
    uint8_t b[5] = {0, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    int skip = 0;
    while (skip < 4 && b[skip] == 0 && !(b[skip + 1] & 0x80))
        skip++;
    snmp_value_bytes(v, tag, b + skip, 5 - skip);
}

void snmp_value_text(SnmpValue* v, const char* text) {
    snmp_value_bytes(v, SNMP_T_STRING, text ? text : "",
                     text ? static_cast<int>(strnlen(text, SNMP_VALUE_MAX)) : 0);
}

void snmp_value_ipaddr(SnmpValue* v, uint32_t addr) {
    uint8_t b[4] = {static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16),
                    static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
    snmp_value_bytes(v, SNMP_T_IPADDR, b, 4);
}

int snmp_ber_oid_encode(const uint32_t* sub, int n, uint8_t* out, int size) {
    if (n < 2) {
        // A one-part identifier is written as its first two parts.
        if (size < 1) return -1;
        out[0] = static_cast<uint8_t>(n == 1 && sub[0] <= 2 ? sub[0] * 40 : 0);
        return 1;
    }
    int len = 0;
    for (int i = 1; i < n; i++) {
        uint64_t x = i == 1 ? uint64_t{sub[0]} * 40 + sub[1] : sub[i];
        uint8_t tmp[6];
        int k = 0;
        do {
            tmp[k++] = static_cast<uint8_t>(x & 0x7F);
            x >>= 7;
        } while (x);
        if (len + k > size) return -1;
        while (k > 0) {
            uint8_t byte = tmp[--k];
            out[len++] = static_cast<uint8_t>(byte | (k ? 0x80 : 0));
        }
    }
    return len;
}

void snmp_value_oid(SnmpValue* v, const uint32_t* sub, int n) {
    v->tag = SNMP_T_OID;
    v->len = snmp_ber_oid_encode(sub, n, v->data, SNMP_VALUE_MAX);
    if (v->len < 0) v->len = 0;
}

bool snmp_value_number(const SnmpValue* v, int64_t* out) {
    if (v->len < 1 || v->len > 5) return false;
    bool is_signed = v->tag == SNMP_T_INTEGER;
    if (!is_signed && v->tag != SNMP_T_COUNTER && v->tag != SNMP_T_GAUGE &&
        v->tag != SNMP_T_TIMETICKS)
        return false;
    int64_t n = (is_signed && (v->data[0] & 0x80)) ? -1 : 0;
    for (int i = 0; i < v->len; i++)
        n = static_cast<int64_t>(static_cast<uint64_t>(n) << 8) | v->data[i];
    if (is_signed ? (n < INT32_MIN || n > INT32_MAX) : (n < 0 || n > UINT32_MAX)) return false;
    *out = n;
    return true;
}

bool snmp_value_string(const SnmpValue* v, char* out, int size) {
    if (v->tag != SNMP_T_STRING || size < 1) return false;
    int n = v->len < size - 1 ? v->len : size - 1;
    std::memcpy(out, v->data, static_cast<size_t>(n));
    out[n] = 0;
    return true;
}

int snmp_oid_compare(const uint32_t* a, int alen, const uint32_t* b, int blen) {
    int n = alen < blen ? alen : blen;
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int snmp_oid_parse(const char* text, uint32_t* sub, int max) {
    int n = 0;
    const char* p = text;
    if (*p == '.') p++;
    while (*p) {
        if (n >= max || *p < '0' || *p > '9') return -1;
        uint64_t x = 0;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + static_cast<uint64_t>(*p++ - '0');
            if (x > UINT32_MAX) return -1;
        }
        sub[n++] = static_cast<uint32_t>(x);
        if (*p == '.') {
            p++;
            if (!*p) return -1;
        } else if (*p) {
            return -1;
        }
    }
    return n;
}

int snmp_ber_header(const uint8_t* data, int avail, uint8_t* tag, int* len) {
    if (avail < 2) return -1;
    *tag = data[0];
    int pos = 2;
    uint32_t n = data[1];
    if (n & 0x80) {
        int bytes = static_cast<int>(n & 0x7F);
        if (bytes < 1 || bytes > 4 || avail < 2 + bytes) return -1;
        n = 0;
        for (int i = 0; i < bytes; i++)
            n = (n << 8) | data[2 + i];
        pos += bytes;
    }
    if (n > static_cast<uint32_t>(avail - pos)) return -1;
    *len = static_cast<int>(n);
    return pos;
}

int snmp_ber_oid_decode(const uint8_t* data, int len, uint32_t* sub, int max) {
    if (len < 1 || max < 2) return -1;
    int n = 0;
    uint64_t x = 0;
    int bytes = 0;
    for (int i = 0; i < len; i++) {
        if (bytes == 0 && data[i] == 0x80) return -1; // not the shortest form
        x = (x << 7) | (data[i] & 0x7F);
        if (++bytes > 5 || x > UINT32_MAX) return -1;
        if (data[i] & 0x80) continue;
        if (n == 0) {
            uint32_t first = x < 40 ? 0 : x < 80 ? 1 : 2;
            sub[n++] = first;
            sub[n++] = static_cast<uint32_t>(x - first * 40);
        } else {
            if (n >= max) return -1;
            sub[n++] = static_cast<uint32_t>(x);
        }
        x = 0;
        bytes = 0;
    }
    return bytes ? -1 : n;
}
