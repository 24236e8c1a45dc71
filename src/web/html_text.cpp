// Plain text written as HTML: line breaks, paragraphs, indentation kept,
// markup characters escaped, broken UTF-8 shown as '.'.
#include "web/html.h"

bool html_line_is_indented(const char* text) {
    if (!text) return false;
    if (*text == '\t') return true;
    for (int i = 0; i < 3; i++)
        if (text[i] != ' ') return false;
    return true;
}

void html_put_text(Out* os, const char* text) {
    if (!text) return;
    int column = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned ch = *p++;
        if (ch >= 0xC0) {
            // A lead byte must be followed by a continuation byte; a lead
            // byte at the very end must not take the terminator with it.
            if (*p >= 0x80 && *p <= 0xBF) {
                http_putc(os, static_cast<int>(ch));
                http_putc(os, *p++);
            } else {
                http_putc(os, '.');
                if (*p == 0) break;
                p++;
            }
            column++;
            continue;
        }
        switch (ch) {
        case '\t':
            http_puts(os, "&emsp;");
            column++;
            break;
        case '\n':
            html_br(os);
            column = 0;
            break;
        case '\r':
            if (*p == '\r') {
                p++;
                html_tag_line(os, "p");
                column = 0;
            } else if (html_line_is_indented(reinterpret_cast<const char*>(p))) {
                html_br(os);
                column = 0;
            } else {
                http_putc(os, ' ');
                column++;
            }
            break;
        case ' ':
            if (column <= 9)
                http_puts(os, "&nbsp;");
            else
                http_putc(os, ' ');
            column++;
            break;
        case '&':
        case '<':
        case '>':
        case '"':
        case '\'': {
            const char one[2] = {static_cast<char>(ch), 0};
            html_escape(os, one);
            column++;
            break;
        }
        default:
            http_putc(os, static_cast<int>(ch));
            column++;
            break;
        }
    }
}
