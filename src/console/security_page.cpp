// The security monitor: a console page (and its companion for remote
// viewers) with the intrusion counters at the top and the intrusion events
// scrolling below them, each in its kind's colour. F1 shows the help pane
// over them, Esc hides it again. Counters are drawn only while somebody
// looks at a page.
#include "console/security_page.h"

#include <cstdio>
#include <initializer_list>

#include "base/log.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stats.h"
#include "base/text.h"
#include "base/util.h"
#include "console/con_page.h"
#include "console/console.h"
#include "ip/ip.h"
#include "net/ids_texts.h"
#include "net/net.h"

namespace {
struct SecurityPage {
    ConsoleScreen page;
    Window* counters;
    Window* events;
    Window* help;
    bool help_shown;
};
SecurityPage* s_local;
SecurityPage* s_remote;

constexpr int LABEL = 14, VALUE = 15;

const char* text(int number) {
    return txt_get(IDS_TEXT_BASE + number, g_con_page_language);
}

SecurityPage* of(ConsoleScreen* page) {
    return reinterpret_cast<SecurityPage*>(page);
}

void free_page(SecurityPage* p) {
    if (!p) return;
    for (Window* w : {p->page.status_bar, p->counters, p->events, p->help})
        win_destroy(w);
    win_screen_destroy(p->page.screen);
    mem_free(p);
}

// A label in its colour at a column, then the value at another.
void field(Window* w, int row, int col, int label, int value_col, unsigned long value) {
    win_goto(w, col, row);
    win_set_fg(w, LABEL);
    win_puts(w, text(label));
    win_goto(w, value_col, row);
    win_set_fg(w, VALUE);
    win_printf(w, "%-8lu", value);
}

void counts(Window* w, const char* const* labels, const unsigned long* values, int n) {
    for (int i = 0; i < n; i++) {
        win_set_fg(w, LABEL);
        win_puts(w, labels[i]);
        win_set_fg(w, VALUE);
        win_printf(w, "%lu", values[i]);
    }
}

void draw(SecurityPage* p) {
    const StatsCounters& s = g_stats;
    unsigned long frags = s.ip_tiny_frags + s.ip_huge_frags + s.ip_overlap_frags;
    field(p->counters, 2, 2, 33, 20, static_cast<unsigned long>(ip_heard_count()));
    field(p->counters, 2, 28, 34, 46, static_cast<unsigned long>(ip_ban_count()));
    field(p->counters, 2, 54, 29, 72, frags);
    field(p->counters, 3, 2, 35, 20, s.udp_unwanted + s.hudp_unwanted);
    field(p->counters, 3, 28, 36, 46, s.udp_banned + s.hudp_banned);
    field(p->counters, 3, 54, 37, 72, s.htcp_blocked + s.refused_connections);
    win_goto(p->counters, 2, 4);
    win_set_fg(p->counters, LABEL);
    win_puts(p->counters, text(27));
    static const char* const k_scans[] = {
        " SYN: ", " FIN: ", " ACK: ", " NUL: ", " MAI: ", " XMS: ", " OTH: "};
    const unsigned long scans[] = {s.tcp_syn_scans,  s.tcp_fin_scans,    s.tcp_ack_scans,
                                   s.tcp_null_scans, s.tcp_maimon_scans, s.tcp_xmas_scans,
                                   s.tcp_other_scans};
    counts(p->counters, k_scans, scans, 7);
    win_clear_eol(p->counters);
    static const char* const k_logins[] = {" Telnet=", " Rlogin=", " FTP=", " TelProxy="};
    const unsigned long rejected[] = {s.telnet_failed_logins, s.rlogin_failed, s.ftp_failed_logins,
                                      s.tproxy_failed};
    const unsigned long malicious[] = {s.telnet_malicious, s.rlogin_malicious,
                                       s.ftp_malicious_logins, s.tproxy_malicious};
    win_goto(p->counters, 2, 5);
    win_set_fg(p->counters, LABEL);
    win_puts(p->counters, text(15));
    counts(p->counters, k_logins, rejected, 4);
    win_clear_eol(p->counters);
    win_goto(p->counters, 2, 6);
    win_set_fg(p->counters, LABEL);
    win_puts(p->counters, text(17));
    counts(p->counters, k_logins, malicious, 4);
    win_clear_eol(p->counters);
    field(p->counters, 7, 2, 38, 20, s.ids_events);
    field(p->counters, 7, 28, 21, 46, s.tcp_bogus_syns);
    field(p->counters, 7, 54, 19, 72, s.ids_cmd_overflows);
    win_goto(p->counters, 2, 8);
    win_set_fg(p->counters, LABEL);
    win_puts(p->counters, text(5));
    win_set_fg(p->counters, VALUE);
    win_printf(p->counters, ": %d (%s)", g_ids_verbosity, text(g_ids_verbosity));
    win_set_fg(p->counters, LABEL);
    win_printf(p->counters, ", %s: ", text(7));
    win_set_fg(p->counters, VALUE);
    win_puts(p->counters, txt_on_off((g_log_flags & LOGF_IDS) != 0, g_con_page_language));
    win_clear_eol(p->counters);
    win_reset_colour(p->counters);
}

SecurityPage* make_page(int rows, int cols, bool companion) {
    auto* p = reinterpret_cast<SecurityPage*>(con_page_make(rows, cols, sizeof(SecurityPage)));
    if (!p) return nullptr;
    p->page.show = security_page_show;
    p->page.key = security_page_key;
    p->page.remote = companion ? 1 : 0;
    p->page.refresh = [](ConsoleScreen* page) { draw(of(page)); };
    constexpr int BS = WF_BUFFERED | WF_SHOWN;
    p->page.status_bar = con_status_window_make(cols);
    p->counters = win_create(WindowLayout{1, 2, cols, 9, 15, 0, BS, 0});
    p->events = win_create(WindowLayout{1, 10, cols, rows, 15, 0, BS | WF_SCROLL, 0});
    int ht = rows > 25 ? rows / 2 - 12 : 2;
    p->help =
        win_create(WindowLayout{cols / 2 - 35, ht, cols / 2 + 35, ht + 23, 15, 6, WF_BUFFERED, 0});
    if (!p->page.status_bar || !p->counters || !p->events || !p->help) {
        free_page(p);
        return nullptr;
    }
    win_title_bar(p->counters, 4, "Security Monitor (F1=Help)");
    win_title_bar(p->help, 2, text(9));
    for (int i = 10; i <= 32; i++) {
        win_goto(p->help, 2, i - 8);
        win_puts(p->help, text(i));
    }
    return p;
}
} // namespace

int ids_screens_init() {
    int cols = g_cols >= 80 ? g_cols : 80;
    s_local = make_page(g_screen_rows, cols, false);
    s_remote = s_local ? make_page(CON_REMOTE_ROWS, CON_REMOTE_COLS, true) : nullptr;
    if (!s_remote || con_page_pair_add(&s_local->page, &s_remote->page) < 0) {
        free_page(s_local);
        free_page(s_remote);
        s_local = s_remote = nullptr;
        return -2;
    }
    return 0;
}

void ids_screens_free() {
    if (s_local) con_screen_remove(&s_local->page);
    free_page(s_local);
    free_page(s_remote);
    s_local = s_remote = nullptr;
}

void ids_redraw() {
    for (SecurityPage* p : {s_local, s_remote})
        if (p && con_page_watched(&p->page) && !p->help_shown) draw(p);
}

void ids_page_event(int kind, const char* line) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%s ", util_fmt_hhmmss(g_node_time));
    for (SecurityPage* p : {s_local, s_remote}) {
        if (!p) continue;
        win_set_fg(p->events, kind >= 12 && kind <= 15 ? kind : 15);
        win_puts(p->events, stamp);
        win_puts(p->events, line);
        win_puts(p->events, "\r\n");
        win_reset_colour(p->events);
    }
}

void security_page_show(ConsoleScreen* page, int flag) {
    SecurityPage* p = of(page);
    if (flag) {
        win_show(p->counters);
        win_show(p->events);
        if (p->help_shown) win_raise(p->help);
        draw(p);
    } else {
        p->help_shown = false;
        for (Window* w : {p->counters, p->events, p->help})
            win_hide(w);
    }
}

int security_page_key(ConsoleScreen* page, int key) {
    SecurityPage* p = of(page);
    if (key == KEY_F1 && !p->help_shown) {
        p->help_shown = true;
        win_raise(p->help);
        return 1;
    }
    if (key == KEY_ESC && p->help_shown) {
        p->help_shown = false;
        win_hide(p->help);
        win_show(p->counters);
        win_show(p->events);
        draw(p);
        return 1;
    }
    return 0;
}
