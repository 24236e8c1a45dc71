// Printing numbered texts to sessions: the text of the session's language,
// its output escapes (\r, \t, octal and hex bytes, $ colour codes) expanded
// in the text alone, then printf formatting with the caller's arguments, so
// nothing a user typed is ever taken for an escape or a colour code.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/util.h"

namespace {

struct Cursor {
    char* buf;
    size_t size;
    size_t n;
    bool full;
    bool fits(size_t k) const { return !full && n + k < size; }
    void put(char c) {
        if (fits(1))
            buf[n++] = c;
        else
            full = true;
    }
    void put_all(const char* s, size_t k) {
        if (!fits(k)) {
            full = true;
            return;
        }
        std::memcpy(buf + n, s, k);
        n += k;
    }
};

bool is_conversion(char c) { return c && std::strchr("diouxXeEfFgGaAcspnm", c); }
// Flags, width, precision and length between the "%" and the conversion.
bool is_conversion_modifier(char c) {
    return c && std::strchr("-+ #0'123456789.*$hlLqjztI", c);
}

// A byte made by an escape; a '%' must not start a conversion.
void put_byte(Cursor& o, int b, int for_format) {
    if (b == 0) return; // would end the text
    if (for_format && b == '%')
        o.put_all("%%", 2);
    else
        o.put(static_cast<char>(b));
}

// Length of the conversion at p (p[0] == '%'), whole or up to the first
// character that cannot belong to it.
size_t conversion_length(const char* p) {
    size_t k = 1;
    if (p[1] == '%') return 2;
    while (is_conversion_modifier(p[k]))
        k++;
    if (is_conversion(p[k])) k++;
    return k;
}

// One backslash escape at p; returns the characters used.
size_t backslash_escape(const char* p, Cursor& o, int for_format) {
    char e = p[1];
    if (!e) return 1; // a backslash at the very end stands for nothing
    if (e == 'r') {
        put_byte(o, '\r', for_format);
        return 2;
    }
    if (e == 't') {
        put_byte(o, '\t', for_format);
        return 2;
    }
    if (e >= '0' && e <= '7') {
        int v = (e - '0') & 7;
        size_t used = 2;
        for (int i = 0; i < 2 && p[used]; i++, used++) v = v * 8 + ((p[used] - '0') & 7);
        put_byte(o, v & 0xFF, for_format);
        return used;
    }
    if (e == 'x') {
        int hi = util_hex_value(p[2]);
        int lo = hi >= 0 ? util_hex_value(p[3]) : -1;
        if (hi < 0 || lo < 0) return 2; // malformed: "\x" alone is dropped
        put_byte(o, hi * 16 + lo, for_format);
        return 4;
    }
    put_byte(o, static_cast<unsigned char>(e), for_format);
    return 2;
}

// A $ colour code at p: the sequence when ANSI is on; returns the characters used.
size_t dollar_escape(const char* p, Cursor& o, int ansi, int for_format) {
    char c = p[1];
    char seq[8];
    int len = 0;
    if (c >= 'A' && c <= 'H')
        len = std::snprintf(seq, sizeof seq, "\33[%c%cm", '3', '0' + (c - 'A'));
    else if (c >= 'a' && c <= 'h')
        len = std::snprintf(seq, sizeof seq, "\33[%c%cm", '4', '0' + (c - 'a'));
    else if (c >= '0' && c <= '8')
        len = std::snprintf(seq, sizeof seq, "\33[%cm", c);
    if (len > 0 && ansi) {
        o.put_all(seq, static_cast<size_t>(len));
        return 2;
    }
    // Not a colour (or no colour wanted): the dollar sign is dropped and the
    // next character written as it is; a '%' stays a conversion so the
    // arguments keep their places.
    if (!c || c == '%') return 1;
    put_byte(o, static_cast<unsigned char>(c), for_format);
    return 2;
}

int colour_of(const Session* s, int cls) {
    // Console labels (class 0) have no colour of their own: print them normally.
    return g_output_sink->colour(s, cls == 0 ? -1 : cls);
}

void send_colour(Out* o, int cls) {
    out_puts(o, util_ansi_attr(colour_of(o->session, cls)));
}

// mode 0: colour only when it differs from normal; 1: always back to normal.
int vprint(Out* o, int cls, int number, int mode, va_list ap) {
    Session* s = o->session;
    const char* text = txt_get(number, sess_language(s));
    int ansi = sess_wants_ansi(s);
    char format[2 * TXT_FORMAT_MAX];
    txt_expand_escapes(text, ansi, 1, format, sizeof format);
    char buf[TXT_FORMAT_MAX];
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    if (n < 0) n = 0;
    if (n > TXT_FORMAT_MAX - 1) n = TXT_FORMAT_MAX - 1;
    if (ansi) send_colour(o, cls);
    for (int i = 0; i < n; i++)
        out_putc(o, static_cast<unsigned char>(buf[i]));
    if (ansi && (mode == 1 || colour_of(s, cls) != colour_of(s, -1))) send_colour(o, -1);
    return n;
}

bool live(const Out* o) {
    return o && o->ops && o->cookie;
}

} // namespace

int txt_expand_escapes(const char* text, int ansi, int for_format, char* out, size_t size) {
    if (!out || size == 0) return 0;
    Cursor o{out, size, 0, false};
    const char* p = text ? text : "";
    while (*p && !o.full) {
        if (*p == '%' && for_format) {
            size_t k = conversion_length(p);
            o.put_all(p, k); // whole or not at all, never a cut conversion
            p += k;
        } else if (*p == '\\') {
            p += backslash_escape(p, o, for_format);
        } else if (*p == '$') {
            p += dollar_escape(p, o, ansi, for_format);
        } else {
            o.put(*p++);
        }
    }
    out[o.n] = 0;
    return static_cast<int>(o.n);
}

void txt_write_escaped(const char* text, Session* s) {
    if (!s || !text) return;
    char buf[4 * TXT_FORMAT_MAX];
    int n = txt_expand_escapes(text, sess_wants_ansi(s), 0, buf, sizeof buf);
    for (int i = 0; i < n; i++) sess_putc_to(static_cast<unsigned char>(buf[i]), s);
}

int txt_printf(Out* o, int number, ...) {
    if (!live(o)) return 0;
    va_list ap;
    va_start(ap, number);
    int n = vprint(o, txt_class(number), number, 0, ap);
    va_end(ap);
    return n;
}

int txt_printf_err(Out* o, int number, ...) {
    if (!live(o)) return 0;
    va_list ap;
    va_start(ap, number);
    int n = vprint(o, -2, number, 1, ap);
    va_end(ap);
    return n;
}

int txt_printf_colour(Out* o, int colour_class, int number, ...) {
    if (!live(o)) return 0;
    va_list ap;
    va_start(ap, number);
    int n = vprint(o, colour_class, number, 1, ap);
    va_end(ap);
    return n;
}

int txt_sprintf(Session* s, int number, ...) {
    if (!s) return 0;
    Out o = out_session(s);
    va_list ap;
    va_start(ap, number);
    int n = vprint(&o, txt_class(number), number, 0, ap);
    va_end(ap);
    return n;
}

void txt_sputs(int number, Session* s) {
    if (!s) return;
    txt_write_escaped(txt_get(number, sess_language(s)), s);
}
