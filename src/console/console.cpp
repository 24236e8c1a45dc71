#include "console/console.h"

#include <cctype>
#include <cstdio>

#include "base/runtime.h"
#include "platform/platform.h"

int g_screen_rows = 25;
uint8_t g_console_interactive;

namespace {
int s_page_count;
int s_current_page = -1;
bool s_status_window;
bool s_menu;
int s_consoles;

bool term() {
    return plat_stdout_is_tty();
}
} // namespace

void con_screen_setup(int rows) {
    g_screen_rows = rows > 0 ? rows : 25;
}

int con_pages_create() {
    // Session lists, monitors and the status page are drawn into in-memory
    // screens that come with the full console; until then the table holds
    // the status page only, which is what page selection needs.
    s_page_count = 1;
    s_current_page = 0;
    return 0;
}

void con_pages_destroy() {
    s_page_count = 0;
    s_current_page = -1;
}

int con_create_all(int count) {
    s_consoles = count > 0 ? count : 0;
    return 0;
}

void con_close_all() {
    s_consoles = 0;
}
int con_page_count() {
    return s_page_count;
}
int con_current_page() {
    return s_current_page;
}

int con_screen_select(int index) {
    if (index < 0 || index >= s_page_count) return -1;
    s_current_page = index;
    return index;
}

void con_show_first_page(int bootwin) {
    int page = bootwin > 0 ? bootwin - 1 : 0;
    if (con_screen_select(page) < 0) con_screen_select(0);
}

int menu_init() {
    s_menu = true;
    return 0;
}
void menu_close_all() {
    s_menu = false;
}

int con_status_window_open() {
    s_status_window = true;
    return 0;
}
void con_status_window_free() {
    s_status_window = false;
}

int con_read_key() {
    if (!g_console_interactive) return KEY_NONE;
    int c = plat_key_poll();
    return c < 0 ? KEY_NONE : c;
}

int con_key(int key) {
    // Line-mode terminal input: Enter and other characters have no page to
    // go to yet; they are consumed so the tick's page keys are not confused.
    return key != KEY_NONE;
}

// stand-in: no screens to redraw until the full console is built
void con_redraw(uint16_t) {}

// stand-in: no connection pane on the status page until the full console is
// built
void stat_log_connect(const char*) {}

void con_set_title(const char* title) {
    if (term()) std::printf("\033]0;%s\a", title);
}

void con_show_cursor(bool show) {
    if (term()) std::fputs(show ? "\033[?25h" : "\033[?25l", stdout);
}

void con_clear_screen() {
    if (term()) std::fputs("\033[2J", stdout);
}

void main_exit_dialog() {
    g_sigint_flag = 0;
    std::printf("\nExit - Are you sure? (Y/N) ");
    std::fflush(stdout);
    int c = plat_getchar_wait();
    // Line-buffered input: drop the rest of the line.
    for (int d = c; d >= 0 && d != '\n';)
        d = plat_getchar_wait();
    if (c >= 0 && std::toupper(c) == 'Y') g_quit_code = 1;
    if (c < 0) g_quit_code = 1; // standard input closed: nobody can answer
}
