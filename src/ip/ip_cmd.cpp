// The IP command with its ROUTE and BAN subcommands, and IPR.
#include "ip/ip_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/list.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/acl_rules.h"
#include "ip/ip.h"
#include "ip/ip_route.h"
#include "link/iface.h"
#include "link/iface_ether.h"
#include "link/port.h"
#include "net/net.h"

uint32_t (*g_ip_session_resolve)(Session* s, const char* host);

uint32_t ip_cmd_resolve(CmdCtx& ctx, const char* name) {
    Out* os = ctx.out;
    if (g_ip_session_resolve && ctx.caller) return g_ip_session_resolve(ctx.caller, name);
    int32_t a = dns_resolve(name);
    if (a == 0 || a == -1) {
        txt_printf(os, TXT_UNKNOWN_HOST, name);
        return 0;
    }
    return static_cast<uint32_t>(a);
}

namespace {
constexpr uint32_t SYSOP_F = 0x3c, ALL = 0x1f, SYSOP_ONLY = 0x1c;

const char* const k_ip_syntax =
    "IP <B[an] | C[onfig] | H[eard] | Q[uiet] | R[oute] | ROUTES | T[tl] | U[nban]>";
const char* const k_list_syntax = "IP ROUTE L[ist] [ipaddr] [bits] [d|v|n|e|i|k|r|s|u|w]";

int print_result(Out* os, int rc) {
    if (rc == 0)
        txt_printf(os, TXT_OK);
    else
        txt_print_error(os, rc);
    return 0;
}

// A gateway argument: "*" or 0.0.0.0 mean none (*out null); 0, or -12.
int gateway_arg(const char* text, const char** out) {
    *out = nullptr;
    if (!std::strcmp(text, "*")) return 0;
    if (net_is_dotted_quad(text) && ip_aton(text) == 0) return 0;
    if (std::strlen(text) < 3) return -12;
    *out = text;
    return 0;
}

// "a.b.c.d/bits" or "a.b.c.d": 0, or -12.
int dest_arg(const char* text, uint32_t* dest, int* bits) {
    const char* slash = std::strchr(text, '/');
    char addr[20];
    if (slash) {
        size_t n = static_cast<size_t>(slash - text);
        if (n == 0 || n >= sizeof addr || std::strspn(text, "0123456789.") != n) return -12;
        if (!slash[1] || !util_is_digits(slash + 1) || std::strlen(slash + 1) > 3) return -12;
        std::memcpy(addr, text, n);
        addr[n] = 0;
        *bits = std::atoi(slash + 1);
        *dest = ip_aton(addr);
    } else {
        if (!net_is_dotted_quad(text)) return -12;
        *bits = 32;
        *dest = ip_aton(text);
    }
    return *bits > 32 ? -12 : 0;
}

// A command file (no session) sees everything.
bool level_sees_private(const CmdCtx& ctx) {
    return ctx.access_bit == CMD_ACCESS_FILE || ctx.level > LEVEL_SYSOP;
}

bool gateway_is_private(const IpRoute* r) {
    return r->gateway && net_is_dotted_quad(r->gateway) && ip_is_private(ip_aton(r->gateway));
}

void route_line(Out* os, const IpRoute* r) {
    char dest[16];
    ip_ntoa(dest, r->dest);
    unsigned long left =
        r->timer.state == TIMER_RUNNING ? static_cast<unsigned long>(r->timer.remaining) / 18 : 0;
    out_printf(os, "%-15s  %2d  %-24s  %-4d  %c     %-6d  %-5lu  %c\r", dest, r->bits,
               r->gateway ? r->gateway : "0.0.0.0", r->port_number, r->mode, r->metric, left,
               (r->flags & IP_ROUTE_PRIVATE) ? 'P' : ' ');
}

bool route_cmd_refused(const CmdCtx& ctx) {
    if (g_ip.route_cmd || ctx.access_bit == CMD_ACCESS_FILE || ctx.level > LEVEL_USER) return false;
    txt_printf_err(ctx.out, TXT_SYSOP_ONLY);
    return true;
}

// The route list with the filters of IP ROUTE LIST (words after the first).
int route_list(CmdCtx& ctx, int argc, char** argv) {
    if (route_cmd_refused(ctx)) return 0;
    uint32_t addr = 0;
    int bits = 32;
    bool by_addr = false;
    char mode = 0;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z')) {
            mode = static_cast<char>(w[0] | 0x20);
        } else if (net_is_dotted_quad(w)) {
            addr = ip_aton(w);
            by_addr = true;
        } else if (util_is_digits(w) && w[0] && std::atoi(w) >= 1 && std::atoi(w) <= 32) {
            bits = std::atoi(w);
        } else {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, w);
            txt_printf(ctx.out, TXT_SYNTAX, k_list_syntax);
            return 0;
        }
    }
    if (mode == 'w') mode = 'k';
    txt_printf(ctx.out, TXT_IP_ROUTES);
    txt_printf(ctx.out, TXT_ROUTE_HEADING);
    bool sees_private = level_sees_private(ctx);
    auto shown = [&](const IpRoute* r) {
        if (!sees_private &&
            ((r->flags & IP_ROUTE_PRIVATE) || ip_is_private(r->dest) || gateway_is_private(r)))
            return false;
        return true;
    };
    if (argc < 2 && g_ip_default_route && shown(g_ip_default_route))
        route_line(ctx.out, g_ip_default_route);
    uint32_t mask = net_prefix_mask(bits);
    for (const IpRoute* r = g_ip_routes; r; r = list_next(r)) {
        if (by_addr && (r->dest & mask) != (addr & mask)) continue;
        if (mode && r->mode != mode) continue;
        if (shown(r)) route_line(ctx.out, r);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

// ---- IP ROUTE ----

int route_add(CmdCtx& ctx, int argc, char** argv) {
    return print_result(ctx.out, ip_route_add_args(argc - 1, argv + 1));
}

int route_addprivate(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 2 && !strcasecmp(argv[2], "encap")) {
        uint32_t dest;
        int bits;
        const char* gw;
        if (dest_arg(argv[1], &dest, &bits) < 0 || gateway_arg(argv[3], &gw) < 0)
            return print_result(ctx.out, -12);
        return print_result(ctx.out, ip_route_add(dest, bits, gw, 0, 'e', 2, 0, true));
    }
    char metric[] = "2", priv[] = "P";
    char* args[6] = {argv[1],
                     argv[2],
                     argc > 3 ? argv[3] : nullptr,
                     argc > 4 ? argv[4] : nullptr,
                     argc > 5 ? argv[5] : metric,
                     priv};
    if (argc < 5) return print_result(ctx.out, -11);
    return print_result(ctx.out, ip_route_add_args(6, args));
}

int route_cmd_setting(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_byte(ctx, &g_ip.route_cmd, argc, argv, "IP Route Cmd");
    return 0;
}

int route_drop(CmdCtx& ctx, int argc, char** argv) {
    if (!strcasecmp(argv[1], "default")) {
        if (ip_route_delete_default() == 0) return print_result(ctx.out, 0);
        out_puts_colour(ctx.out, COL_ERROR, "No such route: default\r");
        return 0;
    }
    if (!net_is_dotted_quad(argv[1])) return print_result(ctx.out, -12);
    // Without a prefix length the route to the one host is meant; the
    // answer names the route it looked for, so that a missing length shows.
    int bits = argc > 2 ? std::atoi(argv[2]) : 32;
    uint32_t dest = ip_aton(argv[1]);
    if (ip_route_delete(dest, bits) == 0) return print_result(ctx.out, 0);
    char text[16];
    ip_ntoa(text, dest);
    out_printf_colour(ctx.out, COL_ERROR, "No such route: %s/%d\r", text, bits);
    return 0;
}

int route_default(CmdCtx& ctx, int argc, char** argv) {
    char mode = argc > 3 ? static_cast<char>(argv[3][0] | 0x20) : 'd';
    const char* gw = nullptr;
    if (argc > 2 && gateway_arg(argv[2], &gw) < 0) return print_result(ctx.out, -12);
    if (!std::strchr(IP_ROUTE_MODES, mode)) return print_result(ctx.out, -1);
    return print_result(ctx.out, ip_route_set_default(std::atoi(argv[1]), gw, mode));
}

int route_load(CmdCtx& ctx, int, char**) {
    return print_result(ctx.out, ip_load_routes() < 0 ? -1 : 0);
}

int route_lookup(CmdCtx& ctx, int, char** argv) {
    uint32_t addr = ip_cmd_resolve(ctx, argv[1]);
    if (!addr) return 0;
    char text[16];
    ip_ntoa(text, addr);
    out_printf(ctx.out, "Route to %s", text);
    const IpRoute* r = ip_route_lookup(addr);
    if (!r) {
        out_puts(ctx.out, " not found\r");
        return 0;
    }
    out_printf(ctx.out, "/%d is via %s", r->bits, r->gateway ? r->gateway : text);
    if (r->mode == 'd' || r->mode == 'v' || r->mode == 'n')
        out_printf(ctx.out, " on port %d", r->port_number);
    out_printf(ctx.out, ", mode %c\r", r->mode);
    return 0;
}

// clang-format off
const CommandEntry k_route_table[] = {
    {"add", 4, SYSOP_F, route_add, "IP R[oute] A[dd] <host>[/len] <gateway> <port> <d|v|n|e|i|k|r|s|u> [metric [private]", "Adds route[s] to IP routing table"},
    {"addprivate", 4, SYSOP_F, route_addprivate, "IP R[oute] ADDP[rivate] <host>[/len] <mode> <gateway>", "Adds 'private' IP route that is not shown to non-sysops"},
    {"cmd", 1, SYSOP_F, route_cmd_setting, "IP R[oute] C[md] [0-1]", "Controls user visibility of IP routes table"},
    {"drop", 2, SYSOP_F, route_drop, "IP R[oute] D[rop] <host> <len>", "Removes route from IP routing table"},
    {"default", 2, SYSOP_F, route_default, "IP R[oute] D[efault] <port> [gateway [d|v|n|e|i|k|r|s|u]]", "Sets 'default' IP route"},
    {"list", 1, SYSOP_F, route_list, k_list_syntax, "Displays the IP routing table"},
    {"load", 1, SYSOP_F, route_load, "IP R[oute] LO[ad]", "Re-loads everything from IPROUTE.SYS"},
    {"lookup", 2, SYSOP_ONLY, route_lookup, "IP R[oute] LOO[kup] <host>", "Displays IP routing to <host>"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

// ---- IP BAN ----

int ban_add_words(Out* os, int argc, char** argv) {
    if (!net_is_dotted_quad(argv[0])) return print_result(os, -12);
    uint32_t mask = 0xFFFFFFFFu;
    if (argc > 1) {
        if (!net_is_dotted_quad(argv[1])) return print_result(os, -12);
        mask = ip_aton(argv[1]);
    }
    return print_result(os, ip_ban_add_mask(ip_aton(argv[0]), mask));
}

int ban_add(CmdCtx& ctx, int argc, char** argv) {
    return ban_add_words(ctx.out, argc - 1, argv + 1);
}

int ban_drop(CmdCtx& ctx, int, char** argv) {
    if (!net_is_dotted_quad(argv[1])) return print_result(ctx.out, -12);
    return print_result(ctx.out, ip_unban(ip_aton(argv[1])));
}

int ban_list(CmdCtx& ctx, int, char**) {
    out_puts_colour(ctx.out, COL_HEADING, "Banned IP's:\r\r");
    out_puts(ctx.out, "  IP Address       Netmask          Type  Hits           Last-hit\r");
    for (int i = 0; i < ip_ban_count(); i++) {
        const IpBan* b = ip_ban_at(i);
        char a[16], m[16];
        ip_ntoa(a, b->addr);
        ip_ntoa(m, b->mask);
        out_printf(ctx.out, "  %-15s  %-15s  %s  %-15lu", a, m,
                   b->kind == IP_BAN_AUTO ? "Auto" : "Manu", static_cast<unsigned long>(b->hits));
        if (b->last_hit) out_puts(ctx.out, util_fmt_date_time(static_cast<time_t>(b->last_hit)));
        out_puts(ctx.out, "\r");
    }
    return 0;
}

int ban_save(CmdCtx& ctx, int, char**) {
    return print_result(ctx.out, ip_save_bans());
}

// "TCP", "UDP" or "ALL" by the first letter; 0 for anything else.
uint8_t protocol_word(const char* w) {
    switch (w[0] | 0x20) {
    case 't':
        return IP_BAN_TCP;
    case 'u':
        return IP_BAN_UDP;
    case 'a':
        return IP_BAN_TCP | IP_BAN_UDP;
    default:
        return 0;
    }
}

// The range of IP BAN PORT ADD/DROP: 0, or -1 after saying what is wrong.
int port_range(Out* os, int argc, char** argv, uint8_t* protocols, uint16_t* first,
               uint16_t* last) {
    *protocols = protocol_word(argv[1]);
    if (!*protocols) {
        out_puts_colour(os, COL_ERROR, "Protocols: T[CP] | U[DP] | A[LL]\r");
        return -1;
    }
    long start = std::atol(argv[2]);
    if (start <= 0 || start > 65535) {
        out_printf_colour(os, COL_ERROR, "Invalid start port [%ld]\r", start);
        return -1;
    }
    long end = start;
    if (argc > 3) {
        end = std::atol(argv[3]);
        if (end <= 0 || end > 65535) {
            out_printf_colour(os, COL_ERROR, "Invalid end port [%ld]\r", end);
            return -1;
        }
        if (end < start) {
            out_puts_colour(os, COL_ERROR, "End port must be >= start!\r");
            return -1;
        }
    }
    *first = static_cast<uint16_t>(start);
    *last = static_cast<uint16_t>(end);
    return 0;
}

int port_add(CmdCtx& ctx, int argc, char** argv) {
    uint8_t p;
    uint16_t first, last;
    if (port_range(ctx.out, argc, argv, &p, &first, &last) < 0) return 0;
    return print_result(ctx.out, ip_portban_add(first, last, p));
}

int port_drop(CmdCtx& ctx, int argc, char** argv) {
    uint8_t p;
    uint16_t first, last;
    if (port_range(ctx.out, argc, argv, &p, &first, &last) < 0) return 0;
    return print_result(ctx.out, ip_portban_drop(first, last, p));
}

int port_list(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "Banned (honeypot) ports:\r\r");
    out_puts(ctx.out, "  Start  End    Last-hit     Hits       Protocols\r");
    for (int i = 0; i < ip_portban_count(); i++) {
        const IpPortBan* p = ip_portban_at(i);
        out_printf(ctx.out, "  %-5d  %-5d  %s  %-10u", p->first, p->last,
                   util_fmt_ddmm_hhmm(static_cast<time_t>(p->last_hit)),
                   static_cast<unsigned>(p->hits));
        if (p->protocols & IP_BAN_TCP) out_puts(ctx.out, " TCP");
        if (p->protocols & IP_BAN_UDP) out_puts(ctx.out, " UDP");
        out_puts(ctx.out, "\r");
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

// clang-format off
const CommandEntry k_port_table[] = {
    {"add", 3, SYSOP_F, port_add, "IP B[an] P[ort] A[dd] <TCP|UDP|ALL> <start> [end]", "Add TCP/UDP 'honeypot' port[s]"},
    {"drop", 4, SYSOP_F, port_drop, "IP B[an] P[ort] D[rop] <TCP|UDP|ALL> <start> <end>", "Remove TCP/UDP 'honeypot' port[s]"},
    {"list", 1, SYSOP_F, port_list, "IP B[an] P[ort] L[ist]", "List TCP/UDP 'honeypot' port[s]"},
    {"save", 1, SYSOP_F, ban_save, "IP B[an] P[ort] S[ave]", "Save TCP/UDP 'honeypot' port[s] to disk"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

int ban_port(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_port_table, argc, argv,
                          "IP B[an] P[ort] <A[dd] | D[rop] | L[ist] | S[ave]>");
}

const char* const k_ban_syntax =
    "IP B[an] <<ipaddr> [netmask] | A[dd] | D[rop] | L[ist] | P[ort] | S[ave]>";

// clang-format off
const CommandEntry k_ban_table[] = {
    {"add", 2, SYSOP_F, ban_add, "IP B[an] A[dd] <ipaddr> [netmask]", "Add IP address[es] to 'banned' list"},
    {"drop", 2, SYSOP_F, ban_drop, "IP B[an] D[rop] <ipaddr>", "Remove IP address[es] from 'banned' list"},
    {"list", 1, SYSOP_F, ban_list, "IP B[an] L[ist]", "List the 'banned' IP addreses"},
    {"port", 2, SYSOP_F, ban_port, "IP B[an] P[ort] <A[dd] | D[rop] | L[ist] | S[ave]>", "Display/edit TCP/UDP 'honeypot' ports"},
    {"save", 1, SYSOP_F, ban_save, "IP B[an] S[ave]", "Save the 'banned' IP list to disk"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on

int ip_ban(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9')
        return ban_add_words(ctx.out, argc - 1, argv + 1);
    if (argc < 2 || cmd_dispatch(ctx, k_ban_table, argc - 1, argv + 1) < 0)
        txt_printf_err(ctx.out, TXT_SYNTAX, k_ban_syntax);
    return 0;
}

// ---- IP CONFIG, HEARD, TTL, QUIET, UNBAN ----

void label(Out* os, const char* text) {
    out_puts_colour(os, -5, text);
}

void port_block(Out* os, const Port* p, bool ether) {
    const Interface* i = p->iface;
    out_printf(os, "\r   %sPort (%d):\r\r", ether ? "Ethernet" : "", p->number);
    label(os, "\tDescription:\t\t");
    out_puts(os, p->id ? p->id : "");
    label(os, "\r\tInterfaceNum:\t\t");
    out_printf(os, "%-3d", p->iface_number);
    label(os, " MTU: ");
    out_printf(os, "%-4d", i ? i->mtu : 0);
    if (i && i->device) {
        label(os, "\tName: ");
        out_puts(os, i->device);
    }
    out_puts(os, "\r");
    if (ether) {
        char mac[18];
        label(os, "\tDHCP Enabled:\t\t");
        out_puts(os, (p->flags & PORT_DHCP) ? "Yes" : "No");
        label(os, "\r\tPhysical Address:\t");
        out_printf(os, "%s\r", eth_mac_text(mac, i->ethaddr));
    }
    char a[16], m[16];
    ip_ntoa(a, p->ipaddress == 0xFFFFFFFFu ? 0 : p->ipaddress);
    ip_ntoa(m, p->netmask);
    label(os, "\tIP Address:\t\t");
    out_puts(os, a);
    label(os, "\tSubnet Mask: ");
    out_printf(os, "%s\r", m);
    int proto = i ? static_cast<int>(i->protocol) : static_cast<int>(PR_NONE);
    if ((proto == PR_AXIP || proto == PR_AXUDP || proto == PR_AXTCP) && p->iplink) {
        char l[16];
        ip_ntoa(l, p->iplink_addr);
        label(os, "\tIPLINK Address:\t\t");
        out_printf(os, "%s\t(%s)\r", p->iplink, l);
    }
}

int ip_config(CmdCtx& ctx, int, char**) {
    bool ether = eth_port_present();
    char addr[16];
    out_puts_colour(ctx.out, -3, "IP Configuration:\r");
    label(ctx.out, "\r\tHost Name:\t\t");
    out_puts(ctx.out, g_hostname);
    label(ctx.out, "\r\tDomain Suffix:\t\t");
    out_puts(ctx.out, g_cfg.domain[0] ? g_cfg.domain : "ampr.org");
    label(ctx.out, "\r\tPrimary IP Address:\t");
    ip_ntoa(addr, g_cfg.ip_address);
    out_puts(ctx.out, addr);
    label(ctx.out, "\r\tEthernet LAN:\t\t");
    out_puts(ctx.out, ether ? "Direct, via QN IP stack" : "Indirect, via Linux IP stack");
    label(ctx.out, "\r\tDefault TTL:\t\t");
    out_printf(ctx.out, "%d", g_ip.default_ttl);
    label(ctx.out, "\r\tStealth Level:\t\t");
    out_printf(ctx.out, "%d ", g_ip.quiet);
    if (!g_ip.quiet) {
        out_puts(ctx.out, "(Normal)\r");
    } else {
        out_puts(ctx.out, "(No:");
        if (g_ip.quiet & IP_QUIET_ECHO) out_puts(ctx.out, " Echo");
        if (g_ip.quiet & IP_QUIET_PROTO) out_puts(ctx.out, " ProtUnreach");
        if (g_ip.quiet & IP_QUIET_TCP_RST) out_puts(ctx.out, " TCP-RST");
        if (g_ip.quiet & IP_QUIET_ICMP_ERR) out_puts(ctx.out, " ICMPerr");
        out_puts(ctx.out, ")\r");
    }
    label(ctx.out, "\tIP Filtering:\t\t");
    out_puts(ctx.out, acl_rule_count() ? "Enabled" : "Disabled");
    label(ctx.out, "\r\tIP Routing Enabled:\t");
    out_puts(ctx.out, "Via QN ports & Encap modes only");
    label(ctx.out, "\r\tIPIP (94) Enabled:\t");
    out_printf(ctx.out, "Via QN ports%s", ether || g_cfg.ip_ip != 1 ? " only" : " and localhost");
    label(ctx.out, "\r\tIPENCAP (4) Enabled:\t");
    out_printf(ctx.out, "Via QN ports%s",
               ether || g_cfg.ip_encap != 1 ? " only" : " and localhost");
    label(ctx.out, "\r\tIPUDP Enabled:\t\t");
    if (g_cfg.ip_udp_port > 0)
        out_printf(ctx.out, "Via %s only, UDP: %d\r", ether ? "QN ports" : "localhost",
                   g_cfg.ip_udp_port);
    else
        out_puts(ctx.out, "No\r");
    label(ctx.out, "\tDNS Server(s):\t");
    if (ip_name_server_count()) {
        for (int i = 0; i < ip_name_server_count(); i++) {
            ip_ntoa(addr, ip_name_server_at(i));
            out_printf(ctx.out, "\t%s", addr);
        }
        out_puts(ctx.out, "\r");
    } else {
        out_puts(ctx.out, "\tKernal Resolver\r");
    }
    if (const IpRoute* d = g_ip_default_route) {
        label(ctx.out, "\tDefault Route:\t\t");
        out_printf(ctx.out, "Via port: %d, mode: %c", d->port_number, d->mode);
        if (d->gateway) out_printf(ctx.out, ", gateway: %s", d->gateway);
        out_puts(ctx.out, "\r");
    }
    int shown = 0;
    for (const Port* p = g_ports; p && shown < 3; p = list_next(p))
        if (p->iface && p->iface->protocol == PR_ETHER) {
            port_block(ctx.out, p, true);
            shown++;
        }
    for (const Port* p = g_ports; p; p = list_next(p)) {
        int proto = p->iface ? static_cast<int>(p->iface->protocol) : static_cast<int>(PR_NONE);
        if (proto == PR_ETHER) continue;
        bool link = proto == PR_AXIP || proto == PR_AXUDP || proto == PR_AXTCP;
        if (link || p->ipaddress != g_cfg.ip_address) port_block(ctx.out, p, false);
    }
    return 0;
}

int ip_heard(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "\r\rIP Address      Last Heard         Packets / Bytes\r");
    for (int i = 0; i < ip_heard_count(); i++) {
        const IpHeardEntry* e = ip_heard_at(i);
        char a[16];
        ip_ntoa(a, e->address);
        out_printf(ctx.out, "%-15s %s  %.0f / %.0f\r", a,
                   util_fmt_date_time(static_cast<time_t>(e->last_heard)),
                   static_cast<double>(e->packets), static_cast<double>(e->bytes));
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int ip_ttl(CmdCtx& ctx, int argc, char** argv) {
    // A TTL of 0 would silence every datagram of the node's own.
    if (argc > 1 && std::atoi(argv[1]) == 0 && argv[1][0] != '-') {
        txt_printf(ctx.out, TXT_OUT_OF_RANGE, 0);
        argc = 1;
    }
    cmd_param_byte(ctx, &g_ip.default_ttl, argc, argv, "IP TTL");
    return 0;
}

int ip_quiet(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_byte(ctx, &g_ip.quiet, argc, argv, "Stealth level");
    return 0;
}

int ip_unban_cmd(CmdCtx& ctx, int, char** argv) {
    if (!net_is_dotted_quad(argv[1])) return print_result(ctx.out, -12);
    return print_result(ctx.out, ip_unban(ip_aton(argv[1])));
}

int ip_route(CmdCtx& ctx, int argc, char** argv) {
    if (cmd_dispatch(ctx, k_route_table, argc - 1, argv + 1) < 0)
        out_puts(ctx.out, "Subcmds: ADD, DROP, DEFAULT, LIST, LOAD, LOOKUP\r");
    return 0;
}

int ip_routes(CmdCtx& ctx, int, char**) {
    char word[] = "ROUTES";
    char* args[] = {word};
    return route_list(ctx, 1, args);
}

// clang-format off
const CommandEntry k_ip_table[] = {
    {"ban", 2, SYSOP_F, ip_ban, k_ban_syntax, "Show / modify banned IP addresses / TCP ports"},
    {"config", 0, SYSOP_F, ip_config, "IP C[onfig]", "Show IP configuration"},
    {"heard", 0, SYSOP_F, ip_heard, "IP H[eard]", "Show IP adresses heard"},
    {"route", 2, SYSOP_F, ip_route, "IP ROUTE <add[private] | drop | default | list | load | lookup>", "Show / modify IP routing"},
    {"routes", 1, ALL, ip_routes, "IP ROUTES", "Show IP routing table"},
    {"ttl", 1, SYSOP_F, ip_ttl, "IP T[tl] [1-255]", "Sets default Time To Live for IP datagrams"},
    {"quiet", 1, SYSOP_F, ip_quiet, "IP Q[uiet] [0-255]", "Display or set IP stealth level"},
    {"unban", 2, SYSOP_F, ip_unban_cmd, "IP U[nban] <ipaddr>", "Removes an IP address from the 'banned' list"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int ip_route_add_args(int argc, char** args) {
    if (argc < 4 || !args[0] || !args[1] || !args[2] || !args[3]) return -11;
    uint32_t dest;
    int bits;
    if (dest_arg(args[0], &dest, &bits) < 0) return -12;
    const char* gw;
    if (gateway_arg(args[1], &gw) < 0) return -12;
    int metric = argc > 4 && args[4]                                      ? std::atoi(args[4])
                 : gw && !(net_is_dotted_quad(gw) && ip_aton(gw) == dest) ? 2
                                                                          : 1;
    bool is_private = argc > 5 && args[5];
    char mode = static_cast<char>(args[3][0] | 0x20);
    return ip_route_add(dest, bits, gw, std::atoi(args[2]), mode, metric, 0, is_private);
}

int ip_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_ip_table, argc, argv, k_ip_syntax);
}

int iproutes_cmd(CmdCtx& ctx, int, char**) {
    char word[] = "IPR";
    char* args[] = {word};
    return route_list(ctx, 1, args);
}
