// The services of sessions: their names, what a new session starts by
// service, the application start table, and the small built-in services:
// echo, discard, character generator, daytime.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/runtime.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timer.h"
#include "base/util.h"
#include "platform/platform.h"
#include "session/login.h"
#include "session/rhp.h"
#include "session/agw_server.h"
#include "session/session.h"
#include "session/talk.h"

namespace {
// Daytime: the 24-character local date and time, then a line feed.
void print_daytime(Out* os) {
    out_printf(os, "\r%s\n\r", util_fmt_ctime(node_time_now()));
}

int start_login(Session* s, int, const StreamStatus*) {
    out_printf(sess_out(s), "\rQuarnel v%s\r", PROGRAM_VERSION);
    return sess_login(s);
}

int start_telnet_proxy(Session* s, int, const StreamStatus*) {
    out_puts(sess_out(s), "\rQuarnel Telnet Proxy\r");
    return sess_login(s);
}

int start_rhp(Session* s, int, const StreamStatus*) {
    s->flags |= SF_QUIET;
    return KD_CMD;
}

// A dial-in line: what arrives while the modem settles is purged first.
int start_dial_in(Session* s, int, const StreamStatus*) {
    s->relay_stamp[1] = g_ticks;
    return KD_PURG;
}

int start_echo(Session* s, int, const StreamStatus*) {
    txt_printf(sess_out(s), 69, "Echo");
    return KD_ECHO;
}

int start_discard(Session* s, int, const StreamStatus*) {
    txt_printf(sess_out(s), 69, "Discard");
    return KD_DSCD;
}

int start_finger(Session*, int, const StreamStatus*) {
    return KD_FING;
}

int start_chargen(Session* s, int, const StreamStatus*) {
    txt_printf(sess_out(s), 69, "Chargen");
    s->mon_layers = 0;
    s->mon_on = 33;
    s->mon_ports = 33;
    return KD_CHGN;
}

int start_daytime(Session* s, int, const StreamStatus*) {
    print_daytime(sess_out(s));
    return KD_FLSH;
}

int start_info_text(Session* s, int service, const StreamStatus*) {
    if (g_sess_hooks.info_text) g_sess_hooks.info_text(s, service);
    return KD_FLSH;
}

// The session was made without the uplink's local address; the starters
// that hand it on ask for the whole status.
const StreamStatus* with_local(Session* s, const StreamStatus* st, StreamStatus* whole) {
    if (st->local_len) return st;
    *whole = StreamStatus{};
    return stream_status(&s->uplink, STATUS_GET, whole) < 0 ? st : whole;
}

int start_host_application(Session* s, int service, const StreamStatus* brief) {
    StreamStatus whole;
    const StreamStatus* st = with_local(s, brief, &whole);
    s->flags |= SF_QUIET;
    int number = service == SV_SOKH ? -1 : service - SV_APPL_BASE;
    if (sess_downlink_open(s, SK_HST, 0, number, st->local_addr, st->remote_addr, nullptr) < 0)
        return KD_CLOS;
    // The session exists only for the application: when that ends, so
    // does the connection (no node shell for a caller who never logged in).
    s->flags &= ~SF_RETURN_TO_NODE;
    return s->kind;
}

int start_rhp_socket(Session* s, int service, const StreamStatus* brief) {
    StreamStatus whole;
    const StreamStatus* st = with_local(s, brief, &whole);
    s->flags |= SF_QUIET;
    if (sess_downlink_open(s, SK_RHP, service == SV_RHPS ? 0 : 4, 0, st->local_addr,
                           st->remote_addr, nullptr) < 0)
        return KD_CLOS;
    return s->kind;
}

// Callsign proxies open their downlink through their own module.
int start_proxy(Session* s, int service, const StreamStatus*) {
    if (!g_sess_hooks.proxy_start || g_sess_hooks.proxy_start(s, service) < 0) return KD_CLOS;
    return s->kind;
}

int start_heard_list(Session*, int service, const StreamStatus*) {
    return service == SV_MHSV ? KD_MHSV : KD_DXSV;
}

// Every service in number order: its name, its status-screen activity row
// (-1 none), the uplink's stream mode over TCP, and whether an application
// above the session layer serves it. Telnet decoding (mode 2) where a
// person types over telnet: the shell, and echo and discard, whose users
// are telnet clients testing a path (their banner must reach them as lines,
// a typed line comes back as it was typed); CR LF lines (mode 1) for line
// protocols and the chat server, where people type but so do other nodes'
// chat links; everything else gets the bytes unchanged (HTTP, AGW, RHP and
// MQTT are binary). What a new session starts comes from the service
// registry (sess_service_find); a number nobody registered starts the node
// shell, except an application's, whose connections are closed until it
// registers.
constexpr bool SHELL = false, APP = true;
struct SessServiceRow {
    uint8_t service;
    const char* name;
    int8_t activity_row;
    uint8_t tcp_mode;
    bool application;
};
// One service a line.
// clang-format off
constexpr SessServiceRow SERVICES[] = {
    {SV_CONS, "CONS", 4, 0, SHELL},
    {SV_TTY, "TTY", 4, 0, SHELL},
    {SV_AX25, "AX25", 4, 0, SHELL},
    {SV_NTRM, "NTRM", 4, 0, SHELL},
    {SV_TELN, "Teln", 5, 2, SHELL},
    {SV_HOST, "Host", -1, 0, SHELL},
    {SV_RHP, "RHP", 14, 0, SHELL},
    {SV_DEDH, "DEDH", -1, 0, SHELL},
    {SV_HTRM, "HTRM", -1, 0, SHELL},
    {SV_PSTN, "PSTN", 4, 2, SHELL},
    {SV_CHAT, "CHAT", -1, 1, APP},
    {SV_PMS, "PMS", -1, 0, APP},
    {SV_ECHO, "ECHO", 9, 2, SHELL},
    {SV_DSCD, "DSCD", 11, 2, SHELL},
    {SV_FING, "FING", 10, 1, SHELL},
    {SV_TTYL, "TTYL", 7, 2, APP},
    {SV_RLOG, "RLOG", 8, 2, SHELL},
    {SV_FTPS, "FTPS", 2, 2, APP},
    {SV_FTPC, "FTPC", -1, 0, SHELL},
    {SV_APRS, "APRS", 12, 0, APP},
    {SV_TPXY, "TPXY", 6, 2, SHELL},
    {SV_HTTP, "HTTP", -1, 0, APP},
    {SV_SOKS, "SOKS", -1, 0, SHELL},
    {SV_AGWH, "AGWH", 13, 0, APP},
    {SV_FTPX, "FTPX", -1, 0, APP},
    {SV_RHPC, "RHPC", -1, 0, APP},
    {SV_SOKH, "SOKH", -1, 0, SHELL},
    {SV_PRXY, "PRXY", 16, 0, SHELL},
    {SV_NTPX, "NTPX", 17, 0, SHELL},
    {SV_RHPS, "RHPS", -1, 0, SHELL},
    {SV_RHPP, "RHPP", -1, 0, SHELL},
    {SV_AGWH2, "agwh", -1, 0, SHELL},
    {SV_SOCK, "Sock", -1, 0, SHELL},
    {SV_DAYT, "DAYT", -1, 1, SHELL},
    {SV_CHGN, "CHGN", -1, 1, SHELL},
    {SV_INFO, "INFO", -1, 1, SHELL},
    {SV_NFTP, "NFTP", -1, 0, APP},
    {SV_WXSV, "WXSV", -1, 1, SHELL},
    {SV_SMS, "SMS", -1, 0, APP},
    {SV_RIGS, "RIGS", -1, 0, APP},
    {SV_HLIB, "HLIB", -1, 0, APP},
    {SV_APPL, "APPL", -1, 0, SHELL},
    {SV_MHSV, "MHSV", -1, 1, SHELL},
    {SV_DXSV, "DXSV", -1, 1, SHELL},
    {SV_MQTT, "MQTT", -1, 0, APP},
    {SV_SMTP, "SMTP", -1, 1, APP},
    {SV_POP3, "POP3", -1, 1, APP},
    {SV_WALL, "WALL", -1, 0, APP},
    {SV_BLOG, "BLOG", -1, 0, APP},
    {SV_MTPS, "MTPS", -1, 1, APP},
    {SV_BBS, "BBS", -1, 0, APP},
};
// clang-format on
constexpr int SERVICE_COUNT = sizeof SERVICES / sizeof SERVICES[0];

constexpr bool in_service_order() {
    for (int i = 0; i < SERVICE_COUNT; i++)
        if (SERVICES[i].service != i) return false;
    return SERVICE_COUNT == SV_BBS + 1;
}
static_assert(in_service_order(), "one row per session service, in number order");

const SessServiceRow* service_row(int service) {
    return service >= 0 && service < SERVICE_COUNT ? &SERVICES[service] : nullptr;
}
} // namespace

namespace {
// What the session layer serves itself; the applications above it register
// theirs from their own install functions.
constexpr SessServiceEntry OWN_SERVICES[] = {
    {SV_TELN, start_login, nullptr, nullptr},
    {SV_RHP, start_rhp, nullptr, nullptr},
    {SV_PSTN, start_dial_in, nullptr, nullptr},
    {SV_ECHO, start_echo, nullptr, nullptr},
    {SV_DSCD, start_discard, nullptr, nullptr},
    {SV_FING, start_finger, nullptr, nullptr},
    {SV_TTYL, ttylink_start, ttylink_poll, ttylink_close},
    {SV_RLOG, start_login, nullptr, nullptr},
    {SV_TPXY, start_telnet_proxy, nullptr, nullptr},
    {SV_AGWH, agws_start, agws_poll, agws_close},
    {SV_RHPC, rhp_conn_start, rhp_conn_poll, rhp_conn_close},
    {SV_SOKH, start_host_application, nullptr, nullptr},
    {SV_PRXY, start_proxy, nullptr, nullptr},
    {SV_NTPX, start_proxy, nullptr, nullptr},
    {SV_RHPS, start_rhp_socket, nullptr, nullptr},
    {SV_RHPP, start_rhp_socket, nullptr, nullptr},
    {SV_DAYT, start_daytime, nullptr, nullptr},
    {SV_CHGN, start_chargen, nullptr, nullptr},
    {SV_INFO, start_info_text, nullptr, nullptr},
    {SV_WXSV, start_info_text, nullptr, nullptr},
    {SV_APPL, start_host_application, nullptr, nullptr},
    {SV_MHSV, start_heard_list, nullptr, nullptr},
    {SV_DXSV, start_heard_list, nullptr, nullptr},
};

const SessServiceEntry* s_registry[SV_APPL_BASE];
// Services whose sessions begin before their client has logged in, and
// those without a login that say themselves when a session is past its
// door.
bool s_awaits_login[SV_APPL_BASE];
bool s_admits_itself[SV_APPL_BASE];

// APPL n (100 + n) are all served by the APPL row.
int registry_index(int service) {
    return service >= SV_APPL_BASE ? SV_APPL : service;
}
} // namespace

int sess_service_register(const SessServiceEntry* row) {
    if (!row || !row->start || row->service < 0 || row->service >= SV_APPL_BASE) return -1;
    const SessServiceEntry*& slot = s_registry[row->service];
    if (slot && slot != row) return -1;
    slot = row;
    return 0;
}

void sess_service_unregister(const SessServiceEntry* row) {
    if (row && row->service >= 0 && row->service < SV_APPL_BASE &&
        s_registry[row->service] == row) {
        s_registry[row->service] = nullptr;
        s_awaits_login[row->service] = false;
        s_admits_itself[row->service] = false;
    }
}

const SessServiceEntry* sess_service_find(int service) {
    int i = registry_index(service);
    return i >= 0 && i < SV_APPL_BASE ? s_registry[i] : nullptr;
}

void sess_service_awaits_login(int service) {
    if (service >= 0 && service < SV_APPL_BASE) s_awaits_login[service] = true;
}

bool sess_service_begins_with_login(int service) {
    if (sess_service_has_login_dialogue(service)) return true;
    return service >= 0 && service < SV_APPL_BASE && s_awaits_login[service];
}

void sess_service_admits_itself(int service) {
    if (service >= 0 && service < SV_APPL_BASE) s_admits_itself[service] = true;
}

bool sess_service_self_admitting(int service) {
    return service >= 0 && service < SV_APPL_BASE && s_admits_itself[service];
}

void sess_services_install() {
    for (const SessServiceEntry& row : OWN_SERVICES)
        sess_service_register(&row);
    // Host programs log in before anything else (AGW "P", RHP "auth"),
    // but from the node's own ground.
    sess_service_awaits_login(SV_AGWH);
    sess_service_awaits_login(SV_RHPC);
}

int sess_start_service(Session* s, int service, const StreamStatus* st) {
    if (const SessServiceEntry* sv = sess_service_find(service)) {
        int kind = sv->start(s, service, st);
        if (kind < 0 || kind == KD_CLOS) return KD_CLOS;
        if (sv->poll) s->poll_hook = sv->poll;
        if (sv->close) s->close_hook = sv->close;
        return kind;
    }
    const SessServiceRow* row = service_row(registry_index(service));
    if (row && row->application) return KD_CLOS;
    sess_language_from_file(s);
    return KD_CMD;
}

int sess_uplink_mode(int transport_kind, int service) {
    if (transport_kind == SK_TTY) return 1;
    if (!stream_is_tcp(transport_kind)) return 0;
    const SessServiceRow* row = service_row(service);
    return row ? row->tcp_mode : 0;
}

const char* sess_service_name(int service) {
    const SessServiceRow* row = service_row(service);
    if (row) return row->name;
    static char text[12];
    snprintf(text, sizeof text, "%d", service);
    return text;
}

void sess_service_status(int service, int change) {
    const SessServiceRow* row = service_row(service);
    if (!row || row->activity_row < 0) return;
    if (g_sess_hooks.activity) g_sess_hooks.activity(row->activity_row, change);
}

// The "/X" detector: "/", then "X", then CR or LF returns to the node.
void sess_escape_feed(Session* s, int ch) {
    switch (s->escape_state) {
    case 0: s->escape_state = ch == '/' ? 1 : 0; break;
    case 1: s->escape_state = (ch == 'X' || ch == 'x') ? 2 : 0; break;
    default:
        s->escape_state = 0;
        if (ch == '\r' || ch == '\n') sess_back_to_node(s);
        break;
    }
}

void sess_run_echo(Session* s) {
    while ((stream_poll(&s->uplink) & SP_ROOM) && s->kind == KD_ECHO) {
        // A character the uplink refused is offered again first.
        int ch = s->held[0] >= 0 ? s->held[0] : stream_getc(&s->uplink);
        if (ch < 0) break;
        s->held[0] = -1;
        if (stream_putc(ch, &s->uplink) < 0) {
            s->held[0] = ch;
            break;
        }
        s->last_activity = static_cast<int32_t>(g_node_time);
        sess_escape_feed(s, ch);
    }
    stream_flush(&s->uplink);
}

void sess_run_discard(Session* s) {
    int ch;
    while (s->kind == KD_DSCD && (ch = stream_getc(&s->uplink)) >= 0) {
        s->last_activity = static_cast<int32_t>(g_node_time);
        sess_escape_feed(s, ch);
    }
}

// Character generator: 72-character lines of the printable characters 33..126,
// each line starting one character later than the one before.
void sess_run_chargen(Session* s) {
    for (int n = 0; n < 236 && (stream_poll(&s->uplink) & SP_ROOM); n++) {
        if (s->mon_layers >= 72) {
            if (stream_putc('\r', &s->uplink) < 0) break;
            s->mon_layers = 0;
            s->mon_ports = s->mon_ports >= 126 ? 33 : s->mon_ports + 1;
            s->mon_on = static_cast<uint8_t>(s->mon_ports);
            continue;
        }
        if (stream_putc(s->mon_on, &s->uplink) < 0) break;
        s->mon_on = static_cast<uint8_t>(s->mon_on >= 126 ? 33 : s->mon_on + 1);
        s->mon_layers++;
    }
    stream_flush(&s->uplink);
    int ch;
    while (s->kind == KD_CHGN && (ch = stream_getc(&s->uplink)) >= 0)
        sess_escape_feed(s, ch);
}
