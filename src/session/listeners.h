// Listening on a socket address: routes a host program's listen request to
// the layer of the address's family (named application, TCP/UDP/raw IP,
// AX.25 callsign, NET/ROM node).
#pragma once
#include <cstdint>

#include "link/listener.h"
#include "base/sockaddr.h"
#include "session/sock_tables.h"

// Socket types as host programs number them.
constexpr int SOCK_T_STREAM = 1, SOCK_T_DGRAM = 2, SOCK_T_SEQPACKET = 4, SOCK_T_RAW = 6,
              SOCK_T_RAW2 = 7;

// Receive function of AX.25 listeners (the callsign registry's form).
using SockListenCallback = ListenerCallback;

int sock_listen(const void* addr, int number, int type, int value, SockListenCallback callback,
                void* user, int flags);
int sock_unlisten(const void* addr, int number, int type, int value);
