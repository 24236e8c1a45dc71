// TCP/IP stack and name services: the entry points the rest of the node calls.
// The node's own stack is built later; host-socket services needed now (bans,
// DNS of dotted addresses, service ports) are kept minimal here.
#pragma once
#include <cstdint>

struct Port;

int ip_init();
void ip_deinit();
int ip_ban_hit(uint32_t addr);
void ip_autoban(uint32_t addr);
int ip_ban_add(uint32_t addr); // 0, or -1 when the list is full
void ip_ban_clear();
uint32_t ip_aton(const char* text);
int ip_ntoa(char* buf, uint32_t addr); // buf of at least 16 bytes
int ip_is_private(uint32_t addr);
int ip_is_loopback(uint32_t addr);
int ip_load_routes();
void ids_event(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ids_screens_init();
void ids_screens_free();
int32_t dns_resolve(const char* name);
void dns_server_add_text(int argc, char** argv);
void ddns_poll();
void tcp_service_config(int service, const char* value);
int tcp_http_fallback();
void tcp_sweep();
void udp_close_all();
void udp_host_poll();
void icmp_host_poll();
int ppp_start(Port* port);
int acl_ip_level(uint32_t addr);

// TCP services of the node: application id, the keyword that configures it,
// and its ports on the node's own stack and on the host stack. mode 0: not
// configured (own stack at the default port, no host listener); 1: one port
// for both stacks; 2: separate ports.
struct TcpService {
    int service;
    const char* keyword;
    uint16_t own_port;  // node's own stack
    uint16_t host_port; // operating-system stack
    uint16_t mode;
};
constexpr int TCP_SERVICE_COUNT = 17;
extern TcpService g_tcp_services[TCP_SERVICE_COUNT];
extern const int g_tcp_service_count;
TcpService* tcp_service_by_id(int service);
// Opens a host listener for every configured service: 0, or the failing
// listener's error with "Error %d (%s) opening %s server port %d" in the
// shared error text. tcp_services_reset restores the defaults.
int tcp_services_open();
void tcp_services_reset();
int tcp_host_listen(uint16_t port, int service);

// ---- bans and intrusion-detection events ----
// A small bounded ban list kept in memory for the life of the process.
constexpr int IP_BAN_MAX = 64;
extern uint32_t g_ids_event_count;
extern char g_ids_last_event[256];

// ---- host TCP handles (1000 + slot) ----
constexpr int TSOCK_HOST_BASE = 1000;
constexpr int TSOCK_HOST_MAX = 128;
int tsock_host_adopt(int sock, int state);
int tsock_host_send(int handle, const void* data, int length, int flags);
int tsock_host_recv(int handle, void* buffer, int size, int flags);
int tsock_host_close(int handle);
int tsock_host_drop(int handle);
void tsock_host_count_conn();
int tsock_host_socket(int handle); // the socket of a handle, -1 when none
void tsock_host_close_all();

// ---- host UDP endpoints (local address 0 or 127.x) ----
// The callback gets the sender, the datagram and the local port. Datagrams
// from banned senders are counted and dropped before it.
using UdpReceive = void (*)(uint32_t from_addr, uint16_t from_port, const uint8_t* data,
                            int length, uint16_t local_port, void* user);
constexpr int UDP_HOST_MAX = 32;
// Endpoint number (0 or more), or a negative socket error.
int udp_host_open(uint32_t addr, uint16_t port, UdpReceive callback, void* user);
void udp_host_close(int endpoint);
int udp_host_socket(int endpoint);
extern uint32_t g_udp_banned_drops;
