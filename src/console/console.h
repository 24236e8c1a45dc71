// The operator console as start-up, the run loop, housekeeping and shutdown
// use it: the pages made at start-up, the consoles, reading and dispatching
// keys, the per-second redraw, the exit dialog and the terminal. Pages are
// drawn into in-memory screens; only the flush and the key read touch the
// terminal, and only when standard input and output are both terminals, so
// a node under a supervisor or a test writes no screen sequences and reads
// no keys (remote viewers still see every page).
#pragma once
#include <cstdint>
#include "base/command.h"
#include <ctime>

struct Session;

// Key codes: a character key gives its code; other keys give
// (control-key state & 0x0F) | (scan code << 8); state bit 0x02 left Alt,
// 0x08 left Ctrl.
constexpr int KEY_NONE = 0;
constexpr int KEY_BS = 8, KEY_CR = 13, KEY_ESC = 27;
constexpr int KEY_F1 = 0x3B00, KEY_F2 = 0x3C00, KEY_F3 = 0x3D00, KEY_F4 = 0x3E00,
              KEY_F5 = 0x3F00, KEY_F6 = 0x4000, KEY_F8 = 0x4200;
constexpr int KEY_HOME = 0x4700, KEY_UP = 0x4800, KEY_PGUP = 0x4900, KEY_LEFT = 0x4B00,
              KEY_RIGHT = 0x4D00, KEY_END = 0x4F00, KEY_DOWN = 0x5000, KEY_PGDN = 0x5100;
constexpr int KEY_CTRL_LEFT = 0x4B08, KEY_CTRL_RIGHT = 0x4D08, KEY_ALT = 0x3802;
constexpr int KEY_ALT_X = 0x2D02;
// Alt with a letter: the letter's PC scan code << 8 | 0x02; 0 for others.
int key_alt_letter(int letter);
// The letter or digit of an Alt key code, 0 when it is none.
int key_alt_char(int key);

// Screen height used by every console's window layout.
extern int g_screen_rows;
// Keys are read from the terminal (set when the run loop starts).
extern uint8_t g_console_interactive;

// What the console shows of the layers above it; each may be null.
struct ConsoleHooks {
    int (*sysop_new_mail)();      // new personal messages for the sysop
    int (*sms_unread)();          // unread SMS messages
    int (*chat_unseen)();         // chat lines the sysop has not seen
    void (*per_second)();         // other pages' once-a-second upkeep
    const char* (*aprs_user)(Session* s); // callsign of an APRS server session
    // Help menu actions.
    void (*about_box)();
    void (*help_topics)(const char* dir, const char* type, const char* title);
    void (*config_info)();
};
extern ConsoleHooks g_con_hooks;

// Installs the console's hooks in the lower layers (session transport CON,
// output capture, log pane, session screens, the monitor's console pages).
void con_install();
// Makes the console the ttylink service's pager (message box, answer, the
// TALK line typed for the sysop).
void con_pager_install();
// Makes the Help menu's actions: the topic lists, the About box and the
// configuration summary.
void con_help_install();

void con_screen_setup(int rows);
// Session monitor and status pages: 0, or negative with the shared error text.
int con_pages_create();
void con_pages_destroy();
// Consoles 0..count-1 with their companions: 0, or -1 without memory.
int con_create_all(int count);
void con_close_all();
int con_page_count();
int con_current_page();
int con_screen_select(int index);
void con_show_first_page(int bootwin);

int menu_init();
void menu_close_all();

// Takes the terminal over when standard input and output are terminals;
// the result says whether keys are read from it.
bool con_terminal_open();
// One key: a datagram from a remote client first (its key goes to the
// companion page), then the terminal. KEY_NONE when none.
int con_read_key();
// The tick's key chain: message boxes, the top pop-up, the menu bar, the
// current page; 1 when consumed.
int con_key(int key);
// A pass without a key: one companion page to its remote viewer, and every
// eighth pass the local page to the terminal.
void con_redraw(uint16_t pass);
// A terminal or a remote viewer shows pages that the passes redraw: the
// main loop keeps passing at its old pace while one does.
bool con_wants_passes();
bool con_remote_any();
// Once a second (housekeeping): status bars, the status and session pages.
void con_second(const struct tm* now);

// The status page's connection pane (a line of text).
void stat_log_connect(const char* text);

// Terminal controls (terminal only).
void con_set_title(const char* title);
void con_show_cursor(bool show);

// Exit confirmation: clears the SIGINT flag and asks; sets the quit code to 1
// on "Y".
void main_exit_dialog();
// A tone: the terminal's bell on the next flush, never a wait.
void con_tone(int frequency, int ms);
// The last tone asked for (tests): frequency and duration, 0 when none.
void con_last_tone(int* frequency, int* ms);
// Called when the front page changed.
void con_front_changed();

// BELL command.
int cmd_bell(CmdCtx& ctx, int argc, char** argv);
