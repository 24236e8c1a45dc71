// Keys of an operator console page: the command line with its history, the
// prompts of F3 and F4, the help windows, live-log keys and the review of
// the main window's scroll-back.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/util.h"
#include "console/con_console.h"
#include "console/console.h"
#include "session/session.h"

namespace {
Console* of(ConsoleScreen* page) {
    return reinterpret_cast<Console*>(page);
}

// ---- help windows ----

void help_text(Window* w, const Console* c, int number, int row) {
    win_goto(w, 2, row);
    win_puts(w, txt_get(number, con_language(c)));
}

void help_title(Window* w, const Console* c, int number) {
    win_title_bar(w, 2, txt_get(number, con_language(c)));
}

void help_open(Console* c) {
    if (c->state == CS_HELP) return;
    WindowLayout l{10, 5, 70, 20, 15, 6, WF_SHOWN, 0};
    if (c->state == CS_PORTS) l = WindowLayout{14, 4, 66, 21, 15, 6, WF_SHOWN, 0};
    if (c->state == CS_MASK) l = WindowLayout{15, 6, 65, 19, 15, 6, WF_SHOWN, 0};
    win_screen_select(c->page.screen);
    Window* w = win_create(l);
    if (!w) return;
    c->help = w;
    c->state_before_help = c->state;
    win_hide(c->main);
    if (c->state == CS_PORTS) {
        help_title(w, c, 243);
        for (int i = 0; i < 3; i++)
            help_text(w, c, 244 + i, 3 + i);
        win_puts(w, "\r\n\n Port = HEX   Port = HEX   Port = HEX   Port = HEX\r\n"
                    "    0 = 0001     4 = 0010     8 = 0100    12 = 1000\r\n"
                    "    1 = 0002     5 = 0020     9 = 0200    13 = 2000\r\n"
                    "    2 = 0004     6 = 0040    10 = 0400    14 = 4000\r\n"
                    "    3 = 0008     7 = 0080    11 = 0800    15 = 8000\r\n\n ");
        win_puts(w, txt_get(247, con_language(c)));
        win_puts(w, "\r\n ");
        win_puts(w, txt_get(248, con_language(c)));
        win_puts(w, "\r\n ");
        win_puts(w, txt_get(249, con_language(c)));
        win_puts(w, "\r\n\n");
        win_puts_centred(w, txt_get(240, con_language(c)));
    } else if (c->state == CS_MASK) {
        help_title(w, c, 230);
        help_text(w, c, 231, 3);
        for (int i = 0; i < 7; i++)
            help_text(w, c, 232 + i, 5 + i);
        help_text(w, c, 239, 12);
        win_puts(w, "\n\n");
        win_puts_centred(w, txt_get(240, con_language(c)));
    } else {
        help_title(w, c, 218);
        for (int i = 0; i < 5; i++)
            help_text(w, c, 219 + i, 3 + i);
        win_goto(w, 2, 8);
        win_puts(w, "<F6>   Display Live Log");
        for (int i = 0; i < 6; i++)
            help_text(w, c, 224 + i, 9 + i);
    }
    c->state = CS_HELP;
}

void help_close(Console* c) {
    win_destroy(c->help);
    c->help = nullptr;
    win_raise(c->main);
    c->state = c->state_before_help;
}

// ---- review ----

void review_end(Console* c) {
    c->state = CS_NORMAL;
    con_draw_status(c);
}

void review_key(Console* c, int key) {
    if (key == KEY_UP || key == KEY_PGUP) {
        if (c->state != CS_REVIEW) {
            if (c->main->row < c->main->height) {
                con_tone(400, 200);
                return;
            }
            c->state = CS_REVIEW;
            con_keyline_text(c, txt_get(217, con_language(c)));
        }
        if (!(key == KEY_UP ? win_view_line_up(c->main) : win_view_page_up(c->main)))
            con_tone(400, 200);
    } else if (key == KEY_DOWN || key == KEY_PGDN) {
        if (win_view_at_live(c->main)) {
            con_tone(600, 200);
        } else {
            if (key == KEY_DOWN)
                win_view_line_down(c->main);
            else
                win_view_page_down(c->main);
            if (win_view_at_live(c->main) && c->state == CS_REVIEW) review_end(c);
        }
    } else if (key == KEY_END) {
        if (!win_view_at_live(c->main)) {
            win_view_end(c->main);
            if (c->state == CS_REVIEW) review_end(c);
        }
    }
}

// ---- live-log keys ----

void live_key(Console* c, int key) {
    if (key == KEY_F5) {
        con_capture(&c->mon, c->mon.capture ? 0 : 1);
        return;
    }
    int mode = c->mon.live_log;
    switch (std::toupper(key & 0xFF)) {
    case 'A': mode = 2; break;
    case 'B': mode = 1; break;
    case 'C': c->live_options ^= LL_NO_COLOUR; break;
    case 'Q': mode = 0; break;
    case 'T': c->live_options ^= LL_TIMESTAMPS; break;
    default: break;
    }
    con_live_log(c, mode);
}

// ---- the command line ----

void redraw_line(Console* c) {
    win_clear(c->command);
    win_goto(c->command, 1, 1);
    for (int i = 0; i < c->line_len; i++) {
        unsigned char ch = static_cast<unsigned char>(c->line[i]);
        if (ch < 32) {
            win_putc(c->command, '^');
            win_putc(c->command, ch >= 1 && ch <= 26 ? ch + 64 : 26);
        } else {
            win_putc(c->command, ch);
        }
    }
}

void recall(Console* c, int step) {
    int i = c->history_index + step;
    if (i < 0) i = CON_HISTORY - 1;
    if (i >= CON_HISTORY) i = 0;
    c->history_index = i;
    c->line_len = static_cast<int>(std::strlen(c->history[i]));
    std::memcpy(c->line, c->history[i], static_cast<size_t>(c->line_len));
    redraw_line(c);
}

void backspace(Console* c) {
    if (c->line_len == 0) {
        con_tone(440, 300);
        return;
    }
    unsigned char ch = static_cast<unsigned char>(c->line[--c->line_len]);
    int cells = ch < 32 ? 2 : 1;
    for (int i = 0; i < cells; i++) {
        win_goto(c->command, win_col(c->command) - 1, 1);
        win_putc(c->command, ' ');
        win_goto(c->command, win_col(c->command) - 1, 1);
    }
}

void echo_line(Console* c) {
    int attr = c->main->attr;
    win_set_fg(c->main, c->echo_colour);
    for (int i = 0; i < c->line_len; i++)
        con_write(c, static_cast<unsigned char>(c->line[i]));
    win_set_attr(c->main, attr);
}

void enter(Console* c) {
    c->line[c->line_len++] = '\r';
    c->line[c->line_len] = 0;
    win_clear(c->command);
    if (c->state == CS_NORMAL) {
        echo_line(c);
        con_enter_line(c);
    } else if (c->state == CS_PORTS) {
        c->line[c->line_len - 1] = 0;
        c->mon.ports = mon_parse_mports(static_cast<uint32_t>(c->number), 1, c->line);
        con_draw_status(c);
    } else if (c->state == CS_MASK) {
        c->mon.layers = static_cast<uint16_t>(util_parse_hex(c->line));
        con_draw_status(c);
    }
    c->state = CS_NORMAL;
    c->line_len = 0;
}

void prompt(Console* c, int text, int state) {
    c->line_len = 0;
    win_clear(c->command);
    win_goto(c->command, 2, 1);
    win_puts(c->command, txt_get(text, con_language(c)));
    c->state = static_cast<uint8_t>(state);
}

// The command window has the keys here; 1 when consumed.
int command_key(Console* c, int key) {
    switch (key) {
    case KEY_CTRL_RIGHT: recall(c, -1); return 1;
    case KEY_CTRL_LEFT: recall(c, 1); return 1;
    case KEY_BS: backspace(c); return 1;
    case KEY_CR: enter(c); return 1;
    case KEY_ESC:
        win_clear(c->command);
        c->line_len = 0;
        if (c->state == CS_PORTS || c->state == CS_MASK)
            c->state = CS_NORMAL;
        else
            con_stream_close(c->number);
        return 1;
    case KEY_F6:
    case 0x1702: con_live_log(c, 0xFFFF); return 1;
    case KEY_F1:
    case 0x2602: help_open(c); return 1;
    case KEY_F2:
        mon_console_set_on(&c->mon, !c->mon.on);
        con_draw_status(c);
        return 1;
    case KEY_F3: prompt(c, 242, CS_PORTS); return 1;
    case KEY_F4: prompt(c, 241, CS_MASK); return 1;
    case KEY_F5: con_capture(&c->mon, c->mon.capture ? 0 : 1); return 1;
    default: break;
    }
    if (key >= 256) return 0;
    if (c->line_len > CON_LINE_MAX - 1) return 1; // full: ignored without a tone
    c->line[c->line_len++] = static_cast<char>(key);
    if (key < 32) {
        win_putc(c->command, '^');
        win_putc(c->command, key >= 1 && key <= 26 ? key + 64 : 26);
    } else {
        win_putc(c->command, key);
    }
    return 1;
}
} // namespace

int con_page_key(ConsoleScreen* page, int key) {
    Console* c = of(page);
    if (c->state == CS_HELP) {
        if (key == KEY_ESC) help_close(c);
        return 1;
    }
    if (key == 0x1402) con_telstar(c);
    if (key == 0x2002) win_save_text(c->main, "scrndump.txt");
    if (key == 0x2E02) con_clear_main(c);
    if (key == KEY_UP || key == KEY_PGUP || key == KEY_DOWN || key == KEY_PGDN || key == KEY_END)
        review_key(c, key);
    if (c->state == CS_REVIEW) return 0;
    if (c->mon.live_log) {
        live_key(c, key);
        return 0;
    }
    return command_key(c, key);
}
