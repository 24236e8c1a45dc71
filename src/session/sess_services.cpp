// What a new session starts by service, the application start table, and
// the small built-in services: echo, discard, character generator, daytime.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/runtime.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timer.h"
#include "platform/platform.h"
#include "session/login.h"
#include "session/session.h"

namespace {
// Start functions are filled in by the application modules as they exist
// (sess_app_start_set); a row without one cannot start.
AppStartEntry s_app_start[] = {
    {SV_APRS, nullptr, KD_ASRV}, {120, nullptr, KD_ASRV},     {SV_CHAT, nullptr, KD_CHAT},
    {SV_FTPS, nullptr, KD_FTP},  {SV_PMS, nullptr, KD_PMS},    {SV_BBS, nullptr, KD_BBS},
    {SV_HTTP, nullptr, KD_HTTP}, {SV_AGWH, nullptr, KD_AGW},   {SV_RHPC, nullptr, KD_RHP},
    {SV_FTPX, nullptr, KD_FTPP}, {SV_TTYL, nullptr, KD_TTYL},  {SV_NFTP, nullptr, KD_NFTS},
    {SV_SMS, nullptr, KD_SMSS},  {SV_HLIB, nullptr, KD_HLIB},  {SV_RIGS, nullptr, KD_RIGS},
    {SV_MQTT, nullptr, KD_MQTT}, {SV_MTPS, nullptr, KD_MTPS},  {SV_SMTP, nullptr, KD_SMTP},
    {SV_POP3, nullptr, KD_POP3}, {SV_WALL, nullptr, KD_WALL},  {SV_BLOG, nullptr, KD_BLOG},
};
constexpr int APP_START_COUNT = sizeof s_app_start / sizeof s_app_start[0];
static_assert(APP_START_COUNT == 21);

// Daytime: the 24-character local date and time, then a line feed.
void print_daytime() {
    time_t now = g_node_time ? g_node_time : plat_time_now();
    struct tm t {};
    plat_localtime(now, &t);
    static constexpr const char* DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", DAYS[(t.tm_wday % 7 + 7) % 7],
             MONTHS[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             t.tm_year + 1900);
    sess_printf("\r%s\r", text);
}
} // namespace

const AppStartEntry* g_app_start_table = s_app_start;
const int g_app_start_count = APP_START_COUNT;

const AppStartEntry* sess_app_start_find(int service) {
    for (const AppStartEntry& e : s_app_start)
        if (e.service == service) return &e;
    return nullptr;
}

int sess_app_start_set(int service, int (*start)(Session* s)) {
    for (AppStartEntry& e : s_app_start)
        if (e.service == service) {
            e.start = start;
            return 0;
        }
    return -1;
}

int sess_start_service(Session* s, int service, const StreamStatus* st) {
    switch (service >= SV_APPL_BASE ? SV_APPL : service) {
    case SV_TELN:
    case SV_RLOG: sess_printf("\rQuarnel v%s\r", PROGRAM_VERSION); return sess_login(s);
    case SV_TPXY: sess_puts("\rQuarnel Telnet Proxy\r"); return sess_login(s);
    case SV_RHP: s->flags |= SF_QUIET; return KD_CMD;
    case SV_PSTN: s->relay_stamp[1] = g_ticks; return KD_PURG;
    case SV_ECHO: txt_printf(69, "Echo"); return KD_ECHO;
    case SV_DSCD: txt_printf(69, "Discard"); return KD_DSCD;
    case SV_FING: return KD_FING;
    case SV_CHGN:
        txt_printf(69, "Chargen");
        s->mon_layers = 0;
        s->mon_on = 33;
        s->mon_ports = 33;
        return KD_CHGN;
    case SV_DAYT: print_daytime(); return KD_FLSH;
    case SV_INFO:
    case SV_WXSV:
        if (g_sess_hooks.info_text) g_sess_hooks.info_text(s, service);
        return KD_FLSH;
    case SV_SOKH:
    case SV_APPL: {
        s->flags |= SF_QUIET;
        int number = service == SV_SOKH ? -1 : service - SV_APPL_BASE;
        if (sess_downlink_open(s, SK_HST, 0, number, st->local_addr, st->remote_addr, nullptr) < 0)
            return KD_CLOS;
        // The session exists only for the application: when that ends, so
        // does the connection (no node shell for a caller who never logged in).
        s->flags &= ~SF_RETURN_TO_NODE;
        return s->kind;
    }
    case SV_RHPS:
    case SV_RHPP:
        s->flags |= SF_QUIET;
        if (sess_downlink_open(s, SK_RHP, service == SV_RHPS ? 0 : 4, 0, st->local_addr,
                               st->remote_addr, nullptr) < 0)
            return KD_CLOS;
        return s->kind;
    case SV_PRXY:
    case SV_NTPX:
        // Callsign proxies open their downlink through their own module.
        if (!g_sess_hooks.proxy_start || g_sess_hooks.proxy_start(s, service) < 0) return KD_CLOS;
        return s->kind;
    case SV_MHSV: return KD_MHSV;
    case SV_DXSV: return KD_DXSV;
    default: break;
    }
    const AppStartEntry* e = sess_app_start_find(service);
    if (e) {
        if (!e->start || e->start(s) < 0) return KD_CLOS;
        return e->kind;
    }
    sess_language_from_file(s);
    return KD_CMD;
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
