// IPv4 address texts and the name lookup of dotted addresses.
#include <cstdio>

#include "base/settings.h"
#include "net/hsock.h"
#include "net/net.h"

uint32_t ip_aton(const char* text) {
    if (!text) return 0;
    uint32_t addr = 0;
    const char* p = text;
    for (int group = 0; group < 4; group++) {
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint32_t>(*p - '0');
            if (v > 255) v = 255 + 1; // keeps the loop bounded; masked below
            p++;
        }
        addr |= (v & 0xFF) << (24 - 8 * group);
        if (*p != '.') break; // missing groups stay 0 ("*" gives 0)
        p++;
    }
    return addr;
}

int ip_ntoa(char* buf, uint32_t addr) {
    return std::snprintf(buf, 16, "%u.%u.%u.%u", (addr >> 24) & 0xFF, (addr >> 16) & 0xFF,
                         (addr >> 8) & 0xFF, addr & 0xFF);
}

int ip_is_loopback(uint32_t addr) {
    return (addr >> 24) == 127;
}

int ip_is_private(uint32_t addr) {
    return (addr >> 24) == 10 || (addr >> 24) == 127 || (addr & 0xFFF00000u) == 0xAC100000u ||
           (addr & 0xFFFF0000u) == 0xC0A80000u;
}

namespace {
// Exactly four decimal groups of 0..255 separated by dots, nothing else.
bool parse_dotted_quad(const char* s, uint32_t* out) {
    uint32_t addr = 0;
    for (int group = 0; group < 4; group++) {
        int digits = 0;
        uint32_t v = 0;
        while (*s >= '0' && *s <= '9' && digits < 4) {
            v = v * 10 + static_cast<uint32_t>(*s++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        addr = (addr << 8) | v;
        if (group < 3 && *s++ != '.') return false;
    }
    if (*s) return false;
    *out = addr;
    return true;
}
} // namespace

int32_t (*g_dns_name_resolver)(const char* name);

int32_t dns_resolve(const char* name) {
    // The IP layer's resolver when it is there; else dotted addresses at
    // once and host names through the background lookup.
    if (g_dns_name_resolver) return g_dns_name_resolver(name);
    uint32_t addr = 0;
    if (!name) return -1;
    // 0.0.0.0 would read as "still pending" (and 255.255.255.255 reads as
    // the failure it is): neither names a host to reach.
    if (parse_dotted_quad(name, &addr)) return addr == 0 ? -1 : static_cast<int32_t>(addr);
    return dns_host_lookup(name);
}

namespace {
IpAddrCheck s_own_check;
} // namespace

void ip_own_addr_check_set(IpAddrCheck check) {
    s_own_check = check;
}

int ip_is_local(uint32_t addr) {
    if (addr == 0) return 0;
    if (g_cfg.ip_address && addr == g_cfg.ip_address) return 1;
    return s_own_check && s_own_check(addr) ? 1 : 0;
}

int ip_is_host_addr(uint32_t addr) {
    if (addr == 0) return 0;
    if (g_cfg.ip_address && addr == g_cfg.ip_address) return 1;
    return hsock_is_host_addr(addr) ? 1 : 0;
}
