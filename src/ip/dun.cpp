// Dial-up networking: the peers reached by dialling, the script runner that
// drives a modem until the call is up, and the DUN and DIAL commands.
#include "ip/dun.h"

#include <cstdarg>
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
#include "base/process.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/timer.h"
#include "base/util.h"
#include "ip/ppp.h"
#include "link/com.h"
#include "link/iface.h"
#include "link/port.h"
#include "net/net.h"
#include "platform/platform.h"

DunPeer* g_dun_peers;
Dialler* g_diallers;
uint8_t g_dun_log_level;

namespace {
constexpr uint32_t k_ppp_idle_seconds = 300;
constexpr uint32_t SYSOP_F = 0x3c, ALL_F = 0x1c; // command access masks

void dun_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dun_log(const char* format, ...) {
    if (!g_dun_log_level) return;
    char text[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_to_file(DUN_LOG_FILE, text);
}

Interface* iface_of(const Dialler* d) {
    return d->port ? d->port->iface : nullptr;
}

// The COM slot of a port's serial line, or -1.
int com_slot(const Interface* i) {
    AsyncLine* line = asy_line(i);
    return line ? line->com - 1 : -1;
}

// Ends the dialler through its process, whose stop function does the rest
// (directly when the process list was cleared under it).
void finish(Dialler* d) {
    if (proc_kill(d->name) != 0) dun_stop(d);
}

// A time in milliseconds as a tick limit; false when it is too long to be
// measured by the 16-bit tick counter.
bool limit_of(const char* ms_text, uint16_t* limit) {
    unsigned long ms = std::strtoul(ms_text, nullptr, 10);
    unsigned long ticks = ms / TICK_MS;
    if (ticks > DUN_LIMIT_MAX) return false;
    *limit = static_cast<uint16_t>(ticks);
    return true;
}

char* unquote(char* w) {
    return *w == '"' ? util_unquote(&w) : w;
}

// The protocol the line takes when the script ends; false when the
// dialler had to be stopped (PPP could not be made).
bool line_mode(Dialler* d, const char* name) {
    int protocol = -1;
    for (int k = 0; k < PR_PROTOCOL_COUNT; k++)
        if (strcasecmp(iface_protocol_name(k), name) == 0) protocol = k;
    if (protocol < 0) {
        dun_log("Bad mode: %s", name);
        return true;
    }
    if (protocol == PR_PPP) {
        // A link left from an earlier call is reused.
        int rc = ppp_link(iface_of(d)) ? 0 : ppp_attach(d->port, k_ppp_idle_seconds);
        if (rc != 0) {
            dun_log("Can't start PPP");
            finish(d);
            return false;
        }
        d->end_protocol = PR_DIAL_PPP;
    } else if (protocol == PR_KISS) {
        d->end_protocol = PR_DIAL_KISS;
    } else if (protocol == PR_SLIP) {
        d->end_protocol = PR_DIAL_SLIP;
    }
    return true;
}

// One script line; true when it suspends the script (or ended the dialler).
bool script_line(Dialler* d, char* text) {
    if (text[0] == ';' || text[0] == '#') return false;
    size_t n = std::strlen(text);
    while (n && (static_cast<unsigned char>(text[n - 1]) <= ' '))
        text[--n] = 0;
    if (g_dun_log_level & DUN_LOG_LINES) dun_log("Script: %s", text);
    ArgWords<DUN_WORDS_MAX> w;
    int argc = util_parse_args(text, w);
    if (argc < 2) return false;
    for (int k = 0; k < argc; k++)
        w[k] = unquote(w[k]);
    int slot = com_slot(iface_of(d));
    if (!strcasecmp(w[0], "control")) {
        if (!strcasecmp(w[1], "down"))
            com_control(slot, COM_CTL_DTR, 0);
        else if (!strcasecmp(w[1], "up"))
            com_control(slot, COM_CTL_DTR, 1);
    } else if (!strcasecmp(w[0], "mode")) {
        return !line_mode(d, w[1]); // a dialler that had to stop reads no more
    } else if (!strcasecmp(w[0], "ppp")) {
        if (PppLink* l = ppp_link(iface_of(d))) ppp_subcmd_run(nullptr, l, 0, argc - 1, w + 1);
    } else if (!strcasecmp(w[0], "send")) {
        com_puts(w[1], slot);
        com_puts("\r\n", slot);
    } else if (!strcasecmp(w[0], "sleep") || !strcasecmp(w[0], "wait")) {
        bool wait = !strcasecmp(w[0], "wait");
        if (!limit_of(w[1], &d->limit)) {
            // Wrapping the counter would end the wait at a random moment.
            dun_log("Time too long: %s", w[1]);
            finish(d);
            return true;
        }
        d->started = g_ticks;
        d->state = wait ? DUN_WAITING : DUN_SLEEPING;
        if (wait) {
            if (argc > 2) std::snprintf(d->expect, sizeof d->expect, "%s", w[2]);
            d->exit_on_timeout = argc > 3 && !strcasecmp(w[3], "exiterr");
            d->line_len = 0;
        }
        return true;
    }
    return false;
}

void script_end(Dialler* d) {
    std::fclose(d->script);
    d->script = nullptr;
    Interface* i = iface_of(d);
    d->state = DUN_CONNECTED;
    if (!i) return;
    if (iface_dial_mode(i, d->end_protocol) < 0) {
        dun_log("Can't start KISS"); // the only switch that can fail
        finish(d);
        return;
    }
    if (d->end_protocol == PR_DIAL_PPP) ppp_start(d->port);
    dun_log("Script finished on port %d: %s", d->port->number, iface_protocol_name(i->protocol));
}

void read_script(Dialler* d) {
    char text[256];
    while (std::fgets(text, sizeof text, d->script)) {
        if (!std::strchr(text, '\n') && !std::feof(d->script)) {
            // A line longer than any command: skip the rest of it.
            int c;
            while ((c = std::fgetc(d->script)) != EOF && c != '\n') {
            }
        }
        if (script_line(d, text)) return;
    }
    script_end(d);
}

// Bytes from the modem while a wait runs; true when the expected text came.
bool read_answer(Dialler* d) {
    int slot = com_slot(iface_of(d));
    for (int c; (c = com_getc(slot)) >= 0;) {
        if (c == '\n') continue;
        if (c != '\r') {
            if (d->line_len < DUN_LINE_MAX) d->line[d->line_len++] = static_cast<char>(c);
            continue;
        }
        d->line[d->line_len] = 0;
        d->line_len = 0;
        if (g_dun_log_level & DUN_LOG_RECEIVED) dun_log("Recv: %s", d->line);
        if (!d->expect[0] || std::strstr(d->line, d->expect)) {
            dun_log("Recognised: %s", d->line);
            return true;
        }
    }
    return false;
}

// Script names from IPROUTE.SYS arrive upper-cased: a file of another case
// is taken when the exact name is not there.
FILE* open_script(const char* name) {
    FILE* f = util_fopen_ramdisk(name, "r");
    char path[256];
    if (!f && !std::strchr(name, '/') && plat_find_file_nocase(".", name, path, sizeof path))
        f = std::fopen(path, "r");
    return f;
}

bool same_peer(const DunPeer* p, int kind, uint32_t ip, const uint8_t* call) {
    if (p->kind != kind) return false;
    if (kind == DUN_KIND_IP) return p->ip == ip;
    return call && ax25_addr_compare(p->call, call) == AX25_ADDR_SAME;
}

// A peer's address from its text: a callsign when it looks like one, else a
// dotted address other than 0.0.0.0. False for neither.
bool peer_address(const char* text, DunPeer* p) {
    // The callsign pattern knows no SSID, yet peers are told apart by it.
    char call[16];
    std::snprintf(call, sizeof call, "%s", text);
    if (char* dash = std::strchr(call, '-')) *dash = 0;
    if (ax25_callsign_valid(call) && ax25_addr_from_text(p->call, text) >= 0) {
        p->kind = DUN_KIND_CALL;
        return true;
    }
    if (!net_is_dotted_quad(text)) return false;
    p->ip = ip_aton(text);
    p->kind = DUN_KIND_IP;
    return p->ip != 0;
}
} // namespace

Dialler* dun_dialler(const Port* port) {
    for (Dialler* d = g_diallers; d; d = list_next(d))
        if (d->port == port) return d;
    return nullptr;
}

void dun_hangup(Interface* i) {
    int slot = com_slot(i);
    if (slot < 0) return;
    com_control(slot, COM_CTL_DTR, 0);
    util_busy_wait(200);
    com_control(slot, COM_CTL_DTR, 1);
}

void dun_line_finished(Interface* i) {
    Port* p = nullptr;
    for (Port* q = g_ports; q && !p; q = list_next(q))
        if (q->iface == i) p = q;
    if (Dialler* d = p ? dun_dialler(p) : nullptr) {
        finish(d);
        return;
    }
    if (i->protocol == PR_DIAL_PPP) ppp_stop(i);
    dun_hangup(i);
}

int dun_dial(Port* port, const char* script) {
    Interface* i = port ? port->iface : nullptr;
    if (!i || i->protocol != PR_MODEM || com_slot(i) < 0 || dun_dialler(port)) return -1;
    auto* d = mem_new<Dialler>();
    if (!d) return -2;
    d->port = port;
    std::snprintf(d->name, sizeof d->name, "DUN%d", port->number);
    d->end_protocol = PR_SLIP;
    d->script = open_script(script);
    if (!d->script) {
        mem_free(d);
        return -1;
    }
    if (proc_register(d->name, dun_script_poll, d, dun_stop) != 0) {
        std::fclose(d->script);
        mem_free(d);
        return -1;
    }
    list_append(&g_diallers, d);
    i->protocol = PR_DIALLING;
    dun_log("Dialer started on port %d: using script: %s", port->number, script);
    return 0;
}

int dun_dial_for(Port* port, int kind, uint32_t ip, const uint8_t* call) {
    for (DunPeer* p = g_dun_peers; p; p = list_next(p))
        if (same_peer(p, kind, ip, call)) return dun_dial(port, p->script);
    return -1;
}

void dun_script_poll(void* arg) {
    auto* d = static_cast<Dialler*>(arg);
    switch (d->state) {
    case DUN_READING:
        break;
    case DUN_SLEEPING:
        if (timer_ticks_since(d->started) <= d->limit) return;
        break;
    case DUN_WAITING:
        if (timer_ticks_since(d->started) > d->limit) {
            if (d->exit_on_timeout) {
                dun_log("Timeout: %s", d->expect);
                finish(d);
                return;
            }
        } else if (!read_answer(d)) {
            return;
        }
        break;
    case DUN_CONNECTED:
        if (!(com_control(com_slot(iface_of(d)), COM_CTL_STATUS, 0) & COM_ST_CD)) {
            dun_log("No DCD");
            finish(d);
        }
        return;
    default:
        return;
    }
    // The script goes on in the same tick its sleep or wait ended.
    d->state = DUN_READING;
    read_script(d);
}

void dun_stop(void* arg) {
    auto* d = static_cast<Dialler*>(arg);
    if (d->script) std::fclose(d->script);
    Interface* i = iface_of(d);
    if (i) {
        // The link may be gone already (its carrier or LCP ended it), and
        // the line may since carry something else: stop only what runs.
        if (i->protocol == PR_DIAL_PPP)
            ppp_stop(i);
        else if (i->protocol == PR_DIALLING && ppp_link(i))
            ppp_detach(i);
        dun_hangup(i);
        iface_dial_mode(i, PR_MODEM);
    }
    dun_log("Dialer stopped");
    list_remove(&g_diallers, d);
    mem_free(d);
}

void dun_peers_clear() {
    while (DunPeer* p = g_dun_peers) {
        list_remove(&g_dun_peers, p);
        mem_free(p);
    }
}

void dun_clear() {
    while (g_diallers)
        finish(g_diallers);
    dun_peers_clear();
    g_dun_log_level = 0;
}

// ---- the DUN and DIAL commands ----
namespace {
int sub_add(CmdCtx& ctx, int argc, char** argv) {
    int count = list_count(g_dun_peers);
    DunPeer p{};
    if (argc < 3 || count >= DUN_PEERS_MAX || !peer_address(argv[1], &p)) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    auto* e = mem_new<DunPeer>();
    if (!e) {
        out_print_result(ctx.out, -1);
        return 0;
    }
    *e = p;
    e->prev = e->next = nullptr;
    std::snprintf(e->script, sizeof e->script, "%.*s", DUN_SCRIPT_NAME_MAX, argv[2]);
    list_append(&g_dun_peers, e);
    out_print_result(ctx.out, 0);
    return 0;
}

int sub_drop(CmdCtx& ctx, int, char** argv) {
    DunPeer key{};
    if (peer_address(argv[1], &key))
        for (DunPeer* p = g_dun_peers; p; p = list_next(p))
            if (same_peer(p, key.kind, key.ip, key.call)) {
                list_remove(&g_dun_peers, p);
                mem_free(p);
                out_print_result(ctx.out, 0);
                return 0;
            }
    out_print_result(ctx.out, -1);
    return 0;
}

int sub_list(CmdCtx& ctx, int, char**) {
    out_puts(ctx.out, "DUN list:\r\rAddress         Dialscript\r");
    for (DunPeer* p = g_dun_peers; p; p = list_next(p)) {
        char a[16];
        if (p->kind == DUN_KIND_IP)
            ip_ntoa(a, p->ip);
        else
            ax25_addr_to_text(p->call, a);
        out_printf(ctx.out, "%-15s %s\r", a, p->script);
    }
    txt_printf(ctx.out, TXT_END_OF_LIST);
    return 0;
}

int sub_log(CmdCtx& ctx, int argc, char** argv) {
    cmd_param_byte(ctx, &g_dun_log_level, argc, argv, "DUN Logging Level");
    return 0;
}

// clang-format off
const CommandEntry k_dun_table[] = {
    {"Add", 2, SYSOP_F, sub_add, "DU[n] A[dd] <callsign | ipaddr> <script>", "Add a dial-up peer & connection script"},
    {"Drop", 2, SYSOP_F, sub_drop, "DU[n] D[rop] <callsign | ipaddr>", "Remove dial-up peer and connection script"},
    {"List", 1, ALL_F, sub_list, "DU[n] L[ist]", "List dial-up peers and their scripts"},
    {"LOg", 1, SYSOP_F, sub_log, "DU[n] LO[g] [0-255]", "Controls DUN logging level"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},
};
// clang-format on
} // namespace

int dun_cmd(CmdCtx& ctx, int argc, char** argv) {
    return cmd_subcommand(ctx, k_dun_table, argc, argv,
                          "DU[n] < A[dd] | D[rop] | L[ist] | LO[g] >");
}

int dial_cmd(CmdCtx& ctx, int argc, char** argv) {
    if (argc < 3) return 0;
    Port* p = port_find(std::atoi(argv[1]));
    if (!p) return 0;
    out_print_result(ctx.out, dun_dial(p, argv[2]));
    return 0;
}
