#include "net/net.h"
#include "ip/ip.h"

#include "base/not_built.h"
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

// stand-in: no IP routes to load until the IP stack is built
int ip_load_routes() {
    return QN_NOT_BUILT;
}
// stand-in: no intrusion-detection screens until the full console is built
int ids_screens_init() {
    return QN_NOT_BUILT;
}
// stand-in: nothing to free until the full console is built
void ids_screens_free() {}
// stand-in: no dynamic DNS updates until the IP stack is built
void ddns_poll() {}
// stand-in: no TCP connections to sweep until the IP stack is built
void tcp_sweep() {}
// stand-in: no ICMP of the host sockets until the IP stack is built
void icmp_host_poll() {}
// stand-in: no PPP until the IP stack is built
int ppp_start(Port*) {
    return QN_NOT_BUILT;
}
// stand-in: DNS server lines are ignored until the IP stack is built
void dns_server_add_text(int, char**) {}

// ---- the node's own addresses (used by logins and TELNET) ----

int ip_is_local(uint32_t addr) {
    if (addr == 0) return 0;
    if (g_cfg.ip_address && addr == g_cfg.ip_address) return 1;
    return hsock_is_host_addr(addr) ? 1 : 0;
}
// stand-in: IP datagrams from ports are dropped until the IP stack is built
void ip_input(Port*, const uint8_t*, int, int) {}
// stand-in: ARP from ports is dropped until the IP stack is built
void arp_input(Port*, const uint8_t*, int) {}
// stand-in: no DHCP client until the IP stack is built; it succeeds, so that
// a port configured for DHCP still starts
int dhcp_start(Port*) {
    return 0;
}
