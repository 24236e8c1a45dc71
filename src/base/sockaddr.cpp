// Socket addresses: building, measuring, printing and comparing the one
// address value every transport uses.
#include "base/sockaddr.h"

#include <cstdio>
#include <cstring>

#include "base/netutil.h"
#include "base/ax25_addr.h"

int sock_addr_set_name(SockAddr* a, const char* name) {
    memset(a, 0, sizeof *a);
    a->b[0] = SA_NAME;
    snprintf(reinterpret_cast<char*>(a->b + 1), SOCKADDR_NAME_MAX + 1, "%s", name ? name : "");
    return sock_addr_len(a);
}

int sock_addr_set_ipv4(SockAddr* a, uint32_t addr, uint32_t port) {
    memset(a, 0, sizeof *a);
    a->b[0] = SA_IPV4;
    net_put32(a->b + 4, addr);
    net_put32(a->b + 8, port);
    return 12;
}

int sock_addr_set_ax25(SockAddr* a, const uint8_t* call, const uint8_t (*digis)[7], int count) {
    memset(a, 0, sizeof *a);
    a->b[0] = SA_AX25;
    if (call) memcpy(a->b + 1, call, 7);
    if (count < 0 || !digis) count = 0;
    if (count > 8) count = 8;
    a->b[8] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; i++)
        memcpy(a->b + 9 + i * 7, digis[i], 7);
    return count * 7 + 9;
}

int sock_addr_set_netrom(SockAddr* a, const uint8_t* node, const uint8_t* user, uint16_t service) {
    memset(a, 0, sizeof *a);
    a->b[0] = SA_NETROM;
    if (node) memcpy(a->b + 1, node, 7);
    if (user) memcpy(a->b + 8, user, 7);
    net_put16(a->b + 16, service);
    return 18;
}

static const uint8_t* bytes(const void* a) {
    return static_cast<const uint8_t*>(a);
}

static bool is_ipv4(const uint8_t* p) {
    return p && (p[0] == SA_IPV4 || p[0] == SA_IPV4_ALT);
}

uint32_t sock_addr_ipv4(const void* a) {
    return is_ipv4(bytes(a)) ? net_get32(bytes(a) + 4) : 0;
}

uint32_t sock_addr_port(const void* a) {
    return is_ipv4(bytes(a)) ? net_get32(bytes(a) + 8) : 0;
}

int sock_addr_len(const void* a) {
    const uint8_t* p = bytes(a);
    if (!p) return 0;
    switch (p[0]) {
    case SA_NAME: return static_cast<int>(strnlen(reinterpret_cast<const char*>(p + 1),
                                                  SOCKADDR_NAME_MAX)) + 2;
    case SA_IPV4: return 12;
    case SA_AX25: return (p[8] > 8 ? 8 : p[8]) * 7 + 9;
    case SA_NETROM: return 18;
    default: return 0;
    }
}

char* sock_addr_text(const void* a, char* buffer) {
    const uint8_t* p = bytes(a);
    buffer[0] = 0;
    if (!p) return buffer;
    char call[16];
    switch (p[0]) {
    case SA_NAME:
        snprintf(buffer, 64, "%.*s", SOCKADDR_NAME_MAX, reinterpret_cast<const char*>(p + 1));
        break;
    case SA_IPV4:
        snprintf(buffer, 64, "%s:%u", net_ntoa(net_get32(p + 4)),
                 static_cast<unsigned>(net_get32(p + 8)));
        break;
    case SA_AX25: snprintf(buffer, 64, "%s", ax25_addr_to_text(p + 1, call)); break;
    case SA_NETROM: {
        unsigned service = net_get16(p + 16);
        if (service)
            snprintf(buffer, 64, "%s::%u", ax25_addr_to_text(p + 1, call), service);
        else
            snprintf(buffer, 64, "%s", ax25_addr_to_text(p + 1, call));
        break;
    }
    default: break;
    }
    return buffer;
}

const char* sock_addr_host_text(const void* a) {
    static char text[32];
    const uint8_t* p = bytes(a);
    text[0] = 0;
    if (is_ipv4(p))
        snprintf(text, sizeof text, "%s", net_ntoa(net_get32(p + 4)));
    else if (p && p[0] == SA_NETROM)
        ax25_addr_to_text(p + 1, text);
    return text;
}

int sock_addr_equal(const void* a, const void* b) {
    const uint8_t* x = bytes(a);
    const uint8_t* y = bytes(b);
    if (!x || !y || x[0] != y[0]) return 0;
    if (is_ipv4(x)) return memcmp(x + 4, y + 4, 4) == 0;
    if (x[0] == SA_NETROM) return ax25_addr_compare(x + 1, y + 1) == AX25_ADDR_SAME;
    return 0;
}
