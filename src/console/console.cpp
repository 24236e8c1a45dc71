// The console as the node sees it: the hooks it installs in the lower
// layers, the pages made at start-up, the terminal, the key chain of a
// tick, the redraws and the exit dialog.
#include "console/console.h"

#include <cctype>
#include <cstdio>

#include "base/log.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/settings.h"
#include "base/stat_event.h"
#include "console/con_console.h"
#include "console/con_page.h"
#include "console/security_page.h"
#include "console/con_term.h"
#include "net/hsock.h"
#include "console/menu.h"
#include "console/monitor.h"
#include "console/nr_pages.h"
#include "console/popup.h"
#include "console/remote.h"
#include "console/sess_screens.h"
#include "console/status.h"
#include "platform/platform.h"
#include "session/session.h"

int g_screen_rows = 25;
uint8_t g_console_interactive;
ConsoleHooks g_con_hooks;

namespace {
constexpr StreamOps k_con_ops = {nullptr,         con_stream_close, con_stream_recv,
                                 con_stream_send, con_stream_poll,  con_stream_status};

// Filtered output to a session (trace printers, raw session output) is
// copied to the shared capture file.
void write_hook(int ch) {
    con_write(nullptr, ch);
}
} // namespace

void con_install() {
    stream_register_ops(SK_CON, &k_con_ops);
    g_con_write_hook = write_hook;
    g_log_console_sink = con_log_line;
    g_sess_echo_hook = sess_console_echo_char;
    g_sess_hooks.activity = stat_activity;
    g_sess_hooks.conn_log = stat_log_connect;
    g_sess_hooks.login_event = stat_log_connect;
    g_sess_hooks.screen_state = sess_screen_status;
    g_stat_event_sink = static_cast<void (*)(int, const char*)>(stat_log_event);
}

void con_screen_setup(int rows) {
    g_screen_rows = rows >= 25 ? rows : 25;
}

// The session monitor, with NET/ROM the nodes and routes monitors, then the
// status page: each page's title names its neighbours in this order.
int con_pages_create() {
    int rc = sess_screens_create();
    if (rc >= 0 && (g_mode & MODE_NETROM)) rc = node_monitor_open();
    if (rc >= 0 && (g_mode & MODE_NETROM)) rc = route_monitor_open();
    if (rc >= 0) rc = stat_init();
    return rc;
}

// Closes what con_pages_create opened (closing twice is harmless).
void con_pages_destroy() {
    route_monitor_close();
    node_monitor_close();
    sess_screens_destroy();
    stat_close();
}

int con_create_all(int count) {
    for (int n = 0; n < count && n < CONSOLE_MAX; n++)
        if (con_create(n, &g_con_config[n]) < 0) return -1;
    return 0;
}

void con_close_all() {
    con_msgbox_close_all();
    win_popup_close_all();
    menu_close_all();
    con_close_all_consoles();
    mon_capture_close();
    con_pages_reset();
    con_term_close();
    g_console_interactive = 0;
    g_numconsoles = 3;
}

void con_show_first_page(int bootwin) {
    Console* c0 = con_get(0);
    int index = -1;
    if (c0 && c0->mon.on) index = con_page_index(&c0->page);
    if (index < 0) {
        ConsoleScreen* status = stat_page();
        index = bootwin > 0 ? bootwin - 1 : (status ? con_page_index(status) : 0);
    }
    if (con_screen_select(index) < 0 && con_page_count() > 0) con_screen_select(0);
}

bool con_terminal_open() {
    g_console_interactive = con_term_open() ? 1 : 0;
    if (g_status_socket >= 0) plat_watch_fd(g_status_socket);
    return g_console_interactive != 0;
}

void con_front_changed() {
    ConsoleScreen* page = con_current();
    Console* front = con_front();
    menu_clear_window_enable(page && front && page == &front->page);
}

int con_read_key() {
    con_viewer_poll();
    if (!g_console_interactive) return KEY_NONE;
    return con_term_key();
}

int con_key(int key) {
    if (key == KEY_NONE) return 0;
    if (con_msgbox_key(key)) return 1;
    if (win_popup_key(key)) return 1;
    if (menu_hotkey(key)) return 1;
    ConsoleScreen* page = con_current();
    return page && page->key ? page->key(page, key) : 0;
}

bool con_wants_passes() {
    return g_console_interactive || con_remote_any();
}

void con_redraw(uint16_t pass) {
    // Pop-ups and message boxes stay in front of the page that keeps
    // drawing underneath them.
    win_popup_draw_all();
    con_msgbox_draw_all();
    con_remote_flush(pass % CON_PAGE_MAX, false);
    if (pass % 8 == 0) con_term_flush(false);
}

void con_second(const struct tm* now) {
    con_status_bar(now);
    stat_second();
    ids_redraw();
}

void main_exit_dialog() {
    g_sigint_flag = 0;
    // Without a terminal nobody can answer: signals end the node instead.
    if (!g_console_interactive) return;
    ConsoleScreen* page = con_current();
    if (!page) return;
    win_screen_select(page->screen);
    Window* w = win_create(WindowLayout{26, 12, 53, 14, 15, 4, WF_SHOWN, 0});
    if (!w) return;
    win_goto(w, 2, 2);
    win_puts(w, "Exit - Are you sure? (Y/N)");
    int key = KEY_NONE;
    while (key == KEY_NONE && con_term_active() && !g_sigterm_flag) {
        con_term_flush(false);
        plat_wait(20);
        key = con_term_key();
        if (g_sigint_flag) g_sigint_flag = 0; // Ctrl-C again: still asking
    }
    win_destroy(w);
    con_term_redraw();
    if (page->show) page->show(page, 1);
    con_term_flush(true);
    if (key != KEY_NONE && key < 256 && std::toupper(key) == 'Y') g_quit_code = 1;
}
