// Socket addresses: one value naming an end of a connection for every
// transport (named application, IPv4 address and port, AX.25 callsign with
// digipeaters, NET/ROM node and user). The first byte is the family.
#pragma once
#include <cstdint>

#include "base/list.h"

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

// Frame taps: one list per family 2, 3 and 6.
using SockTapCallback = void (*)(void* user, int port, int direction, const uint8_t* frame,
                                 int length);
constexpr uint8_t TAP_RECEIVED = 0x01, TAP_SENT = 0x02;
constexpr int TAP_DIR_RECEIVED = 3, TAP_DIR_SENT = 131;

struct SockListener {
    SockListener* prev;
    SockListener* next;
    int32_t port; // 0 = every port
    uint8_t direction;
    SockTapCallback callback;
    void* user;
};

SockListener** sock_listener_list(int family);
SockListener* sock_listener_find(SockListener* list, int port, SockTapCallback callback,
                                 void* user);
int sock_listener_add(int family, int port, SockTapCallback callback, void* user, int direction);
int sock_listener_remove(int family, int port, SockTapCallback callback, void* user);
// Calls every tap of the family whose port matches and whose direction flags
// take the frame (direction TAP_DIR_RECEIVED or TAP_DIR_SENT).
void sock_listener_deliver(int family, int port, int direction, const uint8_t* frame, int length);
void sock_listener_free_all();

// Named applications a user reaches by typing the name.
constexpr int NAMED_APP_NAME_MAX = 9;
constexpr uint8_t NAPP_HIDDEN = 0x08, NAPP_GUEST = 0x20;

struct NamedApp {
    NamedApp* prev;
    NamedApp* next;
    char name[NAMED_APP_NAME_MAX + 1];
    uint8_t kind;    // stream kind to open
    uint16_t number; // passed to that open
    uint8_t flags;
};
extern NamedApp* g_named_apps;

int sock_app_add(const char* name, int kind, int number, int flags);
NamedApp* sock_app_find(const char* name);
int sock_app_remove(const char* name);
void sock_app_free_all();
int sock_app_list(int count);
int sock_app_connect(const char* word);
