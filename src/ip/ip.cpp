#include "ip/ip.h"

#include "core/hsock.h"

// The node's own IP stack is built later. Start-up already opens the host
// listeners of the configured TCP services, and clean-up closes every host
// socket, so that a restart can bind them again.
int ip_init() {
    hsock_init();
    return tcp_services_open();
}

void ip_deinit() {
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
int acl_ip_level(uint32_t) {
    return 3;
}
void dns_server_add_text(int, char**) {}
