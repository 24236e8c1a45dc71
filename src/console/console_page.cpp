// Console records: the table of consoles and companions, making and freeing
// their pages, the caption and the key line, and the show operation.
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/mem.h"
#include "base/text.h"
#include "console/con_console.h"
#include "console/console.h"
#include "session/session.h"

namespace {
Console* s_local[CONSOLE_MAX];
Console* s_remote[CONSOLE_MAX];
int s_count;
Console* s_front;

// Monitor output into a console page's main window: the window's colour is
// saved on the first selection and given back by the restore.
struct MonSaved {
    int attr;
    Console* console;
    int depth;
};
MonSaved s_mon;

Console* of_view(MonConsoleView* v) {
    return reinterpret_cast<Console*>(reinterpret_cast<char*>(v) - offsetof(Console, mon));
}

int mon_select(MonConsoleView* v, int colour) {
    Console* c = of_view(v);
    if (s_mon.depth == 0 || s_mon.console != c) {
        s_mon = MonSaved{c->main->attr, c, 0};
    }
    s_mon.depth++;
    win_set_fg(c->main, colour);
    return 0;
}

void mon_restore(MonConsoleView*, int) {
    if (s_mon.depth == 0) return;
    s_mon.depth = 0;
    if (s_mon.console) {
        s_mon.console->main->attr = static_cast<uint16_t>(s_mon.attr);
    }
}

void mon_write(MonConsoleView* v, const char* text) {
    Console* c = of_view(v);
    con_log_text(c, c->action_colour, text);
    con_draw_status(c);
}

void mon_changed(MonConsoleView* v) {
    con_draw_status(of_view(v));
}

void mon_live(MonConsoleView* v, int mode) {
    con_live_log(of_view(v), mode);
}

WindowLayout fitted(WindowLayout l, int columns) {
    l.right = columns;
    return l;
}

Window* make(const WindowLayout& l) {
    return win_create(l);
}
} // namespace

Console* con_front() {
    return s_front;
}

Console* con_of_window(const Window* w) {
    if (!w) return nullptr;
    for (int i = 0; i < s_count && i < CONSOLE_MAX; i++)
        for (Console* c : {s_local[i], s_remote[i]})
            if (c && c->main == w) return c;
    return nullptr;
}

int con_count() {
    return s_count;
}

int con_language(const Console* c) {
    int lang = c ? c->language : 0;
    return lang >= 0 && lang < TXT_LANGUAGES ? lang : 0;
}

Console* con_get(int number) {
    int n = number & 0x0F;
    if (number < 0 || n >= s_count || n >= CONSOLE_MAX) return nullptr;
    if ((number & ~0x1F) != 0) return nullptr;
    return (number & CON_COMPANION) ? s_remote[n] : s_local[n];
}

Console* con_find_free() {
    for (int i = 0; i < s_count; i++)
        if (s_local[i] && !con_session(s_local[i])) return s_local[i];
    return nullptr;
}

Session* con_session(Console* c) {
    if (!c || !c->session) return nullptr;
    Session* s = c->session;
    // A session that ended without closing its uplink (or a reused pool
    // record) is not the console's any more.
    for (Session* x = g_sessions; x; x = list_next(x))
        if (x == s)
            return s->kind != KD_DEAD && s->uplink.kind == SK_CON && s->uplink.handle == c->number
                       ? s
                       : nullptr;
    return nullptr;
}

Console* con_new_page(int number, const ConsoleConfig* config, int rows, int columns,
                      bool companion) {
    if (!config || rows < 5 || columns < 20) return nullptr;
    int screen = win_screen_create(columns, rows);
    if (screen < 0) return nullptr;
    auto* c = mem_new<Console>();
    if (!c) {
        win_screen_destroy(screen);
        return nullptr;
    }
    c->page = ConsoleScreen{screen, con_page_show, con_page_key, nullptr,
                            static_cast<uint8_t>(companion ? 1 : 0), nullptr};
    c->number = number;
    c->page.status_bar = con_status_window_make(columns);
    WindowLayout main = fitted(config->main, columns), command = fitted(config->command, columns),
                 keyline = fitted(config->keyline, columns);
    main.bottom = rows - 2;
    command.top = command.bottom = rows - 1;
    keyline.top = keyline.bottom = rows;
    c->caption = make(fitted(config->caption, columns));
    c->main = make(main);
    c->command = make(command);
    c->keyline = make(keyline);
    if (!c->page.status_bar || !c->caption || !c->main || !c->command || !c->keyline) {
        con_free(c);
        return nullptr;
    }
    c->tx_colour = config->tx_colour;
    c->rx_colour = config->rx_colour;
    c->echo_colour = config->echo_colour;
    c->prompt_colour = config->prompt_colour;
    c->action_colour = config->action_colour;
    c->warn_colour = config->warn_colour;
    c->caption_colour = config->caption_colour;
    std::snprintf(c->call, sizeof c->call, "%s", config->call);
    c->language = config->language;
    c->history_index = -1;
    c->live_options = LL_TIMESTAMPS;
    MonConsoleView& m = c->mon;
    m.layers = config->monitor_mask;
    m.ports = config->monitor_ports;
    m.options = 12;
    m.colour_sent = c->tx_colour;
    m.colour_rcvd = c->rx_colour;
    m.view = con_view(c->main);
    m.select = mon_select;
    m.restore = mon_restore;
    m.write = mon_write;
    m.changed = mon_changed;
    m.set_live_log = mon_live;
    mon_port_mask_set(static_cast<uint32_t>(number), 1, m.ports);
    mon_console_register(number, &m);
    con_draw_caption(c);
    con_draw_status(c);
    return c;
}

int con_create(int n, const ConsoleConfig* config) {
    if (n < 0 || n >= CONSOLE_MAX || !config) return -1;
    if (n >= s_count) s_count = n + 1;
    Console* c = con_new_page(n, config, config->main.bottom + 2 > 0 ? g_screen_rows : 25,
                              config->main.right, false);
    if (!c) return -1;
    s_local[n] = c;
    int index = con_screen_add(&c->page) - 1;
    if (index < 0 || con_page(index) != &c->page) index = con_page_index(&c->page);
    if (index < 0) {
        s_local[n] = nullptr;
        con_free(c);
        return -1;
    }
    s_front = c;
    if (n == 0) g_con_page_language = con_language(c);
    Console* r =
        con_new_page(n | CON_COMPANION, config, CON_REMOTE_ROWS, CON_REMOTE_COLS, true);
    if (!r) return -1;
    s_remote[n] = r;
    con_companion_set(index, &r->page);
    return 0;
}

void con_free(Console* c) {
    if (!c) return;
    if (s_front == c) s_front = nullptr;
    if (s_mon.console == c) s_mon = MonSaved{};
    mon_console_register(c->number, nullptr);
    if (c->mon.capture) std::fclose(c->mon.capture);
    for (Window* w : {c->page.status_bar, c->caption, c->main, c->command, c->keyline, c->help})
        win_destroy(w);
    mbuf_free_chain(&c->input);
    win_screen_destroy(c->page.screen);
    mem_free(c);
}

void con_close_all_consoles() {
    for (int i = 0; i < CONSOLE_MAX; i++) {
        for (Console** slot : {&s_local[i], &s_remote[i]}) {
            if (!*slot) continue;
            con_screen_remove(&(*slot)->page);
            con_free(*slot);
            *slot = nullptr;
        }
    }
    s_count = 0;
}

namespace {
// A numbered text in the console's language without its trailing CR and blanks.
void text_trimmed(const Console* c, int number, char* out, size_t size) {
    std::snprintf(out, size, "%s", txt_get(number, con_language(c)));
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == ' ' || out[n - 1] == '\n')) out[--n] = 0;
}
} // namespace

void con_draw_caption(Console* c) {
    if (!c || !c->caption) return;
    win_clear(c->caption);
    char state[128], user[16];
    Session* s = con_session(c);
    if (s) {
        char format[96];
        text_trimmed(c, 94, format, sizeof format);
        std::snprintf(state, sizeof state, format, c->state_text);
        sess_user_call_of(s, user);
    } else {
        text_trimmed(c, 91, state, sizeof state);
        std::snprintf(user, sizeof user, "%s", c->call);
    }
    size_t n = std::strlen(state);
    while (n > 0 && (state[n - 1] == '\r' || state[n - 1] == ' ')) state[--n] = 0;
    win_printf(c->caption, " %s %d (%s) [%s]", txt_get(215, con_language(c)),
               (c->number & 0x0F) + 1 + (c->number & CON_COMPANION), user[0] ? user : c->call,
               state);
}

void con_keyline_text(Console* c, const char* text) {
    if (!c || !c->keyline) return;
    win_clear(c->keyline);
    win_puts_centred(c->keyline, text);
}

void con_draw_status(Console* c) {
    if (!c || !c->keyline) return;
    if (c->state == CS_REVIEW) return;
    char text[160];
    bool capturing = c->mon.capture != nullptr;
    if (c->mon.live_log) {
        std::snprintf(text, sizeof text,
                      "Live Log - %s  C=Colour=%s  T=Timestamp=%s  F5=Capt=%s  Q=Quit",
                      c->mon.live_log == 1 ? "A=All" : "B=BBS-only",
                      (c->live_options & LL_NO_COLOUR) ? "Off" : "ON",
                      (c->live_options & LL_TIMESTAMPS) ? "ON" : "Off", capturing ? "ON " : "Off");
        con_keyline_text(c, text);
        return;
    }
    win_clear(c->keyline);
    win_goto(c->keyline, 2, 1);
    win_printf(c->keyline, "F1=Help  F2=Mon=%s  F3=MPORT=%08lX  F4=MMASK=%04X  F5=Capt=%s%s",
               c->mon.on ? "ON " : "OFF", static_cast<unsigned long>(c->mon.ports), c->mon.layers,
               capturing ? "ON " : "OFF", (c->number & CON_COMPANION) ? "" : "  Alt-X=Exit");
}

void con_page_show(ConsoleScreen* page, int) {
    auto* c = reinterpret_cast<Console*>(page);
    s_front = c;
    win_show(c->caption);
    win_show(c->command);
    win_show(c->keyline);
    if (c->state == CS_HELP && c->help) return;
    win_raise(c->main);
}

void con_clear_main(Console* c) {
    if (!c) return;
    win_clear(c->main);
}
