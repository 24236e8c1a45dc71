#include "link/html_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void html_printf(HtmlText* h, const char* format, ...) {
    if (h->overflow || h->len >= h->size) {
        h->overflow = true;
        return;
    }
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(h->out + h->len, static_cast<size_t>(h->size - h->len), format, ap);
    va_end(ap);
    if (n < 0 || n >= h->size - h->len) {
        h->overflow = true;
        h->len = h->size - 1;
        return;
    }
    h->len += n;
}

void html_escape(HtmlText* h, const char* text) {
    for (const char* c = text; *c; c++) {
        switch (*c) {
        case '&':
            html_printf(h, "&amp;");
            break;
        case '<':
            html_printf(h, "&lt;");
            break;
        case '>':
            html_printf(h, "&gt;");
            break;
        case '"':
            html_printf(h, "&quot;");
            break;
        case '\'':
            html_printf(h, "&#39;");
            break;
        default:
            html_printf(h, "%c", *c);
        }
    }
}
