// The monitor commands (MON, MMASK, MPORT, MTO, MFROM, MDIR, CAPTURE): each
// works on the view of the caller's session, or of its console page when the
// session is a console session.
#include <cctype>
#include "base/command.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/monitor.h"
#include "base/netutil.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"
#include "net/net.h"
#include "base/ax25_addr.h"
#include "session/session.h"
#include "base/sockaddr.h"
#include "base/text_numbers.h"

namespace {
// Pointers into a session's or a console page's view.
struct ViewRef {
    uint8_t* on;
    uint16_t* layers;
    uint32_t* ports;
    uint32_t* options;
    uint8_t* to;
    uint8_t* from;
    int32_t* direction;
    int32_t* live_log;
    MonConsoleView* page; // null for a session view
    uint32_t index;       // session slot or page index
};

const char* on_off(Out* os, bool flag) {
    return txt_on_off(flag ? 1 : 0, out_language(os));
}

ViewRef page_ref(MonConsoleView* v, uint32_t index) {
    return ViewRef{&v->on,  &v->layers,    &v->ports,    &v->options, v->to,
                   v->from, &v->direction, &v->live_log, v,           index};
}

// The view the commands work on; false (after "Error!") when a console
// session has no page.
bool current_view(Out* os, ViewRef* ref) {
    Session* s = out_sess(os);
    if (!s || s->uplink.kind == SK_CON) {
        int index = s ? s->uplink.handle : 0;
        MonConsoleView* v = mon_console_view(index);
        if (!v) {
            txt_printf(os, TXT_ERROR);
            return false;
        }
        *ref = page_ref(v, static_cast<uint32_t>(index));
        return true;
    }
    *ref = ViewRef{&s->mon_on,  &s->mon_layers, &s->mon_ports, &s->mon_options, s->mon_to,
                   s->mon_from, &s->mon_dir,    &s->live_log,  nullptr,         s->slot};
    return true;
}

// A console page shows its settings on its key line.
void page_changed(const ViewRef& v) {
    if (v.page && v.page->changed) v.page->changed(v.page);
}

// "on" / "off" in a third word: 1, 0, or -1 (after the syntax text).
int on_off_word(Out* os, int argc, char** argv, int word) {
    if (argc <= word) return -2;
    if (strcasecmp(argv[word], "on") == 0) return 1;
    if (strcasecmp(argv[word], "off") == 0) return 0;
    txt_printf(os, TXT_SYNTAX, "[on | off]");
    return -1;
}

int live_level(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* w = argv[2];
    if (std::isdigit(static_cast<unsigned char>(w[0]))) return std::atoi(w);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return c == 'B' ? 1 : c == 'O' ? 0 : 2;
}

constexpr const char* k_layer_names[] = {"RX",   "TX",   "DATA",  "AX25",    "NETROM",
                                         "ARP",  "IP",   "ICMP",  "TCP",     "UDP",
                                         "KISS", "SLIP", "ETHER", "PASSALL", "HEX"};

int layer_bit(const char* word) {
    for (int i = 0; i < 15; i++)
        if (strcasecmp(word, k_layer_names[i]) == 0) return 1 << i;
    return 0;
}

bool all_hex(const char* word) {
    return *word && std::strspn(word, "0123456789abcdefABCDEF") == std::strlen(word);
}

void show_filter(Out* os, const char* label, const uint8_t* filter) {
    SockAddr a{};
    std::memcpy(a.b, filter, MON_FILTER_LEN);
    char text[80];
    out_printf(os, "%s: %s\r", label, filter[0] ? sock_addr_text(&a, text) : "ALL");
}

int filter_command(Out* os, int argc, char** argv, bool to) {
    ViewRef v;
    if (!current_view(os, &v)) return 0;
    uint8_t* filter = to ? v.to : v.from;
    mon_parse_addr(argc, argv, filter);
    show_filter(os, to ? "MTO" : "MFROM", filter);
    return 0;
}
} // namespace

int cmd_mon(CmdCtx& ctx, int argc, char** argv) {
    ViewRef v;
    if (!current_view(ctx.out, &v)) return 0;
    if (argc > 1) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
        if (c == 'I') {
            int flag = on_off_word(ctx.out, argc, argv, 2);
            if (flag == -1) return 0;
            if (flag >= 0) util_set_bits_long(v.options, MON_OPT_IDS, flag);
            txt_printf(ctx.out, TXT_IS, "IDS monitor", on_off(ctx.out, *v.options & MON_OPT_IDS));
            return 0;
        }
        if (c == 'L') {
            int level = live_level(argc, argv);
            if (v.page && v.page->set_live_log)
                v.page->set_live_log(v.page, level);
            else
                *v.live_log = level;
            if (!v.page) txt_printf(ctx.out, TXT_IS, "Live log", on_off(ctx.out, *v.live_log != 0));
            return 0;
        }
        if (strcasecmp(argv[1], "on") == 0 || strcasecmp(argv[1], "off") == 0) {
            bool on = strcasecmp(argv[1], "on") == 0;
            if (v.page)
                mon_console_set_on(v.page, on);
            else
                *v.on = on;
        } else {
            txt_printf(ctx.out, TXT_SYNTAX, "MO[n] [ON | OFF | IDS [on | off]]");
            return 0;
        }
    }
    page_changed(v);
    txt_printf(ctx.out, TXT_IS, "Monitor", on_off(ctx.out, *v.on));
    return 0;
}

int cmd_mmask(CmdCtx& ctx, int argc, char** argv) {
    ViewRef v;
    if (!current_view(ctx.out, &v)) return 0;
    if (argc > 1) {
        const char* w = argv[1];
        int bit = layer_bit(w);
        if (std::strcmp(w, "?") == 0) {
            txt_printf(ctx.out, TXT_SYNTAX,
                       "MMASK [[ARP | AX25 | DATA | ETHER | HEX | IP | ICMP | KISS | NETROM | RX | "
                       "SLIP | TCP | TX | UDP ] [on | off]] | LIST ]");
        } else if (strcasecmp(w, "LIST") == 0) {
            out_puts(ctx.out, "MMASK:\r");
            for (int i = 0; i < 15; i++)
                out_printf(ctx.out, "%s\t\t%s\r", k_layer_names[i],
                           on_off(ctx.out, *v.layers & (1 << i)));
            txt_printf(ctx.out, TXT_END_OF_LIST);
        } else if (bit) {
            int flag = on_off_word(ctx.out, argc, argv, 2);
            if (flag == -1) return 0;
            if (flag >= 0) util_set_bits_short(v.layers, static_cast<uint16_t>(bit), flag);
            out_printf(ctx.out, "%s tracing is %s\r", k_layer_names[__builtin_ctz(bit)],
                       (*v.layers & bit) ? "ON" : "OFF");
        } else if (all_hex(w)) {
            *v.layers = static_cast<uint16_t>(util_parse_hex(w));
        }
    }
    page_changed(v);
    out_printf(ctx.out, "MMASK = %04X%s\r", *v.layers,
               argc > 1 ? "" : " (type 'MMASK ?' for options)");
    return 0;
}

int cmd_mport(CmdCtx& ctx, int argc, char** argv) {
    ViewRef v;
    if (!current_view(ctx.out, &v)) return 0;
    if (argc > 1) *v.ports = mon_parse_mports(v.index, v.page != nullptr, argv[1]);
    page_changed(v);
    out_printf(ctx.out, "MPORT = #%08lX\r", static_cast<unsigned long>(*v.ports));
    return 0;
}

int cmd_mto(CmdCtx& ctx, int argc, char** argv) {
    return filter_command(ctx.out, argc, argv, true);
}
int cmd_mfrom(CmdCtx& ctx, int argc, char** argv) {
    return filter_command(ctx.out, argc, argv, false);
}

int cmd_mdir(CmdCtx& ctx, int argc, char** argv) {
    ViewRef v;
    if (!current_view(ctx.out, &v)) return 0;
    if (argc > 1) *v.direction = std::atoi(argv[1]);
    out_printf(ctx.out, "MDIR: %d (%s-directional tracing)\r", *v.direction,
               *v.direction == 1 ? "uni" : "bi");
    return 0;
}

int cmd_capture(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    MonConsoleView* page = nullptr;
    if (!s || s->uplink.kind == SK_CON) page = mon_console_view(s ? s->uplink.handle : 0);
    if (argc > 1) {
        if (strcasecmp(argv[1], "on") == 0 || strcasecmp(argv[1], "off") == 0) {
            con_capture(page, strcasecmp(argv[1], "on") == 0);
        } else {
            txt_printf(ctx.out, TXT_SYNTAX, "CA[pture] [ON | OFF]");
            return 0;
        }
    }
    txt_printf(ctx.out, TXT_IS, "Capture",
               on_off(ctx.out, page ? page->capture != nullptr : g_mon_capture_file != nullptr));
    return 0;
}

int mon_parse_addr(int argc, char** argv, uint8_t* filter) {
    if (argc < 2 || !filter) return 0;
    const char* word = argv[1];
    if (strcasecmp(word, "all") == 0) {
        std::memset(filter, 0, MON_FILTER_LEN);
        return 0;
    }
    char host[64];
    util_strncpy(host, word, sizeof host - 1);
    uint32_t port = 0;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        port = static_cast<uint32_t>(std::strtoul(colon + 1, nullptr, 10));
    }
    SockAddr a{};
    uint8_t call[AX25_ADDR_LEN];
    if (net_is_dotted_quad(host)) {
        sock_addr_set_ipv4(&a, ip_aton(host), port);
    } else if (ax25_addr_from_text(call, host) && ax25_addr_valid(call) == 0) {
        sock_addr_set_ax25(&a, call, nullptr, 0);
    } else {
        return -1; // the filter stays as it was
    }
    std::memcpy(filter, a.b, MON_FILTER_LEN);
    return 0;
}
