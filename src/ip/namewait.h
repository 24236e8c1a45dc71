// Datagrams held while the host name of their way is resolved: a tunnel
// route over UDP whose gateway is a name with no address yet hands its
// datagrams here; they go out when the resolver learns the name, in the
// order they came, or are dropped after a minute.
#pragma once
#include <cstdint>

constexpr int NAMEWAIT_KIND_IPUDP = 4;
constexpr int NAMEWAIT_MAX = 64;          // held in all
constexpr int NAMEWAIT_PER_NAME_MAX = 16; // held for one name
constexpr uint32_t NAMEWAIT_HOLD_S = 60;

// 0 held, -2 no room (no memory, or the name or the whole store is full).
int namewait_add(const char* host, uint16_t udp_port, int kind, const uint8_t* datagram,
                 int length);
void namewait_expire();
// A name the resolver has just learned (absolute, with its final '.'): every datagram held
// for that very name goes out. Nothing for address 0.
void namewait_release(const char* name, uint32_t addr);
int namewait_count();
void namewait_clear();
// The sender of IP-over-UDP datagrams (ip_udp_send; tests put a recorder in its place).
extern int (*g_namewait_send)(uint32_t peer, uint16_t port, const uint8_t* datagram, int length);
