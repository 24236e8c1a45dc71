#include "net/net.h"
#include "ip/ip.h"

#include "base/not_built.h"
#include "net/hsock.h"
#include "base/config.h"
#include "base/settings.h"
#include "net/acl.h"

namespace {
// Name servers given by the DNS keyword. The resolver that will query them
// is not built yet; meanwhile they are known so that no automatic ban takes
// them.
constexpr int k_name_servers_max = 8;
uint32_t s_name_servers[k_name_servers_max];
int s_name_server_count;

int is_name_server(uint32_t addr) {
    for (int i = 0; i < s_name_server_count; i++)
        if (s_name_servers[i] == addr) return 1;
    return 0;
}
} // namespace

// The node's own IP stack is built later. Start-up already opens the host
// listeners of the configured TCP services, and clean-up closes every host
// socket, so that a restart can bind them again.
int ip_init() {
    ip_ban_exempt_register(is_name_server);
    hsock_init();
    return tcp_services_open();
}

void ip_deinit() {
    acl_clear(); // ACCESS.SYS is read again after a restart
    s_name_server_count = 0;
    dns_host_forget_all();
    tsock_host_close_all();
    tcp_services_reset();
    hsock_cleanup();
}

// stand-in: IP route loading until the IP stack is built
int ip_load_routes() {
    return QN_NOT_BUILT;
}
// stand-in: security monitor pages until the security monitor is built
int ids_screens_init() {
    return QN_NOT_BUILT;
}
// stand-in: security monitor pages until the security monitor is built
void ids_screens_free() {}
// stand-in: dynamic DNS updates until the IP stack is built
void ddns_poll() {}
// stand-in: TCP connection sweep until the IP stack is built
void tcp_sweep() {}
// stand-in: ICMP of the host sockets until the IP stack is built
void icmp_host_poll() {}
// stand-in: PPP until the IP stack is built
int ppp_start(Port*) {
    return QN_NOT_BUILT;
}
void dns_server_add_text(int argc, char** argv) {
    uint32_t addr;
    if (argc < 1 || cfg_parse_ipv4(argv[0], &addr) < 0 || is_name_server(addr)) return;
    if (s_name_server_count < k_name_servers_max) s_name_servers[s_name_server_count++] = addr;
}

// ---- the node's own addresses (used by logins and TELNET) ----

// stand-in: IP input (dropped) until the IP stack is built
void ip_input(Port*, const uint8_t*, int, int) {}
// stand-in: ARP input (dropped) until the IP stack is built
void arp_input(Port*, const uint8_t*, int) {}
// stand-in: DHCP client until the IP stack is built; it succeeds, so that a
// port configured for DHCP still starts
int dhcp_start(Port*) {
    return 0;
}
