// Output to sessions. Applications print to the target they are handed (a
// session, or a buffer that collects text) and never address a transport:
// text becomes writes on the session's uplink stream, colour classes become
// ANSI sequences when the session has colour on. A filtered family serves the protocol monitor and
// the trace printers. Also a few file routines used across the node.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct Session;
struct Mbuf;
struct ByteCounter;
struct Out;
struct OutFeed;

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
    // The session's own target (what sess_out gives): output to the
    // session by name goes where its commands' output goes.
    Out* (*target)(Session* s);
    // Takes a long text to write to the session as its connection takes
    // it (out_feed); false when it cannot, and the caller writes it at once.
    bool (*feed)(Session* s, const OutFeed* feed);
};
extern const OutputSink* g_output_sink;

// ---- output targets ----
// A target is an operations table and a cookie, the kind's own record: a
// session (the cookie is the Session; text goes onto its uplink through the
// sink), a buffer that collects the text (the cookie is an OutBuffer), or a
// kind an upper layer defines (the console's monitor view). `session`
// names whose language, colours and level the text is made in, and whose
// watching console sees it; a target without one prints plain.
struct OutOps {
    // One character, a run of bytes; false when the target refused it.
    bool (*putc)(Out* o, int ch);
    bool (*write)(Out* o, const char* data, int length);
    int (*getc)(Out* o);   // next input character, -1 when none; may be null
    void (*flush)(Out* o); // may be null
    void (*touch)(Out* o); // filtered output was made just now; may be null
    // The node's own markup (a link) for a page that shows the output;
    // null or false: the target takes none and the caller prints text.
    bool (*markup)(Out* o, const char* html);
    // Filtered output (the protocol monitor, trace printers); null: it
    // goes to the console's copy and then to the target as text.
    void (*filtered)(Out* o, int ch);
};
struct Out {
    const OutOps* ops; // null: the target takes nothing
    void* cookie;
    Session* session;
};
// Text collected instead of sent (a page, a REST or MQTT answer that
// carries what a command printed). Bounded: what does not fit is dropped
// and `cut` is set. `markup` (when set) receives the node's own markup
// printed through out_put_markup, so that a page can keep it apart from
// the text that it escapes.
struct OutBuffer {
    char* data; // size bytes; always NUL-terminated
    int size;
    int length;
    bool cut;
    bool (*markup)(OutBuffer* b, const char* html);
    void* owner; // the markup receiver's own record
};
extern const OutOps g_out_session_ops;
extern const OutOps g_out_buffer_ops;
// The target of a session (a value: it points at the session, which must
// outlive its use). A session's own target (sess_out) may be of another
// kind; this is the plain one.
inline Out out_session(Session* s) {
    return Out{&g_out_session_ops, s, s};
}
// A buffer target; the text is worded and coloured for session s (null:
// plain, in the first language).
inline Out out_buffer(OutBuffer* b, Session* s) {
    return Out{&g_out_buffer_ops, b, s};
}
// The session a target belongs to (null for none or no target).
inline Session* out_sess(const Out* o) {
    return o ? o->session : nullptr;
}
// Starts an empty buffer over storage of size bytes.
void out_buffer_init(OutBuffer* b, char* storage, int size);

// ---- normal output (characters are echoed to the watched session) ----
void out_putc(Out* o, int ch);
void out_puts(Out* o, const char* text);
void out_printf(Out* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out_vprintf(Out* o, const char* format, va_list ap);
// The bytes in one run, as out_putc would put them one by one.
void out_put_run(Out* o, const void* data, int length);
// Bytes onto the uplink without the watching console's copy.
void out_write(Out* o, const void* data, int length);
void out_puts_lf_as_cr(Out* o, const char* text);
void out_write_lf_as_cr(Out* o, const char* text, int length);
void out_puts_lines(Out* o, const Mbuf* list);
// Markup (a link) for a web page that shows what the target prints: the
// page keeps it as markup while it escapes the text around it. False when
// the output goes to no such page; the caller then prints plain text
// instead.
bool out_put_markup(Out* o, const char* html);
// Text that came from another user (a message, a post): line ends as "\r",
// tabs kept, every other control byte in caret form ("^[" for ESC), so that
// nobody's escape sequences reach this user's terminal.
void out_puts_visible(Out* o, const char* text);
void out_write_visible(Out* o, const char* text, int length);
// The same for a part of a long text: the characters that begin within its
// first `most` bytes (a character is never cut, so a few bytes past `most`
// may go). The bytes of text taken.
int out_write_visible_part(Out* o, const char* text, int length, int most);
void out_puts_colour_visible(Out* o, int colour_class, const char* text);
// Next input character of the target's session, -1 when none.
int out_getc(Out* o);
void out_flush(Out* o);

// ---- colour ----
void out_set_colour(Out* o, int colour_class);
void out_puts_colour(Out* o, int colour_class, const char* text);
void out_printf_colour(Out* o, int colour_class, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void out_print_result(Out* o, int code);

// ---- long texts ----
// A text of any length written a part at a time (a file typed, a long
// listing): step writes about `bytes` more to o and answers true while more
// is to come; done (may be null) lets go of the state, after the end or
// when the text is abandoned (its session ended first).
struct OutFeed {
    bool (*step)(Out* o, void* state, int bytes);
    void (*done)(void* state);
    void* state;
};
// Bytes a feed is asked for at a time.
constexpr int OUT_FEED_PIECE = 4096;
// Writes the feed's text to the target. To a session's own target it goes
// a part at a time as the session's connection takes it: what is written
// to the session meanwhile (the rest of a command's answer, a prompt)
// follows the text, and the session reads no input until it has gone. To
// any other target (a buffer) it is written at once.
void out_feed(Out* o, const OutFeed& feed);
// A text made with mem_alloc written through out_feed and freed after it:
// the feed owns it from here on.
void out_feed_owned(Out* o, char* text, int length);

// ---- files and numbers ----
// A text file to the target (through out_feed), lines that begin with ';'
// left out and line ends as CR: 0, or -1 (nothing written) when it cannot
// be opened.
int out_type_file(Out* o, const char* path);
void out_hex_dump_offsets(Out* o, const uint8_t* data, int length);
// Hex bytes for the monitor, 16 to a line, through the filtered output.
void out_hex_dump(Out* o, const uint8_t* data, int length);
void out_print_count(Out* o, uint32_t n);
void out_print_mega(Out* o, uint32_t m);
void out_print_counter(Out* o, const ByteCounter* counter);

// ---- the target's session ----
// The session's language (0 without a session) and whether it wants colour.
int sess_language(const Session* s);
bool sess_wants_ansi(const Session* s);
// The session's access level (LEVEL_GUEST without a session or sink).
int sess_level(const Session* s);
// The language and access level a target's text is made for: its
// session's (a buffer worded for a session takes that session's), the
// first language and LEVEL_GUEST for a target made for nobody.
int out_language(const Out* o);
int out_level(const Out* o);
// The target's user name as far as an "@" (at most 9 characters) into
// buffer (10 bytes or more); empty without a session.
char* out_user_call(Out* o, char* buffer);

// ---- one session by name (events that belong to a session, not a command) ----
void sess_putc_to(int ch, Session* s);
void sess_puts_to(const char* text, Session* s);
void sess_printf_to(Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void sess_puts_lines(Session* s, const Mbuf* list);
void sess_puts_visible_to(Session* s, const char* text);
void sess_write_visible_to(Session* s, const char* text, int length);

// ---- filtered output for the protocol monitor and trace printers ----
// The console's copy (its capture file) of filtered output to a target
// that takes it as text (null until the console output exists). A target
// of a kind that takes filtered output itself (a console page's monitor
// view) gets no copy.
extern void (*g_con_write_hook)(int ch);
void out_putc_raw(Out* o, int ch);
void out_putc_text(Out* o, int ch);
void out_puts_text(Out* o, const char* text);
void out_printf_text(Out* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out_puts_raw(Out* o, const char* text);
void out_write_text(Out* o, const void* data, int length);

// ---- file routines ----
FILE* util_fopen_read(const char* path);
FILE* util_fopen_write(const char* path);
// "R:" + path (a RAM-disk copy) first, then the path itself.
FILE* util_fopen_ramdisk(const char* path, const char* mode);
FILE* util_fopen_ramdisk_read(const char* path);
int util_unlink_ramdisk(const char* path);
time_t util_file_mtime(const char* path); // 0 when it does not exist
bool util_copy_stream(FILE* in, FILE* out);
