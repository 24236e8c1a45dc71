// Socket addresses: one value naming an end of a connection for every
// transport (named application, IPv4 address and port, AX.25 callsign with
// digipeaters, NET/ROM node and user). The first byte is the family.
#pragma once
#include <cstdint>


constexpr uint8_t SA_NAME = 1, SA_IPV4 = 2, SA_AX25 = 3, SA_NETROM = 6, SA_IPV4_ALT = 7;
// Big enough for every family (an AX.25 address with 8 digipeaters).
constexpr int SOCKADDR_MAX = 65;
// Longest application name kept in a family-1 address.
constexpr int SOCKADDR_NAME_MAX = SOCKADDR_MAX - 2;

struct SockAddr {
    uint8_t b[SOCKADDR_MAX];
};

// Builders; they return the address length.
int sock_addr_set_name(SockAddr* a, const char* name);
int sock_addr_set_ipv4(SockAddr* a, uint32_t addr, uint32_t port);
int sock_addr_set_ax25(SockAddr* a, const uint8_t* call, const uint8_t (*digis)[7], int count);
int sock_addr_set_netrom(SockAddr* a, const uint8_t* node, const uint8_t* user, uint16_t service);
// Fields of family 2/7 addresses (0 for other families).
uint32_t sock_addr_ipv4(const void* a);
uint32_t sock_addr_port(const void* a);

int sock_addr_len(const void* a);
// buffer of at least 64 bytes.
char* sock_addr_text(const void* a, char* buffer);
const char* sock_addr_host_text(const void* a);
int sock_addr_equal(const void* a, const void* b);
