// Callsign proxies: a station without NET/ROM of its own (a host on a
// serial line, a TCP host, an AX.25 station) appears as a local node of
// this node; a connection to the proxy's callsign or alias opens the real
// target and passes the user's callsign. Also the PRXY forwarding of an
// AX.25 connection over a NET/ROM circuit to the node of the called call.
#pragma once
#include <cstdint>

#include "base/list.h"
#include "base/sockaddr.h"

struct Session;
struct Out;

struct ProxyEntry {
    ListNode links;
    uint8_t call[7];
    char alias[7];
    uint8_t quality;
    SockAddr target; // SA_NAME: serial interface, SA_IPV4: host and port, SA_AX25: station
    int32_t number;  // serial interface, TCP port or AX.25 port
    char login[9];
    uint8_t ascii;
};

extern ProxyEntry* g_proxies;

// One PROXY value: 0 with the entry appended, -1 when the line is ignored.
int proxy_config_line(const char* text);
// The reader's check of a PROXY value: a quality, when the line has one,
// is a number 0..255 (a line the proxies cannot use is otherwise left out
// when they are made). 0, or -1 with the reason in the shared error text.
int proxy_check_line(const char* text);
// The PROXY lines of the configuration become entries, and each is
// registered: 0, or -1 with "Proxy configuration error" at the first
// failure.
int proxy_register_all();
int proxy_register(ProxyEntry* entry);
void proxy_unregister(ProxyEntry* entry);
ProxyEntry* proxy_find(const uint8_t* call);
void proxy_delete(const uint8_t* call);
void proxy_free_all();
int proxy_count();
// "{alias:call}" of every proxy, separated by two blanks, to the session.
void proxy_print_list(Out* os);

int sess_netrom_proxy_open(Session* s, const char* user, const uint8_t* called);
int sess_proxy_open(Session* s, const void* remote, const void* local);
// The start of a PRXY or NTPX session (the session layer's proxy hook).
int proxy_session_start(Session* s, int service);
