// RIP on UDP port 520 of the node's own stack: the route table announced to
// configured peers in the compact RIP-98 form, and routes learned from
// RIPv2 and RIP-98 datagrams while learning is on.
#pragma once
#include <cstdint>
#include "base/command.h"

#include "base/timer.h"

struct Port;

constexpr uint16_t RIP_PORT = 520;
constexpr uint8_t RIP_RESPONSE = 2, RIP_V2 = 2, RIP_98 = 98;
constexpr int RIP98_ENTRY = 6, RIP2_ENTRY = 20, RIP_ENTRIES_MAX = 30;
constexpr int RIP_INFINITY = 16;
constexpr int RIP_LIFETIME_DEFAULT = 14400;
constexpr int RIP_PEERS_MAX = 32, RIP_LIST_MAX = 32;
// Routes learned at the most: a neighbour flooding announcements cannot
// fill the node's memory.
constexpr int RIP_LEARNED_MAX = 1000;
constexpr uint32_t RIP_AMPR_ANNOUNCER = 0x2C000001u; // 44.0.0.1

// The monitor's reading of a RIP datagram (the UDP payload).
void rip_dump(Out* os, const uint8_t* datagram, int length);

struct RipPeer {
    RipPeer* prev;
    RipPeer* next;
    uint32_t addr;
    uint32_t interval_s;
    Timer timer;
};
extern RipPeer* g_rip_peers;

void rip_send_update(RipPeer* peer, bool changed_only);
void rip_peer_timer(void* peer);
void rip_send_triggered();
void rip_input(uint32_t from, uint16_t from_port, const uint8_t* data, int length,
               uint16_t local_port, void* user);
// Datagram input with the receiving port known (rip_input finds it by the
// route back to the sender).
void rip_receive(uint32_t sender, const uint8_t* data, int length, Port* port);
void rip_learn_route(uint32_t sender, uint32_t dest, int bits, uint32_t gateway, int metric,
                     Port* port);
bool rip_learning();
int rip_lifetime();
void rip_deinit();
int rip_cmd(CmdCtx& ctx, int argc, char** argv);
