// Frame taps by address family and the named applications a user reaches
// by typing a name.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/sockaddr.h"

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
// The AX.25 layer's frame tap (kind 3 received, 0x83 sent): the frame to the
// family-3 taps of its port.
struct Port;
void sock_ax25_tap(Port* port, int kind, const uint8_t* frame, int len);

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
struct Out;
struct Session;
int sock_app_list(Out* os, int count);
int sock_app_connect(Session* s, const char* word);
