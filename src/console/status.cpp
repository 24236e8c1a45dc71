#include "console/status.h"

#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/util.h"
#include "console/console.h"
#include "console/pane_backlog.h"
#include "console/sess_screens.h"
#include "base/errtext.h"
#include "link/ax25_link.h"
#include "link/iface.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/session.h"

StatusSources g_stat_sources;
int g_con_page_language;

ActivityCounter g_stat_counters[STAT_COUNTERS] = {
    {0, 0, 70, 2, 2, "HTTP"}, {0, 0, 75, 2, 2, "CHAT"}, {0, 0, 70, 3, 2, "FTP"},
    {0, 0, 75, 3, 2, "PMS"},  {0, 0, 70, 4, 2, "CMD"},  {0, 0, 75, 4, 2, "TLNT"},
    {0, 0, 70, 5, 2, "TPXY"}, {0, 0, 75, 5, 2, "TTYL"}, {0, 0, 70, 6, 2, "RLOG"},
    {0, 0, 75, 6, 2, "ECHO"}, {0, 0, 70, 7, 2, "FING"}, {0, 0, 75, 7, 2, "DSCD"},
    {0, 0, 70, 8, 2, "APRS"}, {0, 0, 75, 8, 2, "AGW"},  {0, 0, 70, 9, 2, "RHP"},
    {0, 0, 75, 9, 2, "SOKS"}, {0, 0, 70, 10, 2, "PRXY"}, {0, 0, 75, 10, 2, "NTPX"},
    {0, 0, 75, 11, 2, "CHLK"},
};

struct StatusPage {
    ConsoleScreen page;
    Window* caption;
    Window* pane;
    Window* connect;
    Window* events;
    Window* help;
    bool help_open;
    PaneBacklog pending[2]; // connect, events, while nobody looks
};

namespace {
StatusPage* s_local;
StatusPage* s_remote;
void pending_draw(StatusPage* p);

constexpr const char* k_protocols[PROTO_COUNT] = {
    "KISS", "AX25", "APRS", "LAPB", "INP3", "L3",   "NRR",  "NCMP", "L4",  "CHT", "RT",  "ETHR",
    "ARP",  "IP",   "ICMP", "ENCP", "IPIP", "AXIP", "UDP",  "RIP",  "DNS", "TCP", "HTTP", "FTP"};

uint32_t now() {
    return static_cast<uint32_t>(g_node_time);
}

const char* text(int number) {
    return txt_get(number, g_con_page_language);
}

StatusPage* of(ConsoleScreen* page) {
    return reinterpret_cast<StatusPage*>(page);
}

// Activity attribute: idle black on silver, received white on lime, sent
// white on pink, both black on yellow.
int activity_attr(unsigned bits) {
    switch (bits & 3) {
    case 1: return 0xAF;
    case 2: return 0xCF;
    case 3: return 0xE0;
    default: return 0x70;
    }
}

void put(Window* w, int col, int row, int attr, const char* s) {
    win_goto(w, col, row);
    win_set_attr(w, attr);
    win_puts(w, s);
}

void draw_label(StatusPage* p, const ActivityCounter& a, int attr, bool erase) {
    if (!p) return;
    int col = p->pane->width + a.column - 80;
    if (erase)
        put(p->pane, col, a.row, 0x0F, "    ");
    else
        put(p->pane, col, a.row, attr, a.label);
    win_reset_colour(p->pane);
}

void draw_label_both(const ActivityCounter& a, int attr, bool erase) {
    draw_label(s_local, a, attr, erase);
    draw_label(s_remote, a, attr, erase);
}

void free_page(StatusPage* p) {
    if (!p) return;
    for (PaneBacklog& q : p->pending)
        pane_backlog_clear(&q);
    for (Window* w : {p->page.status_bar, p->caption, p->pane, p->connect, p->events, p->help})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

void draw_help(StatusPage* p) {
    win_title_bar(p->help, 2, text(188));
    win_goto(p->help, 2, 3);
    win_puts(p->help, text(189));
    struct Legend {
        int label;
        int states[6];
        int colours[6];
    };
    static constexpr Legend k_legends[] = {
        {177, {190, 191, 192, 193, 194, 0}, {10, 14, 9, 13, 12, 0}},
        {179, {200, 201, 202, 203, 0, 0}, {10, 11, 9, 12, 0, 0}},
        {178, {195, 190, 196, 193, 0, 0}, {14, 10, 11, 13, 0, 0}},
        {180, {195, 190, 193, 197, 198, 194}, {14, 10, 11, 13, 12, 9}},
        {184, {195, 190, 199, 194, 0, 0}, {14, 10, 12, 9, 0, 0}},
        {183, {195, 190, 193, 194, 0, 0}, {14, 10, 13, 9, 0, 0}},
    };
    int row = 5;
    for (const Legend& l : k_legends) {
        win_goto(p->help, 2, row++);
        win_reset_colour(p->help);
        win_puts(p->help, text(l.label));
        for (int i = 0; i < 6 && l.states[i]; i++) {
            win_set_attr(p->help, l.colours[i]);
            win_puts(p->help, text(l.states[i]));
        }
    }
    win_reset_colour(p->help);
    win_goto(p->help, 2, 12);
    win_puts(p->help, text(204));
    static constexpr int k_act[3] = {205, 206, 207};
    static constexpr int k_act_colours[3] = {10, 12, 14};
    for (int i = 0; i < 3; i++) {
        win_set_attr(p->help, k_act_colours[i]);
        win_puts(p->help, text(k_act[i]));
    }
    win_reset_colour(p->help);
    win_goto(p->help, 2, 14);
    win_puts(p->help, text(208));
    win_goto(p->help, 2, 17);
    win_puts(p->help, text(209));
    win_goto(p->help, 2, 19);
    win_puts(p->help, text(210));
    static constexpr int k_warn[4] = {211, 212, 213, 214};
    static constexpr int k_warn_colours[4] = {9, 14, 13, 12};
    for (int i = 0; i < 4; i++) {
        win_set_attr(p->help, k_warn_colours[i]);
        win_puts(p->help, text(k_warn[i]));
    }
    win_reset_colour(p->help);
}

StatusPage* make_page(int rows, int cols, bool companion) {
    int screen = win_screen_create(cols, rows);
    if (screen < 0) return nullptr;
    auto* p = mem_new<StatusPage>();
    if (!p) {
        win_screen_destroy(screen);
        return nullptr;
    }
    p->page = ConsoleScreen{screen, stat_show, stat_key, nullptr,
                            static_cast<uint8_t>(companion ? 1 : 0), nullptr};
    p->page.refresh = [](ConsoleScreen* page) { stat_page_body(page); };
    int b = rows > 25 ? 20 : 19;
    constexpr int BS = WF_BUFFERED | WF_SHOWN;
    p->page.status_bar = con_status_window_make(cols);
    p->caption = win_create(WindowLayout{1, 2, cols, 2, 15, 4, BS, 0});
    p->pane = win_create(WindowLayout{1, 3, cols, b, 15, 0, BS, 0});
    p->connect = win_create(WindowLayout{1, b + 1, cols / 2 - 1, rows, 15, 0, BS | WF_SCROLL | WF_ANSI, 0});
    p->events = win_create(WindowLayout{cols / 2, b + 1, cols, rows, 15, 0, BS | WF_SCROLL | WF_ANSI, 0});
    int ht = rows > 25 ? rows / 2 - 8 : 4, hb = rows > 25 ? rows / 2 + 12 : 23;
    p->help = win_create(WindowLayout{cols / 2 - 35, ht, cols / 2 + 35, hb, 15, 6, WF_BUFFERED, 0});
    if (!p->page.status_bar || !p->caption || !p->pane || !p->connect || !p->events || !p->help) {
        free_page(p);
        return nullptr;
    }
    if (!companion) {
        win_title_left(p->caption, con_page_name((g_mode & MODE_NETROM) ? 2098 : 149,
                                                 (g_mode & MODE_NETROM) ? "Routes" : "Sessions"));
        win_title_right(p->caption, text(152));
    }
    win_puts_centred(p->caption, text(154));
    draw_help(p);
    return p;
}

void notify(int colour, const char* stamp, const char* line) {
    Session* s = g_notify_session;
    if (!s) return;
    sess_printf_to(s, "%s%s %s", util_ansi_attr(colour), stamp, line);
    sess_printf_to(s, "%s\r", util_ansi_attr(15));
}

const char* stamp_now(char* buf, size_t size) {
    struct tm t {};
    plat_localtime(g_node_time, &t);
    std::snprintf(buf, size, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// A strip of glyphs with their attributes from column 15 of a row.
void strip(Window* w, int row, int label, const char* glyphs, const uint8_t* attrs, int n,
           int width) {
    win_goto(w, 2, row);
    win_reset_colour(w);
    win_puts(w, text(label));
    for (int i = 0; i < width; i++) {
        win_set_attr(w, i < n ? attrs[i] : 0x0F);
        win_putc(w, i < n ? glyphs[i] : ' ');
    }
    win_reset_colour(w);
}

int session_attr(int kind) {
    switch (kind) {
    case KD_DEAD: return 0x0C;
    case KD_DLO: return 0x0E;
    case KD_CCT: return 0x09;
    case KD_DLC:
    case KD_CLOS: return 0x0D;
    default: return 0x0A;
    }
}

int link_glyph(int state, int* attr) {
    switch (state & 7) {
    case 1: *attr = 0x09; return '#';
    case 2: *attr = 0x0E; return '=';
    case 4: *attr = 0x0D; return '@';
    case 5: *attr = 0x0A; return '*';
    default: *attr = 0x0F; return 'x';
    }
}
} // namespace

int stat_nodes_strip(int total, int nr, int both, int inp3, int maxnodes, int width, char* glyphs,
                     uint8_t* attrs) {
    // A node table of no size fills nothing (and divides by nothing).
    if (maxnodes <= 0 || width <= 0) return 0;
    long long filled = static_cast<long long>(total) * width / maxnodes;
    if (filled > width) filled = width;
    long long a = static_cast<long long>(nr) * width / maxnodes;
    long long b = static_cast<long long>(nr + both) * width / maxnodes;
    long long c = static_cast<long long>(nr + both + inp3) * width / maxnodes;
    for (int i = 0; i < filled; i++) {
        int attr = i < a ? 0x0A : i < b ? 0x0B : i < c ? 0x09 : 0x0C;
        glyphs[i] = attr == 0x0C ? '!' : '#';
        attrs[i] = static_cast<uint8_t>(attr);
    }
    return static_cast<int>(filled);
}

void stat_page_body(ConsoleScreen* page) {
    StatusPage* p = of(page);
    if (!p) return;
    Window* w = p->pane;
    int width = w->right - 30;
    if (width < 1) width = 1;
    if (width > 200) width = 200;
    char glyphs[200];
    uint8_t attrs[200];
    // Memory: 1000 blocks above the low-water mark fill the strip.
    long long used = g_mem.live - g_mem.low_water;
    int n = static_cast<int>(used <= 0 ? 0 : (used * width + 500) / 1000);
    if (n > width) n = width;
    for (int i = 0; i < n; i++) {
        glyphs[i] = '=';
        attrs[i] = static_cast<uint8_t>(i < width / 2 ? 0x0A : i < 4 * width / 5 ? 0x0E : 0x0C);
    }
    strip(w, 2, 176, glyphs, attrs, n, width);
    n = 0;
    for (Session* s = g_sessions; s && n < width; s = list_next(s)) {
        glyphs[n] = '#';
        attrs[n++] = static_cast<uint8_t>(session_attr(s->kind));
    }
    strip(w, 3, 177, glyphs, attrs, n, width);
    n = g_stat_sources.tcp_strip ? g_stat_sources.tcp_strip(glyphs, attrs, width) : 0;
    strip(w, 4, 178, glyphs, attrs, n, width);
    int total = 0, nr = 0, both = 0, inp3 = 0;
    n = 0;
    if (g_stat_sources.node_kinds && g_stat_sources.node_kinds(&total, &nr, &both, &inp3))
        n = stat_nodes_strip(total, nr, both, inp3, g_cfg.max_nodes, width, glyphs, attrs);
    strip(w, 5, 179, glyphs, attrs, n, width);
    n = g_stat_sources.l4_strip ? g_stat_sources.l4_strip(glyphs, attrs, width) : 0;
    strip(w, 6, 180, glyphs, attrs, n, width);
    n = g_stat_sources.l3_queues ? g_stat_sources.l3_queues() : 0;
    if (n > width) n = width;
    for (int i = 0; i < n; i++) glyphs[i] = '=', attrs[i] = 0x0F;
    strip(w, 7, 181, glyphs, attrs, n, width);
    n = g_stat_sources.route_strip ? g_stat_sources.route_strip(glyphs, attrs, width) : 0;
    strip(w, 8, 182, glyphs, attrs, n, width);
    n = 0;
    for (Ax25Link* l = g_links; l && n < width; l = list_next(l)) {
        int attr = 0;
        glyphs[n] = static_cast<char>(link_glyph(l->state, &attr));
        attrs[n++] = static_cast<uint8_t>(attr);
    }
    strip(w, 9, 183, glyphs, attrs, n, width);
    // Protocols: 0..10 on row 10, the rest on row 12.
    win_reset_colour(w);
    win_goto(w, 2, 12);
    win_clear_eol(w);
    win_goto(w, 2, 10);
    win_clear_eol(w);
    win_puts(w, text(185));
    for (int i = 0; i < PROTO_COUNT; i++) {
        if (i == 11) win_goto(w, 15, 12);
        win_reset_colour(w);
        if (i != 11) win_putc(w, ' ');
        win_set_attr(w, activity_attr(g_proto_activity[i]));
        win_puts(w, k_protocols[i]);
    }
    win_reset_colour(w);
    win_goto(w, 2, 14);
    win_clear_eol(w);
    win_puts(w, text(186));
    for (Interface* f = g_ifaces; f && win_col(w) < w->right - 4; f = list_next(f)) {
        win_reset_colour(w);
        win_putc(w, ' ');
        win_set_attr(w, activity_attr(f->activity) & 0xF0);
        win_printf(w, "%02d", f->number);
    }
    win_reset_colour(w);
    int ports = port_count();
    win_goto(w, 2, 16);
    win_clear_eol(w);
    win_puts(w, text(187));
    int start = ports <= 20 ? 9 : 72 - 3 * ports;
    if (start < 2) start = 2;
    win_goto(w, start, 16);
    int row = 16;
    for (Port* pt = g_ports; pt; pt = list_next(pt)) {
        if (win_col(w) >= w->right - 4) {
            if (row >= w->height - 2) break;
            win_goto(w, 14, ++row);
            win_clear_eol(w);
        }
        win_reset_colour(w);
        win_putc(w, ' ');
        unsigned act = pt->iface ? pt->iface->activity : 0;
        win_set_attr(w, activity_attr(act) & 0xF0);
        win_printf(w, "%02d", pt->number);
    }
    win_reset_colour(w);
}

int stat_init() {
    int rows = g_screen_rows, cols = g_cols >= 80 ? g_cols : 80;
    s_local = make_page(rows, cols, false);
    s_remote = s_local ? make_page(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    if (!s_local || !s_remote) {
        free_page(s_local);
        s_local = nullptr;
        util_set_error("Not enough memory");
        return -2;
    }
    int count = con_screen_add(&s_local->page);
    int index = con_page_index(&s_local->page);
    if (count < 0 || index < 0) {
        stat_close();
        util_set_error("Not enough memory");
        return -2;
    }
    con_companion_set(index, &s_remote->page);
    for (ActivityCounter& a : g_stat_counters) a.count = 0, a.time = 0;
    return 0;
}

void stat_close() {
    if (s_local) con_screen_remove(&s_local->page);
    free_page(s_local);
    free_page(s_remote);
    s_local = s_remote = nullptr;
}

ConsoleScreen* stat_page() {
    return s_local ? &s_local->page : nullptr;
}

ConsoleScreen* stat_companion() {
    return s_remote ? &s_remote->page : nullptr;
}

Window* stat_window(ConsoleScreen* page, int role) {
    StatusPage* p = of(page);
    if (!p) return nullptr;
    pending_draw(p); // whoever asks for a pane sees it whole
    Window* w[5] = {p->caption, p->pane, p->connect, p->events, p->help};
    return role >= 0 && role < 5 ? w[role] : nullptr;
}

void stat_activity(int counter, int change) {
    if (counter < 0 || counter >= STAT_COUNTERS) return;
    ActivityCounter& a = g_stat_counters[counter];
    if (change == ACTIVITY_DOWN) {
        if (a.count > 0) a.count--;
        if (a.count == 0) {
            a.time = 0;
            draw_label_both(a, 0, true);
        }
    } else if (change == ACTIVITY_UP) {
        a.count++;
        a.time = now();
        if (a.count == 1) draw_label_both(a, 0xD0, false);
    } else if (change == ACTIVITY_TOUCH && a.count > 0) {
        a.time = now();
        draw_label_both(a, 0xD0, false);
    }
}

namespace {
// One pane line on both pages (and to the NOTIFY session): the time, the
// text and a line end, in the colour; events start with a blank.
// Draws what waited for the page's panes.
void pending_draw(StatusPage* p) {
    pane_backlog_draw(&p->pending[0], p->connect);
    pane_backlog_draw(&p->pending[1], p->events);
}

void pane_log(bool events, int colour, const char* line) {
    char stamp[16];
    stamp_now(stamp, sizeof stamp);
    notify(colour, stamp, line);
    char text_line[600];
    std::snprintf(text_line, sizeof text_line, "%s%s %s\r\n", events ? " " : "", stamp, line);
    for (StatusPage* p : {s_local, s_remote}) {
        if (!p) continue;
        if (!con_page_watched(&p->page)) {
            pane_backlog_add(&p->pending[events ? 1 : 0], events ? p->events : p->connect, colour,
                             text_line);
            continue;
        }
        pending_draw(p);
        pane_draw_line(events ? p->events : p->connect, colour, text_line);
    }
}
} // namespace

void stat_log_connect(const char* line) {
    if (line) pane_log(false, line[0] == 'C' ? 10 : line[0] == 'D' ? 3 : 15, line);
}

void stat_log_event(int level, const char* line) {
    static constexpr int k_colours[4] = {7, 14, 13, 12};
    if (line) pane_log(true, k_colours[level < 0 ? 0 : level > 3 ? 3 : level], line);
}

void stat_second() {
    if (g_con_hooks.per_second) g_con_hooks.per_second();
    sess_screens_refresh();
    uint32_t t = now();
    for (ActivityCounter& a : g_stat_counters) {
        if (a.count != 0 && a.time != 0 && t - a.time > 60) {
            draw_label_both(a, (a.dim_colour << 4) | 0x0F, false);
            a.time = 0;
        }
    }
    for (StatusPage* p : {s_local, s_remote}) {
        if (!p || !con_page_watched(&p->page)) continue;
        pending_draw(p);
        stat_page_body(&p->page);
    }
    std::memset(g_proto_activity, 0, sizeof g_proto_activity);
    for (Interface* f = g_ifaces; f; f = list_next(f)) f->activity = 0;
}

void stat_show(ConsoleScreen* page, int flag) {
    StatusPage* p = of(page);
    if (flag) {
        pending_draw(p);
        win_show(p->caption);
        win_show(p->connect);
        win_show(p->events);
        win_raise(p->pane);
        stat_page_body(page);
    } else {
        for (Window* w : {p->caption, p->pane, p->connect, p->events, p->help}) win_hide(w);
        p->help_open = false;
    }
}

int stat_key(ConsoleScreen* page, int key) {
    StatusPage* p = of(page);
    if (key == KEY_F1 && !p->help_open) {
        win_hide(p->pane);
        win_hide(p->connect);
        win_hide(p->events);
        win_raise(p->help);
        p->help_open = true;
    } else if (key == KEY_ESC && p->help_open) {
        win_hide(p->help);
        win_raise(p->pane);
        win_show(p->connect);
        win_show(p->events);
        p->help_open = false;
    }
    return 0;
}
