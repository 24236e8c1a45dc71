// Message boxes: a title, up to ten lines of text and a row of buttons in
// the middle of the current page; the first matching button key closes the
// newest box and becomes its result for the owner to read. An open box is
// drawn again over its page before every refresh of the terminal and the
// remote viewers, so the page writing its own windows never hides it.
#include <initializer_list>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/list.h"
#include "base/mem.h"
#include "console/con_page.h"
#include "console/console.h"
#include "console/menu.h"

namespace {
constexpr int MB_LINES = 10;

struct MessageBox {
    MessageBox* prev;
    MessageBox* next;
    int id;
    int screen;
    Window* title;
    Window* text;
    Window* buttons;
    int flags;
    int result;
    char button_text[64];
};
MessageBox* s_boxes; // newest first
int s_next_id;

// The buttons of a set, in order: 'O', 'C', 'Y', 'N'.
int buttons_of(int flags, char* out) {
    int n = 0;
    switch (flags & 0x0F) {
    case MB_OK: out[n++] = 'O'; break;
    case MB_OK | MB_CANCEL: out[n++] = 'O'; out[n++] = 'C'; break;
    case MB_YES | MB_NO: out[n++] = 'Y'; out[n++] = 'N'; break;
    case MB_YES | MB_NO | MB_CANCEL: out[n++] = 'Y'; out[n++] = 'N'; out[n++] = 'C'; break;
    default: out[n++] = 'O'; break;
    }
    return n;
}

void button_row(int flags, char* out, size_t size) {
    char b[3];
    int n = buttons_of(flags, b);
    int def = (flags >> 4) & 3;
    out[0] = 0;
    for (int i = 0; i < n; i++) {
        bool d = i == def;
        const char* t = "";
        switch (b[i]) {
        case 'O': t = d ? "[ O)k ]" : "O)k"; break;
        case 'Y': t = d ? "[ Y)es ]" : "Y)es"; break;
        case 'C': t = d ? "  [ C)ancel ]" : "  C)ancel"; break;
        case 'N': t = d ? "  [ N)o ]" : "  N)o"; break;
        }
        std::strncat(out, t, size - std::strlen(out) - 1);
    }
}

MessageBox* find(int id) {
    for (MessageBox* b = s_boxes; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

void hide(MessageBox* b) {
    for (Window* w : {b->buttons, b->text, b->title}) win_hide(w);
    ConsoleScreen* page = con_current();
    if (page && page->show) page->show(page, 1);
}

void free_box(MessageBox* b) {
    for (Window* w : {b->buttons, b->text, b->title}) win_destroy(w);
    mem_free(b);
}
} // namespace

int con_msgbox_open(const char* title_in, const char* text_in, int flags) {
    ConsoleScreen* page = con_current();
    int cols = 0, rows = 0;
    if (!page || !win_screen_size(page->screen, &cols, &rows) || cols < 4) return -1;
    // The box is the text and three columns wide: a text as wide as the page
    // would push its right margin off the page.
    int room = cols - 3;
    // The caller's texts are cut and split in copies of our own.
    char title[256];
    std::snprintf(title, sizeof title, "%s", title_in ? title_in : "");
    if (static_cast<int>(std::strlen(title)) > room) title[room] = 0;
    char lines[MB_LINES][256];
    int count = 0;
    for (const char* p = text_in ? text_in : ""; *p && count < MB_LINES;) {
        size_t n = std::strcspn(p, "\r\n");
        if (n > 0) {
            size_t keep = n < static_cast<size_t>(room) ? n : static_cast<size_t>(room);
            if (keep > 255) keep = 255;
            std::memcpy(lines[count], p, keep);
            lines[count][keep] = 0;
            count++;
        }
        p += n;
        while (*p == '\r' || *p == '\n') p++;
    }
    int w = static_cast<int>(std::strlen(title));
    for (int i = 0; i < count; i++) w = std::max(w, static_cast<int>(std::strlen(lines[i])));
    if (w > room) w = room;
    int b = w + 2, h = count + 4;
    if (b > cols || h > rows) return -1;
    int x = (cols - b) / 2 + 1, t = (rows - h) / 2;
    if (t < 1) t = 1;
    auto* box = mem_new<MessageBox>();
    if (!box) return -1;
    constexpr int kFlags = WF_BUFFERED | WF_SHOWN | WF_SAVE_BG;
    win_screen_select(page->screen);
    int r = x + b;
    box->title = win_create(WindowLayout{x, t, r, t, 15, 1, kFlags, 0});
    box->text = win_create(WindowLayout{x, t + 1, r, t + count + 2, 15, 4, kFlags, 0});
    box->buttons = win_create(WindowLayout{x, t + h - 1, r, t + h - 1, 0, 7, kFlags, 0});
    if (!box->title || !box->text || !box->buttons) {
        hide(box);
        free_box(box);
        return -1;
    }
    win_goto(box->title, (w + 2 - static_cast<int>(std::strlen(title))) / 2 + 1, 1);
    win_puts(box->title, title);
    for (int i = 0; i < count; i++) {
        int len = static_cast<int>(std::strlen(lines[i]));
        // Right-aligned text ends one column inside the box, as left-aligned
        // text begins one column inside it.
        int col = (flags & MB_LEFT) ? 2 : (flags & MB_RIGHT) ? w + 3 - len : (w + 2 - len) / 2 + 2;
        win_goto(box->text, col, i + 2);
        win_puts(box->text, lines[i]);
    }
    button_row(flags, box->button_text, sizeof box->button_text);
    win_puts_centred(box->buttons, box->button_text);
    box->id = s_next_id++;
    box->screen = page->screen;
    box->flags = flags;
    box->next = s_boxes;
    if (s_boxes) s_boxes->prev = box;
    s_boxes = box;
    return box->id;
}

void con_msgbox_draw_all() {
    // Oldest first, so that the newest box ends up in front.
    MessageBox* last = s_boxes;
    while (last && last->next)
        last = last->next;
    for (MessageBox* b = last; b; b = b->prev)
        if (!b->result)
            for (Window* w : {b->title, b->text, b->buttons})
                win_redraw(w);
}

int con_msgbox_key(int key) {
    bool open = false;
    for (MessageBox* b = s_boxes; b; b = b->next)
        if (!b->result) open = true;
    if (!open) return 0;
    for (MessageBox* b = s_boxes; b; b = b->next) {
        if (b->result) continue;
        char buttons[3];
        int n = buttons_of(b->flags, buttons);
        int match = 0, result = key;
        if (key == KEY_CR) {
            int def = (b->flags >> 4) & 3;
            match = def < n ? buttons[def] : 0;
            result = match;
        } else if (key == KEY_ESC) {
            match = 27;
        } else if (key < 256) {
            match = std::toupper(key);
        }
        bool has = match == 27;
        for (int i = 0; i < n && !has; i++) has = buttons[i] == match;
        if (!has) continue;
        hide(b);
        b->result = result;
        break;
    }
    return 1;
}

int con_msgbox_result(int id) {
    MessageBox* b = find(id);
    return b && b->result ? b->result : -1;
}

const char* con_msgbox_buttons(int id) {
    MessageBox* b = find(id);
    return b ? b->button_text : nullptr;
}

void con_msgbox_close(int id) {
    MessageBox* b = find(id);
    if (!b) return;
    if (!b->result) hide(b);
    if (b->prev)
        b->prev->next = b->next;
    else
        s_boxes = b->next;
    if (b->next) b->next->prev = b->prev;
    free_box(b);
    ConsoleScreen* page = con_current();
    if (page && page->show) page->show(page, 1);
}

void con_msgbox_close_all() {
    while (s_boxes) con_msgbox_close(s_boxes->id);
}
