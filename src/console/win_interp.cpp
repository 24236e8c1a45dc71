// The character interpreter of windows: UTF-8 into 16-bit character codes,
// TAB and BS, and in ANSI windows the escape sequences (cursor moves,
// clearing, SGR colours) and the Viewdata colour letters after ESC.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "console/win.h"
#include "console/win_internal.h"

namespace {
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// as PC colour numbers.
constexpr int k_ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void end_seq(Window* w) {
    w->seq_len = 0;
}

// The decimal parameters of the sequence after "ESC [" (at most max).
int params(const Window* w, int* out, int max) {
    int n = 0, value = 0;
    bool any = false;
    for (int i = 2; i < w->seq_len; i++) {
        char c = w->seq[i];
        if (c == ';') {
            if (n < max) out[n++] = any ? value : 0;
            value = 0;
            any = false;
        } else {
            if (value < 100000) value = value * 10 + (c - '0');
            any = true;
        }
    }
    if (n < max) out[n++] = any ? value : 0;
    return n;
}

void sgr(Window* w) {
    int p[WIN_SEQ_MAX];
    int n = params(w, p, WIN_SEQ_MAX);
    int attr = w->attr;
    for (int i = 0; i < n; i++) {
        int v = p[i];
        if (v == 0)
            attr = 0x07;
        else if (v == 1)
            attr = (attr & 0xF7) | 0x08;
        else if (v == 5)
            attr = (attr & 0x07) + 0x10;
        else if (v >= 30 && v <= 37)
            attr = (attr & 0xF8) | k_ansi_to_pc[v - 30];
        else if (v >= 40 && v <= 47)
            attr = (attr & 0x0F) | (k_ansi_to_pc[v - 40] << 4);
    }
    win_set_attr(w, attr);
}

void viewdata_colour(Window* w, int ch) {
    static constexpr int k_fg[8] = {0, 12, 10, 14, 9, 13, 11, 15};
    if (ch == '\\') {
        win_set_attr(w, w->attr & 0x0F);
        return;
    }
    int fg = k_fg[(ch - '@') & 7];
    win_set_attr(w, (w->attr & 0xF0) | fg);
}

// The byte after a lone ESC.
void after_escape(Window* w, int ch) {
    if (ch == '[') {
        w->seq[w->seq_len++] = '[';
        return;
    }
    if ((ch >= '@' && ch <= 'G') || (ch >= 'P' && ch <= 'W') || ch == '\\') {
        viewdata_colour(w, ch);
        end_seq(w);
        return;
    }
    if ((ch >= 'H' && ch <= 'M') || (ch >= 'X' && ch <= 'Z') || (ch >= ']' && ch <= '_')) {
        end_seq(w);
        return;
    }
    win_put_cell(w, 27);
    if (ch == 27) return; // stays the start of a new sequence
    end_seq(w);
    win_put_cell(w, ch);
}

void final_byte(Window* w, int ch) {
    int p[2] = {0, 0};
    switch (ch) {
    case 'A':
        params(w, p, 1);
        win_goto(w, w->col, w->row - p[0]);
        break;
    case 'B':
        params(w, p, 1);
        win_goto(w, w->col, w->row + p[0]);
        break;
    case 'C':
        params(w, p, 1);
        win_goto(w, w->col + p[0], w->row);
        break;
    case 'D':
        params(w, p, 1);
        win_goto(w, w->col - p[0], w->row);
        break;
    case 'F': case 'H': case 'f': case 'h': {
        int n = params(w, p, 2);
        win_goto(w, n >= 2 ? p[1] : 1, p[0]);
        break;
    }
    case 'J':
        params(w, p, 1);
        if (p[0] == 2) win_clear(w);
        break;
    case 'm': sgr(w); break;
    default: break;
    }
    end_seq(w);
}

// Directly after ESC [.
void after_bracket(Window* w, int ch) {
    if (ch >= '0' && ch <= '9') {
        w->seq[w->seq_len++] = static_cast<char>(ch);
        return;
    }
    switch (ch) {
    case 'A':
        win_goto(w, w->col, w->row - 1);
        break;
    case 'B':
        win_goto(w, w->col, w->row + 1);
        break;
    case 'C':
        win_goto(w, w->col + 1, w->row);
        break;
    case 'D':
        win_goto(w, w->col - 1, w->row);
        break;
    case 'F':
    case 'H':
        win_goto(w, 1, 1);
        break;
    case 'K':
        win_clear_eol(w);
        break;
    case 's': w->saved_col = w->col; w->saved_row = w->row; break;
    case 'u':
        win_goto(w, w->saved_col, w->saved_row);
        break;
    default: break;
    }
    end_seq(w);
}

void in_parameters(Window* w, int ch) {
    if ((ch >= '0' && ch <= '9') || ch == ';') {
        if (w->seq_len < WIN_SEQ_MAX) w->seq[w->seq_len++] = static_cast<char>(ch);
        return;
    }
    final_byte(w, ch);
}

void single_byte(Window* w, int ch) {
    if (ch == 8) {
        if (w->col > 1) w->col--;
        win_put_cell(w, 8);
    } else if (ch == 9) {
        do
            win_put_cell(w, ' ');
        while ((w->col - 1) % 8 != 0);
    } else if (ch == 27 && w->seq) {
        w->utf8_acc = 0;
        w->utf8_need = 0;
        w->seq[0] = 27;
        w->seq_len = 1;
    } else {
        win_put_cell(w, ch | w->utf8_acc);
    }
}
} // namespace

void win_putc(Window* w, int ch) {
    if (!w) return;
    ch &= 0xFF;
    if (w->seq && w->seq_len > 0) {
        if (w->seq_len == 1)
            after_escape(w, ch);
        else if (w->seq_len == 2)
            after_bracket(w, ch);
        else
            in_parameters(w, ch);
        return;
    }
    if (ch >= 0xE0 && ch <= 0xEF) {
        w->utf8_acc = static_cast<uint16_t>((ch & 0x0F) << 12);
        w->utf8_need = 2;
        return;
    }
    if (ch >= 0xC0 && ch <= 0xDF) {
        w->utf8_acc = static_cast<uint16_t>((ch & 0x1F) << 6);
        w->utf8_need = 1;
        return;
    }
    if (ch >= 0x80 && ch <= 0xBF) {
        if (w->utf8_need > 0) {
            w->utf8_need--;
            w->utf8_acc = static_cast<uint16_t>(w->utf8_acc | ((ch & 0x3F) << (6 * w->utf8_need)));
            if (w->utf8_need == 0) win_put_cell(w, w->utf8_acc);
            return;
        }
        ch &= 0x7F;
    }
    single_byte(w, ch);
}

void win_puts(Window* w, const char* text) {
    if (!w || !text) return;
    while (*text)
        win_putc(w, static_cast<unsigned char>(*text++));
}

void win_printf(Window* w, const char* format, ...) {
    if (!w) return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    win_puts(w, buf);
}

void win_puts_colour(Window* w, const char* text) {
    if (!w || !text) return;
    for (const char* p = text; *p; p++) {
        if (*p != 27) {
            win_putc(w, static_cast<unsigned char>(*p));
            continue;
        }
        int n = static_cast<unsigned char>(*++p);
        if (n == 0) return;
        if (n < 16)
            win_set_fg(w, n);
        else if (n < 32)
            win_set_bg(w, n & 0x0F);
        // ESC with another byte: both are dropped.
    }
}
