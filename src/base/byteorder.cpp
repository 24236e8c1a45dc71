// Big-endian field access, IPv4 address texts and records, netmasks, and
// checks of address texts.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/netutil.h"

uint16_t net_get16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t net_get32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

uint8_t* net_put16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
    return bytes + 2;
}

uint8_t* net_put32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
    return bytes + 4;
}

const char* net_ntoa(uint32_t address) {
    static char s_text[16];
    std::snprintf(s_text, sizeof s_text, "%u.%u.%u.%u", (address >> 24) & 0xFF,
                  (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return s_text;
}

void net_set_ip_sockaddr(void* record, uint32_t address, uint32_t port) {
    if (!record) return;
    auto* r = static_cast<uint8_t*>(record);
    std::memset(r, 0, NET_IP_SOCKADDR_LEN);
    r[0] = 2;
    std::memcpy(r + 4, &address, sizeof address);
    std::memcpy(r + 8, &port, sizeof port);
}

int net_masklen(uint32_t mask) {
    if (mask == 0) return 0;
    int zeros = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        zeros++;
    }
    return 32 - zeros;
}

uint32_t net_prefix_mask(int bits) {
    if (bits <= 0) return 0;
    if (bits >= 32) return 0xFFFFFFFFu;
    return ~0u << (32 - bits);
}

int net_is_dotted_quad(const char* text) {
    if (!text) return 0;
    const char* p = text;
    for (int group = 0; group < 4; group++) {
        if (group > 0) {
            if (*p != '.') return 0;
            p++;
        }
        int digits = 0, value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 3) return 0;
            value = value * 10 + (*p - '0');
            p++;
        }
        if (digits == 0 || value > 255) return 0;
    }
    return *p == '\0' ? 1 : 0;
}

int net_is_mac_addr(const char* text) {
    if (!text) return 0;
    const char* p = text;
    for (int group = 0; group < 6; group++) {
        if (group > 0) {
            if (*p != ':') return 0;
            p++;
        }
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) ||
            !std::isxdigit(static_cast<unsigned char>(p[1])))
            return 0;
        p += 2;
    }
    return *p == '\0' ? 1 : 0;
}
