// Windows and virtual screens: the character interpreter, scrolling and the
// scroll-back view, clipping at the screen's edge, and the row text the
// terminal and remote viewers receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/win.h"

namespace {

struct Screen {
    int index;
    Window* w = nullptr;
    Screen(int cols, int rows) : index(win_screen_create(cols, rows)) {}
    ~Screen() {
        win_destroy(w);
        win_screen_destroy(index);
    }
    Window* window(WindowLayout l) {
        win_screen_select(index);
        w = win_create(l);
        return w;
    }
    std::string row_text(int row) {
        char buf[4096];
        int n = win_row_text(win_screen_get(index), row, buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n));
    }
};

void feed(Window* w, const std::string& bytes) {
    for (unsigned char c : bytes)
        win_putc(w, c);
}

constexpr int ANSI_SHOWN = WF_BUFFERED | WF_SHOWN | WF_ANSI;

struct InterpCase {
    const char* name;
    std::string input;
    int col, row;     // expected cursor
    int cell_col;     // cell checked (0: none)
    int cell_row;
    int cell_char;
    int attr;         // expected current attribute, -1 unchecked
};

TEST(WinInterpreter, SequencesUtf8AndColours) {
    const InterpCase cases[] = {
        {"cursor position", "\033[5;10H", 10, 5, 0, 0, 0, -1},
        {"row only", "\033[7H", 1, 7, 0, 0, 0, -1},
        {"clamped position", "\033[99;99H", 40, 10, 0, 0, 0, -1},
        {"bright red on blue", "\033[1;31;44m", 1, 1, 0, 0, 0, 0x1C},
        {"reset", "\033[1;31;44m\033[0m", 1, 1, 0, 0, 0, 0x07},
        {"viewdata colour letter writes nothing", "\033A", 1, 1, 1, 1, ' ', 0x0C},
        {"unknown escape shows ESC and byte", "\0331", 3, 1, 2, 1, '1', -1},
        {"three-byte UTF-8", "\xE2\x94\x80", 2, 1, 1, 1, 0x2500, -1},
        {"lone continuation byte", "\x80", 2, 1, 1, 1, 0x00, -1},
        {"tab to column 9", "ab\t", 9, 1, 0, 0, 0, -1},
        {"backspace blanks", "ab\b", 2, 1, 2, 1, ' ', -1},
        {"moves by parameter", "\033[5;5H\033[2A\033[3C", 8, 3, 0, 0, 0, -1},
        {"save and restore", "\033[3;4H\033[s\033[9;9H\033[u", 4, 3, 0, 0, 0, -1},
    };
    for (const InterpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(80, 25);
        Window* w = s.window(WindowLayout{1, 1, 40, 10, 15, 0, ANSI_SHOWN, 0});
        feed(w, c.input);
        EXPECT_EQ(w->col, c.col);
        EXPECT_EQ(w->row, c.row);
        if (c.cell_col) {
            EXPECT_EQ(cell_char(win_cell(w, c.cell_col, c.cell_row)), c.cell_char);
        }
        if (c.attr >= 0) {
            EXPECT_EQ(w->attr, c.attr);
        }
        if (c.cell_col == 2 && c.cell_char == '1') {
            EXPECT_EQ(cell_char(win_cell(w, 1, 1)), 27);
        }
    }
}

TEST(WinInterpreter, ParameterBytesPastTheBufferAreDropped) {
    Screen s(80, 25);
    Window* w = s.window(WindowLayout{1, 1, 40, 10, 15, 0, ANSI_SHOWN, 0});
    feed(w, "\033[" + std::string(1000, '1') + "H");
    EXPECT_LE(w->seq_len, WIN_SEQ_MAX);
    feed(w, "x");
    EXPECT_EQ(cell_char(win_cell(w, w->col - 1, w->row)), 'x');
}

TEST(WinScroll, OneRowWindowAndLastCell) {
    Screen s(80, 25);
    Window* w = s.window(WindowLayout{1, 1, 5, 1, 15, 0, WF_BUFFERED | WF_SHOWN, 0});
    feed(w, "\n");
    EXPECT_EQ(w->row, 1);
    feed(w, "abcde");
    // Past the right edge of a one-row window: the row is blanked.
    EXPECT_EQ(cell_char(win_cell(w, 1, 1)), ' ');
    EXPECT_EQ(w->col, 1);

    Screen t(80, 25);
    Window* v = t.window(WindowLayout{1, 1, 3, 2, 15, 0, WF_BUFFERED | WF_SHOWN, 0});
    feed(v, "abcdef");
    EXPECT_EQ(cell_char(win_cell(v, 1, 1)), 'd');
    EXPECT_EQ(cell_char(win_cell(v, 1, 2)), ' ');
    EXPECT_EQ(v->row, 2);
    EXPECT_EQ(v->col, 1);
    // The screen scrolled with the window.
    EXPECT_EQ(cell_char(win_screen_get(t.index)->cells[0]), 'd');
}

TEST(WinScroll, ScrollBackStopsAtTheStartOfTheBuffer) {
    Screen s(80, 25);
    Window* w = s.window(WindowLayout{1, 1, 10, 3, 15, 0, WF_BUFFERED | WF_SHOWN | 0x80, 4});
    for (int i = 0; i < 4 + 2; i++)
        feed(w, "x\r\n");
    EXPECT_EQ(w->oldest, 0);
    int moves = 0;
    while (win_view_line_up(w))
        moves++;
    EXPECT_EQ(moves, 4);
    EXPECT_EQ(w->view_offset, 0);
    EXPECT_EQ(win_view_line_up(w), 0);
    EXPECT_EQ(win_view_page_down(w), 1);
    EXPECT_FALSE(win_view_at_live(w));
    EXPECT_EQ(win_view_page_down(w), 1); // stops at the live area
    EXPECT_TRUE(win_view_at_live(w));
    EXPECT_EQ(win_view_line_down(w), 0);
}

TEST(WinWindow, ClearRectOnScreenAndBuffer) {
    Screen s(80, 25);
    Window* w = s.window(WindowLayout{3, 3, 20, 8, 15, 0, WF_BUFFERED | WF_SHOWN, 0});
    feed(w, "xxxxxxxx\r\nxxxxxxxx\r\nxxxxxxxx");
    win_clear_rect(w, 2, 2, 5, 3, 4);
    VirtualScreen* vs = win_screen_get(s.index);
    for (int row = 2; row <= 3; row++)
        for (int col = 2; col <= 5; col++) {
            EXPECT_EQ(win_cell(w, col, row), make_cell(' ', 0x40));
            EXPECT_EQ(vs->cells[(3 + row - 2) * 80 + 3 + col - 2], make_cell(' ', 0x40));
        }
    EXPECT_EQ(cell_char(win_cell(w, 1, 2)), 'x');
    EXPECT_EQ(cell_char(win_cell(w, 6, 2)), 'x');
}

TEST(WinWindow, WindowsPastTheScreenEdgeAreClipped) {
    Screen s(20, 5);
    Window* w = s.window(WindowLayout{15, 4, 40, 9, 15, 0, ANSI_SHOWN | WF_SAVE_BG, 0});
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 300; i++)
        win_putc(w, 'a' + i % 26);
    win_clear(w);
    VirtualScreen* vs = win_screen_get(s.index);
    EXPECT_EQ(vs->cell_count, 100);
    win_hide(w);
    win_show(w);
    // Moving a rectangle that reaches past the screen stays inside it.
    win_screen_move_rect(s.index, 0, 0, 50, 50, 5, 2, 60, 60, make_cell(' ', 7));
}

TEST(WinRender, RowTextColoursUtf8AndHarmlessControls) {
    Screen s(4, 2);
    VirtualScreen* vs = win_screen_get(s.index);
    EXPECT_EQ(s.row_text(0), "\033[1;1H\033[1;37m\033[40m    \r");
    vs->cells[0] = make_cell(0xE9, 0x0F);
    vs->cells[1] = make_cell(27, 0x0F);   // an ESC cell must not reach the terminal
    vs->cells[2] = make_cell(0, 0x0F);    // nor cut the row short
    vs->cells[3] = make_cell('z', 0xC1);  // background 12: only its low bits
    std::string row = s.row_text(0);
    EXPECT_EQ(row, "\033[1;1H\033[1;37m\033[40m\xC3\xA9\xE2\x90\x9B \033[0;34m\033[41mz\r");
    EXPECT_EQ(row.find('\0'), std::string::npos);
}

TEST(WinRender, OnlyChangedRowsAreRendered) {
    Screen s(10, 5);
    std::vector<std::string> rows;
    auto sink = [](void* ctx, const char* t, int n) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(t, static_cast<size_t>(n));
    };
    EXPECT_EQ(win_screen_render(s.index, false, sink, &rows), 0);
    Window* w = s.window(WindowLayout{1, 3, 10, 3, 15, 0, WF_SHOWN, 0});
    (void)w;
    win_screen_render(s.index, false, sink, &rows); // the window's blanks
    rows.clear();
    feed(w, "hi");
    EXPECT_EQ(win_screen_render(s.index, false, sink, &rows), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("\033[3;1H", 0), 0u);
    EXPECT_EQ(win_screen_render(s.index, true, sink, &rows), 5);
}

TEST(WinScreen, TableIsBoundedAndRunsStopAtTheEnd) {
    std::vector<int> made;
    for (;;) {
        int i = win_screen_create(2, 2);
        if (i < 0) {
            EXPECT_EQ(i, -1);
            break;
        }
        made.push_back(i);
    }
    EXPECT_LE(made.size(), static_cast<size_t>(WIN_SCREEN_MAX));
    const uint16_t chars[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    EXPECT_EQ(win_screen_put_chars(made[0], chars, 10, 2), 2);
    EXPECT_EQ(win_screen_put_chars(77, chars, 10, 0), 0);
    for (int i : made) win_screen_destroy(i);
}

} // namespace
