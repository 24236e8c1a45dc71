// Ring bytes of the web terminal and chat as HTML, with the ANSI colour
// sequences the node's sessions send turned into font tags.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/term.h"

namespace {
constexpr const char* k_colours[8] = {"#000000", "#FF0000", "#00FF00", "#FFFF00",
                                      "#0000FF", "#FF00FF", "#00FFFF", "#FFFFFF"};

void term_char(WebTerminal* t, int ch, TermSink out) {
    switch (ch) {
    case '\t': out("&emsp;"); break;
    case '\r':
        out("<br>\r\n");
        t->column = 0;
        return;
    case ' ': out(t->column <= 78 ? "&nbsp;" : " "); break;
    case '&': out("&amp;"); break;
    case '<': out("&lt;"); break;
    case '>': out("&gt;"); break;
    case '"': out("&quot;"); break;
    case '\'': out("&#39;"); break;
    default: {
        char one[2] = {static_cast<char>(ch), 0};
        if (ch) out(one);
        break;
    }
    }
    t->column++;
}

void json_char(int ch, TermSink out) {
    char text[8];
    switch (ch) {
    case '\t': out("\\t"); return;
    case '\n': out("\\n"); return;
    case '\r': out("\\r"); return;
    case '"': out("\\\""); return;
    case '\\': out("\\\\"); return;
    default: break;
    }
    if (ch < 32) {
        std::snprintf(text, sizeof text, "\\u%04x", ch);
    } else {
        text[0] = static_cast<char>(ch);
        text[1] = 0;
    }
    out(text);
}

void chat_char(WebTerminal* t, int ch, TermSink out) {
    switch (ch) {
    case '\t': out("&emsp;"); break;
    case '\r':
        out("<br>");
        t->column = 0;
        return;
    case ' ': out(t->column <= 9 ? "&nbsp;" : " "); break;
    case '"': out("\\\""); break;
    case '\\': out("\\\\"); break;
    case '&': out("&amp;"); break;
    case '<': out("&lt;"); break;
    case '>': out("&gt;"); break;
    case '\'': out("&#39;"); break;
    default:
        if (ch <= ' ') return;
        char one[2] = {static_cast<char>(ch), 0};
        out(one);
        break;
    }
    t->column++;
}

// The ANSI decoder both pages share. Returns true when the byte belonged
// to a sequence (and has been dealt with).
bool ansi(WebTerminal* t, int ch, TermSink out, bool chat,
          void (*plain)(WebTerminal*, int, TermSink)) {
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
            json_char(27, out);
        else
            plain(t, 27, out);
        // What follows it is page text like any other: escaped for HTML
        // (and, on the chat page, for the JSON string it travels in).
        if (ch != 27) plain(t, ch, out);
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
            out(tag);
        }
        if (*p == ';') p++;
    }
    return true;
}
} // namespace

void http_term_put(WebTerminal* t, int ch, TermSink out) {
    if (!ansi(t, ch, out, false, term_char)) term_char(t, ch, out);
}

void http_chat_put(WebTerminal* t, int ch, TermSink out) {
    if (!ansi(t, ch, out, true, chat_char)) chat_char(t, ch, out);
}

void http_json_puts(const char* text, TermSink out) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++)
        json_char(*p, out);
}
