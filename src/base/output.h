// Output to sessions. Applications print to the current session (or to a
// named one) and never address a transport: text becomes writes on the
// session's uplink stream, colour classes become ANSI sequences when the
// session has colour on. A filtered family serves the protocol monitor and
// the trace printers. Also a few file routines used across the node.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

struct Session;
struct Mbuf;
struct ByteCounter;

// Colour classes; a session maps each to a PC colour attribute.
enum ColourClass {
    COL_NORMAL = -1,
    COL_ERROR = -2,
    COL_PROMPT = -3,
    COL_INFO = -4,
    COL_HEADING = -5,
};

// Formatted output is built in a buffer of this size; longer texts are cut.
constexpr int SESS_FORMAT_MAX = 512;

// ---- the session side ----
// Sessions belong to a higher layer: output reaches them through this sink,
// which the session layer installs at start-up. Until then output goes
// nowhere and input is empty.
struct OutputSink {
    int (*putc)(Session* s, int ch); // one character onto the uplink; < 0 when refused
    int (*write)(Session* s, const void* data, int length);
    int (*getc)(Session* s); // next input character of the uplink, -1 when none
    void (*flush)(Session* s);
    bool (*ansi)(const Session* s);                    // colour escapes wanted
    int (*colour)(const Session* s, int colour_class); // PC colour attribute of a class
    int (*language)(const Session* s);
    void (*touch)(Session* s);       // output was made for the session just now
    // Characters of the session shown or typed (for the console that
    // watches it), a run at a time.
    void (*echo)(Session* s, const char* data, int length);
    int (*level)(const Session* s);   // access level (SessLevel)
    // The user's callsign without SSID (a console: the node's call) into a
    // buffer of at least 10 bytes.
    char* (*user_call)(const Session* s, char* buffer);
};
extern const OutputSink* g_output_sink;
// The session that output without an explicit target goes to; null when none.
extern Session* g_cur_session;

// ---- normal output (uplink stream; characters are echoed to the watched session) ----
void sess_putc(int ch);
void sess_puts(const char* text);
void sess_putc_to(int ch, Session* s);
void sess_puts_to(const char* text, Session* s);
void sess_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sess_printf_to(Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The bytes as sess_putc would put them one by one, in one run.
void sess_put_run(const void* data, int length);
void sess_write(const void* data, int length);
void sess_puts_lf_as_cr(const char* text);
void sess_puts_lines(Session* s, const Mbuf* list);
// Markup (a link) for a web page that shows what the current session
// prints: the page keeps it as markup while it escapes the text around
// it. False when the output goes to no such page; the caller then prints
// plain text instead. The hook belongs to the web layer.
extern bool (*g_markup_hook)(Session* s, const char* html);
bool sess_put_markup(const char* html);
// Text that came from another user (a message, a post): line ends as "\r",
// tabs kept, every other control byte in caret form ("^[" for ESC), so that
// nobody's escape sequences reach this user's terminal.
void sess_puts_visible(const char* text);
void sess_puts_visible_to(Session* s, const char* text);
void sess_write_visible_to(Session* s, const char* text, int length);
void sess_puts_colour_visible(int colour_class, const char* text);
int sess_getc();
void sess_flush();

// ---- colour ----
void sess_set_colour(int colour_class);
void sess_puts_colour(int colour_class, const char* text);
void sess_printf_colour(int colour_class, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void sess_print_result(int code);

// ---- files and numbers ----
int sess_type_file(const char* path);
void sess_hex_dump_offsets(const uint8_t* data, int length);
// Hex bytes for the monitor, 16 to a line, through the filtered output.
void sess_hex_dump(const uint8_t* data, int length);
void sess_print_count(uint32_t n);
void sess_print_mega(uint32_t m);
void sess_print_counter(const ByteCounter* counter);
// The session's language (0 without a session) and whether it wants colour.
int sess_language(const Session* s);
bool sess_wants_ansi(const Session* s);
// The session's access level (LEVEL_GUEST without a session or sink).
int sess_level(const Session* s);
// The current session's user name as far as an "@" (at most 9 characters)
// into buffer (10 bytes or more); empty without a session.
char* sess_user_call(char* buffer);

// ---- filtered output for the protocol monitor and trace printers ----
// While set, filtered output goes to the monitoring console page only.
extern uint8_t g_monitor_output;
// The console's capture and monitoring layer; every filtered character goes
// there first (null until the console output exists).
extern void (*g_con_write_hook)(int ch);
void sess_putc_raw(int ch);
void sess_putc_text(int ch);
void sess_puts_text(const char* text);
void sess_printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sess_puts_raw(const char* text);
void sess_write_text(const void* data, int length);

// ---- file routines ----
FILE* util_fopen_read(const char* path);
FILE* util_fopen_write(const char* path);
// "R:" + path (a RAM-disk copy) first, then the path itself.
FILE* util_fopen_ramdisk(const char* path, const char* mode);
FILE* util_fopen_ramdisk_read(const char* path);
int util_unlink_ramdisk(const char* path);
time_t util_file_mtime(const char* path); // 0 when it does not exist
bool util_copy_stream(FILE* in, FILE* out);
