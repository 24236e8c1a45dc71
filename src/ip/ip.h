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
int ip_ban_add(uint32_t addr); // used by tests and the IP BAN command later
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

// TCP services of the node: number, name and the host-stack port configured
// for it (0 = off). The host-socket layer opens and closes their listeners.
struct TcpService {
    int service;
    const char* name;
    uint16_t own_port;  // node's own stack
    uint16_t host_port; // operating-system stack
};
extern TcpService g_tcp_services[];
extern const int g_tcp_service_count;
// Opens a host listener for every configured service; closes them all.
void tcp_services_open();
void tcp_services_reset();
