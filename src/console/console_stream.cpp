// The console as a session transport (kind CON): entered lines become the
// session's input, the session's output goes into the main window. Also the
// live log and notice lines, and the BELL command.
#include <cstdio>
#include "base/command.h"
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/util.h"
#include "console/con_console.h"
#include "console/console.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
// The session takes its colours and language from the console.
void dress_session(Console* c, Session* s) {
    s->colours[0] = c->main->fg;
    s->colours[1] = c->warn_colour;
    s->colours[2] = c->prompt_colour;
    s->colours[3] = c->action_colour;
    s->colours[4] = c->caption_colour;
    s->language = con_language(c);
}

void add_history(Console* c) {
    for (int i = CON_HISTORY - 1; i > 0; i--)
        std::memcpy(c->history[i], c->history[i - 1], sizeof c->history[i]);
    int n = c->line_len;
    while (n > 0 && (c->line[n - 1] == '\r' || c->line[n - 1] == ' ')) n--;
    std::memcpy(c->history[0], c->line, static_cast<size_t>(n));
    c->history[0][n] = 0;
    c->history_index = -1;
}
} // namespace

void con_enter_line(Console* c) {
    if (!c) return;
    // Lines wait for a session only in a bounded queue: a console whose
    // session cannot be made does not grow without end.
    if (c->input_count >= CON_QUEUE_MAX) {
        con_tone(600, 300);
    } else if (Mbuf* b = mbuf_from_data(c->line, c->line_len)) {
        list_append(&c->input, b);
        c->input_count++;
    }
    if (!con_session(c)) {
        c->session = nullptr;
        Session* s = sess_create(SV_CONS, SK_CON, c->number);
        if (s) {
            c->session = s;
            dress_session(c, s);
            std::snprintf(c->state_text, sizeof c->state_text, "SWITCH");
            c->conn_state = LS_CONNECTED;
            con_draw_caption(c);
        }
    }
    add_history(c);
}

int con_stream_close(int number) {
    Console* c = con_get(number);
    if (!c) return -1;
    if (!c->session && c->conn_state == 0) return 0;
    mbuf_free_chain(&c->input);
    c->input_count = 0;
    c->state = CS_NORMAL;
    c->line_len = 0;
    c->conn_state = 0;
    c->session = nullptr;
    c->vd_flags = 0;
    c->vd_held = 0;
    c->state_text[0] = 0;
    win_set_bg(c->main, c->main->bg);
    win_puts(c->main, "\r\n*** DISCONNECTED\r\n");
    con_draw_caption(c);
    return 0;
}

Mbuf* con_stream_recv(int number) {
    Console* c = con_get(number);
    if (!c || !c->input) return nullptr;
    c->input_count--;
    return static_cast<Mbuf*>(list_pop(&c->input));
}

int con_stream_send(Mbuf* b, int number) {
    Console* c = con_get(number);
    if (!c) return -1;
    int n = 0;
    if (b) {
        for (int i = 0; i < b->count; i++)
            con_write(c, b->data[i]);
        n = b->count;
        mbuf_free(b);
    }
    return n;
}

int con_stream_poll(int number) {
    Console* c = con_get(number);
    if (!c) return 0;
    return make_poll_word(c->conn_state, c->state == CS_REVIEW ? 0 : SP_ROOM | SP_IDLE);
}

int con_stream_status(int number, int code, void* data) {
    Console* c = con_get(number);
    if (!c) return -1;
    if (code == STATUS_NOTE_TEXT) {
        const char* text = static_cast<const char*>(data);
        int n = 0;
        while (text && text[n] && text[n] != ' ' && n < 63) {
            c->state_text[n] = text[n];
            n++;
        }
        c->state_text[n] = 0;
        con_draw_caption(c);
        return 0;
    }
    if (code == STATUS_GET) {
        if (data) {
            auto* st = static_cast<StreamStatus*>(data);
            *st = StreamStatus{};
            st->kind = SK_CON;
            std::snprintf(st->remote_name, sizeof st->remote_name, "%s", c->call);
            st->port = 0;
            st->packet_length = 256;
            st->flags = c->state == CS_REVIEW ? 0 : SS_ROOM | SS_IDLE;
        }
        return c->conn_state;
    }
    return 0;
}

// ---- live log and notices ----

void con_live_log(Console* c, int mode) {
    if (!c) return;
    bool was = c->mon.live_log != 0;
    c->mon.live_log = mode;
    if (!was && mode) con_log_text(c, 15, "\rLive logging started\r");
    if (was && !mode) con_log_text(c, 15, "\rLive logging terminated\r");
    con_draw_status(c);
}

void con_log_putc(int ch, Console* c) {
    if (!c) return;
    ch &= 0xFF;
    if (FILE* f = c->mon.capture) {
        std::fputc(ch, f);
        if (ch == '\r') {
            std::fputc('\n', f);
            std::fflush(f);
        }
    }
    if (c->state != CS_REVIEW) {
        if (ch == '\r')
            win_puts(c->main, "\r\n");
        else if (ch >= 32 && ch <= 126)
            win_putc(c->main, ch);
    }
    c->last_char = ch;
}

void con_log_text(Console* c, int colour, const char* text) {
    if (!c || !text) return;
    int attr = c->main->attr;
    if ((attr & 0x0F) != colour) win_set_fg(c->main, colour);
    for (const char* p = text; *p; p++) con_log_putc(static_cast<unsigned char>(*p), c);
    c->main->attr = static_cast<uint16_t>(attr);
}

void con_log_line(int system, int level, const char* text) {
    static constexpr int k_level_colour[9] = {12, 12, 12, 13, 14, 11, 10, 7, 8};
    if (!text) return;
    const char* tag = system >= 0 && system < LOG_SYSTEM_COUNT ? g_log_systems[system].tag : "";
    for (int i = 0; i < CONSOLE_MAX; i++) {
        Console* c = con_get(i);
        if (!c || !c->mon.live_log) continue;
        if (c->mon.live_log == 1 && std::strcmp(tag, " PMS") != 0 && std::strcmp(tag, "PMSD") != 0)
            continue;
        int lv = level < 0 ? 0 : level > 8 ? 8 : level;
        int colour = (c->live_options & LL_NO_COLOUR) ? 15 : k_level_colour[lv];
        if (c->live_options & LL_TIMESTAMPS) {
            char stamp[16];
            struct tm t {};
            plat_localtime(g_node_time, &t);
            std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", t.tm_hour, t.tm_min, t.tm_sec);
            con_log_text(c, colour, stamp);
        }
        con_log_text(c, colour, text);
        con_log_text(c, colour, "\r");
    }
}

// ---- BELL ----

int cmd_bell(CmdCtx& ctx, int argc, char** argv) {
    if (argc > 1) {
        char list[256] = "";
        for (int i = 1; i < argc; i++) {
            if (i > 1) std::strncat(list, " ", sizeof list - std::strlen(list) - 1);
            std::strncat(list, argv[i], sizeof list - std::strlen(list) - 1);
        }
        int64_t mask = con_hours_mask(list);
        if (mask <= 0) {
            txt_printf(ctx.out, 13, argv[1]);
            return 0;
        }
        g_bell_mask = static_cast<uint32_t>(mask);
    }
    out_puts(ctx.out, txt_get(216, sess_language(ctx.caller)));
    for (int h = 0; h < 24; h++) {
        if (!((g_bell_mask >> h) & 1) || (h > 0 && ((g_bell_mask >> (h - 1)) & 1))) continue;
        int end = h;
        while (end + 1 < 24 && ((g_bell_mask >> (end + 1)) & 1)) end++;
        out_printf(ctx.out, " %d", h);
        if (end > h) out_printf(ctx.out, "-%d", end);
    }
    out_putc(ctx.out, '\r');
    return 0;
}
