// An operator console: a page with a caption line, a scrolling main window
// with scroll-back, a one-line command window and a key line. A line typed
// at a console becomes input of a session of service CONS over transport
// kind CON; the session's output is written into the main window. Consoles
// 0..4 are local pages; each has a companion (number | 0x10) of the remote
// viewer's size, a full console of its own.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/output.h"
#include "console/con_page.h"
#include "console/console_settings.h"
#include "console/monitor.h"

struct Mbuf;
struct Session;

constexpr int CON_COMPANION = 0x10;
constexpr int CON_LINE_MAX = 79;      // characters before the CR
constexpr int CON_HISTORY = 10;
constexpr int CON_QUEUE_MAX = 8;      // entered lines waiting for a session

// Page states.
constexpr int CS_NORMAL = 0, CS_HELP = 1, CS_PORTS = 3, CS_MASK = 4, CS_REVIEW = 5;
// Viewdata flags.
constexpr uint8_t VD_ON = 0x01, VD_GRAPHICS = 0x02, VD_SEPARATED = 0x04, VD_HOLD = 0x08,
                  VD_FLASH = 0x10, VD_CONCEAL = 0x20, VD_DOUBLE = 0x40;
// Live-log option bits.
constexpr uint8_t LL_NO_COLOUR = 0x01, LL_TIMESTAMPS = 0x02;

struct Console {
    ConsoleScreen page;
    int number; // 0..4, companions 16..20
    Window* caption;
    Window* main;
    Window* command;
    Window* keyline;
    Window* help;
    int32_t tx_colour, rx_colour, echo_colour, prompt_colour, action_colour, warn_colour,
        caption_colour;
    char call[10];
    char line[CON_LINE_MAX + 2];
    int line_len;
    uint8_t state;
    uint8_t state_before_help;
    uint8_t conn_state; // 0 no session, 2 attached
    Mbuf* input;
    int input_count;
    // Monitor settings (on, layers, ports, notice options, filters, the
    // capture file and the live-log mode) as the protocol monitor sees them.
    MonConsoleView mon;
    int last_char;
    char history[CON_HISTORY][CON_LINE_MAX + 1];
    int history_index;
    char state_text[64];
    Session* session;
    int language;
    uint8_t vd_flags;
    uint8_t vd_graphics_colour;
    uint8_t vd_held;
    uint8_t live_options;
};

// 0..4 and 16..20 (companions), below NUMCONSOLES.
Console* con_get(int number);
Console* con_find_free();
int con_count();
// Makes console n (and its companion): 0, or -1.
int con_create(int n, const ConsoleConfig* config);
Console* con_new_page(int number, const ConsoleConfig* config, int rows, int columns,
                      bool companion);
void con_free(Console* c);
// Every console and companion out of the page table and freed.
void con_close_all_consoles();
void con_enter_line(Console* c);
void con_draw_caption(Console* c);
void con_draw_status(Console* c);
void con_keyline_text(Console* c, const char* text);
void con_live_log(Console* c, int mode);
void con_log_line(int system, int level, const char* text);
void con_log_text(Console* c, int colour, const char* text);
void con_log_putc(int ch, Console* c);
int con_page_key(ConsoleScreen* page, int key);
void con_page_show(ConsoleScreen* page, int flag);
void con_clear_main(Console* c);
// The console's language, limited to the languages that exist.
int con_language(const Console* c);
// The session attached to the console, when it is still the console's.
Session* con_session(Console* c);

// The console page shown last (the one the menu's Clear acts on); null
// when none. It decides no output: every writer names its console.
Console* con_front();
// The console whose main window w is, null for none.
Console* con_of_window(const Window* w);

// A character of a session's text into console c's main window (CR, LF, the
// bell, Viewdata), copied to its capture file first. Without a console the
// character only reaches the shared capture file.
void con_write(Console* c, int ch);
void con_put_plain(Window* w, int ch);
void con_vd_mosaic(Console* c, int ch);
void con_vd_attribute(Console* c, int ch);
void con_telstar(Console* c);
void mon_capture_close();

// The console view kind of output target: the cookie is a console's main
// window, and filtered output (the monitor's) goes through con_write to it.
extern const OutOps g_con_view_ops;
inline Out con_view(Window* main) {
    return Out{&g_con_view_ops, main, nullptr};
}

// Transport operations of kind CON.
int con_stream_close(int number);
Mbuf* con_stream_recv(int number);
int con_stream_send(Mbuf* b, int number);
int con_stream_poll(int number);
int con_stream_status(int number, int code, void* data);
