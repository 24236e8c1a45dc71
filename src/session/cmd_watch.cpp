// Watching ports: the sessions that see a port's traffic (a bit per session
// slot in each port's watch mask), the WATCH command and the control lines
// of terminal programs, which choose the watched ports by a port mask.
#include <cstdio>
#include "base/command.h"
#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/port.h"
#include "session/command.h"
#include "session/session.h"

namespace {

int uplink_port(Session* s) {
    return s ? stream_port(&s->uplink) : -1;
}

// Ports whose traffic only sysops may watch: anything but KISS and AX.25.
bool sysop_only(const Port* p) {
    int proto = p->iface ? int(p->iface->protocol) : int(PR_NONE);
    return proto != PR_KISS && proto != PR_AX25;
}

enum WatchVerdict { WATCH_OK, WATCH_UPLINK, WATCH_SYSOP_ONLY };

// WATCH's rules, also applied to terminal-program control lines.
WatchVerdict may_watch(Session* s, const Port* p) {
    if (p->number == uplink_port(s)) return WATCH_UPLINK;
    if (s->level < LEVEL_SYSOP && sysop_only(p)) return WATCH_SYSOP_ONLY;
    return WATCH_OK;
}

bool watching(const Port* p, uint32_t slot) {
    return sess_port_mask_test(SESS_MASK_WATCH, p->number, slot);
}

} // namespace

// For every port in list order (position i): the slot's bit is cleared, then
// set again when bit i of the mask (or a mask of -1) selects the port and the
// slot's session may watch it as WATCH allows.
uint32_t cmd_watch_ports(uint32_t slot, uint32_t port_mask) {
    Session* owner = nullptr;
    for (Session* x = g_sessions; x && !owner; x = list_next(x))
        if (x->slot == slot && x->kind != KD_DEAD) owner = x;
    uint32_t result = 0;
    int i = 0;
    for (Port* p = g_ports; p; p = list_next(p), i++) {
        sess_port_mask_set(SESS_MASK_WATCH, p->number, slot, false);
        bool chosen = port_mask == 0xFFFFFFFFu || (i < 32 && (port_mask & (1u << i)));
        if (p->number == 0 || !chosen || !owner || may_watch(owner, p) != WATCH_OK) continue;
        if (sess_port_mask_set(SESS_MASK_WATCH, p->number, slot, true) < 0) continue;
        if (p->number <= 30) result |= 1u << p->number;
    }
    return result;
}

void cmd_termctl_ports(Out* os) {
    out_putc(os, 255);
    out_putc(os, 255);
    out_printf(os, "%d|", port_count());
    int k = 1;
    for (Port* p = g_ports; p; p = list_next(p)) {
        char text[31];
        std::snprintf(text, sizeof text, "(%d) %s", p->number, p->id && *p->id ? p->id : "?");
        out_printf(os, "%d %s|", k++, text);
    }
    out_flush(os);
}

// "\\\\<hex port mask> [layers] [opt 0x04] [opt 0x08] [opt 0x10] [opt 0x02] . [1]"
int cmd_termctl(Out* os, Session* s, int argc, char** argv) {
    if (!s || argc < 1) return 0;
    uint32_t mask = static_cast<uint32_t>(util_parse_hex(argv[0] + 4));
    s->mon_ports = cmd_watch_ports(s->slot, mask);
    s->mon_on = s->mon_ports != 0;
    if (argc > 1)
        util_set_bits_short(&s->mon_layers, 0x02, util_parse_hex(argv[1]) != 0);
    static constexpr uint32_t option_bits[] = {0x04, 0x08, 0x10, 0x02};
    for (int w = 2; w < argc && w < 6; w++)
        util_set_bits_long(&s->mon_options, option_bits[w - 2], util_parse_hex(argv[w]) != 0);
    if (argc >= 8 && std::strcmp(argv[7], "1") == 0) cmd_termctl_ports(os);
    return 0;
}

// WAT[ch] [portnum[+portnum...] | off]
int cmd_watch(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc > 1 && std::atoi(argv[1]) != 0) {
        int counted = 0;
        char list[CMD_LINE_MAX];
        util_strncpy(list, argv[1], sizeof list - 1);
        for (char* item = std::strtok(list, "+"); item; item = std::strtok(nullptr, "+")) {
            int n = std::atoi(item);
            Port* p = port_find(n);
            if (!p) continue;
            switch (may_watch(s, p)) {
            case WATCH_UPLINK:
                out_printf(ctx.out, "Unable to watch uplink port %d\r", n);
                break;
            case WATCH_SYSOP_ONLY:
                out_printf(ctx.out, "Only sysops can watch port %d\r", n);
                break;
            case WATCH_OK:
                if (sess_port_mask_set(SESS_MASK_WATCH, n, s->slot, true) == 0) counted++;
                break;
            }
        }
        if (counted) s->flags |= SF_WATCH;
    } else if (argc > 1) {
        sess_port_mask_clear_slot(SESS_MASK_WATCH, s->slot);
        s->flags &= ~SF_WATCH;
    }
    if (s->flags & SF_WATCH) {
        out_puts(ctx.out, "Watching port(s):");
        for (Port* p = g_ports; p; p = list_next(p))
            if (watching(p, s->slot)) out_printf(ctx.out, " %d", p->number);
    } else {
        out_puts(ctx.out, "Watch disabled");
    }
    out_putc(ctx.out, '\r');
    return 0;
}
