// The top-level keywords of the node's TCP/IP: its address, names, resolver
// and the sizes of its tables.
#include <cstdio>

#include "base/config_rows.h"
#include "base/settings.h"
#include "ip/ip.h"

namespace {

// DNS: up to three words, handed to the resolver as they are.
int set_dns(const char* value) {
    char copy[CFG_LINE_MAX + 1];
    std::snprintf(copy, sizeof copy, "%s", value);
    char* words[3];
    int n = 0;
    char* p = copy;
    while (*p && n < 3) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p) break;
        words[n++] = p;
        if (n == 3) break;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p) *p++ = 0;
    }
    if (n) dns_server_add_text(n, words);
    return 0;
}

int set_ip_address(const char* value) {
    return cfg_parse_ipv4(value, &g_cfg.ip_address) == 0 ? 0 : cfg_error_text(CFG_INVALID);
}

} // namespace

const CfgMainRow g_ip_cfg_rows[] = {
    cfg_row_int("dcache", 0, 255, &g_cfg.dcache),
    cfg_row_handler("dns", CFG_T_TEXT, 1, 127, set_dns),
    cfg_row_word("domain", 5, 63, g_cfg.domain),
    cfg_row_word("hostname", 1, 127, g_hostname),
    cfg_row_handler("ipaddress", CFG_T_IPADDR, 0, 0, set_ip_address),
    cfg_row_int("ipencap", 0, 1, &g_cfg.ip_encap),
    cfg_row_int("ipip", 0, 1, &g_cfg.ip_ip),
    cfg_row_int("ipttl", 1, 255, &g_cfg.ip_ttl),
    cfg_row_int("ipudpport", 0, 65535, &g_cfg.ip_udp_port),
    cfg_row_int("maxarp", 0, 65535, &g_cfg.max_arp),
    cfg_row_int("maxtcp", 0, 65535, &g_cfg.max_tcp),
    cfg_row_int("syncachelife", 0, 65535, &g_cfg.syn_cache_life),
    cfg_row_int("syncachesize", 0, 65535, &g_cfg.syn_cache_size),
    {},
};
