#include "net/net.h"
#include "ip/ip.h"

#include "net/hsock.h"
#include "base/settings.h"
#include "net/acl.h"

// The node's own IP stack is built later. Start-up already opens the host
// listeners of the configured TCP services, and clean-up closes every host
// socket, so that a restart can bind them again.
int ip_init() {
    hsock_init();
    return tcp_services_open();
}

void ip_deinit() {
    acl_clear(); // ACCESS.SYS is read again after a restart
    dns_host_forget_all();
    tsock_host_close_all();
    tcp_services_reset();
    hsock_cleanup();
}

int ip_load_routes() {
    return 0;
}
int ids_screens_init() {
    return 0;
}
void ids_screens_free() {}
void ddns_poll() {}
void tcp_sweep() {}
void icmp_host_poll() {}
int ppp_start(Port*) {
    return -1;
}
void dns_server_add_text(int, char**) {}

// ---- the node's own addresses (used by logins and TELNET) ----

int ip_is_local(uint32_t addr) {
    if (addr == 0) return 0;
    if (g_cfg.ip_address && addr == g_cfg.ip_address) return 1;
    return hsock_is_host_addr(addr) ? 1 : 0;
}
void ip_input(Port*, const uint8_t*, int, int) {}
void arp_input(Port*, const uint8_t*, int) {}
int dhcp_start(Port*) { return 0; }
