// The IP route table: for each destination prefix, how a datagram leaves the
// node. Routes are kept in order of creation; the default route is one
// record outside the list. Route modes:
//   'd' through a port, 'v' through a port over AX.25 connected mode, 'n'
//   over NET/ROM, 'e' IP-in-IP (protocol 4) to the gateway, 'i' IPIP
//   (protocol 94), 'u' inside UDP, 'k' to the host's own stack, 'r' reject,
//   's' silent discard ('w' is kept as 'k').
#pragma once
#include <cstdint>

#include "base/timer.h"

struct Port;

constexpr const char* IP_ROUTE_MODES = "deiknrsuvw";
constexpr uint8_t IP_ROUTE_PRIVATE = 0x01, IP_ROUTE_CHANGED = 0x02;

struct IpRoute {
    IpRoute* prev;
    IpRoute* next;
    uint32_t dest;
    char* gateway;        // an address or a host name, owned; null for none
    Port* port;           // modes 'd' and 'v'
    uint16_t port_number; // 'd'/'v' the port's number, 'u' the gateway's UDP port
    uint8_t bits;
    char mode;
    uint8_t metric;
    uint8_t flags;
    Timer timer; // learned routes only
};

extern IpRoute* g_ip_routes;        // the list
extern IpRoute* g_ip_default_route; // null when none

// 0; -3018 for a bad mode or an existing route; -10 without the port of a
// 'd' or 'v' route; -2 without memory. A lifetime above 0 (seconds) makes a
// learned route that expires.
int ip_route_add(uint32_t dest, int bits, const char* gateway, int port_number, char mode,
                 int metric, int lifetime_s, bool is_private);
IpRoute* ip_route_find(uint32_t dest, int bits);
// Removes the route, or the default route for destination 0 when no list
// route 0/0 exists: 0, or -1 when absent.
int ip_route_delete(uint32_t dest, int bits);
// Removes the default route: 0, or -1 when there is none.
int ip_route_delete_default();
// The default route (created when missing): 0, -10 without the port of a
// 'd' or 'v' route, -2 without memory.
int ip_route_set_default(int port_number, const char* gateway, char mode);
void ip_route_set_gateway(IpRoute* r, uint32_t address);
void ip_route_clear();
void ip_route_drop_port(Port* port);
// Longest prefix; among equal prefixes the route added later; else the
// default route; null without any.
IpRoute* ip_route_lookup(uint32_t address);
int ip_route_port(uint32_t address);
int ip_route_mtu(uint32_t address);
int ip_route_speed(uint32_t address);
// Routes in the list, and in *count44 those towards the 44 network.
int ip_route_total(int* count44);
// The address of the route's gateway: resolved (the address), 0 while a name
// is being looked up or without a gateway, -1 when it cannot be resolved.
int64_t ip_route_gateway_addr(const IpRoute* r);
// True when some route's gateway is this address (automatic bans spare it).
bool ip_route_is_gateway(uint32_t addr);
