// The IFACE command: ADD, DISPLAY, DROP, LIST, START and STOP; the
// parameter form "IFACE n <parameter> [value]" is in iface_cmd_param.cpp.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/errtext.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "link/iface.h"
#include "link/iface_cmd.h"
#include "link/port.h"
#include "base/command.h"
#include "base/text_numbers.h"

namespace {

constexpr uint32_t IFACE_ACCESS = 0x3c; // sysop, trusted sysop, console, command files
constexpr const char* IFACE_SYNTAX = "IF[ace] < 1-255 | A[dd] | D[isplay] | DR[op] | L[ist] | STA[rt] | STO[p]>";

int number_of(const char* word) { return util_is_digits(word) && *word ? std::atoi(word) : -1; }

void display(Out* os, Interface* i) {
    out_printf(os, "Interface %d: \r", i->number);
    out_printf(os, "\tType=%s, Ptcl=%s, MTU=%d, Descr=%s\n", iface_type_name(i->type),
               iface_protocol_name(i->protocol), i->mtu, i->descr);
    out_puts(os, "\tUsed by port(s): ");
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface == i) out_printf(os, " %d", p->number);
    out_puts(os, "\r");
    if (i->ops.status) i->ops.status(os, i);
    if (i->protocol == PR_KISS)
        out_printf(os, "\tKissoptions=%s\r", iface_kissopt_text(i->kissopts));
    out_puts(os, "\r");
}

int list_all(Out* os, Interface*, int, char**) {
    out_puts(os, "Interfaces:\r\rNum Type     Prtcl    MTU  Description\r");
    for (Interface* i = g_ifaces; i; i = list_next(i))
        out_printf(os, "%3d %-8s %-8s %4d %s\r", i->number, iface_type_name(i->type),
                   iface_protocol_name(i->protocol), i->mtu, i->descr);
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

int add(Out* os, Interface*, int argc, char** argv) {
    if (!argv[2][0] || !argv[3][0]) {
        txt_printf(os, TXT_SYNTAX, "IF[ace] A[dd] <ifacenum> <type> <mtu> [id]");
        return 0;
    }
    int n = std::atoi(argv[1]);
    if (n < 1 || n > 255) return txt_printf(os, TXT_OUT_OF_RANGE, n), 0;
    int mtu = std::atoi(argv[3]);
    if (mtu < 80 || mtu > 1600) return txt_printf(os, TXT_OUT_OF_RANGE, mtu), 0;
    int type = iface_type_parse(os, argv[2]);
    if (!type) return 0;
    Interface* i = iface_new(n);
    if (!i) {
        out_printf(os, "%s\r", g_error_text);
        return 0;
    }
    i->type = static_cast<uint8_t>(type);
    i->mtu = static_cast<uint16_t>(mtu);
    if (argc > 4) std::snprintf(i->descr, sizeof i->descr, "%s", util_join_args(argv + 4, argc - 4));
    out_printf(os, "Interface %d added\r", n);
    return 0;
}

int display_cmd(Out* os, Interface*, int, char** argv) {
    if (strcasecmp(argv[1], "all") == 0 || strcasecmp(argv[1], "-a") == 0) {
        out_puts(os, "Interfaces:\r\r");
        for (Interface* i = g_ifaces; i; i = list_next(i))
            display(os, i);
        return 0;
    }
    int n = std::atoi(argv[1]);
    Interface* i = iface_find(n);
    if (i) {
        display(os, i);
        return 0;
    }
    txt_printf(os, TXT_OUT_OF_RANGE, n);
    return list_all(os, nullptr, 0, nullptr);
}

int drop(Out* os, Interface*, int, char** argv) {
    Interface* i = iface_find(number_of(argv[1]));
    if (!i) {
        out_puts(os, "ERROR - no such interface\r");
        return 0;
    }
    if (iface_port_count(i) > 0) {
        out_puts(os, "ERROR - delete dependent ports first\r");
        return 0;
    }
    int n = i->number;
    iface_free(i); // a started interface is stopped first
    out_printf(os, "Interface %d deleted\r", n);
    return 0;
}

int start_cmd(Out* os, Interface*, int, char** argv) {
    return iface_cmd_start(os, iface_find(number_of(argv[1])));
}
int stop_cmd(Out* os, Interface*, int, char** argv) {
    return iface_cmd_stop(os, iface_find(number_of(argv[1])));
}

const IfaceCmdRow k_rows[] = {
    {"add", 4, add, "IF[ace] A[dd] <ifacenum> <type> <mtu> [id]"},
    {"display", 2, display_cmd, "IF[ace] D[isplay] <ifacenum> | all"},
    {"drop", 2, drop, "IF[ace] DR[op] <ifacenum>"},
    {"list", 1, list_all, "IF[ace] L[ist]"},
    {"start", 2, start_cmd, "IF[ace] STA[rt] <ifacenum>"},
    {"stop", 2, stop_cmd, "IF[ace] STO[p] <ifacenum>"},
    {nullptr, 0, nullptr, nullptr},
};

} // namespace

const IfaceCmdRow* iface_cmd_find(const IfaceCmdRow* table, const char* word) {
    size_t n = word ? std::strlen(word) : 0;
    if (n == 0) return nullptr;
    for (const IfaceCmdRow* r = table; r->name; ++r)
        if (strncasecmp(r->name, word, n) == 0) return r;
    return nullptr;
}

int iface_cmd_dispatch(Out* os, const IfaceCmdRow* table, Interface* iface, int argc, char** argv) {
    const IfaceCmdRow* r = argc >= 1 ? iface_cmd_find(table, argv[0]) : nullptr;
    if (!r) return -1;
    if (argc < r->min_words) {
        txt_printf(os, TXT_SYNTAX, r->syntax);
        return 0;
    }
    return r->handler(os, iface, argc, argv);
}

int iface_cmd_start(Out* os, Interface* i) {
    if (!i) return out_puts(os, "No such interface\r"), 0;
    if (i->up) return out_puts(os, "Interface already started!\r"), 0;
    if (i->type == IF_NONE) return out_puts(os, "Missing TYPE\r"), 0;
    if (i->mtu == 0) return out_puts(os, "Missing MTU\r"), 0;
    if (iface_start(i) < 0) {
        // Silence here would read as success.
        out_printf_colour(os, COL_ERROR, "%s\r", g_error_text);
        return 0;
    }
    // As after start-up: CONFIG strings to the TNC, the first poll allowed.
    kiss_iface_start(i);
    out_printf(os, "Interface %d started\r", i->number);
    return 0;
}

int iface_cmd_stop(Out* os, Interface* i) {
    if (!i) return out_puts(os, "No such interface\r"), 0;
    if (!i->up) return out_puts(os, "Interface already down!\r"), 0;
    iface_stop(i);
    out_printf(os, "Interface %d stopped\r", i->number);
    return 0;
}

int cmd_iface(CmdCtx& ctx, int argc, char** argv) {
    if (!(ctx.access_bit & IFACE_ACCESS)) {
        txt_printf_err(ctx.out, TXT_SYSOP_ONLY);
        return 0;
    }
    if (argc >= 2 && std::isdigit(static_cast<unsigned char>(argv[1][0])))
        return iface_cmd_param(ctx.out, argc - 1, argv + 1);
    if (argc < 2 || iface_cmd_dispatch(ctx.out, k_rows, nullptr, argc - 1, argv + 1) < 0)
        txt_printf(ctx.out, TXT_SYNTAX, IFACE_SYNTAX);
    return 0;
}
