// PING and TRACERT (and their NET/ROM and GlobalNet forms): echo requests
// from a user's session, the replies and error reports that ICMP hands
// back, and the per-pass steps that print what came.
#pragma once
#include <cstdint>
#include "base/command.h"

// Families of a target: an IPv4 address, a NET/ROM node, a GlobalNet address.
constexpr int PING_FAMILY_IP = 2, PING_FAMILY_NETROM = 6, PING_FAMILY_GNET = 7;
// PING_F_NO_ROUTE: the node has no route of its own to an IP target, so its
// requests go out through the host's stack and whoever reports an error is
// on the host's path, no gateway of the node's.
constexpr uint8_t PING_F_REPEAT = 0x01, PING_F_NEW_REPLY = 0x02, PING_F_ERROR = 0x04,
                  PING_F_NO_ROUTE = 0x08;
constexpr int PING_PROBES_MAX = 32;

struct PingTarget {
    int family;
    uint32_t addr;   // family 2 and 7
    uint8_t call[7]; // family 6: the node's callsign
    char alias[10];  // family 6: its alias, for display
};

// The send operation of a family: (target, payload length, identifier, TTL), negative on failure.
using PingSend = int (*)(const PingTarget* target, int length, uint16_t id, uint8_t ttl);

struct PingProbe {
    bool used;
    uint16_t session; // also the echo identifier; 0 for a probe without a session
    PingTarget target;
    uint32_t reporter;        // who reported an error (IP, GlobalNet)
    uint8_t reporter_call[7]; // who reported an error (NET/ROM)
    uint16_t length;
    PingSend send;
    uint8_t err_type, err_code;
    uint8_t ttl_sent, ttl_reply;
    uint16_t rtt;       // ticks, last reply
    uint32_t rtt_total; // ticks
    uint32_t replies, sent;
    uint32_t period_ms;
    uint8_t flags;
};

int ping_cmd(CmdCtx& ctx, int argc, char** argv);
int ping_start(uint16_t session, const PingTarget* target, int length, uint32_t period_ms,
               uint8_t ttl);
PingProbe* ping_find(const PingTarget* target, uint16_t session);
void ping_free(PingProbe* probe);
void ping_free_session(uint16_t session);
int ping_count();
// From ICMP: an echo reply (TTL or code) and an error about one of our echo requests.
void ping_reply(uint32_t source, int ttl_or_code, uint16_t id, uint16_t seq);
void ping_icmp_error(uint32_t target, uint32_t reporter, uint16_t id, uint16_t seq, int type,
                     int code);
// From NCMP: an echo reply (the answering node, the TTL its request
// arrived with) and an unreachable report about one of our requests.
void ping_node_reply(const uint8_t* node, int ttl, uint16_t id, uint16_t seq);
void ping_node_error(const uint8_t* target, const uint8_t* reporter, uint16_t id, uint16_t seq,
                     int reason);
// From GCMP: an echo reply (the TTL it arrived with) and an error report.
void ping_gnet_reply(uint32_t source, int ttl, uint16_t id, uint16_t seq);
void ping_gnet_error(uint32_t target, uint32_t reporter, uint16_t id, uint16_t seq, int type);
void ping_reset(); // every probe and trace gone (stack shut-down, tests)

int trace_cmd(CmdCtx& ctx, int argc, char** argv);
// An answer at the current hop: the echo reply or the time-exceeded report of the request
// sent with that sequence by the session's trace.
void trace_reply(uint32_t answering, uint16_t id, uint16_t seq);
void trace_reply_node(const uint8_t* answering, uint16_t id, uint16_t seq);
int trace_count();
void trace_reset();

// The address PING and TRACERT may probe for a name or address: 0 while it is
// looked up (the line runs again), when unknown, or when a session below sysop
// level names a private or loopback address (each with its text).
uint32_t ping_ip_target(CmdCtx& ctx, const char* name);
// The node (family 6) or GlobalNet address (family 7) a name stands for,
// written to the target: null or false, with the text, when unknown.
const struct NetromNode* ping_node_target(Out* os, const char* name, PingTarget* target);
bool ping_gnet_target(Out* os, const char* name, PingTarget* target);
// The echo senders of families 2, 6 and 7; 0 as TTL is the family's default.
int ping_send_icmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl);
int ping_send_ncmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl);
int ping_send_gcmp(const PingTarget* target, int length, uint16_t id, uint8_t ttl);
bool ping_same_call(const uint8_t* a, const uint8_t* b); // callsign and SSID alike
// Hops a reply took: the TTL it left with less the one it arrived with, plus 1.
int ping_hops(const PingProbe& p);
