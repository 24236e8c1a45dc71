// The console page table: up to 12 pages (operator consoles, the session
// monitor, the status page and the pages of other subsystems), one of them
// in front, each with an optional companion page of the remote-viewer size
// that remote console clients see in its place. Every page begins with the
// ConsoleScreen header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "console/win.h"

struct ConsoleScreen {
    int screen; // virtual screen index
    // Shown (1) or hidden (0); a page draws only while it is in front.
    void (*show)(ConsoleScreen* page, int flag);
    // A key for the page: 1 when consumed.
    int (*key)(ConsoleScreen* page, int key);
    Window* status_bar; // row 1, drawn once a second
    uint8_t remote;     // a companion page (remote-viewer size)
    // Brings a page that nobody looked at up to date (may be null).
    void (*refresh)(ConsoleScreen* page);
};

constexpr int CON_PAGE_MAX = 12;
// Size of the pages remote viewers see.
constexpr int CON_REMOTE_COLS = 80, CON_REMOTE_ROWS = 30;

// The page's slot (the count slot, or a free one when that is taken) and
// it becomes current: the new count, or -1 when all 12 slots hold pages.
int con_screen_add(ConsoleScreen* page);
void con_screen_remove(ConsoleScreen* page);
// A zeroed page record of `size` bytes (its ConsoleScreen first, its screen
// set) on a new virtual screen of the size; null when either cannot be made
// (nothing is left behind).
ConsoleScreen* con_page_make(int rows, int cols, size_t size);
// A Page record (its ConsoleScreen first, named `page`) made as
// con_page_make makes one, with its hooks and companion mark set and its
// screen made current; null when it cannot be made.
template <typename Page>
Page* con_page_new(int cols, int rows, void (*show)(ConsoleScreen*, int),
                   int (*key)(ConsoleScreen*, int), bool remote) {
    static_assert(offsetof(Page, page) == 0, "the ConsoleScreen comes first");
    ConsoleScreen* s = con_page_make(rows, cols, sizeof(Page));
    if (!s) return nullptr;
    *s =
        ConsoleScreen{s->screen, show, key, nullptr, static_cast<uint8_t>(remote ? 1 : 0), nullptr};
    win_screen_select(s->screen);
    return reinterpret_cast<Page*>(s);
}
// Adds a page with its companion for remote viewers: the page's index, or
// -1 when all slots hold pages.
int con_page_pair_add(ConsoleScreen* page, ConsoleScreen* companion);
int con_companion_set(int index, ConsoleScreen* companion);
ConsoleScreen* con_companion(int index);
ConsoleScreen* con_page(int index);
int con_page_index(const ConsoleScreen* page);
int con_screen_select(int index);
int con_screen_show(ConsoleScreen* page);
ConsoleScreen* con_current();
int con_current_page();
int con_page_count();
// The status bar of every page that someone looks at, for the local time.
void con_status_bar(const struct tm* now);
// The status bar of one page (when it comes into view).
void con_status_bar_page(ConsoleScreen* page);
// Whether anybody looks at a page: the front page on the terminal, or a
// companion with a remote client. Pages format nothing for nobody.
bool con_page_watched(const ConsoleScreen* page);
// Makes a page's status-bar window (row 1, black on silver) on its screen.
Window* con_status_window_make(int columns);
// Language of the status and session pages: console 0's.
extern int g_con_page_language;
// A page's name from the numbered texts, or the fallback when the module
// owning the number has no such text.
const char* con_page_name(int number, const char* fallback);
// Forgets every page (clean-up, tests).
void con_pages_reset();
