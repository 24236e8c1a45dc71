// Console output: every character that reaches an operator console as text
// passes con_write, which copies it to the capture file, handles CR, LF and
// the bell, and renders plain text (ANSI is interpreted by the window) or a
// Viewdata frame once the stream switches into it. The console is named by
// every caller and its main window is written to; nothing depends on which
// console wrote last.
#include <cstdio>

#include "base/output.h"
#include "base/util.h"
#include "console/con_console.h"
#include "console/console.h"

namespace {
// Viewdata pages are 40 columns by 25 rows.
constexpr int VD_COLS = 40, VD_ROWS = 25;

// The console's capture file; without a console the shared one.
void capture(const Console* c, int ch) {
    FILE* f = c ? c->mon.capture : g_mon_capture_file;
    if (!f) return;
    std::fputc(ch, f);
    if (ch == '\r') {
        std::fputc('\n', f);
        std::fflush(f);
    }
}

void vd_new_row(Console* c) {
    win_reset_colour(c->main);
    win_set_fg(c->main, 15);
    win_set_bg(c->main, 0);
    c->vd_flags = VD_ON;
    c->vd_held = 0;
}

void viewdata(Console* c, int ch) {
    Window* w = c->main;
    int col = w->col, row = w->row;
    switch (ch) {
    case 8:
        win_goto(w, col == 1 ? VD_COLS : col - 1, row);
        break;
    case 9:
        win_goto(w, col + 1, row);
        break;
    case 10:
        win_goto(w, col, row >= VD_ROWS ? 1 : row + 1);
        break;
    case 11:
        win_goto(w, col, row <= 1 ? VD_ROWS : row - 1);
        break;
    case 12:
        win_clear(w);
        c->vd_flags = VD_ON;
        c->vd_held = 0;
        break;
    case 13:
        for (int x = col; x <= VD_COLS; x++)
            win_putc(w, ' ');
        win_goto(w, 1, row);
        vd_new_row(c);
        break;
    case 17:
    case 20:
    case 27: break;
    case 30:
        win_goto(w, 1, 1);
        break;
    default:
        if (c->last_char == 27)
            con_vd_attribute(c, ch);
        else if (c->vd_flags & VD_CONCEAL)
            win_putc(w, ' ');
        else if (c->vd_flags & VD_GRAPHICS)
            con_vd_mosaic(c, ch);
        else
            con_put_plain(w, ch);
        break;
    }
    c->last_char = ch;
    // Past the last column: next row with fresh attributes.
    if (w->col > VD_COLS) {
        int next = row >= VD_ROWS ? 1 : row + 1;
        win_goto(w, 1, next);
        vd_new_row(c);
    }
}
} // namespace

void con_put_plain(Window* w, int ch) {
    ch &= 0xFF;
    if (ch == 9 || ch == 10 || ch == 13 || ch == 27 || (ch >= 32 && ch != 127))
        win_putc(w, ch);
    else if (ch == 127)
        win_putc(w, '#');
}

void con_write(Console* c, int ch) {
    ch &= 0xFF;
    capture(c, ch);
    if (!c || c->state == CS_REVIEW) return;
    if (ch == 7) {
        if (util_bell_hour()) con_tone(1700, 100);
        return;
    }
    if (c->vd_flags & VD_ON) {
        viewdata(c, ch);
        return;
    }
    Window* w = c->main;
    if (ch == '\r') {
        win_puts(w, "\r\n");
    } else if (ch == '\n') {
        if (c->last_char != '\r') win_puts(w, "\r\n");
    } else if (ch == 30) {
        if (c->last_char == '\r') {
            c->vd_flags = VD_ON;
            win_clear(w);
        }
    } else {
        con_put_plain(w, ch);
    }
    c->last_char = ch;
}

void con_vd_mosaic(Console* c, int ch) {
    Window* w = c->main;
    if (ch >= 64 && ch <= 95) {
        win_putc(w, ch);
        return;
    }
    c->vd_held = static_cast<uint8_t>(ch);
    if (!w) return;
    int attr = w->attr;
    win_set_bg(w, 0);
    win_putc(w, '#');
    win_set_attr(w, attr);
}

void con_vd_attribute(Console* c, int ch) {
    static constexpr int k_colours[8] = {0, 12, 10, 14, 9, 13, 11, 15};
    if (ch < '@' || ch > '_') return;
    Window* w = c->main;
    bool held_shown = false;
    if (ch != 'X' && (c->vd_flags & VD_HOLD) && c->vd_held && !(c->vd_flags & VD_CONCEAL)) {
        int attr = w ? w->attr : 0;
        win_set_fg(w, c->vd_graphics_colour);
        int held = c->vd_held;
        con_vd_mosaic(c, held);
        c->vd_held = static_cast<uint8_t>(held);
        win_set_attr(w, attr);
        held_shown = true;
    }
    uint8_t& f = c->vd_flags;
    if (ch == '@') {
        win_set_fg(w, 0);
        f &= ~(VD_GRAPHICS | VD_CONCEAL);
    } else if (ch >= 'A' && ch <= 'G') {
        win_set_fg(w, k_colours[ch - '@']);
        f &= ~(VD_GRAPHICS | VD_HOLD | VD_CONCEAL);
    } else if (ch == 'H') {
        f = static_cast<uint8_t>((f & ~(VD_GRAPHICS | VD_HOLD | VD_CONCEAL)) | VD_FLASH);
    } else if (ch == 'I') {
        f &= ~(VD_GRAPHICS | VD_HOLD | VD_FLASH | VD_CONCEAL);
    } else if (ch == 'J' || ch == 'K') {
        f &= ~(VD_GRAPHICS | VD_HOLD | VD_CONCEAL);
    } else if (ch == 'L') {
        f &= ~(VD_HOLD | VD_DOUBLE);
    } else if (ch == 'M') {
        f = static_cast<uint8_t>((f & ~VD_HOLD) | VD_DOUBLE);
        c->vd_held = 0;
    } else if (ch >= 'P' && ch <= 'W') {
        c->vd_graphics_colour = static_cast<uint8_t>(k_colours[ch - 'P']);
        win_set_fg(w, c->vd_graphics_colour);
        f = static_cast<uint8_t>((f & ~VD_CONCEAL) | VD_GRAPHICS);
    } else if (ch == 'X') {
        f |= VD_CONCEAL;
    } else if (ch == 'Y') {
        f &= ~VD_SEPARATED;
    } else if (ch == 'Z') {
        f |= VD_SEPARATED;
    } else if (ch == '[') {
        win_putc(w, 27);
        win_putc(w, '[');
        f = 0;
        c->vd_held = 0;
        return;
    } else if (ch == '\\') {
        win_set_bg(w, 0);
    } else if (ch == ']') {
        if (w) win_set_bg(w, w->attr & 0x07);
    } else if (ch == '^') {
        f |= VD_HOLD;
        if (w) c->vd_graphics_colour = static_cast<uint8_t>(w->attr & 0x0F);
    } else if (ch == '_') {
        f &= ~VD_HOLD;
    }
    if (!held_shown) win_putc(w, ' ');
}

void con_telstar(Console* c) {
    FILE* f = std::fopen("telstar.hex", "r");
    if (!f) return;
    // Every hexadecimal word of every line, however long the line: no byte
    // of the frame is lost to a line or word limit.
    char word[8];
    int n = 0;
    for (int ch = std::fgetc(f);; ch = std::fgetc(f)) {
        bool end = ch == EOF;
        if (end || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (n > 0) {
                word[n] = 0;
                con_write(c, static_cast<int>(util_parse_hex(word) & 0xFF));
                n = 0;
            }
            if (end) break;
        } else if (n < 7) {
            word[n++] = static_cast<char>(ch);
        }
    }
    std::fclose(f);
}

// ---- the console view kind of output target ----
namespace {
Console* viewed(Out* o) {
    return con_of_window(static_cast<const Window*>(o->cookie));
}
// Only filtered output shows on a page: what the monitor's decoders print
// as plain text is not the page's to show.
bool view_putc(Out*, int) {
    return false;
}
bool view_write(Out*, const char*, int) {
    return false;
}
void view_filtered(Out* o, int ch) {
    con_write(viewed(o), ch);
}
} // namespace

const OutOps g_con_view_ops = {view_putc, view_write, nullptr,      nullptr,
                               nullptr,   nullptr,    view_filtered};

void mon_capture_close() {
    if (!g_mon_capture_file) return;
    std::fclose(g_mon_capture_file);
    g_mon_capture_file = nullptr;
}
