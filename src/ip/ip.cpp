// The IP stack's start-up and clean-up, the route files (IPROUTE.SYS, a
// command script, and the tunnel lists encap.json, ENCAP.TXT and
// XENCAP.TXT) and the name servers of the DNS keyword.
#include "ip/ip.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/json.h"
#include "base/list.h"
#include "base/log.h"
#include "base/not_built.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/util.h"
#include "ip/acl_rules.h"
#include "ip/arp.h"
#include "ip/ddns.h"
#include "ip/dns.h"
#include "ip/dun.h"
#include "ip/icmp.h"
#include "ip/ip_cmd.h"
#include "ip/ip_reasm.h"
#include "ip/ip_route.h"
#include "ip/ip_tunnel.h"
#include "ip/nat.h"
#include "ip/tcp.h"
#include "ip/udp.h"
#include "link/iface.h"
#include "ip/rip.h"
#include "link/ip_peers.h"
#include "link/port.h"
#include "net/acl.h"
#include "net/hsock.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

int own_addr_check(uint32_t addr) {
    return ip_is_own_addr(addr) || ip_is_port_addr(addr);
}

// Addresses whose traffic a stranger could forge to get them banned, and
// that the node cannot do without.
int ban_exempt(uint32_t addr) {
    return ip_is_name_server(addr) || ip_route_is_gateway(addr) || ip_udp_is_gateway(addr) ||
           ip_is_port_addr(addr) || ip_is_own_addr(addr);
}

Port* first_ether_port() {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface && p->iface->protocol == PR_ETHER) return p;
    return nullptr;
}

// One line of a route script: its command's handler with the words.
void run_script_line(CmdCtx& ctx, char* line) {
    ArgWords<10> words;
    util_strupr(line);
    int n = util_parse_args(line, words);
    if (n < 1) return;
    struct Row {
        const char* name;
        CommandHandler handler;
    };
    static constexpr Row k_rows[] = {{"ACL", acl_cmd}, {"ARP", arp_cmd}, {"DUN", dun_cmd},
                                     {"IP", ip_cmd},   {"NAT", nat_cmd}, {"RIP", rip_cmd}};
    for (const Row& r : k_rows)
        if (!strcasecmp(words[0], r.name)) {
            r.handler(ctx, n, words);
            return;
        }
}

// Reads lines of at most max characters; longer ones are skipped whole.
bool read_line(FILE* f, char* buf, int size) {
    while (std::fgets(buf, size, f)) {
        size_t n = std::strlen(buf);
        if (n && buf[n - 1] == '\n') {
            buf[--n] = 0;
            if (n && buf[n - 1] == '\r') buf[--n] = 0;
            return true;
        }
        if (std::feof(f)) return true;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return false;
}

FILE* open_nocase(const char* name, char* path, size_t size) {
    if (!plat_find_file_nocase(".", name, path, size)) return nullptr;
    return std::fopen(path, "r");
}

void add_tunnel(const char* dest, const char* gateway, const char* port, char mode) {
    char d[40], g[64], p[12], m[2] = {mode, 0}, metric[] = "2", priv[] = "P";
    std::snprintf(d, sizeof d, "%s", dest);
    std::snprintf(g, sizeof g, "%s", gateway);
    std::snprintf(p, sizeof p, "%s", port);
    char* args[] = {d, g, p, m, metric, priv};
    ip_route_add_args(6, args);
}
} // namespace

bool ip_is_name_server(uint32_t addr) {
    return dns_server_find(addr) != nullptr || dns_host_is_name_server(addr) != 0;
}

void dns_server_add_text(int argc, char** argv) {
    dns_server_add_words(argc, argv);
}

int ip_name_server_count() {
    return dns_server_count();
}

uint32_t ip_name_server_at(int index) {
    const DnsServer* s = dns_server_at(index);
    return s ? s->addr : 0;
}

bool eth_port_present() {
    return first_ether_port() != nullptr;
}

int ip_read_iproute() {
    ip_route_clear();
    nat_clear();
    arp_flush();
    rip_deinit();
    dun_peers_clear(); // the file lists them again; calls that run go on
    acl_rules_clear();
    acl_read_access();
    char path[256];
    FILE* f = open_nocase("IPROUTE.SYS", path, sizeof path);
    if (!f) return -1;
    log_printf(LOG_IP, LVL_DEBUG, "Reading %s", path);
    // The script's commands print nowhere.
    CmdCtx ctx = cmd_ctx_file(nullptr);
    char line[257];
    while (read_line(f, line, sizeof line)) {
        if (line[0] == ';' || line[0] == '#') continue;
        run_script_line(ctx, line);
    }
    std::fclose(f);
    return 0;
}

int ip_read_encap() {
    char path[256];
    if (plat_find_file_nocase(".", "encap.json", path, sizeof path)) {
        if (JsonNode* root = json_read_file(path)) {
            log_printf(LOG_IP, LVL_DEBUG, "Reading %s", path);
            const JsonNode* list = json_find(root, "encap");
            for (const JsonNode* e = list ? list->children : nullptr; e; e = list_next(e)) {
                const char* type = json_get_value(e, "encapType");
                const char* net = json_get_value(e, "network");
                const char* cidr = json_get_value(e, "cidr");
                const char* gw = json_get_value(e, "gatewayIP");
                if ((type && std::strcmp(type, "IPIP") != 0) || !net || !cidr || !gw) continue;
                char dest[24];
                std::snprintf(dest, sizeof dest, "%.15s/%.3s", net, cidr);
                add_tunnel(dest, gw, "0", 'e');
            }
            json_free(root);
            return 0;
        }
    }
    char line[130];
    if (FILE* f = open_nocase("ENCAP.TXT", path, sizeof path)) {
        // route addprivate <net/bits> encap <gateway>
        while (read_line(f, line, sizeof line)) {
            if (line[0] == ';' || line[0] == '#') continue;
            ArgWords<5> w;
            if (util_parse_args(line, w) == 5) add_tunnel(w[2], w[4], "0", 'e');
        }
        std::fclose(f);
    }
    if (FILE* f = open_nocase("XENCAP.TXT", path, sizeof path)) {
        // route addprivate <net/bits> <mode> <gateway> [port]
        while (read_line(f, line, sizeof line)) {
            if (line[0] == ';' || line[0] == '#') continue;
            ArgWords<7> w;
            int n = util_parse_args(line, w);
            if (n >= 5) add_tunnel(w[2], w[4], n >= 6 ? w[5] : "0", static_cast<char>(w[3][0]));
        }
        std::fclose(f);
    }
    return 0;
}

void ip_host_poll() {
    icmp_host_poll();
    ip_encap_poll_all();
}

int ip_load_routes() {
    int rc = ip_read_iproute();
    ip_read_encap();
    return rc;
}

void ip_install() {
    ip_own_addr_check_set(own_addr_check);
    ip_ban_exempt_register(ban_exempt);
    udp_own_install();
    tcp_install();
    dns_install();
}

int ip_init() {
    g_ip.default_ttl = static_cast<uint8_t>(
        g_cfg.ip_ttl > 0 && g_cfg.ip_ttl < 256 ? g_cfg.ip_ttl : IP_DEFAULT_TTL);
    hsock_init();
    icmp_init();
    int rc = tcp_init();
    if (rc < 0) {
        util_set_error("Not enough memory");
        return rc;
    }
    rc = tcp_services_open();
    if (rc < 0) return rc;
    if (arp_init() < 0) return -2;
    Port* ether = first_ether_port();
    if (ether)
        arp_init_ether();
    else
        ip_encap_open();
    ip_read_bans();
    ip_load_routes();
    if (ether && !g_ip_routes && !g_ip_default_route) {
        rc = ip_route_set_default(ether->number, nullptr, 'd');
        if (rc < 0) return rc == -2 ? -2 : -1;
    }
    ip_udp_init();
    ddns_read_config();
    return dns_init();
}

void ip_deinit() {
    tcp_deinit();
    tsock_host_close_all();
    tcp_services_reset();
    if (ip_ban_count() > 0) ip_save_bans();
    ip_encap_close();
    icmp_close();
    ip_udp_close();
    ip_route_clear();
    nat_clear();
    arp_deinit();
    rip_deinit();
    dun_clear();
    acl_rules_clear();
    acl_clear(); // ACCESS.SYS is read again after a restart
    g_acl_log = 0;
    ip_tap_clear();
    ip_raw_clear();
    ip_local_clear();
    ip_raw_ring_clear();
    ip_heard_clear();
    ip_reasm_clear();
    ip_ban_clear();
    dns_deinit();
    ddns_stop();
    dns_host_forget_all();
    g_ip = IpSettings{IP_DEFAULT_TTL, 0, 1};
    g_ip_depth = 0;
    hsock_cleanup();
}

