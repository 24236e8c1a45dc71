// The IP access-control list and the ACL command.
#include "ip/acl_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/list.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/ip.h"
#include "net/net.h"

uint8_t g_acl_log;

namespace {
struct AclRule {
    AclRule* prev;
    AclRule* next;
    AclAddress src, dst;
    uint8_t protocol;
    uint8_t permit;
};
AclRule* s_rules;
int s_count;
// Room for a sysop's list, and a bound for what command files can add.
constexpr int k_rules_max = 256;

bool is_self(const AclAddress& s) {
    return s.addr == 0 && s.mask == 0xFFFFFFFFu;
}

bool addr_matches(const AclAddress& s, uint32_t addr, bool source) {
    if (is_self(s)) return ip_is_local(addr) || (source && addr == IP_LOOPBACK_ADDR);
    return (addr & s.mask) == (s.addr & s.mask);
}

void endpoint_text(char* out, size_t size, uint32_t addr, int port) {
    char a[16];
    ip_ntoa(a, addr);
    if (port)
        std::snprintf(out, size, "%s:%d", a, port);
    else
        std::snprintf(out, size, "%s", a);
}

void log_refusal(const IpHeader* h, int sport, int dport, int rule) {
    if (!g_acl_log) return;
    char src[24], dst[24];
    endpoint_text(src, sizeof src, h->source, sport);
    endpoint_text(dst, sizeof dst, h->dest, dport);
    if (g_acl_log & 0x01)
        log_printf(LOG_IP, LVL_NOTICE, "ACL rule %d denied %s -> %s ptcl %d", rule, src, dst,
                   h->protocol);
    if (g_acl_log & 0x02)
        ids_event(IDS_FAILURE, "%s -> %s ptcl %d blocked (ACL rule %d)", src, dst, h->protocol,
                  rule);
}

void address_text(char* out, size_t size, const AclAddress& s) {
    char a[16], m[16];
    ip_ntoa(a, s.addr);
    int n = std::snprintf(out, size, "%s", a);
    if (s.mask != 0xFFFFFFFFu && n >= 0 && static_cast<size_t>(n) < size) {
        ip_ntoa(m, s.mask);
        n += std::snprintf(out + n, size - static_cast<size_t>(n), " [%s]", m);
    }
    if (s.port && n >= 0 && static_cast<size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<size_t>(n), " %d", s.port);
}

AclRule* rule_at(int number) {
    return number >= 1 ? static_cast<AclRule*>(list_nth(s_rules, number - 1)) : nullptr;
}

int rule_number(const char* text) {
    return util_is_digits(text) ? std::atoi(text) : -1;
}

int cmd_add(CmdCtx& ctx, int argc, char** argv) {
    AclAddress src, dst;
    if (acl_parse_address(argv[1], &src) < 0)
        return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]), 0;
    if (acl_parse_address(argv[2], &dst) < 0)
        return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[2]), 0;
    int proto = 0;
    if (argc > 3) {
        if (!util_is_digits(argv[3]) || std::atoi(argv[3]) > 255)
            return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[3]), 0;
        proto = std::atoi(argv[3]);
    }
    bool permit = argv[0][0] == 'P' || argv[0][0] == 'p';
    if (acl_rule_add(src, dst, proto, permit) < 0) return txt_printf(ctx.out, TXT_NO_MEMORY), 0;
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int cmd_move(CmdCtx& ctx, int, char** argv) {
    int n = rule_number(argv[1]);
    AclRule* r = rule_at(n);
    if (!r) return txt_printf(ctx.out, TXT_OUT_OF_RANGE, n), 0;
    char d = static_cast<char>(argv[2][0] & ~0x20);
    if (d != 'U' && d != 'D') return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[2]), 0;
    if ((d == 'U' && n == 1) || (d == 'D' && n == s_count))
        return txt_printf(ctx.out, TXT_ERROR), 0;
    AclRule* other = d == 'U' ? rule_at(n - 1) : rule_at(n + 1);
    list_remove(&s_rules, r);
    if (d == 'U') {
        list_insert_before(&s_rules, r, other);
    } else {
        AclRule* after = list_next(other);
        if (after)
            list_insert_before(&s_rules, r, after);
        else
            list_append(&s_rules, r);
    }
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int cmd_remove(CmdCtx& ctx, int, char** argv) {
    int n = rule_number(argv[1]);
    AclRule* r = rule_at(n);
    if (!r) return txt_printf(ctx.out, TXT_OUT_OF_RANGE, n), 0;
    list_remove(&s_rules, r);
    mem_free(r);
    s_count--;
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int cmd_view(CmdCtx& ctx, int, char**) {
    out_puts_colour(ctx.out, COL_HEADING, "IP Access Control List:\r\r");
    out_puts(ctx.out,
             "#  Action  Source IP [Mask] SvcPort        Dest IP [Mask] SvcPort        Proto\r");
    int n = 1;
    for (const AclRule* r = s_rules; r; r = list_next(r), n++) {
        char src[48], dst[48];
        address_text(src, sizeof src, r->src);
        address_text(dst, sizeof dst, r->dst);
        out_printf(ctx.out, "%-2d %s  %-30s  %-30s  %d\r", n, r->permit ? "Permit" : "  Deny", src,
                   dst, r->protocol);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int cmd_log(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') {
        int v = std::atoi(argv[1]);
        if (v > 3)
            txt_printf(ctx.out, TXT_OUT_OF_RANGE, v);
        else
            g_acl_log = static_cast<uint8_t>(v);
    }
    out_printf(ctx.out, "ACL Log level = %d\r", g_acl_log);
    return 0;
}

constexpr uint32_t SYSOP_F = 0x3c;
const char* const k_acl_syntax = "AC[l] < D[eny] | L[og] | P[ermit] | R[emove] | V[iew] >";
// clang-format off
const CommandEntry k_acl_table[] = {
    {"Permit", 3, SYSOP_F, cmd_add, "AC[l] P[ermit] <srcip>[/mask][:port] <dstip>[/mask][:port] [proto]\r", "Add a \"permit\" rule to the TCP/IP filter list"},
    {"Deny", 3, SYSOP_F, cmd_add, "AC[l] D[eny] <srcip>[/mask][:port] <dstip>[/mask][:port] [proto]\r", "Add a \"deny\" rule to the TCP/IP filter list"},
    {"Move", 3, SYSOP_F, cmd_move, "AC[l] M[ove] <rule_number> <U[p] | D[own]", "Move a TCP/IP filter rule"},
    {"Remove", 2, SYSOP_F, cmd_remove, "AC[l] R[emove] <rule_number>", "Remove a TCP/IP filter rule"},
    {"View", 1, SYSOP_F, cmd_view, "AC[l] V[iew]", "View TCP/IP filter rules"},
    {"Log", 1, SYSOP_F, cmd_log, "AC[l] L[og] [on | off]", "Display/change ACL logging state"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int acl_parse_address(const char* text, AclAddress* out) {
    *out = AclAddress{0, 0, 0};
    if (!text) return -1;
    if (std::strcmp(text, "*") == 0) return 0;
    char buf[64];
    if (std::strlen(text) >= sizeof buf) return -1;
    std::snprintf(buf, sizeof buf, "%s", text);
    if (char* colon = std::strchr(buf, ':')) {
        *colon = 0;
        if (!util_is_digits(colon + 1) || std::strlen(colon + 1) > 5) return -1;
        long port = std::atol(colon + 1);
        if (port > 65535) return -1;
        out->port = static_cast<uint16_t>(port);
    }
    out->mask = 0xFFFFFFFFu;
    if (char* slash = std::strchr(buf, '/')) {
        *slash = 0;
        const char* m = slash + 1;
        if (net_is_dotted_quad(m))
            out->mask = ip_aton(m);
        else if (*m && util_is_digits(m) && std::strlen(m) <= 2 && std::atoi(m) <= 32)
            out->mask = net_prefix_mask(std::atoi(m));
        else
            return -1;
    }
    if (!net_is_dotted_quad(buf)) return -1;
    out->addr = ip_aton(buf);
    return 0;
}

int acl_rule_add(const AclAddress& src, const AclAddress& dst, int protocol, bool permit) {
    if (s_count >= k_rules_max) return -1;
    auto* r = mem_new<AclRule>();
    if (!r) return -1;
    r->src = src;
    r->dst = dst;
    r->protocol = static_cast<uint8_t>(protocol);
    r->permit = permit ? 1 : 0;
    list_append(&s_rules, r);
    s_count++;
    return 0;
}

int acl_rule_count() {
    return s_count;
}

void acl_rules_clear() {
    list_free_all(&s_rules);
    s_count = 0;
}

int acl_check(const IpHeader* h, const uint8_t* payload, int length) {
    if (!s_count) return 1;
    bool ports_known = (h->protocol == IP_PROTO_TCP || h->protocol == IP_PROTO_UDP) &&
                       !(h->frag & IP_OFFSET_MASK) && length >= 4;
    int sport = ports_known ? net_get16(payload) : 0;
    int dport = ports_known ? net_get16(payload + 2) : 0;
    // Name service to and from the configured name servers always passes.
    if (h->protocol == IP_PROTO_UDP && ports_known &&
        ((dport == 53 && ip_is_name_server(h->dest)) ||
         (sport == 53 && ip_is_name_server(h->source))))
        return 1;
    bool transport = h->protocol == IP_PROTO_TCP || h->protocol == IP_PROTO_UDP;
    int number = 1;
    for (const AclRule* r = s_rules; r; r = list_next(r), number++) {
        if (!addr_matches(r->src, h->source, true) || !addr_matches(r->dst, h->dest, false))
            continue;
        if (r->protocol && r->protocol != h->protocol) continue;
        if (transport) {
            // The ports of a later piece are unknown; it goes wherever its
            // first piece was allowed to go.
            if (h->frag & IP_OFFSET_MASK) return 1;
            if (length < 4) continue;
            if ((r->src.port && r->src.port != sport) || (r->dst.port && r->dst.port != dport))
                continue;
        }
        if (r->permit) return 1;
        log_refusal(h, sport, dport, number);
        return 0;
    }
    log_refusal(h, sport, dport, number);
    return 0;
}

int acl_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_acl_table, argc, argv, k_acl_syntax);
}
