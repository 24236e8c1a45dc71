// Session globals and small helpers that every part of the session layer
// uses.
#include "session/session.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "net/acl.h"
#include "net/net.h"
#include "base/sockaddr.h"
#include "base/netutil.h"
#include "session/command.h"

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

// The session lines of a connection's life: "CU" (up), "DU" (uplink gone),
// "TO" (timed out), "SK" (freed, with its byte counts).
// A session that gave way to a newcomer is closed too: a flood of
// newcomers closes one for each; so is one refused as anonymous, which a
// holder opening again at once whatever is refused turns into a line for
// each try.
static bool opens_or_closes(const char* text) {
    if (!text) return false;
    for (const char* word : {"CU", "DU", "TO", "SK", "Gave way:", "Refused:"}) {
        size_t n = strlen(word);
        if (strncmp(text, word, n) == 0 && (text[n] == 0 || text[n] == ' ')) return true;
    }
    return false;
}

void sess_log(Session* s, const char* text) {
    if (!s || !(g_log_flags & LOGF_CIRCUITS) || log_get_level(LOG_SESS) < LVL_INFO) return;
    // Web sessions come and go with every request: those of one address
    // are written once a minute and counted between.
    static const char k_web_sessions = 0;
    char line[LOG_TEXT_MAX + 1];
    std::snprintf(line, sizeof line, "%d %s %s", s->number, s->uplink.name, text ? text : "");
    // So are the lines that open and close the sessions of a stranger's
    // address beyond the first few a minute: a flood of connections costs
    // a line a minute, not three for each.
    static const char k_conn_lines = 0;
    constexpr uint32_t k_conn_lines_a_minute = 30;
    if (s->source[0] == SA_IPV4) {
        uint32_t addr = net_get32(s->source + 1);
        char source[16];
        ip_ntoa(source, addr);
        if (s->service == SV_HTTP) {
            if (!log_repeat_check(LOG_SESS, LVL_INFO, &k_web_sessions, source, line)) return;
        } else if (opens_or_closes(text) && !acl_addr_trusted(addr) &&
                   !log_repeat_check_burst(LOG_SESS, LVL_INFO, &k_conn_lines, source, line,
                                           k_conn_lines_a_minute)) {
            return;
        }
    }
    log_printf(LOG_SESS, LVL_INFO, "%s", line);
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

void sess_log_line(Session* s, const char* line) {
    if (!s || !line) return;
    // A password typed with the command ("@ <password>", PASSWORD, or an
    // alias of one) never reaches the log: the line shows only that the
    // command was given (the outcome of a sysop login is logged by the
    // command).
    char shown[CMD_LINE_MAX + 8];
    sess_logf(s, "U  %s", cmd_loggable_line(line, shown, sizeof shown));
}

void sess_log_input(Session* s) {
    if (!s) return;
    char shown[STREAM_LINE_MAX + 8];
    sess_logf(s, "U  %s", sess_line_shown(s, shown, sizeof shown));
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
    s->input_shown = nullptr;
    s->flags &= ~(SF_APP_SLEEPS | SF_APP_WAITS | SF_AT_WORK);
}
