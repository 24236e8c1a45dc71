#include "console/sess_screens.h"

#include <initializer_list>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "base/errtext.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/util.h"
#include "console/console.h"
#include "console/pane_backlog.h"
#include "console/popup.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
constexpr int SS_NORMAL = 0, SS_HELP = 1, SS_KILL = 2, SS_WATCH_PROMPT = 3, SS_WATCHING = 4;
} // namespace

// The prompt's input field with its buffer (six digits and the end).
struct LineInputBox {
    LineInput field;
    char buffer[8];
};

struct SessScreen {
    ConsoleScreen page;
    Window* caption;
    Window* list;
    Window* log;
    Window* viewer;
    Window* keyline;
    Window* help;
    Window* prompt;
    LineInputBox input;
    int state;
    int last_list_row;
    int last_recent_row;
    PaneBacklog log_backlog; // log lines while nobody looks
};

namespace {
SessScreen* s_local;
SessScreen* s_remote;

const char* text(int number) {
    return txt_get(number, g_con_page_language);
}

SessScreen* of(ConsoleScreen* page) {
    return reinterpret_cast<SessScreen*>(page);
}

void free_page(SessScreen* p) {
    if (!p) return;
    pane_backlog_clear(&p->log_backlog);
    for (Window* w : {p->page.status_bar, p->caption, p->list, p->log, p->viewer, p->keyline,
                      p->help, p->prompt})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

void keyline_text(SessScreen* p, const char* t) {
    win_clear(p->keyline);
    win_goto(p->keyline, 2, 1);
    win_puts(p->keyline, t);
}

SessScreen* make_page(int rows, int cols, bool companion) {
    int screen = win_screen_create(cols, rows);
    if (screen < 0) return nullptr;
    auto* p = mem_new<SessScreen>();
    if (!p) {
        win_screen_destroy(screen);
        return nullptr;
    }
    p->page = ConsoleScreen{screen, sess_screen_show, sess_screen_key, nullptr,
                            static_cast<uint8_t>(companion ? 1 : 0), nullptr};
    p->page.refresh = [](ConsoleScreen*) { sess_screens_refresh(); };
    int b = rows < 33 ? 21 : rows - 12;
    constexpr int BS = WF_BUFFERED | WF_SHOWN;
    p->page.status_bar = con_status_window_make(cols);
    p->caption = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->list = win_create(WindowLayout{1, 3, cols, b, 15, 0, BS, 0});
    p->log = win_create(WindowLayout{1, b + 1, cols, rows - 1, 15, 0, BS | WF_SCROLL, 0});
    p->keyline = win_create(WindowLayout{1, rows, cols, rows, 15, 4, BS, 0});
    int ht = rows > 25 ? rows / 2 - 8 : 4, hb = rows > 25 ? rows / 2 + 12 : 20;
    p->help = win_create(WindowLayout{cols / 2 - 35, ht, cols / 2 + 35, hb, 15, 6, WF_BUFFERED, 0});
    p->prompt =
        win_create(WindowLayout{cols / 2 - 15, 12, cols / 2 + 15, 14, 15, 6, WF_BUFFERED, 0});
    int vl = cols >= 82 ? cols / 2 - 39 : 1, vr = cols >= 82 ? cols / 2 + 40 : cols;
    p->viewer = win_create(WindowLayout{vl, b + 1, vr, rows - 1, 15, 0, WF_BUFFERED | WF_SCROLL, 0});
    if (!p->page.status_bar || !p->caption || !p->list || !p->log || !p->keyline || !p->help ||
        !p->prompt || !p->viewer) {
        free_page(p);
        return nullptr;
    }
    p->input = LineInputBox{{p->prompt, nullptr, 0, 6}, {}};
    p->input.field.text = p->input.buffer;
    if (!companion) {
        win_title_left(p->caption,
                       con_page_name((g_mode & MODE_CHAT) ? 3054 : 151,
                                     (g_mode & MODE_CHAT) ? "Chat Monitor" : "Consoles"));
        win_title_right(p->caption, con_page_name((g_mode & MODE_NETROM) ? 2097 : 150,
                                                  (g_mode & MODE_NETROM) ? "Nodes" : "Status"));
    }
    win_puts_centred(p->caption, text(153));
    win_title_bar(p->help, 2, text(157));
    for (int i = 0; i < 14; i++) {
        win_goto(p->help, 2, 3 + i);
        win_puts(p->help, text(158 + i));
    }
    keyline_text(p, text(172));
    return p;
}

int kind_attr(int kind) {
    switch (kind) {
    case KD_DEAD: return 0x0C;
    case KD_DLO: return 0x0E;
    case KD_CCT: return 0x0B;
    case KD_DLC:
    case KD_CLOS: return 0x0D;
    default: return 0x0A;
    }
}

// The list of one page; drawn while somebody looks at the page.
void draw(SessScreen* p) {
    Window* w = p->list;
    int last = w->height - 1; // rows at or above the window's last but one
    win_goto(w, 2, 2);
    win_reset_colour(w);
    if (g_sessions) {
        win_puts(w, text(41));
    } else {
        char line[64];
        std::snprintf(line, sizeof line, "%-33s", text(156));
        win_puts(w, line);
    }
    win_clear_eol(w);
    int row = 3;
    uint32_t t = static_cast<uint32_t>(g_node_time);
    for (Session* s = g_sessions; s && row <= last; s = list_next(s), row++) {
        win_goto(w, 2, row);
        win_set_attr(w, kind_attr(s->kind));
        win_printf(w, "%5d  %s %3s %-4s ", s->number, util_fmt_ddmm_hhmm(s->login_time),
                   util_fmt_age(static_cast<long>(t) - s->last_activity),
                   sess_service_name(s->service));
        if (!stream_is_tcp(s->uplink.kind)) win_printf(w, "%-3s ", stream_kind_name(s->uplink.kind));
        win_printf(w, "(%s)", s->uplink.name);
        if (s->kind == KD_ASRV && g_con_hooks.aprs_user)
            win_printf(w, " (%s)", g_con_hooks.aprs_user(s));
        if (s->kind == KD_DLO || s->kind == KD_CCT) {
            size_t names = std::strlen(s->uplink.name) + std::strlen(s->downlink.name);
            bool dlo = s->kind == KD_DLO;
            win_puts(w, names <= 40 ? (dlo ? " <~~> " : " <--> ") : (dlo ? "<~>" : "<->"));
            if (names <= 34) win_printf(w, "%s ", s->downlink.kind == SK_L4 ? "Crct" : "Dlnk");
            win_printf(w, "(%s)", s->downlink.name);
        }
        win_clear_eol(w);
    }
    win_reset_colour(w);
    int end = row;
    for (; row < p->last_list_row; row++) {
        win_goto(w, 1, row);
        win_clear_eol(w);
    }
    p->last_list_row = end;
    int b = w->bottom;
    int s = end - 1 < 8 ? 8 : end - 1;
    if (b >= 33 && s < b - 25) s = b - 25;
    int recent_end = s + 1;
    if (w->height - s > 6) {
        win_goto(w, 1, s + 1);
        win_clear_eol(w);
        win_goto(w, 2, s + 2);
        win_puts(w, text(82));
        win_clear_eol(w);
        recent_end = s + 3;
    }
    for (row = recent_end; row < p->last_recent_row && row <= w->height; row++) {
        win_goto(w, 1, row);
        win_clear_eol(w);
    }
    p->last_recent_row = recent_end;
}

void set_state_windows(SessScreen* p, int state) {
    p->state = state;
}

void prompt_open(SessScreen* p, int number, int state) {
    win_hide(p->list);
    win_clear(p->prompt);
    win_raise(p->prompt);
    win_goto(p->prompt, 2, 2);
    win_puts(p->prompt, text(number));
    p->input.field.length = 0;
    set_state_windows(p, state);
}

void prompt_close(SessScreen* p) {
    win_hide(p->prompt);
    win_raise(p->list);
    p->state = SS_NORMAL;
}

void help_close(SessScreen* p) {
    win_hide(p->help);
    win_raise(p->list);
    win_show(p->log);
    p->state = SS_NORMAL;
}

void watch_stop(SessScreen* p) {
    win_hide(p->viewer);
    win_show(p->log);
    win_raise(p->list);
    keyline_text(p, text(172));
    g_watched_session = nullptr;
    p->state = SS_NORMAL;
}

void watch_start(SessScreen* p, int number) {
    Session* s = sess_find(number);
    if (!s) {
        prompt_close(p);
        return;
    }
    // One session is watched at a time, by either page.
    for (SessScreen* other : {s_local, s_remote})
        if (other && other != p && other->state == SS_WATCHING) watch_stop(other);
    g_watched_session = s;
    win_hide(p->prompt);
    win_show(p->list);
    win_hide(p->log);
    char line[80];
    std::snprintf(line, sizeof line, text(175), number);
    keyline_text(p, line);
    win_clear(p->viewer);
    win_raise(p->viewer);
    p->state = SS_WATCHING;
}

void log_line(int attr, const char* line) {
    for (SessScreen* p : {s_local, s_remote}) {
        if (!p) continue;
        if (!con_page_watched(&p->page)) {
            pane_backlog_add(&p->log_backlog, p->log, attr, line);
            continue;
        }
        pane_backlog_draw(&p->log_backlog, p->log);
        pane_draw_line(p->log, attr, line);
    }
}

void kill(int number) {
    char line[80];
    int attr = 0x0B;
    switch (sess_kill(nullptr, number, 0)) {
    case 0: std::snprintf(line, sizeof line, "Session %d killed\r\n", number); break;
    case -6:
        std::snprintf(line, sizeof line, "Session %d can't be killed!\r\n", number);
        attr = 0x0D;
        break;
    default:
        std::snprintf(line, sizeof line, txt_get(73, g_con_page_language), number);
        std::strncat(line, "\n", sizeof line - std::strlen(line) - 1);
        attr = 0x0D;
        break;
    }
    log_line(attr, line);
}

void viewer_putc(int ch) {
    for (SessScreen* p : {s_local, s_remote}) {
        if (!p || p->state != SS_WATCHING) continue;
        if (ch == '\r')
            win_puts(p->viewer, "\r\n");
        else if (ch != '\n')
            win_putc(p->viewer, ch);
    }
}
} // namespace

const char* con_page_name(int number, const char* fallback) {
    const char* t = txt_get(number, g_con_page_language);
    return !t || !*t || std::strcmp(t, TXT_NO_TEXT) == 0 ? fallback : t;
}

int sess_screens_create() {
    int cols = g_cols >= 80 ? g_cols : 80;
    s_local = make_page(g_screen_rows, cols, false);
    s_remote = s_local ? make_page(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    int index = -1;
    if (s_remote && con_screen_add(&s_local->page) > 0) index = con_page_index(&s_local->page);
    if (index < 0) {
        free_page(s_local);
        free_page(s_remote);
        s_local = s_remote = nullptr;
        util_set_error("Not enough memory");
        return -2;
    }
    con_companion_set(index, &s_remote->page);
    return 0;
}

void sess_screens_destroy() {
    if (s_local) con_screen_remove(&s_local->page);
    if (g_watched_session) g_watched_session = nullptr;
    free_page(s_local);
    free_page(s_remote);
    s_local = s_remote = nullptr;
}

ConsoleScreen* sess_screen_page() {
    return s_local ? &s_local->page : nullptr;
}
ConsoleScreen* sess_screen_companion() {
    return s_remote ? &s_remote->page : nullptr;
}

Window* sess_screen_window(ConsoleScreen* page, int role) {
    SessScreen* p = of(page);
    if (!p) return nullptr;
    Window* w[7] = {p->caption, p->list, p->log, p->viewer, p->keyline, p->help, p->prompt};
    return role >= 0 && role < 7 ? w[role] : nullptr;
}

int sess_screen_state(ConsoleScreen* page) {
    return page ? of(page)->state : -1;
}

void sess_screens_refresh() {
    for (SessScreen* p : {s_local, s_remote}) {
        if (!p || !con_page_watched(&p->page)) continue;
        pane_backlog_draw(&p->log_backlog, p->log);
        draw(p);
    }
}

void sess_screen_status(Session* s, int state) {
    static constexpr const char* k_words[8] = {"Closed", "Opened", "Dwnlkd", "Callsn",
                                               "Passwd", "Logdin", "Timout", "Discon"};
    static constexpr int k_colours[8] = {3, 10, 11, 12, 12, 10, 13, 10};
    if (!s || state < 0 || state > 7) return;
    struct tm t {};
    plat_localtime(g_node_time, &t);
    char line[200];
    int n = std::snprintf(line, sizeof line, " %02d:%02d:%02d %5d %s %-4s %s", t.tm_hour, t.tm_min,
                          t.tm_sec, s->number, k_words[state], sess_service_name(s->service),
                          s->uplink.name);
    if (n < 0) return;
    size_t used = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (state == 2)
        std::snprintf(line + used, sizeof line - used, "->(%s)", s->downlink.name);
    else if (state == 3 || state == 4)
        // A wrong password is often the right one mistyped, or another
        // account's: the line shows that one was typed, never what.
        std::snprintf(line + used, sizeof line - used, " \"%.20s\" - Rejected",
                      state == 4 ? "****" : s->line);
    std::strncat(line, "\r\n", sizeof line - std::strlen(line) - 1);
    log_line(k_colours[state], line);
    sess_screens_refresh();
}

void sess_console_echo_char(int ch) {
    viewer_putc(ch & 0xFF);
}

void sess_console_echo_text(const char* t) {
    for (; t && *t; t++) viewer_putc(static_cast<unsigned char>(*t));
}

void sess_screen_show(ConsoleScreen* page, int flag) {
    SessScreen* p = of(page);
    if (flag) {
        pane_backlog_draw(&p->log_backlog, p->log);
        win_show(p->caption);
        win_show(p->keyline);
        win_show(p->list);
        if (p->state == SS_KILL || p->state == SS_WATCH_PROMPT)
            win_raise(p->prompt);
        else if (p->state == SS_WATCHING)
            win_raise(p->viewer);
        else
            win_show(p->log);
        draw(p);
    } else {
        if (p->state == SS_HELP) p->state = SS_NORMAL;
        for (Window* w : {p->caption, p->list, p->log, p->help, p->prompt, p->keyline, p->viewer})
            win_hide(w);
    }
}

int sess_screen_key(ConsoleScreen* page, int key) {
    SessScreen* p = of(page);
    int up = key < 256 ? std::toupper(key) : 0;
    if (key == KEY_F8 || up == 'K' || key == KEY_F2 || up == 'W') {
        if (p->state == SS_HELP) help_close(p);
        if (p->state == SS_NORMAL) {
            bool kill_prompt = key == KEY_F8 || up == 'K';
            prompt_open(p, kill_prompt ? 174 : 173, kill_prompt ? SS_KILL : SS_WATCH_PROMPT);
        }
        return 0;
    }
    if (key == KEY_ESC) {
        if (p->state == SS_HELP) help_close(p);
        else if (p->state == SS_KILL || p->state == SS_WATCH_PROMPT) prompt_close(p);
        else if (p->state == SS_WATCHING) watch_stop(p);
        return 0;
    }
    if (p->state == SS_NORMAL && key == KEY_F1) {
        win_hide(p->list);
        win_hide(p->log);
        win_raise(p->help);
        p->state = SS_HELP;
    } else if (p->state == SS_KILL || p->state == SS_WATCH_PROMPT) {
        if (win_input_key(&p->input.field, key)) {
            int number = std::atoi(p->input.buffer);
            if (p->state == SS_KILL) {
                prompt_close(p);
                kill(number);
                sess_screens_refresh();
            } else {
                watch_start(p, number);
            }
        }
    }
    return 0;
}
