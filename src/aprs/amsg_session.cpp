// The AMSG session: a user's session as an APRS messaging client on one
// radio port (see amsg.h for the protocol).
#include <cctype>
#include <cstdarg>
#include "base/command.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aprs/amsg.h"
#include "aprs/amsg_texts.h"
#include "aprs/aprs_line.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/help.h"
#include "session/session.h"

namespace {

constexpr int TXT_AMSG_BANNER = 4000, TXT_AMSG_PORT = 4001, TXT_AMSG_MENU = 4002,
              TXT_AMSG_BULLETIN_HEAD = 4003, TXT_AMSG_PENDING = 4004, TXT_AMSG_PENDING_HEAD = 4005,
              TXT_AMSG_ANNOUNCEMENTS = 4006, TXT_AMSG_BULLETINS = 4007, TXT_AMSG_NOT_FOUND = 4008,
              TXT_AMSG_CANCELLED = 4009, TXT_AMSG_SENT = 4010, TXT_AMSG_DIRECTS = 4011,
              TXT_AMSG_NONE_HEARD = 4012, TXT_AMSG_MONITOR = 4013, TXT_AMSG_TARGET = 4014,
              TXT_AMSG_NO_TARGET = 4015, TXT_AMSG_TILDE = 4016, TXT_AMSG_VIA = 4017,
              TXT_AMSG_LEAVING = 4018;
constexpr int TXT_DOWNLINK_REFUSED = 2002;
constexpr int DUPE_MS = 30000;
constexpr uint32_t MESSAGE_RETRY_MS = 10000;
constexpr uint32_t BULLETIN_MS = 1200000, ANNOUNCEMENT_MS = 3600000;
constexpr int BULLETIN_SENDS = 12, ANNOUNCEMENT_SENDS = 96;

// One line of what came over the air or from APRS-IS, anyone's text: its
// control characters in caret form, so that none of them works on this
// user's terminal (a window title, a cleared screen) or breaks the line.
void put_heard_line(Out* os, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_heard_line(Out* os, const char* format, ...) {
    char line[APRS_LINE_MAX + 40];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    char shown[2 * sizeof line];
    out_puts(os, util_visible(line, shown, sizeof shown, false));
    out_putc(os, '\r');
}

void show_inbound(AmsgUser* u) {
    Out* os = sess_out(u->session);
    while (AmsgInbound* in = static_cast<AmsgInbound*>(list_pop(&u->inbound))) {
        u->inbound_count--;
        size_t n = std::strlen(in->text);
        if (!aprs_dupe_check(in->sender, reinterpret_cast<const uint8_t*>(in->text),
                             static_cast<int>(n), DUPE_MS)) {
            const char* text = in->text;
            if ((in->kind == AMSG_IN_MESSAGE || in->kind == AMSG_IN_ACK) && n >= 10) text += 10;
            put_heard_line(os, "[%d] %s>%s: %s%s", in->port, in->sender, in->addressee,
                           in->kind == AMSG_IN_TILDE_ACK ? "ack~" : "", text);
        }
        mem_free(in);
    }
}

void list_bulletins(Out* os, bool numbered) {
    txt_printf(os, TXT_AMSG_BULLETIN_HEAD);
    for (const AprsBulletin* b = g_amsg_bulletins; b; b = list_next(b))
        if ((std::isdigit(static_cast<unsigned char>(b->id)) != 0) == numbered)
            put_heard_line(os, "%-9s %c %-5s %s", b->sender, b->id, b->group, b->text);
    txt_printf(os, TXT_END_OF_LIST);
}

void list_pending(const AmsgUser* u) {
    Out* os = sess_out(u->session);
    txt_printf(os, TXT_AMSG_PENDING);
    txt_printf(os, TXT_AMSG_PENDING_HEAD);
    for (const AprsMessage* m = g_amsg_pending; m; m = list_next(m)) {
        if (strcasecmp(m->sender, u->call) != 0) continue;
        const char* brace = std::strchr(m->text, '{');
        int n = brace ? static_cast<int>(brace - m->text) : static_cast<int>(std::strlen(m->text));
        out_printf(os, "%-5u  %-9s %.*s\r", m->number, m->target, n, m->text);
    }
    txt_printf(os, TXT_END_OF_LIST);
}

void help(Out* os, int argc, char** argv) {
    txt_printf(os, TXT_HELP_HEAD);
    if (argc < 2) {
        if (argv[0][1] == '?') {
            txt_printf(os, TXT_AMSG_MENU);
            txt_printf(os, TXT_HELP_HINT, "/H");
        } else {
            txt_printf(os, TXT_HELP_USAGE, "/?", "/H");
            txt_printf(os, TXT_TOPICS_HINT, "/H *");
        }
        return;
    }
    char topic[CMD_LINE_MAX];
    util_strncpy(topic, argv[1][0] == '/' ? argv[1] + 1 : argv[1], sizeof topic - 1);
    util_strupr(topic);
    if (help_show_topic(os, "HELP/AMSG/", "HLP", topic)) txt_printf(os, TXT_TOPIC_HINT, "/H");
}

// A line beginning with '/': 0, or -1 when the user leaves.
int command(AmsgUser* u, char* line) {
    Out* os = sess_out(u->session);
    out_puts(os, "\r*** ");
    int letter = std::toupper(static_cast<unsigned char>(line[1]));
    ArgWords<10> argv;
    int argc = util_parse_args(line, argv);
    switch (letter) {
    case '?':
    case 'H':
        help(os, argc, argv);
        break;
    case 'A':
        txt_printf(os, TXT_AMSG_ANNOUNCEMENTS);
        list_bulletins(os, false);
        break;
    case 'B':
        txt_printf(os, TXT_AMSG_BULLETINS);
        list_bulletins(os, true);
        break;
    case 'C':
        if (argc < 2)
            list_pending(u);
        else
            txt_printf(os, amsg_ack_received(
                               u->call, static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)))
                               ? TXT_AMSG_CANCELLED
                               : TXT_AMSG_NOT_FOUND);
        break;
    case 'D': {
        char text[400];
        if (aprs_directs_text(port_find(u->port), text, sizeof text)) {
            txt_printf(os, TXT_AMSG_DIRECTS, text);
            txt_printf(os, TXT_END_OF_LIST);
        } else {
            txt_printf(os, TXT_AMSG_NONE_HEARD);
        }
        break;
    }
    case 'M':
        if (argc >= 2) {
            if (util_parse_on_off(argv[1]) == 1)
                u->flags |= AMSG_MONITOR;
            else
                u->flags &= static_cast<uint8_t>(~AMSG_MONITOR);
        }
        txt_printf(os, TXT_AMSG_MONITOR,
                   txt_on_off(u->flags & AMSG_MONITOR, sess_language(u->session)));
        break;
    case 'Q':
    case 'X':
        txt_printf(os, TXT_AMSG_LEAVING);
        return -1;
    case 'T':
        if (argc >= 2) {
            if (std::isalnum(static_cast<unsigned char>(argv[1][0]))) {
                util_strncpy(u->target, argv[1], 9);
                util_strupr(u->target);
            } else {
                u->target[0] = 0;
            }
        }
        txt_printf(os, TXT_AMSG_TARGET, u->target);
        break;
    case 'U':
        if (argc >= 2) u->tilde = util_parse_on_off(argv[1]) == 1;
        txt_printf(os, TXT_AMSG_TILDE,
                   txt_get(u->tilde ? TXT_ENABLED : TXT_DISABLED, sess_language(u->session)));
        break;
    case 'V':
        if (argc >= 2) {
            if (std::isalpha(static_cast<unsigned char>(argv[1][0])))
                util_strncpy(u->via, argv[1], sizeof u->via - 1);
            else
                u->via[0] = 0;
        }
        txt_printf(os, TXT_AMSG_VIA, u->via);
        break;
    default:
        txt_printf(os, TXT_BAD_COMMAND);
        break;
    }
    return 0;
}

void send_text(AmsgUser* u, const char* line) {
    Out* os = sess_out(u->session);
    if (sess_level(u->session) == LEVEL_GUEST) {
        txt_printf(os, TXT_DENIED);
        return;
    }
    if (!u->target[0]) {
        txt_printf(os, TXT_AMSG_NO_TARGET);
        return;
    }
    char text[SESS_LINE_SIZE];
    if (u->tilde && line[0] == '\\') {
        text[0] = static_cast<char>(std::atoi(line + 1));
        text[1] = 0;
    } else {
        util_strncpy(text, line, sizeof text - 1);
    }
    int kind = AMSG_MESSAGE;
    uint32_t interval = MESSAGE_RETRY_MS;
    int sends = 0;
    if (strncasecmp(u->target, "BLN", 3) == 0) {
        bool numbered = std::isdigit(static_cast<unsigned char>(u->target[3])) != 0;
        kind = numbered ? AMSG_BULLETIN : AMSG_ANNOUNCEMENT;
        interval = numbered ? BULLETIN_MS : ANNOUNCEMENT_MS;
        sends = numbered ? BULLETIN_SENDS : ANNOUNCEMENT_SENDS;
    } else if (text[0] == '?') {
        kind = AMSG_QUERY;
        sends = 1;
    }
    size_t piece_max = u->tilde ? 55 : 61;
    size_t len = std::strlen(text);
    for (size_t at = 0; at < len || (len == 0 && at == 0); at += piece_max) {
        size_t n = len - at < piece_max ? len - at : piece_max;
        char piece[80];
        int pn = 0;
        util_appendf(piece, sizeof piece, &pn, "%.*s", static_cast<int>(n), text + at);
        unsigned number = u->tilde ? u->counter % 100u : u->counter;
        if (kind != AMSG_QUERY) {
            if (u->tilde)
                util_appendf(piece, sizeof piece, &pn, "~%02u", number);
            else
                util_appendf(piece, sizeof piece, &pn, "{%u", number);
        }
        size_t size = sizeof(AprsMessage) + std::strlen(piece);
        AprsMessage* m = static_cast<AprsMessage*>(mem_alloc(size));
        char* via = u->via[0] ? mem_strdup(u->via) : nullptr;
        if (!m || (u->via[0] && !via)) {
            mem_free(m);
            mem_free(via);
            txt_printf(os, TXT_NO_MEMORY);
            return;
        }
        m->port = u->port;
        util_strncpy(m->sender, u->call, 9);
        util_strncpy(m->target, u->target, 9);
        m->via = via;
        m->number = static_cast<uint16_t>(number);
        m->kind = static_cast<uint8_t>(kind);
        m->left = sends;
        m->tilde = u->tilde;
        m->created = g_uptime_seconds;
        m->timer.duration = ms_to_ticks(interval);
        std::strcpy(m->text, piece);
        amsg_send(m);
        txt_printf(os, TXT_AMSG_SENT, number, u->target);
        u->counter++;
        if (len == 0) break;
    }
}

} // namespace

int amsg_cmd(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    int number = std::atoi(argv[1]);
    Port* port = port_get(ctx.out, number);
    if (!port) return 0;
    if (!(port->cflags & PORT_CF_DOWNLINK_ALL) && sess_level(s) == LEVEL_USER) {
        txt_printf(ctx.out, TXT_DOWNLINK_REFUSED, number);
        return 0;
    }
    if (s->app_data) {
        txt_printf(ctx.out, TXT_BUSY);
        return 0;
    }
    AmsgUser* u = mem_new<AmsgUser>();
    if (!u) {
        txt_printf(ctx.out, TXT_NO_MEMORY);
        return 0;
    }
    char call[16];
    out_user_call(ctx.out, call);
    if (char* dash = std::strchr(call, '-')) *dash = 0;
    u->session = s;
    u->port = port->number;
    u->counter = static_cast<uint16_t>(plat_time_now());
    util_strncpy(u->call, call, 9);
    if (port->aprspath) util_strncpy(u->via, port->aprspath, sizeof u->via - 1);
    list_append(&g_amsg_users, u);
    txt_printf(ctx.out, TXT_AMSG_BANNER);
    txt_printf(ctx.out, TXT_AMSG_PORT, port->number);
    s->app_data = u;
    sess_set_kind(s, KD_AMSG);
    s->flags |= SF_RETURN_TO_NODE;
    s->poll_hook = amsg_poll;
    s->close_hook = amsg_close;
    return 0;
}

int amsg_poll(Session*, void* data) {
    AmsgUser* u = static_cast<AmsgUser*>(data);
    show_inbound(u);
    Session* s = u->session;
    if (sess_getline(s) < 0) return SESS_POLL_KEEP;
    char* line = s->line;
    if (line[0] == '/') return command(u, line) < 0 ? SESS_POLL_DONE : SESS_POLL_KEEP;
    if (line[0]) send_text(u, line);
    return SESS_POLL_KEEP;
}

void amsg_close(void* data) {
    AmsgUser* u = static_cast<AmsgUser*>(data);
    list_remove(&g_amsg_users, u);
    while (AmsgInbound* in = static_cast<AmsgInbound*>(list_pop(&u->inbound)))
        mem_free(in);
    u->inbound_count = 0;
}
