// ICMP for both stacks: the node's own (answers echo requests, sends the
// errors routing and the transports raise) and the host's, through one raw
// ICMP socket for destinations routed to the operating system. Broadcast
// and multicast ICMP is never answered; an echo request to a broadcast is
// reported as a SMURF attack on its (forged) source.
#pragma once
#include <cstdint>

struct IpHeader;
struct Mbuf;
struct Out;

constexpr uint8_t ICMP_ECHO_REPLY = 0, ICMP_UNREACH = 3, ICMP_QUENCH = 4, ICMP_REDIRECT = 5,
                  ICMP_ECHO = 8, ICMP_TIME_EXCEEDED = 11, ICMP_PARAM_PROBLEM = 12;
constexpr uint8_t ICMP_UNREACH_NET = 0, ICMP_UNREACH_HOST = 1, ICMP_UNREACH_PROTO = 2,
                  ICMP_UNREACH_PORT = 3, ICMP_UNREACH_FRAG = 4, ICMP_UNREACH_SRCROUTE = 5;
// Result codes (layer 31).
constexpr int ICMP_ERR_NO_MEMORY = -3102, ICMP_ERR_NO_SOCKET = -3115;

struct IcmpHeader {
    uint8_t type, code;
    uint16_t checksum;
    uint16_t id, seq; // echo, timestamp and information messages
    uint8_t pointer;  // parameter problem: the first byte of the second word
};

int icmp_parse(IcmpHeader* h, const uint8_t* data, int length); // 8, or -1
Mbuf* icmp_build(const IcmpHeader* h, const uint8_t* data, int length);
const char* icmp_type_text(int type, int code);
int icmp_output(uint32_t dest, const uint8_t* message, int length, uint8_t tos, uint8_t ttl,
                bool host);
// An error (or echo-style message) about the datagram of `offending` (its
// header as received and the first bytes of its payload) to its source.
void icmp_send(const IpHeader* offending, const uint8_t* payload, int payload_length, int type,
               int code, uint16_t word1, uint16_t word2);
void icmp_input(const uint8_t* message, uint32_t source, uint32_t dest, int length, bool host,
                bool broadcast);
int icmp_echo_request(uint32_t dest, int payload_length, uint8_t ttl, uint16_t id);
int icmp_init();
void icmp_close();
void icmp_dump(Out* os, uint32_t layers, const uint8_t* message, int length, int check);
