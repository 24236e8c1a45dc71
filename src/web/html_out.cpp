// Counted page output to the current session and the HTML escaper.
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

void http_putc(int ch) {
    out_putc(out_cur(), ch & 0xFF);
    count(1);
}

void http_puts(const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    out_puts(out_cur(), text);
    count(static_cast<int>(n));
}

void http_write(const void* data, int length) {
    if (!data || length <= 0) return;
    out_put_run(out_cur(), data, length);
    count(length);
}

void http_crlf() {
    http_puts("\r\n");
}

void http_puts_line(const char* text) {
    http_puts(text);
    http_crlf();
}

void http_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_line_buf, sizeof s_line_buf, format, ap);
    va_end(ap);
    http_puts(s_line_buf);
}

void http_printf_line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_line_buf, sizeof s_line_buf, format, ap);
    va_end(ap);
    http_puts(s_line_buf);
    http_crlf();
}

void html_escape(const char* text) {
    if (!text) return;
    for (const char* c = text; *c; c++) {
        const char* e = entity(static_cast<unsigned char>(*c));
        if (e)
            http_puts(e);
        else
            http_putc(static_cast<unsigned char>(*c));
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
