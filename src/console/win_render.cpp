// Rendering screen rows as ANSI text lines: the form both the local terminal
// and remote viewers receive. Cells that would act on a terminal (control
// codes, C1 codes, half surrogates) are shown as harmless characters, so
// nothing a remote user sends can move the operator's cursor or change the
// terminal's modes.
#include <cstdio>

#include "console/win.h"

namespace {
// PC colours 0..7 (blue bit 0, red bit 2) as ANSI colour codes (red bit 0).
constexpr int k_pc_to_ansi[8] = {30, 34, 32, 36, 31, 35, 33, 37};

int put_utf8(int code, char* out, int room) {
    if (code < 0x80) {
        if (room < 1) return 0;
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        if (room < 2) return 0;
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (room < 3) return 0;
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

// What a cell's character shows as on a terminal.
int shown_code(int code) {
    if (code == 0) return ' ';
    if (code < 0x20) return 0x2400 + code; // the control pictures
    if (code == 0x7F) return 0x2421;
    if (code >= 0x80 && code <= 0x9F) return '?';
    if (code >= 0xD800 && code <= 0xDFFF) return 0xFFFD;
    return code;
}
} // namespace

int win_row_text(const VirtualScreen* s, int row, char* out, int size) {
    if (!s || !out || size < 16 || row < 0 || row >= s->rows) return 0;
    int n = std::snprintf(out, static_cast<size_t>(size), "\033[%d;1H", row + 1);
    int previous = -1;
    // Room is kept for the final CR.
    int limit = size - 1;
    for (int x = 0; x < s->columns; x++) {
        Cell c = s->cells[row * s->columns + x];
        int attr = cell_attr(c) & 0xFF;
        if (attr != previous) {
            char colour[32];
            int k = std::snprintf(colour, sizeof colour, "\33[%d;%dm\33[%dm", (attr & 0x08) ? 1 : 0,
                                  k_pc_to_ansi[attr & 7], k_pc_to_ansi[(attr >> 4) & 7] + 10);
            if (n + k > limit) break;
            for (int i = 0; i < k; i++)
                out[n++] = colour[i];
            previous = attr;
        }
        int k = put_utf8(shown_code(cell_char(c)), out + n, limit - n);
        if (k == 0) break;
        n += k;
    }
    out[n++] = '\r';
    return n;
}

int win_screen_render(int index, bool full, WinRowSink sink, void* context) {
    VirtualScreen* s = win_screen_get(index);
    if (!s || !sink) return 0;
    // The longest row: every cell with a colour change and three bytes.
    char line[16 + 1000 * 21];
    int rows = 0;
    for (int y = 0; y < s->rows; y++) {
        if (!full && !s->changed[y]) continue;
        s->changed[y] = 0;
        int n = win_row_text(s, y, line, static_cast<int>(sizeof line));
        sink(context, line, n);
        rows++;
    }
    return rows;
}
