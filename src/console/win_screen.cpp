// Virtual screens: the table of in-memory character-cell screens and the
// operations on their cells. Every write marks its rows changed; rectangles
// are clamped to the screen and runs stop at its end.
#include <cstring>

#include "base/mem.h"
#include "console/win.h"

namespace {
VirtualScreen* s_screens[WIN_SCREEN_MAX];
int s_current = -1;

constexpr Cell k_blank = make_cell(' ', 0x0F);

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Clamps a 0-based inclusive rectangle to the screen; false when nothing is left.
bool clamp_rect(const VirtualScreen* s, int* l, int* t, int* r, int* b) {
    if (*l > *r || *t > *b) return false;
    if (*r < 0 || *b < 0 || *l >= s->columns || *t >= s->rows) return false;
    *l = clamp(*l, 0, s->columns - 1);
    *r = clamp(*r, 0, s->columns - 1);
    *t = clamp(*t, 0, s->rows - 1);
    *b = clamp(*b, 0, s->rows - 1);
    return true;
}
} // namespace

int win_screen_create(int columns, int rows) {
    int index = -1;
    for (int i = 0; i < WIN_SCREEN_MAX; i++)
        if (!s_screens[i]) {
            index = i;
            break;
        }
    if (index < 0) return -1;
    if (columns < 1 || rows < 1 || columns > 1000 || rows > 1000) return -2;
    auto* s = mem_new<VirtualScreen>();
    if (!s) return -2;
    s->cell_count = columns * rows;
    s->cells = static_cast<Cell*>(mem_alloc(sizeof(Cell) * static_cast<size_t>(s->cell_count)));
    if (!s->cells) {
        mem_free(s);
        return -3;
    }
    s->changed = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(rows)));
    if (!s->changed) {
        mem_free(s->cells);
        mem_free(s);
        return -4;
    }
    s->columns = static_cast<uint16_t>(columns);
    s->rows = static_cast<uint16_t>(rows);
    s->attribute = 15;
    for (int i = 0; i < s->cell_count; i++)
        s->cells[i] = k_blank;
    s_screens[index] = s;
    s_current = index;
    return index;
}

void win_screen_destroy(int index) {
    VirtualScreen* s = win_screen_get(index);
    if (!s) return;
    mem_free(s->cells);
    mem_free(s->changed);
    mem_free(s);
    s_screens[index] = nullptr;
    if (s_current == index) s_current = -1;
}

void win_screen_select(int index) {
    if (win_screen_get(index)) s_current = index;
}

int win_screen_current() {
    return s_current;
}

VirtualScreen* win_screen_get(int index) {
    return index >= 0 && index < WIN_SCREEN_MAX ? s_screens[index] : nullptr;
}

bool win_screen_size(int index, int* columns, int* rows) {
    VirtualScreen* s = win_screen_get(index);
    if (!s) return false;
    if (columns) *columns = s->columns;
    if (rows) *rows = s->rows;
    return true;
}

void win_screen_set_cursor(int index, int column, int row) {
    if (VirtualScreen* s = win_screen_get(index))
        s->cursor = static_cast<uint32_t>((row & 0xFFFF) << 16 | (column & 0xFFFF));
}

void win_screen_set_attr(int index, int attr) {
    if (VirtualScreen* s = win_screen_get(index)) s->attribute = static_cast<uint16_t>(attr);
}

void win_screen_touch(int index) {
    if (VirtualScreen* s = win_screen_get(index)) std::memset(s->changed, 1, s->rows);
}

namespace {
int put_run(int index, const uint16_t* values, int count, int position, bool chars) {
    VirtualScreen* s = win_screen_get(index);
    if (!s || !values || position < 0) return 0;
    int n = 0;
    for (int p = position; n < count && p < s->cell_count; p++, n++) {
        Cell c = s->cells[p];
        s->cells[p] = chars ? make_cell(values[n], cell_attr(c)) : make_cell(cell_char(c), values[n]);
        s->changed[p / s->columns] = 1;
    }
    return n;
}
} // namespace

int win_screen_put_chars(int index, const uint16_t* chars, int count, int position) {
    return put_run(index, chars, count, position, true);
}

int win_screen_put_attrs(int index, const uint16_t* attrs, int count, int position) {
    return put_run(index, attrs, count, position, false);
}

void win_screen_put_rect(int index, const Cell* buffer, int bw, int bh, int bx, int by, int left,
                         int top, int right, int bottom) {
    VirtualScreen* s = win_screen_get(index);
    if (!s || !buffer) return;
    int l = left, t = top, r = right, b = bottom;
    if (!clamp_rect(s, &l, &t, &r, &b)) return;
    // The buffer position follows the part of the rectangle that is left.
    // A row is marked only when a cell of it changes: windows drawn again
    // over their page cost nothing while nothing moved.
    for (int y = t; y <= b; y++) {
        int sy = by + (y - top);
        if (sy < 0 || sy >= bh) continue;
        for (int x = l; x <= r; x++) {
            int sx = bx + (x - left);
            if (sx < 0 || sx >= bw) continue;
            Cell& cell = s->cells[y * s->columns + x];
            if (cell == buffer[sy * bw + sx]) continue;
            cell = buffer[sy * bw + sx];
            s->changed[y] = 1;
        }
    }
}

void win_screen_get_rect(int index, Cell* buffer, int bw, int bh, int bx, int by, int left, int top,
                         int right, int bottom) {
    VirtualScreen* s = win_screen_get(index);
    if (!s || !buffer) return;
    int l = left, t = top, r = right, b = bottom;
    if (!clamp_rect(s, &l, &t, &r, &b)) return;
    for (int y = t; y <= b; y++) {
        int dy = by + (y - top);
        if (dy < 0 || dy >= bh) continue;
        for (int x = l; x <= r; x++) {
            int dx = bx + (x - left);
            if (dx >= 0 && dx < bw) buffer[dy * bw + dx] = s->cells[y * s->columns + x];
        }
    }
}

void win_put_rect(int left, int top, int right, int bottom, const Cell* buffer) {
    int w = right - left + 1, h = bottom - top + 1;
    if (w < 1 || h < 1) return;
    win_screen_put_rect(s_current, buffer, w, h, 0, 0, left - 1, top - 1, right - 1, bottom - 1);
}

void win_get_rect(int left, int top, int right, int bottom, Cell* buffer) {
    int w = right - left + 1, h = bottom - top + 1;
    if (w < 1 || h < 1) return;
    win_screen_get_rect(s_current, buffer, w, h, 0, 0, left - 1, top - 1, right - 1, bottom - 1);
}

void win_fill_cells(Cell* cells, int count, int attr) {
    for (int i = 0; cells && i < count; i++)
        cells[i] = make_cell(' ', attr);
}

void win_fill_rect(int left, int top, int right, int bottom, int attr) {
    VirtualScreen* s = win_screen_get(s_current);
    if (!s) return;
    int l = left - 1, t = top - 1, r = right - 1, b = bottom - 1;
    if (!clamp_rect(s, &l, &t, &r, &b)) return;
    for (int y = t; y <= b; y++) {
        for (int x = l; x <= r; x++)
            s->cells[y * s->columns + x] = make_cell(' ', attr);
        s->changed[y] = 1;
    }
}

void win_screen_move_rect(int index, int sl, int st, int sr, int sb, int dl, int dt, int dr, int db,
                          Cell fill) {
    VirtualScreen* s = win_screen_get(index);
    if (!s) return;
    if (!clamp_rect(s, &dl, &dt, &dr, &db)) return;
    int src_rows = sb - st + 1;
    // Rows are copied in the order that never reads a row already written.
    bool down = dt > st;
    for (int i = 0; i <= db - dt; i++) {
        int k = down ? db - dt - i : i;
        int y = dt + k;
        int sy = st + k;
        for (int x = dl; x <= dr; x++) {
            int sx = sl + (x - dl);
            bool inside = k < src_rows && sy >= 0 && sy < s->rows && sx >= 0 && sx < s->columns &&
                          sx <= sr;
            s->cells[y * s->columns + x] = inside ? s->cells[sy * s->columns + sx] : fill;
        }
        s->changed[y] = 1;
    }
}
