// Text windows: creation from a layout, showing, hiding and raising on their
// screen, colours, the cursor, clearing, titles, the scroll-back view and
// saving. Writes to the screen are clipped to it, so a window reaching past
// the screen's edge draws only what lies on the screen.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "console/win.h"
#include "console/win_internal.h"

namespace {
int clampi(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void free_window(Window* w) {
    mem_free(w->buffer);
    mem_free(w->saved);
    mem_free(w->seq);
    mem_free(w);
}

void save_background(Window* w) {
    if (!w->saved) return;
    win_screen_get_rect(w->screen, w->saved, w->width, w->height, 0, 0, w->left - 1, w->top - 1,
                        w->right - 1, w->bottom - 1);
}

void restore_background(Window* w) {
    if (!w->saved) return;
    win_screen_put_rect(w->screen, w->saved, w->width, w->height, 0, 0, w->left - 1, w->top - 1,
                        w->right - 1, w->bottom - 1);
}

void move_screen_cursor(const Window* w) {
    if (w->flags & WF_SHOWN)
        win_screen_set_cursor(w->screen, w->left + w->col - 2, w->top + w->row - 2);
}

// Blanks in an attribute over a window-relative rectangle (1-based,
// inclusive): on the screen when shown, in the live area when buffered.
void blank_rect(Window* w, int l, int t, int r, int b, int attr) {
    l = clampi(l, 1, w->width);
    r = clampi(r, 1, w->width);
    t = clampi(t, 1, w->height);
    b = clampi(b, 1, w->height);
    if (l > r || t > b) return;
    Cell blank = make_cell(' ', attr);
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) {
            if (w->buffer) w->live[(y - 1) * w->width + x - 1] = blank;
            if (w->flags & WF_SHOWN) win_cell_to_screen(w, x, y, blank);
        }
}
} // namespace

void win_cell_to_screen(const Window* w, int column, int row, Cell c) {
    VirtualScreen* s = win_screen_get(w->screen);
    if (!s) return;
    int x = w->left + column - 2, y = w->top + row - 2;
    if (x < 0 || y < 0 || x >= s->columns || y >= s->rows) return;
    s->cells[y * s->columns + x] = c;
    s->changed[y] = 1;
}

void win_draw_view(Window* w) {
    if (!w->buffer) return;
    win_screen_put_rect(w->screen, w->buffer + w->view_offset, w->width, w->height, 0, 0,
                        w->left - 1, w->top - 1, w->right - 1, w->bottom - 1);
}

Window* win_create(const WindowLayout& layout) {
    int width = layout.right - layout.left + 1, height = layout.bottom - layout.top + 1;
    if (width < 1 || height < 1 || width > 1000 || height > 1000) return nullptr;
    auto* w = mem_new<Window>();
    if (!w) return nullptr;
    w->left = static_cast<int16_t>(layout.left);
    w->top = static_cast<int16_t>(layout.top);
    w->right = static_cast<int16_t>(layout.right);
    w->bottom = static_cast<int16_t>(layout.bottom);
    w->width = static_cast<int16_t>(width);
    w->height = static_cast<int16_t>(height);
    w->fg = static_cast<uint8_t>(layout.foreground & 0x0F);
    w->bg = static_cast<uint8_t>(layout.background & 0x0F);
    w->attr = static_cast<uint16_t>((layout.background * 16 + (layout.foreground & 0x0F)) & 0xFF);
    w->flags = static_cast<uint16_t>(layout.flags | WF_SCROLL);
    w->screen = static_cast<int16_t>(win_screen_current());
    w->visible = width * height;
    int back = (layout.flags & WF_SCROLLBACK) && layout.scrollback > 0 ? layout.scrollback : 0;
    if (back > 10000) back = 10000;
    w->total = w->visible;
    if (layout.flags & WF_BUFFERED) {
        w->total = w->visible + width * back;
        w->buffer = static_cast<Cell*>(mem_alloc(sizeof(Cell) * static_cast<size_t>(w->total)));
        if (!w->buffer) {
            free_window(w);
            return nullptr;
        }
        win_fill_cells(w->buffer, w->total, w->attr);
    }
    if (layout.flags & WF_SAVE_BG) {
        w->saved = static_cast<Cell*>(mem_alloc(sizeof(Cell) * static_cast<size_t>(w->visible)));
        if (!w->saved) {
            free_window(w);
            return nullptr;
        }
        win_fill_cells(w->saved, w->visible, 0x0F);
        save_background(w);
    }
    if (layout.flags & WF_SHOWN) win_fill_rect(w->left, w->top, w->right, w->bottom, w->attr);
    if (layout.flags & WF_ANSI) {
        w->seq = static_cast<char*>(mem_alloc(WIN_SEQ_MAX));
        if (!w->seq) {
            free_window(w);
            return nullptr;
        }
    }
    w->col = w->row = w->saved_col = w->saved_row = 1;
    w->live_offset = w->oldest = w->view_offset = w->total - w->visible;
    w->live = w->buffer ? w->buffer + w->live_offset : nullptr;
    return w;
}

void win_destroy(Window* w) {
    if (!w) return;
    if (VirtualScreen* s = win_screen_get(w->screen))
        if (s->front == w) s->front = nullptr;
    free_window(w);
}

void win_hide(Window* w) {
    if (!w) return;
    if (w->buffer) w->flags &= ~WF_SHOWN;
    if (w->flags & WF_SAVE_BG) restore_background(w);
}

void win_show(Window* w) {
    if (!w) return;
    if ((w->flags & WF_SAVE_BG) && !(w->flags & WF_SHOWN)) save_background(w);
    if (!w->buffer) return;
    win_draw_view(w);
    w->flags |= WF_SHOWN;
}

void win_redraw(Window* w) {
    if (w && w->buffer && (w->flags & WF_SHOWN)) win_draw_view(w);
}

void win_raise(Window* w) {
    if (!w) return;
    VirtualScreen* s = win_screen_get(w->screen);
    if (s) {
        if (s->front && s->front != w && s->front->buffer) s->front->flags &= ~WF_SHOWN;
        s->front = w;
    }
    win_screen_select(w->screen);
    if (w->buffer) win_draw_view(w);
    w->flags |= WF_SHOWN;
    move_screen_cursor(w);
}

void win_scroll(Window* w) {
    Cell blank = make_cell(' ', w->attr);
    if (w->flags & WF_SHOWN) {
        // Rows two to the bottom move up one; the bottom row is blanked.
        win_screen_move_rect(w->screen, w->left - 1, w->top, w->right - 1, w->bottom - 1,
                             w->left - 1, w->top - 1, w->right - 1, w->bottom - 2, blank);
        for (int x = 1; x <= w->width; x++)
            win_cell_to_screen(w, x, w->height, blank);
    }
    if (w->buffer) {
        std::memmove(w->buffer, w->buffer + w->width,
                     sizeof(Cell) * static_cast<size_t>(w->total - w->width));
        for (int i = w->total - w->width; i < w->total; i++)
            w->buffer[i] = blank;
        w->oldest = w->oldest > w->width ? w->oldest - w->width : 0;
    }
}

void win_put_cell(Window* w, int code) {
    w->utf8_acc = 0;
    w->utf8_need = 0;
    if (code == 8) {
        Cell blank = make_cell(' ', w->attr);
        if (w->buffer) w->live[(w->row - 1) * w->width + w->col - 1] = blank;
        if (w->flags & WF_SHOWN) win_cell_to_screen(w, w->col, w->row, blank);
    } else if (code == 10) {
        if (w->row < w->height)
            w->row++;
        else if ((w->flags & WF_SCROLL) && w->height > 1)
            win_scroll(w);
    } else if (code == 13) {
        w->col = 1;
    } else {
        Cell c = make_cell(code, w->attr);
        if (w->buffer) w->live[(w->row - 1) * w->width + w->col - 1] = c;
        if (w->flags & WF_SHOWN) win_cell_to_screen(w, w->col, w->row, c);
        if (++w->col > w->width) {
            w->col = 1;
            if (w->row < w->height)
                w->row++;
            else if (w->flags & WF_SCROLL)
                win_scroll(w);
        }
    }
    move_screen_cursor(w);
}

void win_set_attr(Window* w, int attr) {
    if (!w) return;
    w->attr = static_cast<uint16_t>(attr & 0xFF);
    win_screen_set_attr(w->screen, w->attr);
}

void win_set_fg(Window* w, int colour) {
    if (w) win_set_attr(w, (colour & 0x0F) | (w->attr & 0xF0));
}

void win_set_bg(Window* w, int colour) {
    if (w) win_set_attr(w, ((colour & 0x0F) << 4) | (w->attr & 0x0F));
}

void win_reset_colour(Window* w) {
    if (w) win_set_attr(w, w->bg * 16 + w->fg);
}

void win_goto(Window* w, int column, int row) {
    if (!w) return;
    w->col = static_cast<int16_t>(clampi(column, 1, w->width));
    w->row = static_cast<int16_t>(clampi(row, 1, w->height));
    move_screen_cursor(w);
}

int win_col(const Window* w) {
    return w ? w->col : 1;
}

int win_row(const Window* w) {
    return w ? w->row : 1;
}

void win_clear(Window* w) {
    if (!w) return;
    blank_rect(w, 1, 1, w->width, w->height, w->attr);
    w->col = w->row = 1;
    move_screen_cursor(w);
}

void win_clear_eol(Window* w) {
    if (w) blank_rect(w, w->col, w->row, w->width, w->row, w->attr);
}

void win_clear_rect(Window* w, int left, int top, int right, int bottom, int colour) {
    if (w) blank_rect(w, left, top, right, bottom, (colour & 0x0F) << 4);
}

void win_title_left(Window* w, const char* text) {
    if (!w || !text) return;
    win_goto(w, 2, w->row);
    win_printf(w, "<(%s)", text);
}

void win_title_right(Window* w, const char* text) {
    if (!w || !text) return;
    win_goto(w, w->width - static_cast<int>(std::strlen(text)) - 3, w->row);
    win_printf(w, "(%s)>", text);
}

void win_puts_centred(Window* w, const char* text) {
    if (!w || !text) return;
    win_goto(w, (w->width - static_cast<int>(std::strlen(text))) / 2, w->row);
    win_puts(w, text);
}

void win_title_bar(Window* w, int bg, const char* text) {
    if (!w) return;
    win_goto(w, 1, 1);
    win_set_bg(w, bg);
    win_clear_eol(w);
    win_puts_centred(w, text);
    win_reset_colour(w);
}

// ---- scroll-back view ----

namespace {
void set_view(Window* w, int offset) {
    w->view_offset = offset;
    if (w->flags & WF_SHOWN) win_draw_view(w);
}

// Moves the view by delta cells (a multiple of the width): 0 when it was
// already at that end.
int move_view(Window* w, int delta) {
    if (!w || !w->buffer) return 0;
    int target = w->view_offset + delta;
    if (delta < 0) {
        if (w->view_offset <= 0) return 0;
        if (target < 0) target = 0;
    } else {
        if (w->view_offset >= w->live_offset) return 0;
        if (target > w->live_offset) target = w->live_offset;
    }
    set_view(w, target);
    return 1;
}
} // namespace

void win_view_home(Window* w) {
    if (w && w->buffer) set_view(w, w->oldest);
}
void win_view_end(Window* w) {
    if (w && w->buffer) set_view(w, w->live_offset);
}
int win_view_line_up(Window* w) {
    return w ? move_view(w, -w->width) : 0;
}
int win_view_page_up(Window* w) {
    return w ? move_view(w, -w->visible) : 0;
}
int win_view_line_down(Window* w) {
    return w ? move_view(w, w->width) : 0;
}
int win_view_page_down(Window* w) {
    return w ? move_view(w, w->visible) : 0;
}
bool win_view_at_live(const Window* w) {
    return !w || w->view_offset >= w->live_offset;
}

Cell win_cell(const Window* w, int column, int row) {
    if (!w || !w->live || column < 1 || row < 1 || column > w->width || row > w->height) return 0;
    return w->live[(row - 1) * w->width + column - 1];
}

int win_save_text(const Window* w, const char* path) {
    if (!w || !w->buffer || !path) return -1;
    FILE* f = std::fopen(path, "w");
    if (!f) {
        log_printf(LOG_SYST, LVL_ERROR, "Can't open '%s' for mode '%s'", path, "w");
        return -1;
    }
    char line[1001];
    for (int start = w->oldest - w->oldest % w->width; start < w->total; start += w->width) {
        int n = 0;
        for (int x = 0; x < w->width && n < 1000; x++)
            line[n++] = static_cast<char>(cell_char(w->buffer[start + x]) & 0xFF);
        while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= ' ') n--;
        line[n++] = '\n';
        std::fwrite(line, 1, static_cast<size_t>(n), f);
    }
    std::fclose(f);
    return 0;
}

void win_copy(const Window* from, Window* to) {
    if (!from || !to || !from->buffer || !to->buffer) return;
    int n = from->visible < to->visible ? from->visible : to->visible;
    std::memcpy(to->live, from->buffer + from->view_offset, sizeof(Cell) * static_cast<size_t>(n));
    if (to->flags & WF_SHOWN) win_draw_view(to);
}
