// The page table, page switching and the status bar on row 1 of every page.
#include "console/con_page.h"

#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "platform/platform.h"
#include "console/console.h"
#include "console/con_term.h"
#include "console/remote.h"

namespace {
ConsoleScreen* s_pages[CON_PAGE_MAX];
ConsoleScreen* s_companions[CON_PAGE_MAX];
int s_count;
int s_current = -1;
} // namespace

int con_screen_add(ConsoleScreen* page) {
    if (!page) return -1;
    int slot = s_count < CON_PAGE_MAX && !s_pages[s_count] ? s_count : -1;
    // A page removed earlier leaves a hole: the count may name a live slot.
    for (int i = 0; slot < 0 && i < CON_PAGE_MAX; i++)
        if (!s_pages[i]) slot = i;
    if (slot < 0) return -1;
    s_pages[slot] = page;
    s_current = slot;
    return ++s_count;
}

void con_screen_remove(ConsoleScreen* page) {
    int i = con_page_index(page);
    if (i < 0) return;
    s_pages[i] = nullptr;
    s_companions[i] = nullptr;
    s_count--;
    if (s_current == i) s_current = -1;
}

ConsoleScreen* con_page_make(int rows, int cols, size_t size) {
    int screen = win_screen_create(cols, rows);
    if (screen < 0) return nullptr;
    auto* page = static_cast<ConsoleScreen*>(mem_alloc(size));
    if (!page) {
        win_screen_destroy(screen);
        return nullptr;
    }
    page->screen = screen;
    return page;
}

int con_page_pair_add(ConsoleScreen* page, ConsoleScreen* companion) {
    int index = con_screen_add(page) > 0 ? con_page_index(page) : -1;
    if (index >= 0) con_companion_set(index, companion);
    return index;
}

int con_companion_set(int index, ConsoleScreen* companion) {
    if (index < 0 || index >= CON_PAGE_MAX) return -1;
    s_companions[index] = companion;
    return 0;
}

ConsoleScreen* con_companion(int index) {
    return index >= 0 && index < CON_PAGE_MAX ? s_companions[index] : nullptr;
}

ConsoleScreen* con_page(int index) {
    return index >= 0 && index < CON_PAGE_MAX ? s_pages[index] : nullptr;
}

int con_page_index(const ConsoleScreen* page) {
    for (int i = 0; page && i < CON_PAGE_MAX; i++)
        if (s_pages[i] == page) return i;
    return -1;
}

ConsoleScreen* con_current() {
    return con_page(s_current);
}

int con_current_page() {
    return s_current;
}

int con_page_count() {
    return s_count;
}

void con_pages_reset() {
    std::memset(s_pages, 0, sizeof s_pages);
    std::memset(s_companions, 0, sizeof s_companions);
    s_count = 0;
    s_current = -1;
}

int con_screen_select(int index) {
    if (index < 0 || index >= s_count) {
        con_tone(300, 300);
        return -1;
    }
    ConsoleScreen* page = s_pages[index];
    if (!page) return -1;
    ConsoleScreen* old = con_current();
    if (old && old->show) old->show(old, 0);
    s_current = index;
    if (page->show) page->show(page, 1);
    con_front_changed();
    con_status_bar_page(page);
    con_term_redraw();
    return index;
}

int con_screen_show(ConsoleScreen* page) {
    if (page != con_current()) {
        int i = con_page_index(page);
        if (i < 0) return -1;
        con_screen_select(i);
        con_term_flush(true);
    }
    return s_current;
}

bool con_page_watched(const ConsoleScreen* page) {
    if (!page) return false;
    if (page->remote) return win_remote_alive(page->screen);
    return page == con_current() && con_term_active();
}

Window* con_status_window_make(int columns) {
    return win_create(WindowLayout{1, 1, columns, 1, 0, 7, WF_SHOWN, 0});
}

namespace {
char s_bar_text[160];
// Chat lines the operator has not seen: "c%d" at this column of the bar, on
// light red, where it stands out from the rest of the bar.
int s_bar_chat;
constexpr int BAR_CHAT_COLUMN = 72, BAR_CHAT_BACKGROUND = 12;

void format_bar(const struct tm* now) {
    const ConsoleHooks& h = g_con_hooks;
    bool odd = now->tm_sec & 1;
    bool pms = odd && h.sysop_new_mail && h.sysop_new_mail() > 0;
    bool sms = !odd && h.sms_unread && h.sms_unread() > 0;
    s_bar_chat = h.chat_unseen ? h.chat_unseen() : 0;
    std::snprintf(s_bar_text, sizeof s_bar_text,
                  " %2d/%02d/%02d %02d:%02d:%02d  W:%d/%d  %s  %s v%s {%s:%s} %-6d %c      ",
                  now->tm_mday, now->tm_mon + 1, now->tm_year % 100, now->tm_hour, now->tm_min,
                  now->tm_sec, s_current + 1, s_count, pms ? "PMS" : "   ", PROGRAM_NAME,
                  PROGRAM_VERSION, g_nodecall, g_nodealias, g_mem.live, sms ? 'S' : ' ');
}

void draw_bar(ConsoleScreen* page) {
    if (!page || !page->status_bar) return;
    win_goto(page->status_bar, 1, 1);
    win_puts(page->status_bar, s_bar_text);
    win_clear_eol(page->status_bar);
    if (s_bar_chat > 0) {
        win_goto(page->status_bar, BAR_CHAT_COLUMN, 1);
        win_set_bg(page->status_bar, BAR_CHAT_BACKGROUND);
        win_printf(page->status_bar, "c%d", s_bar_chat);
        win_reset_colour(page->status_bar);
    }
}
} // namespace

void con_status_bar(const struct tm* now) {
    format_bar(now);
    for (int i = 0; i < CON_PAGE_MAX; i++) {
        if (con_page_watched(s_pages[i])) draw_bar(s_pages[i]);
        if (con_page_watched(s_companions[i])) draw_bar(s_companions[i]);
    }
}

void con_status_bar_page(ConsoleScreen* page) {
    struct tm now {};
    plat_localtime(g_node_time, &now);
    format_bar(&now);
    draw_bar(page);
}
