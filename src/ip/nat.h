// Network address translation: hosts of a private inside network use the
// node's address outside. Static entries map one inside address (and port)
// to one outside address (and port) both ways; an overload entry covers an
// inside subnet and makes one dynamic entry per inside address and port,
// each with a translated port of its own and a lifetime that traffic
// renews. Dynamic entries are bounded in number.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"

struct IpHeader;

constexpr uint8_t NAT_STATIC = 0, NAT_DYNAMIC = 1, NAT_OVERLOAD = 2;
constexpr int NAT_DYNAMIC_MAX = 1024;
// nat_translate's results.
constexpr int NAT_NONE = 0, NAT_FOR_NODE = 1, NAT_TRANSLATED = 2;

struct NatEntry {
    NatEntry* prev;
    NatEntry* next;
    uint8_t kind;
    uint32_t local;
    uint16_t local_port;
    uint32_t global; // 0: the address of the port the destination is routed through
    uint16_t global_port;
    uint8_t protocol; // 0 all, 6 TCP, 17 UDP, 1 ICMP (dynamic)
    uint32_t mask;    // overload: the inside subnet
    uint32_t remote;  // dynamic entries of a port range: the outside peer
    uint16_t range_start, range_len;
    uint32_t lifetime_ticks; // overload: the lifetime its dynamic entries get (0 default)
    Timer timer;
};
extern NatEntry* g_nat_entries;

// Translates a datagram in a copy of its payload the caller gives room for
// (length bytes): NAT_TRANSLATED with the rewritten payload in room and the
// header's addresses changed; NAT_FOR_NODE when the node takes the
// datagram; NAT_NONE (room without room translates nothing).
int nat_translate(IpHeader* h, const uint8_t* payload, int length, uint8_t* room);
// True when a fragment would be translated (it is then reassembled first).
bool nat_wants(const IpHeader* h);
NatEntry* nat_add_dynamic(uint32_t local, uint16_t local_port, uint32_t global, int protocol,
                          uint32_t lifetime_ms);
uint16_t nat_alloc_port(int protocol, uint32_t global);
// Frees the dynamic entry of that inside endpoint, translated port and
// protocol, which its maker no longer needs: false when there is none (it
// expired already).
bool nat_drop_dynamic(uint32_t local, uint16_t local_port, uint16_t global_port, int protocol);
void nat_clear();
int nat_proto_parse(const char* word); // 6, 17, 0 all, -1
int nat_cmd(CmdCtx& ctx, int argc, char** argv);
int nat_dynamic_count();
// The translated-port counter (tests start it where they need).
void nat_port_counter_set(uint16_t value);
