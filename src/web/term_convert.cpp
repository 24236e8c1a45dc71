// Ring bytes of the web terminal and chat as HTML, with the ANSI colour
// sequences the node's sessions send turned into font tags.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/term.h"

namespace {
constexpr const char* k_colours[8] = {"#000000", "#FF0000", "#00FF00", "#FFFF00",
                                      "#0000FF", "#FF00FF", "#00FFFF", "#FFFFFF"};

void term_char(Out* os, WebTerminal* t, int ch, TermSink out) {
    switch (ch) {
    case '\t':
        out(os, "&emsp;");
        break;
    case '\r':
        out(os, "<br>\r\n");
        t->column = 0;
        return;
    case ' ':
        out(os, t->column <= 78 ? "&nbsp;" : " ");
        break;
    case '&':
        out(os, "&amp;");
        break;
    case '<':
        out(os, "&lt;");
        break;
    case '>':
        out(os, "&gt;");
        break;
    case '"':
        out(os, "&quot;");
        break;
    case '\'':
        out(os, "&#39;");
        break;
    default: {
        char one[2] = {static_cast<char>(ch), 0};
        if (ch) out(os, one);
        break;
    }
    }
    t->column++;
}

void json_char(Out* os, int ch, TermSink out) {
    char text[8];
    switch (ch) {
    case '\t':
        out(os, "\\t");
        return;
    case '\n':
        out(os, "\\n");
        return;
    case '\r':
        out(os, "\\r");
        return;
    case '"':
        out(os, "\\\"");
        return;
    case '\\':
        out(os, "\\\\");
        return;
    default: break;
    }
    if (ch < 32) {
        std::snprintf(text, sizeof text, "\\u%04x", ch);
    } else {
        text[0] = static_cast<char>(ch);
        text[1] = 0;
    }
    out(os, text);
}

void chat_char(Out* os, WebTerminal* t, int ch, TermSink out) {
    switch (ch) {
    case '\t':
        out(os, "&emsp;");
        break;
    case '\r':
        out(os, "<br>");
        t->column = 0;
        return;
    case ' ':
        out(os, t->column <= 9 ? "&nbsp;" : " ");
        break;
    case '"':
        out(os, "\\\"");
        break;
    case '\\':
        out(os, "\\\\");
        break;
    case '&':
        out(os, "&amp;");
        break;
    case '<':
        out(os, "&lt;");
        break;
    case '>':
        out(os, "&gt;");
        break;
    case '\'':
        out(os, "&#39;");
        break;
    default:
        if (ch <= ' ') return;
        char one[2] = {static_cast<char>(ch), 0};
        out(os, one);
        break;
    }
    t->column++;
}

// The ANSI decoder both pages share. Returns true when the byte belonged
// to a sequence (and has been dealt with).
bool ansi(Out* os, WebTerminal* t, int ch, TermSink out, bool chat,
          void (*plain)(Out*, WebTerminal*, int, TermSink)) {
    if (t->escape_state == 0) {
        if (ch != 27) return false;
        t->escape_state = 1;
        return true;
    }
    if (t->escape_state == 1) {
        if (ch == '[') {
            t->escape_state = 2;
            t->escape[0] = 0;
            return true;
        }
        // A lone ESC is an ordinary character.
        t->escape_state = ch == 27 ? 1 : 0;
        if (chat)
            json_char(os, 27, out);
        else
            plain(os, t, 27, out);
        // What follows it is page text like any other: escaped for HTML
        // (and, on the chat page, for the JSON string it travels in).
        if (ch != 27) plain(os, t, ch, out);
        return true;
    }
    size_t n = std::strlen(t->escape);
    if ((ch >= '0' && ch <= '9') || ch == ';') {
        if (n + 1 >= sizeof t->escape) {
            // Longer than any colour sequence: abandoned.
            t->escape_state = 0;
            return true;
        }
        t->escape[n] = static_cast<char>(ch);
        t->escape[n + 1] = 0;
        return true;
    }
    t->escape_state = 0;
    if (ch != 'm') return true;
    char* p = t->escape;
    while (*p) {
        int v = static_cast<int>(std::strtol(p, &p, 10));
        if (v >= 30 && v <= 37) {
            char tag[48];
            std::snprintf(tag, sizeof tag,
                          chat ? "<font color=\\\"%s\\\" />" : "<font color=\"%s\" />",
                          k_colours[v - 30]);
            out(os, tag);
        }
        if (*p == ';') p++;
    }
    return true;
}
} // namespace

void http_term_put(Out* os, WebTerminal* t, int ch, TermSink out) {
    if (!ansi(os, t, ch, out, false, term_char)) term_char(os, t, ch, out);
}

void http_term_put_markup(Out* os, WebTerminal* t, int ch, TermSink out) {
    if (ch == '<') t->markup_in_tag = true;
    if (ch == ' ' && !t->markup_in_tag) {
        out(os, t->column <= 78 ? "&nbsp;" : " ");
        t->column++;
        return;
    }
    char one[2] = {static_cast<char>(ch), 0};
    out(os, one);
    if (!t->markup_in_tag) t->column++;
    if (ch == '>') t->markup_in_tag = false;
}

void http_chat_put(Out* os, WebTerminal* t, int ch, TermSink out) {
    if (!ansi(os, t, ch, out, true, chat_char)) chat_char(os, t, ch, out);
}

void http_json_puts(Out* os, const char* text, TermSink out) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++)
        json_char(os, *p, out);
}
