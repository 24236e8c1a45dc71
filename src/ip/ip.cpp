#include "ip/ip.h"

#include <cstdio>

// Minimal stand-ins until the node's own IP stack lands.
int ip_init() { return 0; }
void ip_deinit() { ip_ban_clear(); tcp_services_reset(); }
int ip_load_routes() { return 0; }
int ids_screens_init() { return 0; }
void ids_screens_free() {}
void ddns_poll() {}
void tcp_sweep() {}
void icmp_host_poll() {}
int ppp_start(Port*) { return -1; }
int acl_ip_level(uint32_t) { return 3; }
void dns_server_add_text(int, char**) {}
