// The operator console as start-up, the run loop and shutdown use it: page
// creation and destruction, the status-bar window, reading a key, the exit
// dialog, and the few terminal controls of the system console. Screen-control
// sequences are only written when standard output is a terminal, so logs of a
// node running under a supervisor or a test stay plain text.
#pragma once
#include <cstdint>

// Key codes: a character key gives its code; other keys give
// (control-key state & 0x0F) | (scan code << 8).
constexpr int KEY_NONE = 0;
constexpr int KEY_ALT_X = 0x2D02, KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00;

// Screen height used by every console's window layout.
extern int g_screen_rows;
// Whether a console page reads keys from the system console: standard input
// is a terminal and NUMCONSOLES is above 0.
extern uint8_t g_console_interactive;

void con_screen_setup(int rows);
// The console pages made at start-up (session lists, monitors, status page)
// and the consoles; 0, or negative with the reason in the shared error text.
int con_pages_create();
void con_pages_destroy();
int con_create_all(int count);
void con_close_all();
int con_page_count();
int con_current_page();
// Page switching: Alt-1.. selects an index; other indices change nothing.
int con_screen_select(int index);
void con_show_first_page(int bootwin);

// Menu bar and the status-bar window of the run loop.
int menu_init();
void menu_close_all();
int con_status_window_open();
void con_status_window_free();

// One key from the console, KEY_NONE when none is waiting.
int con_read_key();
// Offers a key to the page machinery; 1 when consumed.
int con_key(int key);
void con_redraw(uint16_t pass);

// The status page's connection pane (a line of text).
void stat_log_connect(const char* text);

// Terminal controls (terminal only).
void con_set_title(const char* title);
void con_show_cursor(bool show);
void con_clear_screen();

// Exit confirmation: clears the SIGINT flag and asks; sets the quit code to 1
// on "Y".
void main_exit_dialog();
