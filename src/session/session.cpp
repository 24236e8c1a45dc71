// Session globals, the service and kind name tables, and small helpers that
// every part of the session layer uses.
#include "session/session.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"

Session* g_watched_session;
Session* g_notify_session;
Session* g_sessions;
int g_sess_live_count, g_sess_peak_count;
uint32_t g_sess_total;
uint32_t g_cmd_overflow_count;
uint16_t g_sess_next_number = 1;
void (*g_sess_echo_hook)(int ch);
SessHooks g_sess_hooks;

void sess_console_echo(int ch) {
    if (g_sess_echo_hook) g_sess_echo_hook(ch);
}

int sess_colour(const Session* s, int colour_class) {
    if (colour_class >= 0 || colour_class < -5) return colour_class;
    if (!s) return 0x07;
    return s->colours[-colour_class - 1];
}

namespace {
struct ServiceRow {
    const char* name;
    int8_t activity_row; // status-screen activity row, -1 none
};
constexpr ServiceRow SERVICES[] = {
    {"CONS", 4},  {"TTY", 4},   {"AX25", 4},  {"NTRM", 4},  {"Teln", 5},  {"Host", -1},
    {"RHP", 14},  {"DEDH", -1}, {"HTRM", -1}, {"PSTN", 4},  {"CHAT", -1}, {"PMS", -1},
    {"ECHO", 9},  {"DSCD", 11}, {"FING", 10}, {"TTYL", 7},  {"RLOG", 8},  {"FTPS", -1},
    {"FTPC", -1}, {"APRS", 12}, {"TPXY", 6},  {"HTTP", -1}, {"SOKS", -1}, {"AGWH", 13},
    {"FTPX", -1}, {"RHPC", -1}, {"SOKH", -1}, {"PRXY", 16}, {"NTPX", 17}, {"RHPS", -1},
    {"RHPP", -1}, {"agwh", -1}, {"Sock", -1}, {"DAYT", -1}, {"CHGN", -1}, {"INFO", -1},
    {"NFTP", -1}, {"WXSV", -1}, {"SMS", -1},  {"RIGS", -1}, {"HLIB", -1}, {"APPL", -1},
    {"MHSV", -1}, {"DXSV", -1}, {"MQTT", -1}, {"SMTP", -1}, {"POP3", -1}, {"WALL", -1},
    {"BLOG", -1}, {"MTPS", -1}, {"BBS", -1}};
static_assert(sizeof SERVICES / sizeof SERVICES[0] == 51);

constexpr const char* KINDS[] = {
    "Dead", "Cmd",  "DLO",  "Cct",  "DLC",  "Ping", "Clos", "Echo", "Dscd", "Fing", "Ttyl",
    "Chat", "Log1", "Log2", "FTP",  "Edit", "Src",  "Amsg", "PMS",  "Asrv", "Talk", "Dumy",
    "Purg", "HTTP", "SOKS", "AGW",  "Trct", "FTPp", "RHP",  "CPCN", "NFTC", "NFTS", "FLSH",
    "CHGN", "SMSS", "SMSC", "FTPC", "MORE", "RIGC", "RIGS", "HLIB", "MHSV", "DXSV", "MQTT",
    "MQCL", "SMTP", "POP3", "WALL", "BLOG", "MTPS", "BBS"};
static_assert(sizeof KINDS / sizeof KINDS[0] == 51);

// Numbers above 50 are shown as their decimal text.
const char* number_text(int n) {
    static char text[12];
    snprintf(text, sizeof text, "%d", n);
    return text;
}
} // namespace

const char* sess_service_name(int service) {
    if (service >= 0 && service <= 50) return SERVICES[service].name;
    return number_text(service);
}

const char* sess_kind_name(int kind) {
    if (kind >= 0 && kind <= 50) return KINDS[kind];
    return number_text(kind);
}

void sess_service_status(int service, int change) {
    if (service < 0 || service > 50 || SERVICES[service].activity_row < 0) return;
    if (g_sess_hooks.activity) g_sess_hooks.activity(SERVICES[service].activity_row, change);
}

Session* sess_find(int number) {
    for (Session* s = g_sessions; s; s = list_next(s))
        if (s->number == number && s->kind != KD_DEAD) return s;
    return nullptr;
}

// Length of the base callsign: the text up to its first "-".
static size_t base_len(const char* text) {
    const char* dash = strchr(text, '-');
    return dash ? static_cast<size_t>(dash - text) : strlen(text);
}

int sess_count_call(const char* callsign) {
    if (!callsign || !*callsign) return 0;
    size_t n = base_len(callsign);
    int count = 0;
    for (Session* s = g_sessions; s; s = list_next(s)) {
        if (s->kind == KD_DEAD) continue;
        // The bases must be equal: Q8 must not count Q8RTN's sessions.
        if (base_len(s->uplink.name) == n && strncasecmp(s->uplink.name, callsign, n) == 0)
            count++;
    }
    return count;
}

void sess_set_kind(Session* s, int kind) {
    if (s) s->kind = static_cast<uint8_t>(kind);
}

void sess_set_ansi(Session* s, int on) {
    if (!s) return;
    if (on)
        s->flags |= SF_ANSI;
    else
        s->flags &= ~SF_ANSI;
}

int sess_ansi_on(const Session* s) {
    return s && (s->flags & SF_ANSI) ? 1 : 0;
}

void sess_log(Session* s, const char* text) {
    if (!s || !(g_log_flags & LOGF_CIRCUITS)) return;
    log_printf(LOG_SESS, LVL_INFO, "%d %s %s", s->number, s->uplink.name, text ? text : "");
}

void sess_logf(Session* s, const char* format, ...) {
    if (!s || !(g_log_flags & LOGF_CIRCUITS)) return;
    char text[300];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sess_log(s, text);
}

void sess_log_input(Session* s) {
    if (s) sess_logf(s, "U  %s", s->line);
}

char* sess_user_call_of(const Session* s, char* buffer) {
    snprintf(buffer, 10, "%.9s", s->uplink.name);
    if (char* at = strchr(buffer, '@')) *at = 0;
    return buffer;
}

void sess_app_free(Session* s) {
    if (!s) return;
    mem_free(s->app_data);
    s->app_data = nullptr;
    s->poll_hook = nullptr;
    s->close_hook = nullptr;
}
