// The PORTS command: list, add, drop and start ports while the node runs.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/port.h"
#include "link/port_cmd.h"
#include "base/command.h"
#include "base/text_numbers.h"

namespace {
int port_number(const char* w) { return util_is_digits(w) ? std::atoi(w) : 0; }

int ports_list(CmdCtx& ctx, int, char**) {
    txt_printf(ctx.out, TXT_PORTS);
    for (const Port* p = g_ports; p; p = list_next(p))
        out_printf(ctx.out, " %2d %s\r", p->number, p->id ? p->id : "");
    out_putc(ctx.out, '\r');
    return 0;
}

// A channel belongs to one port: a started one holds it in chan_port, an
// added one not yet started is found in the port list.
bool channel_taken(const Interface* iface, int channel) {
    if (iface->protocol == PR_AXIP || iface->protocol == PR_AXUDP) return false;
    if (iface->chan_port[channel]) return true;
    for (const Port* p = g_ports; p; p = list_next(p))
        if (p->iface == iface && p->channel == channel) return true;
    return false;
}

// Words after ADD: port number, interface[:channel], description.
int ports_add(CmdCtx& ctx, int argc, char** argv) {
    int number = port_number(argv[2]);
    if (number <= 0 || number > 255) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    if (port_find(number)) return txt_printf(ctx.out, TXT_DUP_PORT), 0;
    int channel = 0;
    const char* colon = std::strchr(argv[3], ':');
    if (colon) {
        int letter = std::toupper(static_cast<unsigned char>(colon[1]));
        if (letter < 'A' || letter > 'P' || colon[2])
            return txt_printf(ctx.out, TXT_BAD_CHANNEL), 0;
        channel = letter - 'A';
    }
    Interface* iface = iface_find(std::atoi(argv[3]));
    if (!iface) return txt_printf(ctx.out, TXT_NO_IFACE), 0;
    if (iface->protocol == PR_ASCII || iface->protocol == PR_ETHER || iface->protocol == PR_MODEM)
        channel = 0;
    if (channel_taken(iface, channel)) return txt_printf(ctx.out, TXT_CHANNEL_USED), 0;
    char id[CMD_LINE_MAX];
    cmd_join_words(id, sizeof id, 4, argc, argv);
    Port* p = port_alloc(number);
    char* text = p ? static_cast<char*>(mem_alloc(std::strlen(id) + 1)) : nullptr;
    if (!text) {
        if (p) port_free(p);
        return txt_printf(ctx.out, TXT_NO_MEMORY), 0;
    }
    std::strcpy(text, id);
    p->id = text;
    p->iface = iface;
    p->iface_number = iface->number;
    p->channel = channel;
    // The node's call and alias; PORTS START registers them with the rest
    // of the port's start.
    std::memcpy(p->portcall, g_nodecall_addr, AX25_ADDR_LEN);
    std::memcpy(p->portalias, g_nodealias_addr, AX25_ADDR_LEN);
    p->ipaddress = g_cfg.ip_address;
    txt_printf(ctx.out, TXT_PORT_CREATED, number);
    return 0;
}

int ports_drop(CmdCtx& ctx, int, char** argv) {
    Port* p = port_find(port_number(argv[2]));
    if (!p) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    int number = p->number;
    port_free(p);
    txt_printf(ctx.out, TXT_PORT_DELETED, number);
    return 0;
}

// Runs the whole port start (channel claim, send operation, call
// registration, interface attach), so a started port sends and receives;
// its error is shown and the port stays not started.
int ports_start(CmdCtx& ctx, int, char** argv) {
    Port* p = port_find(port_number(argv[2]));
    if (!p) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    if (p->flags & PORT_STARTED) return txt_printf(ctx.out, TXT_PORT_RUNNING, p->number), 0;
    if (port_start(p) < 0) {
        out_printf_colour(ctx.out, COL_ERROR, "%s\r", g_error_text);
        return 0;
    }
    p->flags |= PORT_STARTED;
    txt_printf(ctx.out, TXT_PORT_STARTED, p->number);
    return 0;
}

struct PortsSub {
    const char* name;
    int min_words; // the PORTS word included
    uint32_t mask;
    const char* syntax;
    CommandHandler handler;
};
constexpr PortsSub k_subs[] = {
    {"add", 5, 0x3c, "P[ort] A[dd] <portnum> <ifacenum> <id>", ports_add},
    {"list", 2, 0x1f, "P[ort] L[ist]", ports_list},
    {"drop", 3, 0x3c, "P[ort] D[rop] <portnum>", ports_drop},
    {"start", 3, 0x3c, "P[ort] S[tart] <portnum>", ports_start},
};
} // namespace

int port_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 2) return ports_list(ctx, argc, argv);
    size_t n = std::strlen(argv[1]);
    for (const PortsSub& s : k_subs) {
        if (n > std::strlen(s.name) || strncasecmp(s.name, argv[1], n) != 0) continue;
        if (!(s.mask & ctx.access_bit)) return txt_printf_err(ctx.out, TXT_SYSOP_ONLY), 0;
        if (argc < s.min_words) return txt_printf(ctx.out, TXT_SYNTAX, s.syntax), 0;
        return s.handler(ctx, argc, argv);
    }
    txt_printf(ctx.out, TXT_SYNTAX, "P[orts] [A[dd] | D[rop] | L[ist] | S[tart]]");
    return 0;
}
