// Per-port parameter commands (FRACK 3 5000, IDTEXT 0 text ...): show or set
// one parameter of one port, or with port 0 a node-wide default. The
// parameters are the command rows of the port settings (link/port_setting.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/command.h"
#include "base/config.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/heard.h"
#include "link/port.h"
#include "link/port_cmd.h"
#include "link/port_setting.h"
#include "link/rs_fec.h"

namespace {

// The parameter of the command row that ran.
const PortSetting* param_of(const CommandEntry* ran, const char* word) {
    // The command row that ran names the parameter (the typed word may be
    // any abbreviation of it); called directly, the word is matched against
    // the command names in table order.
    if (!word) return nullptr;
    size_t n = std::strlen(word);
    for (const PortSetting& p : g_port_settings) {
        if (!(p.flags & PS_COMMAND)) continue;
        const char* name = port_setting_command(p);
        if (ran ? strcasecmp(name, ran->name) == 0 : n && strncasecmp(name, word, n) == 0)
            return &p;
    }
    return nullptr;
}

// Checks a value; 0 when usable, else the error was printed.
int check_value(Out* os, const PortSetting& p, const char* word, uint32_t* number) {
    if (p.value == PV_ADDRESS) {
        if (cfg_parse_ipv4(word, number) < 0) return txt_printf(os, TXT_BAD_ARGUMENT, word), -1;
        return 0;
    }
    if (p.value == PV_HEARD_SIZE && strcasecmp(word, "Y") == 0) return *number = MH_DEFAULT_SIZE, 0;
    if (!util_is_number(word) || std::strlen(word) > 9)
        return txt_printf(os, TXT_BAD_ARGUMENT, word), -1;
    long v = std::atol(word);
    if (static_cast<uint32_t>(v) > p.limit)
        return txt_printf(os, TXT_OUT_OF_RANGE, static_cast<int>(v)), -1;
    if (p.value == PV_PORT && v != 0 && !port_find(static_cast<int>(v)))
        return txt_printf(os, TXT_BAD_PORT), -1;
    *number = static_cast<uint32_t>(v);
    return 0;
}

void print_quad(Out* os, uint32_t a) {
    out_printf(os, "%u.%u.%u.%u\r", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

void print_calls(Out* os, const CallListEntry* list) {
    if (!list) return (void)txt_printf(os, TXT_NONE);
    char buf[512];
    out_printf(os, "%s\r", ax25_calllist_text(list, buf, sizeof buf));
}

void print_first_line(Out* os, const Mbuf* lines) {
    char line[256] = "";
    if (lines && lines->data) {
        int n = static_cast<int>(
            strnlen(reinterpret_cast<const char*>(lines->data), static_cast<size_t>(lines->count)));
        while (n > 0 && (lines->data[n - 1] == '\r' || lines->data[n - 1] == '\n'))
            n--;
        std::snprintf(line, sizeof line, "%.*s", n, reinterpret_cast<const char*>(lines->data));
    }
    out_printf(os, "%s\r", line);
}

void print_lines(Out* os, const Mbuf* lines) {
    if (!lines) return (void)txt_printf(os, TXT_NONE);
    out_puts_lines(os, lines);
}

int set_exclude(Out* os, CallListEntry** list, int argc, char** argv) {
    list_free_all(list);
    if (strcasecmp(argv[2], "none") == 0 || strcasecmp(argv[2], "clear") == 0) return 0;
    for (int i = 2; i < argc; i++)
        if (cfg_parse_calls(list, argv[i]) < 0)
            return txt_printf(os, TXT_BAD_ARGUMENT, argv[i]), -1;
    return 0;
}

int set_text_lines(Mbuf** lines, const char* text) {
    mbuf_free_chain(lines);
    return cfg_text_add_line(lines, text);
}

int parse_path(Out* os, Ax25Path* path, const char* text) {
    *path = Ax25Path{};
    if (ax25_path_from_text(path, text) < 0) return txt_printf(os, TXT_BAD_ARGUMENT, text), -1;
    return 0;
}

// The number into the port's field, or the node-wide variable.
int set_number(Port* port, const PortSetting& p, uint32_t v) {
    if (port)
        port_field_set(port, p, v);
    else
        *p.node_value = static_cast<int32_t>(v);
    return 0;
}

void show_number(Out* os, const Port* port, const PortSetting& p) {
    out_printf(os, "%u\r", port ? port_field_get(port, p) : static_cast<uint32_t>(*p.node_value));
}

} // namespace

// ---- the rows' handlers: port null is the node-wide form ----

int port_param_ctext(Out* os, Port* port, const PortSetting&, const PortParamValue& v) {
    return port_ctext_cmd(os, port ? &port->ctext : &g_ctext, port ? port->number : 0, v.argc - 2,
                          v.argv + 2);
}

int port_param_exclude(Out* os, Port* port, const PortSetting&, const PortParamValue& v) {
    return set_exclude(os, port ? &port->exclude : &g_ax25_exclude, v.argc, v.argv);
}

// A port's own lines stop it following the node's; the node's lines are
// followed by every port without lines of its own.
int port_param_idtext(Out*, Port* port, const PortSetting&, const PortParamValue& v) {
    return set_text_lines(port ? &port->idtext : &g_idtext, v.text);
}

// A valid path is stored as the PORT block line would store it.
int port_param_idpath(Out* os, Port* port, const PortSetting& p, const PortParamValue& v) {
    Ax25Path path;
    if (parse_path(os, &path, v.text) < 0) return -1;
    return port_setting_apply(port, p, v.text);
}

int port_param_unproto(Out* os, Port* port, const PortSetting&, const PortParamValue& v) {
    Ax25Path path;
    if (parse_path(os, &path, v.text) < 0) return -1;
    port->unproto = path;
    return 0;
}

int port_param_iplink(Out* os, Port* port, const PortSetting& p, const PortParamValue& v) {
    // Checked also for a port without an IPLINK yet: two ports of one
    // protocol never share a peer.
    if (port_iplink_dup(port, v.text) < 0) return out_puts(os, "Duplicate IPLINK\r"), -1;
    if (port_setting_apply(port, p, v.text) < 0) return -1;
    port->iplink_addr = 0;
    port->iplink_fixed = false; // resolved on use from now on
    return 0;
}

int port_param_fec(Out* os, Port* port, const PortSetting&, const PortParamValue& v) {
    if (rs_fec_set(port, static_cast<int>(v.number)) < 0)
        return out_printf_colour(os, COL_ERROR, "%s\r", g_error_text), -1;
    return 0;
}

int port_param_quality(Out*, Port* port, const PortSetting&, const PortParamValue& v) {
    port->quality = static_cast<uint8_t>(v.number & 0xFF);
    if (v.number >= 256)
        port->flags |= PORT_QUALITY_HIGH;
    else
        port->flags &= ~PORT_QUALITY_HIGH;
    return 0;
}

int port_param_heard_size(Out*, Port* port, const PortSetting&, const PortParamValue& v) {
    mh_port_resize(port, static_cast<int>(v.number));
    return 0;
}

// Target port, then destination calls (none given: the filter stays).
int port_param_pipe(Out*, Port* port, const PortSetting&, const PortParamValue& v) {
    port_set_pipe(port, static_cast<int>(v.number), v.argc - 3, v.argv + 3);
    return 0;
}

// The node's address moves, and every port that had it moves along.
int port_param_address(Out*, Port* port, const PortSetting& p, const PortParamValue& v) {
    if (port) return set_number(port, p, v.number);
    for (Port* q = g_ports; q; q = list_next(q))
        if (q->ipaddress == g_cfg.ip_address) q->ipaddress = v.number;
    g_cfg.ip_address = v.number;
    return 0;
}

void port_show_address(Out* os, const Port* port, const PortSetting& p) {
    print_quad(os, port ? port_field_get(port, p) : g_cfg.ip_address);
}

void port_show_ctext(Out* os, const Port* port, const PortSetting&) {
    print_lines(os, port ? port->ctext : g_ctext);
}

void port_show_exclude(Out* os, const Port* port, const PortSetting&) {
    print_calls(os, port ? port->exclude : g_ax25_exclude);
}

void port_show_idtext(Out* os, const Port* port, const PortSetting&) {
    if (port) return print_first_line(os, port->idtext ? port->idtext : g_idtext);
    if (g_idtext) return print_first_line(os, g_idtext);
    txt_printf(os, TXT_NONE);
}

void port_show_idpath(Out* os, const Port* port, const PortSetting&) {
    out_printf(os, "%s\r", port->idpath ? port->idpath : "");
}

void port_show_unproto(Out* os, const Port* port, const PortSetting&) {
    char buf[AX25_PATH_TEXT_MAX];
    out_printf(os, "%s\r", ax25_path_to_text(&port->unproto, buf, sizeof buf));
}

void port_show_iplink(Out* os, const Port* port, const PortSetting&) {
    uint32_t a = port->iplink_addr;
    out_printf(os, "%s (%u.%u.%u.%u)\r", port->iplink ? port->iplink : "", a >> 24, (a >> 16) & 255,
               (a >> 8) & 255, a & 255);
}

void port_show_pipe(Out* os, const Port* port, const PortSetting&) {
    out_printf(os, "%u", port->pipe_port);
    char call[AX25_CALL_TEXT_MAX];
    for (const CallListEntry* e = port->pipe_filter; e; e = list_next(e))
        out_printf(os, ",%s", ax25_addr_to_text(e->addr, call));
    out_putc(os, '\r');
}

void port_show_quality(Out* os, const Port* port, const PortSetting&) {
    out_printf(os, "%u\r", port->quality + ((port->flags & PORT_QUALITY_HIGH) ? 256u : 0u));
}

int port_param_cmd(CmdCtx& ctx, int argc, char** argv) {
    const PortSetting* p = param_of(ctx.row, argv[0]);
    if (!p) return txt_printf(ctx.out, TXT_ERROR), 0;
    if (argc < 2 || !argv[1][0]) {
        char syntax[64];
        std::snprintf(syntax, sizeof syntax, "%s <port> [value]", argv[0]);
        return txt_printf(ctx.out, TXT_SYNTAX, syntax), 0;
    }
    if (!util_is_number(argv[1])) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    int n = std::atoi(argv[1]);
    Port* port = n > 0 ? port_find(n) : nullptr;
    if (n > 0 && !port) return txt_printf(ctx.out, TXT_BAD_PORT), 0;
    bool set = argc > 2;
    char text[CMD_LINE_MAX] = "";
    PortParamValue v{0, text, argc, argv};
    if (set && p->value == PV_TEXT)
        cmd_join_words(text, sizeof text, 2, argc, argv);
    else if (set && check_value(ctx.out, *p, argv[2], &v.number) < 0)
        return 0;
    if (!port && !(p->flags & PS_NODE_WIDE))
        return out_printf_colour(ctx.out, COL_ERROR, "No such global parameter\r"), 0;
    if (set && (p->set ? p->set(ctx.out, port, *p, v) : set_number(port, *p, v.number)) < 0)
        return 0;
    if (port)
        out_printf(ctx.out, "Port %d %s = ", port->number, p->key.name);
    else
        out_printf(ctx.out, "Global %s = ", p->key.name);
    p->show ? p->show(ctx.out, port, *p) : show_number(ctx.out, port, *p);
    return 0;
}

// ---- CTEXT subcommands ----

int port_ctext_cmd(Out* os, Mbuf** lines, int number, int argc, char** argv) {
    static constexpr const char* k_syntax = "add <text> | clear | load | new <text> | save";
    static constexpr const char* k_subs[] = {"add", "clear", "load", "new", "save"};
    int sub = -1;
    size_t n = argc > 0 ? std::strlen(argv[0]) : 0;
    for (int i = 0; n && i < 5 && sub < 0; i++)
        if (n <= std::strlen(k_subs[i]) && strncasecmp(k_subs[i], argv[0], n) == 0) sub = i;
    bool needs_text = sub == 0 || sub == 3;
    if (sub < 0 || (needs_text && argc < 2)) return txt_printf(os, TXT_SYNTAX, k_syntax), -1;
    char text[CMD_LINE_MAX];
    cmd_join_words(text, sizeof text, 1, argc, argv);
    switch (sub) {
    case 0:
        return cfg_text_add_line(lines, text);
    case 1:
        mbuf_free_chain(lines);
        return 0;
    case 2:
        return port_ctext_load(number, lines);
    case 3:
        return set_text_lines(lines, text);
    default:
        txt_printf(os, port_ctext_save(number, *lines) < 0 ? TXT_ERROR : TXT_OK);
        return 0;
    }
}
