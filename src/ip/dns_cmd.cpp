// The DNS and HOST commands, and the name services' start-up and clean-up.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "base/command.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "ip/dns.h"
#include "ip/ip_cmd.h"
#include "ip/namewait.h"
#include "ip/ping.h"
#include "net/net.h"

void dns_resolver_reset();
void dns_zone_reset();

namespace {
constexpr const char* k_dns_syntax = "DN[s] <A[dd] | C[ache] | D[rop] | L[ist]>";

int print_ok(Out* os, int rc) {
    if (rc < 0)
        txt_printf(os, TXT_ERROR);
    else
        txt_printf(os, TXT_OK);
    return 0;
}

int dns_add(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2 || !net_is_dotted_quad(argv[1])) return print_ok(ctx.out, -1);
    return print_ok(ctx.out, dns_server_add_words(argc - 1, argv + 1));
}

int dns_drop(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2 || !net_is_dotted_quad(argv[1])) return print_ok(ctx.out, -1);
    return print_ok(ctx.out, dns_server_drop(ip_aton(argv[1]), 0));
}

int dns_list(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_DNS_SERVERS);
    txt_printf(ctx.out, TXT_DNS_HEADING);
    for (int i = 0; i < dns_server_count(); i++) {
        const DnsServer* s = dns_server_at(i);
        char addr[16];
        ip_ntoa(addr, s->addr);
        out_printf(ctx.out, "%-15s  %5lu  %5u  %5lu  %8lu   %8lu  %8lu  %5lu  %3u\r", addr,
                   static_cast<unsigned long>(s->wait) * TICK_MS, s->since_reply,
                   static_cast<unsigned long>(s->srtt) * TICK_MS,
                   static_cast<unsigned long>(s->queries), static_cast<unsigned long>(s->replies),
                   static_cast<unsigned long>(s->retries), static_cast<unsigned long>(s->failures),
                   s->source_port);
        if (s->domain[0]) out_printf(ctx.out, "\t\tDomain: %s\r", s->domain);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int dns_cache_show(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_DNS_CACHE);
    txt_printf(ctx.out, TXT_DNS_CACHE_HEAD);
    int n = dns_cache_count();
    for (int i = 0; i < n; i++) {
        const DnsRecord* r = dns_cache_at(i);
        char cls[8], data[20];
        if (r->cls == DNS_C_IN)
            std::snprintf(cls, sizeof cls, "IN ");
        else
            std::snprintf(cls, sizeof cls, "%u", r->cls);
        const char* type = dns_type_name(r->type);
        char type_num[8];
        if (!type) {
            std::snprintf(type_num, sizeof type_num, "%u", r->type);
            type = type_num;
        }
        if (r->type == DNS_T_A)
            ip_ntoa(data, r->addr);
        else
            std::snprintf(data, sizeof data, "%.15s%s", r->data,
                          std::strlen(r->data) > 15 ? ">" : "");
        out_printf(ctx.out, " %-3s %-5s %-5lu %d  %-40.40s %-16s\r", cls, type,
                   static_cast<unsigned long>(r->ttl), r->written ? 1 : 0, r->name, data);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    out_printf(ctx.out, "\r  Number of Entries:   %d\r", n);
    uint32_t since = g_uptime_seconds - dns_cache_accessed();
    out_printf(ctx.out, "  Cache Last Accessed: %lu secs ago\r", static_cast<unsigned long>(since));
    if (uint32_t at = dns_zone_saved_at()) {
        time_t t = at;
        struct tm tm {};
        localtime_r(&t, &tm);
        out_printf(ctx.out, "  Domain file updated: %02d/%02d %02d:%02d\r", tm.tm_mday,
                   tm.tm_mon + 1, tm.tm_hour, tm.tm_min);
    }
    return 0;
}

constexpr CommandEntry k_dns_rows[] = {
    {"add", 1, 0x3C, dns_add, nullptr, nullptr},
    {"cache", 1, 0x3C, dns_cache_show, nullptr, nullptr},
    {"drop", 1, 0x3C, dns_drop, nullptr, nullptr},
    {"list", 1, 0x3C, dns_list, nullptr, nullptr},
    {},
};

// The answer of HOST once the name is known to the resolver.
void host_show(Out* os, const char* argument, const DnsRecord& r) {
    txt_printf(os, TXT_HOST_INFO, argument);
    char addr[16];
    ip_ntoa(addr, r.addr);
    out_printf(os, "  Hostname: %s\r  Address:  %s\r", r.name, addr);
}
} // namespace

int dns_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2 || cmd_dispatch(ctx, k_dns_rows, argc - 1, argv + 1) < 0)
        txt_printf(ctx.out, TXT_SYNTAX, k_dns_syntax);
    return 0;
}

int dns_cmd_host(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return 0;
    const char* arg = argv[1];
    bool is_addr = net_is_dotted_quad(arg);
    char full[DNS_NAME_MAX + 1];
    if (!is_addr && dns_qualify(arg, g_cfg.domain, full) < 0) {
        txt_printf(ctx.out, TXT_UNKNOWN_HOST, arg);
        return 0;
    }
    const char* name = is_addr ? arg : full;
    if (!is_addr) {
        if (g_ip_session_resolve && ctx.caller) {
            if (!g_ip_session_resolve(ctx.caller, name))
                return 0; // runs again once the name is known
        } else {
            int32_t a = dns_resolve(name);
            if (a == 0) return 0;
            if (a == -1) {
                txt_printf(ctx.out, TXT_UNKNOWN_HOST, arg);
                return 0;
            }
        }
    }
    // What the resolver learned goes to the file first; then the file answers.
    dns_save_domain(true);
    DnsRecord r;
    int found = is_addr ? dns_zone_find_addr(ip_aton(arg), &r) : dns_zone_find_prefix(name, &r);
    if (found < 0 || r.addr == 0) {
        txt_printf(ctx.out, TXT_UNKNOWN_HOST, arg);
        return 0;
    }
    host_show(ctx.out, arg, r);
    return 0;
}

void dns_install() {
    g_dns_name_resolver = dns_resolve_name;
    g_dns_resolved_hook = namewait_release;
}

int dns_init() {
    dns_cache_clear();
    return dns_endpoints_open() < 0 ? -1 : 0;
}

void dns_deinit() {
    dns_endpoints_close();
    dns_resolver_reset();
    namewait_clear();
    ping_reset();
    dns_zone_reset();
}
