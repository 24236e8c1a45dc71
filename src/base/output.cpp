// Output calls: characters, strings and formatted text to a session's uplink
// stream, colour classes as ANSI sequences, and the filtered family used by
// the protocol monitor and the trace printers.
#include "base/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/text.h"
#include "base/util.h"
#include "base/text_numbers.h"

void (*g_con_write_hook)(int ch);
const OutputSink* g_output_sink;

void out_buffer_init(OutBuffer* b, char* storage, int size) {
    *b = OutBuffer{};
    b->data = storage;
    b->size = storage && size > 0 ? size : 0;
    if (b->size) storage[0] = 0;
}

namespace {
void buffer_add(OutBuffer* b, const char* data, int n) {
    if (!b->data || b->size <= 0 || n <= 0) return;
    int room = b->size - 1 - b->length;
    if (n > room) {
        n = room;
        b->cut = true;
    }
    if (n <= 0) return;
    std::memcpy(b->data + b->length, data, static_cast<size_t>(n));
    b->length += n;
    b->data[b->length] = 0;
}

// ---- the session kind: the uplink, through the sink ----
Session* session_of(Out* o) {
    return static_cast<Session*>(o->cookie);
}
bool session_putc(Out* o, int ch) {
    return g_output_sink && g_output_sink->putc(session_of(o), ch) >= 0;
}
bool session_write(Out* o, const char* data, int n) {
    return g_output_sink && g_output_sink->write(session_of(o), data, n) >= 0;
}
int session_getc(Out* o) {
    return g_output_sink ? g_output_sink->getc(session_of(o)) : -1;
}
void session_flush(Out* o) {
    if (g_output_sink) g_output_sink->flush(session_of(o));
}
void session_touch(Out* o) {
    if (g_output_sink) g_output_sink->touch(session_of(o));
}

// ---- the buffer kind ----
OutBuffer* buffer_of(Out* o) {
    return static_cast<OutBuffer*>(o->cookie);
}
bool buffer_putc(Out* o, int ch) {
    char c = static_cast<char>(ch);
    buffer_add(buffer_of(o), &c, 1);
    return true;
}
bool buffer_write(Out* o, const char* data, int n) {
    buffer_add(buffer_of(o), data, n);
    return true;
}
bool buffer_markup(Out* o, const char* html) {
    OutBuffer* b = buffer_of(o);
    return b->markup && b->markup(b, html);
}

bool live(const Out* o) {
    return o && o->ops && o->cookie;
}

void echo(const Out* o, const char* text, int n) {
    if (o->session && g_output_sink) g_output_sink->echo(o->session, text, n);
}

// A run goes to the target whole, and whole to the console's copy.
void put_run(Out* o, const char* text, int n) {
    if (n <= 0 || !live(o)) return;
    o->ops->write(o, text, n);
    echo(o, text, n);
}

// One character; false when the target refused it.
bool put_char(Out* o, int ch) {
    return o->ops->putc(o, ch);
}
} // namespace

const OutOps g_out_session_ops = {session_putc,  session_write, session_getc, session_flush,
                                  session_touch, nullptr,       nullptr};
const OutOps g_out_buffer_ops = {buffer_putc, buffer_write,  nullptr, nullptr,
                                 nullptr,     buffer_markup, nullptr};

bool out_put_markup(Out* o, const char* html) {
    return live(o) && html && o->ops->markup && o->ops->markup(o, html);
}

int sess_language(const Session* s) {
    return s && g_output_sink ? g_output_sink->language(s) : 0;
}

int sess_level(const Session* s) {
    return s && g_output_sink ? g_output_sink->level(s) : 0;
}

int out_language(const Out* o) {
    return sess_language(o ? o->session : nullptr);
}

int out_level(const Out* o) {
    return sess_level(o ? o->session : nullptr);
}

char* out_user_call(Out* o, char* buffer) {
    buffer[0] = 0;
    if (o && o->session && g_output_sink) g_output_sink->user_call(o->session, buffer);
    return buffer;
}

bool sess_wants_ansi(const Session* s) {
    return s && g_output_sink && g_output_sink->ansi(s);
}

void out_putc(Out* o, int ch) {
    if (!live(o)) return;
    put_char(o, ch);
    char c = static_cast<char>(ch);
    echo(o, &c, 1);
}

void out_puts(Out* o, const char* text) {
    if (text) put_run(o, text, static_cast<int>(strlen(text)));
}

void out_put_run(Out* o, const void* data, int length) {
    if (data) put_run(o, static_cast<const char*>(data), length);
}

void out_vprintf(Out* o, const char* format, va_list ap) {
    if (!live(o)) return;
    char buf[SESS_FORMAT_MAX];
    vsnprintf(buf, sizeof buf, format, ap);
    out_puts(o, buf);
}

void out_printf(Out* o, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    out_vprintf(o, format, ap);
    va_end(ap);
}

void out_feed(Out* o, const OutFeed& feed) {
    // A session's own kind of target (its plain one, or one that also takes
    // markup) is a connection: the session runs the feed as it takes text.
    bool connection = live(o) && o->ops->putc == session_putc;
    Session* s = connection ? session_of(o) : nullptr;
    if (connection && g_output_sink && g_output_sink->feed && g_output_sink->feed(s, &feed)) return;
    if (live(o))
        while (feed.step(o, feed.state, OUT_FEED_PIECE)) {
        }
    if (feed.done) feed.done(feed.state);
}

namespace {
struct OwnedText {
    char* text;
    int length;
    int at; // bytes written so far
};

bool owned_text_step(Out* o, void* state, int bytes) {
    OwnedText* t = static_cast<OwnedText*>(state);
    int n = t->length - t->at < bytes ? t->length - t->at : bytes;
    out_put_run(o, t->text + t->at, n);
    t->at += n;
    return t->at < t->length;
}

void owned_text_done(void* state) {
    OwnedText* t = static_cast<OwnedText*>(state);
    mem_free(t->text);
    mem_free(t);
}
} // namespace

void out_feed_owned(Out* o, char* text, int length) {
    if (!text) return;
    OwnedText* t = mem_new<OwnedText>();
    if (!t) {
        out_put_run(o, text, length);
        mem_free(text);
        return;
    }
    *t = OwnedText{text, length, 0};
    out_feed(o, OutFeed{owned_text_step, owned_text_done, t});
}

void out_write(Out* o, const void* data, int length) {
    if (!live(o) || !data || length <= 0) return;
    o->ops->write(o, static_cast<const char*>(data), length);
}

void out_write_lf_as_cr(Out* o, const char* text, int length) {
    if (!live(o) || !text) return;
    for (int i = 0; i < length; i++)
        out_putc(o, text[i] == '\n' ? '\r' : static_cast<unsigned char>(text[i]));
}

void out_puts_lf_as_cr(Out* o, const char* text) {
    if (text) out_write_lf_as_cr(o, text, static_cast<int>(std::strlen(text)));
}

int out_write_visible_part(Out* o, const char* text, int length, int most) {
    if (!text || length <= 0) return 0;
    if (!live(o)) return length < most ? length : most;
    // Gathered into runs: a write for each character made a long text cost
    // a trip through the session's output per character.
    char run[512];
    int n = 0, i = 0;
    while (i < length && i < most) {
        if (n > static_cast<int>(sizeof run) - UTIL_VISIBLE_MAX) {
            out_put_run(o, run, n);
            n = 0;
        }
        int k = 0;
        i += util_visible_char(text + i, static_cast<size_t>(length - i), true, run + n, &k);
        if (k == 1 && run[n] == '\n') run[n] = '\r';
        n += k;
    }
    out_put_run(o, run, n);
    return i;
}

void out_write_visible(Out* o, const char* text, int length) {
    out_write_visible_part(o, text, length, length);
}

void out_puts_visible(Out* o, const char* text) {
    if (text) out_write_visible(o, text, static_cast<int>(std::strlen(text)));
}

void out_puts_colour_visible(Out* o, int colour_class, const char* text) {
    if (!live(o)) return;
    out_set_colour(o, colour_class);
    out_puts_visible(o, text);
    out_set_colour(o, COL_NORMAL);
}

// A text line's count includes its NUL; the text ends at the first NUL or
// at the count, whichever comes first.
void out_puts_lines(Out* o, const Mbuf* list) {
    if (!live(o)) return;
    for (const Mbuf* b = list; b; b = b->next)
        for (int i = 0; b->data && i < b->count && b->data[i]; i++)
            out_putc(o, b->data[i]);
}

int out_getc(Out* o) {
    if (!live(o) || !o->ops->getc) return -1;
    int ch = o->ops->getc(o);
    if (ch >= 0) {
        char c = static_cast<char>(ch);
        echo(o, &c, 1);
    }
    return ch;
}

void out_flush(Out* o) {
    if (live(o) && o->ops->flush) o->ops->flush(o);
}

void out_set_colour(Out* o, int colour_class) {
    if (!live(o) || !g_output_sink || !sess_wants_ansi(o->session)) return;
    out_puts(o, util_ansi_attr(g_output_sink->colour(o->session, colour_class)));
}

void out_puts_colour(Out* o, int colour_class, const char* text) {
    if (!live(o)) return;
    out_set_colour(o, colour_class);
    out_puts(o, text);
    out_set_colour(o, COL_NORMAL);
}

void out_printf_colour(Out* o, int colour_class, const char* format, ...) {
    if (!live(o)) return;
    out_set_colour(o, colour_class);
    va_list ap;
    va_start(ap, format);
    out_vprintf(o, format, ap);
    va_end(ap);
    out_set_colour(o, COL_NORMAL);
}

void out_print_result(Out* o, int code) {
    // Negated without overflow: INT_MIN stays itself instead of being undefined.
    if (code == 0)
        txt_printf(o, TXT_OK);
    else
        txt_printf(o, TXT_ERROR_CODE, static_cast<int>(0u - static_cast<unsigned>(code)));
}

// ---- one session by name ----

namespace {
// The session's own target; a plain session target until the sink exists.
Out* target_of(Session* s, Out* plain) {
    *plain = out_session(s);
    return s && g_output_sink && g_output_sink->target ? g_output_sink->target(s) : plain;
}
} // namespace

void sess_putc_to(int ch, Session* s) {
    Out plain;
    Out* o = target_of(s, &plain);
    out_putc(o, ch);
}

void sess_puts_to(const char* text, Session* s) {
    Out plain;
    Out* o = target_of(s, &plain);
    out_puts(o, text);
}

void sess_printf_to(Session* s, const char* format, ...) {
    Out plain;
    Out* o = target_of(s, &plain);
    va_list ap;
    va_start(ap, format);
    out_vprintf(o, format, ap);
    va_end(ap);
}

void sess_puts_lines(Session* s, const Mbuf* list) {
    Out plain;
    Out* o = target_of(s, &plain);
    out_puts_lines(o, list);
}

void sess_write_visible_to(Session* s, const char* text, int length) {
    Out plain;
    Out* o = target_of(s, &plain);
    out_write_visible(o, text, length);
}

void sess_puts_visible_to(Session* s, const char* text) {
    Out plain;
    Out* o = target_of(s, &plain);
    out_puts_visible(o, text);
}

// ---- filtered output ----

void out_putc_raw(Out* o, int ch) {
    if (live(o) && o->ops->filtered) {
        o->ops->filtered(o, ch & 0xFF);
        return;
    }
    if (g_con_write_hook) g_con_write_hook(ch & 0xFF);
    if (!live(o)) return;
    if (put_char(o, ch) && o->ops->touch) o->ops->touch(o);
}

void out_putc_text(Out* o, int ch) {
    ch &= 0xFF;
    if (ch == '\t' || ch == '\n' || ch == '\r' || (ch >= 32 && ch <= 126)) out_putc_raw(o, ch);
}

void out_puts_text(Out* o, const char* text) {
    if (!text) return;
    while (*text)
        out_putc_text(o, static_cast<unsigned char>(*text++));
}

void out_puts_raw(Out* o, const char* text) {
    if (!text) return;
    while (*text)
        out_putc_raw(o, static_cast<unsigned char>(*text++));
}

void out_printf_text(Out* o, const char* format, ...) {
    char buf[SESS_FORMAT_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out_puts_text(o, buf);
}

void out_write_text(Out* o, const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; p && i < length; i++)
        if (p[i] != '\n') out_putc_text(o, p[i]);
    out_putc_raw(o, '\n');
}

// ---- numbers ----

void out_hex_dump_offsets(Out* o, const uint8_t* data, int length) {
    if (!live(o)) return;
    out_putc(o, '\r');
    for (int i = 0; data && i < length; i++) {
        if (i % 16 == 0)
            out_printf(o, "\r%04X  ", i);
        else
            out_puts(o, "  ");
        out_printf(o, "%02X", data[i]);
    }
    out_putc(o, '\r');
}

void out_print_mega(Out* o, uint32_t m) {
    if (m > 99998)
        out_printf(o, "%5luG ", static_cast<unsigned long>(m / 1000));
    else
        out_printf(o, "%5luM ", static_cast<unsigned long>(m));
}

void out_print_count(Out* o, uint32_t n) {
    if (n <= 999999)
        out_printf(o, "%6lu ", static_cast<unsigned long>(n));
    else if (n > 99999999)
        out_print_mega(o, n / 1000000);
    else
        out_printf(o, "%5luK ", static_cast<unsigned long>(n / 1000));
}

void out_print_counter(Out* o, const ByteCounter* counter) {
    if (!counter) return;
    if (counter->thousand_millions)
        out_print_mega(o, static_cast<uint32_t>(counter->thousand_millions) * 1000 +
                              counter->units / 1000000);
    else
        out_print_count(o, counter->units);
}

void out_hex_dump(Out* o, const uint8_t* data, int length) {
    out_puts_raw(o, "\r ");
    for (int i = 0; data && i < length; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        out_puts_raw(o, hex);
        out_puts_raw(o, (i + 1) % 16 == 0 ? "\r " : " ");
    }
    out_putc_raw(o, '\r');
}
