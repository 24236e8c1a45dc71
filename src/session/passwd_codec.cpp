// SHA-1 (FIPS 180-1) and base64 decoding, shared by the web server, RHP and
// the mailbox.
#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "session/passwd.h"

namespace {
uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

void sha1_block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

int b64_value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

void passwd_sha1(const void* data, size_t length, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    while (left >= 64) {
        sha1_block(h, p);
        p += 64;
        left -= 64;
    }
    uint8_t tail[128] = {};
    memcpy(tail, p, left);
    tail[left] = 0x80;
    size_t total = left + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; i++)
        tail[total - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(h, tail);
    if (total == 128) sha1_block(h, tail + 64);
    for (int i = 0; i < 5; i++) {
        digest[4 * i] = uint8_t(h[i] >> 24);
        digest[4 * i + 1] = uint8_t(h[i] >> 16);
        digest[4 * i + 2] = uint8_t(h[i] >> 8);
        digest[4 * i + 3] = uint8_t(h[i]);
    }
}

int passwd_base64_decode(const char* text, char* out, size_t out_size) {
    if (!text || !out || out_size == 0) return -1;
    out[0] = 0;
    size_t n = 0;
    int group[4], have = 0, pads = 0;
    for (const char* p = text;; p++) {
        int c = static_cast<unsigned char>(*p);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == 0) break;
        int v;
        if (c == '=') {
            v = 0; // padding counts as zero bits
            pads++;
        } else {
            if (pads) return -1; // data after padding
            v = b64_value(c);
            if (v < 0) return -1;
        }
        group[have++] = v;
        if (have < 4) continue;
        if (pads > 2) return -1;
        uint32_t bits = uint32_t(group[0]) << 18 | uint32_t(group[1]) << 12 |
                        uint32_t(group[2]) << 6 | uint32_t(group[3]);
        int bytes = 3 - pads;
        if (n + bytes + 1 > out_size) return -1;
        for (int i = 0; i < bytes; i++)
            out[n++] = char(bits >> (16 - 8 * i));
        have = 0;
        if (pads) pads = 3; // nothing may follow a padded group
    }
    if (have != 0) return -1; // a partial group
    out[n] = 0;
    return int(n);
}

void passwd_ws_accept(const char* key, char* out) {
    static constexpr const char* GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    char joined[64 + 40];
    std::snprintf(joined, sizeof joined, "%.63s%s", key, GUID);
    uint8_t digest[20];
    passwd_sha1(joined, std::strlen(joined), digest);
    util_base64_encode(digest, 20, out, 29);
}
