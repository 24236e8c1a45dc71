// DHCP client: a port (normally Ethernet) takes its address, default
// gateway and name server from a DHCP server, renews the lease and keeps
// the last leased address in "DHCP.BIN" for the next start.
#pragma once
#include <cstdint>
#include "base/command.h"
#include <ctime>

#include "base/timer.h"

struct Port;

enum DhcpState : uint8_t {
    DHCP_INIT = 0,
    DHCP_SELECTING,
    DHCP_REQUESTING,
    DHCP_BOUND,
    DHCP_RENEWING,
    DHCP_REBINDING
};
enum DhcpType : uint8_t {
    DHCP_DISCOVER = 1,
    DHCP_OFFER,
    DHCP_REQUEST,
    DHCP_DECLINE,
    DHCP_ACK,
    DHCP_NAK,
    DHCP_RELEASE
};
constexpr uint16_t DHCP_SERVER_PORT = 67, DHCP_CLIENT_PORT = 68;
constexpr int DHCP_MSG_LEN = 548;   // the message after the UDP header
constexpr int DHCP_REPLY_MIN = 244; // fixed part, cookie and at least one option byte
constexpr uint32_t DHCP_COOKIE = 0x63825363u;
constexpr uint32_t DHCP_FIRST_TICKS = 91; // about 5 s
constexpr int DHCP_CLIENTS_MAX = 16;

// The monitor's reading of a DHCP or BOOTP message (the UDP payload).
void dhcp_dump(Out* os, const uint8_t* message, int length);

struct DhcpClient {
    Port* port;
    Timer timer;
    uint8_t state;   // DhcpState
    uint8_t retries; // REQUESTs without an answer
    uint32_t xid;
    uint16_t secs;
    time_t start; // of the transaction
    uint32_t server, requested, gateway, dns;
    time_t lease_start, lease_end, rebind_at;
    uint32_t last_leased;
    uint8_t waiting;    // a message is out and its answer not yet in
    uint32_t dns_added; // the name server this client registered
};

int dhcp_start(Port* port);
void dhcp_stop_all();
DhcpClient* dhcp_client(const Port* port); // null when the port has none
const char* dhcp_state_name(int state);
void dhcp_input(uint32_t from, uint16_t from_port, const uint8_t* data, int length,
                uint16_t local_port, void* user);
void dhcp_timer(void* client);
int dhcp_cmd(CmdCtx& ctx, int argc, char** argv);
// Ticks for a number of seconds, without overflow, at most the largest
// timer duration.
uint32_t dhcp_seconds_to_ticks(uint64_t seconds);
