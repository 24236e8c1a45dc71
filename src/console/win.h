// Text windows and virtual screens. Every console page is drawn into a
// character-cell screen held in memory through text windows placed on it;
// windows keep their own cells (with optional scroll-back), interpret ANSI
// escape sequences and UTF-8, and draw onto their screen. Changed rows of a
// screen are rendered as ANSI text lines for the terminal or a remote viewer.
// Every writer is handed the window it writes to; there is no current
// window. One thread: one current screen, the one new windows are made on.
#pragma once
#include <cstddef>
#include <cstdint>

// A cell: character code in the low 16 bits, attribute in the high 16 bits.
// Attribute: bits 0..3 foreground, 4..7 background (PC colour numbers: bit 0
// blue, 1 green, 2 red, 3 bright).
using Cell = uint32_t;
constexpr Cell make_cell(int ch, int attr) {
    return (static_cast<Cell>(attr & 0xFFFF) << 16) | static_cast<Cell>(ch & 0xFFFF);
}
constexpr int cell_char(Cell c) { return static_cast<int>(c & 0xFFFF); }
constexpr int cell_attr(Cell c) { return static_cast<int>(c >> 16); }

constexpr int WIN_SCREEN_MAX = 24;

struct Window;

struct VirtualScreen {
    Cell* cells;
    int32_t cell_count;
    uint8_t* changed; // one flag per row
    uint16_t columns, rows;
    uint32_t cursor;    // row << 16 | column, both from 0
    uint16_t attribute; // 15 at creation
    Window* front;
    uint32_t remote_addr; // remote viewer (IPv4, host order)
    uint32_t remote_time; // node seconds of its last attach or keep-alive; 0 none
};

// The descriptor a window is made from (columns and rows from 1, inclusive).
struct WindowLayout {
    int32_t left, top, right, bottom;
    int32_t foreground, background;
    int32_t flags;
    int32_t scrollback;
};

// Window flags.
constexpr int WF_BUFFERED = 0x01, WF_SHOWN = 0x02, WF_SCROLL = 0x04, WF_ANSI = 0x20,
              WF_SAVE_BG = 0x40, WF_SCROLLBACK = 0x80;
// Longest escape sequence kept (ESC and "[" included).
constexpr int WIN_SEQ_MAX = 256;

struct Window {
    int16_t left, top, right, bottom; // screen columns and rows from 1
    uint8_t fg, bg;                   // default colours
    uint16_t attr;                    // current attribute
    uint16_t flags;
    int16_t col, row; // cursor, from 1 inside the window
    Cell* live;       // live area inside buffer
    Cell* buffer;
    Cell* saved; // saved background (WF_SAVE_BG)
    char* seq;   // escape sequence (WF_ANSI)
    int16_t seq_len;
    int16_t saved_col, saved_row;
    int32_t total;       // cells of the buffer
    int32_t live_offset; // scroll-back lines x width
    int32_t visible;     // width x height
    int32_t view_offset;
    int32_t oldest;
    int16_t width, height;
    int16_t screen;
    uint16_t utf8_acc;
    uint8_t utf8_need;
};

// ---- virtual screens ----
// Index, or -1 when all exist, -2/-3/-4 when memory is short.
int win_screen_create(int columns, int rows);
void win_screen_destroy(int index);
void win_screen_select(int index);
int win_screen_current();
VirtualScreen* win_screen_get(int index);
bool win_screen_size(int index, int* columns, int* rows);
void win_screen_set_cursor(int index, int column, int row); // from 0
void win_screen_set_attr(int index, int attr);
int win_screen_put_chars(int index, const uint16_t* chars, int count, int position);
int win_screen_put_attrs(int index, const uint16_t* attrs, int count, int position);
// Copies between a buffer (bw x bh cells) and a screen rectangle (0-based,
// inclusive), the rectangle clamped to the screen first; bx, by is where the
// rectangle's top-left lies in the buffer.
void win_screen_put_rect(int index, const Cell* buffer, int bw, int bh, int bx, int by, int left,
                         int top, int right, int bottom);
void win_screen_get_rect(int index, Cell* buffer, int bw, int bh, int bx, int by, int left,
                         int top, int right, int bottom);
// The same on the current screen, 1-based corners, buffer the rectangle's size.
void win_put_rect(int left, int top, int right, int bottom, const Cell* buffer);
void win_get_rect(int left, int top, int right, int bottom, Cell* buffer);
void win_fill_cells(Cell* cells, int count, int attr);
void win_fill_rect(int left, int top, int right, int bottom, int attr);
void win_screen_move_rect(int index, int sl, int st, int sr, int sb, int dl, int dt, int dr, int db,
                          Cell fill);
// Every row marked changed (a full redraw on the next flush).
void win_screen_touch(int index);

// ---- windows ----
Window* win_create(const WindowLayout& layout);
void win_destroy(Window* w);
void win_hide(Window* w);
void win_show(Window* w);
void win_raise(Window* w);
// A shown buffered window's cells onto its screen again, over whatever the
// screen's other windows wrote there since (overlays that stay in front).
void win_redraw(Window* w);
// Writers: each takes the window it writes to and does nothing without one.
// Characters go through the window's interpreter (UTF-8, TAB, BS, and in
// ANSI windows the escape sequences).
void win_putc(Window* w, int ch);
void win_puts(Window* w, const char* text);
void win_printf(Window* w, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text with colour bytes: ESC then a byte below 16 sets the foreground,
// below 32 the background.
void win_puts_colour(Window* w, const char* text);
void win_set_fg(Window* w, int colour);
void win_set_bg(Window* w, int colour);
void win_reset_colour(Window* w);
// The whole attribute (colours saved earlier).
void win_set_attr(Window* w, int attr);
void win_goto(Window* w, int column, int row);
// The cursor, from 1; 1 without a window.
int win_col(const Window* w);
int win_row(const Window* w);
void win_clear(Window* w);
void win_clear_eol(Window* w);
void win_clear_rect(Window* w, int left, int top, int right, int bottom, int colour);
void win_title_left(Window* w, const char* text);
void win_title_right(Window* w, const char* text);
void win_puts_centred(Window* w, const char* text);
// The first row in background colour bg with text centred on it; the
// window's own colours are set again after.
void win_title_bar(Window* w, int bg, const char* text);
// Scroll-back view of a buffered window; the line and page moves return 0
// when the view could not move.
void win_view_home(Window* w);
void win_view_end(Window* w);
int win_view_line_up(Window* w);
int win_view_page_up(Window* w);
int win_view_line_down(Window* w);
int win_view_page_down(Window* w);
bool win_view_at_live(const Window* w);
int win_save_text(const Window* w, const char* path);
void win_copy(const Window* from, Window* to);
// The window's cell at a 1-based position of its live area (tests, screens).
Cell win_cell(const Window* w, int column, int row);

// ---- rendering ----
// One screen row (0-based) as the text line the flush sends: the cursor
// position, colour changes, the cells in UTF-8 and a final CR. Returns the
// length (the line is not NUL-terminated when it fills the buffer).
int win_row_text(const VirtualScreen* s, int row, char* out, int size);
// Renders the changed rows (all with full) of a screen, each through sink.
using WinRowSink = void (*)(void* context, const char* text, int length);
int win_screen_render(int index, bool full, WinRowSink sink, void* context);
// Flush to the local terminal (client_port 0) or to a remote viewer.
void win_screen_flush(int index, bool full, int client_port);
