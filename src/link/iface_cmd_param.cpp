// IFACE n <parameter> [value]: shows or changes one parameter of an
// interface. Parameters that the driver has taken at start can change only
// while the interface is stopped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"
#include "link/com.h"
#include "link/iface.h"
#include "link/iface_cmd.h"
#include "link/port.h"

namespace {

constexpr const char* PARAMS_LINE = "Params: COM FLOW ID IOADDR INTNUM MTU NUMBER PROTOCOL SPEED TYPE\r";

constexpr uint32_t bit(int type) { return 1u << type; }
// Which hardware types use a parameter; 0 = every type.
constexpr uint32_t USE_COM = bit(IF_ASYNC) | bit(IF_UDP);
constexpr uint32_t USE_FLOW = bit(IF_ASYNC);
constexpr uint32_t USE_IOADDR = bit(IF_AGW) | bit(IF_TCP) | bit(IF_UDP);
constexpr uint32_t USE_INTNUM = bit(IF_AGW) | bit(IF_AXTCP) | bit(IF_TCP) | bit(IF_UDP);

void show(Out* os, const Interface* i, const char* name, const char* value) {
    out_printf(os, "Interface %d %s = %s\r", i->number, name, value);
}
void show_number(Out* os, const Interface* i, const char* name, long value) {
    show(os, i, name, util_itoa(value));
}

// False (with the reason printed) when the type does not use the parameter.
bool used(Out* os, const Interface* i, uint32_t mask, const char* name) {
    if (mask == 0 || (mask & bit(i->type))) return true;
    out_printf(os, "Interface type \"%s\" does not use \"%s\"\r", iface_type_name(i->type), name);
    return false;
}

// False (with the reason printed) while the interface runs.
bool stopped(Out* os, const Interface* i) {
    if (!i->up) return true;
    out_puts(os, "You must first STOP the interface!\r");
    return false;
}

// A decimal number within min..max, else -1.
long number_in(const char* text, long min, long max) {
    if (!text || !*text || !util_is_digits(text) || std::strlen(text) > 6) return -1;
    long n = std::atol(text);
    return n >= min && n <= max ? n : -1;
}

int com(Out* os, Interface* i, int argc, char** argv) {
    if (!used(os, i, USE_COM, "COM")) return 0;
    if (argc < 2) {
        if (i->type == IF_ASYNC)
            show(os, i, "COM", i->device ? i->device : "");
        else
            show_number(os, i, "COM", i->com);
        return 0;
    }
    if (i->type == IF_UDP) {
        long n = number_in(argv[1], 1, 65535);
        if (n < 0) return out_puts(os, "COM needs number between 1 and 65535\r"), 0;
        i->com = static_cast<int32_t>(n);
        return 0;
    }
    if (!stopped(os, i)) return 0;
    if (argv[1][0] >= '0' && argv[1][0] <= '9')
        return out_puts(os, "Needs device name e.g. /dev/tty1\r"), 0;
    char* device = mem_strdup(argv[1]);
    if (!device) return txt_printf(os, TXT_ERROR), 0;
    mem_free(i->device);
    i->device = device;
    i->com = 254;
    return 0;
}

int config_add(Out* os, Interface* i, int argc, char** argv) {
    const char* text = util_join_args(argv + 1, argc - 1);
    txt_printf(os, mbuf_enqueue_copy(&i->config, text, static_cast<int>(std::strlen(text)) + 1)
                       ? TXT_OK
                       : TXT_ERROR);
    return 0;
}

int config_drop(Out* os, Interface* i, int, char** argv) {
    long n = number_in(argv[1], 1, 100000);
    auto* b = n > 0 ? static_cast<Mbuf*>(list_nth(i->config, static_cast<int>(n - 1))) : nullptr;
    if (!b) return txt_printf(os, TXT_NOT_FOUND, argv[1]), 0;
    list_remove(&i->config, b);
    mbuf_free(b);
    txt_printf(os, TXT_OK);
    return 0;
}

int config_list(Out* os, Interface* i, int, char**) {
    out_printf(os, "Interface %d CONFIG entries:\r", i->number);
    int n = 0;
    for (Mbuf* b = i->config; b; b = list_next(b))
        out_printf(os, "%2d: %.*s\r", ++n, b->count > 0 ? b->count - 1 : 0,
                   reinterpret_cast<const char*>(b->data));
    txt_printf(os, TXT_END_OF_LIST);
    return 0;
}

const IfaceCmdRow k_config_rows[] = {
    {"add", 2, config_add, "IF[ace] # C[onfig] A[dd] <text>"},
    {"drop", 2, config_drop, "IF[ace] # C[onfig] DR[op] <entry_no.>"},
    {"list", 1, config_list, "IF[ace] # C[onfig] L[ist]"},
    {nullptr, 0, nullptr, nullptr},
};

int config(Out* os, Interface* i, int argc, char** argv) {
    if (iface_cmd_dispatch(os, k_config_rows, i, argc - 1, argv + 1) < 0)
        txt_printf(os, TXT_SYNTAX, "IF[ace] # CON[fig] [A[dd] | D[rop] | L[ist]]");
    return 0;
}

int flow(Out* os, Interface* i, int argc, char** argv) {
    if (!used(os, i, USE_FLOW, "FLOW")) return 0;
    if (argc < 2) return show_number(os, i, "FLOW", i->flow & 3), 0;
    long f = number_in(argv[1], 0, 3);
    if (f < 0) return out_puts(os, "0=none, 1=RTS/CTS, 2=XON/XOFF, 3=both\r"), 0;
    i->flow = static_cast<uint8_t>((i->flow & ~3) | f);
    if (AsyncLine* line = i->up ? asy_line(i) : nullptr) {
        line->flow = static_cast<uint8_t>(f);
        com_set_flow(line->com - 1, static_cast<int>(f));
    }
    return 0;
}

int id(Out* os, Interface* i, int argc, char** argv) {
    if (argc < 2) return show(os, i, "ID", i->descr), 0;
    std::snprintf(i->descr, sizeof i->descr, "%s", util_join_args(argv + 1, argc - 1));
    return 0;
}

// A 16-bit number the driver takes at start: shown, or changed while the
// interface is stopped; text 15 outside min..max.
int stopped_number(Out* os, Interface* i, int argc, char** argv, const char* name, uint16_t* field,
                   long min, long max) {
    if (argc < 2) return show_number(os, i, name, *field), 0;
    if (!stopped(os, i)) return 0;
    long n = number_in(argv[1], min, max);
    if (n < 0) return txt_printf(os, TXT_OUT_OF_RANGE, std::atoi(argv[1])), 0;
    *field = static_cast<uint16_t>(n);
    return 0;
}

int intnum(Out* os, Interface* i, int argc, char** argv) {
    if (!used(os, i, USE_INTNUM, "INTNUM")) return 0;
    return stopped_number(os, i, argc, argv, "INTNUM", &i->intnum, 1, 65535);
}

int ioaddr(Out* os, Interface* i, int argc, char** argv) {
    if (!used(os, i, USE_IOADDR, "IOADDR")) return 0;
    if (argc < 2) {
        char text[16];
        uint32_t a = i->ioaddr;
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
        return show(os, i, "IOADDR", text), 0;
    }
    if (i->type != IF_UDP && !stopped(os, i)) return 0;
    i->ioaddr = iface_parse_ioaddr(argv[1]);
    return 0;
}

int kissoptions(Out* os, Interface* i, int argc, char** argv) {
    if (i->protocol != PR_KISS) return out_puts(os, "Not a KISS interface!\r"), 0;
    if (argc < 2) return show(os, i, "KISSOPTIONS", iface_kissopt_text(i->kissopts) + 1), 0;
    if (std::strcmp(argv[1], "?") == 0) {
        out_printf(os, "Options: %s,%s,%s,%s,%s,%s\r", "POLLED", "CHECKSUM", "ACKMODE", "SLAVE",
                   "NOPARMS", "NONE");
        out_puts(os, "Separate each option by a comma\r");
        return 0;
    }
    i->kissopts = iface_kissopt_parse(util_join_args(argv + 1, argc - 1));
    kiss_options_update(i); // a running interface follows at once
    return 0;
}

int mtu(Out* os, Interface* i, int argc, char** argv) {
    return stopped_number(os, i, argc, argv, "MTU", &i->mtu, 80, 9999);
}

int compare_number(const void* a, const void* b) {
    return static_cast<const Interface*>(a)->number - static_cast<const Interface*>(b)->number;
}

int number(Out* os, Interface* i, int, char** argv) {
    long n = number_in(argv[1], 1, 255);
    if (n < 0) return out_puts(os, "N[umber <1-255>\r"), 0;
    if (iface_find(static_cast<int>(n))) return out_puts(os, "Duplicate interface number\r"), 0;
    list_remove(&g_ifaces, i);
    i->number = static_cast<uint8_t>(n);
    list_insert_sorted(&g_ifaces, i, compare_number);
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->iface == i) p->iface_number = static_cast<int>(n);
    return 0;
}

void print_allowed(Out* os, int type) {
    out_puts(os, "Allowed protocols:\r");
    int k = 0;
    for (int p = 0; p < PR_PROTOCOL_COUNT; ++p) {
        if (!iface_protocol_allowed(type, p)) continue;
        if (k++ % 7 == 0) out_puts(os, "\r  ");
        out_printf(os, "  %-8s", g_iface_protocols[p].name);
    }
    out_puts(os, "\r");
}

int protocol(Out* os, Interface* i, int argc, char** argv) {
    if (argc < 2) return show(os, i, "PROTOCOL", iface_protocol_name(i->protocol)), 0;
    if (!stopped(os, i)) return 0;
    int p = iface_protocol_parse(argv[1]);
    if (p < 0) {
        out_printf(os, "Unknown protocol '%s'\r", argv[1]);
        print_allowed(os, i->type);
        return 0;
    }
    if (p != PR_NONE && !iface_protocol_allowed(i->type, p)) {
        out_printf(os, "%s interface doesn't support %s protocol!\r", iface_type_name(i->type),
                   g_iface_protocols[p].name);
        print_allowed(os, i->type);
        return 0;
    }
    i->protocol = static_cast<uint8_t>(p);
    return 0;
}

int start(Out* os, Interface* i, int, char**) {
    return iface_cmd_start(os, i);
}
int stop(Out* os, Interface* i, int, char**) {
    return iface_cmd_stop(os, i);
}

int speed(Out* os, Interface* i, int argc, char** argv) {
    if (i->type != IF_ASYNC) return out_puts(os, "Not an ASYNC interface!\r"), 0;
    if (argc < 2) return show_number(os, i, "SPEED", static_cast<long>(i->speed)), 0;
    long s = number_in(argv[1], 110, 115200);
    if (s < 0 || com_speed_index(static_cast<int>(s)) < 0)
        return out_puts(os, "Invalid speed\r"), 0;
    i->speed = static_cast<uint32_t>(s);
    if (AsyncLine* line = i->up ? asy_line(i) : nullptr) {
        line->speed = static_cast<int>(s);
        com_control(line->com - 1, COM_CTL_SPEED, static_cast<int>(s));
    }
    return 0;
}

int type(Out* os, Interface* i, int argc, char** argv) {
    if (argc < 2) return show(os, i, "TYPE", iface_type_name(i->type)), 0;
    if (!stopped(os, i)) return 0;
    int t = iface_type_parse(os, argv[1]); // prints the list when unknown
    if (!t) return 0;
    i->type = static_cast<uint8_t>(t);
    if (i->protocol != PR_NONE && !iface_protocol_allowed(t, i->protocol)) i->protocol = PR_NONE;
    return 0;
}

// Row order gives the abbreviations: C/CO com, CON config, S start, SP speed,
// STO stop, I id, IN intnum, IO ioaddr.
const IfaceCmdRow k_rows[] = {
    {"com", 1, com, "IF[ace] # CO[m] [1-65535]"},
    {"config", 1, config, "IF[ace] # CON[fig] [A[dd] | D[rop] | L[ist]]"},
    {"flow", 1, flow, "IF[ace] # F[low] [0-3]"},
    {"id", 1, id, "IF[ace] # ID [id text]"},
    {"intnum", 1, intnum, "IF[ace] # IN[tnum] [1-65535]"},
    {"ioaddr", 1, ioaddr, "IF[ace] # IO[addr] [hex | ipaddr]"},
    {"kissoptions", 1, kissoptions, "[p[olled] | c[hecksum] | a[ckmode] | s[lave] | n[oparms]]"},
    {"mtu", 1, mtu, "IF[ace] # M[tu] [80-9999]"},
    {"number", 2, number, "IF[ace] # N[umber] <1-255>"},
    {"protocol", 1, protocol, "IF[ace] # P[rotocol] [ascii..]"},
    {"start", 1, start, "IF[ace] # S[tart]"},
    {"stop", 1, stop, "IF[ace] # STO[p]"},
    {"speed", 1, speed, "IF[ace] # SP[eed] [110-115200]"},
    {"type", 1, type, "IF[ace] # T[ype] [agw | async | axip | axtcp | axudp | extern | loopback | tcp | tun | udp | yam]"},
    {nullptr, 0, nullptr, nullptr},
};

} // namespace

int iface_cmd_param(Out* os, int argc, char** argv) {
    Interface* i = iface_find(number_in(argv[0], 1, 255) > 0 ? std::atoi(argv[0]) : -1);
    if (!i) return out_puts(os, "No such interface\r"), 0;
    if (argc < 2 || iface_cmd_dispatch(os, k_rows, i, argc - 1, argv + 1) < 0)
        out_puts(os, PARAMS_LINE);
    return 0;
}
