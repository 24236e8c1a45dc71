// Counted page output to a target and the HTML escaper.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "base/stats.h"
#include "web/html.h"

namespace {
char s_line_buf[1024];

void count(int n) {
    if (n > 0) util_counter_add(&g_stats.http_bytes_sent, static_cast<uint32_t>(n));
}

const char* entity(int ch) {
    switch (ch) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}
} // namespace

void http_putc(Out* os, int ch) {
    out_putc(os, ch & 0xFF);
    count(1);
}

void http_puts(Out* os, const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    out_puts(os, text);
    count(static_cast<int>(n));
}

void http_write(Out* os, const void* data, int length) {
    if (!data || length <= 0) return;
    out_put_run(os, data, length);
    count(length);
}

void http_write_owned(Out* os, char* text, int length) {
    if (!text) return;
    count(length);
    out_feed_owned(os, text, length);
}

void http_crlf(Out* os) {
    http_puts(os, "\r\n");
}

void http_puts_line(Out* os, const char* text) {
    http_puts(os, text);
    http_crlf(os);
}

void http_printf(Out* os, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_line_buf, sizeof s_line_buf, format, ap);
    va_end(ap);
    http_puts(os, s_line_buf);
}

void http_printf_line(Out* os, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_line_buf, sizeof s_line_buf, format, ap);
    va_end(ap);
    http_puts(os, s_line_buf);
    http_crlf(os);
}

void html_escape(Out* os, const char* text) {
    if (!text) return;
    for (const char* c = text; *c; c++) {
        const char* e = entity(static_cast<unsigned char>(*c));
        if (e)
            http_puts(os, e);
        else
            http_putc(os, static_cast<unsigned char>(*c));
    }
}

int html_escape_to(char* out, size_t size, const char* text) {
    if (!out || size == 0) return 0;
    size_t n = 0;
    for (const char* c = text ? text : ""; *c; c++) {
        const char* e = entity(static_cast<unsigned char>(*c));
        size_t len = e ? std::strlen(e) : 1;
        if (n + len + 1 > size) break;
        if (e)
            std::memcpy(out + n, e, len);
        else
            out[n] = *c;
        n += len;
    }
    out[n] = 0;
    return static_cast<int>(n);
}
