// Per-port parameter commands (FRACK 3 5000, IDTEXT 0 text ...): show or set
// one parameter of one port, or with port 0 a node-wide default.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "link/heard.h"
#include "link/port.h"
#include "link/port_cmd.h"
#include "link/rs_fec.h"
#include "base/command.h"
#include "base/text_numbers.h"
#include "base/util.h"

namespace {
enum Kind : uint8_t {
    K_NUM,     // a number stored in the field (narrowed to its width)
    K_PORTREF, // 0 or an existing port
    K_QUALITY, // low 8 bits, flag 0x0080 from 256 on
    K_MHSIZE,  // resizes the heard list
    K_FEC,     // switches the Reed-Solomon coding of the port
    K_PIPE,    // target port and destination filter
    K_ADDR,    // dotted quad
    K_CTEXT,
    K_EXCLUDE,
    K_IDTEXT,
    K_IDPATH,
    K_IPLINK,
    K_UNPROTO,
};

struct Param {
    const char* row;  // node command row
    const char* name; // parameter name shown
    Kind kind;
    uint32_t limit;
    uint16_t offset;
    uint8_t width;
    bool global; // has a node-wide form (port 0)
};

#define FIELD(f) static_cast<uint16_t>(offsetof(Port, f)), static_cast<uint8_t>(sizeof(Port::f))
constexpr Param k_params[] = {
    {"applmask", "applmask", K_NUM, 255, FIELD(applmask), false},
    {"cflags", "cflags", K_NUM, 31, FIELD(cflags), false},
    {"ctext", "ctext", K_CTEXT, 0, 0, 0, true},
    {"ctflags", "ctflags", K_NUM, 0xFFFF, FIELD(ctflags), true},
    {"digiflag", "digiflag", K_NUM, 1023, FIELD(digiflag), false},
    {"digiport", "digiport", K_PORTREF, 255, FIELD(digiport), false},
    {"exclude", "exclude", K_EXCLUDE, 0, 0, 0, true},
    {"fec", "fec", K_FEC, 1, FIELD(fec), false},
    {"frack", "frack", K_NUM, 30000, FIELD(frack), false},
    {"fulldup", "fulldup", K_NUM, 1, FIELD(fulldup), false},
    {"idtext", "idtext", K_IDTEXT, 0, 0, 0, true},
    {"idpath", "idpath", K_IDPATH, 0, 0, 0, false},
    {"ipaddress", "ipaddress", K_ADDR, 0, FIELD(ipaddress), true},
    {"iplink", "iplink", K_IPLINK, 0, 0, 0, false},
    {"keepalive", "keepalive", K_NUM, 65535, FIELD(keepalive), false},
    {"mhflags", "mhflags", K_NUM, 255, FIELD(mhflags), false},
    {"maxframe", "maxframe", K_NUM, 127, FIELD(maxframe), false},
    {"maxhops", "maxhops", K_NUM, 30, FIELD(maxhops), false},
    {"maxtxhops", "maxtxhops", K_NUM, 30, FIELD(maxtxhops), false},
    {"mhsize", "mhsize", K_MHSIZE, MH_PORT_MAX, FIELD(mhsize), false},
    {"minqual", "minqual", K_NUM, 255, FIELD(minqual), false},
    {"mintxqual", "mintxqual", K_NUM, 255, FIELD(mintxqual), false},
    {"netmask", "netmask", K_ADDR, 0, FIELD(netmask), false},
    {"nodesint", "nodesinterval", K_NUM, 240, FIELD(nodesinterval), true},
    {"paclen", "paclen", K_NUM, 256, FIELD(paclen), true},
    {"persist", "persist", K_NUM, 255, FIELD(persist), false},
    {"pipe", "pipe", K_PIPE, 255, FIELD(pipe_port), false},
    {"pipeflag", "pipeflag", K_NUM, 1023, FIELD(pipeflag), false},
    {"quality", "quality", K_QUALITY, 511, FIELD(quality), false},
    {"resptime", "resptime", K_NUM, 30000, FIELD(resptime), false},
    {"retries", "retries", K_NUM, 100, FIELD(retries), false},
    {"slottime", "slottime", K_NUM, 1000, FIELD(slottime), false},
    {"txdelay", "txdelay", K_NUM, 5000, FIELD(txdelay), false},
    {"txok", "txok", K_NUM, 7, FIELD(txok), false},
    {"txport", "txport", K_PORTREF, 255, FIELD(txport), false},
    {"txtail", "txtail", K_NUM, 5000, FIELD(txtail), false},
    {"udplocal", "udplocal", K_NUM, 65535, FIELD(udplocal), false},
    {"udpremote", "udpremote", K_NUM, 65535, FIELD(udpremote), false},
    {"unproto", "unproto", K_UNPROTO, 0, 0, 0, false},
};
#undef FIELD

// The parameter of the command row that ran.
const Param* param_of(const char* word) {
    // The command row that ran names the parameter (the typed word may be
    // any abbreviation of it); called directly, the word is matched against
    // the parameter names in table order.
    if (!word) return nullptr;
    if (const CommandEntry* row = g_cmd_current_row) {
        for (const Param& p : k_params)
            if (strcasecmp(p.row, row->name) == 0) return &p;
        return nullptr;
    }
    size_t n = std::strlen(word);
    for (const Param& p : k_params)
        if (n && strncasecmp(p.row, word, n) == 0) return &p;
    return nullptr;
}

uint32_t get_field(const void* base, const Param& p) {
    const auto* at = static_cast<const uint8_t*>(base) + p.offset;
    switch (p.width) {
    case 1:
        return *at;
    case 2: {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    }
}

void set_field(void* base, const Param& p, uint32_t v) {
    auto* at = static_cast<uint8_t*>(base) + p.offset;
    switch (p.width) {
    case 1:
        *at = static_cast<uint8_t>(v);
        break;
    case 2: {
        auto w = static_cast<uint16_t>(v);
        std::memcpy(at, &w, 2);
        break;
    }
    default:
        std::memcpy(at, &v, 4);
    }
}

bool is_text(Kind k) {
    return k >= K_CTEXT;
}

// Checks a value; 0 when usable, else the error was printed.
int check_value(const Param& p, const char* word, uint32_t* number) {
    if (p.kind == K_ADDR) {
        if (cfg_parse_ipv4(word, number) < 0) return txt_printf(TXT_BAD_ARGUMENT, word), -1;
        return 0;
    }
    if (p.kind == K_MHSIZE && strcasecmp(word, "Y") == 0) return *number = MH_DEFAULT_SIZE, 0;
    if (!util_is_number(word) || std::strlen(word) > 9) return txt_printf(TXT_BAD_ARGUMENT, word), -1;
    long v = std::atol(word);
    if (static_cast<uint32_t>(v) > p.limit) return txt_printf(TXT_OUT_OF_RANGE, static_cast<int>(v)), -1;
    if ((p.kind == K_PORTREF || p.kind == K_PIPE) && v != 0 && !port_find(static_cast<int>(v)))
        return txt_printf(TXT_BAD_PORT), -1;
    *number = static_cast<uint32_t>(v);
    return 0;
}

void print_quad(uint32_t a) {
    sess_printf("%u.%u.%u.%u\r", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

void print_calls(const CallListEntry* list) {
    if (!list) return (void)txt_printf(TXT_NONE);
    char buf[512];
    sess_printf("%s\r", ax25_calllist_text(list, buf, sizeof buf));
}

void print_first_line(const Mbuf* lines) {
    char line[256] = "";
    if (lines && lines->data) {
        int n = static_cast<int>(
            strnlen(reinterpret_cast<const char*>(lines->data), static_cast<size_t>(lines->count)));
        while (n > 0 && (lines->data[n - 1] == '\r' || lines->data[n - 1] == '\n'))
            n--;
        std::snprintf(line, sizeof line, "%.*s", n, reinterpret_cast<const char*>(lines->data));
    }
    sess_printf("%s\r", line);
}

void print_lines(const Mbuf* lines) {
    if (!lines) return (void)txt_printf(TXT_NONE);
    sess_puts_lines(g_cur_session, lines);
}

int set_exclude(CallListEntry** list, int argc, char** argv) {
    list_free_all(list);
    if (strcasecmp(argv[2], "none") == 0 || strcasecmp(argv[2], "clear") == 0) return 0;
    for (int i = 2; i < argc; i++)
        if (cfg_parse_calls(list, argv[i]) < 0) return txt_printf(TXT_BAD_ARGUMENT, argv[i]), -1;
    return 0;
}

int set_text_lines(Mbuf** lines, const char* text) {
    mbuf_free_chain(lines);
    return cfg_text_add_line(lines, text);
}

int set_port_text(Port* port, const Param& p, int argc, char** argv, const char* text) {
    switch (p.kind) {
    case K_CTEXT:
        return port_ctext_cmd(&port->ctext, port->number, argc - 2, argv + 2);
    case K_EXCLUDE:
        return set_exclude(&port->exclude, argc, argv);
    case K_IDTEXT:
        return set_text_lines(&port->idtext, text); // own lines only
    case K_IDPATH:
    case K_UNPROTO: {
        Ax25Path path{};
        if (ax25_path_from_text(&path, text) < 0) return txt_printf(TXT_BAD_ARGUMENT, text), -1;
        if (p.kind == K_UNPROTO) return port->unproto = path, 0;
        return port_config_keyword(port, "idpath", text);
    }
    case K_IPLINK:
        // Checked also for a port without an IPLINK yet: two ports of one
        // protocol never share a peer.
        if (port_iplink_dup(port, text) < 0) return sess_puts("Duplicate IPLINK\r"), -1;
        if (port_config_keyword(port, "iplink", text) < 0) return -1;
        port->iplink_addr = 0;
        return 0;
    default:
        return 0;
    }
}

int set_port_value(Port* port, const Param& p, uint32_t v, int argc, char** argv) {
    switch (p.kind) {
    case K_FEC:
        if (rs_fec_set(port, static_cast<int>(v)) < 0)
            return sess_printf_colour(COL_ERROR, "%s\r", g_error_text), -1;
        break;
    case K_QUALITY:
        port->quality = static_cast<uint8_t>(v & 0xFF);
        if (v >= 256)
            port->flags |= PORT_QUALITY_HIGH;
        else
            port->flags &= ~PORT_QUALITY_HIGH;
        break;
    case K_MHSIZE:
        mh_port_resize(port, static_cast<int>(v));
        break;
    case K_PIPE:
        port_set_pipe(port, static_cast<int>(v), argc - 3, argv + 3);
        break;
    default:
        set_field(port, p, v);
    }
    return 0;
}

void show_port(const Port* port, const Param& p) {
    sess_printf("Port %d %s = ", port->number, p.name);
    char buf[AX25_PATH_TEXT_MAX];
    switch (p.kind) {
    case K_ADDR:
        return print_quad(get_field(port, p));
    case K_CTEXT:
        return print_lines(port->ctext);
    case K_EXCLUDE:
        return print_calls(port->exclude);
    case K_IDTEXT:
        return print_first_line(port->idtext ? port->idtext : g_idtext);
    case K_IDPATH:
        return (void)sess_printf("%s\r", port->idpath ? port->idpath : "");
    case K_UNPROTO:
        return (void)sess_printf("%s\r", ax25_path_to_text(&port->unproto, buf, sizeof buf));
    case K_IPLINK: {
        uint32_t a = port->iplink_addr;
        return (void)sess_printf("%s (%u.%u.%u.%u)\r", port->iplink ? port->iplink : "", a >> 24,
                                 (a >> 16) & 255, (a >> 8) & 255, a & 255);
    }
    case K_PIPE: {
        sess_printf("%u", port->pipe_port);
        char call[AX25_CALL_TEXT_MAX];
        for (const CallListEntry* e = port->pipe_filter; e; e = list_next(e))
            sess_printf(",%s", ax25_addr_to_text(e->addr, call));
        return sess_putc('\r');
    }
    case K_QUALITY:
        return (void)sess_printf("%u\r",
                                 port->quality + ((port->flags & PORT_QUALITY_HIGH) ? 256u : 0u));
    default:
        sess_printf("%u\r", get_field(port, p));
    }
}

// ---- node-wide form ----

uint32_t* global_number(const Param& p) {
    if (std::strcmp(p.row, "ctflags") == 0) return reinterpret_cast<uint32_t*>(&g_cfg.ct_flags);
    if (std::strcmp(p.row, "nodesint") == 0)
        return reinterpret_cast<uint32_t*>(&g_cfg.nodes_interval);
    if (std::strcmp(p.row, "paclen") == 0) return reinterpret_cast<uint32_t*>(&g_cfg.paclen);
    return nullptr;
}

// The node's address moves, and every port that had it moves along.
void set_node_address(uint32_t a) {
    for (Port* p = g_ports; p; p = list_next(p))
        if (p->ipaddress == g_cfg.ip_address) p->ipaddress = a;
    g_cfg.ip_address = a;
}

int global_cmd(const Param& p, int argc, char** argv, bool set, uint32_t v, const char* text) {
    if (!p.global) return sess_printf_colour(COL_ERROR, "No such global parameter\r"), 0;
    uint32_t* number = global_number(p);
    if (set) {
        int rc = 0;
        if (p.kind == K_CTEXT)
            rc = port_ctext_cmd(&g_ctext, 0, argc - 2, argv + 2);
        else if (p.kind == K_EXCLUDE)
            rc = set_exclude(&g_ax25_exclude, argc, argv);
        else if (p.kind == K_IDTEXT)
            rc = set_text_lines(&g_idtext, text); // ports without their own follow
        else if (p.kind == K_ADDR)
            set_node_address(v);
        else if (number)
            *number = v;
        if (rc < 0) return 0;
    }
    sess_printf("Global %s = ", p.name);
    if (p.kind == K_CTEXT)
        print_lines(g_ctext);
    else if (p.kind == K_EXCLUDE)
        print_calls(g_ax25_exclude);
    else if (p.kind == K_IDTEXT)
        g_idtext ? print_first_line(g_idtext) : (void)txt_printf(TXT_NONE);
    else if (p.kind == K_ADDR)
        print_quad(g_cfg.ip_address);
    else if (number)
        sess_printf("%u\r", *number);
    return 0;
}
} // namespace

int port_param_cmd(int argc, char** argv) {
    const Param* p = param_of(argv[0]);
    if (!p) return txt_printf(TXT_ERROR), 0;
    if (argc < 2 || !argv[1][0]) {
        char syntax[64];
        std::snprintf(syntax, sizeof syntax, "%s <port> [value]", argv[0]);
        return txt_printf(TXT_SYNTAX, syntax), 0;
    }
    if (!util_is_number(argv[1])) return txt_printf(TXT_BAD_PORT), 0;
    int n = std::atoi(argv[1]);
    Port* port = n > 0 ? port_find(n) : nullptr;
    if (n > 0 && !port) return txt_printf(TXT_BAD_PORT), 0;
    bool set = argc > 2;
    uint32_t v = 0;
    char text[CMD_LINE_MAX] = "";
    if (set && is_text(p->kind))
        cmd_join_words(text, sizeof text, 2, argc, argv);
    else if (set && check_value(*p, argv[2], &v) < 0)
        return 0;
    if (!port) return global_cmd(*p, argc, argv, set, v, text);
    if (set) {
        int rc = is_text(p->kind) ? set_port_text(port, *p, argc, argv, text)
                                  : set_port_value(port, *p, v, argc, argv);
        if (rc < 0) return 0;
    }
    show_port(port, *p);
    return 0;
}

// ---- CTEXT subcommands ----

int port_ctext_cmd(Mbuf** lines, int number, int argc, char** argv) {
    static constexpr const char* k_syntax = "add <text> | clear | load | new <text> | save";
    static constexpr const char* k_subs[] = {"add", "clear", "load", "new", "save"};
    int sub = -1;
    size_t n = argc > 0 ? std::strlen(argv[0]) : 0;
    for (int i = 0; n && i < 5 && sub < 0; i++)
        if (n <= std::strlen(k_subs[i]) && strncasecmp(k_subs[i], argv[0], n) == 0) sub = i;
    bool needs_text = sub == 0 || sub == 3;
    if (sub < 0 || (needs_text && argc < 2)) return txt_printf(TXT_SYNTAX, k_syntax), -1;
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
        txt_printf(port_ctext_save(number, *lines) < 0 ? TXT_ERROR : TXT_OK);
        return 0;
    }
}
