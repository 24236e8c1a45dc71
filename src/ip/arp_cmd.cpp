// The ARP command: the cache and its settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "ip/arp.h"
#include "ip/ip.h"
#include "link/port.h"
#include "net/net.h"

namespace {
constexpr uint32_t SYSOP_F = 0x3c, ALL_F = 0x1f;
const char* const k_type_names[] = {"Netrom", "Ethernet", "X", "AX25"};
const char* const k_syntax =
    "ARP [ A[dd] | C[md]  | D[rop] | F[lush] | LE[arn] | L[ist] | M[axq] | "
    "P[ublish] | T[imeout] | W[ait] ]";

// The session's level; a command file counts as level 3.
int level(const CmdCtx& ctx) {
    return ctx.access_bit == CMD_ACCESS_FILE ? LEVEL_TRUSTED : ctx.level;
}

// The access byte's test: 0 allowed, else the refusal's text.
int refusal(const CmdCtx& ctx) {
    int l = level(ctx);
    uint8_t a = g_arp.cmd_access;
    if (!((a & 0x04) || l > 1) || !((a & 0x02) || l > 2)) return TXT_SYSOP_ONLY;
    if (!((a & 0x01) || l > 3)) return TXT_CONSOLE_ONLY;
    return 0;
}

bool lists_private(const CmdCtx& ctx) {
    int l = level(ctx);
    uint8_t a = g_arp.cmd_access;
    return ((a & 0x20) || l > 1) && ((a & 0x10) || l > 2) && ((a & 0x08) || l > 3);
}

// A type word as an abbreviation of a type name (case ignored).
int type_abbrev(const char* word) {
    size_t n = std::strlen(word);
    for (int i = 0; i < ARP_HW_TYPES; i++)
        if (n && strncasecmp(k_type_names[i], word, n) == 0) return i;
    return -1;
}

int list(CmdCtx& ctx, int, char**) {
    if (int t = refusal(ctx)) return txt_printf_err(ctx.out, t), 0;
    out_puts_colour(ctx.out, COL_PROMPT, "ARP:\r");
    txt_printf(ctx.out, TXT_ARP_HEADING);
    bool priv = lists_private(ctx);
    for (const ArpEntry* e = g_arp_entries; e; e = list_next(e)) {
        if (!priv && ip_is_private(e->ip)) continue;
        char a[16], hw[AX25_PATH_TEXT_MAX + 8];
        ip_ntoa(a, e->ip);
        if (e->flags & ARP_PENDING)
            hw[0] = 0;
        else
            arp_hwaddr_text(hw, sizeof hw, e->hwaddr, e->hwlen, e->hwtype);
        int left = e->timer.state == TIMER_RUNNING ? e->timer.remaining * 55 / 1000 : 0;
        out_printf(ctx.out, "%-15s  %-10s  %3d  %3d  %s\r", a, k_type_names[e->hwtype & 3], left,
                   e->queued, hw);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int add(CmdCtx& ctx, int, char** argv) {
    int type = type_abbrev(argv[2]);
    const ArpHwType* t = arp_hwtype(type);
    bool publish = (argv[0][0] | 0x20) == 'p';
    if (!t || !t->registered || !net_is_dotted_quad(argv[1]))
        return txt_print_error(ctx.out, -1), 0;
    char text[AX25_PATH_TEXT_MAX + 8];
    util_strncpy(text, argv[3], sizeof text - 1);
    util_strupr(text);
    uint8_t hw[ARP_HWADDR_MAX] = {};
    int len = arp_hwaddr_parse(hw, text, type);
    // A path of digipeaters is the sysop's own route; a proxy answers with
    // one address only.
    bool ok = len == t->addr_len || (!publish && type == ARP_HW_AX25 && len > t->addr_len);
    if (!ok) return txt_print_error(ctx.out, -1), 0;
    if (!arp_add(ip_aton(argv[1]), type, len, hw, publish ? ARP_PUBLISHED : 0))
        return txt_print_error(ctx.out, -1), 0;
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int drop(CmdCtx& ctx, int, char** argv) {
    int type = -1;
    for (int i = 0; i < ARP_HW_TYPES; i++)
        if (!strcasecmp(argv[2], k_type_names[i])) type = i;
    // The type is named in full, as the list shows it; a type this node
    // does not use has no entries to drop.
    if (type < 0) return txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[2]), 0;
    const ArpHwType* t = arp_hwtype(type);
    ArpEntry* e = t && t->registered ? arp_find(type, ip_aton(argv[1])) : nullptr;
    if (!e) return out_print_result(ctx.out, -1), 0;
    arp_entry_free(e);
    txt_printf(ctx.out, TXT_OK);
    return 0;
}

int flush(CmdCtx& ctx, int, char**) {
    out_printf(ctx.out, "%d entries deleted\r", arp_flush_timed());
    return 0;
}

bool on_word(const char* w) {
    return strcasecmp(w, "off") != 0;
}

int learn(CmdCtx& ctx, int argc, char** argv) {
    if (!(argv[1][0] >= '0' && argv[1][0] <= '9')) {
        if (strcasecmp(argv[1], "default") != 0) return txt_printf(ctx.out, TXT_ERROR), 0;
        if (argc > 2) g_arp.learn_default = on_word(argv[2]) ? 1 : 0;
        out_printf(ctx.out, "ARP Learn Default = %s\r", g_arp.learn_default ? "ON" : "OFF");
        return 0;
    }
    Port* p = port_find(std::atoi(argv[1]));
    if (!p) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    if (argc > 2) {
        if (on_word(argv[2]))
            p->flags |= PORT_ARP_LEARN_ON;
        else
            p->flags &= ~PORT_ARP_LEARN_ON;
        p->flags |= PORT_ARP_LEARN_OWN;
    }
    bool on = (p->flags & PORT_ARP_LEARN_OWN) ? (p->flags & PORT_ARP_LEARN_ON) != 0
                                              : g_arp.learn_default != 0;
    out_printf(ctx.out, "ARP LEARN port %d is %s\r", p->number, on ? "ON" : "OFF");
    return 0;
}

int cmd_setting(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_byte(ctx, &g_arp.cmd_access, argc, argv, "ARP Cmd");
    return 0;
}

int maxq(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_int(ctx, &g_arp.maxq, argc, argv, "ARP MAXQ");
    if (g_arp.maxq > 32767) g_arp.maxq = 32767;
    return 0;
}

int timeout(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_int(ctx, &g_arp.timeout_s, argc, argv, "ARP Timeout");
    return 0;
}

int wait(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_int(ctx, &g_arp.wait_s, argc, argv, "ARP Wait");
    return 0;
}

// clang-format off
const CommandEntry k_arp_table[] = {
    {"add", 4, SYSOP_F, add, "ARP A[dd] <host> <ax25 | netrom | ether> <addr>", "Adds an entry to the ARP table"},
    {"cmd", 1, SYSOP_F, cmd_setting, "ARP C[md] [0-255]", "Controls ARP commands' visibility & access"},
    {"drop", 3, SYSOP_F, drop, "ARP D[rop] <host> <hwtype>", "Removes an entry from the ARP table"},
    {"flush", 1, SYSOP_F, flush, "ARP F[lush]", "Removes all pending resolutions from ARP table"},
    {"list", 1, ALL_F, list, "ARP L[ist]", "Lists the ARP table entries"},
    {"learn", 2, SYSOP_F, learn, "ARP LE[arn] <port | default> [ON | OFF]", "Controls learning of ARP info from overheard traffic"},
    {"maxq", 1, SYSOP_F, maxq, "ARP M[axq] [0-32767]", "No. of datagrams to queue pending resolution"},
    {"publish", 4, SYSOP_F, add, "ARP P[ublish] <host> <ax25 | netrom | ether> <addr>", "Adds a proxy entry to the ARP table"},
    {"timeout", 1, SYSOP_F, timeout, "ARP T[imeout] [secs]", "Max lifetime of unrefreshed 'learned' ARP data"},
    {"wait", 1, SYSOP_F, wait, "ARP W[ait] [secs]", "Max time to wait for ARP reply"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int arp_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (int t = refusal(ctx)) return txt_printf_err(ctx.out, t), 0;
    if (argc < 2) return list(ctx, argc, argv);
    return cmd_subcommand(ctx, k_arp_table, argc, argv, k_syntax);
}
