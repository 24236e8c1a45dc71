// Callsign listener registry: the callsigns the node answers to on a port
// (port call, aliases, mailbox and chat calls, calls of host programs) and,
// under each, the listeners that want its traffic. NET/ROM keeps one more
// registry of the same form for its own calls. A registry is a list of
// ListenerCall records; the functions take its head.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/ax25_addr.h"

struct Port;

// Receive function of a listener: reply and dest point at socket addresses
// (family byte first; Ax25SockAddr for the AX.25 layer), value is the
// listener's own value, flags is 0.
using ListenerCallback = int (*)(const void* reply, const uint8_t* data, int length,
                                 const void* dest, Port* port, uintptr_t value, int flags);

// Listener kinds.
constexpr uint8_t LISTEN_CONNECT = 1;      // takes connections (number = service)
constexpr uint8_t LISTEN_DATAGRAM = 2;     // UI frames
constexpr uint8_t LISTEN_AGW = 4;          // AGWPE registration
constexpr uint8_t LISTEN_DATAGRAM_PID = 6; // UI frames by PID (255 any, 0 text without PID byte)
constexpr uint8_t LISTEN_RAW = 7;          // every frame addressed to the call

// ListenerCall flags.
constexpr uint8_t LISTEN_ANY_SSID = 0x01;  // matches the call with any SSID
constexpr uint8_t LISTEN_PORT_CALL = 0x02; // port call and alias (not tested by the AX.25 layer)
constexpr uint8_t LISTEN_OWN_CALL = 0x04;  // one of the node's own calls for digipeating

struct ListenerEntry {
    ListNode links;
    uint16_t number;
    uint8_t kind;
    ListenerCallback callback;
    uintptr_t value;
};

struct ListenerCall {
    ListNode links;
    uint8_t call[AX25_ADDR_LEN];
    uint8_t flags;
    ListenerEntry* listeners;
};

// The registration that takes an address: the address's own, else one of
// its call for every SSID (its very address before another SSID's).
ListenerCall* ax25_listen_find(ListenerCall* registry, const uint8_t* addr);
// The registration of this very address for itself alone, else none.
ListenerCall* ax25_listen_exact_find(ListenerCall* registry, const uint8_t* addr);
// The entry ax25_listen_find gives when it is one of the node's own calls
// (flag 0x04), else none.
ListenerCall* ax25_listen_own_find(ListenerCall* registry, const uint8_t* addr);
ListenerEntry* ax25_listen_entry_find(ListenerEntry* entries, int kind, int number);
ListenerEntry* ax25_listen_session_entry(const ListenerCall* callentry);
// 0, -2 no memory, -9 a listener of this kind and number exists under the
// call. A listener joins the registration of its very address made with the
// same LISTEN_ANY_SSID flag, else one of the node's own calls (flag 0x04)
// that takes the address, else it makes one with its flags.
int ax25_listen_add(ListenerCall** registry, const uint8_t* addr, int kind, int number,
                    ListenerCallback callback, uintptr_t value, int flags);
void ax25_listen_remove(ListenerCall** registry, const uint8_t* addr, int kind, int number);
void ax25_listen_free_all(ListenerCall** registry);

// ---- by port ----
// The entry of addr in the port's registry when it is one of the node's own
// calls (flag 0x04), else none.
ListenerCall* ax25_own_call_find(const uint8_t* addr, const Port* port);
// A connect listener (kind 1) for a service on the port's registry.
int ax25_listen_call(Port* port, const uint8_t* addr, int number, int flags);
// ax25_listen_add on the registry of port `port_number` (-1 when there is
// no such port), or for 0 on every port that exists now (results ignored, 0).
int ax25_listen(int port_number, const uint8_t* addr, int kind, int number, ListenerCallback callback,
                uintptr_t value, int flags);
// ax25_listen_remove on one port's registry, or on every port's for 0.
void ax25_unlisten(int port_number, const uint8_t* addr, int kind, int number);
