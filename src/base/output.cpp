// Output calls: characters, strings and formatted text to a session's uplink
// stream, colour classes as ANSI sequences, and the filtered family used by
// the protocol monitor and the trace printers.
#include "base/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"

uint8_t g_monitor_output;
void (*g_con_write_hook)(int ch);
const OutputSink* g_output_sink;
Session* g_cur_session;
bool (*g_markup_hook)(Session* s, const char* html);

bool sess_put_markup(const char* html) {
    return g_cur_session && g_markup_hook && html && g_markup_hook(g_cur_session, html);
}

int sess_language(const Session* s) {
    return s && g_output_sink ? g_output_sink->language(s) : 0;
}

int sess_level(const Session* s) {
    return s && g_output_sink ? g_output_sink->level(s) : 0;
}

char* sess_user_call(char* buffer) {
    buffer[0] = 0;
    if (g_cur_session && g_output_sink) g_output_sink->user_call(g_cur_session, buffer);
    return buffer;
}

bool sess_wants_ansi(const Session* s) {
    return s && g_output_sink && g_output_sink->ansi(s);
}

void sess_putc_to(int ch, Session* s) {
    if (!s || !g_output_sink) return;
    g_output_sink->putc(s, ch);
    char c = static_cast<char>(ch);
    g_output_sink->echo(s, &c, 1);
}

// A run goes to the stream whole, and whole to the console's copy.
static void put_run(Session* s, const char* text, size_t n) {
    if (n == 0) return;
    g_output_sink->write(s, text, static_cast<int>(n));
    g_output_sink->echo(s, text, static_cast<int>(n));
}

void sess_puts_to(const char* text, Session* s) {
    if (!s || !text || !g_output_sink) return;
    put_run(s, text, strlen(text));
}

void sess_put_run(const void* data, int length) {
    if (!g_cur_session || !g_output_sink || !data || length <= 0) return;
    put_run(g_cur_session, static_cast<const char*>(data), static_cast<size_t>(length));
}

void sess_putc(int ch) {
    sess_putc_to(ch, g_cur_session);
}

void sess_puts(const char* text) {
    sess_puts_to(text, g_cur_session);
}

static void vprint_to(Session* s, const char* format, va_list ap) {
    char buf[SESS_FORMAT_MAX];
    vsnprintf(buf, sizeof buf, format, ap);
    sess_puts_to(buf, s);
}

void sess_printf(const char* format, ...) {
    if (!g_cur_session) return;
    va_list ap;
    va_start(ap, format);
    vprint_to(g_cur_session, format, ap);
    va_end(ap);
}

void sess_printf_to(Session* s, const char* format, ...) {
    if (!s) return;
    va_list ap;
    va_start(ap, format);
    vprint_to(s, format, ap);
    va_end(ap);
}

void sess_write(const void* data, int length) {
    if (!g_cur_session || !g_output_sink || !data || length <= 0) return;
    g_output_sink->write(g_cur_session, data, length);
}

void sess_puts_lf_as_cr(const char* text) {
    if (!g_cur_session || !text) return;
    for (; *text; text++)
        sess_putc(*text == '\n' ? '\r' : static_cast<unsigned char>(*text));
}

void sess_write_visible_to(Session* s, const char* text, int length) {
    if (!s || !text) return;
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
            sess_putc_to(c == '\n' ? '\r' : c, s);
            continue;
        }
        sess_putc_to('^', s);
        sess_putc_to(c == 0x7F ? '?' : c + '@', s);
    }
}

void sess_puts_visible_to(Session* s, const char* text) {
    if (text) sess_write_visible_to(s, text, static_cast<int>(std::strlen(text)));
}

void sess_puts_visible(const char* text) {
    sess_puts_visible_to(g_cur_session, text);
}

void sess_puts_colour_visible(int colour_class, const char* text) {
    if (!g_cur_session) return;
    sess_set_colour(colour_class);
    sess_puts_visible(text);
    sess_set_colour(COL_NORMAL);
}

// A text line's count includes its NUL; the text ends at the first NUL or
// at the count, whichever comes first.
void sess_puts_lines(Session* s, const Mbuf* list) {
    if (!s) return;
    for (const Mbuf* b = list; b; b = b->next)
        for (int i = 0; b->data && i < b->count && b->data[i]; i++)
            sess_putc_to(b->data[i], s);
}

int sess_getc() {
    Session* s = g_cur_session;
    if (!s || !g_output_sink) return -1;
    int ch = g_output_sink->getc(s);
    if (ch >= 0) {
        char c = static_cast<char>(ch);
        g_output_sink->echo(s, &c, 1);
    }
    return ch;
}

void sess_flush() {
    if (g_cur_session && g_output_sink) g_output_sink->flush(g_cur_session);
}

void sess_set_colour(int colour_class) {
    Session* s = g_cur_session;
    if (!sess_wants_ansi(s)) return;
    sess_puts(util_ansi_attr(g_output_sink->colour(s, colour_class)));
}

void sess_puts_colour(int colour_class, const char* text) {
    if (!g_cur_session) return;
    sess_set_colour(colour_class);
    sess_puts(text);
    sess_set_colour(COL_NORMAL);
}

void sess_printf_colour(int colour_class, const char* format, ...) {
    if (!g_cur_session) return;
    sess_set_colour(colour_class);
    va_list ap;
    va_start(ap, format);
    vprint_to(g_cur_session, format, ap);
    va_end(ap);
    sess_set_colour(COL_NORMAL);
}

void sess_print_result(int code) {
    // Negated without overflow: INT_MIN stays itself instead of being undefined.
    if (code == 0)
        txt_printf(TXT_OK);
    else
        txt_printf(TXT_ERROR_CODE, static_cast<int>(0u - static_cast<unsigned>(code)));
}

// ---- filtered output ----

void sess_putc_raw(int ch) {
    if (g_con_write_hook) g_con_write_hook(ch & 0xFF);
    if (g_monitor_output) return;
    Session* s = g_cur_session;
    if (s && g_output_sink && g_output_sink->putc(s, ch) >= 0) g_output_sink->touch(s);
}

void sess_putc_text(int ch) {
    ch &= 0xFF;
    if (ch == '\t' || ch == '\n' || ch == '\r' || (ch >= 32 && ch <= 126)) sess_putc_raw(ch);
}

void sess_puts_text(const char* text) {
    if (!text) return;
    while (*text)
        sess_putc_text(static_cast<unsigned char>(*text++));
}

void sess_puts_raw(const char* text) {
    if (!text) return;
    while (*text)
        sess_putc_raw(static_cast<unsigned char>(*text++));
}

void sess_printf_text(const char* format, ...) {
    char buf[SESS_FORMAT_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    sess_puts_text(buf);
}

void sess_write_text(const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; p && i < length; i++)
        if (p[i] != '\n') sess_putc_text(p[i]);
    sess_putc_raw('\n');
}

// ---- numbers ----

void sess_hex_dump_offsets(const uint8_t* data, int length) {
    if (!g_cur_session) return;
    sess_putc('\r');
    for (int i = 0; data && i < length; i++) {
        if (i % 16 == 0)
            sess_printf("\r%04X  ", i);
        else
            sess_puts("  ");
        sess_printf("%02X", data[i]);
    }
    sess_putc('\r');
}

void sess_print_mega(uint32_t m) {
    if (m > 99998)
        sess_printf("%5luG ", static_cast<unsigned long>(m / 1000));
    else
        sess_printf("%5luM ", static_cast<unsigned long>(m));
}

void sess_print_count(uint32_t n) {
    if (n <= 999999)
        sess_printf("%6lu ", static_cast<unsigned long>(n));
    else if (n > 99999999)
        sess_print_mega(n / 1000000);
    else
        sess_printf("%5luK ", static_cast<unsigned long>(n / 1000));
}

void sess_print_counter(const ByteCounter* counter) {
    if (!counter) return;
    if (counter->thousand_millions)
        sess_print_mega(static_cast<uint32_t>(counter->thousand_millions) * 1000 +
                        counter->units / 1000000);
    else
        sess_print_count(counter->units);
}

void sess_hex_dump(const uint8_t* data, int length) {
    sess_puts_raw("\r ");
    for (int i = 0; data && i < length; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        sess_puts_raw(hex);
        sess_puts_raw((i + 1) % 16 == 0 ? "\r " : " ");
    }
    sess_putc_raw('\r');
}
